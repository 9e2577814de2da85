#pragma once

#include "kelvo/gfx/InputEvent.h"

namespace libs::kelvo::gfx {

// A mouse or wheel event. Its position is mutable: routing shifts it into
// the coordinates of the node that receives it, and later uses of the same
// event see the shifted position.
class MouseEvent : public InputEvent {
public:
    static constexpr int32_t MOUSE_CLICKED = 500;
    static constexpr int32_t MOUSE_PRESSED = 501;
    static constexpr int32_t MOUSE_RELEASED = 502;
    static constexpr int32_t MOUSE_MOVED = 503;
    static constexpr int32_t MOUSE_ENTERED = 504;
    static constexpr int32_t MOUSE_EXITED = 505;
    static constexpr int32_t MOUSE_DRAGGED = 506;
    static constexpr int32_t MOUSE_WHEEL = 507;

    static constexpr int32_t NOBUTTON = 0;
    static constexpr int32_t BUTTON1 = 1;
    static constexpr int32_t BUTTON2 = 2;
    static constexpr int32_t BUTTON3 = 3;

    MouseEvent(int32_t id, Sequencer* source, int64_t when, int32_t modifiers, int32_t x, int32_t y, int32_t clickCount,
               bool popupTrigger, int32_t button, int32_t wheelRotation = 0)
        : InputEvent(id, source, when, modifiers)
        , x_(x)
        , y_(y)
        , clickCount_(clickCount)
        , popupTrigger_(popupTrigger)
        , button_(button)
        , wheelRotation_(wheelRotation)
    {}
    MouseEvent(const MouseEvent&) = default;
    MouseEvent& operator=(const MouseEvent&) = default;

    int32_t getX() const { return x_; }
    int32_t getY() const { return y_; }
    int32_t getClickCount() const { return clickCount_; }
    bool isPopupTrigger() const { return popupTrigger_; }
    int32_t getButton() const { return button_; }
    // Wheel notches, negative away from the user; 0 for other events.
    int32_t getWheelRotation() const { return wheelRotation_; }

    // Moves the position by (dx, dy).
    void translatePoint(int32_t dx, int32_t dy)
    {
        x_ += dx;
        y_ += dy;
    }

private:
    int32_t x_;
    int32_t y_;
    int32_t clickCount_;
    bool popupTrigger_;
    int32_t button_;
    int32_t wheelRotation_;
};

} // namespace libs::kelvo::gfx
