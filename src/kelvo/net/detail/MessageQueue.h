#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace libs::kelvo::net {

// One outgoing message: its framed bytes and, for one that many connections
// share (a broadcast), its text, so that none of them has to read it back
// from the bytes. Both are shared, never copied, between the queues that
// hold them.
struct QueuedMessage {
    QByteArray framed;
    QString text; // null when not kept
    // An answer of the application rather than a copy of a broadcast.
    bool reply = true;
    // Written whole, it is reported (DATA_SENT).
    bool report = true;
    // The connection's last: it closes once this is written.
    bool closeAfter = false;
};

// The outgoing messages of one socket, framed: appended by the application,
// taken from the front by the socket's I/O thread. Keeps the number of
// messages and of their bytes so that a backlog can be measured without
// the lock.
//
// The queue belongs to one connection at a time: it takes messages only
// between open() and close(), and each opening is a new session. A sender
// that read the session before it saw the socket connected queues only if
// that session is still the open one, so a message is never carried over
// from a connection that closed meanwhile to the next one.
class MessageQueue {
public:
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
    // connection's last message (see QueuedMessage).
    bool push(QByteArray message, bool reply = true);
    bool push(QByteArray message, bool reply, uint64_t session, bool closeAfter = false);
    bool push(QueuedMessage message);
    // any thread: queues the message while open in `session`, first
    // dropping the oldest messages while the bytes queued would pass
    // `maxBytes`; how many were dropped, or none when it was refused.
    std::optional<size_t> pushDroppingOldest(QueuedMessage message, size_t maxBytes, uint64_t session);
    // any thread: the front message, or none when the queue is empty.
    std::optional<QueuedMessage> pop();
    // any thread: the front message when it has at most `maxBytes`.
    std::optional<QueuedMessage> popIfWithin(size_t maxBytes);
    // any thread: every message, oldest first; the queue is left empty.
    std::vector<QueuedMessage> takeAll();
    // any thread: drops every message; the queue stays open.
    void clear();

    // any thread
    size_t size() const { return count_.load(std::memory_order_acquire); }
    bool isEmpty() const { return size() == 0; }
    size_t bytes() const { return bytes_.load(std::memory_order_acquire); }
    size_t replies() const { return replies_.load(std::memory_order_acquire); }

private:
    bool pushLocked(QueuedMessage message);
    void dropFrontLocked();
    void clearLocked();

    mutable std::mutex mutex_;
    std::atomic<uint64_t> session_{0};   // changed under mutex_
    std::deque<QueuedMessage> messages_; // guarded by mutex_
    std::atomic<size_t> count_{0};
    std::atomic<size_t> bytes_{0};
    std::atomic<size_t> replies_{0};
};

} // namespace libs::kelvo::net
