#pragma once
// Windows only: the GDI+ decoder behind DecodePngMemory, for the tools'
// reader too: a pixel limit of the caller's and the reason for a failure.
#include "qx_vst/platform/image/image_decode.h"

#include <string>

namespace qx::platform::win32 {

PngResult DecodePng(const uint8_t* data, size_t size, bool coverage, int64_t maxPixels, PngImage& out,
                    std::string& why);

} // namespace qx::platform::win32
