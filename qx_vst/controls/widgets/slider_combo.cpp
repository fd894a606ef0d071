/*
 * Builds the slider and list controls of a panel and keeps their value in step with the patch
 * parameter. Each reads its value from a variable on its value plug or, when there is none, from
 * the ParameterLink that CreateVisual sets up. Writes made on the control go to the link and then
 * to the variable; changes of the parameter come back through OnParameterChanged, which refreshes
 * the variable and notifies the widgets. CreateVisual links first and then builds the widgets of
 * the chosen appearance. The rotary switch takes its angles and label places from
 * ComputeRotarySwitchLayout.
 */
#include "qx_vst/controls/widgets/slider_combo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>

#include "qx_vst/controls/bitmaps/bitmap_ctrl.h"
#include "qx_vst/controls/bitmaps/control_mapper.h"
#include "qx_vst/controls/bitmaps/image_modules.h"
#include "qx_vst/controls/widgets/menus_entries.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/parameters/gui_patch_automator.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/text/enum_list.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/value_text.h"
#include "qx_vst/panel/document_panel.h"
#include "qx_vst/panel/fonts/skin_fonts.h"
#include "qx_vst/panel/frames/multi_line.h"
#include "qx_vst/panel/group.h"
#include "qx_vst/panel/labels/text_label.h"
#include "qx_vst/panel/skin_font_info.h"
#include "qx_vst/panel/subcontrols/combo_box.h"
#include "qx_vst/panel/subcontrols/edit_box.h"
#include "qx_vst/panel/subcontrols/push_button.h"
#include "qx_vst/panel/subcontrols/track_bar.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {

const ArchiveClass Ctl_Slider::kArchiveClass("Ctl_Slider", 1, &Ctl_Slider::CreateObject);
const ArchiveClass Ctl_Combo::kArchiveClass("Ctl_Combo", 1, &Ctl_Combo::CreateObject);

namespace {

using FloatVar = variable_base<float, MetaData_ranged<float>>;
using EnumVar = variable_base<short, MetaData_enum>;

CDocOb* makeSlider(Module_Info* description) { return new Ctl_Slider(description); }

template <typename T> CDocOb* makeModule(Module_Info* description) { return new T(description); }

// Runs during static initialisation for its side effect: both factories are registered without a
// call from elsewhere, and the bool only gives the lambda something to initialise.
const bool installed = [] {
    ModuleRegistry& registry = ModuleRegistry::instance();
    registry.getOrCreateModuleInfo(L"Slider")->installDocFactory(&makeSlider);
    registry.getOrCreateModuleInfo(L"List Entry")->installDocFactory(&makeModule<Ctl_Combo>);
    return true;
}();

// A pin's text set as if a GUI connection had given it.
void SetPinText(GuiPinIn<std::wstring>& pin, const std::wstring& text)
{
    pin.setDefault(text);
    pin.NotifyDelegates();
}

// The parent is where the panel's automator is found from; a build outside
// a panel has none and binds nothing.
void Connect(GuiPatchAutomator* automator, int32_t handle, int32_t field, IGuiPin* pin)
{
    if (automator && handle >= 0)
        automator->ConnectPin(handle, field, pin, false);
}

// Every step or item button of a list, a mapper stepping or selecting.
CMyBmpCtrl* MakeListButton(Ctl_Combo& control, const char* image, int32_t mode, const std::wstring& item)
{
    // The mapper turns the button's movements into changes of the control's value. For an item
    // button, item is the item's value as decimal text, not its caption or row.
    auto* mapper = new control_mapper_bmc_enum(static_cast<generic_parameter*>(&control), mode, item);
    auto* bmp = new CMyBmpCtrl(image, mapper);
    bmp->setFlag(VF_OWNED, true);
    return bmp;
}

// Shifts a loose group's children so the smallest left and top are 0 (the
// searches start at 999, as the layout of a loose group does).
void MoveChildrenToOrigin(CVisualOb& group)
{
    int32_t left = 999, top = 999;
    std::unique_ptr<it_visual_ob> it(group.createChildIterator());
    for (it->First(); !it->IsDone(); it->Next())
    {
        const Rect r = it->CurrentItem()->getRect();
        left = std::min(left, r.left);
        top = std::min(top, r.top);
    }
    // A second pass is needed because the shift is known only after every child has been seen.
    // With lefts of -20 and 39 the smallest is -20, so the children end up at 0 and 59.
    for (it->First(); !it->IsDone(); it->Next())
    {
        CVisualOb* c = it->CurrentItem();
        const Rect r = c->getRect();
        c->setRect({r.left - left, r.top - top, r.right - left, r.bottom - top});
    }
}

CMyTextLabel* MakeItemText(Ctl_Combo& control, uint32_t flags)
{
    auto* text = new CMyTextLabel(L"", {0, 0, 0, 0}, true);
    text->setFlag(flags, true);
    text->setFontCategory(L"selector_text");
    // Attached to the control's notifier, the label hears of value changes from NotifyValueChanged
    // and needs no pin of the automator.
    text->Attach(control.getParameterNotifier());
    return text;
}

} // namespace

