/*
 * Converts between numbers, texts, lists and bools, in document modules and in a few visuals with
 * GUI pins. In the modules a change on a supplied control arrives in OnControlValueChanged and one
 * on a supplied value in OnFeatureChanged, and the handler converts towards the other side.
 * Several modules hold busy_ during a write so that its echo is not converted back. The bool
 * modules find their pins by position in getPlugs(): plug 0 carries the shared value and the bools
 * follow from index 1. Module destructors call ForgetSuppliedObjects while the supplied members
 * still exist.
 */
#include "qx_vst/controls/gui_modules/value_converters.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/document/objects/plug_decorators.h"
#include "qx_vst/engine/text/enum_list.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/text/text_util_midi.h"
#include "qx_vst/engine/text/value_text.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {

const ArchiveClass ui_float_scaler::kArchiveClass("ui_float_scaler", 1, &ui_float_scaler::CreateObject);
const ArchiveClass ui_text_to_float::kArchiveClass("ui_text_to_float", 1, &ui_text_to_float::CreateObject);
const ArchiveClass ui_conv_int_text_enum::kArchiveClass("ui_conv_int_text_enum", 1,
                                                        &ui_conv_int_text_enum::CreateObject);
const ArchiveClass ui_conv_enum_int_text::kArchiveClass("ui_conv_enum_int_text", 1,
                                                        &ui_conv_enum_int_text::CreateObject);
const ArchiveClass ui_bools_to_enum::kArchiveClass("ui_bools_to_enum", 1, &ui_bools_to_enum::CreateObject);
const ArchiveClass ui_enum_to_bools::kArchiveClass("ui_enum_to_bools", 1, &ui_enum_to_bools::CreateObject);
const ArchiveClass ui_param_enum_in_B::kArchiveClass("ui_param_enum_in_B", 1,
                                                     &ui_param_enum_in_B::CreateObject);
const ArchiveClass ui_bool_splitter::kArchiveClass("ui_bool_splitter", 1, &ui_bool_splitter::CreateObject);

namespace {
// Gives each module type a plain function with the signature that installDocFactory takes.
template <typename T> CDocOb* makeModule(Module_Info* description) { return new T(description); }

// Registers the document modules during static initialization; the constant itself only gives the
// lambda a reason to run.
const bool installed = [] {
    ModuleRegistry& registry = ModuleRegistry::instance();
    registry.getOrCreateModuleInfo(L"UiFloatScaler")->installDocFactory(&makeModule<ui_float_scaler>);
    registry.getOrCreateModuleInfo(L"Text To Float")->installDocFactory(&makeModule<ui_text_to_float>);
    registry.getOrCreateModuleInfo(L"Sdk2 IntText to Enum")
        ->installDocFactory(&makeModule<ui_conv_int_text_enum>);
    registry.getOrCreateModuleInfo(L"Sdk2 Enum To IntText")
        ->installDocFactory(&makeModule<ui_conv_enum_int_text>);
    registry.getOrCreateModuleInfo(L"Bool Splitter")->installDocFactory(&makeModule<ui_bool_splitter>);
    registry.getOrCreateModuleInfo(L"PatchMemListIn_B")->installDocFactory(&makeModule<ui_param_enum_in_B>);
    registry.getOrCreateModuleInfo(L"Bools to List")->installDocFactory(&makeModule<ui_bools_to_enum>);
    registry.getOrCreateModuleInfo(L"List To Bools")->installDocFactory(&makeModule<ui_enum_to_bools>);
    return true;
}();

// The low 16 bits, read as a signed number.
short Low16(int32_t v) { return (short)(uint16_t)(uint32_t)v; }

// The format must take exactly one int. The buffer leaves room for 63 characters and the
// terminator, ample for the short formats used here and a number of at most 11 characters.
std::wstring Printf(const wchar_t* format, int32_t v)
{
    wchar_t buffer[64];
    std::swprintf(buffer, 64, format, v);
    return buffer;
}

using BoolControl = control_std<bool, MetaData_none>;
using BoolVariable = variable_base<bool, MetaData_none>;

// Gives null when the plug has no variable or one that is not a bool, since dynamic_cast of null
// is null. Callers have to test for it.
BoolVariable* BoolValueOf(CPlug4* plug)
{
    return dynamic_cast<BoolVariable*>(static_cast<generic_feature*>(plug->getVariable()));
}
// The trailing spare an autoduplicating pin keeps for the next wire.
bool IsUnwiredSpare(const std::vector<CPlug4*>& plugs, size_t i)
{
    // All three conditions are needed: a wired last plug is a real pin, and so is an unwired one
    // in the middle.
    return i + 1 == plugs.size() && plugs[i]->isAutoDuplicate() && plugs[i]->getWireCount() == 0;
}
// The counterpart of BoolValueOf for plugs that hold a control, with the same null result.
BoolControl* BoolControlOf(CPlug4* plug)
{
    return dynamic_cast<BoolControl*>(static_cast<generic_control*>(plug->getControl()));
}
} // namespace

