#pragma once

#include "kelvo/util/CallFrame.h"
#include "kelvo/util/WaitCondition.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace libs::kelvo::util {

// The library's listener lists: borrowed pointers told in the order they
// were added, from any thread, with the rule every list of the library keeps:
//  - a delivery tells the listeners that were there when it began and are
//    still there when their turn comes, outside the list's lock, so that a
//    listener may add or remove listeners, itself included, while it is told;
//  - remove() and clear() take listeners out at once: no call of them begins
//    after that, on any thread. Then they wait while another thread is
//    calling one of them (a call on this thread, its own say, is not waited
//    for), so that once they return it is not called again and may be freed;
//    a call that destroys the list meanwhile is waited for all the same, to
//    its end. Never remove one while holding what its call may wait for; on
//    the GUI thread the wait serves queued calls, so the call may wait for
//    that thread. A removal made inside a delivery (or holding a
//    sequencer's scene lock, or a pointer locked from its weak handle) could
//    close a cycle of waits: the call it waits for waiting in turn, directly
//    or through other threads (in a removal, a list's destruction, a wait
//    for the scene lock, a sequencer's destruction), for this thread (two
//    threads whose calls remove themselves or each other). Such a removal
//    returns as soon as the cycle is there, and only then: a wait whose end
//    has come is out of the register (util::WaitRule) though its thread has
//    not run since. Where removals made inside calls and outside every call
//    are in one cycle, those inside calls return. That call runs on to its
//    end; so a listener that may be told on two threads at once must not
//    free itself, or another that it removes, from within its call. Removed
//    on a thread that is in no delivery and holds no scene lock, it may be
//    freed as soon as remove() returns;
//  - the list may be destroyed by one of its own listeners: the delivery
//    stops after that call, and forEach answers false so that the caller,
//    whose member the list was, touches nothing of itself either. Destroyed
//    on any thread, inside a delivery or not, the list first waits for the
//    deliveries in progress on other threads (serving queued calls on the
//    GUI thread; so never destroy it where such a delivery may wait for
//    you), and for nothing else: a removal waiting meanwhile keeps what it
//    still reads, and waits on for the call it waits for.
template <typename T>
class ListenerList {
public:
    ListenerList() = default;
    ListenerList(const ListenerList&) = delete;
    ListenerList& operator=(const ListenerList&) = delete;

    ~ListenerList()
    {
        Frame::ownerGone(this);
        State* const state = state_.load(std::memory_order_acquire);
        if (state == nullptr)
            return;
        std::unique_lock lock(state->mutex);
        state->takeAllOut();
        const auto self = std::this_thread::get_id();
        const auto any = [](const Delivery&) { return true; };
        // Never gives up; known to the removals that wait for this thread,
        // which do.
        state->changed.wait(
            lock, [&] { return !state->deliveringElsewhere(self, any); },
            [&] { return state->threadsDelivering(self, any); }, WaitCondition::OnCycle::WAIT);
        state->letGo(lock);
    }

    // any thread. Appends unless none or already there.
    void add(T* listener)
    {
        if (listener == nullptr)
            return;
        State& state = made();
        std::lock_guard lock(state.mutex);
        if (std::none_of(state.entries.begin(), state.entries.end(),
                         [&](const Entry& entry) { return entry.listener == listener; }))
            state.entries.push_back({listener, state.nextSerial++});
    }

    // any thread. Appends unless none; a listener added twice is told twice.
    void append(T* listener)
    {
        if (listener == nullptr)
            return;
        State& state = made();
        std::lock_guard lock(state.mutex);
        state.entries.push_back({listener, state.nextSerial++});
    }