// --- slider ---

const char* SliderImageName(int32_t appearance)
{
    switch (appearance)
    {
    case SA_VERT_SLIDER: return "vslider_med";
    case SA_HORIZ_SLIDER: return "hslider_med";
    case SA_KNOB: return "knob_med";
    case SA_BUTTON:
    case SA_BUTTON_TOGGLE: return "button";
    case SA_SMALL_KNOB: return "knob_sm";
    case SA_SMALL_BUTTON:
    case SA_SMALL_BUTTON_TOGGLE: return "button_sm";
    // The plain slider and plain button have no image, and CreateVisual handles them before
    // asking. For an unknown appearance null means that no widget is built.
    default: return nullptr;
    }
}

bool SliderLatches(int32_t appearance)
{
    return appearance == SA_BUTTON_TOGGLE || appearance == SA_SMALL_BUTTON_TOGGLE;
}

// For these appearances getValueReal reports one end of the range, never a value between, because
// a button has just two positions to show.
bool SliderSnaps(int32_t appearance)
{
    return appearance == SA_BUTTON || appearance == SA_BUTTON_TOGGLE || appearance == SA_PLAIN_BUTTON ||
           appearance == SA_SMALL_BUTTON || appearance == SA_SMALL_BUTTON_TOGGLE;
}

void Ctl_Slider::init()
{
    setDatatype(DT_DOUBLE);
    setValuePlugId(kSliderValuePlug);
}

void Ctl_Slider::LinkToParameter(CVisualOb* target)
{
    int32_t handle = -1;
    GuiPatchAutomator* automator = FindParameterLinkAutomator(*this, target, handle);
    if (!automator)
        return; // a build outside a panel keeps the last values
    // The link is stored before its fields are linked: a field that reports at once ends in
    // OnParameterChanged, which does nothing while parameterLink_ is null. A rebuild drops the
    // former link here.
    parameterLink_ = std::make_unique<ParameterLink>(static_cast<ParameterLinkOwner*>(this));
    ParameterLink& l = *parameterLink_;
    // The range first, so the value lands in it.
    l.minimum.link(*automator, handle, PF_RANGE_MINIMUM);
    l.maximum.link(*automator, handle, PF_RANGE_MAXIMUM);
    l.value.link(*automator, handle, PF_VALUE);
}

// Copies the parameter's state into the plug's variable, range before value, and then tells the
// widgets. A field that is not attached yet is passed over, so the variable keeps its own bound or
// value until the link delivers one.
void Ctl_Slider::OnParameterChanged()
{
    if (!parameterLink_)
        return;
    ParameterLink& l = *parameterLink_;
    if (FloatVar* v = getValueVariable<float, MetaData_ranged<float>>())
    {
        if (l.minimum.isAttached())
            v->getMetaData().minimum = l.minimum.getValue();
        if (l.maximum.isAttached())
            v->getMetaData().maximum = l.maximum.getValue();
        if (l.value.isAttached())
            v->setValueFromOwner(l.value.getValue());
    }
    NotifyValueChanged(true);
}

void Ctl_Slider::store(float value)
{
    // The link first: writeValue notifies the widgets, which read it back.
    if (parameterLink_)
        parameterLink_->value.store(value);
    writeValue<float, MetaData_ranged<float>>(value);
}

// Without a GUI variable on the value plug (a plug loaded without its
// value-binding decorator) the parameter's link answers.
double Ctl_Slider::getMinimum() const
{
    if (FloatVar* v = getValueVariable<float, MetaData_ranged<float>>())
        return v->getMetaData().getMinimum();
    return parameterLink_ ? parameterLink_->minimum.last() : 0.0;
}

