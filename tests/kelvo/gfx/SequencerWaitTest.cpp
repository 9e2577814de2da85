// The sequencer's waits against the threads they wait for: a routed handler
// that ends the loop (or removes a redraw listener) while that listener reads
// the sequencer, calls queued to the GUI thread that outlive the sequencer,
// and starts and stops from several threads at once.
#include "kelvo/gfx/Sequencer.h"

#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/AnimationEvent.h"
#include "kelvo/gfx/AnimationListener.h"
#include "kelvo/gfx/FocusEvent.h"
#include "kelvo/gfx/GfxTimer.h"
#include "kelvo/gfx/GfxTimerEvent.h"
#include "kelvo/gfx/GfxTimerListener.h"
#include "kelvo/gfx/ImageManager.h"
#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/gfx/MouseCursor.h"
#include "kelvo/gfx/MouseCursorEvent.h"
#include "kelvo/gfx/MouseCursorListener.h"
#include "kelvo/gfx/MouseEvent.h"
#include "kelvo/gfx/Mutator.h"
#include "kelvo/gfx/MutatorEvent.h"
#include "kelvo/gfx/MutatorListener.h"
#include "kelvo/gfx/RedrawEvent.h"
#include "kelvo/gfx/RedrawListener.h"
#include "kelvo/gfx/SequencerHandle.h"
#include "kelvo/gfx/TestNode.h"
#include "kelvo/util/ListenerList.h"
#include "support/Watchdog.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace libs::kelvo::gfx;
using kelvo_test::TestNode;
using kelvo_test::Watchdog;

