#pragma once
// What the window, its host, the scroll bars and the tool tips share inside
// this folder: the bar's thickness, the host's private state and the helpers
// its parts use. No native calls.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/platform/window/window.h"

namespace qx::platform {

constexpr int32_t kBar = 16; // scroll-bar thickness

inline bool IsShown(const Window* w)
{
    for (; w; w = w->getParent())
        if (!(w->getStyle() & WS_VISIBLE))
            return false;
    return true;
}

// A pointer to a window that becomes null when the window is destroyed
// while a message handler runs.
class Watch
{
public:
    Watch(std::vector<Window**>& list, Window* w) : list_(list), w_(w) { list_.push_back(&w_); }
    ~Watch() { list_.erase(std::find(list_.begin(), list_.end(), &w_)); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    Window* get() const { return w_; }

private:
    std::vector<Window**>& list_;
    Window* w_;
};

// ---- host-private state ----

struct BarTrack
{
    Window* window = nullptr;
    int32_t bar = SB_VERT;
    bool thumb = false;
    int32_t grabOffset = 0; // pointer distance from the thumb's start
    int32_t trackPos = 0;
    // A held arrow steps again: first after kArrowFirstRepeatMs, then
    // every kArrowRepeatMs, while the pointer stays on it.
    int32_t arrowCode = -1; // SB_LINEUP or SB_LINEDOWN; -1 for no arrow
    uint32_t lastStep = 0;
    bool repeating = false;
};

struct TipState
{
    Window* owner = nullptr;      // the window whose hit test found the tool
    Window* toolWindow = nullptr; // the window the tool's rect is in
    intptr_t id = -1;
    Rect screenRect{};
    uint32_t since = 0;
    bool due = false;
    bool shown = false;
};

class TipOverlay final : public Overlay
{
public:
    Rect OverlayRect() const override { return rect; }
    void PaintOverlay(DeviceContext& dc) override;

    Rect rect{};
    std::vector<std::wstring> lines;
    FontRequest font;
    int32_t lineHeight = 0;
};

struct WindowHost::State
{
    std::vector<Window**> watches;
    BarTrack bar;
    TipState tip;
    TipOverlay tipOverlay;
    bool painting = false;
};

} // namespace qx::platform