double Ctl_Slider::getMaximum() const
{
    if (FloatVar* v = getValueVariable<float, MetaData_ranged<float>>())
        return v->getMetaData().getMaximum();
    return parameterLink_ ? parameterLink_->maximum.last() : 0.0;
}

void Ctl_Slider::setValueReal(int32_t /*patch*/, double value) { store((float)value); }

void Ctl_Slider::setValueFromText(int32_t patch, const std::wstring& text)
{
    const double v = StringToDouble(text);
    // Both tests are needed: 1e39 is finite as a double but beyond the range of a float, which is
    // what gets stored. Rejected text leaves the value as it was.
    if (!std::isfinite(v) || !std::isfinite((float)v))
        return;
    setValueReal(patch, v);
}

double Ctl_Slider::getValueReal(int32_t /*patch*/) const
{
    FloatVar* var = getValueVariable<float, MetaData_ranged<float>>();
    if (!var && !parameterLink_)
        return 0.0;
    const double v = var ? var->getValue() : parameterLink_->value.last();
    if (!SliderSnaps(getAppearance()))
        return v;
    const double lo = getMinimum(), hi = getMaximum();
    // The nearer end wins and a tie goes to the maximum. Over 0 to 10, a value of 4.9 reads as 0
    // and 5 reads as 10. The stored value itself is not changed.
    return std::fabs(v - hi) <= std::fabs(v - lo) ? hi : lo;
}

bool Ctl_Slider::getFeatureInfo(int32_t index, FeatureInfo& info)
{
    if (!CUG::getFeatureInfo(index, info))
        return false;
    // The base's description is passed on except for its flags, which are cleared for every
    // feature of the slider.
    info.flags = 0;
    return true;
}

void Ctl_Slider::OnFeatureChanged(generic_feature* feature)
{
    // A peer wrote the value plug through a GUI wire (a library module's GUI
    // input): the parameter takes it as it takes a turn of the knob, so the
    // host and the other programs' clients see it. A non-finite value stays
    // on the plug only; the parameter keeps its last.
    FloatVar* v = getValueVariable<float, MetaData_ranged<float>>();
    if (v && feature == static_cast<generic_feature*>(v) && parameterLink_ &&
        parameterLink_->value.isAttached())
    {
        const float x = v->getValue();
        // Comparing with the link's last value stops an echo. If the last was 0.5 and the plug now
        // holds 0.7, 0.7 is stored; when the variable reports 0.7 again it equals the last and
        // only the widgets are told.
        if (std::isfinite(x) && x != parameterLink_->value.last())
        {
            parameterLink_->value.store(x);
            // Storing in the link already calls OnParameterChanged, which notifies the widgets, so
            // falling through would notify them twice.
            return;
        }
    }
    NotifyValueChanged(true);
}

// Gives the value's place in the range as 0 to 1: over -10 to 30, a value of 0 is (0 + 10) / 40 =
// 0.25. It starts from getValueReal, so a snapping button gives just 0 or 1. A reversed range
// works too, since both differences change sign.
double Ctl_Slider::getNormalized() const
{
    if (getDatatype() != DT_DOUBLE)
        return CControl::getNormalized();
    const double lo = getMinimum(), hi = getMaximum();
    const double v = getValueReal(-1);
    // An empty (or reversed-to-nothing) range has no position: the bottom.
    if (hi == lo || !std::isfinite(v) || !std::isfinite(hi - lo))
        return 0.0;
    return std::clamp((v - lo) / (hi - lo), 0.0, 1.0);
}

// The inverse of getNormalized: over -10 to 30, an x of 0.25 stores -10 + 0.25 * 40 = 0. A
// non-finite x is dropped before it can reach the parameter.
void Ctl_Slider::setNormalized(double x)
{
    if (getDatatype() != DT_DOUBLE)
    {
        CControl::setNormalized(x);
        return;
    }
    if (!std::isfinite(x))
        return;
    const double lo = getMinimum(), hi = getMaximum();
    store((float)(lo + x * (hi - lo)));
}

std::wstring Ctl_Slider::normalizedToText(double x) const
{
    if (getDatatype() != DT_DOUBLE)
        return CControl::normalizedToText(x);
    const double lo = getMinimum(), hi = getMaximum();
    char buf[64];
    // The detour through float makes the text show the value setNormalized would store for the
    // same x. The largest float has 39 digits before the point, so with sign, point, three
    // decimals and terminator it fits into 64 characters.
    std::snprintf(buf, sizeof buf, "%.3f", (double)(float)(lo + x * (hi - lo)));
    return AnsiToWString(buf);
}

