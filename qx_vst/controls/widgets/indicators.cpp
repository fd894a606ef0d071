/*
 * Implements the display modules: bitmap indicators, a volt meter label, a text entry and a text
 * console, and registers their document classes along with the keyboard's. A value can arrive by
 * two routes, the module's own value plug or a link to its patch parameter through the panel's
 * automator; the getters prefer the plug and the volt meter and text entry fall back to the link.
 * CreateVisual sets up those links, so they exist only after a visual was built inside a panel.
 * The console works differently: messages are split into queued lines, Refresh moves them to the
 * shown list, and its visual repaints on notification.
 */
#include "qx_vst/controls/widgets/indicators.h"

#include <algorithm>
#include <cmath>

#include "qx_vst/controls/bitmaps/image_modules.h"
#include "qx_vst/controls/widgets/keyboard.h"
#include "qx_vst/document/objects/doc_iterators.h"
#include "qx_vst/document/parameters/gui_patch_automator.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/panel/document_panel.h"
#include "qx_vst/panel/fonts/skin_fonts.h"
#include "qx_vst/panel/group.h"
#include "qx_vst/panel/labels/text_label.h"
#include "qx_vst/panel/subcontrols/edit_box.h"
#include "qx_vst/panel/subcontrols/push_button.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {

const ArchiveClass Ctl_LED::kArchiveClass("Ctl_LED", 1, &Ctl_LED::CreateObject);
const ArchiveClass Ctl_PeakMeter::kArchiveClass("Ctl_PeakMeter", 1, &Ctl_PeakMeter::CreateObject);
const ArchiveClass Ctl_VoltMeter::kArchiveClass("Ctl_VoltMeter", 1, &Ctl_VoltMeter::CreateObject);
const ArchiveClass Ctl_Text::kArchiveClass("Ctl_Text", 1, &Ctl_Text::CreateObject);
const ArchiveClass Ctl_PushButton::kArchiveClass("Ctl_PushButton", 1, &Ctl_PushButton::CreateObject);
const ArchiveClass Ctl_tty::kArchiveClass("Ctl_tty", 1, &Ctl_tty::CreateObject);

namespace {
constexpr int32_t kIdPrnt = FourCC("prnt");
// The patch parameter's normalised value, as an image position.
constexpr int32_t kAnimationPositionField = 15;

using FloatVar = variable_base<float, MetaData_ranged<float>>;
using TextVar = variable_base<std::wstring, MetaData_filename>;

template <typename T> CDocOb* makeModule(Module_Info* description) { return new T(description); }

// The registry's records of these types name no document class; the
// document objects live in this layer.
const bool installed = [] {
    // Runs during static initialisation, and the flag exists only to trigger it. The order between
    // source files is not fixed at that stage, so each record is fetched with a get-or-create
    // call. Both monitor types share one document class.
    ModuleRegistry& registry = ModuleRegistry::instance();
    registry.getOrCreateModuleInfo(L"KeyBoard")->installDocFactory(&makeModule<Ctl_Keyboard2>);
    registry.getOrCreateModuleInfo(L"LED Indicator")->installDocFactory(&makeModule<Ctl_LED>);
    registry.getOrCreateModuleInfo(L"Peak Meter")->installDocFactory(&makeModule<Ctl_PeakMeter>);
    registry.getOrCreateModuleInfo(L"Volt Meter")->installDocFactory(&makeModule<Ctl_VoltMeter>);
    registry.getOrCreateModuleInfo(L"Text Entry")->installDocFactory(&makeModule<Ctl_Text>);
    registry.getOrCreateModuleInfo(L"Monitor")->installDocFactory(&makeModule<Ctl_tty>);
    registry.getOrCreateModuleInfo(L"MIDI Monitor")->installDocFactory(&makeModule<Ctl_tty>);
    return true;
}();

// A bitmap indicator: the image shows the control's patch parameter (the
// value its DSP side posts) through the panel's automator and ignores
// presses. Outside a panel nothing binds it.
void MakeIndicatorImage(CControl& control, CVisualOb* target, const char* image)
{
    if (!target)
        return;
    auto* bmp = new CMyBmpCtrl3();
    bmp->getFilenamePin().setDefault(AnsiToWString(image));
    bmp->getFilenamePin().NotifyDelegates();
    bmp->setFlag(VF_OWNED | VF_GREYED, true);
    GuiPatchAutomator* automator = FindPatchAutomator(target);
    const int32_t handle = control.getPatchParameterHandle();
    // Without an automator or a parameter handle the image is still added, but its position pin
    // stays unconnected.
    if (automator && handle >= 0)
        automator->ConnectPin(handle, kAnimationPositionField, &bmp->getPositionPin(), false);
    target->AddChild(bmp);
}
} // namespace

