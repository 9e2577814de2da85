#include "kelvo/gfx/Mutator.h"

#include "kelvo/gfx/MutatorEvent.h"
#include "kelvo/gfx/MutatorListener.h"
#include "kelvo/gfx/Sequencer.h"
#include "kelvo/gfx/mutators/AngleKeyFrame.h"
#include "kelvo/gfx/mutators/AngleMutator.h"
#include "kelvo/gfx/mutators/OpacityKeyFrame.h"
#include "kelvo/util/Debugger.h"

#include "kelvo/gfx/TestNode.h"
#include "support/CapturedOutput.h"
#include "support/EndsInTime.h"
#include "support/GuiCall.h"
#include "support/ManualClock.h"
#include "support/Watchdog.h"

#include <QCoreApplication>
#include <QImage>
#include <QMetaObject>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>
#include <latch>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using kelvo_test::CapturedOutput;
using kelvo_test::ManualClock;
using kelvo_test::TestNode;
using libs::kelvo::gfx::KeyFrame;
using libs::kelvo::gfx::Mutator;
using libs::kelvo::gfx::MutatorEvent;
using libs::kelvo::gfx::MutatorListener;
using libs::kelvo::gfx::Point;
using libs::kelvo::gfx::Sequencer;
using libs::kelvo::gfx::mutators::AngleKeyFrame;
using libs::kelvo::gfx::mutators::AngleMutator;
using libs::kelvo::gfx::mutators::OpacityKeyFrame;
using libs::kelvo::util::Debugger;

namespace {

constexpr int32_t STARTED = MutatorEvent::MUTATOR_STARTED;
constexpr int32_t STOPPED = MutatorEvent::MUTATOR_STOPPED;
constexpr int32_t LOOPED = MutatorEvent::MUTATOR_LOOPED;
constexpr int32_t ENDED = MutatorEvent::MUTATOR_ENDED;

// Notes the ids it receives; may fail on one of them.
class Events : public MutatorListener {
public:
    void handleMutatorEvent(const MutatorEvent& event) override
    {
        ids.push_back(event.getID());
        if (event.getID() == failOn)
            throw std::runtime_error("listener failed");
    }
    std::vector<int32_t> ids;
    int32_t failOn = -1;
};

// Notes the times it is asked to mutate at; may fail, or delete itself.
class Probe : public Mutator {
public:
    using Mutator::activeKeyFrame;
    using Mutator::Mutator;

