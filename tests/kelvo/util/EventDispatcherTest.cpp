#include "kelvo/util/EventDispatcher.h"

#include "kelvo/util/Debugger.h"
#include "kelvo/util/EventListener.h"

#include "support/CapturedOutput.h"
#include "support/GuiCall.h"
#include "support/ManualClock.h"
#include "support/ThreadEnd.h"
#include "support/Watchdog.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using kelvo_test::CapturedOutput;
using kelvo_test::GuiCall;
using kelvo_test::ManualClock;
using kelvo_test::ThreadEnd;
using kelvo_test::Watchdog;
using libs::kelvo::util::Debugger;
using libs::kelvo::util::Event;
using libs::kelvo::util::EventDispatcher;
using libs::kelvo::util::EventListener;

namespace {

// Records the ids of the events delivered to it, in order, and can run an
// action on the dispatcher thread for a given id.
class Recorder : public EventListener {
public:
    void handle(const Event& event)
    {
        if (auto action = actions_.find(event.getID()); action != actions_.end())
            action->second();
        std::lock_guard lock(mutex_);
        ids_.push_back(event.getID());
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
    }

    void onEvent(int32_t id, std::function<void()> action) { actions_[id] = std::move(action); }

    // Waits (with a generous limit that only a broken dispatcher reaches)
    // until `count` events have arrived.
    bool waitFor(size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return ids_.size() >= count; });
    }

    std::vector<int32_t> ids()
    {
        std::lock_guard lock(mutex_);
        return ids_;
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::map<int32_t, std::function<void()>> actions_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int32_t> ids_;
    std::vector<std::thread::id> threads_;
};

class RecordedEvent : public Event {
public:
    RecordedEvent(int32_t id, Recorder* target, int32_t delay = 0) : Event(id, nullptr, target, delay) {}

protected:
    void deliver(const std::shared_ptr<Event>&) override { static_cast<Recorder*>(getTarget())->handle(*this); }
};

std::shared_ptr<Event> event(int32_t id, Recorder& target, int32_t delay = 0)
{
    return std::make_shared<RecordedEvent>(id, &target, delay);
}

// Holds the dispatcher inside the delivery of event 0 until release(), so
// that every event added meanwhile is seen by one and the same later pass.
class Hold {
public:
    Hold(Recorder& recorder, EventDispatcher& dispatcher)
    {
        recorder.onEvent(0, [this] {
            holding_.set_value();
            released_.get_future().wait();
        });
        dispatcher.addEvent(event(0, recorder));
        holding_.get_future().wait(); // 0 is being delivered: its pass holds nothing else
    }
    void release() { released_.set_value(); }

private:
    std::promise<void> holding_;
    std::promise<void> released_;
};

// Lets the dispatcher run through a few idle passes.
void idleFor(std::chrono::milliseconds time)
{
    std::this_thread::sleep_for(time);
}

TEST(EventDispatcherTest, DeliversDueEventsInQueueOrderAndHoldsBackNone)
{
    ManualClock clock;
    ManualClock::Installed installed(clock);
    Recorder recorder;
    EventDispatcher dispatcher;

    dispatcher.addEvent(event(1, recorder, 500)); // A
    dispatcher.addEvent(event(2, recorder));      // B
    dispatcher.addEvent(event(3, recorder));      // C
    ASSERT_TRUE(recorder.waitFor(2));
    idleFor(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder.ids(), (std::vector<int32_t>{2, 3}));

    clock.advance(499);
    idleFor(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder.ids().size(), 2u);

    clock.advance(1);
    ASSERT_TRUE(recorder.waitFor(3));
    EXPECT_EQ(recorder.ids(), (std::vector<int32_t>{2, 3, 1}));
}

