// The panel half of the hosted plug-in module on the document side: which
// view gets what, the context-menu entries and the idle time the open
// panels keep. The visuals are the installed builder's.
#include "qx_vst/document/programs/cug_with_patches.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/document/vst_plugin/vst_plugin_doc.h"

namespace qx {

namespace {
IVstPluginPanelBuilder* panelBuilder = nullptr;
} // namespace

void setVstPluginPanelBuilder(IVstPluginPanelBuilder* builder) { panelBuilder = builder; }
IVstPluginPanelBuilder* getVstPluginPanelBuilder() { return panelBuilder; }

bool Ctl_VST_Plugin::isSwitchOn(const wchar_t* name) const
{
    CPlug4* plug = findPlugByName(name);
    return plug && plug->getValueText() == L"1";
}

void Ctl_VST_Plugin::AddPanelVisuals(CVisualOb* parent, GuiPinMap& pins)
{
    if (!parent || !panelBuilder)
        return;
    if (panelBuilder->ViewKindOf(parent) == kViewPanel && !isSwitchOn(L"Controls On Panel"))
        return;
    CUG_with_patches::AddPanelVisuals(parent, pins);
}

void Ctl_VST_Plugin::CreateVisual(CVisualOb* target, GuiPinMap& pins)
{
    if (!target || !panelBuilder)
        return;
    // A module whose plug-in did not load shows its box ("LOAD ERROR") on
    // the panel too, rather than an empty frame.
    if (panelBuilder->ViewKindOf(target) == kViewPanel && wrapper_.isLoaded())
        panelBuilder->BuildPanel(*this, target, pins);
    else
        panelBuilder->CreateBox(*this, target);
}

std::vector<VstMenuEntry> Ctl_VST_Plugin::getMenuEntries() const
{
    if (!wrapper_.isLoaded())
        return {};
    return {{CMD_VST_PANEL_EDIT, L"Pa&nel Edit...", 99},
            {CMD_LOAD_BANK, L"Load Bank", 100},
            {CMD_SAVE_BANK, L"Save Bank", 100},
            {CMD_LOAD_PRESET, L"Load Inst", 100},
            {CMD_SAVE_PRESET, L"Save Inst", 100}};
}

void Ctl_VST_Plugin::PanelOpened()
{
    ++openPanels_;
    StartIdle();
}

void Ctl_VST_Plugin::PanelClosed()
{
    if (openPanels_ > 0)
        --openPanels_;
    if (openPanels_ == 0 && !wrapper_.needsIdle() && !wrapper_.isEditorOpen())
        StopIdle();
}

} // namespace qx
