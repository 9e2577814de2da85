#pragma once

namespace libs::kelvo::gfx {

class Animation;
class FocusEvent;
class KeyEvent;
class MouseEvent;

// An extra receiver of a node's input, called after the node's own handler
// with the node that received the event. Calls come from the window's event
// thread and, for mouse repeat ticks, from the frame-loop thread.
class InputListener {
public:
    virtual ~InputListener() = default;
    virtual void handleKeyEvent(KeyEvent& event, Animation* node) = 0;
    virtual void handleMouseEvent(MouseEvent& event, Animation* node) = 0;
    virtual void handleFocusEvent(FocusEvent& event, Animation* node) = 0;
};

} // namespace libs::kelvo::gfx
