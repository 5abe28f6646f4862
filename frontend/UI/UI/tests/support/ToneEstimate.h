// Frequency of a recorded sine tone from its rising zero crossings,
// interpolated between samples: a fraction of a hertz over 300 ms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rt {

inline double estimateFrequency(const std::vector<int16_t>& samples, unsigned rate)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        const double a = samples[i - 1], b = samples[i];
        if (a < 0 && b >= 0) {
            const double at = double(i - 1) + (-a) / (b - a);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2 || last <= first)
        return 0;
    return (crossings - 1) * double(rate) / (last - first);
}

}  // namespace rt
