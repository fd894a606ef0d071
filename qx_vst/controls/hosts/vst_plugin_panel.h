#pragma once
// The panel of a hosted plug-in module ("VST Plugin"): under the module's
// automation node a stack of the optional patch bar and a scroll window
// holding either the plug-in's own editor (CControlClient_vst2) or, for a
// plug-in without one or whose editor does not open, the parameter table;
// and the module's owner-drawn box. Installed as the document layer's
// builder at start-up. GUI thread only.
#include <cstdint>

#include "qx_vst/document/vst_plugin/vst_plugin_panel_hook.h"
#include "qx_vst/panel/group.h"
#include "qx_vst/panel/owner_drawn.h"

namespace qx {

class Ctl_VST_Plugin;
class CPatchSelDecorator;
class GuiPatchAutomator;

// Flags of the panel's stack: owned, not hit, hint from the parent, 0x80.
constexpr uint32_t kVstPanelStackFlags = 0x81180;

// The stack under the automation node: it adds the module's entries to
// context menus and lets go of the module's parameters before the module goes.
class VstPanelStack : public CGroupStack
{
public:
    VstPanelStack(Ctl_VST_Plugin& module, GuiPatchAutomator& automator);
    ~VstPanelStack() override;
    void AddContextMenuItems(ContextMenuBuilder& builder, int32_t x, int32_t y) override;
    void OnNotify(Notifier* source, int code, void* data) override;
    void Open() override;
    void Close() override;

private:
    Ctl_VST_Plugin* module_;
    GuiPatchAutomator& automator_;
    bool counted_ = false;
};

// Holds the editor's window; when the editor does not open there it puts
// the parameter table in its place and lays the panel out again.
class VstEditorSlot : public CPaintObject
{
public:
    VstEditorSlot(Ctl_VST_Plugin& module, CVisualOb* client);
    ~VstEditorSlot() override;
    CVisualOb* getChild() const { return child_; }

    it_visual_ob* createChildIterator() override { return new it_visual_ob_single(child_); }
    void Open() override;
    void setRect(const Rect& rect) override;
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    void OnNotify(Notifier* source, int code, void* data) override;

private:
    void UseTable();
    Ctl_VST_Plugin* module_;
    CVisualOb* child_ = nullptr;
};

// The module's box: the preset panel while a plug-in is loaded, else
// "LOAD ERROR". Kept with the module as its panel part.
class VstPluginBox : public VstPanelPart, public hasOwnerDrawn
{
public:
    static constexpr uint32_t kLoadErrorColour = 0x0028FF; // COLORREF
    explicit VstPluginBox(Ctl_VST_Plugin& module);

    CVisualOb* CreateVisual(CVisualOb* parent) override;
    void paint(CVisualOb* visual, platform::DeviceContext& dc) override;
    void OnLButtonUp(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void AddContextMenuItems(CVisualOb* visual, ContextMenuBuilder& builder, int32_t x, int32_t y) override;
    void getPreferredSize(Size& out) override;

private:
    Ctl_VST_Plugin& module_;
};

// The parameter table of the module, bound through the automator.
CVisualOb* MakeVstParameterTable(Ctl_VST_Plugin& module, GuiPatchAutomator* automator);
// Binds the patch bar's host-control pins to the module's host parameters
// 10000 + the position of the pin's name; the number of pins bound.
int32_t BindVstPatchBar(CPatchSelDecorator& bar, GuiPatchAutomator& automator);
// The module's entries into a context menu.
void AddVstMenuEntries(Ctl_VST_Plugin& module, ContextMenuBuilder& builder);

} // namespace qx
