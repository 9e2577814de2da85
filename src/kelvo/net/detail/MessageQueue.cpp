/*
 * Holds the outgoing messages of one socket under a mutex, together with atomic counts of
 * messages, bytes and replies. A session number gates pushes: an odd value means open and an even
 * one closed. open() and close() step it, so a caller that read the session before a close or
 * reopen is refused. Lock-free reads of the count let pops skip the mutex when the queue is empty.
 * Dropped or cleared messages are moved out so they are freed after the lock is released.
 */
#include "MessageQueue.h"

#include <cstdint>

namespace libs::kelvo::net {

namespace {

bool isOpen(uint64_t session)
{
    return (session & 1) != 0;
}

} // namespace

void MessageQueue::open()
{
    std::lock_guard lock(mutex_);
    clearLocked();
    const uint64_t current = session_.load(std::memory_order_relaxed);
    // From closed 4 it goes to 5; if already open at 5 it jumps to 7, so tokens for session 5 stop
    // matching even though the queue stays open.
    session_.store(isOpen(current) ? current + 2 : current + 1, std::memory_order_release);
}

void MessageQueue::close()
{
    // Declared before the lock, so it is destroyed after the lock is released.
    std::deque<QueuedMessage> dropped; // freed outside the lock
    std::lock_guard lock(mutex_);
    dropped.swap(messages_);
    clearLocked();
    const uint64_t current = session_.load(std::memory_order_relaxed);
    // Only an open session moves on: 5 becomes 4+2=6, and closing 6 again leaves it at 6.
    if (isOpen(current))
        session_.store(current + 1, std::memory_order_release);
}

bool MessageQueue::push(QByteArray message, bool reply)
{
    return push(QueuedMessage{std::move(message), QString(), reply, true, false});
}

// Accepted only while the given session is the current open one: after close and reopen (3 to 4 to
// 5) a push for 3 is refused.
bool MessageQueue::push(QByteArray message, bool reply, uint64_t session, bool closeAfter)
{
    std::lock_guard lock(mutex_);
    return isOpen(session) && session_.load(std::memory_order_relaxed) == session
        && pushLocked(QueuedMessage{std::move(message), QString(), reply, true, closeAfter});
}

// Checks only that the queue is open, not which session it is in.
bool MessageQueue::push(QueuedMessage message)
{
    std::lock_guard lock(mutex_);
    return isOpen(session_.load(std::memory_order_relaxed)) && pushLocked(std::move(message));
}

std::optional<size_t> MessageQueue::pushDroppingOldest(QueuedMessage message, size_t maxBytes, uint64_t session)
{
    std::lock_guard lock(mutex_);
    if (!isOpen(session) || session_.load(std::memory_order_relaxed) != session)
        return std::nullopt;
    const auto length = static_cast<size_t>(message.framed.size());
    size_t dropped = 0;
    // With a limit of 100, queued 60 and 30 and a new 20, dropping the 60 leaves 50 and returns 1.
    // A message larger than the limit empties the queue and is still added.
    while (!messages_.empty() && bytes_.load(std::memory_order_relaxed) + length > maxBytes) {
        dropFrontLocked();
        ++dropped;
    }
    pushLocked(std::move(message));
    return dropped;
}

bool MessageQueue::pushLocked(QueuedMessage message)
{
    const auto length = static_cast<size_t>(message.framed.size());
    const bool reply = message.reply;
    messages_.push_back(std::move(message));
    bytes_.fetch_add(length, std::memory_order_acq_rel);
    if (reply)
        replies_.fetch_add(1, std::memory_order_acq_rel);
    // Stored last, with release, so a reader that sees the new count also sees the counters added
    // before it.
    count_.store(messages_.size(), std::memory_order_release);
    return true;
}

void MessageQueue::dropFrontLocked()
{
    if (messages_.front().reply)
        replies_.fetch_sub(1, std::memory_order_acq_rel);
    bytes_.fetch_sub(static_cast<size_t>(messages_.front().framed.size()), std::memory_order_acq_rel);
    messages_.pop_front();
    count_.store(messages_.size(), std::memory_order_release);
}

std::optional<QueuedMessage> MessageQueue::pop()
{
    return popIfWithin(SIZE_MAX);
}

std::optional<QueuedMessage> MessageQueue::popIfWithin(size_t maxBytes)
{
    // Most connections have nothing queued when they are served.
    if (count_.load(std::memory_order_acquire) == 0)
        return std::nullopt;
    std::lock_guard lock(mutex_);
    // A front that does not fit stays where it is, so callers gathering short messages stop there
    // and order is kept.
    if (messages_.empty() || static_cast<size_t>(messages_.front().framed.size()) > maxBytes)
        return std::nullopt;
    QueuedMessage message = std::move(messages_.front());
    messages_.pop_front();
    if (message.reply)
        replies_.fetch_sub(1, std::memory_order_acq_rel);
    bytes_.fetch_sub(static_cast<size_t>(message.framed.size()), std::memory_order_acq_rel);
    count_.store(messages_.size(), std::memory_order_release);
    return message;
}

std::vector<QueuedMessage> MessageQueue::takeAll()
{
    std::vector<QueuedMessage> taken;
    if (count_.load(std::memory_order_acquire) == 0)
        return taken;
    std::lock_guard lock(mutex_);
    taken.reserve(messages_.size());
    // The moved-from entries are then removed by clearLocked() along with the counters.
    for (QueuedMessage& message : messages_)
        taken.push_back(std::move(message));
    clearLocked();
    return taken;
}

void MessageQueue::clear()
{
    std::deque<QueuedMessage> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(messages_);
        clearLocked();
    }
}

// Resets every counter together with the messages, so the counters never describe entries that are
// gone.
void MessageQueue::clearLocked()
{
    messages_.clear();
    replies_.store(0, std::memory_order_release);
    bytes_.store(0, std::memory_order_release);
    count_.store(0, std::memory_order_release);
}

} // namespace libs::kelvo::net
