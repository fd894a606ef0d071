#pragma once
// A sub-patch's controls on its parent's panel: the container's controls at
// the places they have on its own panel, the group's frame shrunk around
// them and kept at its remembered place, the controls moved 10000 pixels
// away while "Controls on Parent" (panel) or "Controls on Module"
// (structure view) is off. Also the GUI object of the GUI module
// "Container". GUI thread only.
#include <cstdint>

#include "qx_vst/document/gui/gui_pins.h"
#include "qx_vst/panel/group.h"

namespace qx {

// The group's children are module frames with this margin.
constexpr int32_t kControlGroupMargin = 8;
// How far hidden controls are moved.
constexpr int32_t kHiddenOffset = 10000;
// A remembered position not yet known.
constexpr int32_t kPositionUnknown = -99999;

class control_group_auto_size : public control_group, public HasGuiPins
{
public:
    // Pin indices.
    static constexpr int kPinParentFlagOut = 0;
    static constexpr int kPinOnModule = 1;
    static constexpr int kPinOnParent = 2;
    static constexpr int kPinIgnoreProgramChange = 3;

    control_group_auto_size(CContainer* container, Point rememberedPosition);
    ~control_group_auto_size() override;

    void OnNotify(Notifier* source, int code, void* data) override;
    Point getScrollOffset() const override { return contentOffset_; }
    CVisualOb* HitTest(int32_t x, int32_t y, bool& hit) override;
    void OnPaint(platform::DeviceContext& dc) override;
    void Open() override;
    void InvalidateRect(const Rect& rect) override;
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    void RemoveChild(CVisualOb* child) override;
    void OnChildMoved(CVisualOb* child) override;

    void UpdateVisibility();
    void OnVisibilityPin();
    void OnParentFlagPin();
    void FitToChildren();

    bool isShown() const { return shown_; }
    Point getRememberedPosition() const { return remembered_; }
    GuiPinOut<bool>& getParentFlagPin() { return parentFlagOut_; }
    GuiPinIn<bool>& getOnModulePin() { return onModule_; }
    GuiPinIn<bool>& getOnParentPin() { return onParent_; }
    GuiPinIn<bool>& getIgnoreProgramChangePin() { return ignoreProgramChange_; }
    // Pin 0 bound to the container's flag (the panel build binds it).
    void setParentFlagBound(bool bound) { parentFlagBound_ = bound; }

private:
    GuiPinOut<bool> parentFlagOut_;
    GuiPinIn<bool> onParent_;
    GuiPinIn<bool> onModule_;
    GuiPinIn<bool> ignoreProgramChange_;
    Point contentOffset_{};
    Point remembered_{kPositionUnknown, kPositionUnknown};
    bool shown_ = true;
    bool parentFlagBound_ = false;
    bool fitting_ = false;
};

} // namespace qx
