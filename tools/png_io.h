#pragma once
// PNG files for the tools and tests (the runtime library writes none):
// pixels are 0x00RRGGBB words, rows top-down, as the drawing layer keeps them.
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/platform/draw/device_context.h"

namespace qx::png {

// Writes `image` as an 8-bit RGB PNG. On failure answers false, says why in
// `error` (when given) and leaves no partial file.
bool WritePng(const std::string& path, const platform::PixelSurface& image, std::string* error = nullptr);

// The same as an 8-bit RGBA PNG: pixels are 0xAARRGGBB words, alpha not
// premultiplied (255 opaque).
bool WriteArgbPng(const std::string& path, const platform::PixelSurface& image, std::string* error = nullptr);

// Reads any PNG libpng reads (palette, grey, 16-bit, interlaced, with alpha)
// into `pixels` (width x height words, rows top-down, alpha dropped). A
// missing, truncated or malformed file answers false with `error` set and
// leaves the outputs empty.
bool ReadPng(const std::string& path, std::vector<uint32_t>& pixels, int32_t& width, int32_t& height,
             std::string* error = nullptr);

// The largest side and pixel count ReadPng accepts; bigger images are
// refused before any pixel memory is taken.
constexpr int32_t kMaxPngSide = 32767;
constexpr int64_t kMaxPngPixels = int64_t{1} << 26;

} // namespace qx::png
