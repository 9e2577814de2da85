#include "kelvo/net/detail/MessageQueue.h"

namespace libs::kelvo::net {

void MessageQueue::push(QString text)
{
    const auto length = static_cast<size_t>(text.size());
    std::lock_guard lock(mutex_);
    texts_.push_back(std::move(text));
    characters_.fetch_add(length, std::memory_order_acq_rel);
    count_.store(texts_.size(), std::memory_order_release);
}

std::optional<QString> MessageQueue::pop()
{
    std::lock_guard lock(mutex_);
    if (texts_.empty())
        return std::nullopt;
    QString text = std::move(texts_.front());
    texts_.pop_front();
    characters_.fetch_sub(static_cast<size_t>(text.size()), std::memory_order_acq_rel);
    count_.store(texts_.size(), std::memory_order_release);
    return text;
}

void MessageQueue::clear()
{
    std::deque<QString> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(texts_);
        characters_.store(0, std::memory_order_release);
        count_.store(0, std::memory_order_release);
    }
}

} // namespace libs::kelvo::net
