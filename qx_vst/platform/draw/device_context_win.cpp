// The Windows build has no editor yet (the plug-in answers "no editor" to a
// host that asks for one): buffers exist and the exact drawing of
// device_context.cpp works, while anti-aliased paths and text draw nothing
// and text is measured from the font's size alone. The GDI form replaces this.
#include "qx_vst/platform/draw/device_context.h"

#include "qx_vst/platform/font/font_face.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qx::platform {

ImageSurface::ImageSurface(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0 || (int64_t)width * height > (int64_t{1} << 28))
        return;
    void* p = std::calloc((size_t)width * (size_t)height, 4);
    if (!p)
        return;
    surface_ = p;
    pixels_.pixels = static_cast<uint32_t*>(p);
    pixels_.width = width;
    pixels_.height = height;
    pixels_.stride = width;
}

ImageSurface::~ImageSurface() { std::free(surface_); }

DeviceContext::~DeviceContext() = default;

void* DeviceContext::cairoContext() { return nullptr; }
void DeviceContext::prepareCairo() {}

void DeviceContext::fillPolygon(const std::vector<PointF>&, uint32_t, double) {}
void DeviceContext::strokePolyline(const std::vector<PointF>&, double, uint32_t, double) {}
void DeviceContext::drawText(const std::wstring&, const Rect&, const FontRequest&, uint32_t, TextAlign) {}
void DeviceContext::drawTextLine(const std::wstring&, Point, const FontFace&, uint32_t, TextAlign, const Rect*)
{
}

TextMetrics DeviceContext::measureText(const std::wstring& text, const FontRequest& font)
{
    const double size = std::isfinite(font.pixelSize) ? std::clamp(font.pixelSize, 0.0, 4096.0) : 0;
    return TextMetrics{(int32_t)std::ceil(size * 0.55 * (double)text.size()), (int32_t)std::ceil(size * 0.8),
                       (int32_t)std::ceil(size * 0.2)};
}

} // namespace qx::platform
