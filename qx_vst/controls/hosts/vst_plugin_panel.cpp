/*
 * Builds the panel of a hosted plug-in module and the small painted box that stands for it, and
 * registers the builder through which the document side asks for both. A panel is an automation
 * node holding a stack, which holds an optional patch bar and a scroller around either the
 * plug-in's own editor or a parameter table. Whether the editor really appears is known only once
 * it has been opened, so its slot can swap in the table afterwards. Stack and slot attach
 * themselves to the module and drop their pointer to it when it announces its closing.
 */
#include "qx_vst/controls/hosts/vst_plugin_panel.h"

#include <algorithm>
#include <memory>

#include "qx_vst/controls/hosts/parameter_table.h"
#include "qx_vst/controls/gui_modules/patch_selector.h"
#include "qx_vst/controls/hosts/vst_editor_client.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/document/vst_plugin/vst_plugin_doc.h"
#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/panel/context_menu.h"
#include "qx_vst/panel/document_panel.h"
#include "qx_vst/panel/fonts/skin_fonts.h"
#include "qx_vst/panel/labels/text_label.h"
#include "qx_vst/panel/patch_automation_decorator.h"
#include "qx_vst/panel/preset_panel.h"
#include "qx_vst/panel/views.h"
#include "qx_vst/registry/module_info.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {

namespace {

constexpr int32_t kScrollSizeMode = 3;
// Passed as both maximum width and height, so the limits leave room for a large table instead of
// squeezing it to the present panel.
constexpr int32_t kLayoutRoom = 20000;
// The position in this list is the offset added to kVstHostHandleFirst in BindVstPatchBar, so
// reordering or inserting names changes which host parameter a pin reaches.
const wchar_t* const kHostParameterNames[] = {L"Program", L"ProgramName", L"ProgramNamesList",
                                              L"MidiChannelIn", L"PatchCommands"};

// The field a patch-bar pin binds: its short name, its enum list or its value.
int32_t PatchBarField(InterfaceObject& pin)
{
    // Either the pin's declared field or its metadata tag is enough to pick a list field; a pin
    // with neither falls through to the plain value.
    const int32_t field = pin.getParameterField(nullptr);
    const std::wstring meta = pin.getMetaData(nullptr);
    if (field == PF_SHORT_NAME || meta == L"{FT_SHORT_NAME}")
        return PF_SHORT_NAME;
    if (field == PF_ENUM_LIST || meta == L"{FT_ENUM_LIST}")
        return PF_ENUM_LIST;
    return PF_VALUE;
}

// Builds what the document side asks for; the view kind is the tree's.
class VstPanelBuilder : public IVstPluginPanelBuilder
{
public:
    int32_t ViewKindOf(CVisualOb* visual) override { return visual ? visual->getViewKind() : 0; }
    void BuildPanel(Ctl_VST_Plugin& module, CVisualOb* target, GuiPinMap& pins) override;
    void CreateBox(Ctl_VST_Plugin& module, CVisualOb* target) override;
};

void VstPanelBuilder::BuildPanel(Ctl_VST_Plugin& module, CVisualOb* target, GuiPinMap& /*pins*/)
{
    VstEffectWrapper& w = module.getWrapper();
    // The wrapper's editor is already in use by another window, so this panel gets just a label:
    // no stack is made and the module does not count it as an open panel.
    if (w.isEditorOpen())
    {
        auto* label = new CMyTextLabel(kVstPanelOpenElsewhere, {}, true);
        target->AddOwnedChild(label);
        return;
    }
    auto* automation = new PatchAutomationDecorator_ui(&module);
    auto* stack = new VstPanelStack(module, automation->getAutomator());
    stack->setFlag(kVstPanelStackFlags, true);
    automation->setChild(stack);
    target->AddOwnedChild(automation);
    if (module.isSwitchOn(L"Patch Bar On Panel"))
    {
        auto* bar = new CPatchSelDecorator(module.getMaxPrograms());
        stack->AddChild(bar);
        BindVstPatchBar(*bar, automation->getAutomator());
    }
    auto* scroll = new ScrollDecorator();
    scroll->setContentSizeMode(kScrollSizeMode);
    // Having an editor only earns the slot a try at showing it; VstEditorSlot::Open decides
    // afterwards. Without an editor the table goes in directly.
    CVisualOb* client = w.hasEditor() ? new VstEditorSlot(module, new CControlClient_vst2(&module))
                                      : MakeVstParameterTable(module, &automation->getAutomator());
    scroll->setContent(client);
    stack->AddChild(scroll);
}

void VstPanelBuilder::CreateBox(Ctl_VST_Plugin& module, CVisualOb* target)
{
    // The module keeps one box for its lifetime as panel part, and each further call only adds
    // another visual of that same box. If the part is of another type, the cast fails and nothing
    // is created.
    if (!module.getPanelPart())
        module.setPanelPart(std::make_unique<VstPluginBox>(module));
    if (auto* box = dynamic_cast<VstPluginBox*>(module.getPanelPart()))
        box->CreateVisual(target);
}

VstPanelBuilder& TheBuilder()
{
    static VstPanelBuilder builder;
    return builder;
}

// The constant exists for its initialiser, which installs the builder during static
// initialisation. TheBuilder's local static is constructed on that first call, so the registered
// pointer refers to a finished object.
const bool installed = [] {
    setVstPluginPanelBuilder(&TheBuilder());
    return true;
}();

// The box's painted visual: a preset panel whose right clicks ask the box
// for the module's entries.
class VstBoxVisual : public PresetPanelVisual
{
public:
    VstBoxVisual(Ctl_VST_Plugin& module, VstPluginBox* box, bool keepSize)
        : PresetPanelVisual(module, box, nullptr, keepSize)
    {
        setFlag(VF_MENU_TO_PARENT, false);
    }
    void AddContextMenuItems(ContextMenuBuilder& builder, int32_t x, int32_t y) override
    {
        // The call names CMyOwnerDrawn2 directly, which passes over any override in
        // PresetPanelVisual; the module's entries then come from the box.
        CMyOwnerDrawn2::AddContextMenuItems(builder, x, y);
        if (owner_)
            owner_->AddContextMenuItems(this, builder, x, y);
    }
};

} // namespace

