#include "kelvo/util/Timer.h"

#include "kelvo/util/EventDispatcher.h"

#include "support/GuiCall.h"
#include "support/ManualClock.h"
#include "support/Settled.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using kelvo_test::ManualClock;
using libs::kelvo::util::EventDispatcher;
using libs::kelvo::util::Timer;
using libs::kelvo::util::TimerEvent;
using libs::kelvo::util::TimerListener;

namespace {

constexpr int32_t STARTED = TimerEvent::TIMER_STARTED;
constexpr int32_t STOPPED = TimerEvent::TIMER_STOPPED;
constexpr int32_t TICKED = TimerEvent::TIMER_TICKED;

struct Report {
    int32_t id;
    int32_t ticks;
    bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& report)
{
    return out << "{" << report.id << ", " << report.ticks << "}";
}

// Records the reports it receives and can act on each one on the dispatcher
// thread before recording it.
class Recorder : public TimerListener {
public:
    void handleTimerEvent(const std::shared_ptr<TimerEvent>& event) override
    {
        if (action)
            action(*event);
        std::lock_guard lock(mutex_);
        reports_.push_back({event->getID(), event->getTicks()});
        events_.push_back(event);
        changed_.notify_all();
    }

    // Waits (with a limit only a broken timer reaches) for `count` reports.
    bool waitFor(size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return reports_.size() >= count; });
    }

    std::vector<Report> reports()
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    std::vector<std::shared_ptr<TimerEvent>> events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

    std::function<void(const TimerEvent&)> action;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
    std::vector<std::shared_ptr<TimerEvent>> events_;
};

class TimerTest : public ::testing::Test {
protected:
    // Waits until the dispatcher has delivered every report due on the
    // current clock and the timer has finished handling them. A report
    // reaches the listener before the timer posts the next one (its due time
    // read from the clock), so this comes before each move of the clock.
    void settle() { ASSERT_TRUE(kelvo_test::settled(dispatcher)) << "the dispatcher is stuck"; }

    // Moves the clock on by `ms` and waits for the report count to reach `count`.
    void advanceTo(qint64 ms, size_t count)
    {
        settle();
        clock.advance(ms);
        ASSERT_TRUE(recorder.waitFor(count)) << "after " << ms << " ms";
    }

    ManualClock clock;
    ManualClock::Installed installed{clock};
    Recorder recorder;
    EventDispatcher dispatcher;
};

struct SequenceCase {
    int32_t count;
    std::vector<Report> expected; // reports one interval apart after the first
    bool stopAtEnd;               // call stop() after the last expected report
    std::vector<Report> afterStop;
};

