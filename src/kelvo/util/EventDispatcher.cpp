#include "kelvo/util/EventDispatcher.h"

#include "kelvo/util/Clock.h"
#include "kelvo/util/Debugger.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace libs::kelvo::util {

EventDispatcher::EventDispatcher()
    : running_(true)
{
    // Only the constructor sets `running_`: the thread setting it again
    // could undo an interrupt() that came before the thread got going.
    thread_ = std::thread([this] { run(); });
}

EventDispatcher::~EventDispatcher()
{
    interrupt();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void EventDispatcher::join()
{
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void EventDispatcher::addEvent(std::shared_ptr<Event> event)
{
    if (!event || !isRunning())
        return;
    if (!lock_.acquire())
        return;
    events_.push_back(std::move(event));
    queued_.store(events_.size(), std::memory_order_release);
    lock_.release();

    {
        std::lock_guard lock(wakeMutex_);
        wakeRequested_ = true;
    }
    wake_.notify_one();
}

void EventDispatcher::interrupt()
{
    running_.store(false, std::memory_order_release);
    interrupt_.interrupt();
}

void EventDispatcher::run()
{
    ThreadInterrupt::Scope scope(interrupt_);
    Debugger::println(QStringLiteral("EventDispatcher thread started."), Debugger::DEBUG);

    int64_t sleepTime = 0;
    while (isRunning()) {
        {
            // Additions from here on are either part of this pass's count or
            // leave the request set, so the sleep after the pass ends at once.
            std::lock_guard lock(wakeMutex_);
            wakeRequested_ = false;
        }
        const size_t count = queued_.load(std::memory_order_acquire);
        size_t removed = 0;
        int64_t nextDue = std::numeric_limits<int64_t>::max();
        for (size_t position = 0; position < count; ++position) {
            if (deliverDue(position, removed, nextDue))
                ++removed;
        }

        if (removed > 0) {
            sleepTime = 0;
            continue;
        }
        if (sleepTime < MAX_SLEEP_TIME)
            sleepTime += SLEEP_STEP;
        if (!isRunning())
            break;
        const int64_t untilDue = nextDue == std::numeric_limits<int64_t>::max()
            ? sleepTime
            : std::max<int64_t>(0, nextDue - Clock::steadyTimeMillis());
        sleep(std::min(sleepTime, untilDue));
    }

    running_.store(false, std::memory_order_release);
    Debugger::println(QStringLiteral("EventDispatcher thread stopped."), Debugger::DEBUG);
}

// Looks at the event at `position` of this pass; removes and delivers it when
// due. Returns whether it was removed.
bool EventDispatcher::deliverDue(size_t position, size_t removed, int64_t& nextDue)
{
    if (!lock_.acquire())
        return false; // interrupted: the event keeps its place for this pass
    const size_t index = position - removed;
    if (index >= events_.size()) {
        lock_.release();
        return false;
    }
    const std::shared_ptr<Event>& candidate = events_[index];
    if (!candidate->isDue(Clock::steadyTimeMillis())) {
        nextDue = std::min(nextDue, candidate->getDueTime());
        lock_.release();
        return false;
    }
    std::shared_ptr<Event> event = std::move(events_[index]);
    events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(index));
    queued_.store(events_.size(), std::memory_order_release);
    lock_.release();

    if (event->getTarget()) {
        try {
            event->deliver(event);
        } catch (const std::exception& failure) {
            Debugger::println(QStringLiteral("EventDispatcher: listener failed: ") + Debugger::describe(failure),
                              Debugger::ERROR);
        } catch (...) {
            Debugger::println(QStringLiteral("EventDispatcher: listener failed."), Debugger::ERROR);
        }
    }
    return true;
}

// Waits `ms` milliseconds of Clock time, or less when an event is added or
// the dispatcher is interrupted. The deadline is kept in Clock time so that a
// replaced clock governs the back-off too; no single wait lasts longer than
// the real time left.
void EventDispatcher::sleep(int64_t ms)
{
    ThreadInterrupt::Wait registration(&interrupt_, wake_, wakeMutex_);
    std::unique_lock lock(wakeMutex_);
    const int64_t deadline = Clock::steadyTimeMillis() + ms;
    for (;;) {
        if (wakeRequested_ || interrupt_.isSet())
            break;
        const int64_t remaining = deadline - Clock::steadyTimeMillis();
        if (remaining <= 0)
            break;
        wake_.wait_for(lock, std::chrono::milliseconds(std::min(remaining, MAX_SLEEP_TIME)));
    }
    if (interrupt_.consume())
        running_.store(false, std::memory_order_release);
}

} // namespace libs::kelvo::util
