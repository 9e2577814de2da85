#pragma once

#include "kelvo/sfx/detail/MidiOutput.h"

#include <cstdint>

namespace libs::kelvo::sfx::detail {

class MidiClock;

// An output without a device: it keeps time with a clock and drops the
// frames, staying LEAD_MICROS ahead of the clock as an audio line's buffer
// would.
class ClockedOutput : public MidiOutput {
public:
    static constexpr int64_t LEAD_MICROS = 50'000;

    ClockedOutput(MidiClock& clock, int sampleRate);

    // Returns when the clock has come within LEAD_MICROS of the frames' end.
    void write(const int16_t* frames, int count) override;
    void idle() override;

private:
    MidiClock& clock_;
    int sampleRate_;
    bool started_ = false;
    int64_t origin_ = 0;
    int64_t written_ = 0;
};

} // namespace libs::kelvo::sfx::detail