// --- indicators ---

void Ctl_Indicator::init()
{
    setDatatype(DT_DOUBLE);
    // One slot makes getPatchCount return 1 whatever "Ignore Program Change" says, so an indicator
    // does not depend on the program.
    setPatchSlotCount(1);
    setValuePlugId(kIndicatorValuePlug);
}

double Ctl_Indicator::getValueReal(int32_t /*patch*/) const
{
    // The scale is applied on reading only; the plug holds the unscaled number.
    const FloatVar* v = getValueVariable<float, MetaData_ranged<float>>();
    return v ? v->getValue() * scale() : 0.0;
}

void Ctl_Indicator::setValueReal(int32_t /*patch*/, double value)
{
    writeValue<float, MetaData_ranged<float>>((float)value);
}

std::wstring Ctl_Indicator::getValueAsText(int32_t patch) const
{
    return ControlValueText(getValueReal(patch));
}

double Ctl_Indicator::getNormalized() const
{
    FloatVar* v = getValueVariable<float, MetaData_ranged<float>>();
    if (!v)
        return 0.0;
    const double lo = v->getMetaData().getMinimum(), hi = v->getMetaData().getMaximum();
    const double x = v->getValue();
    // An empty range, or a value the DSP side sent as NaN, shows the bottom.
    if (!(hi > lo) || !std::isfinite(x))
        return 0.0;
    return std::clamp((x - lo) / (hi - lo), 0.0, 1.0);
}

void Ctl_LED::CreateVisual(CVisualOb* target, GuiPinMap& /*pins*/)
{
    MakeIndicatorImage(*this, target, "led");
}

void Ctl_PeakMeter::CreateVisual(CVisualOb* target, GuiPinMap& /*pins*/)
{
    MakeIndicatorImage(*this, target, "bar_graph1");
}

void Ctl_VoltMeter::CreateVisual(CVisualOb* target, GuiPinMap& /*pins*/)
{
    if (!target)
        return;
    auto* label = new CMyTextLabel(L"", {0, 0, 40, 14}, false);
    label->setFlag(VF_KEEP_WIDTH | VF_FILL | VF_OWNED, true);
    label->setBackgroundColour(0);
    target->AddChild(label);
    label->Attach(getParameterNotifier());
    int32_t handle = -1;
    if (GuiPatchAutomator* automator = FindParameterLinkAutomator(*this, target, handle))
    {
        // Building the visual again replaces the link made for the previous one.
        parameterValue_ = std::make_unique<ParameterLinkField<float>>(static_cast<ParameterLinkOwner*>(this));
        parameterValue_->link(*automator, handle, PF_VALUE);
    }
}

double Ctl_VoltMeter::getValueReal(int32_t patch) const
{
    // The link is used only when there is no float value plug. With neither source the base class
    // returns 0.
    if (getValueVariable<float, MetaData_ranged<float>>() || !parameterValue_)
        return Ctl_Indicator::getValueReal(patch);
    return parameterValue_->last() * scale();
}

// --- text entry ---

void Ctl_Text::init()
{
    setDatatype(DT_TEXT);
    setValuePlugId(kTextValuePlug);
}

void Ctl_Text::setValueFromText(int32_t /*patch*/, const std::wstring& text)
{
    // The link first: writeValue notifies the widgets, which read it back.
    if (parameterValue_)
        parameterValue_->store(text);
    writeValue<std::wstring, MetaData_filename>(text);
}

