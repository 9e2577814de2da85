#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace libs::kelvo::util {

namespace detail {

// A delivery in progress on this thread, innermost first. A list destroyed
// by one of its own listeners marks its frames here, so the delivery that
// called that listener stops without touching the freed list.
struct ListenerDelivery {
    const void* list;
    ListenerDelivery* outer;
    bool listGone = false;
};

inline thread_local ListenerDelivery* innermostDelivery = nullptr;

} // namespace detail

// The library's listener lists: borrowed pointers told in the order they
// were added, from any thread, with the rule every list of the library keeps:
//  - a delivery tells the listeners that were there when it began and are
//    still there when their turn comes, outside the list's lock, so that a
//    listener may add or remove listeners, itself included, while it is told;
//  - once remove() returns on a thread other than a delivering one, that
//    listener is not called again: remove() waits for a call of it in
//    progress elsewhere (so never remove a listener while holding what its
//    call may wait for);
//  - the list may be destroyed by one of its own listeners: the delivery
//    stops after that call, and forEach answers false so that the caller,
//    whose member the list was, touches nothing of itself either. Destroyed
//    on another thread, the list first waits for deliveries in progress.
template <typename T>
class ListenerList {
public:
    ListenerList() = default;
    ListenerList(const ListenerList&) = delete;
    ListenerList& operator=(const ListenerList&) = delete;

    ~ListenerList()
    {
        for (detail::ListenerDelivery* frame = detail::innermostDelivery; frame != nullptr; frame = frame->outer)
            if (frame->list == this)
                frame->listGone = true;
        std::unique_lock lock(mutex_);
        entries_.clear();
        ++generation_;
        const auto self = std::this_thread::get_id();
        waitUntil(lock, [&] {
            return std::none_of(deliveries_.begin(), deliveries_.end(),
                                [&](const Delivery& delivery) { return delivery.thread != self; });
        });
    }

    // any thread. Appends unless none or already there.
    void add(T* listener)
    {
        if (listener == nullptr)
            return;
        std::lock_guard lock(mutex_);
        if (std::none_of(entries_.begin(), entries_.end(),
                         [&](const Entry& entry) { return entry.listener == listener; }))
            entries_.push_back({listener, nextSerial_++});
    }

    // any thread. Appends unless none; a listener added twice is told twice.
    void append(T* listener)
    {
        if (listener == nullptr)
            return;
        std::lock_guard lock(mutex_);
        entries_.push_back({listener, nextSerial_++});
    }

    // any thread. Takes out the listener's first entry, then waits while
    // another thread is calling it (also when it was no longer there: it may
    // have removed itself during that call).
    void remove(T* listener)
    {
        std::unique_lock lock(mutex_);
        auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& entry) { return entry.listener == listener; });
        if (found != entries_.end()) {
            entries_.erase(found);
            ++generation_;
        }
        const auto self = std::this_thread::get_id();
        waitUntil(lock, [&] {
            return std::none_of(deliveries_.begin(), deliveries_.end(), [&](const Delivery& delivery) {
                return delivery.calling == listener && delivery.thread != self;
            });
        });
    }

    // any thread. Takes out every listener, then waits while another thread
    // is calling one.
    void clear()
    {
        std::unique_lock lock(mutex_);
        entries_.clear();
        ++generation_;
        const auto self = std::this_thread::get_id();
        waitUntil(lock, [&] {
            return std::none_of(deliveries_.begin(), deliveries_.end(), [&](const Delivery& delivery) {
                return delivery.calling != nullptr && delivery.thread != self;
            });
        });
    }

    // any thread.
    [[nodiscard]] bool empty() const
    {
        std::lock_guard lock(mutex_);
        return entries_.empty();
    }

    // any thread. The listeners in order, as they are now.
    [[nodiscard]] std::vector<T*> listeners() const
    {
        std::lock_guard lock(mutex_);
        std::vector<T*> list;
        list.reserve(entries_.size());
        for (const Entry& entry : entries_)
            list.push_back(entry.listener);
        return list;
    }

    // any thread. Calls `call(listener)` for each listener, as above. False
    // when a listener destroyed the list; the delivery then ended there.
    template <typename Call>
    bool forEach(Call&& call)
    {
        detail::ListenerDelivery frame{this, detail::innermostDelivery};
        std::vector<Entry> due;
        uint64_t seen = 0;
        {
            std::lock_guard lock(mutex_);
            if (entries_.empty())
                return true;
            due = entries_;
            seen = generation_;
            deliveries_.push_back({std::this_thread::get_id(), &frame, nullptr});
        }
        detail::innermostDelivery = &frame;
        Finish finish{*this, frame};
        for (const Entry& entry : due) {
            {
                std::lock_guard lock(mutex_);
                Delivery& mine = finish.record();
                mine.calling = nullptr;
                notifyWaiters();
                // Removals are rare: only then is the entry looked for.
                if (generation_ != seen && !holds(entry))
                    continue;
                mine.calling = entry.listener;
            }
            call(entry.listener);
            if (frame.listGone)
                return false;
        }
        return true;
    }

private:
    struct Entry {
        T* listener;
        uint64_t serial;
    };
    // A delivery in progress and the listener it is calling, if any.
    struct Delivery {
        std::thread::id thread;
        const detail::ListenerDelivery* frame;
        T* calling;
    };

    // Ends a delivery's record, also when a listener throws, unless a
    // listener destroyed the list.
    struct Finish {
        ListenerList& list;
        detail::ListenerDelivery& frame;

        Delivery& record()
        {
            return *std::find_if(list.deliveries_.begin(), list.deliveries_.end(),
                                 [&](const Delivery& delivery) { return delivery.frame == &frame; });
        }

        ~Finish()
        {
            detail::innermostDelivery = frame.outer;
            if (frame.listGone)
                return;
            std::lock_guard lock(list.mutex_);
            list.deliveries_.erase(std::find_if(list.deliveries_.begin(), list.deliveries_.end(),
                                                [&](const Delivery& delivery) { return delivery.frame == &frame; }));
            list.notifyWaiters();
        }
    };

    // Under the lock: a waiter may destroy the list as soon as it wakes.
    void notifyWaiters()
    {
        if (waiters_ > 0)
            changed_.notify_all();
    }

    bool holds(const Entry& entry) const
    {
        return std::any_of(entries_.begin(), entries_.end(),
                           [&](const Entry& held) { return held.serial == entry.serial; });
    }

    template <typename Done>
    void waitUntil(std::unique_lock<std::mutex>& lock, Done&& done)
    {
        ++waiters_;
        changed_.wait(lock, done);
        --waiters_;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
    std::vector<Delivery> deliveries_; // in progress, on every thread
    uint64_t nextSerial_ = 0;
    uint64_t generation_ = 0; // counts removals
    int waiters_ = 0;
};

} // namespace libs::kelvo::util
