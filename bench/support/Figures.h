#pragma once

// Figure lines of the benchmarks: "name: value unit", and beside a baseline
// "name: value unit (ratio r to baseline-name)" with r = value / baseline.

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

inline void figure(const std::string& name, double value, const std::string& unit,
                   const std::string& baselineName, double baseline)
{
    std::printf("%s: %.3f %s (ratio %.3f to %s)\n", name.c_str(), value, unit.c_str(),
                baseline != 0 ? value / baseline : 0.0, baselineName.c_str());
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
