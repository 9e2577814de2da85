// Who may destroy what, and on which thread, while a sequencer runs: removed
// nodes destroyed without the scene lock, former parents destroyed on the
// loop, redraw listeners removed and deleted at once, and the sequencer
// itself destroyed from its handlers and listeners.
#include "kelvo/gfx/Sequencer.h"

#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/FocusEvent.h"
#include "kelvo/gfx/GfxTimer.h"
#include "kelvo/gfx/GfxTimerEvent.h"
#include "kelvo/gfx/GfxTimerListener.h"
#include "kelvo/gfx/ImageManager.h"
#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/gfx/KeyFrame.h"
#include "kelvo/gfx/MouseCursor.h"
#include "kelvo/gfx/MouseCursorEvent.h"
#include "kelvo/gfx/MouseCursorListener.h"
#include "kelvo/gfx/MouseEvent.h"
#include "kelvo/gfx/Mutator.h"
#include "kelvo/gfx/MutatorEvent.h"
#include "kelvo/gfx/MutatorListener.h"
#include "kelvo/gfx/RedrawEvent.h"
#include "kelvo/gfx/RedrawListener.h"
#include "kelvo/gfx/TestNode.h"
#include "kelvo/util/ListenerList.h"
#include "support/Watchdog.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace libs::kelvo::gfx;
using kelvo_test::patience;
using kelvo_test::TestNode;
using kelvo_test::Watchdog;

namespace {

class RedrawAction : public RedrawListener {
public:
    explicit RedrawAction(std::function<void()> action) : action_(std::move(action)) {}
    void handleRedrawEvent(const RedrawEvent&) override { action_(); }

private:
    std::function<void()> action_;
};

// A redraw listener that waits, each pass, for a call of its own queued to
// the GUI thread; counts the calls it made and those the GUI thread served.
class WaitsForTheGuiThread : public RedrawListener {
public:
    void handleRedrawEvent(const RedrawEvent&) override
    {
        ++waiting;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this] { ++served; }, Qt::BlockingQueuedConnection);
    }
    std::atomic<int> waiting{0};
    std::atomic<int> served{0};
};

// Loops every millisecond for ever, changing nothing.
class EndlessMutator : public Mutator {
public:
    explicit EndlessMutator(Animation* node) : Mutator(node, nullptr) { addKeyFrame(std::make_shared<KeyFrame>(1)); }

protected:
    void mutate(int64_t) override {}
};

class TimerAction : public GfxTimerListener {
public:
    explicit TimerAction(std::function<void(const GfxTimerEvent&)> action) : action_(std::move(action)) {}
    void handleGfxTimerEvent(const GfxTimerEvent& event) override { action_(event); }

private:
    std::function<void(const GfxTimerEvent&)> action_;
};

// ---- Removed nodes and their former parents

// The loop raises a sibling every pass (a remove and an add in the ring)
// while another thread shows dialogs in the same ring and takes them out
// under the scene lock, then destroys them without it: nothing refers to
// them any more, so they touch nothing of the tree as they go.
TEST(SequencerLifetime, ARemovedNodeIsDestroyedWithoutTheSceneLockWhileTheLoopRaisesASibling)
{
    Sequencer sequencer(40, 40);
    TestNode root(QStringLiteral("root"));
    TestNode sibling(QStringLiteral("sibling"));
    TestNode other(QStringLiteral("other"));
    root.setVisible(true);
    sibling.setVisible(true);
    other.setVisible(true);
    root.addChild(&sibling);
    root.addChild(&other);
    sequencer.setRoot(&root);
    sequencer.setSleepTime(0);
    RedrawAction raise([&] { sequencer.moveTopMost(&sibling); });
    sequencer.addRedrawListener(&raise);
    sequencer.start();

    constexpr int dialogs = 20000;
    constexpr int64_t passes = 2000;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int shown = 0;
    while ((shown < dialogs || sequencer.getFramesDrawn() < passes) && std::chrono::steady_clock::now() < deadline) {
        auto dialog = std::make_unique<TestNode>(QStringLiteral("dialog"));
        {
            auto scene = sequencer.lockScene();
            dialog->setVisible(true);
            root.addChild(dialog.get(), shown % 3);
            root.removeChild(dialog.get());
        }
        dialog.reset();
        ++shown;
    }
    sequencer.removeRedrawListener(&raise);
    sequencer.stop();
    EXPECT_GE(shown, dialogs);
    EXPECT_GE(sequencer.getFramesDrawn(), passes);
    EXPECT_EQ(root.countChildren(), 2);
}

