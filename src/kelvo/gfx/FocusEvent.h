#pragma once

#include <cstdint>

namespace libs::kelvo::gfx {

class Sequencer;

// Keyboard focus gained or lost by a node, or by the canvas.
class FocusEvent {
public:
    static constexpr int32_t FOCUS_GAINED = 1004;
    static constexpr int32_t FOCUS_LOST = 1005;

    FocusEvent(int32_t id, Sequencer* source, bool temporary = false) : id_(id), source_(source), temporary_(temporary)
    {}

    int32_t getID() const { return id_; }
    Sequencer* getSource() const { return source_; }
    bool isTemporary() const { return temporary_; }

private:
    int32_t id_;
    Sequencer* source_;
    bool temporary_;
};

} // namespace libs::kelvo::gfx
