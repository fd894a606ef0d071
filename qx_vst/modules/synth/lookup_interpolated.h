#pragma once
// Interpolating read of a curve table of n + 1 entries, x in 0..1.
#include "qx_vst/modules/synth/bits.h"

namespace qx {

// NaN reads as the top of the range, like any value past it; the position is
// tested before it becomes an index, so no value reaches an undefined cast.
inline float LookupInterpolated(float x, int n, const float* table)
{
    if (toBits(x) & 0x80000000u) // any negative value, and -0.0 (a NaN may carry the sign too)
        return x == x ? table[0] : table[n];
    const float scaled = (float)n * x;
    if (!(scaled < (float)n)) // past the end, or NaN
        return table[n];
    const int i = (int)scaled;
    return table[i] + (table[i + 1] - table[i]) * (scaled - (float)i);
}

} // namespace qx
