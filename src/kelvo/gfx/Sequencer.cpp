// The sequencer's making and ending, the scene's state and its listeners.
// The frame loop is in SequencerLoop.cpp, the routing in SequencerRouting.cpp.
#include "kelvo/gfx/Sequencer.h"

#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/GfxTimer.h"
#include "kelvo/gfx/GfxTimerEvent.h"
#include "kelvo/gfx/GfxTimerListener.h"
#include "kelvo/gfx/ImageManager.h"
#include "kelvo/gfx/MouseCursor.h"
#include "kelvo/gfx/RedrawListener.h"
#include "kelvo/util/CallFrame.h"
#include "kelvo/util/Clock.h"
#include "kelvo/util/ListenerList.h"
#include "detail/SceneWalk.h"
#include "detail/SequencerCanvas.h"

#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <limits>

namespace libs::kelvo::gfx {

using detail::walkScene;
using util::Clock;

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
    // A wait for the threads holding a locked pointer; on the GUI thread it
    // serves queued calls meanwhile.
    handle_.close();
    stop();
    const bool fromRouting = util::CallFrame<Sequencer>::inProgress(this);
    if (detail::SequencerCanvas* canvas = canvas_.exchange(nullptr)) {
        canvas->detach();
        // Its own event may be the one being routed: it goes once that is
        // done. What the loop queued to it reaches only the canvas.
        if (fromRouting)
            canvas->deleteLater();
        else
            delete canvas;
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
    // for that thread, so it can be joined here before the canvas goes. A
    // loop started later shows nothing.
    canvas_ = nullptr;
    stop();
}

// ---- Scene state

Animation* Sequencer::getRoot() const
{
    std::lock_guard state(stateLock_);
    return root_.get();
}

void Sequencer::setRoot(Animation* root)
{
    auto scene = lockScene();
    std::lock_guard state(stateLock_);
    root_ = AnimationRef(root);
}

std::optional<QColor> Sequencer::getFillColor() const
{
    std::lock_guard state(stateLock_);
    return fillColor_;
}

void Sequencer::setFillColor(const std::optional<QColor>& color)
{
    auto scene = lockScene();
    std::lock_guard state(stateLock_);
    fillColor_ = color;
}

void Sequencer::setSleepTime(int32_t ms)
{
    // Without the scene lock, so that a redraw listener may call it: a pass
    // drawn meanwhile may count for the old rate or the new one.
    sleepTime_ = ms;
    const int64_t now = Clock::steadyTimeMillis();
    startTime_.store(now, std::memory_order_relaxed);
    updateTime_.store(now, std::memory_order_relaxed);
    framesDrawn_.store(0, std::memory_order_relaxed);
}

int64_t Sequencer::getUpdateTime() const
{
    return updateTime_.load(std::memory_order_relaxed);
}

int64_t Sequencer::getFramesDrawn() const
{
    return framesDrawn_.load(std::memory_order_relaxed);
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
    // The last thing it does: the listener may destroy the sequencer.
    if (GfxTimerListener* listener = timer->getListener()) {
        const util::CallFrame<Sequencer> frame(this);
        listener->handleGfxTimerEvent(GfxTimerEvent(GfxTimerEvent::TIMER_STARTED, timer.get()));
    }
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
    // progress is done with this one. On the loop's own thread no pass of
    // another thread can be in progress, and a redraw listener there must
    // not wait for the scene (see the header); nor can the sequencer be
    // destroyed there.
    if (onLoopThread())
        removeGfxTimerLocked(timer);
    else
        underScene([&] { removeGfxTimerLocked(timer); });
}

void Sequencer::removeGfxTimerLocked(GfxTimer* timer)
{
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
    // The last thing it does: the listener may destroy the sequencer.
    if (GfxTimerListener* listener = removed->getListener()) {
        const util::CallFrame<Sequencer> frame(this);
        listener->handleGfxTimerEvent(GfxTimerEvent(GfxTimerEvent::TIMER_STOPPED, removed.get()));
    }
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
    // A node's toString() may be the program's own, run under the scene
    // lock: on the GUI thread it may destroy the sequencer, and the walk
    // then stops with the text so far.
    QString text = QStringLiteral("Sequencer list:\n");
    underScene([&] {
        walkScene(root_.get(), 1, [&](Animation* node, int depth) -> std::optional<int> {
            if (destroyedWithin(this))
                return std::nullopt;
            const QString line = node->toString();
            text += QString(2 * depth, QLatin1Char(' ')) + line + QLatin1Char('\n');
            return depth + 1;
        });
    });
    return text;
}

} // namespace libs::kelvo::gfx
