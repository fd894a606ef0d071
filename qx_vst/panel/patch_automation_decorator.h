#pragma once
// The node at the top of every panel a container builds: its one child is
// the panel, and it owns the panel's automator, through which visuals below
// it are tied to patch parameters (they find it by asking up the tree).
#include <cstdint>

#include "qx_vst/document/parameters/gui_patch_automator.h"
#include "qx_vst/panel/paint_object.h"

namespace qx {

class PatchAutomationDecorator_ui : public CPaintObject
{
public:
    explicit PatchAutomationDecorator_ui(IGuiHost* host);
    ~PatchAutomationDecorator_ui() override;

    // Takes ownership of the panel.
    void setChild(CVisualOb* child);
    CVisualOb* getChild() const { return child_; }
    GuiPatchAutomator& getAutomator() { return automator_; }

    it_visual_ob* createChildIterator() override { return new it_visual_ob_single(child_); }
    void SetFocus() override;
    void setRect(const Rect& rect) override;
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    CVisualOb* getPatchAutomator() override { return this; }
    void OnChildMoved(CVisualOb* child) override;

private:
    CVisualOb* child_ = nullptr;
    GuiPatchAutomator automator_;
};

} // namespace qx
