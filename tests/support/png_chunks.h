#pragma once
// PNG files put together chunk by chunk, without libpng, for the tests that
// run on every system: the pixels are stored uncompressed (deflate's stored
// blocks), and any chunk can be added, cut or given a wrong checksum. The
// checksum is the one the readers check with.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qx_vst/platform/image/png_chunks.h"

namespace qx::test {

inline void PutBig32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(v >> s));
}

struct PngChunks
{
    std::vector<uint8_t> bytes;

    PngChunks()
    {
        const char* signature = "\x89PNG\r\n\x1A\n";
        bytes.assign(signature, signature + 8);
    }

    // Appends a chunk; `crcFlip` spoils its checksum.
    PngChunks& chunk(const char* name, const std::vector<uint8_t>& data, uint32_t crcFlip = 0)
    {
        PutBig32(bytes, static_cast<uint32_t>(data.size()));
        const size_t at = bytes.size();
        bytes.insert(bytes.end(), name, name + 4);
        bytes.insert(bytes.end(), data.begin(), data.end());
        PutBig32(bytes, platform::PngCrc(bytes.data() + at, data.size() + 4) ^ crcFlip);
        return *this;
    }
    PngChunks& header(uint32_t width, uint32_t height, int depth, int colourType, int interlace = 0)
    {
        std::vector<uint8_t> d;
        PutBig32(d, width);
        PutBig32(d, height);
        d.insert(d.end(), {static_cast<uint8_t>(depth), static_cast<uint8_t>(colourType), 0, 0,
                           static_cast<uint8_t>(interlace)});
        return chunk("IHDR", d);
    }
    // Image data from unfiltered rows (each row's filter byte 0 is added).
    PngChunks& data(const std::vector<std::vector<uint8_t>>& rows)
    {
        std::vector<uint8_t> raw;
        for (const auto& row : rows)
        {
            raw.push_back(0);
            raw.insert(raw.end(), row.begin(), row.end());
        }
        std::vector<uint8_t> z{0x78, 0x01};
        size_t at = 0;
        do
        {
            const size_t n = std::min<size_t>(raw.size() - at, 65535);
            z.push_back(at + n == raw.size() ? 1 : 0);
            z.insert(z.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                               static_cast<uint8_t>(~n), static_cast<uint8_t>(~n >> 8)});
            z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                     raw.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
        } while (at < raw.size());
        uint32_t a = 1, b = 0;
        for (uint8_t v : raw)
        {
            a = (a + v) % 65521;
            b = (b + a) % 65521;
        }
        PutBig32(z, (b << 16) | a);
        return chunk("IDAT", z);
    }
    PngChunks& end() { return chunk("IEND", {}); }
};

} // namespace qx::test
