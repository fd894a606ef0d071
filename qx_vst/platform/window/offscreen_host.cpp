// A host without a display: the back buffer in memory, nothing else.
#include "qx_vst/platform/window/host_internal.h"
#include "qx_vst/platform/window/window.h"

namespace qx::platform {
namespace {

class OffscreenHost final : public WindowHost
{
public:
    OffscreenHost(std::unique_ptr<uint32_t[]> pixels, Size size)
        : WindowHost(PixelSurface{pixels.get(), size.cx, size.cy, size.cx}), pixels_(std::move(pixels))
    {
    }

private:
    std::unique_ptr<uint32_t[]> pixels_;
};

} // namespace

std::unique_ptr<WindowHost> WindowHost::CreateOffscreen(Size size)
{
    const Size s = ClampHostSize(size);
    auto pixels = AllocateBackBuffer(s);
    if (!pixels)
        return nullptr;
    return std::unique_ptr<WindowHost>(new OffscreenHost(std::move(pixels), s));
}

} // namespace qx::platform
