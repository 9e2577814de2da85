#pragma once

#include "kelvo/util/Clock.h"

#include <atomic>

namespace kelvo_test {

// A clock that moves only when told to. Install it for the scope of a test:
//   ManualClock clock; ManualClock::Installed guard(clock);
class ManualClock : public libs::kelvo::util::Clock {
public:
    explicit ManualClock(qint64 wall = 1'700'000'000'000, qint64 steady = 1'000'000) : wall_(wall), steady_(steady) {}

    qint64 wallMillis() const override { return wall_.load(); }
    qint64 steadyMillis() const override { return steady_.load(); }

    void advance(qint64 ms)
    {
        wall_ += ms;
        steady_ += ms;
    }
    void setWall(qint64 ms) { wall_ = ms; }

    class Installed {
    public:
        explicit Installed(const Clock& clock) { Clock::install(&clock); }
        ~Installed() { Clock::install(nullptr); }
        Installed(const Installed&) = delete;
        Installed& operator=(const Installed&) = delete;
    };

private:
    std::atomic<qint64> wall_;
    std::atomic<qint64> steady_;
};

} // namespace kelvo_test
