// Headless stand-in until the Windows build decodes PNG through GDI+: a PNG
// reads as a file that cannot be decoded, which every caller already
// reports as a clear error. BMP files decode as on every system.
#include "qx_vst/platform/image/image_decode.h"

namespace qx::platform {

PngResult DecodePngMemory(const uint8_t*, size_t, bool, PngImage& out)
{
    out = PngImage();
    return PngResult::Failed;
}

PngResult DecodePngFile(const std::string&, bool, PngImage& out)
{
    out = PngImage();
    return PngResult::Failed;
}

} // namespace qx::platform
