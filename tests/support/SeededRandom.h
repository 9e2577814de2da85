#pragma once

#include "kelvo/util/Random.h"
#include "support/ScriptedRandom.h"

#include <cstdint>
#include <mutex>
#include <random>

namespace kelvo_test {

// A random source that gives the same sequence for the same seed. Install it
// for the scope of a test:
//   SeededRandom random(7); SeededRandom::Installed guard(random);
class SeededRandom : public libs::kelvo::util::Random {
public:
    explicit SeededRandom(uint64_t seed) : engine_(seed) {}

    double nextDouble() override
    {
        std::lock_guard lock(mutex_);
        return std::uniform_real_distribution<double>(0.0, 1.0)(engine_);
    }

    // Installs any source for its scope.
    using Installed = ScriptedRandom::Installed;

private:
    std::mutex mutex_;
    std::mt19937_64 engine_;
};

} // namespace kelvo_test
