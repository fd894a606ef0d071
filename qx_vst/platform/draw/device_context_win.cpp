// The Windows form: anti-aliased paths through GDI+ over a bitmap that wraps
// the target's pixels in place, text through GDI fonts drawn into a DIB
// section and carried to the target. Exact drawing is device_context.cpp's.
#include "qx_vst/platform/draw/device_context.h"

#include "qx_vst/platform/archive/text_encoding.h"

#include "qx_vst/platform/draw/device_maths.h"
#include "qx_vst/platform/font/font_face.h"
#include "qx_vst/platform/font/gdi_font_win.h"
#include "qx_vst/platform/win32/gdiplus_session_win.h"

#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace qx::platform {

using device::Clamp32;
using device::ToDevice;
namespace gp = Gdiplus::DllExports;

namespace {

// The unused byte stays 0 whatever GDI+ writes there (it writes 255).
void ClearHighBytes(const PixelSurface& s, const Rect& device)
{
    // An empty rectangle is all zero after intersect and so runs no loop; a filled one must lie
    // inside the surface, as nothing here checks it against the width or height.
    for (int32_t y = device.top; y < device.bottom; ++y)
    {
        uint32_t* p = s.row(y);
        for (int32_t x = device.left; x < device.right; ++x)
            p[x] &= 0x00FFFFFFu;
    }
}

// The same limit as the other systems' form (whose rasteriser keeps 24.8
// fixed point); GDI+ keeps single floats, exact to half a pixel there.
constexpr double kMaxCoordinate = 4194304.0;

// An empty list passes, so callers test the point count first; Touched reads points[0] and relies
// on that. The bound also keeps its casts to 64-bit integers in range.
bool Drawable(const std::vector<PointF>& points)
{
    return std::all_of(points.begin(), points.end(), [](const PointF& p) {
        return std::isfinite(p.x) && std::isfinite(p.y) && std::abs(p.x) <= kMaxCoordinate &&
               std::abs(p.y) <= kMaxCoordinate;
    });
}

// Device pixels the points touch, `pad` more each side (a pen's half width
// and one pixel for anti-aliasing).
Rect Touched(const std::vector<PointF>& points, Point origin, double pad)
{
    // Left and top round down, right and bottom up, so partly covered pixels count. With x from
    // 1.2 to 3.5, pad 2 and origin 10, the sides are floor(-0.8) + 10 = 9 and ceil(5.5) + 10 = 16.
    double x1 = points[0].x, y1 = points[0].y, x2 = x1, y2 = y1;
    for (const PointF& p : points)
    {
        x1 = std::min(x1, p.x);
        y1 = std::min(y1, p.y);
        x2 = std::max(x2, p.x);
        y2 = std::max(y2, p.y);
    }
    auto lo = [&](double v, int32_t o) { return Clamp32((int64_t)std::floor(v - pad) + o); };
    auto hi = [&](double v, int32_t o) { return Clamp32((int64_t)std::ceil(v + pad) + o); };
    return Rect{lo(x1, origin.x), lo(y1, origin.y), hi(x2, origin.x), hi(y2, origin.y)};
}

Gdiplus::ARGB Argb(uint32_t rgb, double alpha)
{
    // NaN or infinite alpha draws fully transparent. An alpha of 0.5 gives 127.5, rounded to 128,
    // so the top byte is 0x80; whatever rgb holds in that byte is dropped.
    const double a = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 0.0;
    return (static_cast<Gdiplus::ARGB>(std::lround(a * 255.0)) << 24) | (rgb & 0x00FFFFFFu);
}

// A GDI+ graphics over the target's pixels for one drawing call: anti-
// aliased, pixel centres at half coordinates (as the other systems' form),
// clipped, through the viewport origin.
class Canvas
{
public:
    // Any failure leaves graphics() null, which callers test before drawing. The target's pixels
    // must outlive the canvas, since the bitmap does not copy them.
    Canvas(const PixelSurface& target, const Rect& clip, Point origin)
    {
        if (!win32::GdiplusReady())
            return;
        // The surface's stride counts pixels and GDI+ wants bytes, hence the 4.
        if (gp::GdipCreateBitmapFromScan0(target.width, target.height, target.stride * 4, PixelFormat32bppRGB,
                                          reinterpret_cast<BYTE*>(target.pixels), &bitmap_) != Gdiplus::Ok)
        {
            bitmap_ = nullptr;
            return;
        }
        if (gp::GdipGetImageGraphicsContext(bitmap_, &graphics_) != Gdiplus::Ok)
        {
            graphics_ = nullptr;
            return;
        }
        gp::GdipSetSmoothingMode(graphics_, Gdiplus::SmoothingModeAntiAlias);
        gp::GdipSetPixelOffsetMode(graphics_, Gdiplus::PixelOffsetModeHalf);
        // The clip is in device pixels and GDI+ passes it through the current transform, so it is
        // set while that is still the identity. After the translation below it would be shifted by
        // the origin.
        gp::GdipSetClipRectI(graphics_, clip.left, clip.top, clip.width(), clip.height(),
                             Gdiplus::CombineModeReplace);
        gp::GdipTranslateWorldTransform(graphics_, static_cast<Gdiplus::REAL>(origin.x),
                                        static_cast<Gdiplus::REAL>(origin.y), Gdiplus::MatrixOrderPrepend);
    }
    ~Canvas()
    {
        // The graphics goes before the bitmap it draws on.
        if (graphics_)
            gp::GdipDeleteGraphics(graphics_);
        if (bitmap_)
            gp::GdipDisposeImage(bitmap_);
    }
    // A copy would release the same GDI+ handles twice.
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    Gdiplus::GpGraphics* graphics() const { return graphics_; }

private:
    Gdiplus::GpBitmap* bitmap_ = nullptr;
    Gdiplus::GpGraphics* graphics_ = nullptr;
};

// Narrows to single floats; callers have run Drawable, so the values are finite and within the
// limit.
std::vector<Gdiplus::PointF> ToGdiplus(const std::vector<PointF>& points)
{
    std::vector<Gdiplus::PointF> out;
    out.reserve(points.size());
    for (const PointF& p : points)
        out.emplace_back(static_cast<Gdiplus::REAL>(p.x), static_cast<Gdiplus::REAL>(p.y));
    return out;
}

// The caller owns the returned font and must delete it, which RequestFont does; callers also
// handle a null one.
HFONT FontFor(const FontRequest& font)
{
    gdi::FontWanted wanted;
    wanted.face = DecodeUtf8(font.family.data(), font.family.size());
    if (wanted.face.empty())
        wanted.face = L"Liberation Sans";
    const double size = std::isfinite(font.pixelSize) ? std::clamp(font.pixelSize, 0.0, 4096.0) : 0;
    // The height is at least one pixel: 12.5 becomes 13, while 0.3, a negative size or NaN becomes
    // 1.
    wanted.pixelHeight = std::max(1, static_cast<int32_t>(std::lround(size)));
    wanted.weight = font.bold ? FW_BOLD : FW_NORMAL;
    wanted.italic = font.italic;
    return gdi::MakeFont(wanted);
}

// The font and its metrics for one call; the font is deleted with it.
struct RequestFont
{
    explicit RequestFont(const FontRequest& request) : font(FontFor(request)) {}
    ~RequestFont()
    {
        if (font)
            DeleteObject(font);
    }
    RequestFont(const RequestFont&) = delete;
    RequestFont& operator=(const RequestFont&) = delete;
    HFONT font;
};

// A null font gives default metrics instead of failing, so callers may measure before they test
// the font.
TextMetrics Measure(HFONT font, const std::wstring& text)
{
    TextMetrics m;
    if (!font)
        return m;
    gdi::MeasureDc dc(font);
    TEXTMETRICW tm{};
    if (dc.dc() && GetTextMetricsW(dc.dc(), &tm))
    {
        // Negative values are cut to 0, so the band drawText centres never has a negative height.
        m.ascent = std::max<int32_t>(0, tm.tmAscent);
        m.descent = std::max<int32_t>(0, tm.tmDescent);
    }
    m.width = dc.advance(text);
    return m;
}

} // namespace

