#pragma once
// Interpolating read of a curve table of n + 1 entries, x in 0..1.
#include "qx_vst/modules/synth/bits.h"

namespace qx {

inline float LookupInterpolated(float x, int n, const float* table)
{
    if (toBits(x) & 0x80000000u) // any negative value, and -0.0
        return table[0];
    const float scaled = (float)n * x;
    const int i = (int)scaled;
    if (i < 0 || i >= n)
        return table[n];
    return table[i] + (table[i + 1] - table[i]) * (scaled - (float)i);
}

} // namespace qx
