// Figures of a benchmark: samples in one unit, percentiles by rank. The
// benchmarks print them; nothing here judges a goal.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace benchfig {

using Clock = std::chrono::steady_clock;

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

inline double maximum(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

inline double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline double usSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// Times of `runs` calls of `work(round)`, counted in `Period` (std::milli
// for milliseconds, std::micro for microseconds).
template <typename Period, typename F>
std::vector<double> times(int runs, F&& work)
{
    std::vector<double> counts;
    counts.reserve(static_cast<size_t>(std::max(runs, 0)));
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        work(i);
        counts.push_back(std::chrono::duration<double, Period>(Clock::now() - t0).count());
    }
    return counts;
}

inline void printMs(const char* what, const std::vector<double>& ms)
{
    std::printf("%-52s n=%4zu  p50 %8.3f ms  p99 %8.3f ms\n", what, ms.size(), percentile(ms, 0.5),
                percentile(ms, 0.99));
}

inline void printUs(const char* what, const std::vector<double>& us)
{
    std::printf("%-52s n=%zu p50=%.1f p95=%.1f p99=%.1f max=%.1f us\n", what, us.size(), percentile(us, 0.5),
                percentile(us, 0.95), percentile(us, 0.99), maximum(us));
}

}  // namespace benchfig
