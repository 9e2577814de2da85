#pragma once

#include <cstdint>

namespace libs::kelvo::gfx {

class Sequencer;

// What key and mouse events share: the window toolkit's id, the canvas that
// received the event, its time and the modifier bits. Plain data, so nodes
// and their tests handle input without a display.
class InputEvent {
public:
    static constexpr int32_t SHIFT_DOWN_MASK = 64;
    static constexpr int32_t CTRL_DOWN_MASK = 128;
    static constexpr int32_t META_DOWN_MASK = 256;
    static constexpr int32_t ALT_DOWN_MASK = 512;
    static constexpr int32_t BUTTON1_DOWN_MASK = 1024;
    static constexpr int32_t BUTTON2_DOWN_MASK = 2048;
    static constexpr int32_t BUTTON3_DOWN_MASK = 4096;

    InputEvent(int32_t id, Sequencer* source, int64_t when, int32_t modifiers)
        : id_(id)
        , source_(source)
        , when_(when)
        , modifiers_(modifiers)
    {}
    virtual ~InputEvent() = default;

    int32_t getID() const { return id_; }
    Sequencer* getSource() const { return source_; }
    int64_t getWhen() const { return when_; }
    int32_t getModifiers() const { return modifiers_; }
    bool isShiftDown() const { return (modifiers_ & SHIFT_DOWN_MASK) != 0; }
    bool isControlDown() const { return (modifiers_ & CTRL_DOWN_MASK) != 0; }
    bool isAltDown() const { return (modifiers_ & ALT_DOWN_MASK) != 0; }

protected:
    InputEvent(const InputEvent&) = default;
    InputEvent& operator=(const InputEvent&) = default;

private:
    int32_t id_;
    Sequencer* source_;
    int64_t when_;
    int32_t modifiers_;
};

} // namespace libs::kelvo::gfx