// --- texts ---

float ParseFloatText(const std::wstring& text)
{
    wchar_t* end = nullptr;
    // Reading stops at the first character that does not fit a number, so "3 dB" gives 3, and a
    // text without a number gives 0.
    const double v = std::wcstod(text.c_str(), &end);
    // NaN and infinities would reach a parameter as values it cannot hold.
    return std::isfinite(v) ? (float)v : 0.0f;
}

int32_t ParseIntText(const std::wstring& text)
{
    wchar_t* end = nullptr;
    // Base 10 is fixed, so "0x10" gives 0 and not 16; "12abc" gives 12 and a text without digits
    // gives 0.
    const long v = std::wcstol(text.c_str(), &end, 10);
    return (int32_t)v;
}

std::wstring AutomationSourceText(int32_t code)
{
    // The top byte is the type, read as signed so that 0xFE becomes -2; the low 16 bits are the
    // number, and bits 16 to 23 are ignored. For example 0x03000005 has type 3 and number 5 and
    // gives "RPN 5".
    const int32_t type = (int8_t)(uint8_t)((uint32_t)code >> 24);
    const int32_t number = code & 0xFFFF;
    std::wstring text;
    switch (type)
    {
    case -2: text = L"<waiting...>"; break;
    case -1: text = L"<none>"; break;
    case 2:
    {
        EnumListIterator it(MidiControllerListText());
        // A controller number that is not in the list leaves the text empty.
        if (it.FindValue(number))
            text = it.entryText();
        break;
    }
    case 3: text = Printf(L"RPN %d", number); break;
    case 4: text = Printf(L"NRPN %d", number); break;
    case 5: text = L"SYSEX"; break;
    case 6: text = L"Bender"; break;
    case 7: text = L"Channel Pressure"; break;
    case 19: text = L"Pitch"; break;
    case 20: text = L"Key Gate (On/Off)"; break;
    case 21: text = L"Velocity-KeyOn"; break;
    case 22: text = L"Velocity-KeyOff"; break;
    case 23: text = L"Poly Aftertouch"; break;
    case 24: text = L"Key Trigger"; break;
    case 25: text = L"Poly Voice Active"; break;
    case 27: text = L"Poly Virtual VoiceId"; break;
    default: text = Printf(L"ERROR: CT%d", type); break;
    }
    // Only a controller name from the list can get this long. The test matters because resize
    // would pad a shorter text with null characters.
    if (text.size() > 49)
        text.resize(49);
    return text;
}

// --- "UiFloatScaler" ---

ui_float_scaler::ui_float_scaler() : out_(this), multiply_(this), add_(this), in_(this) {}

ui_float_scaler::ui_float_scaler(Module_Info* description)
    : CUG_gui(description), out_(this), multiply_(this), add_(this), in_(this)
{
}

ui_float_scaler::~ui_float_scaler() { ForgetSuppliedObjects(); }

