#pragma once
// Converters between GUI value types, so a control of one type drives a
// parameter of another: document-side modules ("UiFloatScaler", "Text To
// Float", "Sdk2 IntText to Enum", "Sdk2 Enum To IntText", "Bool Splitter")
// that supply their plugs' GUI objects, and converter visuals the
// controller-assignment table wires by hand. Enum values are 16 bits: the low
// 16 bits of an int go in, the value comes out sign-extended. Each converter
// writes the other side with that side's own control or value as the
// originator (or under a busy flag), so no change comes back to where it
// started. GUI thread only.
#include <cstdint>
#include <string>

#include "qx_vst/controls/gui_modules/gui_modules.h"
#include "qx_vst/document/gui/gui_pins.h"

namespace qx {

// "Decimal Places": "<auto>" (-1) and 0..10.
constexpr const wchar_t* kDecimalPlacesList = L"<auto>=-1,0,1,2,3,4,5,6,7,8,9,10";

// The automation source text of a code: bits 24..31 the source type (a
// signed byte), bits 0..15 the number; at most 49 characters.
std::wstring AutomationSourceText(int32_t code);
// A text read as a decimal number the way wide-text conversion reads it
// (leading blanks skipped, stops at the first character that does not fit);
// no number gives 0.
float ParseFloatText(const std::wstring& text);
int32_t ParseIntText(const std::wstring& text);

using FloatValue = variable_addin<float, MetaData_ranged<float>>;
using FloatControl = control_addin<float, MetaData_ranged<float>>;
using EnumValue = variable_addin<short, MetaData_enum>;
using EnumControl = control_addin<short, MetaData_enum>;
using TextValue = variable_addin<std::wstring, MetaData_filename>;
using TextControl = control_addin<std::wstring, MetaData_filename>;
using IntValue = variable_addin<int32_t, MetaData_none>;
using IntControl = control_addin<int32_t, MetaData_none>;
using BoolValue = variable_addin<bool, MetaData_none>;

// "UiFloatScaler": "Value Out" = ("Value In" - "Add") / "Multiply by", and
// back as Out x M + A; M = 0 leaves "Value Out" as it is.
class ui_float_scaler : public CUG_gui
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new ui_float_scaler(); }
    ui_float_scaler();
    explicit ui_float_scaler(Module_Info* description);
    ~ui_float_scaler() override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    void getPlugFeature(int32_t pinId, Plug_decorator_sdk2* decorator) override;
    void OnControlValueChanged(generic_control* control) override;
    void OnFeatureChanged(generic_feature* feature) override;

    FloatValue& valueOut() { return out_; }
    FloatValue& multiplyBy() { return multiply_; }
    FloatValue& add() { return add_; }
    FloatControl& valueIn() { return in_; }

private:
    FloatValue out_, multiply_, add_;
    FloatControl in_;
    bool busy_ = false;
};

// "Text To Float": the float shown as text with "Decimal Places", and a
// typed text read back into the float.
class ui_text_to_float : public CUG_gui
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new ui_text_to_float(); }
    ui_text_to_float();
    explicit ui_text_to_float(Module_Info* description);
    ~ui_text_to_float() override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    void getPlugFeature(int32_t pinId, Plug_decorator_sdk2* decorator) override;
    void OnControlValueChanged(generic_control* control) override;
    void OnFeatureChanged(generic_feature* feature) override;

    FloatControl& value() { return value_; }
    TextValue& text() { return text_; }
    EnumValue& decimals() { return decimals_; }

private:
    void init();
    FloatControl value_;
    TextValue text_;
    EnumValue decimals_;
    bool busy_ = false;
};

// "Sdk2 IntText to Enum": an int and an item list drive an enum.
class ui_conv_int_text_enum : public CUG_gui
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new ui_conv_int_text_enum(); }
    ui_conv_int_text_enum();
    explicit ui_conv_int_text_enum(Module_Info* description);
    ~ui_conv_int_text_enum() override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    void Activate(bool fromArchive) override;
    void getPlugFeature(int32_t pinId, Plug_decorator_sdk2* decorator) override;
    void OnControlValueChanged(generic_control* control) override;
    void OnFeatureChanged(generic_feature* feature) override;

    IntControl& choice() { return choice_; }
    TextControl& itemList() { return items_; }
    EnumValue& value() { return value_; }

private:
    IntControl choice_;
    TextControl items_;
    EnumValue value_;
};

// "Sdk2 Enum To IntText": an enum shown as its number and its list.
class ui_conv_enum_int_text : public CUG_gui
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new ui_conv_enum_int_text(); }
    ui_conv_enum_int_text();
    explicit ui_conv_enum_int_text(Module_Info* description);
    ~ui_conv_enum_int_text() override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    void Activate(bool fromArchive) override;
    void getPlugFeature(int32_t pinId, Plug_decorator_sdk2* decorator) override;
    void OnControlValueChanged(generic_control* control) override;
    void OnControlMetaChanged(generic_control* control) override;
    void OnFeatureChanged(generic_feature* feature) override;

    EnumControl& value() { return value_; }
    IntValue& choice() { return choice_; }
    TextValue& itemList() { return items_; }