class TimerSequenceTest
    : public TimerTest
    , public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(TimerSequenceTest, ReportsOneIntervalApart)
{
    const SequenceCase& c = GetParam();
    Timer timer(dispatcher, &recorder, 1000);
    timer.start(c.count);
    ASSERT_TRUE(recorder.waitFor(1));
    for (size_t i = 1; i < c.expected.size(); ++i) {
        settle();
        clock.advance(999);
        settle();
        ASSERT_EQ(recorder.reports().size(), i) << "a report came early";
        advanceTo(1, i + 1);
    }
    settle();
    if (c.stopAtEnd) {
        timer.stop();
        settle();
    }
    clock.advance(1000);
    settle();
    clock.advance(1000);
    settle();

    std::vector<Report> expected = c.expected;
    expected.insert(expected.end(), c.afterStop.begin(), c.afterStop.end());
    EXPECT_EQ(recorder.reports(), expected);
    for (const auto& event : recorder.events())
        EXPECT_EQ(event->getSource(), &timer);
    EXPECT_EQ(timer.isRunning(), c.count == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, TimerSequenceTest,
    ::testing::Values(SequenceCase{1, {{STARTED, 1}, {STOPPED, 0}}, false, {}},
                      SequenceCase{3, {{STARTED, 3}, {TICKED, 2}, {TICKED, 1}, {STOPPED, 0}}, false, {}},
                      // A count of 0 cannot be stopped: the ticks go on after stop().
                      SequenceCase{0, {{STARTED, 0}, {TICKED, 0}, {TICKED, 0}}, true, {{TICKED, 0}, {TICKED, 0}}},
                      SequenceCase{-1, {{STARTED, -1}, {TICKED, -1}, {TICKED, -1}}, true, {{STOPPED, -1}}},
                      // The bottom of the range stays put instead of wrapping.
                      SequenceCase{
                          INT32_MIN, {{STARTED, INT32_MIN}, {TICKED, INT32_MIN}}, true, {{STOPPED, INT32_MIN}}}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) {
        const int32_t count = info.param.count;
        return count < 0 ? "Minus" + std::to_string(-static_cast<int64_t>(count)) : "Count" + std::to_string(count);
    });

TEST_F(TimerTest, PassesItsOwnEventObjectsOnAndDescribesThem)
{
    Timer timer(dispatcher, &recorder, 1000);
    timer.start(3);
    ASSERT_TRUE(recorder.waitFor(1));
    advanceTo(1000, 2);
    const auto tick = recorder.events()[1];
    EXPECT_EQ(tick->getTarget(), &timer);
    EXPECT_EQ(tick->getInterval(), 1000);
    EXPECT_EQ(tick->toString(), QStringLiteral("TimerEvent (id=TIMER_TICKED, interval=1000, ticks=2)"));
    EXPECT_EQ(TimerEvent(7, nullptr, nullptr, 0, 0).toString(),
              QStringLiteral("TimerEvent (id=UNKNOWN_EVENT, interval=0, ticks=0)"));
}

TEST_F(TimerTest, StartWhileRunningDoesNothingAndTwoEarlyStartsBothReport)
{
    Timer timer(dispatcher, &recorder, 1000);
    // Neither start report has been delivered when the second call comes.
    std::mutex hold;
    std::unique_lock held(hold);
    Recorder blocker;
    blocker.action = [&](const TimerEvent&) { std::lock_guard wait(hold); };
    Timer gate(dispatcher, &blocker, 0);
    gate.start();
    timer.start();
    timer.start();
    held.unlock();
    ASSERT_TRUE(recorder.waitFor(2));
    timer.start(5); // running now: ignored
    advanceTo(1000, 3);
    clock.advance(1000);
    settle();
    EXPECT_EQ(recorder.reports(), (std::vector<Report>{{STARTED, 1}, {STARTED, 1}, {STOPPED, 0}}));
}

TEST_F(TimerTest, StopFromInsideTheListener)
{
    // Stopping at a count of 2 or more ends the run at once.
    Timer timer(dispatcher, &recorder, 1000);
    recorder.action = [&](const TimerEvent& event) {
        if (event.getTicks() == 3)
            timer.stop();
    };
    timer.start(4);
    ASSERT_TRUE(recorder.waitFor(1));
    advanceTo(1000, 3);
    for (int i = 0; i < 3; ++i) {
        clock.advance(1000);
        settle();
    }
    EXPECT_EQ(recorder.reports(), (std::vector<Report>{{STARTED, 4}, {TICKED, 3}, {STOPPED, 3}}));
    EXPECT_FALSE(timer.isRunning());
    EXPECT_EQ(timer.getTicks(), 2);
}

TEST_F(TimerTest, StopAtACountOfOneReportsTheStopTwice)
{
    Timer timer(dispatcher, &recorder, 1000);
    recorder.action = [&](const TimerEvent& event) {
        if (event.getID() == STARTED)
            timer.stop();
    };
    timer.start();
    ASSERT_TRUE(recorder.waitFor(2));
    advanceTo(1000, 3);
    clock.advance(1000);
    settle();
    EXPECT_EQ(recorder.reports(), (std::vector<Report>{{STARTED, 1}, {STOPPED, 1}, {STOPPED, 0}}));
}

TEST_F(TimerTest, ReportsOfAStoppedRunNeverTouchARunStartedWithinTheSameInterval)
{
    Timer timer(dispatcher, &recorder, 1000);
    timer.start(5);
    ASSERT_TRUE(recorder.waitFor(1)); // TICKED (4) due at 1000
    settle();
    timer.stop();
    ASSERT_TRUE(recorder.waitFor(2));
    settle();
    clock.advance(500);
    timer.start(2); // its TICKED (1) due at 1500
    ASSERT_TRUE(recorder.waitFor(3));
    settle();
    clock.advance(500);
    settle();
    EXPECT_EQ(recorder.reports().size(), 3u) << "the old tick reached the new run";
    advanceTo(500, 4);
    advanceTo(1000, 5);
    clock.advance(1000);
    settle();
    EXPECT_EQ(recorder.reports(),
              (std::vector<Report>{{STARTED, 5}, {STOPPED, 4}, {STARTED, 2}, {TICKED, 1}, {STOPPED, 0}}));
}

TEST_F(TimerTest, NaturalStopOfAnEarlierRunDoesNotEndANewRun)
{
    Timer timer(dispatcher, &recorder, 1000);
    recorder.action = [&](const TimerEvent& event) {
        if (event.getID() == STARTED && event.getTicks() == 1)
            timer.stop(); // the natural TIMER_STOPPED (0) stays queued for 1000
    };
    timer.start();
    ASSERT_TRUE(recorder.waitFor(2));
    settle();
    clock.advance(500);
    timer.start(3);
    ASSERT_TRUE(recorder.waitFor(3));
    settle();
    clock.advance(500);
    settle();
    EXPECT_TRUE(timer.isRunning());
    advanceTo(500, 4);
    EXPECT_EQ(recorder.reports(), (std::vector<Report>{{STARTED, 1}, {STOPPED, 1}, {STARTED, 3}, {TICKED, 2}}));
}

TEST_F(TimerTest, DestroyedTimerDropsItsQueuedReports)
{
    auto timer = std::make_unique<Timer>(dispatcher, &recorder, 1000);
    timer->start(3);
    ASSERT_TRUE(recorder.waitFor(1));
    timer.reset();
    clock.advance(1000);
    settle();
    EXPECT_EQ(recorder.reports().size(), 1u);

    // Destroyed by its own listener while a report is being handled.
    Timer* doomed = new Timer(dispatcher, &recorder, 1000);
    recorder.action = [&](const TimerEvent& event) {
        if (event.getSource() == doomed)
            delete doomed;
    };
    doomed->start(3);
    ASSERT_TRUE(recorder.waitFor(2));
    clock.advance(1000);
    settle();
    EXPECT_EQ(recorder.reports().size(), 2u);
}

TEST_F(TimerTest, WithoutListenerTheChainRunsSilently)
{
    Timer timer(dispatcher, nullptr, 1000);
    timer.start(2);
    settle();
    EXPECT_TRUE(timer.isRunning());
    clock.advance(1000);
    settle();
    clock.advance(1000);
    settle();
    EXPECT_FALSE(timer.isRunning());
    EXPECT_EQ(timer.getTicks(), 0);
}

// Destroyed on the GUI thread while its listener, on the dispatcher thread,
// makes a blocking queued call to it: the wait for that delivery serves the
// call instead of waiting for it for ever.
TEST_F(TimerTest, DestroyedOnTheGuiThreadServesItsListenersBlockingCall)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "Qt's queued calls hand over through locks ThreadSanitizer cannot see";
#endif
    const kelvo_test::TestApplication application;
    kelvo_test::GuiCall caller;
    recorder.action = [&](const TimerEvent&) { caller.call(); };
    auto timer = std::make_unique<Timer>(dispatcher, &recorder, 1000);
    timer->start(3);
    kelvo_test::Watchdog watchdog("destroying a timer whose listener calls the GUI thread");
    caller.awaitEntered();
    timer.reset();
    EXPECT_EQ(caller.served, 1);
}

} // namespace
