/*
 * Runs a mutator's timeline: key frames add up to a pass length under a lock, start records the
 * start time and pass count, and each update turns the clock reading into a time inside the pass
 * for the subclass's mutate, then reports loops, ends and stops to the single listener. A
 * CallFrame lets an update notice that mutate or a listener destroyed the mutator and stop
 * touching it. Static helpers turn fractions into points on lines and ellipses.
 */
#include "kelvo/gfx/Mutator.h"

#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/MutatorEvent.h"
#include "kelvo/gfx/MutatorListener.h"
#include "kelvo/util/Clock.h"
#include "kelvo/util/Debugger.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace libs::kelvo::gfx {

using util::Debugger;

namespace {

double radians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

} // namespace

Mutator::Mutator(Animation* animation, MutatorListener* listener) : animation_(animation)
{
    if (animation == nullptr)
        throw std::invalid_argument("Mutator needs a node");
    listener_.add(listener);
    animation->addMutator(this);
}

Mutator::~Mutator()
{
    // Marks any update in progress on this thread, so it returns without touching the freed
    // mutator.
    Frame::ownerGone(this);
    if (animation_ != nullptr) {
        // Remove every occurrence: the node may list us more than once.
        while (true) {
            // The loop ends once a removal no longer changes the node's count.
            const int32_t before = animation_->getMutators();
            animation_->removeMutator(this);
            if (animation_->getMutators() == before)
                break;
        }
    }
}

void Mutator::addKeyFrame(std::shared_ptr<KeyFrame> keyFrame)
{
    // Frames stay fixed while running, so the length an update reads matches the pass in progress.
    if (keyFrame == nullptr || running_)
        return;
    std::lock_guard lock(keyFramesLock_);
    length_ += keyFrame->getTime();
    keyFrames_.push_back(std::move(keyFrame));
}

void Mutator::clearKeyFrames()
{
    if (running_)
        return;
    std::lock_guard lock(keyFramesLock_);
    keyFrames_.clear();
    length_ = 0;
}

int32_t Mutator::getKeyFrames() const
{
    std::lock_guard lock(keyFramesLock_);
    return static_cast<int32_t>(keyFrames_.size());
}

std::shared_ptr<KeyFrame> Mutator::getKeyFrame(int32_t index) const
{
    std::lock_guard lock(keyFramesLock_);
    if (index < 0 || static_cast<size_t>(index) >= keyFrames_.size())
        return nullptr;
    return keyFrames_[static_cast<size_t>(index)];
}

int64_t Mutator::getLength() const
{
    std::lock_guard lock(keyFramesLock_);
    return length_;
}

void Mutator::start(int32_t loops)
{
    start(loops, util::Clock::steadyTimeMillis());
}

void Mutator::start(int32_t loops, int64_t now)
{
    if (running_)
        return;
    startTime_ = now;
    loops_ = loops == 0 ? 1 : loops;
    // Set before the report, so a listener sees the mutator running and a second start from it is
    // ignored.
    running_ = true;
    send(MutatorEvent::MUTATOR_STARTED);
}

void Mutator::stop()
{
    // exchange lets only the call that actually flips the state report, so two racing stops send
    // one MUTATOR_STOPPED.
    if (!running_.exchange(false))
        return;
    send(MutatorEvent::MUTATOR_STOPPED);
}

void Mutator::update(int64_t now)
{
    if (!running_)
        return;
    // A listener may destroy the mutator (a dialog deleted when its fade
    // ends), also on a report that then fails, and so may a step of the
    // program's own mutator: after that nothing of it is touched.
    const Frame frame(this);
    bool endSent = false;
    try {
        // Example: start at 1000, length 500, 3 loops; now 1700 gives elapsed 700, loops 2, start
        // 1500, mutate(200) and MUTATOR_LOOPED.
        const int64_t elapsed = now - startTime_;
        const int64_t length = getLength();
        if (elapsed >= length) {
            // Endless runs keep their negative count rather than counting down for ever.
            if (loops_ > 0)
                --loops_;
            if (loops_ == 0) {
                // The last pass ends on exactly the whole length, which activeKeyFrame answers
                // with the stop values.
                mutate(length);
                if (frame.gone())
                    return;
                // Cleared before MUTATOR_ENDED so a listener can restart the mutator from its
                // handler.
                running_ = false;
                endSent = true;
                send(MutatorEvent::MUTATOR_ENDED);
            } else {
                // Advancing by the length rather than to now keeps passes aligned, carrying the
                // overshoot into the next pass.
                startTime_ += length;
                mutate(now - startTime_);
                if (frame.gone())
                    return;
                send(MutatorEvent::MUTATOR_LOOPED);
            }
        } else {
            mutate(elapsed);
        }
    } catch (...) {
        Debugger::println(QStringLiteral("Mutator.mutate() caught exception."), Debugger::ERROR);
        if (frame.gone())
            return;
        running_ = false;
        // A listener that failed on the end report has had it already.
        if (!endSent) {
            // A failure of this report too is swallowed; the mutator is already stopped.
            try {
                send(MutatorEvent::MUTATOR_ENDED);
            } catch (...) {}
        }
    }
}

