#pragma once
// Drawing into 32-bit pixel buffers: each pixel one word 0x00RRGGBB (in
// memory blue, green, red, an unused byte), rows top-down `stride` pixels
// apart. A DeviceContext draws into one such buffer through a viewport
// origin (logical point p lands on device pixel p + origin) and a clip
// rectangle in device pixels. Integer drawing (fills, 1-pixel lines, block
// copies) is exact code; anti-aliased paths and text go through cairo (on
// Windows paths through GDI+, text through GDI).
// Single-threaded: one thread draws into a buffer at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/platform/draw/geometry.h"

namespace qx::platform {

class FontFace;

struct PixelSurface
{
    uint32_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0; // pixels from one row to the next

    uint32_t* row(int32_t y) const { return pixels + static_cast<std::ptrdiff_t>(y) * stride; }
    bool isNull() const { return pixels == nullptr || width <= 0 || height <= 0; }
};

// A colour value of the system's colour type, 0x00BBGGRR, as a pixel.
constexpr uint32_t PixelFromColorRef(uint32_t bgr)
{
    return ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
}
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}

// The system's window colour (what a window class's default brush paints).
constexpr uint32_t kWindowColour = 0x00FFFFFF;

// An owned pixel buffer (a cairo image surface); zero-filled at creation.
class ImageSurface
{
public:
    ImageSurface(int32_t width, int32_t height);
    ~ImageSurface();
    ImageSurface(const ImageSurface&) = delete;
    ImageSurface& operator=(const ImageSurface&) = delete;

    const PixelSurface& pixels() const { return pixels_; }
    int32_t width() const { return pixels_.width; }
    int32_t height() const { return pixels_.height; }

private:
    void* surface_ = nullptr; // cairo_surface_t
    PixelSurface pixels_;
};

struct FontRequest
{
    std::string family = "Liberation Sans";
    double pixelSize = 12.0; // em height in pixels
    bool bold = false;
    bool italic = false;
};

struct TextMetrics
{
    int32_t width = 0;   // advance of the whole text, rounded up
    int32_t ascent = 0;  // of the font, rounded up
    int32_t descent = 0; // of the font, rounded up
    int32_t height() const { return ascent + descent; }
};

enum class TextAlign
{
    Left,
    Centre,
    Right,
};

struct PointF
{
    double x = 0, y = 0;
};

class DeviceContext
{
public:
    // Origin (0,0); clip = the whole surface.
    explicit DeviceContext(const PixelSurface& target);
    ~DeviceContext();
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    const PixelSurface& surface() const { return target_; }
    int32_t bitsPerPixel() const { return 32; }

    // --- viewport origin ---
    Point getViewportOrg() const { return origin_; }
    // Returns the previous origin.
    Point setViewportOrg(Point origin);
    Point offsetViewportOrg(int32_t dx, int32_t dy);

    // --- clipping ---
    // The clip becomes `device` within the surface.
    void setClipDevice(const Rect& device);
    // The clip becomes the whole surface.
    void resetClip();
    // Limits the current clip further (device pixels).
    void intersectClipDevice(const Rect& device);
    Rect getClipDevice() const { return clip_; }
    // The clip in logical coordinates (device clip less the origin).
    Rect getClipBox() const { return clip_.offset(-origin_.x, -origin_.y); }
    // True when any part of the logical rect lies inside the clip.
    bool rectVisible(const Rect& logical) const;

    // --- exact integer drawing (logical coordinates, clipped) ---
    void setPixel(int32_t x, int32_t y, uint32_t rgb);
    // 0 outside the surface.
    uint32_t getPixel(int32_t x, int32_t y) const;
    void fillRect(const Rect& logical, uint32_t rgb);
    // The rect's outline, 1 pixel wide, inside the rect.
    void frameRect(const Rect& logical, uint32_t rgb);
    // A 1-pixel line from a to b, b itself not drawn (as a pen's line-to).
    void line(Point a, Point b, uint32_t rgb);

    // --- anti-aliased drawing through cairo (logical coordinates, clipped) ---
    void fillPolygon(const std::vector<PointF>& points, uint32_t rgb, double alpha = 1.0);
    void strokePolyline(const std::vector<PointF>& points, double width, uint32_t rgb, double alpha = 1.0);
    // One line of text; its box's left (or centre, right) edge and the box's
    // vertical centre place it. Text beyond the box is cut at the box.
    void drawText(const std::wstring& text, const Rect& box, const FontRequest& font, uint32_t rgb,
                  TextAlign align = TextAlign::Left);
    static TextMetrics measureText(const std::wstring& text, const FontRequest& font);
    // One line of text in a font face (platform/font): the cell's top at
    // at.y, at.x its left edge (or centre, right edge); cut at `cut` when
    // given (logical) and at the clip. Underlined when the face is.
    void drawTextLine(const std::wstring& text, Point at, const FontFace& face, uint32_t rgb,
                      TextAlign align = TextAlign::Left, const Rect* cut = nullptr);

    // --- block transfer ---
    // Copies w x h pixels from `src` at logical (sx, sy) to logical (x, y)
    // here, clipped by this context's clip and by both surfaces.
    void bitBlt(int32_t x, int32_t y, int32_t w, int32_t h, const DeviceContext& src, int32_t sx, int32_t sy);

private:
    void* cairoContext(); // cairo_t over the target, made on first use
    void prepareCairo();  // origin and clip applied to the cairo context

    PixelSurface target_;
    Point origin_{};
    Rect clip_{};
    void* cairoSurface_ = nullptr; // cairo_surface_t
    void* cairo_ = nullptr;        // cairo_t
};

} // namespace qx::platform