    std::vector<int64_t> times;
    bool fail = false;
    bool deleteItself = false;

protected:
    void mutate(int64_t t) override
    {
        times.push_back(t);
        if (deleteItself) {
            delete this;
            return;
        }
        if (fail)
            throw std::runtime_error("mutate failed");
    }
};

TEST(MutatorTest, ActiveKeyFrameAndFraction)
{
    TestNode node;
    Probe probe(&node, nullptr);
    auto first = std::make_shared<AngleKeyFrame>(200, 0, 10);
    auto second = std::make_shared<AngleKeyFrame>(300, 10, 20);
    probe.addKeyFrame(first);
    probe.addKeyFrame(nullptr);
    probe.addKeyFrame(second);
    EXPECT_EQ(probe.getLength(), 500);
    EXPECT_EQ(probe.getKeyFrames(), 2);
    EXPECT_EQ(probe.getKeyFrame(1), second);
    EXPECT_EQ(probe.getKeyFrame(2), nullptr);
    EXPECT_EQ(probe.getKeyFrame(-1), nullptr);

    const struct {
        int64_t t;
        KeyFrame* frame;
        double f;
        bool last;
    } cases[] = {{0, first.get(), 0.0, false},    {100, first.get(), 0.5, false}, {200, second.get(), 0.0, false},
                 {260, second.get(), 0.2, false}, {500, second.get(), 1.0, true}, {501, nullptr, 0.0, false}};
    for (const auto& c : cases) {
        const auto step = probe.activeKeyFrame(c.t);
        EXPECT_EQ(step.frame.get(), c.frame) << c.t;
        EXPECT_DOUBLE_EQ(step.f, c.f) << c.t;
        EXPECT_EQ(step.last, c.last) << c.t;
    }

    EXPECT_EQ(Mutator::fraction(60, 300), 0.2);
    EXPECT_EQ(Mutator::fraction(250, 100), 0.5);
    EXPECT_EQ(Mutator::fraction(5, 0), 0.0);
    EXPECT_EQ(KeyFrame(-5).getTime(), 0);

    probe.clearKeyFrames();
    EXPECT_EQ(probe.getLength(), 0);
    EXPECT_EQ(probe.activeKeyFrame(0).frame, nullptr);
}

// Start with a loop count, then frames every 10 ms until it ends or 100
// passes have gone by.
struct Outcome {
    std::vector<int32_t> events;
    int32_t angle;
    bool running;
};

Outcome run(int32_t loops)
{
    TestNode node;
    Events events;
    AngleMutator mutator(&node, &events);
    mutator.addKeyFrame(std::make_shared<AngleKeyFrame>(60, 0, 30));
    mutator.addKeyFrame(std::make_shared<AngleKeyFrame>(40, 30, 90));
    mutator.start(loops, 0);
    for (int64_t now = 10; now <= 10'000 && mutator.isRunning(); now += 10)
        mutator.update(now);
    return {events.ids, node.getAngle(), mutator.isRunning()};
}

TEST(MutatorTest, LoopCounts)
{
    const Outcome three = run(3);
    EXPECT_EQ(three.events, (std::vector<int32_t>{STARTED, LOOPED, LOOPED, ENDED}));
    EXPECT_EQ(three.angle, 90);
    EXPECT_FALSE(three.running);

    EXPECT_EQ(run(0).events, (std::vector<int32_t>{STARTED, ENDED}));
    EXPECT_EQ(run(1).events, (std::vector<int32_t>{STARTED, ENDED}));

    const Outcome endless = run(-1);
    EXPECT_TRUE(endless.running);
    EXPECT_EQ(endless.events.size(), 101u); // started, then a loop per 100 ms for 10 s
    EXPECT_EQ(std::count(endless.events.begin(), endless.events.end(), ENDED), 0);
}

TEST(MutatorTest, OvershootCarriesIntoTheNextPass)
{
    TestNode node;
    Events events;
    Probe probe(&node, &events);
    probe.addKeyFrame(std::make_shared<AngleKeyFrame>(100, 0, 1));
    probe.start(3, 1000);
    probe.update(1130); // 30 ms into the second pass
    probe.update(1190);
    // More than two lengths late: one pass per step, the first of them with a
    // time past the length (which the concrete mutators ignore).
    probe.update(1420);
    probe.update(1430);
    EXPECT_EQ(probe.times, (std::vector<int64_t>{30, 90, 220, 100}));
    EXPECT_EQ(events.ids, (std::vector<int32_t>{STARTED, LOOPED, LOOPED, ENDED}));
    EXPECT_EQ(probe.getLoops(), 0);
}

TEST(MutatorTest, ZeroLengthRunsOnePassPerStep)
{
    TestNode node;
    Events events;
    Probe probe(&node, &events);
    probe.start(2, 0);
    probe.update(0);
    probe.update(0);
    probe.update(0);
    EXPECT_EQ(probe.times, (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(events.ids, (std::vector<int32_t>{STARTED, LOOPED, ENDED}));
}

TEST(MutatorTest, StartStopAndKeyFramesWhileRunning)
{
    TestNode node;
    Events events;
    Probe probe(&node, &events);
    probe.addKeyFrame(std::make_shared<AngleKeyFrame>(100, 0, 1));
    probe.stop();
    probe.update(50);
    EXPECT_TRUE(probe.times.empty());

    ManualClock clock;
    ManualClock::Installed installed(clock);
    probe.start(2);
    clock.advance(40);
    probe.start(5); // ignored: already running
    probe.addKeyFrame(std::make_shared<AngleKeyFrame>(100, 0, 1));
    probe.clearKeyFrames();
    EXPECT_EQ(probe.getKeyFrames(), 1);
    EXPECT_EQ(probe.getLength(), 100);
    probe.update(clock.steadyMillis());
    EXPECT_EQ(probe.times, (std::vector<int64_t>{40}));
    EXPECT_EQ(probe.getLoops(), 2);

    probe.stop();
    probe.stop();
    probe.update(clock.steadyMillis() + 10);
    EXPECT_EQ(probe.times.size(), 1u);
    EXPECT_EQ(events.ids, (std::vector<int32_t>{STARTED, STOPPED}));
    EXPECT_FALSE(probe.isRunning());
}

class MutatorFailureTest : public testing::Test {
protected:
    void SetUp() override { Debugger::setDebugLevel(Debugger::ERROR); }
    void TearDown() override { Debugger::setDebugLevel(Debugger::SILENT); }

    CapturedOutput output;
    const QStringList failure{QStringLiteral("Mutator.mutate() caught exception.")};
};

TEST_F(MutatorFailureTest, FailingMutateEndsOnceAndLogsOnce)
{
    TestNode node;
    Events events;
    Probe probe(&node, &events);
    probe.addKeyFrame(std::make_shared<AngleKeyFrame>(100, 0, 1));
    probe.start(-1, 0);
    probe.fail = true;
    probe.update(10);
    probe.update(20);
    EXPECT_FALSE(probe.isRunning());
    EXPECT_EQ(events.ids, (std::vector<int32_t>{STARTED, ENDED}));
    EXPECT_EQ(output.lines(), failure);

    // It runs again once started again.
    probe.fail = false;
    probe.start(1, 100);
    probe.update(150);
    EXPECT_EQ(probe.times.back(), 50);
}

TEST_F(MutatorFailureTest, FailingListenerEndsOnceAndLogsOnce)
{
    const struct {
        int32_t failOn;
        std::vector<int32_t> expected;
    } cases[] = {{LOOPED, {STARTED, LOOPED, ENDED}}, {ENDED, {STARTED, ENDED}}};
    for (const auto& c : cases) {
        CapturedOutput output;
        TestNode node;
        Events events;
        Probe probe(&node, &events);
        probe.addKeyFrame(std::make_shared<AngleKeyFrame>(100, 0, 1));
        probe.start(c.failOn == LOOPED ? 2 : 1, 0);
        events.failOn = c.failOn;
        probe.update(100);
        probe.update(200);
        EXPECT_EQ(events.ids, c.expected) << c.failOn;
        EXPECT_EQ(output.lines(), failure) << c.failOn;
        EXPECT_FALSE(probe.isRunning());
    }
}

// A dialog's fade whose listener deletes the mutator on a report and then
// fails: the update touches nothing of the freed mutator, and nothing is told
// again.
TEST_F(MutatorFailureTest, ListenerThatDeletesTheMutatorAndThenFails)
{
    class Deleting : public MutatorListener {
    public:
        void handleMutatorEvent(const MutatorEvent& event) override
        {
            ids.push_back(event.getID());
            if (event.getID() == on) {
                delete mutator;
                mutator = nullptr;
                throw std::runtime_error("listener failed");
            }
        }
        Mutator* mutator = nullptr;
        int32_t on = -1;
        std::vector<int32_t> ids;
    };
    const struct {
        int32_t on;
        int32_t loops;
        std::vector<int32_t> expected;
    } cases[] = {{LOOPED, 2, {STARTED, LOOPED}}, {ENDED, 1, {STARTED, ENDED}}, {LOOPED, -1, {STARTED, LOOPED}}};
    for (const auto& c : cases) {
        CapturedOutput output;
        TestNode node;
        Deleting listener;
        auto* probe = new Probe(&node, &listener);
        probe->addKeyFrame(std::make_shared<AngleKeyFrame>(100, 0, 1));
        listener.mutator = probe;
        listener.on = c.on;
        probe->start(c.loops, 0);
        probe->update(100);
        ASSERT_EQ(listener.mutator, nullptr) << c.on;
        EXPECT_EQ(listener.ids, c.expected) << c.on;
        EXPECT_EQ(output.lines(), failure) << c.on;
        EXPECT_EQ(node.getMutators(), 0) << c.on;
    }
}

// A step of the program's own mutator that takes it away (a fade that
// removes its node when done): the update goes no further, on the last step
// of a run as on the others.
TEST_F(MutatorFailureTest, AStepThatDeletesTheMutator)
{
    for (const int32_t loops : {1, 2, -1}) {
        for (const int64_t at : {50, 100}) {
            TestNode node;
            Events events;
            auto* probe = new Probe(&node, &events);
            probe->addKeyFrame(std::make_shared<AngleKeyFrame>(100, 0, 1));
            probe->start(loops, 0);
            probe->deleteItself = true;
            probe->update(at);
            EXPECT_EQ(node.getMutators(), 0) << loops << " at " << at;
            EXPECT_EQ(events.ids, (std::vector<int32_t>{STARTED})) << loops << " at " << at;
        }
    }
    EXPECT_TRUE(output.lines().isEmpty());
}

// The same in a frame pass: a dialog that owns its fade is deleted by the
// fade's listener when the fade ends, and the listener then fails.
TEST_F(MutatorFailureTest, DialogDeletedWithItsFadeByAFailingListenerInAPass)
{
    struct Dialog : TestNode {
        std::unique_ptr<AngleMutator> fade;
    };
    class Closing : public MutatorListener {
    public:
        void handleMutatorEvent(const MutatorEvent& event) override
        {
            ids.push_back(event.getID());
            if (event.getID() == ENDED) {
                delete dialog;
                dialog = nullptr;
                throw std::runtime_error("listener failed");
            }
        }
        Dialog* dialog = nullptr;
        std::vector<int32_t> ids;
    };
    ManualClock clock;
    ManualClock::Installed installed(clock);
    TestNode root;
    root.setBounds(0, 0, 50, 50);
    root.setVisible(true);
    Sequencer sequencer(50, 50);
    sequencer.setRoot(&root);
    Closing listener;
    listener.dialog = new Dialog();
    listener.dialog->setBounds(0, 0, 10, 10);
    listener.dialog->setVisible(true);
    root.addChild(listener.dialog);
    listener.dialog->fade = std::make_unique<AngleMutator>(listener.dialog, &listener);
    listener.dialog->fade->addKeyFrame(std::make_shared<AngleKeyFrame>(100, 0, 90));
    listener.dialog->fade->start(1);
    clock.advance(100);
    QImage frame(50, 50, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&frame);
        sequencer.runPass(&painter);
    }
    EXPECT_EQ(listener.dialog, nullptr);
    EXPECT_EQ(root.getChild(), nullptr);
    EXPECT_EQ(listener.ids, (std::vector<int32_t>{STARTED, ENDED}));
    EXPECT_EQ(output.lines(), failure);
}

TEST_F(MutatorFailureTest, KeyFramesOfAnotherKindOrAGoneNodeFailTheSameWay)
{
    TestNode node;
    Events events;
    AngleMutator wrongKind(&node, &events);
    wrongKind.addKeyFrame(std::make_shared<OpacityKeyFrame>(100, 0.0, 1.0));
    wrongKind.start(1, 0);
    wrongKind.update(50);
    EXPECT_FALSE(wrongKind.isRunning());
    EXPECT_EQ(node.getAngle(), 0);

    auto gone = std::make_unique<TestNode>();
    AngleMutator orphan(gone.get(), &events);
    orphan.addKeyFrame(std::make_shared<AngleKeyFrame>(100, 0, 90));
    orphan.start(1, 0);
    gone.reset();
    orphan.update(50);
    EXPECT_FALSE(orphan.isRunning());
    EXPECT_EQ(events.ids, (std::vector<int32_t>{STARTED, ENDED, STARTED, ENDED}));
    EXPECT_EQ(output.lines(), failure + failure);
}

TEST(MutatorTest, NeedsANode)
{
    EXPECT_THROW(AngleMutator(nullptr, nullptr), std::invalid_argument);
}

TEST(MutatorTest, InterpolationLandsOnWholeNumbers)
{
    // 0.29 * 100 is 28.999999999999996 in doubles.
    EXPECT_EQ(Mutator::getLinearLocation(0, 10, 100, 110, 0.29), (Point{29, 39}));
    EXPECT_EQ(Mutator::getLinearLocation(10, 10, 0, 0, 0.5), (Point{5, 5}));
    // A turned ellipse: a quarter turn on a 10 by 5 ellipse, then turned by 90.
    EXPECT_EQ(Mutator::getEllipseLocation(100, 100, 10, 5, 0.0, 0.25), (Point{100, 105}));
    EXPECT_EQ(Mutator::getEllipseLocation(100, 100, 10, 5, 90.0, 0.0), (Point{100, 110}));
    EXPECT_EQ(Mutator::getEllipseLocation(100, 100, 10, 5, 90.0, 0.25), (Point{95, 100}));
    // The arc form: 0 is the top, 90 the right.
    EXPECT_EQ(Mutator::getEllipseLocation(10, 20, 4, 3, 0, 90, 0.0), (Point{10, 17}));
    EXPECT_EQ(Mutator::getEllipseLocation(10, 20, 4, 3, 0, 90, 1.0), (Point{14, 20}));
    EXPECT_EQ(Mutator::truncate(-2.7), -2);
    EXPECT_EQ(Mutator::truncate(2.9999999999), 3);
    EXPECT_EQ(Mutator::truncate(2.99999), 2);
    EXPECT_EQ(Mutator::truncate(1e300), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(Mutator::truncate(std::nan("")), 0);
}

// A listener that lets itself go at its first report, told on two threads at
// once: the start on the caller's thread, a pass on the loop's. Were each
// letting go to wait for the other's call, which waits in its own, the two
// would hang.
TEST(MutatorTest, AListenerMayLetItselfGoOnTwoThreadsAtOnce)
{
    EXPECT_TRUE(kelvo_test::endsInTime([] {
        TestNode node;
        Probe probe(&node, nullptr);
        probe.addKeyFrame(std::make_shared<AngleKeyFrame>(100, 0, 1));
        std::latch bothIn(2);
        struct OneShot : MutatorListener {
            std::function<void()> call;
            void handleMutatorEvent(const MutatorEvent&) override { call(); }
        } oneShot;
        oneShot.call = [&] {
            bothIn.arrive_and_wait();
            probe.setMutatorListener(nullptr);
        };
        probe.setMutatorListener(&oneShot);
        std::thread loop([&] {
            while (!probe.isRunning())
                std::this_thread::yield();
            probe.update(100); // a pass ends: MUTATOR_LOOPED
        });
        probe.start(-1, 0);
        loop.join();
        EXPECT_EQ(probe.getMutatorListener(), nullptr);
    })) << "hung";
}

// The listener, told on another thread, destroys its mutator while the GUI
// thread replaces it (a change that waits for that call, serving queued
// calls meanwhile): the change touches nothing of the mutator after, and
// returns once the call has ended. The mutator's memory is overwritten at
// once, as a block handed out again would be.
TEST(MutatorTest, ItsListenerMayDestroyItWhileAnotherThreadReplacesIt)
{
    TestNode node;
    alignas(Probe) std::array<std::byte, sizeof(Probe)> storage{};
    Probe* probe = new (storage.data()) Probe(&node, nullptr);
    std::atomic<bool> inCall{false};
    std::atomic<bool> replacing{false};
    std::atomic<bool> ended{false};
    struct Told : MutatorListener {
        std::function<void()> call = [] {};
        void handleMutatorEvent(const MutatorEvent&) override { call(); }
    } before, after;
    before.call = [&] {
        inCall = true;
        while (!replacing)
            std::this_thread::yield();
        probe->~Probe();
        storage.fill(std::byte{0xA5});
        ended = true;
    };
    probe->setMutatorListener(&before);
    std::thread teller([&] { probe->processMutatorEvent(MutatorEvent(LOOPED, probe)); });
    while (!inCall)
        std::this_thread::yield();
    // Served by the change's wait for the call.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { replacing = true; }, Qt::QueuedConnection);
    probe->setMutatorListener(&after);
    EXPECT_TRUE(ended) << "the change returned while the listener it replaced was still being called";
    teller.join();
}

// The GUI thread replaces the listener while the one before is in its call
// on another thread (a start there), making a blocking queued call: the
// clearing's wait serves it, and with it a queued call that deletes the
// mutator. Nothing of the mutator is touched after that.
TEST(MutatorTest, AQueuedCallServedWhileTheListenerIsReplacedMayDeleteTheMutator)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "Qt's queued calls hand over through locks ThreadSanitizer cannot see";
#endif
    TestNode node;
    struct Caller
        : MutatorListener
        , kelvo_test::GuiCall {
        void handleMutatorEvent(const MutatorEvent&) override { call(); }
    } caller;
    Events next;
    auto* probe = new Probe(&node, &caller);
    probe->addKeyFrame(std::make_shared<AngleKeyFrame>(100, 0, 1));
    bool deleted = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            delete probe;
            deleted = true;
        },
        Qt::QueuedConnection);
    kelvo_test::Watchdog watchdog("replacing a mutator's listener that calls the GUI thread");
    std::thread starter([probe] { probe->start(1, 0); });
    caller.awaitEntered();
    probe->setMutatorListener(&next);
    starter.join();
    EXPECT_TRUE(deleted);
    EXPECT_EQ(caller.served, 1);
    EXPECT_EQ(node.getMutators(), 0);
    EXPECT_TRUE(next.ids.empty());
}

TEST(MutatorTest, EventTextForm)
{
    TestNode node(QStringLiteral("box"));
    AngleMutator mutator(&node, nullptr);
    mutator.addKeyFrame(std::make_shared<AngleKeyFrame>(100, 0, 90));
    EXPECT_EQ(MutatorEvent(MutatorEvent::MUTATOR_LOOPED, &mutator).toString(),
              QStringLiteral("MutatorEvent (id=MUTATOR_LOOPED, source=AngleMutator [animation=box [0,0,0,0], "
                             "keyFrames=1, length=100, loops=0, running=false])\n"));
    EXPECT_FALSE(MutatorEvent(7, &mutator).toString().has_value());
}

} // namespace
