// The sequencer's frame loop: starting and stopping its thread, and each
// pass (move-to-top, timers, repeat ticks, the tree with its mutators, the
// frame rate, the cursor) drawn into the back image and shown. The scene's
// state and its listeners are in Sequencer.cpp, the routing in
// SequencerRouting.cpp.
#include "kelvo/gfx/Sequencer.h"

#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/GfxTimer.h"
#include "kelvo/gfx/GfxTimerEvent.h"
#include "kelvo/gfx/GfxTimerListener.h"
#include "kelvo/gfx/ImageManager.h"
#include "kelvo/gfx/MouseCursor.h"
#include "kelvo/gfx/MouseEvent.h"
#include "kelvo/gfx/Mutator.h"
#include "kelvo/util/CallFrame.h"
#include "kelvo/util/Clock.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/util/Latch.h"
#include "detail/NodeWatch.h"
#include "detail/SceneWalk.h"
#include "detail/SequencerCanvas.h"

#include <QCoreApplication>
#include <QPainter>
#include <QThread>
#include <QTransform>

#include <array>
#include <chrono>
#include <vector>

namespace libs::kelvo::gfx {

using detail::walkScene;
using util::Clock;
using util::Debugger;

namespace {

// Advances the node's mutators as the walk reaches it; false when their
// listeners destroyed the node.
bool updateMutators(Animation* node, int64_t now)
{
    // The list as the walk found it: a mutator added meanwhile waits for the
    // next pass. Most nodes have one or two.
    std::array<Mutator*, 4> few{};
    std::vector<Mutator*> many;
    const int32_t count = node->getMutators();
    Mutator** list = few.data();
    if (static_cast<size_t>(count) > few.size()) {
        many.resize(static_cast<size_t>(count));
        list = many.data();
    }
    for (int32_t i = 0; i < count; ++i)
        list[i] = node->getMutator(i);
    // Once a listener changed something, each mutator is looked for again:
    // it may have been removed or destroyed.
    const uint64_t& changes = detail::treeChangesHere;
    const uint64_t before = changes;
    const auto listed = [node](const Mutator* mutator) {
        for (int32_t i = 0, n = node->getMutators(); i < n; ++i)
            if (node->getMutator(i) == mutator)
                return true;
        return false;
    };
    for (int32_t i = 0; i < count; ++i) {
        Mutator* mutator = list[i];
        if (mutator == nullptr || (changes != before && !listed(mutator)) || !mutator->isRunning())
            continue;
        if (!util::callOut(node, [&] { mutator->update(now); }))
            return false;
    }
    return true;
}

} // namespace

// ---- The frame loop

void Sequencer::start()
{
    std::lock_guard lock(loopLock_);
    // A loop still in thread_ counts as started until a stop takes it out,
    // also while it ends: a stop waiting for it never meets a newer one.
    if (thread_.joinable())
        return;
    running_ = true;
    auto ended = std::make_shared<util::Latch>();
    loopEnded_ = ended;
    thread_ = std::thread([this, ended] {
        loopId_ = std::this_thread::get_id();
        // unframed: the sequencer is never destroyed on its own loop's
        // thread (the destructor refuses there), and stop() waits for it
        loop();
        // Cleared before the end is told: a start may then begin the next loop.
        loopId_ = std::thread::id();
        ended->set();
    });
}

void Sequencer::setRunning(bool running)
{
    running_ = running;
    if (!running) {
        {
            std::lock_guard lock(pauseLock_);
            pauseWake_.notify_all();
        }
        // The loop may be waiting for the scene that this thread holds.
        sceneLock_->wake();
    }
}

void Sequencer::stop()
{
    std::shared_ptr<util::Latch> ended;
    std::thread::id loop;
    {
        // The loop told to end is the one this stop waits for: a start on
        // another thread cannot slip a newer loop in between.
        std::lock_guard lock(loopLock_);
        setRunning(false);
        if (!thread_.joinable() || onLoopThread())
            return;
        ended = loopEnded_;
        loop = thread_.get_id();
    }
    // A redraw listener may wait for a queued call to the GUI thread, or for
    // a call of this thread's in a listener list's removal.
    ended->wait(loop);
    // Several stops may wait for one loop; the first one back joins it, and
    // one that finds a newer loop there leaves that one alone.
    std::thread finished;
    {
        std::lock_guard lock(loopLock_);
        if (thread_.joinable() && loopEnded_ == ended)
            finished = std::move(thread_);
    }
    // It has told its end: nothing is left to it but returning, so this
    // join waits for nothing that could wait for this thread.
    if (finished.joinable())
        finished.join();
}

bool Sequencer::onLoopThread() const
{
    // The loop notes its own id: `thread_` is written by start() on another
    // thread, perhaps after the loop has begun.
    return loopId_.load() == std::this_thread::get_id();
}

std::unique_lock<detail::SceneMutex> Sequencer::lockSceneWhileRunning()
{
    if (!sceneLock_->lockUnless([this] { return !running_; }))
        return std::unique_lock<detail::SceneMutex>();
    return std::unique_lock(*sceneLock_, std::adopt_lock);
}

void Sequencer::loop()
{
    loopOwner = this;
    const struct LoopEnd {
        ~LoopEnd() { loopOwner = nullptr; }
    } loopEnd;
    {
        auto scene = lockSceneWhileRunning();
        if (!scene.owns_lock())
            return;
        const int64_t now = Clock::steadyTimeMillis();
        startTime_.store(now, std::memory_order_relaxed);
        updateTime_.store(now, std::memory_order_relaxed);
    }
    while (running_) {
        // Routed events waiting for the scene go first, so that input is
        // never starved by a loop that does not sleep.
        while (inputWaiting_.load() > 0 && running_)
            std::this_thread::yield();
        const bool ran = Debugger::guarded(
            Debugger::DEBUG, [] { return QStringLiteral("Sequencer: the frame loop"); },
            [&] {
                {
                    QPainter painter(&back_);
                    auto scene = lockSceneWhileRunning();
                    if (!scene.owns_lock())
                        return;
                    drawPass(&painter);
                }
                // Every pass is shown: a node that a listener destroyed while
                // the tree was drawn is simply missing from its picture.
                presentFrame();
                pause();
                // unframed: on the loop's thread nothing destroys the sequencer
                processRedrawEvent(redrawEvent_);
            });
        if (!ran)
            running_ = false;
    }
}

void Sequencer::pause()
{
    const int32_t ms = sleepTime_;
    if (ms <= 0) {
        std::this_thread::yield();
        return;
    }
    std::unique_lock lock(pauseLock_);
    pauseWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !running_; });
}

