#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace libs::kelvo::gfx {

class Sequencer;

// Sent after every frame; each sequencer reuses one.
class RedrawEvent {
public:
    static constexpr int32_t UNKNOWN_EVENT = 0;
    static constexpr int32_t SCREEN_DRAWN = 1;

    RedrawEvent(int32_t id, Sequencer* source) : id_(id), source_(source) {}

    int32_t getID() const { return id_; }
    Sequencer* getSource() const { return source_; }

    // "RedrawEvent (id=SCREEN_DRAWN, source=Sequencer list:\n...)\n"; none for
    // an id outside the table. Reads the scene: call it with the scene lock
    // available (not from another thread that holds it).
    std::optional<QString> toString() const;

private:
    int32_t id_;
    Sequencer* source_;
};

} // namespace libs::kelvo::gfx
