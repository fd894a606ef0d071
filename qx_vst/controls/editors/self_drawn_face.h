#pragma once
// What the self-drawn editors share: the size of the visual they draw into,
// a number in a printf format, and the paint call that draws over the
// visual's client area with its skin. GUI thread only.
#include <cwchar>
#include <string>

#include "qx_vst/panel/visual_ob.h"
#include "qx_vst/platform/draw/device_context.h"

namespace qx {

inline Size FaceSize(CVisualOb* visual)
{
    const Rect r = visual ? visual->getClientRect() : Rect{};
    return {r.width(), r.height()};
}

inline std::wstring FormatNumber(const wchar_t* format, double v)
{
    wchar_t buffer[64];
    std::swprintf(buffer, 64, format, v);
    return buffer;
}

template <typename Face> void PaintFace(Face& face, CVisualOb* visual, platform::DeviceContext& dc)
{
    const Size s = FaceSize(visual);
    face.paintAt(dc, s.cx, s.cy, visual ? visual->getSkin() : nullptr);
}

} // namespace qx
