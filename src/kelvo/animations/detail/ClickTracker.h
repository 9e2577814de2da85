#pragma once

#include "kelvo/gfx/Rectangle.h"

namespace libs::kelvo::gfx {
class FocusEvent;
class MouseEvent;
} // namespace libs::kelvo::gfx

namespace libs::kelvo::gfx::animations::detail {

// A click of mouse button 1 on a hit rectangle, as the button and the check
// box take it: the press must land inside, the release too; the pointer
// leaving the node or the focus going away in between cancels it. Also the
// focus flag of every widget that shows the focus. Thread of the input
// handlers.
class ClickTracker {
public:
    enum class Outcome {
        None,    // nothing changed
        Changed, // pressed or cancelled: the pressed look changed
        Click,   // released inside: the click is complete (no longer pressed)
    };

    // Press, release and exit events; all others give None.
    Outcome handle(const MouseEvent& event, const Rectangle& area);
    // Gained sets the focus flag; lost clears it and cancels the press.
    void handleFocus(const FocusEvent& event);

    bool isPressed() const { return pressed_; }
    bool hasFocus() const { return focused_; }

private:
    bool pressed_ = false;
    bool focused_ = false;
};

} // namespace libs::kelvo::gfx::animations::detail
