#pragma once
// Framed visuals around one child: CBorder (a 3-D line around its child, 1
// or 3 pixels wide) and Ctl_Wnd (a module's box on a structure view, kept
// at the module's stored rect). GUI thread only.
#include <cstdint>

#include "qx_vst/panel/paint_object.h"

namespace qx {

// The system colours the frames paint with.
constexpr uint32_t kButtonFaceColour = 0x00F0F0F0;   // pixel (0x00RRGGBB)
constexpr uint32_t kButtonShadowColour = 0x00A0A0A0; // pixel
constexpr uint32_t kBorderLightColour = 0x00B4B4B4;  // red, green, blue 180

class CBorder : public CPaintObject
{
public:
    explicit CBorder(CDocOb* docObject = nullptr) : CPaintObject(docObject) {}
    // Clears the child's parent pointer; the child is deleted with the
    // owned children (give it with AddOwnedChild).
    ~CBorder() override;

    // 3 with flag 0x2 or 0x20, else 1.
    int32_t getBorderWidth() const;
    CVisualOb* getFramedChild() const { return child_; }

    it_visual_ob* createChildIterator() override { return new it_visual_ob_single(child_); }
    void setRect(const Rect& rect) override;
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    // Only with flag 0x200000: the border follows the child's size.
    void OnChildMoved(CVisualOb* child) override;
    void paint(platform::DeviceContext& dc) override;

protected:
    void paintLines(platform::DeviceContext& dc);

    CVisualOb* child_ = nullptr;
};

class Ctl_Wnd : public CBorder
{
public:
    // `rect` is the module's rect for the view. Attaches to the module.
    Ctl_Wnd(CDocOb* module, const Rect& rect);

    std::wstring getHint() override { return {}; }
    void OnNotify(Notifier* source, int code, void* data) override;
    void paint(platform::DeviceContext& dc) override;
    // The module's rect for the node's view kind.
    Rect getRect() override;
    // The module stores the rect, then the border takes it.
    void setRect(const Rect& rect) override;
    // The module opens its own view.
    void OnLButtonDblClk(uint32_t keyFlags, int32_t x, int32_t y) override;
};

} // namespace qx