// --- the table and the patch bar ---

CVisualOb* MakeVstParameterTable(Ctl_VST_Plugin& module, GuiPatchAutomator* automator)
{
    auto* table = new ControlClient_automation2(automator, &module, module.getHandle(), false);
    table->setFlag(VF_OWNED, true);
    return table;
}

// Walks the GUI pins of the registered patch automator type and connects those the bar also has,
// matched by pin id. A pin named MidiChannelIn is entry 3 of the list and so gets handle
// kVstHostHandleFirst + 3. Returns the number of pins connected, 0 when the type is not
// registered, in which case the bar stays unbound.
int32_t BindVstPatchBar(CPatchSelDecorator& bar, GuiPatchAutomator& automator)
{
    Module_Info* d = ModuleRegistry::instance().getModuleInfo(L"QX Patch Automator");
    if (!d)
        return 0;
    int32_t bound = 0;
    for (int32_t i = 0; i < d->getGuiPinCount(); ++i)
    {
        InterfaceObject* pin = d->getGuiPinByIndex(i);
        if (!pin || !(pin->flags() & IO_HOST_CONTROL))
            continue;
        const std::wstring name = pin->getName(nullptr);
        const auto* end = std::end(kHostParameterNames);
        const auto* at =
            std::find_if(std::begin(kHostParameterNames), end, [&](const wchar_t* n) { return name == n; });
        IGuiPin* gui = bar.findPin(pin->getPinId(nullptr));
        // A name outside the list has handle -1: nothing to bind.
        if (at == end || !gui)
            continue;
        automator.ConnectPin(kVstHostHandleFirst + (int32_t)(at - std::begin(kHostParameterNames)),
                             PatchBarField(*pin), gui, false);
        ++bound;
    }
    return bound;
}

