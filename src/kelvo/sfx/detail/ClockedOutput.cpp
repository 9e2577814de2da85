/*
 * Paces frames it drops against a clock: the first write after idle() sets the origin, and every
 * write sleeps until its running total's end, less the lead.
 */
#include "kelvo/sfx/detail/ClockedOutput.h"

#include "kelvo/sfx/detail/MidiClock.h"

namespace libs::kelvo::sfx::detail {

ClockedOutput::ClockedOutput(MidiClock& clock, int sampleRate)
    : clock_(clock)
    , sampleRate_(sampleRate)
{
}

void ClockedOutput::write(const int16_t*, int count)
{
    if (!started_) {
        started_ = true;
        origin_ = clock_.nowMicros();
        written_ = 0;
    }
    written_ += count;
    // At 44,100 Hz, 44,100 frames in total wake it 950,000 µs after the origin.
    clock_.sleepUntil(origin_ + written_ * 1'000'000 / sampleRate_ - LEAD_MICROS);
}

void ClockedOutput::idle()
{
    started_ = false;
}

} // namespace libs::kelvo::sfx::detail
