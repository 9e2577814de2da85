#include "MessageQueue.h"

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
    session_.store(isOpen(current) ? current + 2 : current + 1, std::memory_order_release);
}

void MessageQueue::close()
{
    std::deque<Entry> dropped; // freed outside the lock
    std::lock_guard lock(mutex_);
    dropped.swap(messages_);
    clearLocked();
    const uint64_t current = session_.load(std::memory_order_relaxed);
    if (isOpen(current))
        session_.store(current + 1, std::memory_order_release);
}

bool MessageQueue::push(QByteArray message, bool reply)
{
    std::lock_guard lock(mutex_);
    return isOpen(session_.load(std::memory_order_relaxed)) && pushLocked(std::move(message), reply);
}

bool MessageQueue::push(QByteArray message, bool reply, uint64_t session, bool closeAfter)
{
    std::lock_guard lock(mutex_);
    return isOpen(session) && session_.load(std::memory_order_relaxed) == session
        && pushLocked(std::move(message), reply, closeAfter);
}

bool MessageQueue::pushLocked(QByteArray message, bool reply, bool closeAfter)
{
    const auto length = static_cast<size_t>(message.size());
    messages_.push_back(Entry{Message{std::move(message), closeAfter}, reply});
    bytes_.fetch_add(length, std::memory_order_acq_rel);
    if (reply)
        replies_.fetch_add(1, std::memory_order_acq_rel);
    count_.store(messages_.size(), std::memory_order_release);
    return true;
}

std::optional<QByteArray> MessageQueue::pop()
{
    std::optional<Message> front = take();
    if (!front)
        return std::nullopt;
    return std::move(front->framed);
}

std::optional<MessageQueue::Message> MessageQueue::take()
{
    // The I/O thread asks every connection on every pass: most are empty.
    if (count_.load(std::memory_order_acquire) == 0)
        return std::nullopt;
    std::lock_guard lock(mutex_);
    if (messages_.empty())
        return std::nullopt;
    Message message = std::move(messages_.front().message);
    const bool reply = messages_.front().reply;
    messages_.pop_front();
    if (reply)
        replies_.fetch_sub(1, std::memory_order_acq_rel);
    bytes_.fetch_sub(static_cast<size_t>(message.framed.size()), std::memory_order_acq_rel);
    count_.store(messages_.size(), std::memory_order_release);
    return message;
}

void MessageQueue::clear()
{
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(messages_);
        clearLocked();
    }
}

void MessageQueue::clearLocked()
{
    messages_.clear();
    replies_.store(0, std::memory_order_release);
    bytes_.store(0, std::memory_order_release);
    count_.store(0, std::memory_order_release);
}

} // namespace libs::kelvo::net
