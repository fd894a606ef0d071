#pragma once
// The panel layer's half of building a view from the document: a frame per
// module at its stored rect with its title (or a blank label), a container's
// controls group on its parent's panel, and the GUI pins of a module's
// visual bound through the panel's automator. GUI thread only.
#include "qx_vst/document/gui/panel_build.h"

namespace qx {

class CContainer;
class CDocOb;
class GuiPatchAutomator;

// Installs the builder the document calls (repeating it costs nothing).
void InstallDocumentPanelBuilder();

// The automator of the panel a visual is in (the nearest automation node
// above it), or null.
GuiPatchAutomator* FindPatchAutomator(CVisualOb* visual);

// CUG::AttachGuiPins for visuals: the automator of `panel`, the pins of
// `visual` (nothing when it has none).
void AttachGuiPins(CUG& module, CVisualOb* panel, CVisualOb* visual, GuiPinMap& pins);

// One document object's visuals into a view: a fresh pin map, merged into
// the top view's map, and the object's GUI connections linked.
void BuildDocumentVisuals(CVisualOb& view, CContainer* container, CDocOb* object);

} // namespace qx
