#pragma once
// Files the skin tests make: Windows bitmaps written byte by byte (24-bit,
// or with a palette).
#include <cstdint>
#include <vector>

#include "support/png_encode.h"

namespace qx::test {

// A 24-bit bottom-up bitmap of 0x00RRGGBB pixels, rows top-down here.
inline std::vector<uint8_t> Bmp24(int32_t width, int32_t height, const std::vector<uint32_t>& rgb)
{
    const uint32_t rowBytes = ((uint32_t)width * 3 + 3) & ~3u;
    const uint32_t dataSize = rowBytes * (uint32_t)height;
    std::vector<uint8_t> b(54 + dataSize, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = (uint8_t)(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, (uint32_t)b.size());
    put32(10, 54);
    put32(14, 40);
    put32(18, (uint32_t)width);
    put32(22, (uint32_t)height);
    b[26] = 1;  // planes
    b[28] = 24; // bits
    put32(34, dataSize);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            const uint32_t p = rgb[(size_t)y * width + x];
            uint8_t* d = b.data() + 54 + (size_t)(height - 1 - y) * rowBytes + (size_t)x * 3;
            d[0] = (uint8_t)p;
            d[1] = (uint8_t)(p >> 8);
            d[2] = (uint8_t)(p >> 16);
        }
    return b;
}

} // namespace qx::test
