/*
 * Reads and sleeps on std::chrono::steady_clock in whole microseconds, so nowMicros() and
 * sleepUntil() share one origin; system() returns a single function-local instance.
 */
#include "kelvo/sfx/detail/MidiClock.h"

#include <chrono>
#include <thread>

namespace libs::kelvo::sfx::detail {

int64_t MidiClock::nowMicros() const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void MidiClock::sleepUntil(int64_t micros)
{
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::microseconds(micros)));
}

MidiClock& MidiClock::system()
{
    static MidiClock clock;
    return clock;
}

} // namespace libs::kelvo::sfx::detail
