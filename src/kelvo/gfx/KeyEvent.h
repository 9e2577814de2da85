/*
 * Adds a key code and one UTF-16 character to InputEvent's id, source, time and modifiers, as
 * plain copyable data. The id is KEY_TYPED, KEY_PRESSED or KEY_RELEASED, and key codes come from
 * the VK_ table below. Nothing is checked: the constructor keeps whatever id, code and character
 * it gets.
 */
#pragma once

#include "kelvo/gfx/InputEvent.h"

namespace libs::kelvo::gfx {

// A key pressed, released or typed. Key codes are the toolkit's own (the
// VK_ constants; the canvas translates Qt's keys into them); a typed event
// has VK_UNDEFINED. The character is the one typed, 0 when the key makes none.
class KeyEvent : public InputEvent {
public:
    // Event ids in the 400 range, apart from MouseEvent's 500 to 507, so getID alone tells a key
    // event from a mouse event.
    static constexpr int32_t KEY_TYPED = 400;
    static constexpr int32_t KEY_PRESSED = 401;
    static constexpr int32_t KEY_RELEASED = 402;

    // Key codes; letters and digits are their upper-case character codes
    // (VK_A 65 to VK_Z 90, VK_0 48 to VK_9 57).
    static constexpr int32_t VK_UNDEFINED = 0;
    // Only the listed codes have constants; codes between them, such as VK_B to VK_Y or VK_1 to
    // VK_9, follow from the ranges in the comments and have no name of their own.
    static constexpr int32_t VK_BACK_SPACE = 8;
    static constexpr int32_t VK_TAB = 9;
    static constexpr int32_t VK_ENTER = 10;
    static constexpr int32_t VK_CLEAR = 12;
    static constexpr int32_t VK_SHIFT = 16;
    static constexpr int32_t VK_CONTROL = 17;
    static constexpr int32_t VK_ALT = 18;
    static constexpr int32_t VK_PAUSE = 19;
    static constexpr int32_t VK_CAPS_LOCK = 20;
    static constexpr int32_t VK_ESCAPE = 27;
    static constexpr int32_t VK_SPACE = 32;
    static constexpr int32_t VK_PAGE_UP = 33;
    static constexpr int32_t VK_PAGE_DOWN = 34;
    static constexpr int32_t VK_END = 35;
    static constexpr int32_t VK_HOME = 36;
    static constexpr int32_t VK_LEFT = 37;
    static constexpr int32_t VK_UP = 38;
    static constexpr int32_t VK_RIGHT = 39;
    static constexpr int32_t VK_DOWN = 40;
    static constexpr int32_t VK_COMMA = 44;
    static constexpr int32_t VK_MINUS = 45;
    static constexpr int32_t VK_PERIOD = 46;
    static constexpr int32_t VK_SLASH = 47;
    static constexpr int32_t VK_0 = 48;
    static constexpr int32_t VK_SEMICOLON = 59;
    static constexpr int32_t VK_EQUALS = 61;
    static constexpr int32_t VK_A = 65;
    static constexpr int32_t VK_Z = 90;
    static constexpr int32_t VK_OPEN_BRACKET = 91;
    static constexpr int32_t VK_BACK_SLASH = 92;
    static constexpr int32_t VK_CLOSE_BRACKET = 93;
    static constexpr int32_t VK_NUMPAD0 = 96; // to VK_NUMPAD9 105
    static constexpr int32_t VK_MULTIPLY = 106;
    static constexpr int32_t VK_ADD = 107;
    static constexpr int32_t VK_SUBTRACT = 109;
    static constexpr int32_t VK_DECIMAL = 110;
    static constexpr int32_t VK_DIVIDE = 111;
    static constexpr int32_t VK_F1 = 112; // to VK_F12 123
    static constexpr int32_t VK_DELETE = 127;
    static constexpr int32_t VK_NUM_LOCK = 144;
    static constexpr int32_t VK_SCROLL_LOCK = 145;
    static constexpr int32_t VK_PRINTSCREEN = 154;
    static constexpr int32_t VK_INSERT = 155;
    static constexpr int32_t VK_META = 157;
    static constexpr int32_t VK_BACK_QUOTE = 192;
    static constexpr int32_t VK_QUOTE = 222;
    static constexpr int32_t VK_KP_UP = 224;
    static constexpr int32_t VK_KP_DOWN = 225;
    static constexpr int32_t VK_KP_LEFT = 226;
    static constexpr int32_t VK_KP_RIGHT = 227;
    // VK_PLUS, VK_CONTEXT_MENU and the VK_F13 range lie above 255, so a key code needs the full
    // int32_t, not a byte.
    static constexpr int32_t VK_PLUS = 521;
    static constexpr int32_t VK_CONTEXT_MENU = 525;
    static constexpr int32_t VK_F13 = 61440; // to VK_F24 61451

    // keyChar is one UTF-16 unit, so a character beyond the Basic Multilingual Plane cannot be
    // held whole in a single event.
    KeyEvent(int32_t id, Sequencer* source, int64_t when, int32_t modifiers, int32_t keyCode, char16_t keyChar)
        : InputEvent(id, source, when, modifiers)
        , keyCode_(keyCode)
        , keyChar_(keyChar)
    {}
    // Public here while InputEvent's copy is protected: a KeyEvent can be copied or queued by
    // value, but a bare InputEvent cannot be copied out of one and lose the key fields.
    KeyEvent(const KeyEvent&) = default;
    KeyEvent& operator=(const KeyEvent&) = default;

    int32_t getKeyCode() const { return keyCode_; }
    char16_t getKeyChar() const { return keyChar_; }

private:
    int32_t keyCode_;
    char16_t keyChar_;
};

} // namespace libs::kelvo::gfx
