#pragma once

#include "kelvo/util/Event.h"
#include "kelvo/util/Semaphore.h"
#include "kelvo/util/ThreadInterrupt.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace libs::kelvo::util {

class Latch;

// One thread with one queue: hands each queued event, once it is due, to the
// listener it is addressed to, in the order the events were added. Listeners
// run on this thread, one at a time and never under the queue's lock.
//
// The idle back-off (10 ms longer after each pass that delivered nothing, up
// to MAX_SLEEP_TIME) is an upper bound: addEvent ends the wait at once, and
// no wait lasts past the due time of a queued event.
class EventDispatcher {
public:
    static constexpr int64_t MAX_SLEEP_TIME = 100;
    static constexpr int64_t SLEEP_STEP = 10;

    // Starts the thread; events can be added as soon as this returns.
    EventDispatcher();
    // Interrupts the thread and waits for it to end. May also be called on
    // the dispatcher thread, from a listener or the pass-end action (the
    // dispatcher deleting itself): the thread then ends as soon as that call
    // returns, without touching the object again; events not yet delivered
    // are dropped. Otherwise the events left are dropped once the thread has
    // ended (also when join() saw it end), while the object is whole and
    // after an event being queued meanwhile: an I/O thread whose socket goes
    // with them may still post on its way out. The wait for the thread is the
    // library's (util::WaitRule): a listener in its call may wait for this
    // thread, and on the GUI thread the wait serves queued calls.
    ~EventDispatcher();

    EventDispatcher(const EventDispatcher&) = delete;
    EventDispatcher& operator=(const EventDispatcher&) = delete;

    // any thread, listeners included. Dropped once the dispatcher has
    // stopped, when the calling thread's wait for the queue is interrupted,
    // or when the event declines to be queued (Event::admit).
    void addEvent(std::shared_ptr<Event> event);
    // Holds back the wake-ups of the calling thread's addEvent calls while
    // it lives and gives one at its end, when any was held back: a thread
    // that posts many events in a burst (an I/O thread's pass) wakes the
    // dispatcher once rather than for each. One dispatcher per batch.
    class WakeBatch {
    public:
        explicit WakeBatch(EventDispatcher& dispatcher);
        ~WakeBatch();
        WakeBatch(const WakeBatch&) = delete;
        WakeBatch& operator=(const WakeBatch&) = delete;

    private:
        friend class EventDispatcher;
        EventDispatcher& dispatcher_;
        WakeBatch* outer_;
        bool held_ = false;
    };

    // any thread. Runs `action` on the dispatcher thread after every pass
    // that delivered events, before the thread waits again: for work that is
    // cheaper done once for many events, like writing out what they logged.
    // An empty action removes it.
    void setPassEndAction(std::function<void()> action);

    // any thread, listeners included. Stops the dispatcher: from a listener,
    // once the current pass is over.
    void interrupt();
    // any thread
    bool isRunning() const { return running_.load(std::memory_order_acquire); }
    // owner thread: waits until the dispatcher thread has ended, as the
    // destructor does; a queued call it serves may destroy the dispatcher.
    // On the dispatcher thread it returns at once.
    void join();

private:
    [[nodiscard]] bool awaitEnd();
    void run();
    void dropUndelivered();
    size_t deliverDue(size_t count, int64_t& nextDue);
    template <typename Work>
    static void runGuarded(const Work& work);
    void sleepUntil(int64_t deadline);
    void wake();

    std::deque<std::shared_ptr<Event>> events_; // guarded by lock_
    // A bookkeeping lock: held only to change the queue, never while an
    // event is delivered or dropped, nor while waiting for anything else.
    Semaphore lock_;
    std::atomic<size_t> queued_{0}; // events_.size(), readable without lock_
    std::atomic<bool> running_;
    ThreadInterrupt interrupt_;

    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool wakeRequested_ = false;                                 // guarded by wakeMutex_
    std::shared_ptr<const std::function<void()>> passEndAction_; // guarded by wakeMutex_

    // Set as the thread ends, after everything it does; the thread's own
    // too, as it outlives a dispatcher that a listener deleted.
    const std::shared_ptr<Latch> ended_;
    std::thread thread_;
};

} // namespace libs::kelvo::util