void Ctl_Slider::CreateVisual(CVisualOb* target, GuiPinMap& /*pins*/)
{
    CGroupStack* stack = MakeControlStack(target, VF_HINT_FROM_PARENT | VF_OWNED | VF_CENTRE_H);
    if (!stack)
        return;
    // Linked before any widget exists, so that a widget reading the control while it attaches
    // already finds the parameter's range and value, even without a variable on the plug.
    LinkToParameter(target);
    const int32_t appearance = getAppearance();
    CVisualOb* widget = nullptr;
    if (appearance == SA_PLAIN_SLIDER)
    {
        auto* slider = new CMySliderCtrl();
        slider->Attach(getParameterNotifier());
        widget = slider;
    }
    else if (appearance == SA_PLAIN_BUTTON)
    {
        auto* button = new CMyButton(L"");
        button->Attach(getParameterNotifier());
        widget = button;
    }
    else if (const char* image = SliderImageName(appearance))
    {
        auto* bmp = new CMyBmpCtrl3();
        SetPinText(bmp->getFilenamePin(), AnsiToWString(image));
        bmp->setLatching(SliderLatches(appearance));
        SetPinText(bmp->getHintPin(), getPropertyText(kPropHint));
        // The image widget is bound to the parameter through its pins, unlike the plain slider and
        // button, which listen to the control's notifier. Outside a panel the automator is null
        // and Connect skips the pins.
        GuiPatchAutomator* automator = FindPatchAutomator(target);
        const int32_t handle = getPatchParameterHandle();
        Connect(automator, handle, PF_NORMALIZED, &bmp->getPositionPin());
        Connect(automator, handle, PF_MENU_ITEMS, &bmp->getMenuItemsPin());
        Connect(automator, handle, PF_MENU_SELECTION, &bmp->getMenuSelectionPin());
        widget = bmp;
    }
    if (widget)
    {
        widget->setFlag(VF_OWNED, true);
        widget->setTabIndex(1);
        stack->AddChild(widget);
    }
    // The readout does not depend on the widget: an appearance without one can still show its
    // number.
    if (!isReadoutShown())
        return;
    auto* readout = new CMyEdit(DT_DOUBLE);
    readout->setWidthInChars(5);
    readout->setFlag(VF_OWNED, true);
    readout->setTabIndex(2);
    stack->AddChild(readout);
    readout->Attach(getParameterNotifier());
}

// --- rotary switch geometry ---

float RotarySwitchLayout::selectorOffset() const { return (float)(start / (2.0 * std::numbers::pi)); }

// The selector's sweep from the first item to the last as a fraction of a full turn. There is one
// step fewer than items: three items 0.73 radians apart give 0.73 * 2 / 6.283, about 0.23.
float RotarySwitchLayout::selectorScale() const
{
    return (float)(step * (items - 1) / (2.0 * std::numbers::pi));
}

