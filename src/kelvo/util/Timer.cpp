#include "kelvo/util/Timer.h"

#include "kelvo/util/CallFrame.h"
#include "kelvo/util/EventDispatcher.h"

#include <mutex>
#include <thread>
#include <vector>

namespace libs::kelvo::util {

Timer::Timer(EventDispatcher& dispatcher, TimerListener* listener, int32_t interval)
    : dispatcher_(dispatcher)
    , listener_(listener)
    , link_(std::make_shared<TimerEvent::Link>())
    , interval_(interval)
{}

Timer::~Timer()
{
    CallFrame<Timer>::ownerGone(this);
    // Reports still queued are dropped when they fall due; one being
    // delivered on another thread is waited for.
    TimerEvent::Link& link = *link_;
    std::unique_lock lock(link.mutex);
    link.alive = false;
    const auto self = std::this_thread::get_id();
    link.finished.wait(
        lock, [&] { return link.delivering == std::thread::id() || link.delivering == self; },
        [&] { return std::vector<std::thread::id>{link.delivering}; });
}

void Timer::start(int32_t count)
{
    if (isRunning())
        return;
    ticks_.store(count, std::memory_order_release);
    post(TimerEvent::TIMER_STARTED, 0, count, 0);
}

void Timer::stop()
{
    if (!isRunning())
        return;
    const int32_t ticks = getTicks();
    if (ticks != 0)
        post(TimerEvent::TIMER_STOPPED, 0, ticks, run_.load(std::memory_order_acquire));
}

void Timer::handleTimerEvent(const std::shared_ptr<TimerEvent>& event)
{
    switch (event->getID()) {
    case TimerEvent::TIMER_STARTED:
        // A second start report of the same run (start() called twice before
        // the first one arrived) joins the run instead of opening a new one.
        if (!isRunning()) {
            run_.fetch_add(1, std::memory_order_release);
            running_.store(true, std::memory_order_release);
        }
        tick(event);
        break;
    case TimerEvent::TIMER_TICKED:
        if (event->run_ == run_.load(std::memory_order_acquire))
            tick(event);
        break;
    case TimerEvent::TIMER_STOPPED:
        if (event->run_ != run_.load(std::memory_order_acquire))
            return;
        running_.store(false, std::memory_order_release);
        if (listener_) {
            // The last thing it does: the listener may destroy the timer.
            const CallFrame<Timer> frame(this);
            listener_->handleTimerEvent(event);
        }
        break;
    default: break;
    }
}

void Timer::tick(const std::shared_ptr<TimerEvent>& event)
{
    if (!isRunning())
        return;
    // The listener may destroy this timer.
    if (listener_ && !callOut(this, [&] { listener_->handleTimerEvent(event); }))
        return;
    if (!isRunning())
        return;

    const uint64_t run = run_.load(std::memory_order_acquire);
    const int32_t interval = getInterval();
    int32_t ticks = getTicks();
    if (ticks <= 0) {
        // Endless: the count stays as it is (never decremented, so a count
        // at the bottom of the range cannot wrap).
        post(TimerEvent::TIMER_TICKED, interval, ticks, run);
        return;
    }
    --ticks;
    ticks_.store(ticks, std::memory_order_release);
    post(ticks > 0 ? TimerEvent::TIMER_TICKED : TimerEvent::TIMER_STOPPED, interval, ticks, run);
}

void Timer::post(int32_t id, int32_t interval, int32_t ticks, uint64_t run)
{
    auto event = std::make_shared<TimerEvent>(id, this, this, interval, ticks);
    event->link_ = link_;
    event->run_ = run;
    dispatcher_.addEvent(std::move(event));
}

} // namespace libs::kelvo::util