// Shared by the panel stack and the box, so both menus offer the same entries, with the module as
// the target of each command.
void AddVstMenuEntries(Ctl_VST_Plugin& module, ContextMenuBuilder& builder)
{
    for (const VstMenuEntry& e : module.getMenuEntries())
        builder.AddDocCommand(&module, e.id, e.text, e.group, MENU_ITEM);
}

// --- VstPanelStack ---

VstPanelStack::VstPanelStack(Ctl_VST_Plugin& module, GuiPatchAutomator& automator)
    : module_(&module), automator_(automator)
{
    module_->Attach(this);
}

VstPanelStack::~VstPanelStack()
{
    if (module_)
    {
        // Covers a stack deleted while still open, so that PanelOpened is still matched by a
        // PanelClosed. A null module_ means the closing notice has already done the detaching.
        if (counted_)
            module_->PanelClosed();
        module_->Detach(this);
    }
}

void VstPanelStack::Open()
{
    CGroupStack::Open();
    // counted_ keeps the calls paired: two Opens followed by one Close report one PanelOpened and
    // one PanelClosed. It changes before the call, so re-entering Open or Close from the module
    // cannot count twice.
    if (module_ && !counted_)
    {
        counted_ = true;
        module_->PanelOpened();
    }
}

void VstPanelStack::Close()
{
    CGroupStack::Close();
    if (module_ && counted_)
    {
        counted_ = false;
        module_->PanelClosed();
    }
}

void VstPanelStack::AddContextMenuItems(ContextMenuBuilder& builder, int32_t x, int32_t y)
{
    CGroupStack::AddContextMenuItems(builder, x, y);
    if (module_)
        AddVstMenuEntries(*module_, builder);
}

void VstPanelStack::OnNotify(Notifier* source, int code, void* data)
{
    if (module_ && source == static_cast<Notifier*>(module_) &&
        (code == NOTIFY_VST_PLUGIN_CLOSING || code == NOTIFY_GOING_AWAY))
    {
        // The automator leaves the module while the module can still take it.
        automator_.setHost(nullptr);
        module_->Detach(this);
        module_ = nullptr;
        // The departing module gets no PanelClosed; clearing the flag and the pointer keeps Close
        // and the destructor from calling it later.
        counted_ = false;
        return;
    }
    CGroupStack::OnNotify(source, code, data);
}

// --- VstEditorSlot ---

VstEditorSlot::VstEditorSlot(Ctl_VST_Plugin& module, CVisualOb* client) : module_(&module), child_(client)
{
    setFlag(VF_OWNED, true);
    if (child_)
    {
        child_->setFlag(VF_OWNED, true);
        child_->setParent(this);
    }
    module_->Attach(this);
}

VstEditorSlot::~VstEditorSlot()
{
    // The child goes while this object is still whole, since child_ belongs to this class and is
    // gone once base destructors run. Deleting an editor client closes the plug-in's editor and
    // detaches the client from the module.
    DeleteOwnedChildren();
    if (module_)
        module_->Detach(this);
}

void VstEditorSlot::OnNotify(Notifier* source, int code, void* data)
{
    if (module_ && source == static_cast<Notifier*>(module_) &&
        (code == NOTIFY_VST_PLUGIN_CLOSING || code == NOTIFY_GOING_AWAY))
    {
        // Only the slot's own link is cut here. The editor client is attached to the module
        // separately and closes the editor on its own notice.
        module_->Detach(this);
        module_ = nullptr;
        return;
    }
    CPaintObject::OnNotify(source, code, data);
}

void VstEditorSlot::Open()
{
    CPaintObject::Open();
    // After a swap child_ is the table, so this cast gives null and reopening the slot neither
    // swaps again nor retries the editor.
    auto* client = dynamic_cast<CControlClient_vst2*>(child_);
    if (!client || client->isEditorShown() || !module_)
        return;
    // Opened, but the editor is not in it (no real window here, the plug-in
    // refused or is open elsewhere): the table takes its place.
    UseTable();
}

