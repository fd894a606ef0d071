/*
 * Builds the visuals of document objects into a panel or structure view. BuildDocumentVisuals
 * makes sure the builder is installed and lets the object add itself; the builder's methods put
 * frames, titles and controls groups into the view and hand them to the document as targets for
 * the content. One pin map travels by reference through the whole pass. Only after the pass is it
 * merged into the top view's map and the connections linked, so a link can reach visuals built
 * earlier.
 */
#include "qx_vst/panel/document_panel.h"

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/panel/frames/border.h"
#include "qx_vst/panel/frames/control_group_auto_size.h"
#include "qx_vst/panel/frames/module_title.h"
#include "qx_vst/panel/group.h"
#include "qx_vst/panel/labels/text_label.h"
#include "qx_vst/panel/patch_automation_decorator.h"
#include "qx_vst/panel/preset_panel.h"
#include "qx_vst/registry/module_info.h"

namespace qx {

namespace {

// Flags of a module's title stack: not hit, hint from the parent, owned.
constexpr uint32_t kTitleStackFlags = 0x81100;
// The frame's bits copied from its stack.
constexpr uint32_t kStackBitsToFrame = VF_KEEP_WIDTH | VF_KEEP_HEIGHT;

Rect ToRect(const DocRect& r) { return {r[0], r[1], r[2], r[3]}; }

class DocumentPanelBuilder : public IDocumentPanelBuilder
{
public:
    void AddModuleVisuals(CUG& module, CVisualOb* parent, GuiPinMap& pins) override;
    void AddContainerVisuals(CContainer& container, CVisualOb* parent, GuiPinMap& pins) override;
    void CreateContainerVisual(CContainer& container, CVisualOb* target, GuiPinMap& pins) override;
};

void DocumentPanelBuilder::AddModuleVisuals(CUG& module, CVisualOb* parent, GuiPinMap& pins)
{
    const int32_t kind = parent->getViewKind();
    // The view kind is itself a bit of the type flags: a module that lacks the bit of this view
    // adds nothing to it.
    if (!(module.getTypeFlags() & (uint32_t)kind))
        return;
    const bool inAutoGroup = dynamic_cast<control_group_auto_size*>(parent) != nullptr;
    CVisualOb* frame = nullptr;
    bool wantTitle = false, titleShown = false;
    if (kind == kViewPanel)
    {
        Module_Info* description = module.getDescription();
        if (description && description->isGuiInternal())
        {
            // The module draws its own face: no frame.
        }
        else if (module.getTypeFlags() & MI_PANEL_PIN_SWITCH)
        {
            // A switch module is on the panel only while this plug reads exactly "1"; a missing
            // plug counts as hidden. Outside an auto-size group it gets no frame, and its visuals
            // go straight into the parent.
            CPlug4* show = module.findPlugByName(L"Show On Panel");
            if (!show || show->getValueText() != L"1")
                return;
            if (inAutoGroup)
                frame = new control_frame_grab(&module, ToRect(module.getRect(kViewPanel)));
        }
        else
        {
            // Having the plug at all asks for a title row, whatever its value; isTitleShown then
            // decides between the title and a blank. Without the plug a hidden title leaves no
            // row.
            if (module.findPlugByName(L"Show Title On Panel"))
                wantTitle = true;
            else
                wantTitle = module.isTitleShown();
            titleShown = module.isTitleShown();
            frame = new control_frame_grab(&module, ToRect(module.getRect(kViewPanel)));
        }
    }
    else if (kind == kViewStructure)
    {
        frame = new Ctl_Wnd(&module, ToRect(module.getRect(kViewStructure)));
        wantTitle = titleShown = true;
    }
    else
        return;

    CVisualOb* target = parent;
    CGroupStack* stack = nullptr;
    if (frame)
    {
        parent->AddOwnedChild(frame);
        target = frame;
        if (wantTitle)
        {
            stack = new CGroupStack();
            stack->setSpacing(0, 0);
            stack->setFlag(kTitleStackFlags, true);
            frame->AddChild(stack);
            CVisualOb* title = nullptr;
            if (stack->getViewKind() == kViewPanel && !titleShown)
            {
                // The title's place, kept so the controls sit where they did.
                auto* blank = new CMyTextLabel(L"   ", {}, true);
                blank->setCentred(true);
                blank->setFlag(VF_NO_HIT, true);
                title = blank;
            }
            else
                title = MakeModuleTitle(&module, stack->getViewKind());
            stack->AddOwnedChild(title);
            target = stack;
        }
    }

    // The content goes into the innermost holder made above: the title stack, else the frame, else
    // the parent itself.
    module.CreateVisual(target, pins);

    if (frame)
    {
        if (inAutoGroup)
            frame->setFlag(VF_FILL, true);
        // Read after CreateVisual, so size bits the content put on the stack reach the frame too.
        // The call only sets bits; one missing on the stack is not cleared on the frame.
        if (stack)
            frame->setFlag(stack->getFlags() & kStackBitsToFrame, true);
        frame->setSelected(module.isSelected());
    }
}

// On a panel a container gets a bare frame without a title row, and only when it shows its
// controls on the parent; in a structure view it is framed like a module.
void DocumentPanelBuilder::AddContainerVisuals(CContainer& container, CVisualOb* parent, GuiPinMap& pins)
{
    const int32_t kind = parent->getViewKind();
    if (kind == kViewStructure)
    {
        AddModuleVisuals(container, parent, pins);
        return;
    }
    if (kind != kViewPanel || !container.showsControlsOnParent())
        return;
    auto* frame = new control_frame_grab(&container, ToRect(container.getRect(kViewPanel)));
    parent->AddOwnedChild(frame);
    container.CreateVisual(frame, pins);
    frame->setSelected(container.isSelected());
}

void DocumentPanelBuilder::CreateContainerVisual(CContainer& container, CVisualOb* target, GuiPinMap& pins)
{
    const int32_t kind = target->getViewKind();
    const bool show = kind == kViewPanel       ? container.showsControlsOnParent()
                      : kind == kViewStructure ? container.showsControlsOnModule()
                                               : false;
    if (!show)
    {
        // In its place in a structure view: the programs of the container
        // that holds their automator.
        if (kind == kViewStructure && container.holdsPatchAutomator())
            AddPresetPanel(container, target);
        return;
    }
    const DocPoint at = container.getControlsGroupPos();
    auto* group = new control_group_auto_size(&container, Point{at[0], at[1]});
    group->getParentFlagPin().setValueFromOwner(container.getControlsOnParent());
    group->setParentFlagBound(true);
    group->setFlag(VF_CENTRE_H, true);
    // The decorator goes between target and group, and both are in the tree before the pins are
    // attached below: FindPatchAutomator starts at the group and so meets this container's
    // automator first. Without a manager of its own, the search goes on to a node further up.
    if (container.getOwnPatchManager())
    {
        auto* automation = new PatchAutomationDecorator_ui(container.getPatchManager());
        automation->setChild(group);
        target->AddOwnedChild(automation);
    }
    else
        target->AddOwnedChild(group);
    // The group's automator serves the patch manager the container's
    // parameters live in (its own one when it has one).
    AttachGuiPins(container, group, group, pins);
    for (CDocOb* child : container.getChildren())
        child->AddPanelVisuals(group, pins);
}

DocumentPanelBuilder& TheBuilder()
{
    static DocumentPanelBuilder builder;
    return builder;
}

} // namespace

void InstallDocumentPanelBuilder()
{
    if (getDocumentPanelBuilder() != &TheBuilder())
        setDocumentPanelBuilder(&TheBuilder());
}

GuiPatchAutomator* FindPatchAutomator(CVisualOb* visual)
{
    if (!visual)
        return nullptr;
    // The cast gives null both for no node and for a node of another type; either reads as no
    // automator.
    auto* node = dynamic_cast<PatchAutomationDecorator_ui*>(visual->getPatchAutomator());
    return node ? &node->getAutomator() : nullptr;
}

void AttachGuiPins(CUG& module, CVisualOb* panel, CVisualOb* visual, GuiPinMap& pins)
{
    if (auto* owner = dynamic_cast<HasGuiPins*>(visual))
        module.AttachGuiPins(FindPatchAutomator(panel), owner, pins);
}

void BuildDocumentVisuals(CVisualOb& view, CContainer* container, CDocOb* object)
{
    if (!object)
        return;
    InstallDocumentPanelBuilder();
    GuiPinMap fresh;
    object->AddPanelVisuals(&view, fresh);
    ITopView* top = view.getTopView();
    if (!top)
    {
        // With no top view there is no shared map, so the new visuals can be linked only among
        // themselves.
        if (container)
            container->LinkGuiConnections(fresh, fresh);
        return;
    }
    GuiPinMap& all = top->getGuiPinMap();
    for (const auto& [handle, owner] : fresh)
        all[handle] = owner; // the newest visual of a handle is the live one
    // Linked after the merge, so `all` holds the new visuals beside the older ones: if handle 7
    // was there from an earlier build, it now leads to its new owner. Without a container the pins
    // are merged but nothing is linked.
    if (container)
        container->LinkGuiConnections(fresh, all);
}

} // namespace qx
