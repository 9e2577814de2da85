#include "kelvo/gfx/Sequencer.h"

#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/GfxTimer.h"
#include "kelvo/gfx/GfxTimerEvent.h"
#include "kelvo/gfx/GfxTimerListener.h"
#include "kelvo/gfx/ImageManager.h"
#include "kelvo/gfx/MouseCursor.h"
#include "kelvo/gfx/MouseEvent.h"
#include "kelvo/gfx/Mutator.h"
#include "kelvo/gfx/RedrawListener.h"
#include "kelvo/util/CallFrame.h"
#include "kelvo/util/Clock.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/util/ListenerList.h"
#include "kelvo/util/WaitRule.h"
#include "detail/NodeWatch.h"
#include "detail/SceneWalk.h"
#include "detail/SequencerCanvas.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <QTransform>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

namespace libs::kelvo::gfx {

using detail::walkScene;
using util::Clock;
using util::Debugger;

namespace {

// Advances the node's mutators as the walk reaches it; false when their
// listeners destroyed the node.
bool updateMutators(Animation* node, int64_t now, detail::NodeWatch& watch)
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
    // Once a listener changed something, the node and each mutator are
    // looked for again: either may have been removed or destroyed.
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
        if (mutator == nullptr)
            continue;
        if (changes != before) {
            if (watch.destroyed(node))
                return false;
            if (!listed(mutator))
                continue;
        }
        if (mutator->isRunning())
            mutator->update(now);
    }
    return changes == before || !watch.destroyed(node);
}

} // namespace

