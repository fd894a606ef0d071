#pragma once
// Windows only, internal to the drawing and font layers: GDI fonts as both
// make them, and the text drawing both use.
#include <windows.h>

#include <cstdint>
#include <string>

#include "qx_vst/platform/draw/device_context.h"

namespace qx::platform::gdi {

struct FontWanted
{
    std::wstring face;        // cut to the 31 characters a logical font holds
    int32_t pixelHeight = 12; // character (em) height
    int32_t weight = FW_NORMAL;
    bool italic = false;
    bool underline = false;
    BYTE pitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
};

// A font with grey anti-aliasing (no sub-pixel colour fringes), or null.
HFONT MakeFont(const FontWanted& wanted);

// A memory device context for measuring, with `font` selected; the
// previous font is put back and the context deleted by the destructor.
class MeasureDc
{
public:
    explicit MeasureDc(HFONT font);
    ~MeasureDc();
    MeasureDc(const MeasureDc&) = delete;
    MeasureDc& operator=(const MeasureDc&) = delete;
    HDC dc() const { return dc_; }
    // The text's advance; 0 for none.
    int32_t advance(const std::wstring& text) const;

private:
    HDC dc_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

// Draws one line of text onto `target` within the device rect `touched`
// (already cut by clip and box): a DIB section of that size gets the
// target's pixels, GDI draws the text over them with its baseline at
// device (x, baseline), and the pixels go back.
void DrawTextRun(const PixelSurface& target, const Rect& touched, HFONT font, uint32_t rgb, int64_t x,
                 int64_t baseline, const std::wstring& text);

} // namespace qx::platform::gdi
