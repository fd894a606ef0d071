// The Windows build of the tools writes no PNG yet (GDI+ will): every call
// fails with a clear text.
#include "tools/png_io.h"

namespace qx::png {

namespace {
bool Unsupported(std::string* error)
{
    if (error)
        *error = "PNG files are not written or read by the Windows build of the tools yet";
    return false;
}
} // namespace

bool WritePng(const std::string&, const platform::PixelSurface&, std::string* error)
{
    return Unsupported(error);
}

bool WriteArgbPng(const std::string&, const platform::PixelSurface&, std::string* error)
{
    return Unsupported(error);
}

bool ReadPng(const std::string&, std::vector<uint32_t>& pixels, int32_t& width, int32_t& height,
             std::string* error)
{
    pixels.clear();
    width = height = 0;
    return Unsupported(error);
}

} // namespace qx::png