// Places n labels of line height h around a knob centred on 0, 0, with y growing downwards and
// angle 0 pointing right. One column on the right is used while its half height H stays within 35;
// otherwise the items run down the right side and back up the left. With h = 12 six items still
// fit (H = 30), while seven give 36 and split.
RotarySwitchLayout ComputeRotarySwitchLayout(int32_t items, double h)
{
    RotarySwitchLayout g;
    g.items = std::max<int32_t>(items, 0);
    if (g.items == 0)
        return g;
    const int32_t n = g.items;
    double r = 35.0;
    double H = h * (n - 1) / 2.0;
    int32_t m = n;
    if (H > 35.0)
    {
        g.twoColumns = true;
        m = n / 2;
        H = (m - 1) * h / 2.0;
        // The radius grows to half of m * h, so that 2 * r / m below comes out at h again. Sixteen
        // items at h = 12 give m = 8, H = 42 and r = 48.
        if (H > 35.0 - h)
            r = H + h / 2.0;
    }
    // Two items in two columns are one per side: a column of one.
    m = std::max<int32_t>(m, 1);
    const double s = 2.0 * r / m;
    double spacing = h;
    // When the circle is taller than the labels need, they are spread over its whole height. Three
    // items at h = 12 get a spacing of 70 / 3 = 23.3 instead of 12.
    if (s > h)
    {
        spacing = s;
        H = (m - 1) * s / 2.0;
    }
    if (g.twoColumns)
    {
        // An odd count leaves one item over, which takes the bottom between the columns and needs
        // a step of its own. Seven items have m = 3 and a step of pi / 4: they start at -45
        // degrees, the fourth points straight down at 90 and the last is at 225.
        g.step = std::numbers::pi / (n == 2 * m ? m : m + 1);
        g.start = -g.step * (m - 1) / 2.0;
    }
    else if (n > 1)
    {
        // The first angle is the one whose point on the circle lies at the first label's height,
        // and the last mirrors it. The cap at 1 keeps asin within its domain. A single item skips
        // this, as n - 1 would be a zero divisor.
        g.start = -std::asin(std::min(H / r, 1.0));
        g.step = -2.0 * g.start / (n - 1);
    }
    g.perColumn = m;
    g.radius = r;
    g.spacing = spacing;
    g.halfHeight = H;
    for (int32_t k = 0; k < n; ++k)
    {
        // Indexes from m on count upwards again from the bottom. With seven items and a spacing of
        // 23.3, y runs -23.3, 0, 23.3, then 46.7 for the odd item, then 23.3, 0, -23.3.
        const double y = (k < m ? k - (m - 1) / 2.0 : n - 1 - k - (m - 1) / 2.0) * spacing;
        // Below the circle as well as above it the label sits on the axis.
        double x = std::fabs(y) >= r ? 0.0 : std::sqrt(r * r - y * y);
        // Mirrors the second half to the left. The middle item of an odd count is not past the
        // half and keeps its x, which is 0 because it lies below the circle.
        if (g.twoColumns && k > (n - 1) / 2.0)
            x = -x;
        g.y.push_back(y);
        g.x.push_back(x);
    }
    return g;
}

// --- list ---

void Ctl_Combo::init()
{
    setDatatype(DT_ENUM);
    setValuePlugId(kComboValuePlug);
}

void Ctl_Combo::OnPlugEvent(CPlug4* plug, CPlug4* partner, int code)
{
    // Code 47 takes the partner's default text as the control's value and ends here, without
    // reaching the base class. A null partner changes nothing.
    if (code == 47)
    {
        if (partner)
            setValueText(partner->getDefault());
        return;
    }
    CUG::OnPlugEvent(plug, partner, code);
    // Appearance 0 follows the list through its list pin once that pin is
    // linked to the parameter's list; the others, and a combo built while
    // the parameter had no list, are built from the items and must be rebuilt.
    if (code == 27 && (getAppearance() != LA_COMBO_BOX || !listLinked_))
        AskParentToRebuild();
}

void Ctl_Combo::setValueInt(int32_t /*patch*/, int32_t value)
{
    // The link first: writeValue notifies the widgets, which read it back.
    if (parameterLink_)
        parameterLink_->value.store(value);
    // The variable holds a short, so item values have to fit into 16 bits.
    writeValue<short, MetaData_enum>((short)value);
}

int32_t Ctl_Combo::getValueInt(int32_t /*patch*/) const
{
    if (EnumVar* v = getValueVariable<short, MetaData_enum>())
        return (int32_t)v->getValue();
    return parameterLink_ ? parameterLink_->value.last() : 0;
}

void Ctl_Combo::LinkToParameter(CVisualOb* target)
{
    int32_t handle = -1;
    GuiPatchAutomator* automator = FindParameterLinkAutomator(*this, target, handle);
    if (!automator)
        return; // a build outside a panel keeps the last values
    parameterLink_ = std::make_unique<ParameterLink>(static_cast<ParameterLinkOwner*>(this));
    // The list is linked just when the parameter has one, and before the value, so the items are
    // there when the value's text is looked up. Otherwise the link's list stays empty and
    // getEnumList passes over it.
    if (ParameterHasEnumList())
        parameterLink_->list.link(*automator, handle, PF_ENUM_LIST);
    parameterLink_->value.link(*automator, handle, PF_VALUE);
}

void Ctl_Combo::OnParameterChanged()
{
    if (!parameterLink_)
        return;
    if (EnumVar* v = getValueVariable<short, MetaData_enum>())
        if (parameterLink_->value.isAttached())
            v->setValueFromOwner((short)parameterLink_->value.getValue());
    NotifyValueChanged(true);
}