// Only in_ is supplied as a control, so its changes arrive in OnControlValueChanged and those of
// the other three in OnFeatureChanged.
void ui_float_scaler::getPlugFeature(int32_t pinId, Plug_decorator_sdk2* decorator)
{
    switch (pinId)
    {
    case 0: decorator->supplyValue(&out_); break;
    case 1: decorator->supplyValue(&multiply_); break;
    case 2: decorator->supplyValue(&add_); break;
    case 3: decorator->supplyControl(&in_); break;
    default: break;
    }
}

// The inverse of OnFeatureChanged: with multiply 2 and add 1, an in_ of 7 gives out_ (7 - 1) / 2 =
// 3, and an out_ of 3 gives in_ 3 * 2 + 1 = 7.
void ui_float_scaler::OnControlValueChanged(generic_control* control)
{
    if (control != &in_ || busy_)
        return;
    const float m = multiply_.getValue();
    // A factor of zero has no inverse, so out_ keeps its value.
    if (m == 0.0f)
        return;
    // Without the flag an echo from out_ could be scaled back into in_, and rounding might alter
    // the number just received.
    busy_ = true;
    const float difference = in_.getValue() - add_.getValue();
    out_.setValueFromOwner(difference / m);
    busy_ = false;
}

void ui_float_scaler::OnFeatureChanged(generic_feature* feature)
{
    CUG_gui::OnFeatureChanged(feature);
    // A new multiply_ or add_ converts nothing by itself here; it counts from the next change of
    // in_ or out_.
    if (feature != &out_ || busy_)
        return;
    busy_ = true;
    const float product = out_.getValue() * multiply_.getValue();
    in_.setValue(product + add_.getValue());
    busy_ = false;
}

// --- "Text To Float" ---

ui_text_to_float::ui_text_to_float() : value_(this), text_(this), decimals_(this) { init(); }

ui_text_to_float::ui_text_to_float(Module_Info* description)
    : CUG_gui(description), value_(this), text_(this), decimals_(this)
{
    init();
}

ui_text_to_float::~ui_text_to_float() { ForgetSuppliedObjects(); }

void ui_text_to_float::init()
{
    decimals_.getMetaData().setText(kDecimalPlacesList);
    // Written silently, because a heard change of decimals_ makes OnFeatureChanged format the text
    // again.
    decimals_.setValueSilently(-1);
}

void ui_text_to_float::getPlugFeature(int32_t pinId, Plug_decorator_sdk2* decorator)
{
    switch (pinId)
    {
    case 0: decorator->supplyControl(&value_); break;
    case 1: decorator->supplyValue(&text_); break;
    case 2: decorator->supplyValue(&decimals_); break;
    default: break;
    }
}

void ui_text_to_float::OnControlValueChanged(generic_control* control)
{
    if (control != &value_)
        return;
    // The text may carry fewer digits than the value. With two decimals 1.2345 becomes "1.23", and
    // without the flag OnFeatureChanged would parse that and overwrite value_ with 1.23.
    busy_ = true;
    text_.setValue(FloatToString(value_.getValue(), decimals_.getValue()), nullptr);
    busy_ = false;
}

void ui_text_to_float::OnFeatureChanged(generic_feature* feature)
{
    // With busy_ clear the text was edited from outside and is parsed. A new decimal count leaves
    // the number alone and only formats it again.
    if (feature == &text_ && !busy_)
        value_.setValue(ParseFloatText(text_.getValue()));
    else if (feature == &decimals_)
        OnControlValueChanged(&value_);
    CUG_gui::OnFeatureChanged(feature);
}

// --- "Sdk2 IntText to Enum" ---

ui_conv_int_text_enum::ui_conv_int_text_enum() : choice_(this), items_(this), value_(this) {}

ui_conv_int_text_enum::ui_conv_int_text_enum(Module_Info* description)
    : CUG_gui(description), choice_(this), items_(this), value_(this)
{
}

ui_conv_int_text_enum::~ui_conv_int_text_enum() { ForgetSuppliedObjects(); }

void ui_conv_int_text_enum::Activate(bool fromArchive)
{
    CUG_gui::Activate(fromArchive);
    if (!fromArchive)
        return;
    // After loading, both conversions are run once by hand, so that value_ and its list start from
    // what the controls hold.
    OnControlValueChanged(&choice_);
    OnControlValueChanged(&items_);
}