// ---- ImageSurface ----

ImageSurface::ImageSurface(int32_t width, int32_t height)
{
    // The other systems' limits: 32767 pixels a side (as their rasteriser
    // takes), and no more than 2^28 pixels.
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767 ||
        (int64_t)width * height > (int64_t{1} << 28))
        return;
    // Zeroed memory makes the surface start black with its unused bytes already 0. The limit above
    // keeps the size to 2^30 bytes, which fits size_t even in a 32-bit build.
    void* p = std::calloc((size_t)width * (size_t)height, 4);
    if (!p)
        return;
    surface_ = p;
    pixels_.pixels = static_cast<uint32_t*>(p);
    pixels_.width = width;
    pixels_.height = height;
    pixels_.stride = width;
}

// Freeing null does nothing, so a surface whose constructor gave up needs no test.
ImageSurface::~ImageSurface() { std::free(surface_); }

DeviceContext::~DeviceContext() = default;

// ---- GDI+ drawing ----

void DeviceContext::fillPolygon(const std::vector<PointF>& points, uint32_t rgb, double alpha)
{
    // Fewer than three points enclose no area; the upper bound keeps the count within the INT that
    // GDI+ takes.
    if (points.size() < 3 || clip_.isEmpty() || target_.isNull() || !Drawable(points) ||
        points.size() > 0x7FFFFFFF)
        return;
    Canvas canvas(target_, clip_, origin_);
    if (!canvas.graphics())
        return;
    Gdiplus::GpSolidFill* brush = nullptr;
    if (gp::GdipCreateSolidFill(Argb(rgb, alpha), &brush) != Gdiplus::Ok)
        return;
    const std::vector<Gdiplus::PointF> path = ToGdiplus(points);
    // The system's polygon fill mode: alternate.
    gp::GdipFillPolygon(canvas.graphics(), brush, path.data(), static_cast<INT>(path.size()),
                        Gdiplus::FillModeAlternate);
    gp::GdipDeleteBrush(brush);
    // Waits until GDI+ has finished with the pixels; ClearHighBytes touches the same memory
    // directly and must come after.
    gp::GdipFlush(canvas.graphics(), Gdiplus::FlushIntentionSync);
    ClearHighBytes(target_, Touched(points, origin_, 2.0).intersect(clip_));
}

