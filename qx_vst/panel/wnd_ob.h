#pragma once
// The tree side of a visual that is also a window: always the second base
// of a class whose first base is platform::Window (see WindowVisual). It
// keeps the window's position, z-order, focus and capture in step with the
// tree, turns repaint requests into invalid areas of the window and paints
// the painted nodes below it through the shared 128 x 128 tile. Every
// CWndOb holds a share of the tile. GUI thread only.
#include <cstdint>
#include <string>

#include "qx_vst/panel/visual_ob.h"
#include "qx_vst/platform/window/window.h"

namespace qx {

class CWndOb : public CVisualOb
{
public:
    // `self` is the window part of the same object; it may not exist yet.
    explicit CWndOb(platform::Window& self, CDocOb* docObject = nullptr);
    // Gives back its share of the tile.
    ~CWndOb() override;

    // --- the two added operations ---
    // How far the window scrolled by itself during a drag: none here.
    virtual Point getAutoScrollDelta() { return {}; }
    virtual bool isWindowCreated(int32_t, int32_t, int32_t) { return true; }

    // --- CVisualOb ---
    Point getScrollOffset() const override { return {}; }
    Point mapToWindow(int32_t x, int32_t y) override;
    void SetCapture() override;
    void Invalidate(int32_t erase = 0) override;
    void OnPaint(platform::DeviceContext& /*dc*/) override {}
    void RaiseWindows() override;
    void LowerWindows() override;
    void SetFocus() override;
    void OffsetChildren(int32_t dx, int32_t dy) override;
    void Close() override;
    void setRect(const Rect& rect) override;
    Rect getClientRect() override;
    void InvalidateRect(const Rect& rect) override;

    // --- plain operations ---
    platform::Window& getWnd() const { return *wnd_; }
    bool hasWindow() const { return wnd_->exists(); }
    // The rect in the client coordinates of the nearest windowed ancestor.
    Rect getRectInHostWindow();
    // Paints the children into `target` over its clip box, tile by tile.
    void PaintTiled(platform::DeviceContext& target);
    // -1: no tool. Otherwise the hit node, so that another node starts a new tip.
    intptr_t OnToolHitTest(Point client, platform::ToolInfo& info);
    // The tip text of the node under the cursor; false: not handled.
    bool OnNeedText(std::wstring& text);
    // The host serves tool tips itself: nothing to relay.
    void RelayToolTipEvent(uint32_t /*message*/, uintptr_t /*first*/, intptr_t /*second*/) {}
    void FocusWindow();
    void DispatchMouseMove(uint32_t keyFlags, int32_t x, int32_t y);
    void DispatchLButtonUp(uint32_t keyFlags, int32_t x, int32_t y);
    void CancelPress();
    void DispatchKeyDown(uint32_t key, uint32_t repeat, uint32_t flags);

private:
    platform::Window* wnd_;
};

// A window that is a visual: the window part first, the tree part second,
// tool-tip questions of the window answered by the tree.
template <typename W = platform::Window> class WindowVisual : public W, public CWndOb
{
public:
    explicit WindowVisual(CDocOb* docObject = nullptr)
        : CWndOb(static_cast<platform::Window&>(*this), docObject)
    {
    }
    // Names both parts have: the tree's meaning wins where they clash.
    using CWndOb::getClientRect;
    using CWndOb::SetCapture;
    using CWndOb::SetFocus;
    using CWndOb::InvalidateRect;
    using W::InvalidateRect;
    using CWndOb::ReleaseCapture;
    using W::ReleaseCapture;

    intptr_t OnToolHitTest(Point client, platform::ToolInfo& info) override
    {
        return CWndOb::OnToolHitTest(client, info);
    }
    bool OnToolText(std::wstring& text) override { return OnNeedText(text); }
};

} // namespace qx