    // any thread. Takes out the listener's first entry, then waits while
    // another thread is calling it (also when it was no longer there: it may
    // have removed itself during that call), unless that closes a cycle.
    void remove(T* listener)
    {
        State* const state = state_.load(std::memory_order_acquire);
        if (state == nullptr)
            return;
        std::unique_lock lock(state->mutex);
        auto found = std::find_if(state->entries.begin(), state->entries.end(),
                                  [&](const Entry& entry) { return entry.listener == listener; });
        if (found != state->entries.end()) {
            state->entries.erase(found);
            ++state->generation;
        }
        awaitCalls(*state, lock, [&](const Delivery& delivery) { return delivery.calling == listener; });
    }

    // any thread. Takes out every listener and puts `listener` (unless none)
    // in their place in one step, then waits while another thread is in a
    // call that a delivery begun before made (of one taken out), unless that
    // closes a cycle. The wait is its last step: the list, and its owner, may
    // be destroyed meanwhile (by that call, say), and it still returns only
    // once that call has ended.
    void replace(T* listener)
    {
        State& state = made();
        std::unique_lock lock(state.mutex);
        state.takeAllOut();
        const uint64_t since = state.generation;
        if (listener != nullptr)
            state.entries.push_back({listener, state.nextSerial++});
        awaitCalls(state, lock,
                   [since](const Delivery& delivery) { return delivery.calling != nullptr && delivery.began < since; });
    }

    // any thread. Takes out every listener, then waits while another thread
    // is calling one, unless that closes a cycle.
    void clear()
    {
        State* const state = state_.load(std::memory_order_acquire);
        if (state == nullptr)
            return;
        std::unique_lock lock(state->mutex);
        state->takeAllOut();
        awaitCalls(*state, lock, [](const Delivery& delivery) { return delivery.calling != nullptr; });
    }

    // any thread.
    [[nodiscard]] bool empty() const
    {
        const State* const state = state_.load(std::memory_order_acquire);
        if (state == nullptr)
            return true;
        std::lock_guard lock(state->mutex);
        return state->entries.empty();
    }

    // any thread. The listeners in order, as they are now.
    [[nodiscard]] std::vector<T*> listeners() const
    {
        std::vector<T*> list;
        const State* const state = state_.load(std::memory_order_acquire);
        if (state == nullptr)
            return list;
        std::lock_guard lock(state->mutex);
        list.reserve(state->entries.size());
        for (const Entry& entry : state->entries)
            list.push_back(entry.listener);
        return list;
    }

    // any thread. Calls `call(listener)` for each listener, as above. False
    // when a listener destroyed the list; the delivery then ended there.
    template <typename Call>
    bool forEach(Call&& call)
    {
        State* const state = state_.load(std::memory_order_acquire);
        if (state == nullptr)
            return true;
        Frame frame(this);
        std::vector<Entry> due;
        uint64_t seen = 0;
        {
            std::lock_guard lock(state->mutex);
            if (state->entries.empty())
                return true;
            due = state->entries;
            seen = state->generation;
            state->deliveries.push_back({std::this_thread::get_id(), &frame, nullptr, seen});
            ++state->keepers;
        }
        Finish finish{*state, frame};
        for (const Entry& entry : due) {
            {
                std::lock_guard lock(state->mutex);
                Delivery& mine = finish.record();
                mine.calling = nullptr;
                state->changed.released(); // the call ended
                // Removals are rare: only then is the entry looked for.
                if (state->generation != seen && !state->holds(entry))
                    continue;
                mine.calling = entry.listener;
            }
            call(entry.listener);
            if (frame.gone())
                return false;
        }
        return true;
    }

private:
    // A delivery in progress on this thread; a list destroyed by one of its
    // own listeners marks it, and the delivery stops without touching the list.
    using Frame = CallFrame<ListenerList>;

    struct Entry {
        T* listener;
        uint64_t serial;
    };
    // A delivery in progress and the listener it is calling, if any.
    struct Delivery {
        std::thread::id thread;
        const Frame* frame;
        T* calling;
        uint64_t began; // the generation it began in
    };