// Parents destroyed on the loop (a timer listener, so under the scene lock)
// while another thread destroys the children removed from them before:
// neither side reaches the other.
TEST(SequencerLifetime, AFormerParentDestroyedOnTheLoopWhileItsRemovedChildIsDestroyedElsewhere)
{
    constexpr int pairs = 2000;
    std::vector<std::unique_ptr<TestNode>> parents;
    std::vector<std::unique_ptr<TestNode>> children;
    for (int i = 0; i < pairs; ++i) {
        parents.push_back(std::make_unique<TestNode>(QStringLiteral("parent")));
        children.push_back(std::make_unique<TestNode>(QStringLiteral("child")));
        parents.back()->addChild(children.back().get());
        parents.back()->removeChild(children.back().get());
    }
    Sequencer sequencer(8, 8);
    std::promise<void> begun;
    std::atomic<bool> childrenGoing{false};
    TimerAction destroyParents([&](const GfxTimerEvent& event) {
        if (event.getID() != GfxTimerEvent::TIMER_STOPPED)
            return;
        begun.set_value();
        // Until the children go too, so that the two overlap.
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!childrenGoing && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        for (auto& parent : parents)
            parent.reset();
    });
    sequencer.addGfxTimer(std::make_shared<GfxTimer>(&destroyParents, 0, true));
    sequencer.setSleepTime(1);
    sequencer.start();
    ASSERT_EQ(begun.get_future().wait_for(patience), std::future_status::ready);
    childrenGoing = true;
    for (auto& child : children)
        child.reset();
    sequencer.stop();
    for (const auto& parent : parents)
        EXPECT_EQ(parent, nullptr);
}

// ---- Listeners removed on another thread

// Counts its calls and lingers in each, so that a removal elsewhere is likely
// to meet a call in progress. Deleted right after its removal returns: a
// later call would reach freed memory (the sanitizers see it).
class Lingering
    : public RedrawListener
    , public MutatorListener
    , public GfxTimerListener {
public:
    void handleRedrawEvent(const RedrawEvent&) override { called(); }
    void handleMutatorEvent(const MutatorEvent&) override { called(); }
    void handleGfxTimerEvent(const GfxTimerEvent&) override { called(); }
    std::atomic<int> calls{0};
    std::atomic<int> ended{0};

private:
    void called()
    {
        ++calls;
        for (int i = 0; i < 50; ++i)
            std::this_thread::yield();
        ++ended; // freed by then if the removal did not wait
    }
};

