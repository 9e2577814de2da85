#pragma once

#include "kelvo/util/Random.h"

#include <initializer_list>
#include <mutex>
#include <vector>

namespace kelvo_test {

// A random source that returns the given values in turn, starting over after
// the last. Install it for the scope of a test:
//   ScriptedRandom random{0.5, 0.0}; ScriptedRandom::Installed guard(random);
class ScriptedRandom : public libs::kelvo::util::Random {
public:
    ScriptedRandom(std::initializer_list<double> values) : values_(values) {}

    double nextDouble() override
    {
        std::lock_guard lock(mutex_);
        const double value = values_[next_ % values_.size()];
        ++next_;
        return value;
    }

    size_t drawn()
    {
        std::lock_guard lock(mutex_);
        return next_;
    }

    class Installed {
    public:
        explicit Installed(Random& source) { Random::install(&source); }
        ~Installed() { Random::install(nullptr); }
        Installed(const Installed&) = delete;
        Installed& operator=(const Installed&) = delete;
    };

private:
    std::mutex mutex_;
    std::vector<double> values_;
    size_t next_ = 0;
};

} // namespace kelvo_test