void ui_conv_int_text_enum::getPlugFeature(int32_t pinId, Plug_decorator_sdk2* decorator)
{
    switch (pinId)
    {
    case 0: decorator->supplyControl(&choice_); break;
    case 1: decorator->supplyControl(&items_); break;
    case 2: decorator->supplyValue(&value_); break;
    default: break;
    }
}

void ui_conv_int_text_enum::OnControlValueChanged(generic_control* control)
{
    // The control holds 32 bits and value_ only 16, so a choice outside the short range wraps:
    // 65535 becomes -1 and 70000 becomes 4464.
    if (control == &choice_)
        value_.setValueFromOwner(Low16(choice_.getValue()));
    else if (control == &items_)
        value_.getMetaData().setText(items_.getValue());
}

void ui_conv_int_text_enum::OnFeatureChanged(generic_feature* feature)
{
    // Only the choice travels back. The item list flows one way, from items_ into the metadata of
    // value_.
    if (feature == &value_)
        choice_.setValue((int32_t)value_.getValue());
    else
        CUG_gui::OnFeatureChanged(feature);
}

// --- "Sdk2 Enum To IntText" ---

ui_conv_enum_int_text::ui_conv_enum_int_text() : value_(this), choice_(this), items_(this) {}

ui_conv_enum_int_text::ui_conv_enum_int_text(Module_Info* description)
    : CUG_gui(description), value_(this), choice_(this), items_(this)
{
}

ui_conv_enum_int_text::~ui_conv_enum_int_text() { ForgetSuppliedObjects(); }

void ui_conv_enum_int_text::Activate(bool fromArchive)
{
    CUG_gui::Activate(fromArchive);
    if (!fromArchive)
        return;
    // The value and its list are announced by separate calls, so loading has to run both
    // conversions.
    OnControlValueChanged(&value_);
    OnControlMetaChanged(&value_);
}

void ui_conv_enum_int_text::getPlugFeature(int32_t pinId, Plug_decorator_sdk2* decorator)
{
    switch (pinId)
    {
    case 0: decorator->supplyControl(&value_); break;
    case 1: decorator->supplyValue(&choice_); break;
    case 2: decorator->supplyValue(&items_); break;
    default: break;
    }
}

void ui_conv_enum_int_text::OnControlValueChanged(generic_control* control)
{
    if (control == &value_)
        choice_.setValueFromOwner((int32_t)value_.getValue());
}

void ui_conv_enum_int_text::OnControlMetaChanged(generic_control* control)
{
    // The list is not part of the value: it is read from the metadata of the variable behind the
    // control, and only when that metadata is reported as changed.
    if (control == &value_)
        items_.setValueFromOwner(value_.getTypedVariable()->getMetaData().getEnumList());
}

void ui_conv_enum_int_text::OnFeatureChanged(generic_feature* feature)
{
    // An edit of items_ goes to the base class and does not alter the control's list. The number
    // is cut to 16 bits, as the control's value is a short.
    if (feature == &choice_)
        value_.setValue(Low16(choice_.getValue()));
    else
        CUG_gui::OnFeatureChanged(feature);
}

// --- "Bool Splitter" ---

ui_bool_splitter::ui_bool_splitter() : value_(this) {}

ui_bool_splitter::ui_bool_splitter(Module_Info* description) : CUG_gui(description), value_(this) {}

ui_bool_splitter::~ui_bool_splitter() { ForgetSuppliedObjects(); }

void ui_bool_splitter::getPlugFeature(int32_t pinId, Plug_decorator_sdk2* decorator)
{
    // Only pin 0 is backed by a member; the bool pins after it bring their own controls.
    if (pinId == 0)
        decorator->supplyValue(&value_);
}

