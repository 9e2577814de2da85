#pragma once

namespace libs::kelvo::gfx::animations {

class TextEvent;

// The one receiver of a text field's changes.
class TextListener {
public:
    virtual ~TextListener() = default;
    // Called on the thread that changed the text (the window's event thread
    // for typing, the program's own for setText). It may destroy the field:
    // the field then touches nothing of itself.
    virtual void textValueChanged(const TextEvent& event) = 0;
};

} // namespace libs::kelvo::gfx::animations
