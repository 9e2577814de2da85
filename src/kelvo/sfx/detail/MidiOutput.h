#pragma once

#include <cstdint>

namespace libs::kelvo::sfx::detail {

// Where a real-time sequencer sends its rendered 16-bit stereo frames
// (44,100 a second, left first). A write returns when the output is ready
// for more, which paces the sequencer, as a streaming line does that blocks
// while its buffer is full. Called on the sequencer's rendering thread only.
class MidiOutput {
public:
    virtual ~MidiOutput() = default;

    virtual void write(const int16_t* frames, int count) = 0;
    // Nothing is written until the next write, which starts anew.
    virtual void idle() {}
};

} // namespace libs::kelvo::sfx::detail
