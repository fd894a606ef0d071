/*
 * Builds the view nodes from the outside in, then has the container's children add their visuals
 * and links the wires between them. Pins gather in a local map first, so linking starts from this
 * container's own pins.
 */
#include "qx_vst/panel/container_panel.h"

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/panel/document_panel.h"
#include "qx_vst/panel/patch_automation_decorator.h"
#include "qx_vst/panel/views.h"

namespace qx {

void BuildContainerPanel(CContainer& container, CVisualOb& topView)
{
    auto* automation = new PatchAutomationDecorator_ui(container.getPatchManager());
    topView.AddOwnedChild(automation);

    auto* view = new CMyView(&container);
    CVisualOb* holder = view;
    if (!(topView.getFlags() & VF_NO_SCROLL_WINDOW))
    {
        auto* scroll = new ScrollDecorator();
        scroll->setTabIndex(1);
        scroll->setContentSizeMode(3);
        scroll->setContent(view);
        // Restores the position the container keeps for this kind of view.
        const DocPoint stored = container.getScrollPos(topView.getViewKind());
        scroll->setScrollPos(stored[0], stored[1]);
        holder = scroll;
    }
    auto* group = new CGroup();
    group->setSpacing(0, 0);
    group->setFlag(VF_SIZE_FOLLOWS_CHILDREN, true);
    holder->setFlag(VF_OWNED, true);
    group->AddItem(holder, 0, 0);
    automation->setChild(group);

    // One pin map for the whole build, so wires between any two children link.
    InstallDocumentPanelBuilder();
    GuiPinMap local;
    for (CDocOb* child : container.getChildren())
        child->AddPanelVisuals(view, local);
    ITopView* top = topView.getTopView();
    if (!top)
    {
        // Linking waits until the loop is done, since a wire may end at a child built later.
        container.LinkGuiConnections(local, local);
        return;
    }
    GuiPinMap& all = top->getGuiPinMap();
    // Merged before linking, so wires can also reach pins registered earlier under the same top
    // view; an existing handle takes the new owner.
    for (const auto& [handle, owner] : local)
        all[handle] = owner;
    container.LinkGuiConnections(local, all);
}

} // namespace qx
