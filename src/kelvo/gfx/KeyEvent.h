#pragma once

#include "kelvo/gfx/InputEvent.h"

namespace libs::kelvo::gfx {

// A key pressed, released or typed. Key codes are Qt's (Qt::Key); the
// character is the one typed, 0 when the key makes none.
class KeyEvent : public InputEvent {
public:
    static constexpr int32_t KEY_TYPED = 400;
    static constexpr int32_t KEY_PRESSED = 401;
    static constexpr int32_t KEY_RELEASED = 402;

    KeyEvent(int32_t id, Sequencer* source, int64_t when, int32_t modifiers, int32_t keyCode, char16_t keyChar)
        : InputEvent(id, source, when, modifiers), keyCode_(keyCode), keyChar_(keyChar) {}
    KeyEvent(const KeyEvent&) = default;
    KeyEvent& operator=(const KeyEvent&) = default;

    int32_t getKeyCode() const { return keyCode_; }
    char16_t getKeyChar() const { return keyChar_; }

private:
    int32_t keyCode_;
    char16_t keyChar_;
};

} // namespace libs::kelvo::gfx