int32_t Sequencer::frameRate(int64_t frames, int64_t elapsedMs)
{
    // Converting infinity (a frame in the starting millisecond) or any
    // quotient beyond 32 bits to an integer is undefined: clamp first.
    const double rate = static_cast<double>(frames) / (static_cast<double>(elapsedMs) / 1000.0);
    if (std::isnan(rate))
        return 0;
    if (rate >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (rate <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(rate);
}

// ---- Construction

Sequencer::Sequencer(int32_t width, int32_t height, QWidget* owner)
    : width_(std::max(width, 1))
    , height_(std::max(height, 1))
    , owner_(owner)
    , redrawEvent_(RedrawEvent::SCREEN_DRAWN, this)
    , back_(width_, height_, QImage::Format_ARGB32_Premultiplied)
    , front_(width_, height_, QImage::Format_ARGB32_Premultiplied)
{
    back_.fill(Qt::black);
    front_.fill(Qt::black);
    startTime_ = updateTime_ = Clock::steadyTimeMillis();
    canvas_ = new detail::SequencerCanvas(this, owner);
    // The promise lives in the deleter, so it outlives its own last report.
    auto released = std::make_shared<std::promise<void>>();
    released_ = released->get_future();
    self_ = std::shared_ptr<Sequencer>(this, [released](Sequencer*) { released->set_value(); });
    Sequencer* none = nullptr;
    Animation::gfx.compare_exchange_strong(none, this);
    none = nullptr;
    ImageManager::gfx.compare_exchange_strong(none, this);
}

Sequencer::~Sequencer()
{
    // The loop cannot wait for itself, and what it does after this returns
    // would reach a sequencer that is gone.
    if (onLoopThread())
        qFatal("Sequencer: destroyed on its own frame-loop thread (by a listener of a pass or a redraw listener); "
               "destroy it on the GUI thread");
    self_.reset();
    released_.wait();
    stop();
    const bool fromRouting = util::CallFrame<Sequencer>::inProgress(this);
    if (canvas_ != nullptr) {
        canvas_->detach();
        // Its own event may be the one being routed: it goes once that is done.
        if (fromRouting)
            canvas_->deleteLater();
        else
            delete canvas_;
        canvas_ = nullptr;
    }
    // A route in progress stops without touching it again.
    util::CallFrame<Sequencer>::ownerGone(this);
    Sequencer* self = this;
    Animation::gfx.compare_exchange_strong(self, nullptr);
    self = this;
    ImageManager::gfx.compare_exchange_strong(self, nullptr);
}

QCursor Sequencer::blankCursor()
{
    static const QCursor blank = [] {
        const Image image = ImageManager::createImage(1, 1);
        return QCursor(QPixmap::fromImage(*image), 0, 0);
    }();
    return blank;
}

QWidget* Sequencer::getCanvas() const
{
    return canvas_;
}

void Sequencer::canvasGone()
{
    // The window deletes its children on the GUI thread; the loop never waits
    // for that thread, so it can be joined here before the canvas goes.
    stop();
    canvas_ = nullptr;
}

// ---- The frame loop

void Sequencer::start()
{
    if (thread_.joinable())
        return;
    running_ = true;
    std::promise<void> ended;
    loopEnded_ = ended.get_future();
    thread_ = std::thread([this, ended = std::move(ended)]() mutable {
        loopId_ = std::this_thread::get_id();
        loop();
        ended.set_value();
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
    setRunning(false);
    joinLoop();
}

void Sequencer::joinLoop()
{
    if (onLoopThread() || !thread_.joinable())
        return;
    // A redraw listener may wait for a queued call to the GUI thread, or for
    // a call of this thread's in a listener list's removal.
    util::WaitRule::until([this](auto slice) { return loopEnded_.wait_for(slice) == std::future_status::ready; },
                          {thread_.get_id()});
    thread_.join();
    loopId_ = std::thread::id();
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
    {
        auto scene = lockSceneWhileRunning();
        if (!scene.owns_lock())
            return;
        startTime_ = updateTime_ = Clock::steadyTimeMillis();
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
    // One request in flight is enough: the canvas shows whatever is in front
    // when it paints.
    if (canvas_ != nullptr && !showPending_.exchange(true)) {
        detail::SequencerCanvas* canvas = canvas_;
        QMetaObject::invokeMethod(
            canvas,
            [this, canvas] {
                showPending_ = false;
                canvas->update();
            },
            Qt::QueuedConnection);
    }
}

void Sequencer::paintShownFrame(QPainter& painter)
{
    std::lock_guard lock(frameLock_);
    painter.drawImage(0, 0, front_);
}

void Sequencer::runPass(QPainter* context)
{
    drawPass(context);
}

void Sequencer::drawPass(QPainter* context)
{
    auto scene = lockScene();
    moveQueuedToTop();
    const int64_t now = Clock::steadyTimeMillis();
    updateTime_ = now;
    runTimers(now);
    sendRepeatTicks(now);
    if (fillColor_)
        context->fillRect(0, 0, width_, height_, *fillColor_);
    drawTree(context, now);
    ++framesDrawn_;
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
                    for (int64_t extra = late / interval; extra > 0 && isRegistered(timer); --extra)
                        listener->handleGfxTimerEvent(GfxTimerEvent(GfxTimerEvent::TIMER_TICKED, timer.get()));
                    timer->setStartTime(now - late % interval);
                } else {
                    timer->setStartTime(now);
                }
            });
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
    detail::NodeWatch watch;
    const auto walk = [&](Animation* node, const Context& parent) -> std::optional<Context> {
        if (!node->isVisible())
            return std::nullopt;
        if (node->getMutators() > 0) {
            const uint64_t before = detail::treeChangesHere;
            if (!updateMutators(node, now, watch))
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
    context->drawText(20, 30, QStringLiteral("FPS: ") + QString::number(frameRate(framesDrawn_, now - startTime_)));
    context->restore();
}

// ---- Scene state

Animation* Sequencer::getRoot() const
{
    auto scene = lockScene();
    return root_.get();
}

void Sequencer::setRoot(Animation* root)
{
    auto scene = lockScene();
    root_ = AnimationRef(root);
}

std::optional<QColor> Sequencer::getFillColor() const
{
    auto scene = lockScene();
    return fillColor_;
}

void Sequencer::setFillColor(const std::optional<QColor>& color)
{
    auto scene = lockScene();
    fillColor_ = color;
}

void Sequencer::setSleepTime(int32_t ms)
{
    auto scene = lockScene();
    sleepTime_ = ms;
    startTime_ = updateTime_ = Clock::steadyTimeMillis();
    framesDrawn_ = 0;
}

int64_t Sequencer::getUpdateTime() const
{
    auto scene = lockScene();
    return updateTime_;
}

int64_t Sequencer::getFramesDrawn() const
{
    auto scene = lockScene();
    return framesDrawn_;
}

void Sequencer::moveTopMost(Animation* node)
{
    if (node == nullptr || node->getParent() == nullptr)
        return;
    std::lock_guard lock(transformsLock_);
    transforms_.emplace_back(node);
}

// ---- Timers

int32_t Sequencer::getGfxTimerCount() const
{
    std::lock_guard lock(timersLock_);
    return static_cast<int32_t>(gfxTimers_.size());
}

std::shared_ptr<GfxTimer> Sequencer::getGfxTimer(int32_t index) const
{
    std::lock_guard lock(timersLock_);
    if (index < 0 || index >= static_cast<int32_t>(gfxTimers_.size()))
        return nullptr;
    return gfxTimers_[static_cast<size_t>(index)];
}

void Sequencer::addGfxTimer(const std::shared_ptr<GfxTimer>& timer)
{
    if (!timer)
        return;
    {
        std::lock_guard lock(timersLock_);
        if (std::find(gfxTimers_.begin(), gfxTimers_.end(), timer) != gfxTimers_.end())
            return;
        timer->setStartTime(Clock::steadyTimeMillis());
        gfxTimers_.push_back(timer);
    }
    if (GfxTimerListener* listener = timer->getListener())
        listener->handleGfxTimerEvent(GfxTimerEvent(GfxTimerEvent::TIMER_STARTED, timer.get()));
}

void Sequencer::removeGfxTimer(const std::shared_ptr<GfxTimer>& timer)
{
    removeGfxTimer(timer.get());
}

void Sequencer::removeGfxTimer(GfxTimer* timer)
{
    if (timer == nullptr)
        return;
    // Timer listeners run within a pass: once this returns, the pass in
    // progress is done with this one.
    auto scene = lockScene();
    std::shared_ptr<GfxTimer> removed; // keeps it alive for its last report
    {
        std::lock_guard lock(timersLock_);
        auto found = std::find_if(gfxTimers_.begin(), gfxTimers_.end(),
                                  [timer](const std::shared_ptr<GfxTimer>& t) { return t.get() == timer; });
        if (found == gfxTimers_.end())
            return;
        removed = *found;
        gfxTimers_.erase(found);
    }
    if (GfxTimerListener* listener = removed->getListener())
        listener->handleGfxTimerEvent(GfxTimerEvent(GfxTimerEvent::TIMER_STOPPED, removed.get()));
}

// ---- Listeners

void Sequencer::addRedrawListener(RedrawListener* listener)
{
    redrawListeners_.add(listener);
}

void Sequencer::removeRedrawListener(RedrawListener* listener)
{
    redrawListeners_.remove(listener);
}

void Sequencer::processRedrawEvent(const RedrawEvent& event)
{
    redrawListeners_.forEach([&](RedrawListener* listener) { listener->handleRedrawEvent(event); });
}

QString Sequencer::toString() const
{
    auto scene = lockScene();
    QString text = QStringLiteral("Sequencer list:\n");
    walkScene(root_.get(), 1, [&](Animation* node, int depth) -> std::optional<int> {
        text += QString(2 * depth, QLatin1Char(' ')) + node->toString() + QLatin1Char('\n');
        return depth + 1;
    });
    return text;
}

} // namespace libs::kelvo::gfx
