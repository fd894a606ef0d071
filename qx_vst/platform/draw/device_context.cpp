#include "qx_vst/platform/draw/device_context.h"

#include "qx_vst/platform/font/font_face.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qx::platform {

namespace {

// Device maths runs in 64 bits and is clamped back, so huge logical
// coordinates with an origin never overflow.
int32_t Clamp32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

Rect ToDevice(const Rect& r, Point origin)
{
    return {Clamp32(int64_t{r.left} + origin.x), Clamp32(int64_t{r.top} + origin.y),
            Clamp32(int64_t{r.right} + origin.x), Clamp32(int64_t{r.bottom} + origin.y)};
}

Rect SurfaceRect(const PixelSurface& s)
{
    return s.isNull() ? Rect{} : Rect{0, 0, s.width, s.height};
}

cairo_t* AsCairo(void* p)
{
    return static_cast<cairo_t*>(p);
}

// The unused byte stays 0 whatever cairo's compositor writes there.
void ClearHighBytes(const PixelSurface& s, const Rect& device)
{
    for (int32_t y = device.top; y < device.bottom; ++y)
    {
        uint32_t* p = s.row(y);
        for (int32_t x = device.left; x < device.right; ++x)
            p[x] &= 0x00FFFFFFu;
    }
}

// Device rect covering user-space extents (x1, y1)..(x2, y2) after the
// context's translation, one pixel wider each side for anti-aliasing.
Rect ExtentsToDevice(cairo_t* cr, double x1, double y1, double x2, double y2)
{
    cairo_user_to_device(cr, &x1, &y1);
    cairo_user_to_device(cr, &x2, &y2);
    auto lo = [](double v) { return Clamp32(static_cast<int64_t>(std::floor(std::max(v, -2e9)))); };
    auto hi = [](double v) { return Clamp32(static_cast<int64_t>(std::ceil(std::min(v, 2e9)))); };
    return Rect{lo(x1) - 1, lo(y1) - 1, hi(x2) + 1, hi(y2) + 1};
}

void SetSource(cairo_t* cr, uint32_t rgb, double alpha)
{
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                          (rgb & 0xFF) / 255.0, std::clamp(alpha, 0.0, 1.0));
}

// Code points outside Unicode and lone surrogates become U+FFFD.
std::string ToUtf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text)
    {
        uint32_t c = static_cast<uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800)
        {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Grey anti-aliasing and hinted metrics: the same pixels on every screen
// (no sub-pixel colour fringes) and whole-pixel advances for layout.
void SelectFont(cairo_t* cr, const FontRequest& font)
{
    cairo_select_font_face(cr, font.family.empty() ? "Liberation Sans" : font.family.c_str(),
                           font.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           font.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    const double size = std::isfinite(font.pixelSize) ? std::clamp(font.pixelSize, 0.0, 4096.0) : 0;
    cairo_set_font_size(cr, size);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
}

// A context for measuring only, one per thread, kept for the thread's life.
struct MeasureContext
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(surface);
    ~MeasureContext()
    {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
};

TextMetrics Measure(cairo_t* cr, const std::string& utf8, const FontRequest& font)
{
    SelectFont(cr, font);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    cairo_text_extents_t te{};
    if (!utf8.empty())
        cairo_text_extents(cr, utf8.c_str(), &te);
    auto up = [](double v) { return std::isfinite(v) && v > 0 ? Clamp32((int64_t)std::ceil(v)) : 0; };
    return TextMetrics{up(te.x_advance), up(fe.ascent), up(fe.descent)};
}

} // namespace

// ---- ImageSurface ----

ImageSurface::ImageSurface(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS)
    {
        // Too large for cairo or out of memory: a null surface draws nothing.
        cairo_surface_destroy(s);
        return;
    }
    surface_ = s;
    pixels_.pixels = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
    pixels_.width = width;
    pixels_.height = height;
    pixels_.stride = cairo_image_surface_get_stride(s) / 4;
    std::memset(pixels_.pixels, 0, static_cast<size_t>(pixels_.stride) * 4 * height);
    cairo_surface_mark_dirty(s);
}

