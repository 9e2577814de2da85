#pragma once

#include <QByteArray>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace libs::kelvo::net {

// The outgoing messages of one socket, framed: appended by the application,
// taken from the front by the socket's I/O thread. A message is held once,
// in the form it is written in. Keeps the number of messages and of their
// bytes so that a backlog can be measured without the lock.
//
// The queue belongs to one connection at a time: it takes messages only
// between open() and close(), and each opening is a new session. A sender
// that read the session before it saw the socket connected queues only if
// that session is still the open one, so a message is never carried over
// from a connection that closed meanwhile to the next one.
class MessageQueue {
public:
    // A queued message, and whether its connection closes once it is written.
    struct Message {
        QByteArray framed;
        bool closeAfter = false;
    };

    // any thread: the current session; odd while the queue is open.
    uint64_t session() const { return session_.load(std::memory_order_acquire); }
    // I/O thread, before the socket is marked connected: a new session
    // starts, with an empty queue.
    void open();
    // any thread: drops every message and refuses pushes until the next open().
    void close();

    // any thread. False, and nothing queued, unless the queue is open (for
    // the second form: open in `session`, as read by session()).
    // `reply`: an answer of the application rather than a copy of a
    // broadcast; only those are counted by replies(). `closeAfter`: the
    // connection's last message (see Message).
    bool push(QByteArray message, bool reply = true);
    bool push(QByteArray message, bool reply, uint64_t session, bool closeAfter = false);
    // any thread: the front message, or none when the queue is empty.
    std::optional<QByteArray> pop();
    // The same with its closing mark.
    std::optional<Message> take();
    // any thread: drops every message; the queue stays open.
    void clear();

    // any thread
    size_t size() const { return count_.load(std::memory_order_acquire); }
    bool isEmpty() const { return size() == 0; }
    size_t bytes() const { return bytes_.load(std::memory_order_acquire); }
    size_t replies() const { return replies_.load(std::memory_order_acquire); }

private:
    struct Entry {
        Message message;
        bool reply = true;
    };

    bool pushLocked(QByteArray message, bool reply, bool closeAfter = false);
    void clearLocked();

    mutable std::mutex mutex_;
    std::atomic<uint64_t> session_{0}; // changed under mutex_
    std::deque<Entry> messages_;       // guarded by mutex_
    std::atomic<size_t> count_{0};
    std::atomic<size_t> bytes_{0};
    std::atomic<size_t> replies_{0};
};

} // namespace libs::kelvo::net
