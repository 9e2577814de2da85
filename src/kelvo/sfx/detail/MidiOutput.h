#pragma once

#include <cstdint>

namespace libs::kelvo::sfx::detail {

// Where a real-time sequencer sends its rendered 16-bit stereo frames
// (44,100 a second, left first). A write returns when the output is ready
// for more, which paces the sequencer, as a streaming line does that blocks
// while its buffer is full. Called on the sequencer's rendering thread only,
// but close().
class MidiOutput {
public:
    virtual ~MidiOutput() = default;

    virtual void write(const int16_t* frames, int count) = 0;
    // Nothing is written until the next write, which starts anew.
    virtual void idle() {}
    // any thread: a write waiting for room returns at once, and later writes
    // drop their frames; the sequencer's close calls it so that its
    // rendering thread can end though nothing takes the frames any more.
    virtual void close() {}
};

} // namespace libs::kelvo::sfx::detail