ImageSurface::~ImageSurface()
{
    if (surface_)
        cairo_surface_destroy(static_cast<cairo_surface_t*>(surface_));
}

// ---- DeviceContext ----

DeviceContext::DeviceContext(const PixelSurface& target) : target_(target)
{
    if (target_.isNull() || target_.stride < target_.width)
        target_ = PixelSurface{};
    clip_ = SurfaceRect(target_);
}

DeviceContext::~DeviceContext()
{
    if (cairo_)
        cairo_destroy(AsCairo(cairo_));
    if (cairoSurface_)
        cairo_surface_destroy(static_cast<cairo_surface_t*>(cairoSurface_));
}

Point DeviceContext::setViewportOrg(Point origin)
{
    const Point old = origin_;
    origin_ = origin;
    return old;
}

Point DeviceContext::offsetViewportOrg(int32_t dx, int32_t dy)
{
    const Point old = origin_;
    origin_ = {Clamp32(int64_t{origin_.x} + dx), Clamp32(int64_t{origin_.y} + dy)};
    return old;
}

void DeviceContext::setClipDevice(const Rect& device)
{
    clip_ = device.intersect(SurfaceRect(target_));
}

void DeviceContext::resetClip()
{
    clip_ = SurfaceRect(target_);
}

void DeviceContext::intersectClipDevice(const Rect& device)
{
    clip_ = clip_.intersect(device);
}

bool DeviceContext::rectVisible(const Rect& logical) const
{
    return ToDevice(logical, origin_).intersects(clip_);
}

void DeviceContext::setPixel(int32_t x, int32_t y, uint32_t rgb)
{
    const int64_t dx = int64_t{x} + origin_.x, dy = int64_t{y} + origin_.y;
    if (dx >= clip_.left && dx < clip_.right && dy >= clip_.top && dy < clip_.bottom)
        target_.row(static_cast<int32_t>(dy))[dx] = rgb & 0x00FFFFFFu;
}

uint32_t DeviceContext::getPixel(int32_t x, int32_t y) const
{
    const int64_t dx = int64_t{x} + origin_.x, dy = int64_t{y} + origin_.y;
    if (target_.isNull() || dx < 0 || dy < 0 || dx >= target_.width || dy >= target_.height)
        return 0;
    return target_.row(static_cast<int32_t>(dy))[dx] & 0x00FFFFFFu;
}

void DeviceContext::fillRect(const Rect& logical, uint32_t rgb)
{
    const Rect d = ToDevice(logical, origin_).intersect(clip_);
    if (d.isEmpty())
        return;
    // The first row word by word, the others copied from it: the copy runs
    // in wide stores, which makes the background and face fills of a panel
    // several times faster than a plain loop.
    uint32_t* first = target_.row(d.top) + d.left;
    std::fill(first, first + d.width(), rgb & 0x00FFFFFFu);
    const size_t bytes = static_cast<size_t>(d.width()) * 4;
    for (int32_t y = d.top + 1; y < d.bottom; ++y)
        std::memcpy(target_.row(y) + d.left, first, bytes);
}

void DeviceContext::frameRect(const Rect& logical, uint32_t rgb)
{
    const Rect& r = logical;
    if (r.isEmpty())
        return;
    fillRect({r.left, r.top, r.right, r.top + 1}, rgb);
    if (r.height() > 1)
        fillRect({r.left, r.bottom - 1, r.right, r.bottom}, rgb);
    if (r.height() > 2)
    {
        fillRect({r.left, r.top + 1, r.left + 1, r.bottom - 1}, rgb);
        if (r.width() > 1)
            fillRect({r.right - 1, r.top + 1, r.right, r.bottom - 1}, rgb);
    }
}