// getWhen answers for wall-clock time, as callers give it; the dispatcher
// goes by the steady clock, so a wall clock set back or forward moves no event.
TEST(EventDispatcherTest, EventsAreDueByWallClockForGetWhenAndBySteadyClockForDelivery)
{
    ManualClock clock(1'700'000'000'000, 5'000);
    ManualClock::Installed installed(clock);
    Recorder recorder;
    const std::shared_ptr<Event> later = event(1, recorder, 500);
    EXPECT_FALSE(later->getWhen(1'700'000'000'499));
    EXPECT_TRUE(later->getWhen(1'700'000'000'500));
    EXPECT_FALSE(later->isDue(5'499));
    EXPECT_TRUE(later->isDue(5'500));
    EXPECT_EQ(later->getDueTime(), 5'500);

    EventDispatcher dispatcher;
    dispatcher.addEvent(later);
    clock.setWall(1'700'000'000'000 + 3'600'000); // forward an hour: not due yet
    idleFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(recorder.ids().empty());
    clock.setWall(1'700'000'000'000 - 3'600'000); // back an hour: due on time all the same
    clock.advance(500);
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.ids(), std::vector<int32_t>{1});
}

// With the clock standing still, the back-off never runs out: only the
// wake-up of addEvent can get the event delivered.
TEST(EventDispatcherTest, IdleDispatcherIsWokenByAddEvent)
{
    ManualClock clock;
    ManualClock::Installed installed(clock);
    Recorder recorder;
    EventDispatcher dispatcher;
    idleFor(std::chrono::milliseconds(30));

    for (int32_t id = 1; id <= 3; ++id) {
        dispatcher.addEvent(event(id, recorder));
        ASSERT_TRUE(recorder.waitFor(static_cast<size_t>(id)));
        idleFor(std::chrono::milliseconds(20)); // back into an endless sleep
    }
    EXPECT_EQ(recorder.ids(), (std::vector<int32_t>{1, 2, 3}));
}

TEST(EventDispatcherTest, ListenersRunOnTheDispatcherThread)
{
    Recorder recorder;
    EventDispatcher dispatcher;
    for (int32_t id = 0; id < 100; ++id)
        dispatcher.addEvent(event(id, recorder));
    ASSERT_TRUE(recorder.waitFor(100));

    const auto threads = recorder.threads();
    for (const auto& thread : threads) {
        EXPECT_EQ(thread, threads.front());
        EXPECT_NE(thread, std::this_thread::get_id());
    }
    std::vector<int32_t> expected(100);
    for (int32_t id = 0; id < 100; ++id)
        expected[static_cast<size_t>(id)] = id;
    EXPECT_EQ(recorder.ids(), expected);
}

// Work done once for many events: after each pass that delivered any, on
// the dispatcher thread, and never in an idle pass.
TEST(EventDispatcherTest, PassEndActionRunsAfterEachPassThatDelivered)
{
    Recorder recorder;
    EventDispatcher dispatcher;
    std::mutex mutex;
    std::vector<size_t> deliveredAtEnd;
    std::vector<std::thread::id> threads;
    dispatcher.setPassEndAction([&] {
        const size_t delivered = recorder.ids().size();
        std::lock_guard lock(mutex);
        deliveredAtEnd.push_back(delivered);
        threads.push_back(std::this_thread::get_id());
    });
    Hold hold(recorder, dispatcher);
    for (int32_t id = 1; id <= 3; ++id)
        dispatcher.addEvent(event(id, recorder));
    hold.release();
    ASSERT_TRUE(recorder.waitFor(4));
    // The second pass's action runs just after its last delivery.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto ends = [&] {
        std::lock_guard lock(mutex);
        return deliveredAtEnd.size();
    };
    while (ends() < 2 && std::chrono::steady_clock::now() < deadline)
        idleFor(std::chrono::milliseconds(1));
    idleFor(std::chrono::milliseconds(250)); // idle passes, which must not run it

    std::lock_guard lock(mutex);
    EXPECT_EQ(deliveredAtEnd, (std::vector<size_t>{1, 4}));
    for (const auto& thread : threads)
        EXPECT_EQ(thread, recorder.threads().front());
}

TEST(EventDispatcherTest, EventsWithoutTargetOrOfOtherKindsAreDroppedWhenDue)
{
    Recorder recorder;
    EventDispatcher dispatcher;
    dispatcher.addEvent(std::make_shared<RecordedEvent>(1, nullptr));
    dispatcher.addEvent(std::make_shared<Event>(2, nullptr, &recorder, 0)); // a kind nobody delivers
    dispatcher.addEvent(event(3, recorder));
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.ids(), (std::vector<int32_t>{3}));
}

TEST(EventDispatcherTest, EventAddedByAListenerIsSeenInTheNextPass)
{
    ManualClock clock; // standing still: nothing but passes moves the test on
    ManualClock::Installed installed(clock);
    Recorder recorder;
    EventDispatcher dispatcher;
    // 1 adds 3 during the pass that also holds 2: 3 must come after 2.
    recorder.onEvent(1, [&] { dispatcher.addEvent(event(3, recorder)); });
    Hold hold(recorder, dispatcher);
    dispatcher.addEvent(event(1, recorder));
    dispatcher.addEvent(event(2, recorder));
    hold.release();
    ASSERT_TRUE(recorder.waitFor(4));
    EXPECT_EQ(recorder.ids(), (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST(EventDispatcherTest, InterruptFromAListenerEndsThePassAndDropsLaterEvents)
{
    Recorder recorder;
    auto dispatcher = std::make_unique<EventDispatcher>();
    // Event 0 holds the dispatcher until 1, 2 and 3 are queued, so that one
    // pass sees all three: the interruption raised by 1 stops 2 (its lock
    // wait is the one that sees it) but not 3, and no pass follows.
    recorder.onEvent(1, [&] { dispatcher->interrupt(); });
    Hold hold(recorder, *dispatcher);
    for (int32_t id = 1; id <= 3; ++id)
        dispatcher->addEvent(event(id, recorder));
    hold.release();
    dispatcher->join();

    EXPECT_FALSE(dispatcher->isRunning());
    EXPECT_EQ(recorder.ids(), (std::vector<int32_t>{0, 1, 3}));

    dispatcher->addEvent(event(4, recorder));
    idleFor(std::chrono::milliseconds(20));
    EXPECT_EQ(recorder.ids(), (std::vector<int32_t>{0, 1, 3}));
}

// A listener (or the pass-end action) deletes the dispatcher; the thread
// must leave without touching the freed object, and not deliver the rest.
TEST(EventDispatcherTest, ListenerMayDeleteTheDispatcher)
{
    for (const bool fromPassEnd : {false, true}) {
        SCOPED_TRACE(fromPassEnd ? "pass-end action" : "listener");
        Recorder recorder;
        auto* dispatcher = new EventDispatcher;
        std::future<void> threadEnded;
        std::promise<void> deleted;
        auto destroy = [&] {
            threadEnded = ThreadEnd::watchCurrent();
            delete dispatcher;
            deleted.set_value();
        };
        if (fromPassEnd)
            dispatcher->setPassEndAction(destroy);
        else
            recorder.onEvent(1, destroy);
        Hold hold(recorder, *dispatcher);
        for (int32_t id = 1; id <= 3; ++id)
            dispatcher->addEvent(event(id, recorder));
        hold.release();
        // Then the thread's end, or a freed object's use under the sanitizers.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        ASSERT_EQ(deleted.get_future().wait_until(deadline), std::future_status::ready);
        ASSERT_EQ(threadEnded.wait_until(deadline), std::future_status::ready);
        EXPECT_EQ(recorder.ids(), (fromPassEnd ? std::vector<int32_t>{0} : std::vector<int32_t>{0, 1}));
    }
}

// As the dispatcher queues it, it waits there (the queue's lock held) until
// let go. Its destruction waits until the thread that queued it is done
// with the dispatcher, as a socket's joins its I/O thread.
class HeldWhileQueued : public Event {
public:
    HeldWhileQueued(std::promise<void>& entered, std::shared_future<void> go, std::shared_future<void> queued,
                    std::atomic<bool>& gone)
        : Event(1, nullptr, nullptr, 0)
        , entered_(entered)
        , go_(std::move(go))
        , queued_(std::move(queued))
        , gone_(gone)
    {}
    ~HeldWhileQueued() override
    {
        queued_.wait();
        gone_ = true;
    }

protected:
    bool admit() override
    {
        entered_.set_value();
        go_.wait();
        return true;
    }

private:
    std::promise<void>& entered_;
    std::shared_future<void> go_;
    std::shared_future<void> queued_;
    std::atomic<bool>& gone_;
};

// The owner joins the dispatcher, then destroys it while another thread is
// queueing an event: the destruction waits for that and drops the event
// while the dispatcher is whole, rather than leaving it to go into a queue
// that is gone, or into one that a new dispatcher made in the same place.
TEST(EventDispatcherTest, DestroyingAJoinedDispatcherDropsTheEventBeingQueued)
{
    std::promise<void> entered;
    std::promise<void> go;
    std::promise<void> queued;
    std::atomic<bool> gone{false};
    std::optional<EventDispatcher> place;
    EventDispatcher* dispatcher = &place.emplace();
    std::thread poster([&, letGo = go.get_future().share(), done = queued.get_future().share()] {
        dispatcher->addEvent(std::make_shared<HeldWhileQueued>(entered, letGo, done, gone));
        queued.set_value();
    });
    entered.get_future().wait();
    dispatcher->interrupt();
    dispatcher->join();

    std::promise<void> destroyed;
    std::future<void> destruction = destroyed.get_future();
    std::thread owner([&] {
        place.reset();
        destroyed.set_value();
    });
    // What must not happen: a while is all it is given.
    const bool early = destruction.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
    EXPECT_FALSE(early) << "destroyed while an event was being queued into it";
    if (early)
        place.emplace(); // where the event would go now
    go.set_value();
    owner.join();
    poster.join();
    EXPECT_TRUE(gone);
}

TEST(EventDispatcherTest, AnnouncesItsThreadAndStopsWhenInterrupted)
{
    CapturedOutput output;
    Debugger::setDebugLevel(Debugger::DEBUG);
    {
        EventDispatcher dispatcher;
        idleFor(std::chrono::milliseconds(20));
        dispatcher.interrupt();
        dispatcher.join();
        EXPECT_FALSE(dispatcher.isRunning());
    }
    Debugger::setDebugLevel(Debugger::SILENT);
    EXPECT_EQ(output.lines(), (QStringList{"EventDispatcher thread started.", "EventDispatcher thread stopped."}));
}

TEST(EventDispatcherTest, InterruptBeforeTheThreadRunsStillStopsIt)
{
    for (int i = 0; i < 50; ++i) {
        Recorder recorder;
        EventDispatcher dispatcher;
        dispatcher.interrupt();
        dispatcher.join();
        dispatcher.addEvent(event(1, recorder));
        EXPECT_FALSE(dispatcher.isRunning());
        EXPECT_TRUE(recorder.ids().empty());
    }
}

TEST(EventDispatcherTest, ThrowingListenerIsReportedAndDispatchingGoesOn)
{
    CapturedOutput output;
    Debugger::setDebugLevel(Debugger::ERROR);
    Recorder recorder;
    EventDispatcher dispatcher;
    recorder.onEvent(1, [] { throw std::runtime_error("listener broke"); });
    dispatcher.addEvent(event(1, recorder));
    dispatcher.addEvent(event(2, recorder));
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.ids(), (std::vector<int32_t>{2}));
    dispatcher.interrupt();
    dispatcher.join();
    Debugger::setDebugLevel(Debugger::SILENT);
    EXPECT_TRUE(output.text().contains("listener broke"));
}

TEST(EventDispatcherTest, ManyProducersLoseNothingAndKeepEachProducersOrder)
{
    Recorder recorder;
    EventDispatcher dispatcher;
    constexpr int producers = 4;
    constexpr int perProducer = 2000;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i)
                dispatcher.addEvent(event(p * perProducer + i, recorder));
        });
    }
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(recorder.waitFor(producers * perProducer));

    std::vector<int> last(producers, -1);
    for (int32_t id : recorder.ids()) {
        const int p = id / perProducer;
        EXPECT_GT(id, last[static_cast<size_t>(p)]);
        last[static_cast<size_t>(p)] = id;
    }
}

// The GUI thread destroys or joins the dispatcher while a listener, on the
// dispatcher thread, makes a blocking queued call to it: the wait for the
// thread's end serves that call instead of waiting for it for ever. A queued
// call served there may destroy the dispatcher being joined: the join then
// touches nothing of it.
TEST(EventDispatcherTest, EndingItOnTheGuiThreadServesAListenersBlockingCall)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "Qt's queued calls hand over through locks ThreadSanitizer cannot see";
#endif
    const kelvo_test::TestApplication application;
    enum class End { DESTROYED, JOINED, JOINED_AND_DESTROYED_MEANWHILE };
    const struct {
        const char* what;
        End end;
    } cases[] = {
        {"destroyed", End::DESTROYED},
        {"joined", End::JOINED},
        {"joined, destroyed by a queued call meanwhile", End::JOINED_AND_DESTROYED_MEANWHILE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GuiCall caller;
        Recorder recorder;
        recorder.onEvent(1, [&] { caller.call(); });
        auto dispatcher = std::make_unique<EventDispatcher>();
        if (c.end == End::JOINED_AND_DESTROYED_MEANWHILE)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&] { dispatcher.reset(); }, Qt::QueuedConnection);
        dispatcher->addEvent(event(1, recorder));
        Watchdog watchdog("ending a dispatcher whose listener calls the GUI thread");
        caller.awaitEntered();
        if (c.end == End::DESTROYED) {
            dispatcher.reset();
        } else {
            dispatcher->interrupt();
            dispatcher->join();
        }
        EXPECT_EQ(caller.served, 1);
        EXPECT_EQ(dispatcher == nullptr, c.end != End::JOINED);
    }
}

} // namespace
