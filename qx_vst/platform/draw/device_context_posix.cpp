#include "qx_vst/platform/draw/device_context.h"

#include "qx_vst/platform/archive/text_encoding.h"

#include "qx_vst/platform/draw/device_maths.h"
#include "qx_vst/platform/font/font_face.h"

#include "qx_vst/platform/gui_libraries/cairo_api_posix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace qx::platform {

using device::Clamp32;
using device::SurfaceRect;
using device::ToDevice;

namespace {

cairo_t* AsCairo(void* p) { return static_cast<cairo_t*>(p); }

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
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0,
                          std::clamp(alpha, 0.0, 1.0));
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

// Contexts for measuring, lent to one caller at a time and owned by the
// process: no thread keeps an object that must be torn down when it ends
// (thread-exit destructors are not dependable with every toolchain).
class MeasurePool
{
public:
    MeasureContext* take()
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!idle_.empty())
        {
            MeasureContext* c = idle_.back();
            idle_.pop_back();
            return c;
        }
        all_.push_back(std::make_unique<MeasureContext>());
        idle_.reserve(all_.size());
        return all_.back().get();
    }
    void give(MeasureContext* c)
    {
        std::lock_guard<std::mutex> hold(lock_);
        idle_.push_back(c);
    }

private:
    std::mutex lock_;
    std::vector<std::unique_ptr<MeasureContext>> all_;
    std::vector<MeasureContext*> idle_;
};

MeasurePool& Measurers()
{
    static MeasurePool pool;
    return pool;
}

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

DeviceContext::~DeviceContext()
{
    if (cairo_)
        cairo_destroy(AsCairo(cairo_));
    if (cairoSurface_)
        cairo_surface_destroy(static_cast<cairo_surface_t*>(cairoSurface_));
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
    return std::all_of(points.begin(), points.end(), [](const PointF& p) {
        return std::isfinite(p.x) && std::isfinite(p.y) && std::abs(p.x) <= kMaxCoordinate &&
               std::abs(p.y) <= kMaxCoordinate;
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

void DeviceContext::strokePolyline(const std::vector<PointF>& points, double width, uint32_t rgb, double alpha)
{
    if (points.size() < 2 || clip_.isEmpty() || !Drawable(points) || !std::isfinite(width) || width <= 0 ||
        !cairoContext())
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

void DeviceContext::drawText(const std::wstring& text, const Rect& box, const FontRequest& font, uint32_t rgb,
                             TextAlign align)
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
    const std::string utf8 = EncodeUtf8(text);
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
    const double baseline = std::round(top + (bottom - top - (fe.ascent + fe.descent)) / 2.0 + fe.ascent);
    cairo_move_to(cr, std::round(x), baseline);
    SetSource(cr, rgb, 1.0);
    cairo_show_text(cr, utf8.c_str());
    Finish(static_cast<cairo_surface_t*>(cairoSurface_), target_, touched);
}

TextMetrics DeviceContext::measureText(const std::wstring& text, const FontRequest& font)
{
    const std::string utf8 = EncodeUtf8(text);
    MeasureContext* context = Measurers().take();
    const TextMetrics metrics = Measure(context->cr, utf8, font);
    Measurers().give(context);
    return metrics;
}

void DeviceContext::drawTextLine(const std::wstring& text, Point at, const FontFace& face, uint32_t rgb,
                                 TextAlign align, const Rect* cut)
{
    if (text.empty() || !face.scaledFont())
        return;
    auto* scaled = static_cast<cairo_scaled_font_t*>(face.scaledFont());
    const std::string utf8 = EncodeUtf8(text);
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
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
