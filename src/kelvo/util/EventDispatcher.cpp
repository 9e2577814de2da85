#include "kelvo/util/EventDispatcher.h"

#include "kelvo/util/CallFrame.h"
#include "kelvo/util/Clock.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/util/Latch.h"
#include "kelvo/util/WaitRule.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

namespace libs::kelvo::util {

namespace {

thread_local EventDispatcher::WakeBatch* currentBatch = nullptr;

} // namespace

EventDispatcher::WakeBatch::WakeBatch(EventDispatcher& dispatcher) : dispatcher_(dispatcher), outer_(currentBatch)
{
    currentBatch = this;
}

EventDispatcher::WakeBatch::~WakeBatch()
{
    currentBatch = outer_;
    if (held_)
        dispatcher_.wake();
}

EventDispatcher::EventDispatcher() : running_(true), ended_(std::make_shared<Latch>())
{
    // Only the constructor sets `running_`: the thread setting it again
    // could undo an interrupt() that came before the thread got going.
    thread_ = std::thread([this, ended = ended_] {
        run();
        ended->set();
    });
}

EventDispatcher::~EventDispatcher()
{
    // Deleted by a listener: the thread sees its frame marked once the
    // listener returns and leaves without touching this object. Deleted by
    // a queued call that a join() on this thread served: that join touches
    // nothing of it either.
    CallFrame<EventDispatcher>::ownerGone(this);
    interrupt();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
            return;
        }
        static_cast<void>(awaitEnd()); // a destructor is not served again
    }
    // After a join() too: the lock waits for an event still being queued,
    // which may hold the last reference to what it reports on.
    dropUndelivered();
}

// The events left hold what they report on (a socket, say), which may go
// with them and on its way post once more: dropped while every member is
// alive, and outside the lock that such a post takes.
void EventDispatcher::dropUndelivered()
{
    for (;;) {
        std::deque<std::shared_ptr<Event>> left;
        if (!lock_.acquire() && !lock_.acquire())
            return; // the owner's own wait was interrupted: left to the member
        left.swap(events_);
        queued_.store(0, std::memory_order_release);
        lock_.release();
        if (left.empty())
            return;
    }
}

void EventDispatcher::join()
{
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        static_cast<void>(awaitEnd());
}

// A listener in its call may wait for this thread (a blocking queued call to
// the GUI thread, a listener list's removal), so its end is waited for as the
// library's waits go. False when a queued call served meanwhile destroyed the
// dispatcher.
bool EventDispatcher::awaitEnd()
{
    const std::shared_ptr<Latch> ended = ended_;
    bool lives = true;
    ended->wait(thread_.get_id(), [this, &lives] {
        const CallFrame<EventDispatcher> frame(this);
        WaitRule::serveQueuedCalls();
        lives = lives && !frame.gone();
        return true;
    });
    if (!lives)
        return false;
    // It has told its end: nothing is left to it but returning. Joined
    // already when a queued call served meanwhile joined it.
    if (thread_.joinable())
        thread_.join();
    return true;
}

void EventDispatcher::addEvent(std::shared_ptr<Event> event)
{
    if (!event || !isRunning())
        return;
    if (!lock_.acquire())
        return;
    // What the event takes hold of as it is admitted is in the queue at once,
    // where dropUndelivered() finds it.
    const bool admitted = event->admit();
    if (admitted) {
        events_.push_back(std::move(event));
        queued_.store(events_.size(), std::memory_order_release);
    }
    lock_.release();
    if (!admitted)
        return; // dropped here, outside the lock

    if (currentBatch && &currentBatch->dispatcher_ == this)
        currentBatch->held_ = true;
    else
        wake();
}

void EventDispatcher::wake()
{
    {
        std::lock_guard lock(wakeMutex_);
        wakeRequested_ = true;
    }
    wake_.notify_one();
}

void EventDispatcher::setPassEndAction(std::function<void()> action)
{
    auto shared = action ? std::make_shared<const std::function<void()>>(std::move(action)) : nullptr;
    std::lock_guard lock(wakeMutex_);
    passEndAction_ = std::move(shared);
}

void EventDispatcher::interrupt()
{
    running_.store(false, std::memory_order_release);
    interrupt_.interrupt();
}