// Tells the widgets and nothing more: unlike the slider, a change of the variable is not carried
// to the parameter from here.
void Ctl_Combo::OnFeatureChanged(generic_feature* /*feature*/) { NotifyValueChanged(true); }

// The text is a decimal item value, not a caption or a position in the list.
void Ctl_Combo::setValueText(const std::wstring& text)
{
    setValueInt(getCurrentPatch(), StringToInt(text, 10));
}

// Asks the first peer of the "Choice" plug, then the parameter's last known list. The placeholder
// at the end keeps the result from being empty, so the callers always have a list to parse.
std::wstring Ctl_Combo::getEnumList() const
{
    if (CPlug4* choice = findPlugByName(L"Choice"))
        if (CPlug4* peer = choice->getFirstPeer())
        {
            std::wstring list = peer->getEnumList();
            if (!list.empty())
                return list;
        }
    if (parameterLink_ && !parameterLink_->list.last().empty())
        return parameterLink_->list.last();
    return L"<none>";
}

std::wstring Ctl_Combo::getDisplayText() const
{
    const int32_t value = getValueInt(-1);
    EnumListIterator it(getEnumList());
    // A value that no item carries is shown as its number: with items valued 0, 1 and 2, a value
    // of 7 reads "7". A range has no items to search, so it is left to the base class.
    if (!it.isRange() && !it.FindValue(value))
        return IntToString(value);
    return CControl::getDisplayText();
}

// Only the presence of bytes in the raw field counts; the list is not parsed. Without a patch
// manager or a parameter the answer is false, and the drop-down is filled from getEnumList
// instead.
bool Ctl_Combo::ParameterHasEnumList() const
{
    CPatchManager* manager = getPatchManager();
    PatchParameter_base* parameter = manager ? manager->getParameter(this, 0) : nullptr;
    std::vector<uint8_t> list;
    return parameter && parameter->getValueRaw(PF_ENUM_LIST, 0, -1, list) && !list.empty();
}

void Ctl_Combo::CreateVisual(CVisualOb* target, GuiPinMap& /*pins*/)
{
    CGroupStack* stack = MakeControlStack(target, VF_HINT_FROM_PARENT | VF_OWNED);
    if (!stack)
        return;
    LinkToParameter(target);
    const int32_t appearance = getAppearance();
    stack->setFlag(VF_KEEP_WIDTH | VF_FILL, true);
    GuiPatchAutomator* automator = FindPatchAutomator(target);
    const int32_t handle = getPatchParameterHandle();
    generic_parameter* self = this;
    switch (appearance)
    {
    case LA_COMBO_BOX:
    {
        stack->setFlag(VF_FILL, true);
        target->setFlag(VF_KEEP_WIDTH | VF_FILL, true);
        auto* combo = new CMyComboBox3();
        SetPinText(combo->getStylePin(), L"control_edit");
        combo->setFlag(VF_KEEP_WIDTH | VF_FILL | VF_OWNED, true);
        stack->AddChild(combo);
        SetPinText(combo->getHintPin(), getPropertyText(kPropHint));
        Connect(automator, handle, PF_VALUE, &combo->getValuePin());
        // A loaded list's parameter keeps no items of its own (they come from
        // the plug wired to "Choice"): the drop-down then lists the control's.
        const bool parameterListed = ParameterHasEnumList();
        // OnPlugEvent reads this to decide whether a drop-down follows list changes by itself or
        // has to be rebuilt. The other appearances are rebuilt in any case, so they leave it
        // alone.
        listLinked_ = parameterListed && automator && handle >= 0;
        if (parameterListed)
            Connect(automator, handle, PF_ENUM_LIST, &combo->getListPin());
        Connect(automator, handle, PF_MENU_ITEMS, &combo->getMenuItemsPin());
        Connect(automator, handle, PF_MENU_SELECTION, &combo->getMenuSelectionPin());
        // Outside a panel nothing binds: the list shows the control directly.
        if (!automator || handle < 0 || !parameterListed)
            combo->getListPin().setDefault(getEnumList());
        // With no automator to deliver it, the drop-down starts from the control's present value,
        // given as decimal text.
        if (!automator || handle < 0)
            combo->getValuePin().setDefault(IntToString(getValueInt(-1)));
        break;
    }
    case LA_SELECTOR:
    {
        stack->setFlag(VF_FILL, true);
        target->setFlag(VF_KEEP_WIDTH | VF_FILL, true);
        CMyTextLabel* text = MakeItemText(*this, VF_FILL | VF_OWNED);
        CMyBmpCtrl* next = MakeListButton(*this, "button_sm", control_mapper_bmc_enum::kNext, L"");
        next->setTabIndex(1);
        auto* group = new CGroup();
        group->AddItem(next, 0, 0);
        group->AddItem(text, 0, 1);
        group->setFlag(VF_OWNED | VF_FILL, true);
        stack->AddChild(group);
        break;
    }
    case LA_UP_DOWN_SELECT:
    {
        CMyTextLabel* text = MakeItemText(*this, VF_FILL | VF_OWNED | VF_KEEP_WIDTH);
        CMyBmpCtrl* right = MakeListButton(*this, "arrow_right", control_mapper_bmc_enum::kNext, L"");
        CMyBmpCtrl* left = MakeListButton(*this, "arrow_left", control_mapper_bmc_enum::kPrevious, L"");
        right->setTabIndex(1);
        left->setTabIndex(1);
        auto* group = new CGroup();
        // The group's arguments are row and column, so the two arrows stand side by side in front
        // of the text.
        group->AddItem(left, 0, 0);
        group->AddItem(right, 0, 1);
        group->AddItem(text, 0, 2);
        group->setFlag(VF_OWNED | VF_FILL, true);
        stack->AddChild(group);
        stack->setFlag(VF_KEEP_WIDTH | VF_FILL, true);
        target->setFlag(VF_KEEP_WIDTH | VF_FILL, true);
        break;
    }
    case LA_LED_STACK:
    case LA_LABELED_LED_STACK:
    case LA_BUTTON_STACK: buildItemRows(stack, appearance); break;
    case LA_ROTARY_SWITCH:
    case LA_ROTARY_NO_TEXT: buildRotarySwitch(stack, appearance == LA_ROTARY_SWITCH); break;
    default: break;
    }
    (void)self;
}