// Replaces the editor client by a parameter table and lays the panel out again. module_ must not
// be null, which Open checks before calling.
void VstEditorSlot::UseTable()
{
    CVisualOb* old = child_;
    // Cleared before the delete, so nothing that reaches the slot during the client's teardown
    // finds a half-destroyed child.
    child_ = nullptr;
    if (old)
    {
        old->setParent(nullptr);
        delete old;
    }
    CVisualOb* table = MakeVstParameterTable(*module_, FindPatchAutomator(this));
    child_ = table;
    table->setParent(this);
    const Size s = table->getPreferredSize(kLayoutRoom, kLayoutRoom);
    table->setRect({0, 0, s.cx, s.cy});
    // Laid out again from the automation node down; the frame follows it.
    CVisualOb* top = this;
    // Stops at the automation node, or at the root of the tree when there is none above.
    while (top->getParent() && !dynamic_cast<PatchAutomationDecorator_ui*>(top))
        top = top->getParent();
    // The top left corner stays and only the size follows the new content: a node at 10, 20 that
    // prefers 300 by 200 becomes {10, 20, 310, 220}.
    const Rect r = top->getRect();
    const Size p = top->getPreferredSize(kLayoutRoom, kLayoutRoom);
    top->setRect({r.left, r.top, r.left + p.cx, r.top + p.cy});
    // The table joined after the slot's base Open had run, so it has to be opened here, once it
    // has its place.
    if (isOpen())
        table->Open();
    if (CVisualOb* frame = top->getParent())
    {
        frame->OnChildMoved(top);
        frame->Invalidate(1);
    }
}

void VstEditorSlot::setRect(const Rect& rect)
{
    // The child fills the slot in the slot's own coordinates: {10, 20, 110, 70} gives it {0, 0,
    // 100, 50}.
    if (child_)
        child_->setRect({0, 0, rect.width(), rect.height()});
    CPaintObject::setRect(rect);
}

Size VstEditorSlot::getPreferredSize(int32_t maxWidth, int32_t maxHeight)
{
    storedSize_ = child_ ? child_->getPreferredSize(maxWidth, maxHeight) : Size{};
    return storedSize_;
}

// --- VstPluginBox ---

VstPluginBox::VstPluginBox(Ctl_VST_Plugin& module) : hasOwnerDrawn(&module, false), module_(module) {}

CVisualOb* VstPluginBox::CreateVisual(CVisualOb* parent)
{
    if (!parent)
        return nullptr;
    // Either keep flag on the parent is enough to make the visual keep its size.
    const bool keepSize = (parent->getFlags() & (VF_KEEP_WIDTH | VF_KEEP_HEIGHT)) != 0;
    auto* visual = new VstBoxVisual(module_, this, keepSize);
    parent->AddOwnedChild(visual);
    return visual;
}

void VstPluginBox::paint(CVisualOb* visual, platform::DeviceContext& dc)
{
    if (module_.getWrapper().isLoaded())
    {
        PaintPresetPanel(module_, visual, dc);
        return;
    }
    // Reached when the plug-in is not loaded. A null visual is tolerated through a null skin, and
    // without a font nothing is drawn.
    const SkinFontSelector font(visual ? visual->getSkin() : nullptr, L"tty");
    if (font.font)
        dc.drawTextLine(L"LOAD ERROR", {0, 20}, *font.font, platform::PixelFromColorRef(kLoadErrorColour),
                        platform::TextAlign::Left);
}

void VstPluginBox::OnLButtonUp(CVisualOb* visual, uint32_t /*flags*/, int32_t x, int32_t y)
{
    // Matches paint: with the error text showing there is no preset panel to click on.
    if (!module_.getWrapper().isLoaded())
        return;
    if (auto* box = dynamic_cast<PresetPanelVisual*>(visual))
        box->PresetRelease(x, y);
}

void VstPluginBox::AddContextMenuItems(CVisualOb* /*visual*/, ContextMenuBuilder& builder, int32_t, int32_t)
{
    AddVstMenuEntries(module_, builder);
}

void VstPluginBox::getPreferredSize(Size& out)
{
    out = {CUG_with_patches::kPanelWidth, CUG_with_patches::kPanelHeight};
}

} // namespace qx
