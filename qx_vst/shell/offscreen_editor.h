#pragma once
// How a host without a display has the panel painted: two private
// effVendorSpecific calls. The first opens the editor as effEditOpen would,
// but on an off-screen image of the panel's size; the second paints what is
// invalid and copies the image out. effEditClose closes it as usual. Tools
// that render panels to files use this; the runtime writes no image file.
#include <cstdint>

namespace qx {

constexpr int32_t FourCC(char a, char b, char c, char d)
{
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) |
                                static_cast<uint32_t>(static_cast<uint8_t>(d)));
}

// index of effVendorSpecific; answers 1 when the panel opened.
constexpr int32_t kVendorOpenOffscreenEditor = FourCC('q', 'x', 'O', 'E');
// index of effVendorSpecific, ptr an OffscreenPixels; answers 1 when copied.
constexpr int32_t kVendorReadOffscreenEditor = FourCC('q', 'x', 'R', 'E');

// The caller's buffer: 0x00RRGGBB words, rows top-down `stride` words apart.
// The plug-in copies min(width, panel width) x min(height, panel height).
struct OffscreenPixels
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    uint32_t* pixels = nullptr;
};

} // namespace qx
