#pragma once

#include <cstdint>

namespace libs::kelvo::sfx::detail {

// The time that paces real-time MIDI output. The system's steady clock by
// default; tests put in a clock of their own.
class MidiClock {
public:
    virtual ~MidiClock() = default;

    // Microseconds on a monotonic clock with an arbitrary origin.
    virtual int64_t nowMicros() const;
    // Returns once nowMicros() has reached the time.
    virtual void sleepUntil(int64_t micros);

    // The process's steady clock. Any thread.
    static MidiClock& system();
};

} // namespace libs::kelvo::sfx::detail