void ui_bool_splitter::OnFeatureChanged(generic_feature* feature)
{
    if (feature != &value_)
    {
        CUG_gui::OnFeatureChanged(feature);
        return;
    }
    // A local copy, so the loop keeps its footing even if a write changes the module's plugs.
    const std::vector<CPlug4*> plugs = getPlugs();
    // Starts behind the shared value and ends before the unwired spare, which has nobody to tell.
    for (size_t i = 1; i < plugs.size() && !IsUnwiredSpare(plugs, i); ++i)
        if (auto* c = dynamic_cast<BoolControl*>(static_cast<generic_control*>(plugs[i]->getControl())))
            c->setValue(value_.getValue());
}

void ui_bool_splitter::OnControlValueChanged(generic_control* control)
{
    const std::vector<CPlug4*> plugs = getPlugs();
    // The sender is recognized by its address. The first match ends the search, even if it is not
    // a bool and nothing is written.
    for (size_t i = 1; i < plugs.size(); ++i)
        if (static_cast<generic_control*>(plugs[i]->getControl()) == control)
        {
            if (auto* c = dynamic_cast<BoolControl*>(control))
                value_.setValueFromOwner(c->getValue());
            return;
        }
}

// --- "Bools to List" ---

ui_bools_to_enum::ui_bools_to_enum() : value_(this) {}

ui_bools_to_enum::ui_bools_to_enum(Module_Info* description) : CUG_gui(description), value_(this) {}

ui_bools_to_enum::~ui_bools_to_enum() { ForgetSuppliedObjects(); }

// The list belongs to the control bound to pin 0, so it is read afresh for each use.
std::wstring ui_bools_to_enum::list() const { return value_.getTypedVariable()->getMetaData().getEnumList(); }

void ui_bools_to_enum::Activate(bool fromArchive)
{
    CUG_gui::Activate(fromArchive);
    if (fromArchive)
        PushBools();
}

void ui_bools_to_enum::getPlugFeature(int32_t pinId, Plug_decorator_sdk2* decorator)
{
    if (pinId == 0)
        decorator->supplyControl(&value_);
}

// Sets each bool to whether its entry is the current one, comparing entry values and not
// positions. With the list "Off=0,Low=5,High=9" and the value 5, plugs 1 to 3 get false, true,
// false. If no entry matches, the bools reached all turn false.
void ui_bools_to_enum::PushBools()
{
    const int32_t v = value_.getValue();
    const std::vector<CPlug4*> plugs = getPlugs();
    EnumListIterator it(list());
    it.First();
    // Plugs and entries advance together and the shorter row ends the loop, so surplus plugs keep
    // their state.
    for (size_t i = 1; i < plugs.size() && !IsUnwiredSpare(plugs, i) && !it.isDone(); ++i, it.Next())
    {
        BoolVariable* b = BoolValueOf(plugs[i]);
        // A plug without a bool ends the run instead of being skipped, so the plugs after it are
        // not written.
        if (!b)
            break;
        b->setValueFromOwner(v == it.value());
    }
}

void ui_bools_to_enum::OnControlValueChanged(generic_control* control)
{
    if (control != &value_ || busy_)
        return;
    // The flag also makes OnControlMetaChanged hold back, so the outputs are not rebuilt while
    // PushBools walks over them.
    busy_ = true;
    PushBools();
    busy_ = false;
}

void ui_bools_to_enum::OnControlMetaChanged(generic_control* control)
{
    if (control == &value_ && !busy_)
        RebuildOutputs();
}

void ui_bools_to_enum::OnFeatureChanged(generic_feature* feature)
{
    const std::vector<CPlug4*> plugs = getPlugs();
    EnumListIterator it(list());
    it.First();
    for (size_t i = 1; i < plugs.size() && !it.isDone(); ++i, it.Next())
    {
        if (static_cast<generic_feature*>(plugs[i]->getVariable()) != feature)
            continue;
        BoolVariable* b = BoolValueOf(plugs[i]);
        // Only a bool that turns true selects its entry. Switching off the selected one changes no
        // value here, and choosing the current entry again does nothing.
        if (b && b->getValue() && it.value() != value_.getValue())
        {
            value_.setValue(Low16(it.value()));
            // Clears the bool of the entry selected before, so that the row again shows one
            // choice.
            PushBools();
        }
        return;
    }
    CUG_gui::OnFeatureChanged(feature);
}

