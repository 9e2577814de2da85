#pragma once

namespace libs::kelvo::gfx {

class MouseCursorEvent;

// Told when the sequencer's current software cursor changes, on the thread
// that changed it.
class MouseCursorListener {
public:
    virtual ~MouseCursorListener() = default;
    virtual void handleMouseCursorEvent(const MouseCursorEvent& event) = 0;
};

} // namespace libs::kelvo::gfx
