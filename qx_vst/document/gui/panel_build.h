#pragma once
// The document's side of building a view of a container: which document
// objects get visuals and how their GUI pins are tied. The visuals themselves
// (frames, titles, groups) belong to the panel layer, which installs the
// builder below before it builds; without one nothing is shown. GUI thread
// only.
#include <cstdint>
#include <map>

namespace qx {

class CContainer;
class CUG;
class CVisualOb;
class HasGuiPins;

// Map from document handle to the GUI-pin owner of each visual of a view.
using GuiPinMap = std::map<int32_t, HasGuiPins*>;

class IDocumentPanelBuilder
{
public:
    virtual ~IDocumentPanelBuilder() = default;
    // A module's frame, title and content under parent.
    virtual void AddModuleVisuals(CUG& module, CVisualOb* parent, GuiPinMap& pins) = 0;
    // A sub-container on its parent's view (its controls, framed, or nothing).
    virtual void AddContainerVisuals(CContainer& container, CVisualOb* parent, GuiPinMap& pins) = 0;
    // The container's controls group inside the visual prepared for it.
    virtual void CreateContainerVisual(CContainer& container, CVisualOb* target, GuiPinMap& pins) = 0;
};

// Not owned; null removes it.
void setDocumentPanelBuilder(IDocumentPanelBuilder* builder);
IDocumentPanelBuilder* getDocumentPanelBuilder();

} // namespace qx
