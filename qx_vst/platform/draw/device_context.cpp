// The exact drawing every system shares: pixels, rectangles, 1-pixel lines
// and block transfers. Anti-aliased paths and text are each system's own
// (device_context_posix.cpp, device_context_win.cpp).
#include "qx_vst/platform/draw/device_context.h"

#include "qx_vst/platform/draw/device_maths.h"

#include <algorithm>
#include <cstring>

namespace qx::platform {

using device::Clamp32;
using device::SurfaceRect;
using device::ToDevice;

// ---- DeviceContext ----

DeviceContext::DeviceContext(const PixelSurface& target) : target_(target)
{
    if (target_.isNull() || target_.stride < target_.width)
        target_ = PixelSurface{};
    clip_ = SurfaceRect(target_);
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

void DeviceContext::setClipDevice(const Rect& device) { clip_ = device.intersect(SurfaceRect(target_)); }

void DeviceContext::resetClip() { clip_ = SurfaceRect(target_); }

void DeviceContext::intersectClipDevice(const Rect& device) { clip_ = clip_.intersect(device); }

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

void DeviceContext::bitBlt(int32_t x, int32_t y, int32_t w, int32_t h, const DeviceContext& src, int32_t sx,
                           int32_t sy)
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
    auto copyRow = [&](int64_t row) {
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

} // namespace qx::platform