// Fits the output plugs to the list: existing ones are renamed in order, then missing ones are
// appended or surplus ones taken away. Renaming in place keeps the plug objects, and with them
// their wires.
void ui_bools_to_enum::RebuildOutputs()
{
    std::vector<std::wstring> items;
    std::vector<CPlug4*> plugs = getPlugs();
    {
        EnumListIterator it(list());
        for (it.First(); !it.isDone(); it.Next())
            items.push_back(it.entryText());
    }
    size_t item = 0, at = 1;
    for (; at < plugs.size() && item < items.size(); ++at, ++item)
    {
        plugs[at]->setName(items[item]);
        // A plug that is not a bool stops the whole rebuild, before anything is added or removed.
        if (!BoolValueOf(plugs[at]))
            return;
    }
    if (item < items.size())
    {
        for (; item < items.size(); ++item)
        {
            // The size is asked for anew on each pass, so it gives the index the new plug will
            // get: with three plugs present, the next two are numbered 3 and 4.
            auto* description = new PlugDescriptionSelfContained((int32_t)getPlugs().size(), items[item],
                                                                 DT_BOOL, DR_OUT, false);
            auto* plug = new CPlugSdk2Dynamic(this, description);
            plug->AddDecorator(new Plug_decorator_sdk2());
            AddPlug(plug);
            plug->Activate(false);
        }
        // The parent is told once, after the last new plug is in place.
        if (CDocOb* parent = getParent())
            parent->NotifyAll(NOTIFY_CHILD_CHANGED, this);
        return;
    }
    // As many plugs as entries: the renaming was enough, and the parent is not notified.
    if (at >= plugs.size())
        return;
    // Surplus plugs from index `at`: taken from the end while unwired, but
    // never the first surplus one.
    const CPlug4* firstSurplus = plugs[at];
    // With five outputs and two entries, at is 3: plugs 5 and 4 go and plug 3 stays. A wired plug
    // ends the removal and so keeps the ones before it too. The list is fetched again on each pass
    // because the copy in plugs still holds removed pointers.
    while (!getPlugs().empty())
    {
        CPlug4* last = getPlugs().back();
        if (last == firstSurplus || last->getWireCount() != 0)
            break;
        CUG::RemovePlug(last);
    }
    if (CDocOb* parent = getParent())
        parent->NotifyAll(NOTIFY_CHILD_CHANGED, this);
}

// --- "List To Bools" ---

ui_enum_to_bools::ui_enum_to_bools() : value_(this) {}

ui_enum_to_bools::ui_enum_to_bools(Module_Info* description) : CUG_gui(description), value_(this) {}

ui_enum_to_bools::~ui_enum_to_bools() { ForgetSuppliedObjects(); }

void ui_enum_to_bools::getPlugFeature(int32_t pinId, Plug_decorator_sdk2* decorator)
{
    if (pinId == 0)
        decorator->supplyValue(&value_);
}

// The choice is worked out from the bools after loading: the first one that is true wins, and plug
// 3 gives the value 2. If none is true, value_ and remembered_ stay as they are.
void ui_enum_to_bools::Activate(bool fromArchive)
{
    CUG_gui::Activate(fromArchive);
    if (!fromArchive)
        return;
    const std::vector<CPlug4*> plugs = getPlugs();
    for (size_t i = 1; i < plugs.size(); ++i)
        if (BoolControl* c = BoolControlOf(plugs[i]); c && c->getValue())
        {
            value_.setValueFromOwner((short)(i - 1));
            remembered_ = c;
            return;
        }
}

