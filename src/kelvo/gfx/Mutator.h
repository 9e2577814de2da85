#pragma once

#include "kelvo/gfx/KeyFrame.h"
#include "kelvo/gfx/Point.h"
#include "kelvo/util/CallFrame.h"
#include "kelvo/util/ListenerList.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace libs::kelvo::gfx {

class Animation;
class MutatorEvent;
class MutatorListener;

// Animates one property of one node through a list of key frames.
//
// The base keeps the key frames, the pass's start time, the passes left and
// the running state, and turns a clock reading into a time inside the pass;
// subclasses map that time to a property value in `mutate`. Clock reading and
// value mapping stay apart: `update(now)` and `start(n, now)` take the time,
// `start(n)` reads util::Clock::steadyTimeMillis(), the clock the frame loop
// reads too.
//
// A mutator attaches itself to its node when made and detaches when
// destroyed; a node destroyed first leaves its mutators without a node, and
// their next update fails (logged, ended).
class Mutator {
public:
    // Calls out on the mutator's behalf are framed as its own
    // (util::CallFrame); its destructor marks them.
    using CallFrameOwner = Mutator;

    // Throws std::invalid_argument for a none node.
    Mutator(Animation* animation, MutatorListener* listener);
    virtual ~Mutator();
    Mutator(const Mutator&) = delete;
    Mutator& operator=(const Mutator&) = delete;

    // any thread. Only while not running: appends the key frame (none is
    // ignored) and adds its time to the length.
    void addKeyFrame(std::shared_ptr<KeyFrame> keyFrame);
    // any thread. Only while not running: removes all key frames.
    void clearKeyFrames();
    // any thread
    int32_t getKeyFrames() const;
    // any thread. None outside 0..count-1.
    std::shared_ptr<KeyFrame> getKeyFrame(int32_t index) const;
    // The getters: any thread.
    int64_t getLength() const;
    // Passes left, counting the current one; negative for endless.
    int32_t getLoops() const { return loops_; }
    // None once the node has been destroyed.
    Animation* getAnimation() const { return animation_; }
    bool isRunning() const { return running_; }
    // any thread. None when there is none.
    MutatorListener* getMutatorListener() const;
    // any thread. The listener in place of the one before (none: no
    // listener); a listener may replace itself during its call. Once it
    // returns on a thread other than the one reporting, the one before is
    // not called again (it waits for a call of it in progress elsewhere),
    // unless that wait would close a cycle: see util::ListenerList. The
    // mutator may be destroyed meanwhile (by that call, say): its
    // destruction does not wait for the change, which touches nothing of the
    // mutator after and returns once that call has ended.
    void setMutatorListener(MutatorListener* listener);

    // caller's thread. start(1).
    void start() { start(1); }
    // caller's thread. Ignored while running; otherwise runs n passes from
    // now (0 runs one, negative runs without end) and reports MUTATOR_STARTED.
    void start(int32_t loops);
    void start(int32_t loops, int64_t now);
    // caller's thread. Only while running: stops and reports MUTATOR_STOPPED;
    // the node keeps the values of the last update.
    void stop();
    // frame-loop thread only. One step at the clock reading `now` (ms); does
    // nothing while stopped. A failure in `mutate` or in the listener is
    // logged, stops the mutator and reports MUTATOR_ENDED (once). The
    // listener, or `mutate`, may destroy the mutator, also before it fails:
    // the step then ends there and reports nothing more.
    void update(int64_t now);
    void processMutatorEvent(const MutatorEvent& event);

    // any thread. "LocationMutator [animation=..., keyFrames=2, length=500, loops=1, running=true]".
    QString toString() const;

    // Interpolation for subclasses (any thread); angles in degrees. Results that land
    // within 1e-9 of a whole number count as that number before truncation
    // toward zero, so that rounding noise never drops a pixel or a degree.

    // (t modulo d) / d for d > 0, else 0.
    static double fraction(int64_t t, int64_t d);
    static Point getLinearLocation(int32_t x0, int32_t y0, int32_t x1, int32_t y1, double f);
    // Fraction f of a full turn around the ellipse with semi-axes a, b about
    // (cx, cy), the ellipse turned by `rotation`.
    static Point getEllipseLocation(int32_t cx, int32_t cy, int32_t a, int32_t b, double rotation, double f);
    // Fraction f of the arc from startAngle to stopAngle of the axis-aligned
    // ellipse about (cx, cy); 0 is the top, 90 the right, growing clockwise on
    // the screen.
    static Point getEllipseLocation(int32_t cx, int32_t cy, int32_t a, int32_t b, int32_t startAngle, int32_t stopAngle,
                                    double f);
    // Truncation toward zero after snapping noise, clamped to 32 bits
    // (not-a-number gives 0).
    static int32_t truncate(double value);

protected:
    // Sets the node's property for t ms from the start of the pass. May throw
    // (a key frame of the wrong kind, a node that is gone); update catches it.
    virtual void mutate(int64_t t) = 0;
    // The class's name in the text form; an override only answers it.
    // unframed: an override only answers a name
    virtual QString className() const { return QStringLiteral("Mutator"); }

    // The key frame that is active at t and how far it has run. `last` marks
    // t equal to the whole length: then the stop values apply exactly. No
    // frame when there are no key frames or t lies beyond the length.
    struct Step {
        std::shared_ptr<KeyFrame> frame;
        double f = 0;
        bool last = false;
    };
    Step activeKeyFrame(int64_t t) const;

    // The key frame as the subclass's own kind; throws std::invalid_argument
    // for another kind.
    template <typename Kind>
    static const Kind& frameAs(const KeyFrame& frame)
    {
        const auto* kind = dynamic_cast<const Kind*>(&frame);
        if (kind == nullptr)
            throw std::invalid_argument("key frame of another kind");
        return *kind;
    }

    // The node, or a failure when it is gone.
    Animation& target() const;

private:
    friend class Animation;
    // An update in progress on this thread, marked when a call it makes
    // destroys the mutator.
    using Frame = util::CallFrame<Mutator>;

    void send(int32_t id);

    Animation* animation_;
    // One listener at most: a list, for its rule on removal.
    util::ListenerList<MutatorListener> listener_;
    mutable std::mutex keyFramesLock_;
    std::vector<std::shared_ptr<KeyFrame>> keyFrames_;
    int64_t length_ = 0;
    int64_t startTime_ = 0;
    std::atomic<bool> running_{false};
    int32_t loops_ = 0;
};

} // namespace libs::kelvo::gfx
