#pragma once

#include "kelvo/util/TimerEvent.h"
#include "kelvo/util/TimerListener.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace libs::kelvo::util {

class EventDispatcher;

// Reports its start, a number of ticks one interval apart and its stop to one
// listener, on the dispatcher thread. It has no thread of its own: each
// report is a TimerEvent posted to the dispatcher and addressed to the timer,
// which handles it and passes the same event object on to its listener.
//
// A count of 0 or less ticks without end; a negative count can be stopped,
// a count of 0 cannot. The timer is running from the delivery of its
// TIMER_STARTED report to the delivery of its TIMER_STOPPED report.
//
// Lifetime: the dispatcher must outlive the timer. The timer may be destroyed
// while reports of it are still queued (they are dropped when they fall due)
// and even by its own listener during a report. Destroying it on another
// thread while a report is being delivered waits for that delivery to end,
// as the library's waits go (util::WaitRule): on the GUI thread it serves
// queued calls, so the listener may make a blocking queued call to it.
class Timer : public TimerListener {
public:
    // Its listener's calls are calls out on the timer's behalf
    // (util::CallFrame); its destructor marks them.
    using CallFrameOwner = Timer;

    static constexpr int32_t DEFAULT_INTERVAL = 1000;

    Timer(EventDispatcher& dispatcher, TimerListener* listener, int32_t interval = DEFAULT_INTERVAL);
    ~Timer() override;

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // any thread
    bool isRunning() const { return running_.load(std::memory_order_acquire); }
    int32_t getInterval() const { return interval_.load(std::memory_order_relaxed); }
    // any thread; applies to the reports posted after the change.
    void setInterval(int32_t ms) { interval_.store(ms, std::memory_order_relaxed); }
    int32_t getTicks() const { return ticks_.load(std::memory_order_acquire); }

    // any thread. Does nothing while the timer is running.
    void start(int32_t count = 1);
    // any thread. Posts TIMER_STOPPED when the timer is running and its
    // remaining count is not 0; otherwise does nothing.
    void stop();

    // dispatcher thread only: the timer's handling of its own reports.
    void handleTimerEvent(const std::shared_ptr<TimerEvent>& event) override;

private:
    void tick(const std::shared_ptr<TimerEvent>& event);
    void post(int32_t id, int32_t interval, int32_t ticks, uint64_t run);

    EventDispatcher& dispatcher_;
    TimerListener* const listener_;
    const std::shared_ptr<TimerEvent::Link> link_;
    std::atomic<bool> running_{false};
    std::atomic<int32_t> interval_;
    std::atomic<int32_t> ticks_{0};
    // Counts the runs. Reports carry the run that posted them, so a tick or
    // stop left over from a run that was stopped never touches a later run.
    std::atomic<uint64_t> run_{0};
};

} // namespace libs::kelvo::util
