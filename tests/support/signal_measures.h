#pragma once
// Measures of rendered audio for tests.
#include <cmath>
#include <vector>

namespace qx::test {

inline float Rms(const std::vector<float>& v)
{
    double s = 0;
    for (float x : v)
        s += (double)x * x;
    return v.empty() ? 0.0f : (float)std::sqrt(s / (double)v.size());
}

// Upward zero crossings: a sine's count in a buffer gives its frequency.
inline int RisingCrossings(const std::vector<float>& v)
{
    int n = 0;
    for (size_t i = 1; i < v.size(); ++i)
        n += v[i - 1] < 0.0f && v[i] >= 0.0f;
    return n;
}

} // namespace qx::test
