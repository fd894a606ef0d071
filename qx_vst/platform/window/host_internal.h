#pragma once
// What the window hosts share inside this folder: the limits of a host's
// size and its back buffer, and the input records a native host reads
// events into before it hands them on.
#include <cstdint>
#include <memory>
#include <vector>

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

class WindowHost;

// One native event, in the host's Inject* terms.
struct InputRecord
{
    enum Kind
    {
        kExpose, // `rect` needs painting again
        kButton,
        kMotion,
        kKey,
        kFocusLost,
        kLeft,
        kCaptureLost,
    } kind = kExpose;
    bool press = false;
    int32_t button = 0;
    Point point{};
    uint32_t modifiers = 0;
    uint32_t key = 0;
    char16_t character = 0;
    Rect rect{};
};

// Appends the record; a move after a move with the same modifiers replaces
// it (only the last of a run of moves matters).
void AddInputRecord(std::vector<InputRecord>& records, const InputRecord& r);
// The record as the matching Inject* call (or InvalidateScreen).
void DeliverInputRecord(WindowHost& host, const InputRecord& r);

} // namespace qx::platform
