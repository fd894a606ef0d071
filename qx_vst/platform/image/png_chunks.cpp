/*
 * Checks PNG chunks in place, without copying their data or decoding any pixels. ReadPngChunk
 * bounds one chunk inside the buffer, points a PngChunk at its parts and compares its checksum
 * through PngCrc; ReadPngHeader then takes the chunk holding the image size and refuses bad sizes
 * and formats. The pointers lead into the caller's bytes, which must outlive the chunk. Each
 * refusal goes through Fail, which leaves its reason in the caller's string.
 */
#include "qx_vst/platform/image/png_chunks.h"

#include <array>

#include "qx_vst/platform/image/image_decode.h"

namespace qx::platform {

namespace {

bool ValidDepth(int type, int depth)
{
    switch (type)
    {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

bool Fail(std::string& why, std::string text)
{
    why = std::move(text);
    return false;
}

} // namespace

// Eight bytes a step (slicing by eight): every load checks the skins' PNG bytes.
uint32_t PngCrc(const uint8_t* data, size_t size)
{
    static const auto tables = [] {
        std::array<std::array<uint32_t, 256>, 8> t{};
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        // Table k gives the effect of a byte followed by k zero bytes, built from table k - 1, so
        // the smaller k must be filled first.
        for (uint32_t i = 0; i < 256; ++i)
            for (size_t k = 1; k < 8; ++k)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        return t;
    }();
    const auto le32 = [](const uint8_t* b) {
        return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
    };
    uint32_t c = 0xFFFFFFFFu;
    for (; size >= 8; data += 8, size -= 8)
    {
        // The running value overlaps only the first four bytes. The first byte has seven more
        // after it in the step, hence table 7; the last has none, hence table 0.
        const uint32_t lo = le32(data) ^ c, hi = le32(data + 4);
        c = tables[7][lo & 0xFF] ^ tables[6][(lo >> 8) & 0xFF] ^ tables[5][(lo >> 16) & 0xFF] ^
            tables[4][lo >> 24] ^ tables[3][hi & 0xFF] ^ tables[2][(hi >> 8) & 0xFF] ^
            tables[1][(hi >> 16) & 0xFF] ^ tables[0][hi >> 24];
    }
    for (; size > 0; ++data, --size)
        c = tables[0][(c ^ *data) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

bool ReadPngChunk(const uint8_t* data, size_t size, size_t at, bool first, PngChunk& chunk, std::string& why)
{
    // The first test keeps size - at from wrapping. Twelve bytes are the length, type and checksum
    // of a chunk with no data: with size 30 and at 8, 22 bytes remain, so a length up to 10 fits.
    if (at > size || size - at < 12)
        return Fail(why, "the file ends early (truncated)");
    const uint32_t length = PngBig32(data + at);
    if (length > 0x7FFFFFFFu)
        return Fail(why, "chunk length too large");
    if (length > size - at - 12)
        return Fail(why, "the file ends early (truncated)");
    chunk.start = data + at;
    chunk.name = chunk.start + 4;
    chunk.body = chunk.name + 4;
    chunk.length = length;
    // Checked before any message quotes the type, so messages carry only letters.
    for (int i = 0; i < 4; ++i)
    {
        const uint8_t c = chunk.name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return Fail(why, "invalid chunk type");
    }
    // Bit 0x20 marks a lower-case letter: 'I' (0x49) makes a critical chunk, 't' (0x74) an
    // ancillary one.
    chunk.critical = (chunk.name[0] & 0x20) == 0;
    chunk.crcOk = PngCrc(chunk.name, size_t{length} + 4) == PngBig32(chunk.body + length);
    if (first && !chunk.is("IHDR"))
        return Fail(why, "missing IHDR before " + chunk.type());
    if (chunk.critical && !chunk.crcOk)
        return Fail(why, chunk.type() + ": CRC error");
    if (!first && chunk.is("IHDR"))
        return Fail(why, "invalid IHDR");
    return true;
}

bool ReadPngHeader(const PngChunk& ihdr, int64_t maxPixels, PngHeader& out, std::string& why)
{
    if (ihdr.length != 13)
        return Fail(why, "invalid IHDR");
    const uint8_t* body = ihdr.body;
    const uint32_t w = PngBig32(body), h = PngBig32(body + 4);
    const int depth = body[8], type = body[9];
    if (w == 0 || h == 0)
        return Fail(why, "image size is zero");
    if (w > uint32_t(kMaxImageSide) || h > uint32_t(kMaxImageSide))
        return Fail(why, "image size exceeds the limit of " + std::to_string(kMaxImageSide) +
                             " pixels a side (" + std::to_string(w) + "x" + std::to_string(h) + ")");
    // The side limit alone would let 32767x32767 through, over a billion pixels. The product is
    // taken in 64 bits.
    if (int64_t{w} * h > maxPixels)
        return Fail(why, "image too large (" + std::to_string(w) + "x" + std::to_string(h) + ")");
    if (!ValidDepth(type, depth) || body[10] != 0 || body[11] != 0 || body[12] > 1)
        return Fail(why, "invalid IHDR: bit depth, colour type or method not allowed");
    out.width = static_cast<int32_t>(w);
    out.height = static_cast<int32_t>(h);
    out.depth = depth;
    out.colourType = type;
    out.interlace = body[12];
    return true;
}

} // namespace qx::platform
