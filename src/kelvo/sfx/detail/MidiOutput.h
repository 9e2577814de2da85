#pragma once

#include <cstdint>

namespace libs::kelvo::sfx::detail {

class MidiClock;

// Where a real-time sequencer sends its rendered 16-bit stereo frames. A
// write returns when the output is ready for more, which paces the
// sequencer: an audio line blocks while its buffer is full.
//
// The default output keeps time with a clock and drops the frames; it stands
// in until the sequencer writes to the audio layer's streaming line.
class MidiOutput {
public:
    // Frames rendered ahead of the clock, as an audio line's buffer would hold.
    static constexpr int64_t LEAD_MICROS = 50'000;

    MidiOutput(MidiClock& clock, int sampleRate);
    virtual ~MidiOutput() = default;

    // Takes interleaved stereo frames; returns when the clock has come within
    // LEAD_MICROS of their end.
    virtual void write(const int16_t* frames, int count);
    // Nothing is rendered until the next write; the next one starts anew.
    virtual void idle();

private:
    MidiClock& clock_;
    int sampleRate_;
    bool started_ = false;
    int64_t origin_ = 0;
    int64_t written_ = 0;
};

} // namespace libs::kelvo::sfx::detail
