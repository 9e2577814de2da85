/*
 * Keeps one system clock and an atomic pointer to the installed clock. install() stores with
 * release order and get() loads with acquire order, so a reader sees a fully built replacement.
 */
#include "kelvo/util/Clock.h"

#include <atomic>
#include <chrono>

namespace libs::kelvo::util {

namespace {
const Clock systemClock;
std::atomic<const Clock*> installed{&systemClock};
} // namespace

qint64 Clock::wallMillis() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

qint64 Clock::steadyMillis() const
{
    using namespace std::chrono;
    // Only the differences between these readings mean anything, since the origin is not fixed.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const Clock& Clock::get()
{
    return *installed.load(std::memory_order_acquire);
}

void Clock::install(const Clock* clock)
{
    // Null maps back to the system clock, so get() always has an object to return.
    installed.store(clock ? clock : &systemClock, std::memory_order_release);
}

} // namespace libs::kelvo::util
