#pragma once

// Figure lines of the benchmarks: "name: value unit", and beside a baseline
// "name: value unit (ratio r to baseline-name)" with r = value / baseline.
// A figure held to a target ends with "(target < t unit: met)" or
// "(target > t unit: missed)".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace kelvo_bench {

inline void figure(const std::string& name, double value, const std::string& unit)
{
    std::printf("%s: %.3f %s\n", name.c_str(), value, unit.c_str());
    std::fflush(stdout);
}

inline void figure(const std::string& name, double value, const std::string& unit, const std::string& baselineName,
                   double baseline)
{
    std::printf("%s: %.3f %s (ratio %.3f to %s)\n", name.c_str(), value, unit.c_str(),
                baseline != 0 ? value / baseline : 0.0, baselineName.c_str());
    std::fflush(stdout);
}

// What a figure should stay below (LESS) or above (MORE).
struct Target {
    enum Side { LESS, MORE };
    Side side;
    double value;
};

inline std::string targetText(double value, const std::string& unit, const Target& target)
{
    const bool met = target.side == Target::LESS ? value < target.value : value > target.value;
    char text[128];
    std::snprintf(text, sizeof text, " (target %s %g %s: %s)", target.side == Target::LESS ? "<" : ">", target.value,
                  unit.c_str(), met ? "met" : "missed");
    return text;
}

inline void figure(const std::string& name, double value, const std::string& unit, const Target& target)
{
    std::printf("%s: %.3f %s%s\n", name.c_str(), value, unit.c_str(), targetText(value, unit, target).c_str());
    std::fflush(stdout);
}

inline void figure(const std::string& name, double value, const std::string& unit, const std::string& baselineName,
                   double baseline, const Target& target)
{
    std::printf("%s: %.3f %s (ratio %.3f to %s)%s\n", name.c_str(), value, unit.c_str(),
                baseline != 0 ? value / baseline : 0.0, baselineName.c_str(), targetText(value, unit, target).c_str());
    std::fflush(stdout);
}

// The q-quantile (0..1) of the samples, by nearest rank.
inline double quantile(std::vector<double> samples, double q)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const size_t rank = static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(rank, samples.size() - 1)];
}

// The shortest of `repeats` runs of the work, in seconds.
template <typename Work>
double bestSeconds(int repeats, Work work)
{
    double best = 1e9;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace kelvo_bench
