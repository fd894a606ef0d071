#pragma once
// Bit views of samples, without aliasing tricks.
#include <cstdint>
#include <cstring>

namespace qx {

inline uint32_t toBits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

inline float fromBits(uint32_t b)
{
    float x;
    std::memcpy(&x, &b, 4);
    return x;
}

} // namespace qx
