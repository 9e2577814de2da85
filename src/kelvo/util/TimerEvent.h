#pragma once

#include "kelvo/util/Event.h"
#include "kelvo/util/WaitCondition.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace libs::kelvo::util {

class Timer;
class TimerListener;

// A timer's report: due `interval` ms after it is made, carrying the count
// that was left when it was posted.
class TimerEvent : public Event {
public:
    static constexpr int32_t UNKNOWN_EVENT = 0;
    static constexpr int32_t TIMER_STARTED = 1;
    static constexpr int32_t TIMER_STOPPED = 2;
    static constexpr int32_t TIMER_TICKED = 3;

    TimerEvent(int32_t id, void* source, TimerListener* target, int32_t interval, int32_t ticks);

    int32_t getInterval() const { return interval_; }
    int32_t getTicks() const { return ticks_; }

    // "TimerEvent (id=TIMER_TICKED, interval=1000, ticks=2)"
    QString toString() const;

protected:
    void deliver(const std::shared_ptr<Event>& self) override;

private:
    friend class Timer;

    // Shared by a timer and its reports, so that a report still queued when
    // its timer is destroyed is dropped instead of reaching a dead object.
    // The timer's destructor waits for a delivery in progress on another
    // thread, as the library's waits go (its listener may wait for the GUI
    // thread); inside one on the dispatcher thread it waits for nothing.
    struct Link {
        std::mutex mutex;              // for the bookkeeping below alone
        WaitCondition finished;        // released as a delivery ends
        std::thread::id delivering;    // the thread delivering a report, if any
        std::atomic<bool> alive{true}; // false from the timer's destruction on
    };

    const int32_t interval_;
    const int32_t ticks_;
    TimerListener* const listener_;
    std::shared_ptr<Link> link_; // set on a timer's own reports only
    uint64_t run_ = 0;           // which run of its timer posted it
};

} // namespace libs::kelvo::util
