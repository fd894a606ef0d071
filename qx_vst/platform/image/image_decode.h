#pragma once
// Image files decoded into plain pixel arrays, rows from the top: PNG
// through libpng (GDI+ on Windows) and Windows bitmaps through a small
// reader of our own on every system. Only this layer includes libpng. Any
// thread; no state is shared.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::platform {

// Images above these sizes are refused before any pixel memory is taken.
constexpr int32_t kMaxImageSide = 32767;
constexpr int64_t kMaxImagePixels = int64_t{1} << 24;

// A decoded PNG: colour pixels are 32-bit values whose bytes run blue,
// green, red, 255 - alpha (so 0 in the top byte is opaque); coverage pixels
// are one byte each. Exactly one of the two arrays is filled on success.
struct PngImage
{
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> colour;
    std::vector<uint8_t> coverage;
    bool empty() const { return colour.empty() && coverage.empty(); }
};

enum class PngResult
{
    Ok,          // pixels decoded
    Failed,      // cannot open, truncated, corrupt, too large: no pixels
    OutOfMemory, // the pixel array could not be allocated: no pixels
};

// A complete PNG file in memory.
PngResult DecodePngMemory(const uint8_t* data, size_t size, bool coverage, PngImage& out);
// A PNG file by its (UTF-8) path.
PngResult DecodePngFile(const std::string& path, bool coverage, PngImage& out);

// Converts rows of 8-bit samples after libpng's transforms (blue-green-red
// order, inverted alpha) of colour type 0, 2, 4 or 6 into `out`'s array of
// the kind asked for (already sized width x height). Other types give zeros.
void PngConvertRows(const uint8_t* const* rows, int32_t width, int32_t height, int colourType, PngImage& out,
                    bool coverage);

// A Windows bitmap file: 0x00RRGGBB pixels, rows from the top. Uncompressed
// 1, 4, 8, 16, 24 and 32 bits per pixel and bit fields are read; run-length
// compressed and malformed files are refused (false, outputs empty).
bool DecodeBmpMemory(const uint8_t* data, size_t size, std::vector<uint32_t>& pixels, int32_t& width,
                     int32_t& height);
bool DecodeBmpFile(const std::string& path, std::vector<uint32_t>& pixels, int32_t& width, int32_t& height);

// The whole file, false when it cannot be read or is larger than maxBytes.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, size_t maxBytes);

} // namespace qx::platform