void Mutator::send(int32_t id)
{
    processMutatorEvent(MutatorEvent(id, this));
}

MutatorListener* Mutator::getMutatorListener() const
{
    const std::vector<MutatorListener*> listeners = listener_.listeners();
    return listeners.empty() ? nullptr : listeners.front();
}

void Mutator::setMutatorListener(MutatorListener* listener)
{
    // One step, whose wait for the listener before comes last: the mutator
    // may be gone by then, destroyed by that listener's call on another
    // thread or by a queued call that the wait serves on the GUI thread.
    listener_.replace(listener);
}

void Mutator::processMutatorEvent(const MutatorEvent& event)
{
    listener_.forEach([&](MutatorListener* listener) { listener->handleMutatorEvent(event); });
}

QString Mutator::toString() const
{
    return className() + QStringLiteral(" [animation=") + Animation::textOf(animation_) + QStringLiteral(", keyFrames=")
        + QString::number(getKeyFrames()) + QStringLiteral(", length=") + QString::number(getLength())
        + QStringLiteral(", loops=") + QString::number(loops_) + QStringLiteral(", running=")
        + (running_ ? QStringLiteral("true") : QStringLiteral("false")) + u']';
}

Mutator::Step Mutator::activeKeyFrame(int64_t t) const
{
    std::lock_guard lock(keyFramesLock_);
    if (keyFrames_.empty())
        return {};
    // The loop below never matches t equal to the total, since no frame ends after it.
    if (t == length_)
        return {keyFrames_.back(), 1.0, true};
    // Example: frames of 200 and 300 ms; t 250 picks the second with f 50/300, t 200 the second
    // with f 0, t 600 none. Frames of 0 ms are never picked.
    int64_t acc = 0;
    for (const auto& frame : keyFrames_) {
        const int64_t time = frame->getTime();
        if (acc + time > t)
            return {frame, fraction(t - acc, time), false};
        acc += time;
    }
    return {};
}

Animation& Mutator::target() const
{
    if (animation_ == nullptr)
        throw std::logic_error("the mutator's node is gone");
    return *animation_;
}

// ---- Interpolation

double Mutator::fraction(int64_t t, int64_t d)
{
    // t modulo d, so t equal to d gives 0 rather than 1; the last flag of activeKeyFrame covers
    // that case.
    if (d <= 0)
        return 0;
    return static_cast<double>(t % d) / static_cast<double>(d);
}

int32_t Mutator::truncate(double value)
{
    if (std::isnan(value))
        return 0;
    // Snapping first keeps 2.9999999999 at 3; otherwise truncation toward zero takes 2.7 to 2 and
    // -2.7 to -2.
    const double nearest = std::round(value);
    if (std::abs(value - nearest) < 1e-9)
        value = nearest;
    // Clamped before the cast, since converting an out-of-range double to int32_t is undefined.
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

Point Mutator::getLinearLocation(int32_t x0, int32_t y0, int32_t x1, int32_t y1, double f)
{
    // Deltas in double, so x1 - x0 cannot overflow 32 bits.
    const double dx = static_cast<double>(x1) - x0;
    const double dy = static_cast<double>(y1) - y0;
    // The delta is truncated before adding: x0 10, x1 20, f 0.55 gives 10 + 5 = 15.
    return {truncate(x0 + static_cast<double>(truncate(dx * f))), truncate(y0 + static_cast<double>(truncate(dy * f)))};
}

Point Mutator::getEllipseLocation(int32_t cx, int32_t cy, int32_t a, int32_t b, double rotation, double f)
{
    // f 0.25 is a quarter turn: with rotation 0 the point is (cx, cy + b).
    const double theta = radians(360.0 * f);
    const double x = a * std::cos(theta);
    const double y = b * std::sin(theta);
    const double r = radians(rotation);
    const double rx = x * std::cos(r) - y * std::sin(r);
    const double ry = x * std::sin(r) + y * std::cos(r);
    return {truncate(cx + static_cast<double>(truncate(rx))), truncate(cy + static_cast<double>(truncate(ry)))};
}

Point Mutator::getEllipseLocation(int32_t cx, int32_t cy, int32_t a, int32_t b, int32_t startAngle, int32_t stopAngle,
                                  double f)
{
    // Adding 270 puts angle 0 at phi 270, where sine is -1, so the point is (cx, cy - b);
    // startAngle 0, stopAngle 90, f 1 give phi 360 and (cx + a, cy).
    const double phi = radians(((int64_t{startAngle} + 270) % 360) + f * (static_cast<double>(stopAngle) - startAngle));
    return {truncate(cx + std::cos(phi) * a), truncate(cy + std::sin(phi) * b)};
}

} // namespace libs::kelvo::gfx