void DeviceContext::strokePolyline(const std::vector<PointF>& points, double width, uint32_t rgb, double alpha)
{
    if (points.size() < 2 || clip_.isEmpty() || target_.isNull() || !Drawable(points) ||
        !std::isfinite(width) || width <= 0 || points.size() > 0x7FFFFFFF)
        return;
    // Drawable checks only the points, so the width gets its own limit before it is narrowed to a
    // float.
    width = std::min(width, kMaxCoordinate);
    Canvas canvas(target_, clip_, origin_);
    if (!canvas.graphics())
        return;
    Gdiplus::GpPen* pen = nullptr;
    if (gp::GdipCreatePen1(Argb(rgb, alpha), static_cast<Gdiplus::REAL>(width), Gdiplus::UnitWorld, &pen) !=
        Gdiplus::Ok)
        return;
    // Round joins reach no further than half the width from a point, which the pad given to
    // Touched counts on; a mitred corner could go past it.
    gp::GdipSetPenLineJoin(pen, Gdiplus::LineJoinRound);
    // Flat caps end the line exactly at its first and last points.
    gp::GdipSetPenStartCap(pen, Gdiplus::LineCapFlat);
    gp::GdipSetPenEndCap(pen, Gdiplus::LineCapFlat);
    const std::vector<Gdiplus::PointF> path = ToGdiplus(points);
    gp::GdipDrawLines(canvas.graphics(), pen, path.data(), static_cast<INT>(path.size()));
    gp::GdipDeletePen(pen);
    gp::GdipFlush(canvas.graphics(), Gdiplus::FlushIntentionSync);
    // A width of 3 gives a pad of 3.5: 1.5 for the half width and 2 for anti-aliasing.
    ClearHighBytes(target_, Touched(points, origin_, width / 2.0 + 2.0).intersect(clip_));
}

