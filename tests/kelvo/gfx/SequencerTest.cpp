// The sequencer's pass with a clock that moves only when told to: timers,
// move-to-top, mutators of hidden nodes, the pixels of transforms and
// opacity, the text form and the frame rate; then the frame loop on its own
// thread: failures, redraw listeners, and the scene lock shared with routing
// and application threads.
#include "kelvo/gfx/Sequencer.h"

#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/GfxTimer.h"
#include "kelvo/gfx/GfxTimerEvent.h"
#include "kelvo/gfx/GfxTimerListener.h"
#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/gfx/MouseEvent.h"
#include "kelvo/gfx/Mutator.h"
#include "kelvo/gfx/MutatorEvent.h"
#include "kelvo/gfx/MutatorListener.h"
#include "kelvo/gfx/RedrawEvent.h"
#include "kelvo/gfx/RedrawListener.h"
#include "kelvo/gfx/SequencerHandle.h"
#include "kelvo/gfx/TestNode.h"
#include "support/ManualClock.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

using namespace libs::kelvo::gfx;
using kelvo_test::ManualClock;
using kelvo_test::TestNode;

namespace {

// Fills its bounds with one colour; may be told to fail while drawing.
class FillNode : public TestNode {
public:
    FillNode(const QString& name, QColor color) : TestNode(name), color_(color) {}
    void update(QPainter* context, Sequencer*) override
    {
        if (fail)
            throw std::runtime_error("drawing failed");
        context->fillRect(0, 0, getWidth(), getHeight(), color_);
    }
    bool fail = false;

private:
    QColor color_;
};

// Notes each report as "STARTED", "TICKED", "STOPPED"; may throw on ticks or
// remove its own timer.
class TimerNotes : public GfxTimerListener {
public:
    void handleGfxTimerEvent(const GfxTimerEvent& event) override
    {
        static const char* const names[] = {"UNKNOWN", "STARTED", "STOPPED", "TICKED"};
        notes.append(QLatin1String(names[event.getID()]));
        if (event.getID() == GfxTimerEvent::TIMER_STOPPED && onStopped)
            onStopped();
        if (event.getID() == GfxTimerEvent::TIMER_TICKED) {
            if (throwOnTick)
                throw std::runtime_error("listener failed");
            if (removeOnTickFrom != nullptr)
                removeOnTickFrom->removeGfxTimer(event.getTimer());
        }
    }
    QStringList notes;
    bool throwOnTick = false;
    Sequencer* removeOnTickFrom = nullptr;
    // Runs on each TIMER_STOPPED (a one-shot timer's expiry).
    std::function<void()> onStopped;
};

// Notes the times it is asked to apply.
class RecordingMutator : public Mutator {
public:
    explicit RecordingMutator(Animation* node, int64_t length = 10'000) : Mutator(node, nullptr)
    {
        addKeyFrame(std::make_shared<KeyFrame>(length));
    }
    std::vector<int64_t> times;

protected:
    void mutate(int64_t t) override { times.push_back(t); }
};

// Runs its action when the mutator it listens to ends.
class OnMutatorEnd : public MutatorListener {
public:
    void handleMutatorEvent(const MutatorEvent& event) override
    {
        if (event.getID() == MutatorEvent::MUTATOR_ENDED && action)
            action();
    }
    std::function<void()> action;
};

// Runs a pass on a thread of its own. A walk that goes round for ever holds
// the scene lock, so nothing could stop it: after a generous wait the test
// reports the hang and ends the program instead of waiting with it.
void passOrDie(Sequencer& sequencer, QImage& frame)
{
    auto done = std::async(std::launch::async, [&] {
        QPainter painter(&frame);
        sequencer.runPass(&painter);
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: the pass never ended (a walk goes round for ever)\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    done.get();
}

// Draws a square and notes its name in a list that its scene shares; may run
// an action of the test's while it draws.
class NotedNode : public TestNode {
public:
    NotedNode(const QString& name, QStringList& drawn) : TestNode(name), drawn_(drawn) { setVisible(true); }
    void update(QPainter* context, Sequencer*) override
    {
        drawn_.append(*getName());
        context->fillRect(0, 0, getWidth(), getHeight(), Qt::white);
        if (onDraw)
            std::exchange(onDraw, nullptr)();
    }
    std::function<void()> onDraw;

private:
    QStringList& drawn_;
};

// root (draws nothing) with a, b and c; b has the child b1. Nodes may be
// destroyed by name.
struct WalkScene {
    WalkScene()
    {
        root.setVisible(true);
        for (const char* name : {"a", "b", "c"})
            root.addChild(&add(name));
        node("b").addChild(&add("b1"));
    }
    NotedNode& add(const QString& name)
    {
        auto& made = nodes[name];
        made = std::make_unique<NotedNode>(name, drawn);
        made->setSize(10, 10);
        return *made;
    }
    NotedNode& node(const QString& name) { return *nodes.at(name); }
    // Adds d<n>, which adds d<n + 1> when it is drawn.
    void spawnChain(int n)
    {
        NotedNode& made = add(QStringLiteral("d%1").arg(n));
        made.onDraw = [this, n] { spawnChain(n + 1); };
        root.addChild(&made);
    }
    void destroy(const QString& name) { nodes.erase(name); }

    QStringList drawn;
    TestNode root{QStringLiteral("root")};
    std::map<QString, std::unique_ptr<NotedNode>> nodes;
};

class SequencerTest : public ::testing::Test {
protected:
    // One pass into `frame` (black at first).
    void pass()
    {
        QPainter painter(&frame);
        sequencer.runPass(&painter);
    }
    QRgb at(int x, int y) const { return frame.pixel(x, y); }

    ManualClock clock;
    ManualClock::Installed installed{clock};
    Sequencer sequencer{100, 100};
    QImage frame = [] {
        QImage image(100, 100, QImage::Format_ARGB32);
        image.fill(Qt::black);
        return image;
    }();
};

// ---- Timers

TEST_F(SequencerTest, RepeatingTimerCatchesUpOnItsGrid)
{
    TimerNotes listener;
    auto timer = std::make_shared<GfxTimer>(&listener, 100);
    const int64_t t = clock.steadyMillis();
    sequencer.addGfxTimer(timer);
    EXPECT_EQ(listener.notes, QStringList{"STARTED"});
    EXPECT_EQ(timer->getStartTime(), t);

    clock.advance(350);
    pass();
    EXPECT_EQ(listener.notes, (QStringList{"STARTED", "TICKED", "TICKED", "TICKED"}));
    EXPECT_EQ(timer->getStartTime(), t + 300);

    clock.advance(49); // T + 399
    pass();
    EXPECT_EQ(listener.notes.size(), 4);
    clock.advance(1); // T + 400
    pass();
    EXPECT_EQ(listener.notes.size(), 5);
    EXPECT_EQ(timer->getStartTime(), t + 400);
}

TEST_F(SequencerTest, OneShotTimerReportsOnlyStopped)
{
    TimerNotes listener;
    auto timer = std::make_shared<GfxTimer>(&listener, 100, true);
    sequencer.addGfxTimer(timer);
    clock.advance(99);
    pass();
    EXPECT_EQ(listener.notes, QStringList{"STARTED"});
    EXPECT_EQ(sequencer.getGfxTimerCount(), 1);
    clock.advance(1);
    pass();
    EXPECT_EQ(listener.notes, (QStringList{"STARTED", "STOPPED"}));
    EXPECT_EQ(sequencer.getGfxTimerCount(), 0);
    clock.advance(1000);
    pass();
    EXPECT_EQ(listener.notes.size(), 2);
}

TEST_F(SequencerTest, TimersRegisterOnceAndWithoutListenerStayForEver)
{
    TimerNotes listener;
    auto timer = std::make_shared<GfxTimer>(&listener, 100);
    sequencer.addGfxTimer(timer);
    sequencer.addGfxTimer(timer);
    sequencer.addGfxTimer(nullptr);
    EXPECT_EQ(listener.notes, QStringList{"STARTED"});
    EXPECT_EQ(sequencer.getGfxTimerCount(), 1);
    sequencer.removeGfxTimer(std::make_shared<GfxTimer>(&listener));
    EXPECT_EQ(listener.notes, QStringList{"STARTED"});
    sequencer.removeGfxTimer(timer);
    EXPECT_EQ(listener.notes, (QStringList{"STARTED", "STOPPED"}));
    EXPECT_EQ(sequencer.getGfxTimer(0), nullptr);

    auto silent = std::make_shared<GfxTimer>(nullptr, 10, true);
    sequencer.addGfxTimer(silent);
    for (int i = 0; i < 5; ++i) {
        clock.advance(100);
        pass();
    }
    EXPECT_EQ(sequencer.getGfxTimer(0), silent);
}

TEST_F(SequencerTest, ThrowingTimerListenerStopsNeitherThePassNorTheOtherTimers)
{
    TimerNotes failing;
    failing.throwOnTick = true;
    TimerNotes steady;
    auto bad = std::make_shared<GfxTimer>(&failing, 100);
    auto good = std::make_shared<GfxTimer>(&steady, 100);
    sequencer.addGfxTimer(good);
    sequencer.addGfxTimer(bad);
    const int64_t start = bad->getStartTime();
    clock.advance(250);
    EXPECT_NO_THROW(pass());
    EXPECT_EQ(steady.notes, (QStringList{"STARTED", "TICKED", "TICKED"}));
    // It failed on its first tick, so it keeps its start and is due again.
    EXPECT_EQ(bad->getStartTime(), start);
    clock.advance(1);
    pass();
    EXPECT_EQ(failing.notes, (QStringList{"STARTED", "TICKED", "TICKED"}));
    EXPECT_EQ(sequencer.getFramesDrawn(), 2);
}

TEST_F(SequencerTest, ListenerMayRemoveItsOwnTimerAndZeroIntervalTicksOncePerPass)
{
    TimerNotes selfRemoving;
    selfRemoving.removeOnTickFrom = &sequencer;
    TimerNotes eager;
    auto first = std::make_shared<GfxTimer>(&eager, 0);
    auto second = std::make_shared<GfxTimer>(&selfRemoving, 100);
    sequencer.addGfxTimer(first);
    sequencer.addGfxTimer(second);
    clock.advance(500);
    pass();
    EXPECT_EQ(selfRemoving.notes, (QStringList{"STARTED", "TICKED", "STOPPED"}));
    EXPECT_EQ(eager.notes, (QStringList{"STARTED", "TICKED"}));
    pass();
    EXPECT_EQ(eager.notes, (QStringList{"STARTED", "TICKED", "TICKED"}));
    EXPECT_EQ(sequencer.getGfxTimerCount(), 1);
}

// Counts its ticks and runs an action of the test's on the first.
class TimerAction : public GfxTimerListener {
public:
    void handleGfxTimerEvent(const GfxTimerEvent& event) override
    {
        if (event.getID() != GfxTimerEvent::TIMER_TICKED)
            return;
        ++ticks;
        if (action)
            std::exchange(action, nullptr)();
    }
    int ticks = 0;
    std::function<void()> action;
};

TEST_F(SequencerTest, TimerListenersMayRemoveAndAddTimersDuringThePass)
{
    // Timers run from the last added to the first; the last one's listener
    // changes the list. Each ticks at most once a pass, none after it was
    // removed, and one added (due at once) may wait for the next pass.
    TimerAction first, second, third, added;
    std::vector<std::shared_ptr<GfxTimer>> timers;
    for (TimerAction* listener : {&first, &second, &third})
        timers.push_back(std::make_shared<GfxTimer>(listener, 100));
    for (const auto& timer : timers)
        sequencer.addGfxTimer(timer);
    auto late = std::make_shared<GfxTimer>(&added, 0);
    third.action = [&] {
        sequencer.removeGfxTimer(timers[1]);
        sequencer.removeGfxTimer(timers[2]);
        sequencer.addGfxTimer(timers[2]);
        sequencer.removeGfxTimer(timers[0]);
        sequencer.addGfxTimer(timers[0]);
        sequencer.addGfxTimer(late);
        timers.clear(); // the sequencer's list keeps them
    };
    clock.advance(100);
    pass();
    EXPECT_EQ(third.ticks, 1);
    EXPECT_EQ(second.ticks, 0);
    EXPECT_LE(first.ticks, 1);
    EXPECT_LE(added.ticks, 1);
    const int addedBefore = added.ticks;
    clock.advance(100);
    pass();
    EXPECT_EQ(third.ticks, 2);
    EXPECT_EQ(second.ticks, 0);
    EXPECT_EQ(added.ticks, addedBefore + 1);
    EXPECT_EQ(sequencer.getGfxTimerCount(), 3);
}

TEST_F(SequencerTest, TimerReportsHaveTheirTextForm)
{
    GfxTimer timer(nullptr);
    EXPECT_EQ(GfxTimerEvent(GfxTimerEvent::TIMER_TICKED, &timer).toString(), "GfxTimerEvent (id=TIMER_TICKED)");
    EXPECT_EQ(GfxTimerEvent(7, &timer).toString(), std::nullopt);
    EXPECT_EQ(timer.getInterval(), 1000);
    EXPECT_FALSE(timer.removeOnTick());
    EXPECT_EQ(timer.getActionCommand(), std::nullopt);
}

// ---- The tree

TEST_F(SequencerTest, MoveTopMostRaisesOnTheNextPassAndARemovedNodeStaysOut)
{
    TestNode root(QStringLiteral("root")), a(QStringLiteral("a")), b(QStringLiteral("b")), c(QStringLiteral("c"));
    root.addChild(&a);
    root.addChild(&b);
    root.addChild(&c);
    sequencer.setRoot(&root);
    sequencer.moveTopMost(&a);
    EXPECT_EQ(root.getChild(0), &a);
    pass();
    EXPECT_EQ(root.getChild(0), &b);
    EXPECT_EQ(root.getLastChild(), &a);

    TestNode alone(QStringLiteral("alone"));
    sequencer.moveTopMost(&alone);
    pass();
    EXPECT_EQ(alone.getParent(), nullptr);

    sequencer.moveTopMost(&b);
    root.removeChild(&b);
    pass();
    EXPECT_EQ(root.countChildren(), 2);
    EXPECT_FALSE(b.isChildMember());
    EXPECT_EQ(root.getChild(0), &c);
}

TEST_F(SequencerTest, MoveTopMostForgetsANodeDestroyedWhileQueued)
{
    TestNode root(QStringLiteral("root")), a(QStringLiteral("a")), c(QStringLiteral("c"));
    auto b = std::make_unique<TestNode>(QStringLiteral("b"));
    root.addChild(&a);
    root.addChild(b.get());
    root.addChild(&c);
    sequencer.setRoot(&root);
    sequencer.moveTopMost(b.get());
    sequencer.moveTopMost(&a);
    b.reset();
    pass();
    EXPECT_EQ(root.countChildren(), 2);
    EXPECT_EQ(root.getChild(0), &c);
    EXPECT_EQ(root.getLastChild(), &a);
}

TEST_F(SequencerTest, ADestroyedRootIsNeitherDrawnNorHit)
{
    auto root = std::make_unique<FillNode>(QStringLiteral("root"), Qt::red);
    root->setVisible(true);
    root->setClickable(true);
    root->setSize(10, 10);
    sequencer.setRoot(root.get());
    EXPECT_EQ(sequencer.hitTest(5, 5), root.get());
    root.reset();
    EXPECT_EQ(sequencer.getRoot(), nullptr);
    EXPECT_EQ(sequencer.hitTest(5, 5), nullptr);
    EXPECT_EQ(sequencer.toString(), "Sequencer list:\n");
    pass();
    EXPECT_EQ(at(5, 5), qRgb(0, 0, 0));

    // Destroyed by a timer of the same pass, before the drawing.
    root = std::make_unique<FillNode>(QStringLiteral("root"), Qt::red);
    root->setVisible(true);
    root->setSize(10, 10);
    sequencer.setRoot(root.get());
    TimerNotes listener;
    listener.onStopped = [&root] { root.reset(); };
    sequencer.addGfxTimer(std::make_shared<GfxTimer>(&listener, 10, true));
    clock.advance(10);
    pass();
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(at(5, 5), qRgb(0, 0, 0));
}

TEST_F(SequencerTest, AMutatorListenerMayDestroyNodesWhileTheTreeIsDrawn)
{
    TestNode root(QStringLiteral("root")); // 0 x 0: draws nothing itself
    auto doomed = std::make_unique<FillNode>(QStringLiteral("doomed"), Qt::red);
    FillNode after(QStringLiteral("after"), Qt::green);
    root.setVisible(true);
    doomed->setVisible(true);
    doomed->setBounds(0, 0, 10, 10);
    after.setVisible(true);
    after.setBounds(20, 0, 10, 10);
    root.addChild(doomed.get());
    root.addChild(&after);
    sequencer.setRoot(&root);
    RecordingMutator fade(doomed.get());
    OnMutatorEnd listener;
    listener.action = [&doomed] { doomed.reset(); };
    fade.setMutatorListener(&listener);
    fade.start(1);

    // The fade ends on this pass and its node goes before it is drawn; the
    // node after it is drawn all the same.
    clock.advance(10'000);
    pass();
    EXPECT_EQ(doomed, nullptr);
    EXPECT_EQ(fade.getAnimation(), nullptr);
    EXPECT_EQ(at(5, 5), qRgb(0, 0, 0));
    EXPECT_EQ(at(25, 5), qRgb(0, 255, 0));
}

TEST_F(SequencerTest, WalksSurviveWhateverTheCodeTheyCallDoesToTheTree)
{
    // The holder's mutator ends during the pass and its listener (or the
    // holder's own drawing) runs the action; the pass must end, draw each
    // node at most once and none that left before the walk got to it. A node
    // made meanwhile waits for the next pass; `next` is that pass.
    using Action = void (*)(WalkScene&, Sequencer&);
    const struct {
        const char* what;
        const char* holder;
        bool whileDrawing;
        Action action;
        QStringList drawn;
        QStringList next;
    } cases[] = {
        {"the first child takes itself out",
         "a",
         false,
         [](WalkScene& w, Sequencer&) { w.root.removeChild(&w.node("a")); },
         {"b", "b1", "c"},
         {"b", "b1", "c"}},
        {"a node takes out its next sibling",
         "a",
         false,
         [](WalkScene& w, Sequencer&) { w.root.removeChild(&w.node("b")); },
         {"a", "c"},
         {"a", "c"}},
        {"a node takes out the ring's first child",
         "b",
         false,
         [](WalkScene& w, Sequencer&) { w.root.removeChild(&w.node("a")); },
         {"a", "b", "b1", "c"},
         {"b", "b1", "c"}},
        {"a node's drawing takes out its next sibling",
         "a",
         true,
         [](WalkScene& w, Sequencer&) { w.root.removeChild(&w.node("b")); },
         {"a", "c"},
         {"a", "c"}},
        {"a node takes itself out",
         "b",
         false,
         [](WalkScene& w, Sequencer&) { w.root.removeChild(&w.node("b")); },
         {"a", "c"},
         {"a", "c"}},
        {"a child takes out its parent",
         "b1",
         false,
         [](WalkScene& w, Sequencer&) { w.root.removeChild(&w.node("b")); },
         {"a", "b", "b1", "c"},
         {"a", "c"}},
        {"a node destroys its next sibling",
         "a",
         false,
         [](WalkScene& w, Sequencer&) { w.destroy("b"); },
         {"a", "c"},
         {"a", "c"}},
        {"a node destroys itself",
         "b",
         false,
         [](WalkScene& w, Sequencer&) { w.destroy("b"); },
         {"a", "c"},
         {"a", "c"}},
        {"a node's drawing destroys itself",
         "b",
         true,
         [](WalkScene& w, Sequencer&) { w.destroy("b"); },
         {"a", "b", "c"},
         {"a", "c"}},
        {"a child destroys its parent",
         "b1",
         false,
         [](WalkScene& w, Sequencer&) { w.destroy("b"); },
         {"a", "b", "c"},
         {"a", "c"}},
        {"a node destroys the ring's first child",
         "c",
         false,
         [](WalkScene& w, Sequencer&) { w.destroy("a"); },
         {"a", "b", "b1", "c"},
         {"b", "b1", "c"}},
        {"a node raises itself to the top",
         "a",
         false,
         [](WalkScene& w, Sequencer&) {
             w.root.removeChild(&w.node("a"));
             w.root.addChild(&w.node("a"));
         },
         {"a", "b", "b1", "c"},
         {"b", "b1", "c", "a"}},
        {"a node raises its next sibling",
         "a",
         false,
         [](WalkScene& w, Sequencer&) {
             w.root.removeChild(&w.node("b"));
             w.root.addChild(&w.node("b"));
         },
         {"a", "c", "b", "b1"},
         {"a", "c", "b", "b1"}},
        {"a node moves a later one into another ring",
         "a",
         false,
         [](WalkScene& w, Sequencer&) { w.node("b").addChild(&w.node("c")); },
         {"a", "b", "b1", "c"},
         {"a", "b", "b1", "c"}},
        {"a node queues another to be raised",
         "b",
         false,
         [](WalkScene& w, Sequencer& s) { s.moveTopMost(&w.node("a")); },
         {"a", "b", "b1", "c"},
         {"b", "b1", "c", "a"}},
        {"a node adds one",
         "a",
         false,
         [](WalkScene& w, Sequencer&) { w.root.addChild(&w.add("d")); },
         {"a", "b", "b1", "c"},
         {"a", "b", "b1", "c", "d"}},
        {"a node adds one that adds another as it is drawn, and so on",
         "a",
         false,
         [](WalkScene& w, Sequencer&) { w.spawnChain(0); },
         {"a", "b", "b1", "c"},
         {"a", "b", "b1", "c", "d0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WalkScene scene;
        Sequencer sequencer(100, 100);
        sequencer.setRoot(&scene.root);
        NotedNode& holder = scene.node(c.holder);
        Sequencer* s = &sequencer;
        WalkScene* w = &scene;
        RecordingMutator fade(&holder);
        OnMutatorEnd listener;
        if (c.whileDrawing)
            holder.onDraw = [&c, w, s] { c.action(*w, *s); };
        else
            listener.action = [&c, w, s] { c.action(*w, *s); };
        fade.setMutatorListener(&listener);
        fade.start(1);
        clock.advance(10'000);

        passOrDie(sequencer, frame);
        EXPECT_EQ(std::exchange(scene.drawn, {}), c.drawn);
        passOrDie(sequencer, frame);
        EXPECT_EQ(scene.drawn, c.next);
    }
}

TEST_F(SequencerTest, MutatorListenersMayChangeTheListOfTheirNode)
{
    // The first mutator ends during the pass and its listener acts on the
    // node's list; the others run on. Each is updated at most once a pass,
    // none after it was removed or destroyed; one added may wait a pass.
    struct Mutators {
        explicit Mutators(Animation* node) : first(node), second(node, 100'000), third(node, 100'000) {}
        RecordingMutator first;
        RecordingMutator second;
        std::unique_ptr<RecordingMutator> doomed;
        RecordingMutator third;
        std::unique_ptr<RecordingMutator> added;
    };
    using Action = void (*)(std::unique_ptr<TestNode>&, Mutators&);
    const struct {
        const char* what;
        Action action;
        int second, doomed, third, added; // updates on the pass; -1: none there
    } cases[] = {
        {"it removes itself", [](auto& n, Mutators& m) { n->removeMutator(&m.first); }, 1, 1, 1, -1},
        {"it removes the next one", [](auto& n, Mutators& m) { n->removeMutator(&m.second); }, 0, 1, 1, -1},
        {"it destroys a later one", [](auto&, Mutators& m) { m.doomed.reset(); }, 1, -1, 1, -1},
        {"it adds one",
         [](auto& n, Mutators& m) {
             m.added = std::make_unique<RecordingMutator>(n.get(), 100'000);
             m.added->start(1);
         },
         1, 1, 1, 0},
        {"it destroys the node", [](auto& n, Mutators&) { n.reset(); }, 0, 0, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto node = std::make_unique<TestNode>(QStringLiteral("n"));
        node->setVisible(true);
        Sequencer sequencer(10, 10);
        sequencer.setRoot(node.get());
        Mutators m(node.get());
        // Listed after the second and before the third.
        node->removeMutator(&m.third);
        m.doomed = std::make_unique<RecordingMutator>(node.get(), 100'000);
        node->addMutator(&m.third);
        OnMutatorEnd listener;
        listener.action = [&] { c.action(node, m); };
        m.first.setMutatorListener(&listener);
        for (RecordingMutator* each : {&m.first, &m.second, m.doomed.get(), &m.third})
            each->start(1);
        clock.advance(10'000);

        passOrDie(sequencer, frame);
        EXPECT_EQ(m.first.times.size(), 1u);
        EXPECT_EQ(m.second.times.size(), static_cast<size_t>(c.second));
        EXPECT_EQ(m.third.times.size(), static_cast<size_t>(c.third));
        EXPECT_EQ(m.doomed ? static_cast<int>(m.doomed->times.size()) : -1, c.doomed);
        if (m.added) {
            EXPECT_LE(m.added->times.size(), 1u);
            const size_t before = m.added->times.size();
            passOrDie(sequencer, frame);
            EXPECT_EQ(m.added->times.size(), before + 1);
        }
        EXPECT_EQ(c.added < 0, m.added == nullptr);
    }
}

TEST_F(SequencerTest, HiddenSubtreeMutatorsWaitButTheirClockRuns)
{
    TestNode root(QStringLiteral("root")), hidden(QStringLiteral("hidden")), leaf(QStringLiteral("leaf"));
    root.setVisible(true);
    hidden.setVisible(true);
    leaf.setVisible(true);
    root.addChild(&hidden);
    hidden.addChild(&leaf);
    sequencer.setRoot(&root);
    RecordingMutator mutator(&leaf);
    mutator.start(1);

    clock.advance(100);
    pass();
    EXPECT_EQ(mutator.times, std::vector<int64_t>{100});
    hidden.setVisible(false);
    clock.advance(200);
    pass();
    EXPECT_EQ(mutator.times, std::vector<int64_t>{100});
    hidden.setVisible(true);
    clock.advance(100);
    pass();
    EXPECT_EQ(mutator.times, (std::vector<int64_t>{100, 400}));
}

TEST_F(SequencerTest, PivotedRotationTurnsAboutThePivot)
{
    FillNode bar(QStringLiteral("bar"), Qt::red);
    bar.setVisible(true);
    bar.setBounds(40, 40, 20, 10); // centre (50, 45)
    bar.setPivot(0.5);
    bar.setAngle(90);
    sequencer.setRoot(&bar);
    sequencer.setFillColor(QColor(Qt::black));
    pass();
    // Turned upright: x 45..55, y 35..55.
    EXPECT_EQ(qRed(at(50, 37)), 255);
    EXPECT_EQ(qRed(at(50, 53)), 255);
    EXPECT_EQ(qRed(at(42, 45)), 0);
    EXPECT_EQ(qRed(at(58, 45)), 0);

    // Scaled by 2 about its top-left corner (pivot 0) instead.
    bar.setAngle(0);
    bar.setPivot(0.0);
    bar.setScale(2.0);
    pass();
    EXPECT_EQ(qRed(at(78, 58)), 255);
    EXPECT_EQ(qRed(at(82, 45)), 0);
}

TEST_F(SequencerTest, OpacityIsTheProductDownTheTreeAndChildrenFollowAZeroSizedParent)
{
    TestNode holder(QStringLiteral("holder")); // 0 x 0: draws nothing itself
    FillNode half(QStringLiteral("half"), Qt::white);
    FillNode quarter(QStringLiteral("quarter"), Qt::white);
    holder.setVisible(true);
    half.setVisible(true);
    quarter.setVisible(true);
    holder.setLocation(10, 10);
    half.setBounds(0, 0, 20, 20);
    half.setOpacity(0.5);
    quarter.setBounds(30, 0, 20, 20); // under `half`: at canvas (40, 10)
    quarter.setOpacity(0.5);
    holder.addChild(&half);
    half.addChild(&quarter);
    sequencer.setRoot(&holder);
    sequencer.setFillColor(QColor(Qt::black));
    pass();
    EXPECT_NEAR(qGreen(at(15, 15)), 128, 1);
    EXPECT_NEAR(qGreen(at(45, 15)), 64, 1);
    EXPECT_EQ(qGreen(at(5, 5)), 0);
}

TEST_F(SequencerTest, TextFormListsEveryNodeInDrawingOrder)
{
    EXPECT_EQ(sequencer.toString(), "Sequencer list:\n");
    TestNode a(QStringLiteral("A")), b(QStringLiteral("B"));
    a.setBounds(0, 0, 10, 10);
    b.setBounds(1, 1, 2, 2);
    a.addChild(&b);
    sequencer.setRoot(&a);
    EXPECT_EQ(sequencer.toString(), "Sequencer list:\n  A [0,0,10,10]\n    B [1,1,2,2]\n");
    RedrawEvent event(RedrawEvent::SCREEN_DRAWN, &sequencer);
    EXPECT_EQ(event.toString(),
              "RedrawEvent (id=SCREEN_DRAWN, source=Sequencer list:\n  A [0,0,10,10]\n    B [1,1,2,2]\n)\n");
}

TEST(SequencerFrameRate, ClampsBeforeItBecomesAnInteger)
{
    constexpr int32_t max = std::numeric_limits<int32_t>::max();
    const struct {
        int64_t frames;
        int64_t elapsed;
        int32_t shown;
    } cases[] = {{1, 0, max}, {60, 1000, 60}, {7, 2000, 3}, {int64_t{1} << 40, 1, max}, {5, -1000, -5}};
    for (const auto& c : cases)
        EXPECT_EQ(Sequencer::frameRate(c.frames, c.elapsed), c.shown) << c.frames << " frames in " << c.elapsed;
}

TEST_F(SequencerTest, FrameRateShownInTheStartingMillisecondDrawsText)
{
    sequencer.setSleepTime(0); // restarts the count now
    sequencer.setFpsShown(true);
    pass(); // the same millisecond: the quotient is infinite
    bool drawn = false;
    for (int x = 20; x < 100 && !drawn; ++x)
        for (int y = 15; y < 32 && !drawn; ++y)
            drawn = qRed(at(x, y)) > 128;
    EXPECT_TRUE(drawn);
    EXPECT_EQ(sequencer.getFramesDrawn(), 1);
}

// ---- The frame loop

TEST(SequencerLoop, FailingNodeStopsTheLoop)
{
    Sequencer sequencer(40, 40);
    FillNode node(QStringLiteral("bad"), Qt::red);
    node.setVisible(true);
    node.setSize(10, 10);
    node.fail = true;
    sequencer.setRoot(&node);
    sequencer.setSleepTime(1);
    sequencer.start();
    // A safety net: the loop stops at its first frame.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sequencer.isRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(sequencer.isRunning());
    sequencer.stop();
}

class BlockingRedraw : public RedrawListener {
public:
    void handleRedrawEvent(const RedrawEvent& event) override
    {
        ++frames;
        EXPECT_EQ(event.getID(), RedrawEvent::SCREEN_DRAWN);
        if (frames == 3 && waitFor != nullptr)
            released = waitFor->wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }
    std::atomic<int> frames{0};
    std::shared_future<void>* waitFor = nullptr;
    std::atomic<bool> released{false};
};

TEST(SequencerLoop, SceneIsUnlockedWhileRedrawListenersRun)
{
    Sequencer sequencer(40, 40);
    std::promise<void> go;
    std::shared_future<void> goFuture = go.get_future().share();
    BlockingRedraw listener;
    listener.waitFor = &goFuture;
    sequencer.addRedrawListener(&listener);
    sequencer.start();
    while (listener.frames < 3)
        std::this_thread::yield();
    // The listener waits for this thread; this thread needs the scene.
    {
        auto scene = sequencer.lockScene();
        go.set_value();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (listener.frames < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sequencer.stop();
    EXPECT_TRUE(listener.released);
    EXPECT_GE(listener.frames, 5);
}

// Runs its action on each report of the mutator it listens to.
class OnMutatorEvent : public MutatorListener {
public:
    void handleMutatorEvent(const MutatorEvent& event) override
    {
        if (event.getID() == MutatorEvent::MUTATOR_LOOPED)
            action();
    }
    std::function<void()> action;
};

// Without key frames: every update starts a new loop and reports it.
class PulseMutator : public Mutator {
public:
    explicit PulseMutator(Animation* node) : Mutator(node, nullptr) {}

protected:
    void mutate(int64_t) override {}
};

class CountingRedraw : public RedrawListener {
public:
    void handleRedrawEvent(const RedrawEvent&) override { ++reports; }
    std::atomic<int64_t> reports{0};
};

// A scene that retires one node per pass (particles, bullets: a listener
// destroys the oldest sprite and makes a new one) shows and reports every
// pass, not only those in which nothing was destroyed.
TEST(SequencerLoop, EveryPassIsShownAlsoWhenItDestroysANode)
{
    TestNode root(QStringLiteral("root")); // 0 x 0: draws nothing itself
    root.setVisible(true);
    std::deque<std::unique_ptr<FillNode>> sprites;
    int64_t retired = 0; // loop thread
    const auto spawn = [&] {
        sprites.push_back(std::make_unique<FillNode>(QStringLiteral("sprite"), Qt::green));
        sprites.back()->setVisible(true);
        sprites.back()->setBounds(static_cast<int>(retired % 30), 0, 10, 10);
        root.addChild(sprites.back().get());
    };
    for (int i = 0; i < 5; ++i)
        spawn();
    PulseMutator pulse(&root);
    OnMutatorEvent listener;
    listener.action = [&] {
        sprites.pop_front();
        ++retired;
        spawn();
    };
    pulse.setMutatorListener(&listener);
    pulse.start(-1);

    CountingRedraw redraws;
    Sequencer sequencer(40, 40);
    sequencer.setRoot(&root);
    sequencer.setSleepTime(1);
    sequencer.addRedrawListener(&redraws);
    sequencer.start();
    // A safety net only: the loop runs these passes in well under a second.
    constexpr int64_t passes = 50;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sequencer.getFramesDrawn() < passes && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    sequencer.stop();
    const int64_t drawn = sequencer.getFramesDrawn();
    EXPECT_GE(drawn, passes);
    EXPECT_EQ(retired, drawn);
    EXPECT_EQ(redraws.reports, drawn);
}

// Routed events and application threads share the scene with a loop that
// never sleeps: input gets through, and tree changes under lockScene() are
// safe while the loop draws.
TEST(SequencerLoop, InputAndTreeChangesGetTheSceneFromALoopThatNeverSleeps)
{
    Sequencer sequencer(100, 100);
    FillNode root(QStringLiteral("root"), Qt::blue);
    root.setVisible(true);
    root.setFocusable(true);
    root.setSize(100, 100);
    QStringList notes;
    root.notes = &notes;
    sequencer.setRoot(&root);
    sequencer.setSleepTime(0);
    sequencer.start();

    std::atomic<bool> done{false};
    std::thread builder([&] {
        std::vector<std::unique_ptr<FillNode>> made;
        while (!done) {
            auto scene = sequencer.lockScene();
            if (made.size() < 50) {
                made.push_back(std::make_unique<FillNode>(QStringLiteral("n"), Qt::green));
                made.back()->setVisible(true);
                made.back()->setSize(5, 5);
                root.addChild(made.back().get());
            } else {
                made.clear(); // each leaves the ring as it goes
            }
        }
        auto scene = sequencer.lockScene();
        made.clear();
    });
    for (int i = 0; i < 200; ++i) {
        MouseEvent press(MouseEvent::MOUSE_PRESSED, &sequencer, 0, 0, 50, 50, 1, false, MouseEvent::BUTTON1);
        sequencer.mousePressed(press);
        MouseEvent release(MouseEvent::MOUSE_RELEASED, &sequencer, 0, 0, 50, 50, 1, false, MouseEvent::BUTTON1);
        sequencer.mouseReleased(release);
    }
    // The presses can all be done before the loop first gets the scene: let
    // it draw while the builder still contends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sequencer.getFramesDrawn() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    done = true;
    builder.join();
    sequencer.stop();
    EXPECT_GE(notes.count(QStringLiteral("root:mouse")), 400);
    EXPECT_EQ(notes.count(QStringLiteral("root:focus")), 1);
    EXPECT_GT(sequencer.getFramesDrawn(), 0);
}

// What outlives a sequencer keeps its weak handle; a pointer locked from it
// keeps the sequencer whole until released, even once the destructor began.
TEST(SequencerLoop, DestructorWaitsForPointersLockedFromItsWeakHandle)
{
    auto sequencer = std::make_unique<Sequencer>(8, 8);
    const SequencerHandle handle = sequencer->weakHandle();
    std::promise<void> locked;
    std::atomic<bool> released{false};
    std::thread user([&] {
        const SequencerHandle::Locked held = handle.lock();
        EXPECT_EQ(held.get(), sequencer.get());
        locked.set_value();
        // Until the destructor has closed the handle (a safety net: one that
        // never does fails here rather than hanging).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (handle.lock() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_FALSE(handle.lock()) << "the destructor left its handle open";
        held->addGfxTimer(std::make_shared<GfxTimer>(nullptr, 10, true));
        EXPECT_EQ(held->getGfxTimerCount(), 1);
        released = true;
    });
    locked.get_future().wait();
    sequencer.reset();
    EXPECT_TRUE(released);
    user.join();
    EXPECT_FALSE(handle.lock());
    EXPECT_FALSE(SequencerHandle().lock());
}

// Nodes that take the focus and the pointer, destroyed by another thread
// under lockScene() while input is routed and the loop sends repeat ticks:
// nothing reaches them afterwards.
TEST(SequencerLoop, NodesDestroyedUnderTheSceneLockAreNotReachedAfterwards)
{
    Sequencer sequencer(100, 100);
    TestNode root(QStringLiteral("root")); // neither focusable nor clickable
    root.setVisible(true);
    root.setSize(100, 100);
    QStringList notes; // under the scene lock
    sequencer.setRoot(&root);
    sequencer.setMouseTickDelay(Sequencer::MINIMUM_MOUSE_TICK_DELAY);
    sequencer.setSleepTime(1);
    sequencer.start();

    // Each node is destroyed once it has the focus (and so the pointer and
    // the held button's ticks) and while the input goes on.
    constexpr int rounds = 40;
    const QString focusNote = QStringLiteral("n:focus");
    std::atomic<bool> done{false};
    std::thread builder([&] {
        for (int round = 0; round < rounds; ++round) {
            auto node = std::make_unique<TestNode>(QStringLiteral("n"));
            qsizetype before = 0;
            {
                auto scene = sequencer.lockScene();
                node->setVisible(true);
                node->setFocusable(true);
                node->setSize(10, 10);
                node->notes = &notes;
                root.addChild(node.get());
                sequencer.moveTopMost(node.get());
                before = notes.count(focusNote);
            }
            // A safety net: the presses below give it the focus at once.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            bool focused = false;
            while (!focused && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
                auto scene = sequencer.lockScene();
                focused = notes.count(focusNote) > before;
            }
            auto scene = sequencer.lockScene();
            node.reset();
            if (!focused) {
                ADD_FAILURE() << "node " << round << " never got the focus";
                break;
            }
        }
        done = true;
    });
    const auto route = [&](int32_t id, void (Sequencer::*entry)(MouseEvent&)) {
        const int32_t button = id == MouseEvent::MOUSE_PRESSED ? MouseEvent::BUTTON1 : MouseEvent::NOBUTTON;
        MouseEvent e(id, &sequencer, 0, 0, 5, 5, 1, false, button);
        (sequencer.*entry)(e);
    };
    while (!done) {
        route(MouseEvent::MOUSE_PRESSED, &Sequencer::mousePressed); // held: ticks follow
        KeyEvent key(KeyEvent::KEY_PRESSED, &sequencer, 0, 0, KeyEvent::VK_A, u'a');
        sequencer.keyPressed(key);
        route(MouseEvent::MOUSE_MOVED, &Sequencer::mouseMoved);
        std::this_thread::yield();
    }
    builder.join();
    sequencer.stop();
    EXPECT_GE(notes.count(focusNote), rounds);
    EXPECT_EQ(sequencer.getFocusOwner(), nullptr);
    EXPECT_EQ(sequencer.getMouseOver(), nullptr);
}

} // namespace
