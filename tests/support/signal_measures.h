#pragma once
// Measures of rendered audio for tests.
#include <cmath>
#include <complex>
#include <numbers>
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

// The spectral centroid of v (the magnitude-weighted mean frequency, Hann
// windowed) in Hz; v's length a power of two. 0 for silence.
inline double SpectralCentroid(const std::vector<float>& v, double sampleRate)
{
    const size_t n = v.size();
    std::vector<std::complex<double>> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (double)i / (double)(n - 1))) * (double)v[i];
    // Iterative radix-2 FFT.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const std::complex<double> w = std::polar(1.0, -2.0 * std::numbers::pi / (double)len);
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> t = 1.0;
            for (size_t k = 0; k < len / 2; ++k, t *= w)
            {
                const std::complex<double> a = x[i + k], b = x[i + k + len / 2] * t;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
            }
        }
    }
    double weighted = 0.0, total = 0.0;
    for (size_t k = 1; k < n / 2; ++k)
    {
        const double m = std::abs(x[k]);
        weighted += m * (double)k * sampleRate / (double)n;
        total += m;
    }
    return total > 0.0 ? weighted / total : 0.0;
}

} // namespace qx::test