void Sequencer::presentFrame()
{
    {
        std::lock_guard lock(frameLock_);
        std::swap(back_, front_);
    }
    // The canvas goes only after the loop has ended (see canvasGone).
    if (detail::SequencerCanvas* canvas = canvas_.load(std::memory_order_acquire))
        canvas->requestShow();
}

void Sequencer::paintShownFrame(QPainter& painter)
{
    std::lock_guard lock(frameLock_);
    painter.drawImage(0, 0, front_);
}

void Sequencer::runPass(QPainter* context)
{
    // By hand on the GUI thread, a listener of the pass may destroy the
    // sequencer; the pass then ends there.
    underScene([&] { drawPass(context); });
}

void Sequencer::drawPass(QPainter* context)
{
    // The scene lock is held. After each step that calls program code the
    // pass asks whether that code destroyed the sequencer (by hand on the GUI
    // thread; on the loop's own thread destroying it is refused).
    moveQueuedToTop();
    const int64_t now = Clock::steadyTimeMillis();
    updateTime_.store(now, std::memory_order_relaxed);
    runTimers(now);
    if (destroyedWithin(this))
        return;
    sendRepeatTicks(now);
    if (destroyedWithin(this))
        return;
    if (fillColor_)
        context->fillRect(0, 0, width_, height_, *fillColor_);
    drawTree(context, now);
    if (destroyedWithin(this))
        return;
    // Once a pass; setSleepTime() may restart the count meanwhile.
    framesDrawn_.fetch_add(1, std::memory_order_relaxed);
    if (fpsShown_)
        drawFrameRate(context, now);
    if (mouseCursor_)
        mouseCursor_->update(context, this);
}

void Sequencer::moveQueuedToTop()
{
    std::deque<AnimationRef> queued;
    {
        std::lock_guard lock(transformsLock_);
        queued.swap(transforms_);
    }
    for (const AnimationRef& ref : queued) {
        Animation* node = ref.get();
        // A node taken out of the tree (or destroyed) since it was queued stays out.
        if (node == nullptr || !node->isChildMember())
            continue;
        Animation* parent = node->getParent();
        parent->removeChild(node);
        parent->addChild(node);
    }
}

void Sequencer::runTimers(int64_t now)
{
    // Timer listeners may destroy the sequencer (by hand on the GUI thread;
    // on the loop's own thread that is refused).
    const util::CallFrame<Sequencer> frame(this);
    std::vector<std::shared_ptr<GfxTimer>> timers;
    {
        std::lock_guard lock(timersLock_);
        timers = gfxTimers_;
    }
    // From the last to the first, skipping timers that an earlier listener
    // of this pass removed.
    for (auto it = timers.rbegin(); it != timers.rend(); ++it) {
        const std::shared_ptr<GfxTimer>& timer = *it;
        if (!isRegistered(timer))
            continue;
        GfxTimerListener* listener = timer->getListener();
        const int64_t interval = timer->getInterval();
        const int64_t due = timer->getStartTime() + interval;
        if (listener == nullptr || now < due)
            continue;
        // A failing timer must not stop the others nor the loop.
        Debugger::guarded(
            Debugger::DEBUG, [] { return QStringLiteral("Sequencer: a timer listener"); },
            [&] {
                if (timer->removeOnTick()) {
                    removeGfxTimer(timer);
                    return;
                }
                listener->handleGfxTimerEvent(GfxTimerEvent(GfxTimerEvent::TIMER_TICKED, timer.get()));
                const int64_t late = now - due;
                if (interval > 0) {
                    // A listener that removed its timer has heard its last report.
                    for (int64_t extra = late / interval; extra > 0 && !frame.gone() && isRegistered(timer); --extra)
                        listener->handleGfxTimerEvent(GfxTimerEvent(GfxTimerEvent::TIMER_TICKED, timer.get()));
                    timer->setStartTime(now - late % interval);
                } else {
                    timer->setStartTime(now);
                }
            });
        if (frame.gone())
            return;
    }
}

