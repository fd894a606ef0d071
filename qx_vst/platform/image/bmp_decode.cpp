// A small reader of Windows bitmap files: the file header, an info header
// of 12 (core), 40, 52, 56, 108 or 124 bytes, an optional palette or bit
// fields, and uncompressed rows (bottom-up, or top-down for a negative
// height). Every size is checked against the file before anything is read.
#include <cstring>
#include <new>

#include "qx_vst/platform/image/image_decode.h"

namespace qx::platform {

namespace {

uint32_t U16(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8); }
// Built byte by byte, so it works at any alignment and on any host byte order.
uint32_t U32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

// A channel from bit fields scaled to 8 bits.
struct Field
{
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    // Finds the lowest run of set bits. 0x07E0 gives shift 5 and bits 6. A zero mask returns
    // early, as the first loop would find no set bit to stop at.
    explicit Field(uint32_t m = 0) : mask(m)
    {
        if (!m)
            return;
        while (!((m >> shift) & 1))
            ++shift;
        // The bound keeps the shift below 32: for 0xFF000000, shift is 24 and the loop ends at 8
        // bits.
        while (bits < 32 - shift && ((m >> (shift + bits)) & 1))
            ++bits;
    }
    uint32_t get(uint32_t v) const
    {
        if (!mask)
            return 0;
        const uint32_t raw = (v & mask) >> shift;
        // Wide channels keep their top 8 bits: a 10-bit value loses its lowest 2.
        if (bits >= 8)
            return raw >> (bits - 8);
        const uint32_t max = (1u << bits) - 1;
        // Rounds to nearest. With 5 bits max is 31, so 31 gives 255 and 16 gives (4080 + 15) / 31
        // = 132.
        return (raw * 255 + max / 2) / max;
    }
};

} // namespace

