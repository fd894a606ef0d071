#pragma once
// What the window hosts share inside this folder: the limits of a host's
// size and its back buffer.
#include <cstdint>
#include <memory>

#include "qx_vst/platform/draw/geometry.h"

namespace qx::platform {

// A native window's side cannot exceed this.
constexpr int32_t kMaxHostSide = 32767;
// 256 MB of back buffer at most; a larger panel gets no window rather than
// a buffer the machine cannot hold.
constexpr int64_t kMaxBackBufferPixels = int64_t{64} * 1024 * 1024;

// Each side clamped to 1..kMaxHostSide (a 0 x 0 panel gets one pixel).
Size ClampHostSize(Size size);
// Zero-filled; null when it is too large or memory runs out.
std::unique_ptr<uint32_t[]> AllocateBackBuffer(Size size);

} // namespace qx::platform