void DeviceContext::line(Point a, Point b, uint32_t rgb)
{
    if (clip_.isEmpty())
        return;
    // Step i of n along the longer axis puts the shorter axis at
    // round(i * d / n), halves away from a; only steps whose longer-axis
    // coordinate lies inside the clip are walked, so a line of any length
    // costs at most the clip's extent.
    const int64_t ax = int64_t{a.x} + origin_.x, ay = int64_t{a.y} + origin_.y;
    const int64_t bx = int64_t{b.x} + origin_.x, by = int64_t{b.y} + origin_.y;
    const int64_t dx = bx - ax, dy = by - ay;
    const int64_t n = std::max(std::abs(dx), std::abs(dy));
    if (n == 0)
        return;
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    const int64_t major0 = xMajor ? ax : ay, minor0 = xMajor ? ay : ax;
    const int64_t majorStep = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const int64_t minorD = xMajor ? dy : dx;
    const int64_t minorStep = minorD < 0 ? -1 : 1;
    const unsigned __int128 minorAbs = static_cast<unsigned __int128>(std::abs(minorD));
    const int64_t lo = xMajor ? clip_.left : clip_.top, hi = (xMajor ? clip_.right : clip_.bottom) - 1;
    const int64_t mlo = xMajor ? clip_.top : clip_.left, mhi = (xMajor ? clip_.bottom : clip_.right) - 1;
    // Steps i in [0, n) with major0 + i * majorStep within [lo, hi].
    int64_t iFirst, iLast;
    if (majorStep > 0)
    {
        iFirst = lo - major0;
        iLast = hi - major0;
    }
    else
    {
        iFirst = major0 - hi;
        iLast = major0 - lo;
    }
    iFirst = std::max<int64_t>(iFirst, 0);
    iLast = std::min<int64_t>(iLast, n - 1);
    const uint32_t v = rgb & 0x00FFFFFFu;
    const unsigned __int128 twoN = static_cast<unsigned __int128>(2 * n);
    for (int64_t i = iFirst; i <= iLast; ++i)
    {
        const int64_t off =
            static_cast<int64_t>((2 * static_cast<unsigned __int128>(i) * minorAbs + n) / twoN);
        const int64_t minor = minor0 + off * minorStep;
        if (minor < mlo || minor > mhi)
            continue;
        const int64_t major = major0 + i * majorStep;
        const int64_t x = xMajor ? major : minor, y = xMajor ? minor : major;
        target_.row(static_cast<int32_t>(y))[x] = v;
    }
}

void DeviceContext::bitBlt(int32_t x, int32_t y, int32_t w, int32_t h, const DeviceContext& src,
                           int32_t sx, int32_t sy)
{
    if (w <= 0 || h <= 0 || src.target_.isNull() || clip_.isEmpty())
        return;
    // Source offset in device pixels: device dest p maps to src p + shift.
    const int64_t dx0 = int64_t{x} + origin_.x, dy0 = int64_t{y} + origin_.y;
    const int64_t sx0 = int64_t{sx} + src.origin_.x, sy0 = int64_t{sy} + src.origin_.y;
    const int64_t shiftX = sx0 - dx0, shiftY = sy0 - dy0;
    int64_t l = std::max<int64_t>(dx0, clip_.left), t = std::max<int64_t>(dy0, clip_.top);
    int64_t r = std::min<int64_t>(dx0 + w, clip_.right), b = std::min<int64_t>(dy0 + h, clip_.bottom);
    l = std::max<int64_t>(l, -shiftX);
    t = std::max<int64_t>(t, -shiftY);
    r = std::min<int64_t>(r, src.target_.width - shiftX);
    b = std::min<int64_t>(b, src.target_.height - shiftY);
    if (r <= l || b <= t)
        return;
    const size_t bytes = static_cast<size_t>(r - l) * 4;
    auto copyRow = [&](int64_t row)
    {
        std::memmove(target_.row(static_cast<int32_t>(row)) + l,
                     src.target_.row(static_cast<int32_t>(row + shiftY)) + (l + shiftX), bytes);
    };
    // Within one buffer, rows run away from the overlap.
    if (shiftY < 0 && src.target_.pixels == target_.pixels)
        for (int64_t row = b - 1; row >= t; --row)
            copyRow(row);
    else
        for (int64_t row = t; row < b; ++row)
            copyRow(row);
}

// ---- cairo drawing ----

