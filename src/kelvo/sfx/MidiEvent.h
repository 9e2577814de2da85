#pragma once

#include "kelvo/sfx/MidiMessage.h"

#include <cstdint>

namespace libs::kelvo::sfx {

// A message at a tick of a sequence.
struct MidiEvent {
    int64_t tick = 0;
    MidiMessage message;

    bool operator==(const MidiEvent& other) const = default;
};

} // namespace libs::kelvo::sfx
