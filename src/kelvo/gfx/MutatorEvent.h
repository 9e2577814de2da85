#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace libs::kelvo::gfx {

class Mutator;

// A mutator's report of its running, handed straight to its listener.
class MutatorEvent {
public:
    static constexpr int32_t UNKNOWN_EVENT = 0;
    static constexpr int32_t MUTATOR_STARTED = 1;
    static constexpr int32_t MUTATOR_STOPPED = 2;
    static constexpr int32_t MUTATOR_LOOPED = 3;
    static constexpr int32_t MUTATOR_ENDED = 4;

    MutatorEvent(int32_t id, Mutator* source) : id_(id), source_(source) {}

    int32_t getID() const { return id_; }
    Mutator* getSource() const { return source_; }

    // "MutatorEvent (id=MUTATOR_STARTED, source=...)" and a line feed; none
    // for an id outside the table.
    std::optional<QString> toString() const;

private:
    int32_t id_;
    Mutator* source_;
};

} // namespace libs::kelvo::gfx
