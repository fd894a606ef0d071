/*
 * Makes GDI fonts, measures text with them and draws text into the program's own pixel memory.
 * MakeFont returns a handle the caller owns; MeasureDc and DrawTextRun only borrow it, selecting
 * it into a memory context and putting the old object back before that context goes. Drawing works
 * on a temporary bitmap: pixels are copied in, text is drawn over them, and the result is copied
 * back.
 */
#include "qx_vst/platform/font/gdi_font_win.h"

#include <algorithm>
#include <cstring>

namespace qx::platform::gdi {

HFONT MakeFont(const FontWanted& wanted)
{
    LOGFONTW lf{};
    // A negative height asks for the character (em) height; a positive one would mean the cell
    // height, which includes internal leading.
    lf.lfHeight = -std::clamp(wanted.pixelHeight, 1, 4096);
    lf.lfWeight = wanted.weight;
    lf.lfItalic = wanted.italic ? TRUE : FALSE;
    lf.lfUnderline = wanted.underline ? TRUE : FALSE;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = ANTIALIASED_QUALITY;
    lf.lfPitchAndFamily = wanted.pitchAndFamily;
    // One place is kept for the terminating zero, so a name of 40 characters is cut to 31.
    const size_t n = std::min<size_t>(wanted.face.size(), LF_FACESIZE - 1);
    std::memcpy(lf.lfFaceName, wanted.face.data(), n * sizeof(wchar_t));
    lf.lfFaceName[n] = 0;
    return CreateFontIndirectW(&lf);
}

MeasureDc::MeasureDc(HFONT font)
{
    dc_ = CreateCompatibleDC(nullptr);
    if (dc_ && font)
        old_ = SelectObject(dc_, font);
}

MeasureDc::~MeasureDc()
{
    if (!dc_)
        return;
    // The font belongs to the caller, who could not delete it while it was still selected in a
    // context.
    if (old_)
        SelectObject(dc_, old_);
    DeleteDC(dc_);
}

int32_t MeasureDc::advance(const std::wstring& text) const
{
    if (!dc_ || text.empty())
        return 0;
    SIZE size{};
    const int count = static_cast<int>(std::min<size_t>(text.size(), 0x7FFFFFFF));
    if (!GetTextExtentPoint32W(dc_, text.data(), count, &size))
        return 0;
    return std::max<int32_t>(0, size.cx);
}

void DrawTextRun(const PixelSurface& target, const Rect& touched, HFONT font, uint32_t rgb, int64_t x,
                 int64_t baseline, const std::wstring& text)
{
    if (text.empty() || touched.isEmpty() || !font)
        return;
    // Far outside the touched rect the text cannot reach it, and GDI's
    // coordinates are only 27 bits wide.
    const int64_t dx = x - touched.left, dy = baseline - touched.top;
    // 16777216 pixels, well within GDI's limit of 67108864 either way. The test is made in 64
    // bits, so the casts to int at TextOutW lose nothing.
    constexpr int64_t kFar = int64_t{1} << 24;
    if (dx < -kFar || dx > kFar || dy < -kFar || dy > kFar)
        return;
    const int32_t w = touched.width(), h = touched.height();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h; // rows top-down, as ours
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib || !bits)
    {
        if (dib)
            DeleteObject(dib);
        return;
    }
    auto* pixels = static_cast<uint32_t*>(bits);
    // Rows of 32-bit pixels need no padding, so row y of the bitmap starts at exactly y * w.
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(pixels + static_cast<size_t>(y) * w, target.row(touched.top + y) + touched.left,
                    static_cast<size_t>(w) * 4);
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc)
    {
        HGDIOBJ oldBitmap = SelectObject(dc, dib);
        HGDIOBJ oldFont = SelectObject(dc, font);
        // Without this GDI would fill the text's background and cover the pixels just copied in.
        SetBkMode(dc, TRANSPARENT);
        // rgb holds red in its high byte while a COLORREF holds it in the low one: 0xFF8000 is
        // taken apart into 255, 128 and 0.
        SetTextColor(dc, RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
        SetTextAlign(dc, TA_LEFT | TA_BASELINE | TA_NOUPDATECP);
        const int count = static_cast<int>(std::min<size_t>(text.size(), 0x7FFFFFFF));
        TextOutW(dc, static_cast<int>(dx), static_cast<int>(dy), text.data(), count);
        // GDI may batch its drawing; the bitmap's memory can be read only after the batch is
        // flushed.
        GdiFlush();
        SelectObject(dc, oldFont);
        SelectObject(dc, oldBitmap);
        DeleteDC(dc);
        // The unused byte stays 0 whatever GDI wrote there.
        for (int32_t y = 0; y < h; ++y)
        {
            const uint32_t* from = pixels + static_cast<size_t>(y) * w;
            uint32_t* to = target.row(touched.top + y) + touched.left;
            for (int32_t i = 0; i < w; ++i)
                to[i] = from[i] & 0x00FFFFFFu;
        }
    }
    // The bitmap can be deleted now because it was deselected above.
    DeleteObject(dib);
}

} // namespace qx::platform::gdi
