#pragma once
// Device maths shared by the drawing forms. Internal to draw/.
#include "qx_vst/platform/draw/device_context.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace qx::platform::device {

// Device maths runs in 64 bits and is clamped back, so huge logical
// coordinates with an origin never overflow.
inline int32_t Clamp32(int64_t v)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

inline Rect ToDevice(const Rect& r, Point origin)
{
    return {Clamp32(int64_t{r.left} + origin.x), Clamp32(int64_t{r.top} + origin.y),
            Clamp32(int64_t{r.right} + origin.x), Clamp32(int64_t{r.bottom} + origin.y)};
}

inline Rect SurfaceRect(const PixelSurface& s) { return s.isNull() ? Rect{} : Rect{0, 0, s.width, s.height}; }

} // namespace qx::platform::device