// ---- text through GDI ----

void DeviceContext::drawText(const std::wstring& text, const Rect& box, const FontRequest& font, uint32_t rgb,
                             TextAlign align)
{
    // Text that would show nothing is turned away before a font is made for it.
    const Rect touched = ToDevice(box, origin_).intersect(clip_);
    if (text.empty() || touched.isEmpty() || target_.isNull())
        return;
    RequestFont f(font);
    const TextMetrics m = Measure(f.font, text);
    if (!f.font)
        return;
    // Widened so that the differences below cannot overflow for extreme boxes. Text wider than the
    // box gets a negative offset when centred and sticks out on both sides, cut by touched.
    const int64_t left = box.left, top = box.top, right = box.right, bottom = box.bottom;
    int64_t x = left;
    if (align == TextAlign::Centre)
        x = left + static_cast<int64_t>(std::round((right - left - m.width) / 2.0));
    else if (align == TextAlign::Right)
        x = right - m.width;
    // Baseline so that the font's ascent-descent band is centred in the box.
    const int64_t baseline =
        static_cast<int64_t>(std::round(top + (bottom - top - (m.ascent + m.descent)) / 2.0 + m.ascent));
    // In a box from 0 to 20 with ascent 12 and descent 4, the baseline is (20 - 16) / 2 + 12 = 14.
    // Both positions are still logical and get the origin here; touched already has it.
    gdi::DrawTextRun(target_, touched, f.font, rgb, x + origin_.x, baseline + origin_.y, text);
}

TextMetrics DeviceContext::measureText(const std::wstring& text, const FontRequest& font)
{
    RequestFont f(font);
    return Measure(f.font, text);
}

// at.y is the top of the line, not its baseline, and at.x its left, middle or right by align. The
// font belongs to the face and is not deleted here.
void DeviceContext::drawTextLine(const std::wstring& text, Point at, const FontFace& face, uint32_t rgb,
                                 TextAlign align, const Rect* cut)
{
    if (text.empty() || !face.scaledFont() || target_.isNull())
        return;
    // Centring halves in integers: an advance of 31 centred on 100 starts at 100 - 15 = 85.
    const int64_t advance = face.measure(text).width;
    int64_t x = at.x;
    if (align == TextAlign::Centre)
        x = at.x - advance / 2;
    else if (align == TextAlign::Right)
        x = at.x - advance;
    // The cell the text covers, more each side for overhangs and a slanted
    // face's ink.
    const int32_t pad = face.pixelHeight() / 4 + 1;
    // With a pixel height of 16 the pad is 5, so text from 85 with advance 31 gets a cell from 80
    // to 121.
    Rect cell{Clamp32(x - pad), at.y, Clamp32(x + advance + pad), Clamp32(int64_t{at.y} + face.height() + 1)};
    // The cut is in logical coordinates, like the cell, so it applies before the origin is added.
    if (cut)
        cell = cell.intersect(*cut);
    const Rect touched = ToDevice(cell, origin_).intersect(clip_);
    if (touched.isEmpty() || std::abs(static_cast<double>(x)) > kMaxCoordinate ||
        std::abs(static_cast<double>(at.y)) > kMaxCoordinate)
        return;
    const int64_t baseline = int64_t{at.y} + face.ascent();
    gdi::DrawTextRun(target_, touched, static_cast<HFONT>(face.scaledFont()), rgb, x + origin_.x,
                     baseline + origin_.y, text);
}

} // namespace qx::platform
