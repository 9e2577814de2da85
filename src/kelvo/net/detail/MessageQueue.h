#pragma once

#include <QByteArray>

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace libs::kelvo::net {

// The outgoing messages of one socket, framed: appended by the application,
// taken from the front by the socket's I/O thread. A message is held once,
// in the form it is written in. Keeps the number of messages and of their
// bytes so that a backlog can be measured without the lock.
class MessageQueue {
public:
    // any thread
    // `reply`: an answer of the application rather than a copy of a
    // broadcast; only those are counted by replies().
    void push(QByteArray message, bool reply = true);
    // any thread: the front message, or none when the queue is empty.
    std::optional<QByteArray> pop();
    // any thread: drops every message.
    void clear();

    // any thread
    size_t size() const { return count_.load(std::memory_order_acquire); }
    bool isEmpty() const { return size() == 0; }
    size_t bytes() const { return bytes_.load(std::memory_order_acquire); }
    size_t replies() const { return replies_.load(std::memory_order_acquire); }

private:
    mutable std::mutex mutex_;
    std::deque<std::pair<QByteArray, bool>> messages_; // guarded by mutex_: message, reply
    std::atomic<size_t> count_{0};
    std::atomic<size_t> bytes_{0};
    std::atomic<size_t> replies_{0};
};

} // namespace libs::kelvo::net