void* DeviceContext::cairoContext()
{
    if (target_.isNull())
        return nullptr;
    if (!cairo_)
    {
        cairo_surface_t* s = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(target_.pixels), CAIRO_FORMAT_RGB24, target_.width,
            target_.height, target_.stride * 4);
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS)
        {
            cairo_surface_destroy(s);
            return nullptr;
        }
        cairoSurface_ = s;
        cairo_ = cairo_create(s);
    }
    return cairo_;
}

void DeviceContext::prepareCairo()
{
    cairo_t* cr = AsCairo(cairo_);
    // Integer code may have written the buffer since cairo last looked.
    cairo_surface_mark_dirty(static_cast<cairo_surface_t*>(cairoSurface_));
    cairo_identity_matrix(cr);
    cairo_reset_clip(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, clip_.left, clip_.top, clip_.width(), clip_.height());
    cairo_clip(cr);
    cairo_translate(cr, origin_.x, origin_.y);
}

namespace {

// Ends one cairo drawing call: flushes it into the buffer and clears the
// unused byte over what it touched.
void Finish(cairo_surface_t* s, const PixelSurface& target, const Rect& touched)
{
    cairo_surface_flush(s);
    ClearHighBytes(target, touched);
}

// Cairo keeps coordinates in 24.8 fixed point, which wraps beyond about
// 8 million pixels; no panel is near that, so such points are bad input.
constexpr double kMaxCoordinate = 4194304.0;

bool Drawable(const std::vector<PointF>& points)
{
    return std::all_of(points.begin(), points.end(),
                       [](const PointF& p)
                       {
                           return std::isfinite(p.x) && std::isfinite(p.y) &&
                                  std::abs(p.x) <= kMaxCoordinate && std::abs(p.y) <= kMaxCoordinate;
                       });
}

} // namespace

void DeviceContext::fillPolygon(const std::vector<PointF>& points, uint32_t rgb, double alpha)
{
    if (points.size() < 3 || clip_.isEmpty() || !Drawable(points) || !cairoContext())
        return;
    prepareCairo();
    cairo_t* cr = AsCairo(cairo_);
    cairo_move_to(cr, points[0].x, points[0].y);
    for (size_t i = 1; i < points.size(); ++i)
        cairo_line_to(cr, points[i].x, points[i].y);
    cairo_close_path(cr);
    // The system's polygon fill mode: alternate.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    double x1, y1, x2, y2;
    cairo_fill_extents(cr, &x1, &y1, &x2, &y2);
    const Rect touched = ExtentsToDevice(cr, x1, y1, x2, y2).intersect(clip_);
    SetSource(cr, rgb, alpha);
    cairo_fill(cr);
    Finish(static_cast<cairo_surface_t*>(cairoSurface_), target_, touched);
}

void DeviceContext::strokePolyline(const std::vector<PointF>& points, double width, uint32_t rgb,
                                   double alpha)
{
    if (points.size() < 2 || clip_.isEmpty() || !Drawable(points) || !std::isfinite(width) ||
        width <= 0 || !cairoContext())
        return;
    prepareCairo();
    cairo_t* cr = AsCairo(cairo_);
    cairo_move_to(cr, points[0].x, points[0].y);
    for (size_t i = 1; i < points.size(); ++i)
        cairo_line_to(cr, points[i].x, points[i].y);
    cairo_set_line_width(cr, std::min(width, kMaxCoordinate));
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    double x1, y1, x2, y2;
    cairo_stroke_extents(cr, &x1, &y1, &x2, &y2);
    const Rect touched = ExtentsToDevice(cr, x1, y1, x2, y2).intersect(clip_);
    SetSource(cr, rgb, alpha);
    cairo_stroke(cr);
    Finish(static_cast<cairo_surface_t*>(cairoSurface_), target_, touched);
}

