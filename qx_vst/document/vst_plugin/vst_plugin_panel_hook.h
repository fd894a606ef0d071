#pragma once
// The hosted plug-in module's panel as the document layer sees it: the
// visuals (the plug-in's own editor, the parameter table, the patch bar and
// the module's box) belong to the controls layer, which installs the builder
// below at start-up; without one the module shows nothing (the document
// tests run that way). GUI thread only.
#include <cstdint>

#include "qx_vst/document/gui/panel_build.h"

namespace qx {

class Ctl_VST_Plugin;

// What the panel side keeps with a module for as long as the module lives
// (the owner of its box's drawing).
class VstPanelPart
{
public:
    virtual ~VstPanelPart() = default;
};

class IVstPluginPanelBuilder
{
public:
    virtual ~IVstPluginPanelBuilder() = default;
    // The view kind of the tree a visual is in (the document layer cannot ask it).
    virtual int32_t ViewKindOf(CVisualOb* visual) = 0;
    // The panel of view kind 128 inside target.
    virtual void BuildPanel(Ctl_VST_Plugin& module, CVisualOb* target, GuiPinMap& pins) = 0;
    // The module's owner-drawn box inside target.
    virtual void CreateBox(Ctl_VST_Plugin& module, CVisualOb* target) = 0;
};

// Not owned; null removes it.
void setVstPluginPanelBuilder(IVstPluginPanelBuilder* builder);
IVstPluginPanelBuilder* getVstPluginPanelBuilder();

} // namespace qx
