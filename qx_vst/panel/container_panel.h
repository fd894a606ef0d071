#pragma once
// A container's panel built under a top view: the automation node, then a
// group holding the panel view (inside a scrolling window unless the top
// view needs none), then every child's own visuals in the panel view.
namespace qx {

class CContainer;
class CVisualOb;

void BuildContainerPanel(CContainer& container, CVisualOb& topView);

} // namespace qx
