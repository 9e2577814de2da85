#pragma once

#include <QString>

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace libs::kelvo::net {

// The outgoing texts of one socket: appended by the application, taken from
// the front by the socket's I/O thread. Keeps the number of texts and of
// their characters so that a backlog can be measured without the lock.
class MessageQueue {
public:
    // any thread
    void push(QString text);
    // any thread: the front text, or none when the queue is empty.
    std::optional<QString> pop();
    // any thread: drops every text.
    void clear();

    // any thread
    size_t size() const { return count_.load(std::memory_order_acquire); }
    bool isEmpty() const { return size() == 0; }
    size_t characters() const { return characters_.load(std::memory_order_acquire); }

private:
    mutable std::mutex mutex_;
    std::deque<QString> texts_; // guarded by mutex_
    std::atomic<size_t> count_{0};
    std::atomic<size_t> characters_{0};
};

} // namespace libs::kelvo::net
