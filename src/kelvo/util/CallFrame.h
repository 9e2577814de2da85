#pragma once

#include <utility>

namespace libs::kelvo::util {

namespace detail {
// The calls out in progress on this thread, of owners of every type: a wait
// made inside one may give up before waits made outside any (util::WaitRule).
inline thread_local int callsOutHere = 0;
} // namespace detail

// A call into program code that an object (the owner) makes on this thread:
// a listener list delivering, a sequencer routing an event, a widget telling
// its action listener. That code may destroy the owner; the owner's
// destructor then calls ownerGone(), which marks every frame of the owner on
// this thread, so that the code that made the call sees gone() and touches
// nothing of the owner afterwards. Frames are scopes, made and ended on one
// thread, innermost last; each owner type has a chain of its own.
//
// An owner type names itself as `using CallFrameOwner = ...;` and its
// destructor calls CallFrame<CallFrameOwner>::ownerGone(this);
// subclasses inherit the name, so a call out of a subclass's code is framed
// as its base's, whose destructor marks it. Calls out go through callOut()
// below, or a frame of their own where the code after needs it (a handler
// of what the call threw).
template <typename Owner>
class CallFrame {
public:
    explicit CallFrame(const Owner* owner) : owner_(owner), outer_(innermost)
    {
        innermost = this;
        ++detail::callsOutHere;
    }
    ~CallFrame()
    {
        innermost = outer_;
        --detail::callsOutHere;
    }
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;

    // Whether the owner was destroyed since this frame began.
    bool gone() const { return gone_; }

    // For the owner's destructor.
    static void ownerGone(const Owner* owner)
    {
        for (CallFrame* frame = innermost; frame != nullptr; frame = frame->outer_)
            if (frame->owner_ == owner)
                frame->gone_ = true;
    }

    // Whether a call of the owner is in progress on this thread.
    static bool inProgress(const Owner* owner)
    {
        for (const CallFrame* frame = innermost; frame != nullptr; frame = frame->outer_)
            if (frame->owner_ == owner)
                return true;
        return false;
    }

    // The owner whose call is innermost on this thread; `outside` outside
    // every call, none once that owner was destroyed within it. Its call in
    // progress keeps it alive (its caller's business), so it may be used
    // until then.
    static const Owner* innermostOwner(const Owner* outside = nullptr)
    {
        const CallFrame* frame = innermost;
        if (frame == nullptr)
            return outside;
        return !frame->gone_ ? frame->owner_ : nullptr;
    }

    // Whether the innermost call of the owner on this thread saw it destroyed.
    static bool goneWithin(const Owner* owner)
    {
        for (const CallFrame* frame = innermost; frame != nullptr; frame = frame->outer_)
            if (frame->owner_ == owner)
                return frame->gone_;
        return false;
    }

private:
    static inline thread_local CallFrame* innermost = nullptr;

    const Owner* const owner_;
    CallFrame* const outer_;
    bool gone_ = false;
};

// The frame of an owner of any type that names its frame owner.
template <typename Owner>
using FrameOf = CallFrame<typename Owner::CallFrameOwner>;

// Calls program code on behalf of `owner`, which that code may destroy: true
// when the owner lives on after it, false when the code destroyed it (the
// caller then touches nothing of the owner).
template <typename Owner, typename Code>
[[nodiscard]] bool callOut(const Owner* owner, Code&& code)
{
    const FrameOf<Owner> frame(owner);
    std::forward<Code>(code)();
    return !frame.gone();
}

} // namespace libs::kelvo::util