bool Sequencer::isRegistered(const std::shared_ptr<GfxTimer>& timer) const
{
    std::lock_guard lock(timersLock_);
    return std::find(gfxTimers_.begin(), gfxTimers_.end(), timer) != gfxTimers_.end();
}

void Sequencer::sendRepeatTicks(int64_t now)
{
    if (!mouseOver_ || now <= mouseUpdateTime_ + mouseTickDelay_)
        return;
    const struct {
        bool held;
        int32_t mask;
        int32_t button;
    } buttons[] = {{leftPressed_, InputEvent::BUTTON1_DOWN_MASK, MouseEvent::BUTTON1},
                   {middlePressed_, InputEvent::BUTTON2_DOWN_MASK, MouseEvent::BUTTON2},
                   {rightPressed_, InputEvent::BUTTON3_DOWN_MASK, MouseEvent::BUTTON3}};
    for (const auto& b : buttons) {
        // A handler may move the pointer's node away or destroy it; the tick
        // goes where it is now.
        Animation* node = mouseOver_.get();
        if (!b.held || node == nullptr)
            continue;
        MouseEvent tick(MOUSE_TICKED, this, now, b.mask, mousePressX_, mousePressY_, 1, false, b.button);
        deliverMouse(node, tick);
        if (destroyedWithin(this))
            return;
    }
    mouseUpdateTime_ = now;
}

void Sequencer::drawTree(QPainter* context, int64_t now)
{
    Animation* root = root_.get();
    if (root == nullptr)
        return;
    struct Context {
        QTransform transform;
        double opacity;
        const Animation* owner; // whose children get this context
    };
    const Animation* above = root->getParent();
    const Context base{context->transform(), above != nullptr ? above->getAbsoluteOpacity() : 1.0, above};
    // Mutators and nodes call program code, which may change the tree in any
    // way (a faded-out dialog taken out or destroyed, say): the walk copes,
    // and a visit touches its node only while it lives.
    const auto walk = [&](Animation* node, const Context& parent) -> std::optional<Context> {
        // Once program code destroyed the sequencer the walk visits nothing.
        if (destroyedWithin(this) || !node->isVisible())
            return std::nullopt;
        if (node->getMutators() > 0) {
            const uint64_t before = detail::treeChangesHere;
            if (!updateMutators(node, now) || destroyedWithin(this))
                return std::nullopt;
            // A listener that took the node out of the tree hides it now.
            if (detail::treeChangesHere != before && node != root
                && (!node->isChildMember() || node->getParent() != parent.owner))
                return std::nullopt;
        }
        const Rectangle bounds = node->getBounds();
        const double px = node->getPivotX() * bounds.width;
        const double py = node->getPivotY() * bounds.height;
        Context own{parent.transform, parent.opacity * node->getOpacity(), node};
        own.transform.translate(px + bounds.x, py + bounds.y);
        own.transform.rotate(node->getAngle());
        own.transform.scale(node->getScaleX(), node->getScaleY());
        own.transform.translate(-px, -py);
        if (bounds.width > 0 && bounds.height > 0) {
            // Each node draws into a copy of its parent's context: what it
            // changes in the painter does not reach the nodes after it.
            context->save();
            const struct Restore {
                QPainter* context;
                ~Restore() { context->restore(); }
            } restore{context}; // also when the node fails
            context->setTransform(own.transform);
            context->setOpacity(own.opacity);
            context->setCompositionMode(QPainter::CompositionMode_SourceOver);
            ImageManager::setMaxGraphicsQuality(context);
            // unframed: the walk touches the node again only after its
            // watch of the tree says the node lives (a widget frames its
            // own redraw)
            node->update(context, this);
        }
        return own;
    };
    walkScene(root, base, walk);
}

void Sequencer::drawFrameRate(QPainter* context, int64_t now)
{
    context->save();
    context->setPen(Qt::white);
    context->drawText(20, 30,
                      QStringLiteral("FPS: ")
                          + QString::number(frameRate(framesDrawn_.load(std::memory_order_relaxed),
                                                      now - startTime_.load(std::memory_order_relaxed))));
    context->restore();
}

} // namespace libs::kelvo::gfx
