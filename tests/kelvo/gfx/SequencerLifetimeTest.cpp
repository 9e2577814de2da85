// Who may destroy what, and on which thread, while a sequencer runs: removed
// nodes destroyed without the scene lock, former parents destroyed on the
// loop, redraw listeners removed and deleted at once, and the sequencer
// itself destroyed from its handlers and listeners.
#include "kelvo/gfx/Sequencer.h"

#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/GfxTimer.h"
#include "kelvo/gfx/GfxTimerEvent.h"
#include "kelvo/gfx/GfxTimerListener.h"
#include "kelvo/gfx/KeyFrame.h"
#include "kelvo/gfx/Mutator.h"
#include "kelvo/gfx/MutatorEvent.h"
#include "kelvo/gfx/MutatorListener.h"
#include "kelvo/gfx/RedrawEvent.h"
#include "kelvo/gfx/RedrawListener.h"
#include "kelvo/gfx/TestNode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace libs::kelvo::gfx;
using kelvo_test::TestNode;

namespace {

// A safety net for waits that the fault under test would make endless.
constexpr auto patience = std::chrono::seconds(30);

class RedrawAction : public RedrawListener {
public:
    explicit RedrawAction(std::function<void()> action) : action_(std::move(action)) {}
    void handleRedrawEvent(const RedrawEvent&) override { action_(); }

private:
    std::function<void()> action_;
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

private:
    void called()
    {
        ++calls;
        for (int i = 0; i < 50; ++i)
            std::this_thread::yield();
    }
};

// Repeats: a fresh listener is added, called at least twice (a timer also
// hears its start on this thread), removed on this
// thread while the loop goes on, and deleted at once.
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

} // namespace