// Makes one row per item, with its light or button in column 0 and its text, if shown, in column
// 1. Row counts positions while the tab index is the item's value, so the two differ for a list
// with gaps.
void Ctl_Combo::buildItemRows(CVisualOb* stack, int32_t appearance)
{
    GuiPatchAutomator* automator = FindPatchAutomator(stack);
    const int32_t handle = getPatchParameterHandle();
    auto* items = new CGroup();
    items->setFlag(VF_OWNED | VF_FILL_ROW | VF_FILL, true);
    EnumListIterator it(getEnumList());
    int32_t row = 0;
    const std::wstring hint = getPropertyText(kPropHint);
    for (it.First(); !it.isDone(); it.Next(), ++row)
    {
        const bool buttons = appearance == LA_BUTTON_STACK;
        CMyBmpCtrl* bmp = MakeListButton(*this, buttons ? "button_sm" : "led", control_mapper_bmc_enum::kNext,
                                         IntToString(it.value()));
        bmp->setLatching(buttons);
        // The lights only show which item is current; stepping is left to the separate button
        // added after the loop.
        if (!buttons)
            bmp->setFlag(VF_GREYED, true);
        bmp->setTabIndex(it.value());
        items->AddItem(bmp, row, 0);
        // The loop header still advances both the iterator and the row, so the lights stay on
        // consecutive rows.
        if (appearance == LA_LED_STACK)
            continue;
        auto* text = new ui_text_entry3();
        // Label mode drops the text's margin and makes it decline mouse clicks, so a click does
        // not open an edit box over the caption. Its menu pins still offer the parameter's menu.
        text->setLabelMode(true);
        SetPinText(text->getTextPin(), it.entryText());
        SetPinText(text->getStylePin(), L"selector_text");
        text->setFlag(VF_FILL_ROW | VF_OWNED, true);
        SetPinText(text->getHintPin(), hint);
        Connect(automator, handle, PF_MENU_ITEMS, &text->getMenuItemsPin());
        Connect(automator, handle, PF_MENU_SELECTION, &text->getMenuSelectionPin());
        items->AddItem(text, row, 1);
    }
    // Here every item has a button of its own, so no stepping button is put beside the rows.
    if (appearance == LA_BUTTON_STACK)
    {
        stack->AddChild(items);
        return;
    }
    CMyBmpCtrl* next = MakeListButton(*this, "button_sm", control_mapper_bmc_enum::kNext, L"");
    next->setTabIndex(1);
    auto* group = new CGroup();
    group->AddItem(next, 0, 0);
    group->AddItem(items, 0, 1);
    group->setFlag(VF_OWNED | VF_FILL_ROW | VF_FILL, true);
    stack->AddChild(group);
}