void EventDispatcher::run()
{
    ThreadInterrupt::Scope scope(interrupt_);
    // Outlives the object when a listener deletes it.
    const CallFrame<EventDispatcher> frame(this);
    Debugger::println(QStringLiteral("EventDispatcher thread started."), Debugger::DEBUG);

    int64_t sleepTime = 0;
    while (isRunning()) {
        std::shared_ptr<const std::function<void()>> passEnd;
        {
            // Additions from here on are either part of this pass's count or
            // leave the request set, so the sleep after the pass ends at once.
            std::lock_guard lock(wakeMutex_);
            wakeRequested_ = false;
            passEnd = passEndAction_;
        }
        const size_t count = queued_.load(std::memory_order_acquire);
        int64_t nextDue = std::numeric_limits<int64_t>::max();
        const size_t removed = count > 0 ? deliverDue(count, nextDue) : 0;
        if (frame.gone())
            break;

        if (removed > 0) {
            if (passEnd)
                runGuarded(*passEnd);
            if (frame.gone())
                break;
            sleepTime = 0;
            continue;
        }
        if (sleepTime < MAX_SLEEP_TIME)
            sleepTime += SLEEP_STEP;
        if (!isRunning())
            break;
        // One reading of the clock: a clock moved between two readings
        // would put the end of the wait past the due time.
        sleepUntil(std::min<int64_t>(Clock::steadyTimeMillis() + sleepTime, nextDue));
    }

    if (!frame.gone())
        running_.store(false, std::memory_order_release);
    Debugger::println(QStringLiteral("EventDispatcher thread stopped."), Debugger::DEBUG);
}

// A listener's failure is logged and goes no further: the other events
// are still delivered.
template <typename Work>
void EventDispatcher::runGuarded(const Work& work)
{
    Debugger::guarded(
        Debugger::ERROR, [] { return QStringLiteral("EventDispatcher: listener"); }, work);
}

// Takes every due event among the first `count` of the queue under one
// taking of the lock, then delivers them outside it, in queue order. An
// interruption seen before a delivery puts that one event back in its place
// for this pass, as an interrupted wait for the lock would have left it.
// Returns the number of events removed.
size_t EventDispatcher::deliverDue(size_t count, int64_t& nextDue)
{
    struct Taken {
        std::shared_ptr<Event> event;
        size_t place; // its index among the events left in the queue
    };
    std::vector<Taken> due;
    if (!lock_.acquire() && !lock_.acquire())
        return 0;
    const int64_t now = Clock::steadyTimeMillis();
    count = std::min(count, events_.size());
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        std::shared_ptr<Event>& candidate = events_[i];
        if (candidate->isDue(now)) {
            due.push_back({std::move(candidate), kept});
        } else {
            nextDue = std::min(nextDue, candidate->getDueTime());
            if (kept != i)
                events_[kept] = std::move(candidate);
            ++kept;
        }
    }
    events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(kept),
                  events_.begin() + static_cast<std::ptrdiff_t>(count));
    queued_.store(events_.size(), std::memory_order_release);
    lock_.release();

    size_t putBack = 0;
    for (size_t i = 0; i < due.size(); ++i) {
        std::shared_ptr<Event> event = std::move(due[i].event);
        if (i > 0 && interrupt_.consume()) {
            if (lock_.acquire()) {
                events_.insert(events_.begin() + static_cast<std::ptrdiff_t>(due[i].place + putBack), std::move(event));
                queued_.store(events_.size(), std::memory_order_release);
                lock_.release();
                ++putBack;
            }
            continue;
        }
        if (event->getTarget())
            runGuarded([&] { event->deliver(event); });
        if (CallFrame<EventDispatcher>::goneWithin(this))
            return 0; // the listener deleted the dispatcher
    }
    return due.size() - putBack;
}

// Waits until the Clock reads `deadline`, or less when an event is added or
// the dispatcher is interrupted. The deadline is kept in Clock time so that a
// replaced clock governs the back-off too; no single wait lasts longer than
// the real time left.
void EventDispatcher::sleepUntil(int64_t deadline)
{
    ThreadInterrupt::Wait registration(&interrupt_, wake_, wakeMutex_);
    std::unique_lock lock(wakeMutex_);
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