// Repeats: a fresh listener is added, called at least twice (a timer also
// hears its start on this thread), removed on this thread while the loop goes
// on, and deleted at once.
void removeWhileCalled(Sequencer& sequencer, const std::function<void(Lingering*)>& add,
                       const std::function<void(Lingering*)>& remove)
{
    sequencer.setSleepTime(0);
    sequencer.start();
    for (int round = 0; round < 200; ++round) {
        auto listener = std::make_unique<Lingering>();
        add(listener.get());
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (listener->calls < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_GE(listener->calls, 2) << "round " << round;
        remove(listener.get());
        listener.reset();
    }
    sequencer.stop();
}

TEST(SequencerLifetime, ARedrawListenerRemovedElsewhereIsNotCalledOnceTheRemovalReturns)
{
    Sequencer sequencer(8, 8);
    removeWhileCalled(
        sequencer, [&](Lingering* listener) { sequencer.addRedrawListener(listener); },
        [&](Lingering* listener) { sequencer.removeRedrawListener(listener); });
}

TEST(SequencerLifetime, AMutatorListenerReplacedElsewhereIsNotCalledOnceTheSetterReturns)
{
    Sequencer sequencer(8, 8);
    TestNode root(QStringLiteral("root"));
    root.setVisible(true);
    sequencer.setRoot(&root);
    EndlessMutator mutator(&root);
    mutator.start(-1);
    removeWhileCalled(
        sequencer, [&](Lingering* listener) { mutator.setMutatorListener(listener); },
        [&](Lingering*) { mutator.setMutatorListener(nullptr); });
    EXPECT_EQ(mutator.getMutatorListener(), nullptr);
}

TEST(SequencerLifetime, ATimerRemovedElsewhereHasItsListenerCalledNoMore)
{
    Sequencer sequencer(8, 8);
    std::shared_ptr<GfxTimer> timer;
    removeWhileCalled(
        sequencer,
        [&](Lingering* listener) {
            timer = std::make_shared<GfxTimer>(listener, 0);
            sequencer.addGfxTimer(timer);
        },
        [&](Lingering*) { sequencer.removeGfxTimer(timer); });
}

// ---- The sequencer destroyed from what it calls

// Hands each event its handlers get, and its drawing, to a hook.
class HookedNode : public TestNode {
public:
    using TestNode::TestNode;
    void handleKeyEvent(KeyEvent& event) override { hook(event.getID()); }
    void handleMouseEvent(MouseEvent& event) override { hook(event.getID()); }
    void handleFocusEvent(FocusEvent& event) override { hook(event.getID()); }
    void update(QPainter*, Sequencer*) override { onUpdate(); }
    std::function<void(int32_t)> hook = [](int32_t) {};
    std::function<void()> onUpdate = [] {};
};

// A handler that routing calls under the scene lock destroys the sequencer
// while its loop draws without sleeping: the loop is waiting for the lock by
// then. The destructor ends the loop, and the routing stops there.
TEST(SequencerLifetime, ARoutedHandlerMayDestroyTheSequencer)
{
    const auto press = [](Sequencer& sequencer) {
        MouseEvent e(MouseEvent::MOUSE_PRESSED, &sequencer, 0, 0, 5, 5, 1, false, MouseEvent::BUTTON1);
        sequencer.mousePressed(e);
    };
    const struct {
        const char* what;
        int32_t doomedOn; // the event whose handler destroys the sequencer
        bool focusedFirst;
        std::function<void(Sequencer&)> route;
    } cases[] = {
        {"a mouse press", MouseEvent::MOUSE_PRESSED, false, press},
        {"the focus a press gives", FocusEvent::FOCUS_GAINED, false, press},
        {"a key press", KeyEvent::KEY_PRESSED, true,
         [](Sequencer& sequencer) {
             KeyEvent e(KeyEvent::KEY_PRESSED, &sequencer, 0, 0, KeyEvent::VK_ENTER, u'\n');
             sequencer.keyPressed(e);
         }},
        {"a press on the canvas, whose event is then still being handled", MouseEvent::MOUSE_PRESSED, false,
         [](Sequencer& sequencer) {
             QMouseEvent e(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                           Qt::NoModifier);
             QCoreApplication::sendEvent(sequencer.getCanvas(), &e);
         }},
        {"a key on the canvas, which routes a press and a typed key", KeyEvent::KEY_PRESSED, true,
         [](Sequencer& sequencer) {
             QKeyEvent e(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
             QCoreApplication::sendEvent(sequencer.getCanvas(), &e);
         }},
        {"the pointer entering a node", MouseEvent::MOUSE_ENTERED, false,
         [](Sequencer& sequencer) {
             MouseEvent e(MouseEvent::MOUSE_MOVED, &sequencer, 0, 0, 5, 5, 0, false, MouseEvent::NOBUTTON);
             sequencer.mouseMoved(e);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HookedNode root(QStringLiteral("root"));
        root.setVisible(true);
        root.setFocusable(true);
        root.setSize(40, 40);
        // The loop is held in a redraw listener (without the scene) until the
        // handler has the scene; then it goes on to wait for the scene.
        std::atomic<bool> hold{false};
        std::atomic<bool> held{false};
        std::atomic<bool> armed{false};
        std::atomic<bool> letGo{false};
        RedrawAction afterPass([&] {
            if (!hold)
                return;
            held = true;
            while (!armed)
                std::this_thread::yield();
            hold = false;
            letGo = true;
        });
        auto sequencer = std::make_unique<Sequencer>(40, 40);
        Sequencer& target = *sequencer;
        target.setRoot(&root);
        if (c.focusedFirst)
            target.requestFocus(&root);
        target.addRedrawListener(&afterPass);
        target.setSleepTime(0);
        target.start();
        root.hook = [&](int32_t id) {
            if (id != c.doomedOn || !sequencer)
                return;
            armed = true;
            while (!letGo)
                std::this_thread::yield();
            // The loop's few steps from the listener to the scene lock.
            for (int i = 0; i < 1000; ++i)
                std::this_thread::yield();
            sequencer.reset();
        };
        {
            Watchdog watchdog(c.what);
            hold = true;
            while (!held)
                std::this_thread::yield();
            c.route(target);
        }
        EXPECT_EQ(sequencer, nullptr);
        // The canvas whose event it could have been goes now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A node whose own getCursor() or toString() destroys the sequencer that
// asks for it (both run under the scene lock, on the GUI thread here): the
// call that asked touches nothing of the sequencer after, and the text form
// ends with the node it had reached.
TEST(SequencerLifetime, ANodesOwnCursorOrTextMayDestroyTheSequencerThatAsks)
{
    class Dooming : public TestNode {
    public:
        using TestNode::TestNode;
        std::shared_ptr<MouseCursor> getCursor() const override
        {
            doom();
            return nullptr;
        }
        QString toString() const override
        {
            doom();
            return QStringLiteral("doomed");
        }
        std::function<void()> doom = [] {};
    };
    const auto pointer = [](int32_t id) {
        return [id](Sequencer& sequencer) {
            MouseEvent e(id, &sequencer, 0, 0, 5, 5, 0, false, MouseEvent::NOBUTTON);
            if (id == MouseEvent::MOUSE_MOVED)
                sequencer.mouseMoved(e);
            else
                sequencer.mouseDragged(e);
        };
    };
    const struct {
        const char* what;
        std::function<void(Sequencer&)> ask;
    } cases[] = {
        {"the cursor of the node a move reaches", pointer(MouseEvent::MOUSE_MOVED)},
        {"the cursor of the node a drag reaches", pointer(MouseEvent::MOUSE_DRAGGED)},
        {"the text form of the scene",
         [](Sequencer& sequencer) { EXPECT_EQ(sequencer.toString(), QStringLiteral("Sequencer list:\n  doomed\n")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Dooming root(QStringLiteral("root"));
        root.setVisible(true);
        root.setFocusable(true);
        root.setSize(40, 40);
        auto sequencer = std::make_unique<Sequencer>(40, 40);
        sequencer->setRoot(&root);
        int calls = 0;
        root.doom = [&] {
            ++calls;
            sequencer.reset();
        };
        c.ask(*sequencer);
        EXPECT_EQ(sequencer, nullptr);
        EXPECT_EQ(calls, 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The program's own calls that run its listeners under the scene lock, made
// on the GUI thread between events: a listener that destroys the sequencer
// leaves the call touching nothing of it, as routing does.
TEST(SequencerLifetime, TheProgramsOwnCallsSurviveAListenerThatDestroysTheSequencer)
{
    struct Scene {
        HookedNode owner{QStringLiteral("owner")};
        HookedNode node{QStringLiteral("node")};
        HookedNode forward{QStringLiteral("forward")};
        std::unique_ptr<Sequencer> sequencer = std::make_unique<Sequencer>(40, 40);
        std::function<void()> destroy = [this] { sequencer.reset(); };
    };
    const auto pass = [](Sequencer& sequencer) {
        QImage frame(40, 40, QImage::Format_ARGB32);
        QPainter painter(&frame);
        sequencer.runPass(&painter);
    };
    // A timer for the pass (due at once) or for its removal.
    struct TimerCase {
        std::shared_ptr<GfxTimer> timer;
        std::unique_ptr<TimerAction> listener;
    };
    const auto timerOf = [](Scene& scene, int32_t destroyOn) {
        auto listener = std::make_unique<TimerAction>([&scene, destroyOn](const GfxTimerEvent& event) {
            if (event.getID() == destroyOn)
                scene.destroy();
        });
        auto timer = std::make_shared<GfxTimer>(listener.get(), 0);
        scene.sequencer->addGfxTimer(timer);
        return TimerCase{timer, std::move(listener)};
    };
    const struct {
        const char* what;
        std::function<void(Scene&)> act;
    } cases[] = {
        {"requestFocus: the owner's focus lost",
         [](Scene& scene) {
             scene.sequencer->requestFocus(&scene.owner);
             scene.owner.hook = [&](int32_t id) {
                 if (id == FocusEvent::FOCUS_LOST)
                     scene.destroy();
             };
             scene.sequencer->requestFocus(&scene.node);
         }},
        {"requestFocus: the node's focus gained",
         [](Scene& scene) {
             scene.node.hook = [&](int32_t id) {
                 if (id == FocusEvent::FOCUS_GAINED)
                     scene.destroy();
             };
             scene.sequencer->requestFocus(&scene.node);
         }},
        {"requestFocus: the node's focus lost to a forward target",
         [](Scene& scene) {
             scene.sequencer->forwardFocusTo(&scene.forward);
             scene.node.hook = [&](int32_t id) {
                 if (id == FocusEvent::FOCUS_LOST)
                     scene.destroy();
             };
             scene.sequencer->requestFocus(&scene.node);
         }},
        {"setMouseCursor: its cursor listener",
         [](Scene& scene) {
             struct Destroys : MouseCursorListener {
                 std::function<void()> act;
                 void handleMouseCursorEvent(const MouseCursorEvent&) override { act(); }
             };
             auto listener = std::make_shared<Destroys>();
             listener->act = scene.destroy;
             scene.sequencer->addMouseCursorListener(listener.get());
             scene.sequencer->setMouseCursor(std::make_shared<MouseCursor>(ImageManager::createImage(2, 2)));
         }},
        {"addGfxTimer: its listener told TIMER_STARTED",
         [timerOf](Scene& scene) { timerOf(scene, GfxTimerEvent::TIMER_STARTED); }},
        {"removeGfxTimer: its listener told TIMER_STOPPED",
         [timerOf](Scene& scene) {
             const TimerCase c = timerOf(scene, GfxTimerEvent::TIMER_STOPPED);
             scene.sequencer->removeGfxTimer(c.timer);
         }},
        {"runPass by hand: a timer listener told TIMER_TICKED",
         [timerOf, pass](Scene& scene) {
             const TimerCase c = timerOf(scene, GfxTimerEvent::TIMER_TICKED);
             pass(*scene.sequencer);
         }},
        {"runPass by hand: a one-shot timer's listener told TIMER_STOPPED",
         [pass](Scene& scene) {
             TimerAction listener([&](const GfxTimerEvent& event) {
                 if (event.getID() == GfxTimerEvent::TIMER_STOPPED)
                     scene.destroy();
             });
             scene.sequencer->addGfxTimer(std::make_shared<GfxTimer>(&listener, 0, true));
             pass(*scene.sequencer);
         }},
        {"runPass by hand: a mutator's listener told its end",
         [pass](Scene& scene) {
             struct Destroys : MutatorListener {
                 std::function<void()> act;
                 void handleMutatorEvent(const MutatorEvent& event) override
                 {
                     if (event.getID() == MutatorEvent::MUTATOR_ENDED)
                         act();
                 }
             } listener;
             listener.act = scene.destroy;
             scene.sequencer->setRoot(&scene.node);
             EndlessMutator fade(&scene.node);
             fade.setMutatorListener(&listener);
             fade.start(1, 0); // long over by the pass
             pass(*scene.sequencer);
         }},
        {"runPass by hand: a node's drawing",
         [pass](Scene& scene) {
             scene.sequencer->setRoot(&scene.node);
             scene.node.onUpdate = [&] { scene.destroy(); };
             pass(*scene.sequencer);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        for (HookedNode* node : {&scene.owner, &scene.node, &scene.forward}) {
            node->setVisible(true);
            node->setFocusable(true);
            node->setSize(40, 40);
        }
        c.act(scene);
        EXPECT_EQ(scene.sequencer, nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A redraw listener waits for a call it queued to the GUI thread while that
// thread destroys the sequencer: the destructor serves the call.
TEST(SequencerLifetime, TheSequencerIsDestroyedWhileARedrawListenerWaitsForTheGuiThread)
{
#ifdef __SANITIZE_THREAD__
    // Qt is not built for the race detector: the hand-over of a queued call
    // through Qt's own event queue is invisible to it.
    GTEST_SKIP() << "Qt's queued calls hand over through locks ThreadSanitizer cannot see";
#endif
    WaitsForTheGuiThread blocking;
    std::atomic<int>& waiting = blocking.waiting;
    std::atomic<int>& served = blocking.served;
    auto sequencer = std::make_unique<Sequencer>(8, 8);
    sequencer->addRedrawListener(&blocking);
    sequencer->setSleepTime(0);
    sequencer->start();
    // This thread serves no queued calls until the destructor does.
    while (waiting == 0)
        std::this_thread::yield();
    {
        Watchdog watchdog("destroying a sequencer whose redraw listener waits for the GUI thread");
        sequencer.reset();
    }
    EXPECT_GE(served, 1);
    EXPECT_EQ(served, waiting);
}

// A redraw listener waits for a call it queued to the GUI thread while that
// thread removes it: the removal waits for the listener's call, serving the
// queued call meanwhile.
TEST(SequencerLifetime, ARedrawListenerThatWaitsForTheGuiThreadIsRemovedThere)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "Qt's queued calls hand over through locks ThreadSanitizer cannot see";
#endif
    WaitsForTheGuiThread blocking;
    std::atomic<int>& waiting = blocking.waiting;
    std::atomic<int>& served = blocking.served;
    Sequencer sequencer(8, 8);
    sequencer.addRedrawListener(&blocking);
    sequencer.setSleepTime(0);
    sequencer.start();
    // This thread serves no queued calls until the removal does.
    while (waiting == 0)
        std::this_thread::yield();
    {
        Watchdog watchdog("removing, on the GUI thread, a redraw listener that waits for it");
        sequencer.removeRedrawListener(&blocking);
    }
    const int calls = waiting;
    EXPECT_EQ(served, calls);
    sequencer.stop();
    EXPECT_EQ(waiting, calls);
}

// On the GUI thread a listener's call stops the sequencer while a redraw
// listener removes that listener: the removal would wait for the call,
// which waits for the loop. The removal gives up instead.
TEST(SequencerLifetime, ARedrawListenerRemovesAListenerWhoseCallStopsTheSequencer)
{
    struct Call {
        std::function<void()> run;
    };
    libs::kelvo::util::ListenerList<Call> list;
    Sequencer sequencer(8, 8);
    std::atomic<bool> inCall{false};
    std::atomic<bool> removed{false};
    Call stopping{[&] {
        inCall = true;
        // Until the redraw listener's removal has taken it out and waits.
        while (!list.empty())
            std::this_thread::yield();
        sequencer.stop();
    }};
    list.add(&stopping);
    RedrawAction remover([&] {
        if (!inCall || removed)
            return;
        list.remove(&stopping);
        removed = true;
    });
    sequencer.addRedrawListener(&remover);
    sequencer.setSleepTime(0);
    sequencer.start();
    {
        Watchdog watchdog("a redraw listener removing a listener whose call stops the sequencer");
        list.forEach([](Call* call) { call->run(); });
    }
    EXPECT_TRUE(removed);
}

// Its own loop could neither wait for itself nor go on without it: refused,
// with a message that says what to do instead.
TEST(SequencerLifetimeDeathTest, DestroyingTheSequencerOnItsOwnLoopThreadIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto* sequencer = new Sequencer(8, 8);
            RedrawAction destroy([&] { delete sequencer; });
            sequencer->addRedrawListener(&destroy);
            sequencer->start();
            std::this_thread::sleep_for(patience);
        },
        "own frame-loop thread.*destroy it on the GUI thread");
}

} // namespace