std::wstring Ctl_Text::getValueAsText(int32_t /*patch*/) const
{
    if (const TextVar* v = getValueVariable<std::wstring, MetaData_filename>())
        return v->getValue();
    return parameterValue_ ? parameterValue_->last() : std::wstring();
}

void Ctl_Text::OnParameterChanged()
{
    // The link's value is copied into the plug without calling this control back, which would
    // otherwise answer its own write. The watchers are told even when nothing was copied, because
    // getValueAsText may be reading the link itself.
    if (TextVar* v = getValueVariable<std::wstring, MetaData_filename>())
        if (parameterValue_ && parameterValue_->isAttached())
            v->setValueFromOwner(parameterValue_->getValue());
    NotifyValueChanged(true);
}

void Ctl_Text::setOwnerText(const std::wstring& text)
{
    // An unchanged text returns here, which spares the parent a rebuild of the widgets.
    if (text == ownerText_)
        return;
    ownerText_ = text;
    AskParentToRebuild();
    Refresh();
}

std::wstring Ctl_Text::getEnumList() const
{
    // Chosen by the module's current name, so renaming it switches this list on or off. With three
    // patches and the text "Lead" the result is "=0,Lead,Lead,Lead".
    if (getName() != L"Program Name")
        return CControl::getEnumList();
    // One entry per patch slot, each the value text.
    std::wstring list = L"=0";
    const std::wstring value = getValueAsText(-1);
    for (int32_t i = 0; i < getPatchCount(); ++i)
        list += L"," + value;
    return list;
}

bool Ctl_Text::feedsFileName() const
{
    CPlug4* out = findPlugByName(L"Text Out");
    if (!out)
        return false;
    // Only the first destination decides. CreateVisual asks once, so the browse button appears or
    // goes away at the next rebuild, not when a wire changes.
    it_plug_destinations it(out);
    it.First();
    CPlug4* fed = it.IsDone() ? nullptr : it.CurrentItem();
    return fed && fed->isFilename();
}

void Ctl_Text::CreateVisual(CVisualOb* target, GuiPinMap& /*pins*/)
{
    if (!target)
        return;
    target->setFlag(VF_KEEP_WIDTH, true);
    int32_t handle = -1;
    GuiPatchAutomator* automator = FindParameterLinkAutomator(*this, target, handle);
    if (automator)
    {
        parameterValue_ =
            std::make_unique<ParameterLinkField<std::wstring>>(static_cast<ParameterLinkOwner*>(this));
        parameterValue_->link(*automator, handle, PF_VALUE);
    }
    auto* edit = new CMyEdit(DT_TEXT);
    edit->setFlag(VF_KEEP_WIDTH | VF_FILL | VF_OWNED, true);
    if (!feedsFileName())
    {
        target->AddChild(edit);
        edit->Attach(getParameterNotifier());
        return;
    }
    auto* group = new CGroup();
    group->setSpacing(0, 0);
    group->setFlag(VF_KEEP_WIDTH | VF_FILL | VF_OWNED, true);
    group->AddItem(edit, 0, 0);
    edit->Attach(getParameterNotifier());
    // The button reads and writes the patch parameter's name and extension
    // fields; a chosen name reaches the value plug like any value.
    auto* browse = new CMyBrowseButton2();
    browse->setFlag(VF_OWNED, true);
    // Without an automator the button is still shown, with both pins unconnected.
    if (automator)
    {
        automator->ConnectPin(handle, PF_VALUE, &browse->getFileNamePin(), false);
        automator->ConnectPin(handle, PF_FILE_EXTENSION, &browse->getExtensionPin(), false);
    }
    group->AddItem(browse, 0, 1);
    target->AddChild(group);
}

// --- console ---

