#pragma once

namespace libs::kelvo::gfx {

class RedrawEvent;

// Told after every frame, on the frame-loop thread, with the scene unlocked.
class RedrawListener {
public:
    virtual ~RedrawListener() = default;
    virtual void handleRedrawEvent(const RedrawEvent& event) = 0;
};

} // namespace libs::kelvo::gfx
