#include "MessageQueue.h"

namespace libs::kelvo::net {

void MessageQueue::push(QByteArray message, bool reply)
{
    const auto length = static_cast<size_t>(message.size());
    std::lock_guard lock(mutex_);
    messages_.emplace_back(std::move(message), reply);
    bytes_.fetch_add(length, std::memory_order_acq_rel);
    if (reply)
        replies_.fetch_add(1, std::memory_order_acq_rel);
    count_.store(messages_.size(), std::memory_order_release);
}

std::optional<QByteArray> MessageQueue::pop()
{
    // The I/O thread asks every connection on every pass: most are empty.
    if (count_.load(std::memory_order_acquire) == 0)
        return std::nullopt;
    std::lock_guard lock(mutex_);
    if (messages_.empty())
        return std::nullopt;
    QByteArray message = std::move(messages_.front().first);
    const bool reply = messages_.front().second;
    messages_.pop_front();
    if (reply)
        replies_.fetch_sub(1, std::memory_order_acq_rel);
    bytes_.fetch_sub(static_cast<size_t>(message.size()), std::memory_order_acq_rel);
    count_.store(messages_.size(), std::memory_order_release);
    return message;
}

void MessageQueue::clear()
{
    std::deque<std::pair<QByteArray, bool>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(messages_);
        replies_.store(0, std::memory_order_release);
        bytes_.store(0, std::memory_order_release);
        count_.store(0, std::memory_order_release);
    }
}

} // namespace libs::kelvo::net