void Ctl_tty::OnGuiMessage(int32_t id, my_input_stream& payload)
{
    if (id != kIdPrnt)
    {
        CUG::OnGuiMessage(id, payload);
        return;
    }
    // The count is checked against the bytes present before anything is
    // sized from it (a damaged message reads as empty).
    std::wstring text;
    if (payload.canRead(4))
        payload >> text;
    if (text.empty())
        return;
    // Each newline ends a line and is dropped: "a\n\nb" queues "a", an empty line and "b", while
    // "a\n" queues just "a".
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == L'\n')
        {
            pending_.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    // A tail without a newline is queued as a complete line, so text continued in the next message
    // starts on a new line.
    if (start < text.size())
        pending_.push_back(text.substr(start));
    Refresh();
}

void Ctl_tty::Refresh()
{
    while (!pending_.empty())
    {
        // AddLine gets a reference into the queue, so the entry may be removed only afterwards.
        // One repaint then covers the whole batch.
        AddLine(pending_.front());
        pending_.pop_front();
    }
    CDocOb::NotifyAll(NOTIFY_REPAINT);
}

void Ctl_tty::AddLine(const std::wstring& text)
{
    // A leading '<' marks a command. "<CLS>" empties the console, and any other such line is
    // dropped without being shown.
    if (!text.empty() && text[0] == L'<')
    {
        if (text == L"<CLS>")
            shown_.clear();
        return;
    }
    shown_.push_back(text.size() > kConsoleLineCap ? text.substr(0, kConsoleLineCap) : text);
    // The oldest lines go first, which bounds the list however much is printed.
    while (shown_.size() > kConsoleLines)
        shown_.pop_front();
}

void Ctl_tty::paint(platform::DeviceContext& dc, SkinInfo* skin)
{
    const SkinFontSelector font(skin, L"tty");
    if (!font.font)
        return;
    const uint32_t colour = platform::PixelFromColorRef(font.textColour);
    int32_t y = 0;
    for (const std::wstring& line : shown_)
    {
        dc.drawTextLine(line, {0, y}, *font.font, colour, platform::TextAlign::Left, nullptr);
        y += kConsoleLinePitch;
    }
}

void Ctl_tty::CreateVisual(CVisualOb* target, GuiPinMap& /*pins*/)
{
    if (!target)
        return;
    auto* visual = new CConsoleVisual(this);
    visual->setFlag(VF_OWNED, true);
    visual->setRect({0, 0, 200, 100});
    target->AddChild(visual);
}

CConsoleVisual::CConsoleVisual(Ctl_tty* console) : CPaintObject(console), console_(console)
{
    // Attached through the CDocOb base, the same one that OnNotify compares the source with and
    // the destructor detaches from.
    static_cast<CDocOb*>(console_)->Attach(this);
}

CConsoleVisual::~CConsoleVisual()
{
    if (console_)
        static_cast<CDocOb*>(console_)->Detach(this);
}

void CConsoleVisual::OnNotify(Notifier* source, int code, void* data)
{
    if (console_ && source == static_cast<Notifier*>(static_cast<CDocOb*>(console_)))
    {
        if (code == NOTIFY_REPAINT)
        {
            Invalidate();
            return;
        }
        // Cleared before the base class handles the code, since that may delete this node and the
        // destructor would then detach from a console that is going away. For the same reason
        // nothing may touch a member after the base call.
        if (code == NOTIFY_GOING_AWAY)
            console_ = nullptr;
    }
    CPaintObject::OnNotify(source, code, data); // may delete this node
}

void CConsoleVisual::paint(platform::DeviceContext& dc)
{
    if (!console_)
        return;
    // Lines are not wrapped: the visual's rectangle clips them.
    const Rect client = getClientRect();
    const Rect savedClip = dc.getClipDevice();
    const Point org = dc.getViewportOrg();
    // The clip is in device coordinates, so the client rectangle is moved by the viewport origin:
    // a 200 by 100 area at origin (30, 40) clips to 30, 40, 230, 140. The saved clip is put back
    // afterwards so that visuals painted later are not cut to this one.
    dc.intersectClipDevice(client.offset(org.x, org.y));
    console_->paint(dc, getSkin());
    dc.setClipDevice(savedClip);
}

} // namespace qx
