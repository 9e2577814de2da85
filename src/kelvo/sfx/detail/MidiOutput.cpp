/*
 * Holds back a rendering thread to the real-time pace of its frames. The first write after idle()
 * records a clock origin, and each write sleeps until the time its running frame total reaches.
 */
#include "kelvo/sfx/detail/MidiOutput.h"

#include "kelvo/sfx/detail/MidiClock.h"

namespace libs::kelvo::sfx::detail {

MidiOutput::MidiOutput(MidiClock& clock, int sampleRate)
    : clock_(clock)
    , sampleRate_(sampleRate)
{
}

void MidiOutput::write(const int16_t*, int count)
{
    if (!started_) {
        started_ = true;
        origin_ = clock_.nowMicros();
        written_ = 0;
    }
    written_ += count;
    // For example, at 44,100 frames a second, 44,100 frames written sleep until origin plus
    // 1,000,000 microseconds, less LEAD_MICROS.
    clock_.sleepUntil(origin_ + written_ * 1'000'000 / sampleRate_ - LEAD_MICROS);
}

void MidiOutput::idle()
{
    started_ = false;
}

} // namespace libs::kelvo::sfx::detail
