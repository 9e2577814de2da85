#include "kelvo/net/detail/MessageQueue.h"

namespace libs::kelvo::net {

void MessageQueue::push(QByteArray message)
{
    const auto length = static_cast<size_t>(message.size());
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
    bytes_.fetch_add(length, std::memory_order_acq_rel);
    count_.store(messages_.size(), std::memory_order_release);
}

std::optional<QByteArray> MessageQueue::pop()
{
    std::lock_guard lock(mutex_);
    if (messages_.empty())
        return std::nullopt;
    QByteArray message = std::move(messages_.front());
    messages_.pop_front();
    bytes_.fetch_sub(static_cast<size_t>(message.size()), std::memory_order_acq_rel);
    count_.store(messages_.size(), std::memory_order_release);
    return message;
}

void MessageQueue::clear()
{
    std::deque<QByteArray> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(messages_);
        bytes_.store(0, std::memory_order_release);
        count_.store(0, std::memory_order_release);
    }
}

} // namespace libs::kelvo::net
