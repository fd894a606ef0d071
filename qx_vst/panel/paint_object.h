#pragma once
// A visual without a window of its own: it draws into the device context of
// the window that hosts it, at the origin the painter set for it, and asks
// its parent to repaint the area it covers. GUI thread only.
#include "qx_vst/panel/visual_ob.h"

namespace qx {

// Paints every open child of `node` whose rect the context shows, from the
// back of the list to the front, each at its own origin.
void PaintChildrenOf(CVisualOb& node, platform::DeviceContext& dc);

class CPaintObject : public CVisualOb
{
public:
    explicit CPaintObject(CDocOb* docObject = nullptr) : CVisualOb(docObject) {}

    // --- the eight added operations, in slot order ---
    virtual void DoKeyDown(uint32_t key, uint32_t repeat, uint32_t flags);
    virtual void DoKeyUp(uint32_t key, uint32_t repeat, uint32_t flags);
    // Tab and Enter move the focus.
    virtual void DoChar(uint32_t ch, uint32_t repeat, uint32_t flags);
    // Draws the node itself, at its own origin; children come after.
    virtual void paint(platform::DeviceContext& /*dc*/) {}
    virtual void DoLButtonDown(uint32_t keyFlags, int32_t x, int32_t y);
    virtual void DoLButtonUp(uint32_t keyFlags, int32_t x, int32_t y);
    virtual void DoMouseMove(uint32_t keyFlags, int32_t x, int32_t y);
    virtual void DoLButtonDblClk(uint32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/) {}

    // --- CVisualOb ---
    void OnNotify(Notifier* source, int code, void* data) override;
    void OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnChar(uint32_t ch, uint32_t repeat, uint32_t flags) override;
    void OnKillFocus() override;
    void OnLButtonDown(uint32_t keyFlags, int32_t x, int32_t y) override;
    void OnLButtonUp(uint32_t keyFlags, int32_t x, int32_t y) override;
    void OnMouseMove(uint32_t keyFlags, int32_t x, int32_t y) override;
    void OnLButtonDblClk(uint32_t keyFlags, int32_t x, int32_t y) override;
    void Invalidate(int32_t erase = 0) override;
    void OnPaint(platform::DeviceContext& dc) override;
    void BringToFront() override;
    void SendToBack() override;
    void SetFocus() override;
    void setSelected(bool selected) override;
    void Close() override;
    void Open() override;
    void setRect(const Rect& rect) override;
    Rect getClientRect() override { return rect_.movedTo(0, 0); }
    void InvalidateRect(const Rect& rect) override;

    void PaintChildren(platform::DeviceContext& dc) { PaintChildrenOf(*this, dc); }
    // The rect (parent coordinates) the node last occupied on screen.
    Rect getPaintedRect() const { return paintedRect_; }

protected:
    Rect paintedRect_{};
};

} // namespace qx
