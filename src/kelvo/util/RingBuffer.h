#pragma once

#include <QString>

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <vector>

namespace libs::kelvo::util {

// A fixed number of slots holding the most recent objects; when full, a new
// object replaces the oldest. It holds pointers and neither copies nor owns
// the objects. A ring made with a capacity below 1 holds nothing. For one
// thread at a time.
template <typename T>
class RingBuffer {
public:
    explicit RingBuffer(int32_t capacity) : objects_(static_cast<size_t>(std::max(capacity, 0)), nullptr) {}

    void addObject(T* object)
    {
        if (objects_.empty())
            return;
        if (size_ < getMaxSize()) {
            objects_[static_cast<size_t>(size_++)] = object;
            return;
        }
        objects_[static_cast<size_t>(offset_)] = object;
        offset_ = (offset_ + 1) % getMaxSize();
    }

    // The i-th oldest object (0 is the oldest), or nullptr outside 0 to size - 1.
    T* getObject(int32_t i) const
    {
        if (i < 0 || i >= size_)
            return nullptr;
        return objects_[static_cast<size_t>((int64_t{i} + offset_) % size_)];
    }

    // The i-th newest object (0 is the newest), or nullptr outside 0 to size - 1.
    T* getLastObject(int32_t i) const
    {
        if (i < 0 || i >= size_)
            return nullptr;
        return objects_[newest(i)];
    }

    // Replaces the newest object; nothing on an empty ring.
    void setLastObject(T* object)
    {
        if (size_ > 0)
            objects_[newest(0)] = object;
    }

    int32_t getSize() const { return size_; }
    int32_t getMaxSize() const { return static_cast<int32_t>(objects_.size()); }

    void removeAll()
    {
        std::fill(objects_.begin(), objects_.end(), nullptr);
        offset_ = 0;
        size_ = 0;
    }

    // "RingBuffer:\n", then each object's text form from the oldest, indented
    // by two blanks, one a line.
    QString toString() const requires requires(const T& o)
    {
        {
            o.toString()
            } -> std::convertible_to<QString>;
    }
    {
        QString text = QStringLiteral("RingBuffer:\n");
        for (int32_t i = 0; i < size_; ++i) {
            const T* object = getObject(i);
            text += QStringLiteral("  ") + (object ? QString(object->toString()) : QStringLiteral("null"))
                + QLatin1Char('\n');
        }
        return text;
    }

private:
    size_t newest(int32_t i) const { return static_cast<size_t>((int64_t{size_} + offset_ - 1 - i) % size_); }

    std::vector<T*> objects_;
    int32_t offset_ = 0; // slot of the oldest object once the ring is full
    int32_t size_ = 0;
};

} // namespace libs::kelvo::util
