#pragma once

#include <cstdint>

namespace libs::kelvo::gfx {
class Animation;
}

namespace libs::kelvo::gfx::animations {

// A text field's text was set or edited (also when a new text was refused
// for its width). Handed to the one text listener by a direct call.
class TextEvent {
public:
    static constexpr int32_t TEXT_VALUE_CHANGED = 900;

    TextEvent(gfx::Animation* source, int32_t id) : source_(source), id_(id) {}

    // any thread
    gfx::Animation* getSource() const { return source_; }
    int32_t getID() const { return id_; }

private:
    gfx::Animation* source_;
    int32_t id_;
};

} // namespace libs::kelvo::gfx::animations