void Ctl_Combo::buildRotarySwitch(CVisualOb* stack, bool labelled)
{
    const SkinFontSelector font(stack->getSkin(), L"switch_label");
    const double h = font.info ? font.info->size : 12.0;
    const std::wstring list = getEnumList();
    EnumListIterator it(list);
    const RotarySwitchLayout g = ComputeRotarySwitchLayout(it.size(), h);

    CMyBmpCtrl* knob = MakeListButton(*this, "switch_rotary", control_mapper_bmc_enum::kContinuous, L"");
    knob->setTabIndex(1);
    knob->setSelector(g.items, g.selectorOffset(), g.selectorScale());
    if (!labelled)
    {
        stack->AddChild(knob);
        return;
    }
    auto* loose = new GroupLoose();
    loose->setFlag(VF_OWNED | VF_FILL_ROW | VF_FILL, true);
    stack->AddChild(loose);
    loose->AddChild(knob);
    const Size knobSize = knob->getMinimumSize();
    // The knob is centred on 0, 0, the origin the layout's coordinates refer to. Whatever lies
    // left of or above it is negative until MoveChildrenToOrigin runs.
    knob->setRect({-knobSize.cx / 2, -knobSize.cy / 2, knobSize.cx / 2, knobSize.cy / 2});
    // The pointer lines start a little inside the knob's rim: for a width of 50 at radius 20,
    // where the rim is at 25.
    const double ri = 0.4 * knobSize.cx;
    const uint32_t colour = font.textColour; // 0x00BBGGRR
    int32_t k = 0;
    // The test on k keeps the reads of g.x and g.y inside the entries computed for g.items.
    for (it.First(); !it.isDone() && k < g.items; it.Next(), ++k)
    {
        auto* label = new CMyTextLabel(it.entryText(), {0, 0, 0, 0}, true);
        label->setFontCategory(L"switch_label");
        label->setFlag(VF_FILL_ROW | VF_OWNED, true);
        loose->AddChild(label);
        // The text's own size in its font (a label's minimum size is the
        // base's 10 x 10, which put the left and centred labels over the knob).
        const Size ls = label->getPreferredSize(20000, 20000);
        const double y = g.y[k], x = g.x[k];
        const double a = g.start + g.step * k;
        const double px = g.radius * std::cos(a), py = g.radius * std::sin(a);
        const double ix = ri * std::cos(a), iy = ri * std::sin(a);

        auto* line = new MultiLine();
        line->setColour(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
        line->setFlag(VF_OWNED, true);
        line->MoveTo((int32_t)ix, (int32_t)iy);
        // True when the straight line outwards crosses the label's height before it reaches the
        // circle. It is then cut at that height and led on level to the label. For the first of
        // eight items at h = 12 and ri = 20, y is -26.25, iy -18.5 and py -32.3: the line turns at
        // x = 10 and ends at 23.
        if ((py < y - 0.8 && iy > y) || (py > y + 0.8 && iy < y))
        {
            line->LineTo((int32_t)(y * px / py), (int32_t)y);
            if (x != 0.0 && y != 0.0)
                line->LineTo((int32_t)x, (int32_t)y);
        }
        else
            line->LineTo((int32_t)px, (int32_t)py);
        loose->AddChild(line);

        double left, top;
        // A label on the vertical axis is centred over or under the knob. The others start 4
        // pixels right of x, or end 4 pixels left of it: 30 wide at x = -23, the left edge is -23
        // - 30 - 4 = -57.
        if (x > -1.0 && x < 1.0)
        {
            left = x - ls.cx / 2;
            top = y > 0.0 ? y + 4 - ls.cy / 2 : y - ls.cy;
        }
        else
        {
            top = y - ls.cy / 2;
            left = x > 0.0 ? x + 4 : x - ls.cx - 4;
        }
        label->setRect({(int32_t)left, (int32_t)top, 0, 0});
    }
    knob->setSelector(g.items, g.selectorOffset(), g.selectorScale());
    // Comes last because the shift depends on the final left and top of the knob, the lines and
    // the labels alike.
    MoveChildrenToOrigin(*loose);
}

} // namespace qx