// Writes the top row first, each pixel as red << 16, green << 8 and blue. On failure pixels is
// empty and both sizes are 0.
bool DecodeBmpMemory(const uint8_t* data, size_t size, std::vector<uint32_t>& pixels, int32_t& width,
                     int32_t& height)
{
    pixels.clear();
    width = height = 0;
    // 26 bytes cover the file header and the shortest info header, so the reads of the offset and
    // header size below stay inside the data.
    if (!data || size < 14 + 12 || data[0] != 'B' || data[1] != 'M')
        return false;
    const uint32_t dataOffset = U32(data + 10);
    const uint8_t* ih = data + 14;
    const uint32_t headerSize = U32(ih);
    // From here the whole info header is known to be in the file, which the fixed offsets below
    // rely on.
    if (headerSize > size - 14)
        return false;
    int64_t w = 0, h = 0;
    uint32_t bitCount = 0, compression = 0, colours = 0;
    bool core = false;
    if (headerSize == 12)
    {
        core = true;
        w = U16(ih + 4);
        h = static_cast<int16_t>(U16(ih + 6));
        if (U16(ih + 8) != 1)
            return false;
        bitCount = U16(ih + 10);
    }
    else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 ||
             headerSize == 124)
    {
        w = I32(ih + 4);
        h = I32(ih + 8);
        if (U16(ih + 12) != 1)
            return false;
        bitCount = U16(ih + 14);
        compression = U32(ih + 16);
        colours = U32(ih + 32);
    }
    else
        return false;
    const bool topDown = h < 0;
    // In 64 bits even the lowest 32-bit height can be negated without overflow.
    if (topDown)
        h = -h;
    if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide || w * h > kMaxImagePixels)
        return false;
    constexpr uint32_t kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;
    Field red, green, blue;
    const uint8_t* paletteStart = ih + headerSize;
    switch (bitCount)
    {
    case 1:
    case 4:
    case 8:
    case 24:
        if (compression != kRgb)
            return false;
        break;
    case 16:
    case 32:
        if (compression == kRgb)
        {
            if (bitCount == 16)
                red = Field(0x7C00), green = Field(0x03E0), blue = Field(0x001F);
            else
                red = Field(0xFF0000), green = Field(0xFF00), blue = Field(0xFF);
        }
        else if (compression == kBitFields || compression == kAlphaBitFields)
        {
            // The masks follow a 40-byte header, or lie inside a longer one.
            const uint8_t* m = ih + 40;
            if (headerSize == 40)
            {
                const size_t need = compression == kAlphaBitFields ? 16 : 12;
                // Cannot wrap: the header size check already proved size - 14 is at least 40.
                if (size - 14 - 40 < need)
                    return false;
                paletteStart = m + need;
            }
            red = Field(U32(m)), green = Field(U32(m + 4)), blue = Field(U32(m + 8));
        }
        else
            return false;
        break;
    default: return false;
    }
    // The palette: 2^bits entries unless the header names fewer.
    std::vector<uint32_t> palette;
    if (bitCount <= 8)
    {
        const uint32_t full = 1u << bitCount;
        const uint32_t n = (colours == 0 || colours > full) ? full : colours;
        const size_t entry = core ? 3 : 4;
        const size_t start = static_cast<size_t>(paletteStart - data);
        if (start > size || (size - start) / entry < n)
            return false;
        // Filled to the full 2^bits so that any index in a pixel is valid: a 4-bit file naming 3
        // colours gets 16 entries, the last 13 black.
        palette.assign(full, 0);
        for (uint32_t i = 0; i < n; ++i)
        {
            const uint8_t* p = paletteStart + i * entry;
            palette[i] = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
        }
    }
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which rounds up to 16 bytes.
    const uint64_t rowBytes = ((static_cast<uint64_t>(w) * bitCount + 31) / 32) * 4;
    // Dividing avoids a product that could overflow; rowBytes is at least 4 because w is positive.
    // The last row must have its padding too.
    if (dataOffset > size || (size - dataOffset) / rowBytes < static_cast<uint64_t>(h))
        return false;
    try
    {
        pixels.resize(static_cast<size_t>(w * h));
    }
    catch (const std::bad_alloc&)
    {
        pixels.clear();
        return false;
    }
    for (int64_t y = 0; y < h; ++y)
    {
        // Bottom-up files store the lowest row first: with h = 3, output row 0 reads file row 2.
        const int64_t fileRow = topDown ? y : h - 1 - y;
        const uint8_t* s = data + dataOffset + static_cast<size_t>(fileRow) * rowBytes;
        uint32_t* d = pixels.data() + static_cast<size_t>(y * w);
        for (int64_t x = 0; x < w; ++x)
        {
            uint32_t v = 0;
            switch (bitCount)
            {
            // The leftmost pixel is in the highest bit: x = 10 reads byte 1, shifted right by 5.
            case 1: v = palette[(s[x >> 3] >> (7 - (x & 7))) & 1]; break;
            // Two pixels share a byte, the even x in its high half.
            case 4: v = palette[(s[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF]; break;
            case 8: v = palette[s[x]]; break;
            case 24: v = (uint32_t{s[3 * x + 2]} << 16) | (uint32_t{s[3 * x + 1]} << 8) | s[3 * x]; break;
            case 16:
            {
                const uint32_t raw = U16(s + 2 * x);
                v = (red.get(raw) << 16) | (green.get(raw) << 8) | blue.get(raw);
                break;
            }
            case 32:
            {
                const uint32_t raw = U32(s + 4 * x);
                v = (red.get(raw) << 16) | (green.get(raw) << 8) | blue.get(raw);
                break;
            }
            default: break;
            }
            d[x] = v;
        }
    }
    // Set last, so a caller never sees sizes without pixels.
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return true;
}

bool DecodeBmpFile(const std::string& path, std::vector<uint32_t>& pixels, int32_t& width, int32_t& height)
{
    std::vector<uint8_t> bytes;
    // The largest bitmap the size caps allow, with headers and palette.
    constexpr size_t kMaxBytes = static_cast<size_t>(kMaxImagePixels) * 4 + 65536;
    // DecodeBmpMemory is not reached here, so the outputs are reset the way it would do it.
    if (!ReadWholeFile(path, bytes, kMaxBytes))
    {
        pixels.clear();
        width = height = 0;
        return false;
    }
    return DecodeBmpMemory(bytes.data(), bytes.size(), pixels, width, height);
}

} // namespace qx::platform