void DeviceContext::drawText(const std::wstring& text, const Rect& box, const FontRequest& font,
                             uint32_t rgb, TextAlign align)
{
    const Rect deviceBox = ToDevice(box, origin_);
    const Rect touched = deviceBox.intersect(clip_);
    if (text.empty() || touched.isEmpty() || !cairoContext())
        return;
    prepareCairo();
    cairo_t* cr = AsCairo(cairo_);
    // Cut at the box as well as the clip.
    const double left = box.left, top = box.top, right = box.right, bottom = box.bottom;
    cairo_rectangle(cr, left, top, right - left, bottom - top);
    cairo_clip(cr);
    const std::string utf8 = ToUtf8(text);
    SelectFont(cr, font);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    cairo_text_extents_t te;
    cairo_text_extents(cr, utf8.c_str(), &te);
    double x = left;
    if (align == TextAlign::Centre)
        x = left + (right - left - te.x_advance) / 2.0;
    else if (align == TextAlign::Right)
        x = right - te.x_advance;
    // Baseline so that the font's ascent-descent band is centred in the box,
    // on a whole pixel so that text looks the same wherever it is placed.
    const double baseline =
        std::round(top + (bottom - top - (fe.ascent + fe.descent)) / 2.0 + fe.ascent);
    cairo_move_to(cr, std::round(x), baseline);
    SetSource(cr, rgb, 1.0);
    cairo_show_text(cr, utf8.c_str());
    Finish(static_cast<cairo_surface_t*>(cairoSurface_), target_, touched);
}

TextMetrics DeviceContext::measureText(const std::wstring& text, const FontRequest& font)
{
    thread_local MeasureContext context;
    return Measure(context.cr, ToUtf8(text), font);
}

void DeviceContext::drawTextLine(const std::wstring& text, Point at, const FontFace& face,
                                 uint32_t rgb, TextAlign align, const Rect* cut)
{
    if (text.empty() || !face.scaledFont())
        return;
    auto* scaled = static_cast<cairo_scaled_font_t*>(face.scaledFont());
    const std::string utf8 = ToUtf8(text);
    cairo_text_extents_t te{};
    cairo_scaled_font_text_extents(scaled, utf8.c_str(), &te);
    const double advance = std::max(0.0, te.x_advance);
    double x = at.x;
    if (align == TextAlign::Centre)
        x = at.x - std::floor(advance / 2.0);
    else if (align == TextAlign::Right)
        x = at.x - std::ceil(advance);
    // The cell the text covers, one pixel more each side for overhangs and
    // a slanted face's ink.
    const int32_t pad = face.pixelHeight() / 4 + 1;
    Rect cell{Clamp32(static_cast<int64_t>(std::floor(x)) - pad), at.y,
              Clamp32(static_cast<int64_t>(std::ceil(x + advance)) + pad),
              Clamp32(int64_t{at.y} + face.height() + 1)};
    if (cut)
        cell = cell.intersect(*cut);
    const Rect touched = ToDevice(cell, origin_).intersect(clip_);
    if (touched.isEmpty() || std::abs(x) > kMaxCoordinate || std::abs(at.y) > kMaxCoordinate ||
        !cairoContext())
        return;
    prepareCairo();
    cairo_t* cr = AsCairo(cairo_);
    cairo_rectangle(cr, cell.left, cell.top, cell.width(), cell.height());
    cairo_clip(cr);
    cairo_set_scaled_font(cr, scaled);
    SetSource(cr, rgb, 1.0);
    // Whole-pixel pen positions: a text looks the same wherever it is placed.
    const double baseline = static_cast<double>(at.y) + face.ascent();
    cairo_move_to(cr, std::round(x), baseline);
    cairo_show_text(cr, utf8.c_str());
    if (face.underline())
    {
        cairo_rectangle(cr, std::round(x), baseline + face.underlineOffset() - 1, std::ceil(advance),
                        face.underlineThickness());
        cairo_fill(cr);
    }
    Finish(static_cast<cairo_surface_t*>(cairoSurface_), target_, touched);
}

} // namespace qx::platform

// Fontconfig's patterns stay in cairo's process-wide font caches until the
// process ends (they are freed only by a debug reset, which would pull the
// caches from under any other cairo user of the process); the leak checker
// counts them as lost. Only sanitizer builds carry this (clang says so
// through __has_feature only).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QX_ADDRESS_SANITIZER)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
#endif
