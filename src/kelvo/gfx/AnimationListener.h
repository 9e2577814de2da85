#pragma once

namespace libs::kelvo::gfx {

class AnimationEvent;

// Receives a node's AnimationEvents, on the thread that raises them.
class AnimationListener {
public:
    virtual ~AnimationListener() = default;
    virtual void handleAnimationEvent(const AnimationEvent& event) = 0;
};

} // namespace libs::kelvo::gfx
