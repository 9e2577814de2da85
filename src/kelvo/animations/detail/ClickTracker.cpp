/*
 * Turns mouse and focus events into the states of one button-1 click on a rectangle. Only the
 * pressed and focused flags are kept between calls.
 */
#include "ClickTracker.h"

#include "kelvo/gfx/FocusEvent.h"
#include "kelvo/gfx/MouseEvent.h"
#include "WidgetInput.h"

namespace libs::kelvo::gfx::animations::detail {

ClickTracker::Outcome ClickTracker::handle(const MouseEvent& event, const Rectangle& area)
{
    // Both are computed for every event, although exits use neither of them.
    const bool button1 = event.getButton() == MouseEvent::BUTTON1;
    const bool inside = WidgetInput::inside(area, event.getX(), event.getY());
    switch (event.getID()) {
    case MouseEvent::MOUSE_PRESSED:
        if (!button1 || !inside)
            return Outcome::None;
        pressed_ = true;
        return Outcome::Changed;
    case MouseEvent::MOUSE_RELEASED:
        // A release with no live press is ignored. A release outside the area cancels the press
        // and reports Changed, never Click.
        if (!button1 || !pressed_)
            return Outcome::None;
        pressed_ = false;
        return inside ? Outcome::Click : Outcome::Changed;
    case MouseEvent::MOUSE_EXITED:
        if (!pressed_)
            return Outcome::None;
        pressed_ = false;
        return Outcome::Changed;
    default: return Outcome::None;
    }
}

void ClickTracker::handleFocus(const FocusEvent& event)
{
    if (event.getID() == FocusEvent::FOCUS_GAINED) {
        focused_ = true;
    } else if (event.getID() == FocusEvent::FOCUS_LOST) {
        focused_ = false;
        pressed_ = false;
    }
}

} // namespace libs::kelvo::gfx::animations::detail