void ui_enum_to_bools::OnControlValueChanged(generic_control* control)
{
    auto* c = dynamic_cast<BoolControl*>(control);
    // A bool that turns false is ignored, so clearing the old choice in OnFeatureChanged does not
    // come back as a new one.
    if (!c || !c->getValue())
        return;
    const std::vector<CPlug4*> plugs = getPlugs();
    for (size_t i = 1; i < plugs.size(); ++i)
        if (static_cast<generic_control*>(plugs[i]->getControl()) == control)
        {
            value_.setValueFromOwner((short)(i - 1));
            // Kept so that OnFeatureChanged can switch this control off when another entry is
            // chosen. The pointer does not own the control.
            remembered_ = control;
            return;
        }
}

void ui_enum_to_bools::OnFeatureChanged(generic_feature* feature)
{
    if (feature != &value_)
    {
        CUG_gui::OnFeatureChanged(feature);
        return;
    }
    const int32_t v = value_.getValue();
    const std::vector<CPlug4*> plugs = getPlugs();
    // The value is a position and its plug lies one further: with four plugs, 2 reaches plug 3 and
    // 3 is out of range. The sign is tested first because -1 cast to size_t plus 1 wraps to 0, the
    // index of the shared value.
    if (v < 0 || (size_t)v + 1 >= plugs.size() || IsUnwiredSpare(plugs, (size_t)v + 1))
        return; // no such spare, or the unwired last one
    BoolControl* c = BoolControlOf(plugs[(size_t)v + 1]);
    if (!c)
        return;
    // The old bool goes off before the new one goes on, so the two are not both true because of
    // this switch.
    if (remembered_ && remembered_ != c)
        if (auto* old = dynamic_cast<BoolControl*>(remembered_))
            old->setValue(false);
    // Stored before the write, so a callback caused by it already finds the new choice.
    remembered_ = c;
    c->setValue(true);
}

void ui_enum_to_bools::RemovePlug(CPlug4* plug)
{
    // Compared before the removal, as the plug may no longer be usable afterwards.
    const bool wasRemembered = plug && static_cast<generic_control*>(plug->getControl()) == remembered_;
    CUG_gui::RemovePlug(plug);
    // Otherwise the next choice would reach for the control of a plug that is gone.
    if (wasRemembered)
        remembered_ = nullptr;
    // Plugs behind the removed one move up by one position, so the old number could mean another
    // bool; the choice goes back to 0.
    value_.setValue(0, nullptr);
    if (CDocOb* parent = getParent())
        parent->NotifyAll(NOTIFY_CHILD_CHANGED, this);
}

// --- "PatchMemListIn_B" ---

namespace {
constexpr int kEnumListChanged = 27;
}

ui_param_enum_in_B::ui_param_enum_in_B() : name_(this), value_(this), listOut_(this) {}

ui_param_enum_in_B::ui_param_enum_in_B(Module_Info* description)
    : CUG_gui(description), name_(this), value_(this), listOut_(this)
{
}

ui_param_enum_in_B::~ui_param_enum_in_B() { ForgetSuppliedObjects(); }

void ui_param_enum_in_B::getPlugFeature(int32_t pinId, Plug_decorator_sdk2* decorator)
{
    switch (pinId)
    {
    case 0: decorator->supplyValue(&name_); break;
    case 1: decorator->supplyValue(&value_); break;
    case 2: decorator->supplyControl(&listOut_); break;
    default: break;
    }
}

void ui_param_enum_in_B::Activate(bool fromArchive)
{
    CUG_gui::Activate(fromArchive);
    if (!fromArchive)
        return;
    // The list is taken over before the value is sent on to listOut_ by the call below.
    if (CPlug4* plug = findPlugByName(L"List Out"))
        value_.getMetaData().setText(plug->getEnumList());
    OnFeatureChanged(&value_);
}

void ui_param_enum_in_B::OnPlugEvent(CPlug4* plug, CPlug4* origin, int code)
{
    if (code == kEnumListChanged && origin)
    {
        // A new list brings its own default: the value is reset to the number in the origin's
        // default text, or to 0 if that has no digits. An event without an origin offers nothing
        // to read and only goes to the base class.
        value_.getMetaData().setText(origin->getEnumList());
        value_.setValue(Low16(ParseIntText(origin->getDefault())), nullptr);
    }
    CUG_gui::OnPlugEvent(plug, origin, code);
}