namespace {

// A node whose mouse press runs an action, on the GUI thread under the
// scene lock, as a button's handler does.
class Button : public TestNode {
public:
    using TestNode::TestNode;
    void handleMouseEvent(MouseEvent& event) override
    {
        if (event.getID() == MouseEvent::MOUSE_PRESSED)
            onPress();
    }
    std::function<void()> onPress = [] {};
};

void press(Sequencer& sequencer)
{
    MouseEvent e(MouseEvent::MOUSE_PRESSED, &sequencer, 0, 0, 5, 5, 1, false, MouseEvent::BUTTON1);
    sequencer.mousePressed(e);
}

// A frame-rate display: once asked, its redraw listener stops on the loop
// thread until the button is pressed, then reads the sequencer, without the
// scene lock, as redraw listeners run.
class Display : public RedrawListener {
public:
    void handleRedrawEvent(const RedrawEvent&) override
    {
        if (!wanted.exchange(false))
            return;
        held = true;
        while (!pressed)
            std::this_thread::yield();
        reading = true;
        read();
        done = true;
    }
    std::function<void()> read = [] {};
    std::atomic<bool> wanted{false};
    std::atomic<bool> held{false};
    std::atomic<bool> pressed{false};
    std::atomic<bool> reading{false};
    std::atomic<bool> done{false};
};

// Runs `act` in the button's handler while the display reads the sequencer
// with `read`; the watchdog fails the run when the two wait for each other.
void actWhileDisplayReads(const char* what, const std::function<void(Sequencer&, Display&)>& read,
                          const std::function<void(std::unique_ptr<Sequencer>&, Display&)>& act)
{
    Button root(QStringLiteral("button"));
    root.setVisible(true);
    root.setFocusable(true);
    root.setSize(40, 40);
    Display display;
    auto sequencer = std::make_unique<Sequencer>(40, 40);
    Sequencer& target = *sequencer;
    display.read = [&] { read(target, display); };
    // Something for each getter to answer.
    target.setRoot(&root);
    target.setFillColor(QColor(Qt::blue));
    target.setMouseCursor(std::make_shared<MouseCursor>(ImageManager::createImage(2, 2)));
    target.setDefaultCursor(std::make_shared<MouseCursor>(ImageManager::createImage(2, 2)));
    target.requestFocus(&root);
    target.addGfxTimer(std::make_shared<GfxTimer>(nullptr, 1000));
    target.addRedrawListener(&display);
    target.setSleepTime(0);
    target.start();
    root.onPress = [&] {
        display.pressed = true;
        while (!display.reading)
            std::this_thread::yield();
        act(sequencer, display);
    };
    {
        Watchdog watchdog(what);
        display.wanted = true;
        while (!display.held)
            std::this_thread::yield();
        press(target);
        // Removing the listener left the loop running: it is ended here.
        if (sequencer)
            sequencer->stop();
    }
    EXPECT_TRUE(display.done);
    sequencer.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---- A routed handler that waits for the loop, or for a redraw listener

// The frame count read by a display while a button's handler ends the loop,
// destroys the sequencer, or removes the display: each of these waits for
// the display's call in progress, which must not wait for the scene.
TEST(SequencerWait, ARoutedHandlerEndsWhatARedrawListenerReadingTheFrameCountIsIn)
{
    const struct {
        const char* what;
        std::function<void(std::unique_ptr<Sequencer>&, Display&)> act;
    } cases[] = {
        {"stop() in a handler", [](std::unique_ptr<Sequencer>& sequencer, Display&) { sequencer->stop(); }},
        {"the sequencer destroyed in a handler",
         [](std::unique_ptr<Sequencer>& sequencer, Display&) { sequencer.reset(); }},
        {"the display removed in a handler",
         [](std::unique_ptr<Sequencer>& sequencer, Display& display) {
             sequencer->removeRedrawListener(&display);
             EXPECT_TRUE(display.done); // the removal waited for its call
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int64_t> frames{-1};
        actWhileDisplayReads(
            c.what, [&](Sequencer& sequencer, Display&) { frames = sequencer.getFramesDrawn(); }, c.act);
        EXPECT_GE(frames, 1);
    }
}

// The getters, and what else a redraw listener may call, go without the
// scene lock, so a handler that stops the loop meanwhile does not wait for it
// for ever. (The tree walks, hitTest and toString, and the setters of the
// scene need the scene; the header says what to do instead.)
TEST(SequencerWait, WhatAReadingDisplayMayCallLetsARoutedHandlerStopTheLoop)
{
    const struct {
        const char* what;
        std::function<void(Sequencer&)> read;
    } getters[] = {
        {"getFramesDrawn", [](Sequencer& s) { EXPECT_GE(s.getFramesDrawn(), 1); }},
        {"getUpdateTime", [](Sequencer& s) { EXPECT_GT(s.getUpdateTime(), 0); }},
        {"getRoot", [](Sequencer& s) { EXPECT_NE(s.getRoot(), nullptr); }},
        {"getFillColor", [](Sequencer& s) { EXPECT_EQ(s.getFillColor(), QColor(Qt::blue)); }},
        {"getMouseCursor", [](Sequencer& s) { EXPECT_NE(s.getMouseCursor(), nullptr); }},
        {"getDefaultCursor", [](Sequencer& s) { EXPECT_NE(s.getDefaultCursor(), nullptr); }},
        {"getFocusOwner", [](Sequencer& s) { EXPECT_NE(s.getFocusOwner(), nullptr); }},
        {"getMouseOver", [](Sequencer& s) { EXPECT_NE(s.getMouseOver(), nullptr); }},
        {"getGfxTimer", [](Sequencer& s) { EXPECT_NE(s.getGfxTimer(s.getGfxTimerCount() - 1), nullptr); }},
        {"setSleepTime, which restarts the count",
         [](Sequencer& s) {
             s.setSleepTime(0);
             EXPECT_LE(s.getFramesDrawn(), 1);
         }},
        {"removeGfxTimer",
         [](Sequencer& s) {
             s.removeGfxTimer(s.getGfxTimer(0));
             EXPECT_EQ(s.getGfxTimerCount(), 0);
         }},
    };
    for (const auto& g : getters) {
        SCOPED_TRACE(g.what);
        actWhileDisplayReads(
            g.what, [&](Sequencer& sequencer, Display&) { g.read(sequencer); },
            [](std::unique_ptr<Sequencer>& sequencer, Display&) { sequencer->stop(); });
    }
}

// ---- Calls queued to the GUI thread, left there by a sequencer destroyed in a handler

// Destroyed by a handler of an event routed from its canvas, the sequencer
// leaves the canvas to be deleted later; what it queued to the GUI thread
// before still runs then, and must not reach the sequencer.
void destroyInAHandlerThenServe(std::unique_ptr<Sequencer>& sequencer)
{
    Button root(QStringLiteral("button"));
    root.setVisible(true);
    root.setFocusable(true);
    root.setSize(40, 40);
    sequencer->setRoot(&root);
    root.onPress = [&] { sequencer.reset(); };
    press(*sequencer);
    ASSERT_EQ(sequencer, nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(SequencerWait, AFrameShownAfterTheSequencerWasDestroyedInAHandlerReachesOnlyTheCanvas)
{
    auto sequencer = std::make_unique<Sequencer>(8, 8);
    sequencer->setSleepTime(0);
    sequencer->start();
    // The first pass's frame is shown by a call queued to this thread, which
    // serves none until the sequencer is gone.
    while (sequencer->getFramesDrawn() < 2)
        std::this_thread::yield();
    // Stopped elsewhere, so that no wait on this thread serves that call.
    std::thread([&] { sequencer->stop(); }).join();
    destroyInAHandlerThenServe(sequencer);
}

TEST(SequencerWait, APlatformCursorSetElsewhereAfterTheSequencerWasDestroyedInAHandlerIsDropped)
{
    auto sequencer = std::make_unique<Sequencer>(8, 8);
    // Set on another thread: the canvas's pointer changes by a queued call.
    std::thread([&] {
        sequencer->setDefaultCursor(std::make_shared<MouseCursor>(ImageManager::createImage(2, 2)));
    }).join();
    destroyInAHandlerThenServe(sequencer);
}

// ---- Starting and stopping from several threads

// Three threads (this one, the GUI thread, among them) stop and start one
// sequencer over and over: no thread waits for a loop that another one
// started, none joins a loop that another one joins, and once they are done
// the last start's loop runs.
TEST(SequencerWait, StartsAndStopsFromThreeThreadsAtOnce)
{
    Sequencer sequencer(8, 8);
    sequencer.setSleepTime(0);
    sequencer.start();
    constexpr int rounds = 300;
    const auto restart = [&] {
        for (int i = 0; i < rounds; ++i) {
            sequencer.stop();
            sequencer.start();
        }
    };
    {
        Watchdog watchdog("starts and stops from three threads");
        std::thread a(restart);
        std::thread b(restart);
        restart();
        a.join();
        b.join();
        EXPECT_TRUE(sequencer.isRunning());
        const int64_t before = sequencer.getFramesDrawn();
        while (sequencer.getFramesDrawn() < before + 2)
            std::this_thread::yield();
        sequencer.stop();
    }
    EXPECT_FALSE(sequencer.isRunning());
}

} // namespace

namespace {

struct Listener {
    std::function<void()> call;
};

} // namespace

// A mutator's listener, told under the scene lock, removes a listener of
// another list (a sound's, say) whose call in progress on another thread
// waits for the scene lock: the removal gives up, as for any cycle of waits,
// instead of both threads waiting for ever.
TEST(SequencerWait, ARemovalUnderTheSceneLockGivesUpOnACallWaitingForTheScene)
{
    Sequencer sequencer(8, 8);
    libs::kelvo::util::ListenerList<Listener> outer;
    libs::kelvo::util::ListenerList<Listener> inner;
    std::atomic<bool> holding{false};
    std::atomic<bool> calling{false};
    Listener waitsForTheScene{[&] {
        calling = true;
        auto scene = sequencer.lockScene();
    }};
    inner.add(&waitsForTheScene);
    std::thread other([&] {
        while (!holding)
            std::this_thread::yield();
        inner.forEach([](Listener* listener) { listener->call(); });
    });
    Listener removes{[&] {
        auto scene = sequencer.lockScene();
        holding = true;
        while (!calling)
            std::this_thread::yield();
        inner.remove(&waitsForTheScene);
    }};
    outer.add(&removes);
    {
        Watchdog watchdog("a removal under the scene lock whose call waits for the scene");
        outer.forEach([](Listener* listener) { listener->call(); });
        other.join();
    }
    EXPECT_TRUE(inner.empty());
}

namespace {

// A mutator that changes nothing; its listener is the program's.
class StillMutator : public Mutator {
public:
    using Mutator::Mutator;

protected:
    void mutate(int64_t) override {}
};

class StartListener : public MutatorListener {
public:
    void handleMutatorEvent(const MutatorEvent& event) override
    {
        if (event.getID() == MutatorEvent::MUTATOR_STARTED)
            onStart();
    }
    std::function<void()> onStart = [] {};
};

} // namespace

// A mutator's listener, told its start on a worker, waits for the scene that
// the GUI thread holds; the GUI thread lets the scene go, then replaces the
// listener to free it. The listener's wait for the GUI thread ended with the
// unlock, though the worker may not have run since: the replacement is in no
// cycle and waits for the listener's call, however the threads are timed.
TEST(SequencerWait, AListenerReplacedRightAfterTheSceneWasLetGoIsNoLongerCalled)
{
    Sequencer sequencer(8, 8);
    TestNode node(QStringLiteral("node"));
    int early = 0;
    for (int round = 0; round < 100; ++round) {
        StillMutator mutator(&node, nullptr);
        auto listener = std::make_unique<StartListener>();
        std::atomic<bool> entered{false};
        std::atomic<bool> inCall{false};
        listener->onStart = [&] {
            inCall = true;
            entered = true;
            auto scene = sequencer.lockScene();
            scene.unlock();
            inCall = false;
        };
        mutator.setMutatorListener(listener.get());
        auto scene = sequencer.lockScene();
        std::thread worker([&] { mutator.start(); });
        while (!entered)
            std::this_thread::yield();
        scene.unlock();
        mutator.setMutatorListener(nullptr);
        if (inCall)
            ++early;
        listener.reset();
        worker.join();
    }
    EXPECT_EQ(early, 0) << "of 100 replacements returned while the listener was still being called";
}

// ---- A node's list destroyed while the GUI thread removes from it

namespace {

class Told : public AnimationListener {
public:
    explicit Told(std::function<void()> call) : call_(std::move(call)) {}
    void handleAnimationEvent(const AnimationEvent&) override { call_(); }

private:
    std::function<void()> call_;
};

// Once, on its first tick in a pass: tells the node's animation listeners
// there, on the loop under the scene lock.
class TellsOnce : public GfxTimerListener {
public:
    explicit TellsOnce(Animation* node) : node_(node) {}
    void handleGfxTimerEvent(const GfxTimerEvent& event) override
    {
        if (event.getID() == GfxTimerEvent::TIMER_TICKED && !told_.exchange(true))
            node_->processAnimationEvent(AnimationEvent(AnimationEvent::ANIMATION_STARTED, node_));
    }

private:
    Animation* const node_;
    std::atomic<bool> told_{false};
};

void postToTheGuiThread(std::function<void()> call)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

} // namespace

// The pass tells a node's listeners; the GUI thread, holding nothing,
// removes the first one during its call, and the removal's wait serves a
// change of the scene queued to that thread, which waits for the pass; the
// second listener deletes the node. The node's list waits for no removal,
// so the pass ends, the queued change gets the scene, and the removal
// returns.
TEST(SequencerWait, ANodeDeletedOnTheLoopWhileTheGuiThreadRemovesItsListenerWaitsForNoRemoval)
{
    Sequencer sequencer(8, 8);
    auto* node = new TestNode(QStringLiteral("node"));
    std::atomic<bool> firstInCall{false};
    std::atomic<bool> changing{false};
    std::atomic<bool> changed{false};
    Told first([&] {
        firstInCall = true;
        while (!changing)
            std::this_thread::yield();
    });
    Told second([&] { delete node; });
    node->addAnimationListener(&first);
    node->addAnimationListener(&second);
    TellsOnce tells(node);
    sequencer.addGfxTimer(std::make_shared<GfxTimer>(&tells, 0));
    sequencer.setSleepTime(0);
    {
        Watchdog watchdog("a node's list destroyed on the loop while the GUI thread removes one of its listeners");
        sequencer.start();
        while (!firstInCall)
            std::this_thread::yield();
        postToTheGuiThread([&] {
            changing = true;
            auto scene = sequencer.lockScene();
            changed = true;
        });
        node->removeAnimationListener(&first);
        EXPECT_TRUE(changed);
        sequencer.stop();
    }
}

// As above, but the queued call removes a listener of another node, in its
// call on the loop inside the first listener's, and that call deletes the
// first node: the removal has no destruction to wait for, and the call it
// waits for ends.
TEST(SequencerWait, AQueuedRemovalWaitsForACallThatDeletesANodeTheGuiThreadIsRemovingFrom)
{
    Sequencer sequencer(8, 8);
    auto* node = new TestNode(QStringLiteral("node"));
    TestNode other(QStringLiteral("other"));
    std::atomic<bool> firstInCall{false};
    std::atomic<bool> queued{false};
    std::atomic<bool> killerInCall{false};
    std::atomic<bool> removing{false};
    std::atomic<bool> killerDone{false};
    Told killer([&] {
        killerInCall = true;
        while (!removing)
            std::this_thread::yield();
        delete node;
        killerDone = true;
    });
    Told first([&] {
        firstInCall = true;
        while (!queued)
            std::this_thread::yield();
        other.processAnimationEvent(AnimationEvent(AnimationEvent::ANIMATION_STARTED, &other));
    });
    node->addAnimationListener(&first);
    other.addAnimationListener(&killer);
    TellsOnce tells(node);
    sequencer.addGfxTimer(std::make_shared<GfxTimer>(&tells, 0));
    sequencer.setSleepTime(0);
    {
        Watchdog watchdog("a queued removal waiting for a call that deletes the node the GUI thread removes from");
        sequencer.start();
        while (!firstInCall)
            std::this_thread::yield();
        postToTheGuiThread([&] {
            queued = true;
            while (!killerInCall)
                std::this_thread::yield();
            removing = true;
            other.removeAnimationListener(&killer);
            EXPECT_TRUE(killerDone) << "the removal returned while its listener was still being called";
        });
        node->removeAnimationListener(&first);
        sequencer.stop();
    }
    EXPECT_TRUE(killerDone);
}

// ---- A worker holding a locked pointer while the sequencer is destroyed

namespace {

class CursorAction : public MouseCursorListener {
public:
    explicit CursorAction(std::function<void()> action) : action_(std::move(action)) {}
    void handleMouseCursorEvent(const MouseCursorEvent&) override { action_(); }

private:
    std::function<void()> action_;
};

class RedrawOnce : public RedrawListener {
public:
    explicit RedrawOnce(std::function<void()> action) : action_(std::move(action)) {}
    void handleRedrawEvent(const RedrawEvent&) override
    {
        if (!done_.exchange(true))
            action_();
    }

private:
    std::function<void()> action_;
    std::atomic<bool> done_{false};
};

} // namespace

// A worker holds a pointer locked from the weak handle for one call, which
// removes a redraw listener in its call; that listener removes a cursor
// listener in its call on the GUI thread (from the program's own
// setMouseCursor()), which destroys the sequencer. The destructor's wait
// names the worker, so the removal inside the redraw listener sees the
// cycle and gives up; the worker's removal, made in no listener's call,
// returns only once the redraw listener's call has ended.
TEST(SequencerWait, AHolderOfALockedPointerRemovingARedrawListenerWhoseCallWaitsForTheDestructor)
{
    auto sequencer = std::make_unique<Sequencer>(8, 8);
    Sequencer* const target = sequencer.get();
    const SequencerHandle handle = sequencer->weakHandle();
    std::atomic<bool> redrawInCall{false};
    std::atomic<bool> cursorInCall{false};
    std::atomic<bool> held{false};
    std::atomic<bool> redrawDone{false};
    std::atomic<bool> endedFirst{false};
    CursorAction destroys([&] {
        cursorInCall = true;
        while (!held)
            std::this_thread::yield();
        sequencer.reset();
    });
    RedrawOnce removes([&] {
        redrawInCall = true;
        while (!cursorInCall || !held)
            std::this_thread::yield();
        target->removeMouseCursorListener(&destroys);
        redrawDone = true;
    });
    target->addMouseCursorListener(&destroys);
    target->addRedrawListener(&removes);
    target->setSleepTime(0);
    {
        Watchdog watchdog(
            "a holder of a locked pointer removing a redraw listener whose call waits for the destructor");
        target->start();
        std::thread worker([&] {
            while (!redrawInCall)
                std::this_thread::yield();
            const SequencerHandle::Locked locked = handle.lock();
            held = true;
            locked->removeRedrawListener(&removes);
            endedFirst = redrawDone.load();
        });
        while (!redrawInCall)
            std::this_thread::yield();
        target->setMouseCursor(std::make_shared<MouseCursor>(ImageManager::createImage(2, 2)));
        worker.join();
    }
    EXPECT_EQ(sequencer, nullptr);
    EXPECT_TRUE(redrawDone);
    EXPECT_TRUE(endedFirst) << "the worker's removal returned while the redraw listener was still being called";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// It would wait for itself: refused, saying what to do instead.
TEST(SequencerWaitDeathTest, DestroyingTheSequencerWhileHoldingAPointerLockedFromItsHandleIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto* sequencer = new Sequencer(8, 8);
            const SequencerHandle::Locked locked = sequencer->weakHandle().lock();
            delete sequencer;
        },
        "holds a pointer locked from its weak handle; let go of it first");
}
