#pragma once
// A PNG file's chunk structure, walked as a decoder reads it, without one:
// the skin loader checks a PNG with it before the pixels are wanted, and the
// Windows decoder before it hands the chunks to GDI+. Plain bytes only, no
// system header.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace qx::platform {

// The CRC-32 a PNG chunk carries (over its type and data).
uint32_t PngCrc(const uint8_t* data, size_t size);

inline uint32_t PngBig32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

struct PngChunk
{
    const uint8_t* start = nullptr; // the length field
    const uint8_t* name = nullptr;  // four letters
    const uint8_t* body = nullptr;
    uint32_t length = 0;
    bool critical = false;
    bool crcOk = false;
    size_t size() const { return size_t{length} + 12; }
    bool is(const char* type) const { return std::memcmp(name, type, 4) == 0; }
    std::string type() const { return std::string(reinterpret_cast<const char*>(name), 4); }
};

// Reads the chunk at `at` (past the signature): false, saying why, when it
// is not whole inside the bytes, its length is 2^31 or more, its type is not
// four letters, it is a critical chunk with a wrong checksum, or IHDR is not
// the first chunk (`first` says this one is) or comes again. An ancillary chunk's checksum is
// only reported (a decoder drops such a chunk).
bool ReadPngChunk(const uint8_t* data, size_t size, size_t at, bool first, PngChunk& chunk, std::string& why);

// Walks from the signature to IEND: false, saying why, for a file that is no
// PNG, a chunk ReadPngChunk refuses or one `visit(chunk)` refuses (it sets
// `why` itself).
template <class Visit> bool WalkPngChunks(const uint8_t* data, size_t size, std::string& why, Visit&& visit)
{
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!data || size < 8 || std::memcmp(data, kSignature, 8) != 0)
    {
        why = "not a PNG file";
        return false;
    }
    for (size_t at = 8;;)
    {
        PngChunk chunk;
        if (!ReadPngChunk(data, size, at, at == 8, chunk, why) || !visit(static_cast<const PngChunk&>(chunk)))
            return false;
        at += chunk.size();
        if (chunk.is("IEND"))
            return true;
    }
}

// IHDR's fields, checked as a decoder checks them.
struct PngHeader
{
    int32_t width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
};

// False, saying why, for a header of the wrong length, a zero size, a side
// beyond kMaxImageSide, more than `maxPixels` pixels, or a depth, colour type
// or method no decoder accepts.
bool ReadPngHeader(const PngChunk& ihdr, int64_t maxPixels, PngHeader& out, std::string& why);

} // namespace qx::platform