    // Made with the first listener: most lists (a scene node's, say) never
    // get one, and stay one pointer wide. Kept by the list, each delivery and
    // each waiting removal: one that outlives the list (a removal waiting
    // for a call that destroyed it) still reads it, and the last one frees it.
    struct State {
        mutable std::mutex mutex;
        // What removals and the destructor wait for: the deliveries' calls.
        WaitCondition changed;
        std::vector<Entry> entries;
        std::vector<Delivery> deliveries; // in progress, on every thread
        uint64_t nextSerial = 0;
        uint64_t generation = 0; // counts removals
        int keepers = 1;         // the list, the deliveries, the waiting removals

        bool holds(const Entry& entry) const
        {
            return std::any_of(entries.begin(), entries.end(),
                               [&](const Entry& held) { return held.serial == entry.serial; });
        }

        void takeAllOut()
        {
            entries.clear();
            ++generation;
        }

        template <typename Matches>
        std::vector<std::thread::id> threadsDelivering(std::thread::id self, Matches&& matches) const
        {
            std::vector<std::thread::id> threads;
            for (const Delivery& delivery : deliveries)
                if (delivery.thread != self && matches(delivery))
                    threads.push_back(delivery.thread);
            return threads;
        }

        template <typename Matches>
        bool deliveringElsewhere(std::thread::id self, Matches&& matches) const
        {
            return std::any_of(deliveries.begin(), deliveries.end(),
                               [&](const Delivery& delivery) { return delivery.thread != self && matches(delivery); });
        }

        // With `lock` held on the mutex, by a keeper done with the state: the
        // last one lets the lock go and frees it.
        void letGo(std::unique_lock<std::mutex>& lock)
        {
            if (--keepers != 0)
                return;
            lock.unlock();
            delete this;
        }
    };

    // Ends a delivery's record, also when a listener throws or destroyed the
    // list (the state is kept until then, for the removals waiting for the
    // call that did).
    struct Finish {
        State& state;
        const Frame& frame;

        Delivery& record()
        {
            return *std::find_if(state.deliveries.begin(), state.deliveries.end(),
                                 [&](const Delivery& delivery) { return delivery.frame == &frame; });
        }

        ~Finish()
        {
            std::unique_lock lock(state.mutex);
            state.deliveries.erase(std::find_if(state.deliveries.begin(), state.deliveries.end(),
                                                [&](const Delivery& delivery) { return delivery.frame == &frame; }));
            state.changed.released(); // the delivery ended
            state.letGo(lock);
        }
    };

    // A removal's wait, under the lock: while a delivery on another thread
    // matches, unless the wait closes a cycle. The state is kept meanwhile:
    // the list may be destroyed (by the call waited for, say) without
    // waiting for this.
    template <typename Matches>
    void awaitCalls(State& state, std::unique_lock<std::mutex>& lock, Matches&& matches)
    {
        const auto self = std::this_thread::get_id();
        const auto done = [&] { return !state.deliveringElsewhere(self, matches); };
        if (done())
            return;
        ++state.keepers;
        // On the GUI thread the queued calls served meanwhile may destroy
        // anything, the list too (and so its owner, whose member it is: an
        // owner that goes on after a removal frames it). The removal waits
        // on all the same, reading only the state it keeps.
        state.changed.wait(
            lock, done, [&] { return state.threadsDelivering(self, matches); }, WaitCondition::OnCycle::GIVE_UP,
            WaitCondition::Never(),
            [this] {
                const Frame frame(this);
                WaitRule::serveQueuedCalls();
                return true;
            });
        state.letGo(lock);
    }

    State& made()
    {
        State* state = state_.load(std::memory_order_acquire);
        if (state != nullptr)
            return *state;
        auto* fresh = new State();
        if (state_.compare_exchange_strong(state, fresh, std::memory_order_acq_rel))
            return *fresh;
        delete fresh;
        return *state;
    }

    std::atomic<State*> state_{nullptr};
};

} // namespace libs::kelvo::util