void ui_param_enum_in_B::OnFeatureChanged(generic_feature* feature)
{
    CUG_gui::OnFeatureChanged(feature);
    if (feature != &value_ || busy_)
        return;
    // Guards both directions: while listOut_ is written here, OnControlValueChanged returns at
    // once, and the other way round.
    busy_ = true;
    listOut_.setValue(value_.getValue());
    busy_ = false;
}

void ui_param_enum_in_B::OnControlValueChanged(generic_control* control)
{
    if (control != &listOut_ || busy_)
        return;
    busy_ = true;
    value_.setValueFromOwner(listOut_.getValue());
    busy_ = false;
}

// --- converter visuals ---

ui_conv_bool_int::ui_conv_bool_int()
{
    // Each pin drives the other, so an edit on either side is converted to the opposite one.
    in_.AddDelegate(new GuiPinUpdateDelegate_A<ui_conv_bool_int>(this, &ui_conv_bool_int::boolToInt));
    out_.AddDelegate(new GuiPinUpdateDelegate_A<ui_conv_bool_int>(this, &ui_conv_bool_int::intToBool));
    AddPin(0, &in_, false);
    AddPin(1, &out_, false);
}

void ui_conv_bool_int::boolToInt() { out_.setValueFromOwner(in_.getValue() ? 1 : 0); }

// Any number but zero counts as true, so 5 and -1 both give true and the exact number does not
// survive in in_.
void ui_conv_bool_int::intToBool() { in_.setValue(out_.getValue() != 0); }

ui_conv_int_text::ui_conv_int_text()
{
    in_.AddDelegate(new GuiPinUpdateDelegate_A<ui_conv_int_text>(this, &ui_conv_int_text::intToText));
    out_.AddDelegate(new GuiPinUpdateDelegate_A<ui_conv_int_text>(this, &ui_conv_int_text::textToInt));
    AddPin(0, &in_, false);
    AddPin(1, &out_, false);
}

void ui_conv_int_text::intToText() { out_.setValueFromOwner(Printf(L"%d", in_.getValue())); }

// A text that is not a number sets in_ to 0 rather than leaving it as it was.
void ui_conv_int_text::textToInt() { in_.setValue(ParseIntText(out_.getValue())); }

ui_conv_float_text::ui_conv_float_text()
{
    using Self = ui_conv_float_text;
    in_.AddDelegate(new GuiPinUpdateDelegate_A<Self>(this, &Self::floatToText));
    out_.AddDelegate(new GuiPinUpdateDelegate_A<Self>(this, &Self::textToFloat));
    // The decimal count shares the callback of in_, so a new precision formats the same number
    // again.
    decimals_.AddDelegate(new GuiPinUpdateDelegate_A<Self>(this, &Self::floatToText));
    AddPin(0, &in_, false);
    AddPin(1, &out_, false);
    AddPin(2, &decimals_, false);
}

void ui_conv_float_text::floatToText()
{
    out_.setValueFromOwner(FloatToString(in_.getValue(), decimals_.getValue()));
    // Remembers the number the sent text stands for, not in_ itself. With two decimals 1.2345 is
    // sent as "1.23" and 1.23 is stored, so textToFloat can recognize that text later and leave
    // in_ at 1.2345.
    lastSent_ = ParseFloatText(out_.getValue());
}

void ui_conv_float_text::textToFloat()
{
    const float x = ParseFloatText(out_.getValue());
    // Numbers are compared, not texts, so retyping "1.23" as "1.230" does not touch in_ either.
    if (x == lastSent_)
        return;
    in_.setValue(x);
}

ui_conv_automation_text::ui_conv_automation_text()
{
    // Only this direction exists: the text is made from the code and is not read back.
    in_.AddDelegate(
        new GuiPinUpdateDelegate_A<ui_conv_automation_text>(this, &ui_conv_automation_text::convert));
    AddPin(0, &in_, false);
}

void ui_conv_automation_text::convert() { text_.setValueFromOwner(AutomationSourceText(in_.getValue())); }

} // namespace qx