private:
    EnumControl value_;
    IntValue choice_;
    TextValue items_;
};

// "Bool Splitter": "In" mirrored into every wired "Spare"; a spare that
// changes becomes the value (the other spares are not written).
class ui_bool_splitter : public CUG_gui
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new ui_bool_splitter(); }
    ui_bool_splitter();
    explicit ui_bool_splitter(Module_Info* description);
    ~ui_bool_splitter() override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    void getPlugFeature(int32_t pinId, Plug_decorator_sdk2* decorator) override;
    void OnControlValueChanged(generic_control* control) override;
    // Its own value only; other features (the short name) go to the module.
    void OnFeatureChanged(generic_feature* feature) override;

    BoolValue& value() { return value_; }

private:
    BoolValue value_;
};

// "Bools to List": one bool output per item of the incoming enum's list,
// true for the item the enum holds; a bool set true selects its item. The
// outputs follow the list: renamed, added, and removed from the end while
// unwired (a wired surplus output and those before it stay).
class ui_bools_to_enum : public CUG_gui
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new ui_bools_to_enum(); }
    ui_bools_to_enum();
    explicit ui_bools_to_enum(Module_Info* description);
    ~ui_bools_to_enum() override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    void Activate(bool fromArchive) override;
    void getPlugFeature(int32_t pinId, Plug_decorator_sdk2* decorator) override;
    void OnControlValueChanged(generic_control* control) override;
    void OnControlMetaChanged(generic_control* control) override;
    void OnFeatureChanged(generic_feature* feature) override;

    EnumControl& value() { return value_; }
    void PushBools();
    void RebuildOutputs();

private:
    std::wstring list() const;
    EnumControl value_;
    bool busy_ = false;
};

// "List To Bools": the enum "Value" is the position of the wired spare that
// is true; writing the enum sets that spare and clears the one before.
class ui_enum_to_bools : public CUG_gui
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new ui_enum_to_bools(); }
    ui_enum_to_bools();
    explicit ui_enum_to_bools(Module_Info* description);
    ~ui_enum_to_bools() override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    void Activate(bool fromArchive) override;
    void getPlugFeature(int32_t pinId, Plug_decorator_sdk2* decorator) override;
    void OnControlValueChanged(generic_control* control) override;
    void OnFeatureChanged(generic_feature* feature) override;
    void RemovePlug(CPlug4* plug) override;

    EnumValue& value() { return value_; }
    generic_control* remembered() const { return remembered_; }

private:
    EnumValue value_;
    generic_control* remembered_ = nullptr;
};

// "PatchMemListIn_B": a patch-stored enum ("Value") that follows the list of
// the enum wired to "List Out" and writes its stored value there.
class ui_param_enum_in_B : public CUG_gui
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new ui_param_enum_in_B(); }
    ui_param_enum_in_B();
    explicit ui_param_enum_in_B(Module_Info* description);
    ~ui_param_enum_in_B() override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    void Activate(bool fromArchive) override;
    void getPlugFeature(int32_t pinId, Plug_decorator_sdk2* decorator) override;
    void OnPlugEvent(CPlug4* plug, CPlug4* origin, int code) override;
    void OnControlValueChanged(generic_control* control) override;
    void OnFeatureChanged(generic_feature* feature) override;

    EnumValue& value() { return value_; }
    EnumControl& listOut() { return listOut_; }

private:
    TextValue name_;
    EnumValue value_;
    EnumControl listOut_;
    bool busy_ = false;
};

// --- converter visuals of the controller-assignment table ---

class ui_conv_bool_int : public HasGuiPins
{
public:
    ui_conv_bool_int();
    GuiPinIn<bool>& input() { return in_; }
    GuiPinOut<int32_t>& output() { return out_; }

private:
    void boolToInt();
    void intToBool();
    GuiPinIn<bool> in_;
    GuiPinOut<int32_t> out_;
};

class ui_conv_int_text : public HasGuiPins
{
public:
    ui_conv_int_text();
    GuiPinIn<int32_t>& input() { return in_; }
    GuiPinOut<std::wstring>& output() { return out_; }

private:
    void intToText();
    void textToInt();
    GuiPinIn<int32_t> in_;
    GuiPinOut<std::wstring> out_;
};

class ui_conv_float_text : public HasGuiPins
{
public:
    ui_conv_float_text();
    GuiPinIn<float>& input() { return in_; }
    GuiPinOut<std::wstring>& output() { return out_; }
    GuiPinIn<int32_t>& decimals() { return decimals_; }
    float lastSent() const { return lastSent_; }

private:
    void floatToText();
    void textToFloat();
    GuiPinIn<float> in_;
    GuiPinOut<std::wstring> out_;
    GuiPinIn<int32_t> decimals_;
    float lastSent_ = 0.0f;
};

class ui_conv_automation_text : public HasGuiPins
{
public:
    ui_conv_automation_text();
    GuiPinIn<int32_t>& input() { return in_; }
    // Not in the pin map: users attach to it directly.
    GuiPinOut<std::wstring>& text() { return text_; }

private:
    void convert();
    GuiPinOut<std::wstring> text_;
    GuiPinIn<int32_t> in_;
};

} // namespace qx
