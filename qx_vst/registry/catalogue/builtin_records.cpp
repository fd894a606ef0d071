// Built-in types described by static records: the container, the GUI-side
// utility modules (document object only, no DSP object) and four DSP types.
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/registry/catalogue/builtin_factory.h"
#include "qx_vst/registry/module_registry.h"

namespace qx::catalogue {

// Document classes of the document layer, one placeholder per class so that
// each record keeps a factory of its own.
template <FixedId Class> CDocOb* pendingDocObject(Module_Info*) { return nullptr; }

namespace {
constexpr int32_t IN = DR_IN, OUT = DR_OUT;
constexpr int32_t AUDIO = DT_FSAMPLE, ENUM = DT_ENUM, BOOL = DT_BOOL, TEXT = DT_TEXT, INT = DT_INT,
                  FLOAT = DT_FLOAT, MIDI = DT_MIDI;

// N is deduced from the array itself, so a count can't drift from its table: kContainerPins gives
// 4, and an added row gives 5. A plain pointer doesn't compile here.
template <size_t N> constexpr int32_t count(const InternalPin (&)[N]) { return (int32_t)N; }

// --- "Container" ---
const InternalPin kContainerPins[] = {
    {L"Spare", IN, AUDIO, L"0", nullptr,
     IO_AUTORENAME | IO_AUTODUPLICATE | IO_VARIABLE_COUNT | IO_CONTAINER_PLUG,
     L"Connection to a module inside"},
    {L"Polyphony", IN, ENUM, L"6", L"range 1,128", IO_PRIVATE | IO_MINIMISED, nullptr},
    {L"MIDI Automation", IN, BOOL, nullptr, nullptr, IO_PRIVATE | IO_MINIMISED, nullptr},
    {L"Show Controls", IN, ENUM, L"0", L"Off,On Panel,On Module", IO_PRIVATE | IO_MINIMISED, nullptr},
};

// --- GUI-side utilities ---
const InternalPin kBoolSplitterPins[] = {
    {L"In", OUT, BOOL, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
    {L"Spare", IN, BOOL, nullptr, nullptr, IO_AUTORENAME | IO_AUTODUPLICATE | IO_UI_COMMUNICATION, nullptr},
};
// Row order matters in each of these tables: SetDescription uses the row index as the pin's id, so
// "Value" is pin 0 and "Spare" pin 1. Inserting a row above others renumbers them.
const InternalPin kBoolsToListPins[] = {
    {L"Value", IN, ENUM, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
    {L"Spare", OUT, BOOL, nullptr, nullptr, IO_AUTORENAME | IO_UI_COMMUNICATION, nullptr},
};
// The mirror of kIntTextToEnumPins: the same three pins with the directions swapped. The order
// differs too, so "Value (List)" is pin 0 here and pin 2 there.
const InternalPin kEnumToIntTextPins[] = {
    {L"Value (List)", IN, ENUM, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
    {L"Choice", OUT, INT, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
    {L"Item List", OUT, TEXT, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
};
const InternalPin kIntTextToEnumPins[] = {
    {L"Choice", IN, INT, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
    {L"Item List", IN, TEXT, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
    {L"Value (List)", OUT, ENUM, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
};
const InternalPin kListToBoolsPins[] = {
    {L"Value", OUT, ENUM, nullptr, L"{AUTO}", IO_UI_COMMUNICATION | IO_AUTO_ENUM_LIST, nullptr},
    {L"Spare", IN, BOOL, nullptr, nullptr, IO_AUTORENAME | IO_AUTODUPLICATE | IO_UI_COMMUNICATION, nullptr},
};
const InternalPin kFloatScalerPins[] = {
    {L"Value Out", OUT, FLOAT, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
    {L"Multiply by", OUT, FLOAT, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
    {L"Add", OUT, FLOAT, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
    {L"Value In", IN, FLOAT, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
};
const InternalPin kIncrementPins[] = {
    {L"Value", IN, ENUM, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
    {L"Increment", IN, BOOL, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
    {L"Decrement", IN, BOOL, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
    {L"Wrap", OUT, BOOL, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
};
// Same names, types and order as kIncrementPins, but "Increment" and "Decrement" are OUT here and
// IN there. The two tables can't be merged without reversing those pins for one of the types.
const InternalPin kIncrement2Pins[] = {
    {L"Value", IN, ENUM, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
    {L"Increment", OUT, BOOL, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
    {L"Decrement", OUT, BOOL, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
    {L"Wrap", OUT, BOOL, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
};
// The only table here with IO_PATCH_STORE. SetDescription gives parameter id 0 to every pin that
// counts as a parameter pin, so such pins of one type share a single parameter, and only one whose
// parameter field is 0 fills it in.
const InternalPin kPatchMemListInPins[] = {
    {L"Name", OUT, TEXT, nullptr, nullptr, IO_UI_COMMUNICATION | IO_PATCH_STORE, L"{FT_SHORT_NAME}"},
    {L"Value", OUT, ENUM, nullptr, nullptr, IO_UI_COMMUNICATION | IO_PATCH_STORE, nullptr},
    {L"List Out", IN, ENUM, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
};
// The command list starts with a comma, so its first entry is blank and "edit" is the second.
// Dropping the comma would move every command one place.
const InternalPin kSystemCommandPins[] = {
    {L"Trigger", OUT, BOOL, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
    {L"Command", OUT, ENUM, nullptr, L",edit,explore,find,open,print,properties", IO_UI_COMMUNICATION,
     nullptr},
    {L"Filename", OUT, TEXT, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
};
const InternalPin kTextToFloatPins[] = {
    {L"Value", IN, FLOAT, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
    {L"Text", OUT, TEXT, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
    {L"Decimal Places", OUT, ENUM, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
};

// Expands to two initialisers, the pins pointer and its count, which must stay the last two fields
// of both record types.
#define QX_PINS(p) p, count(p)
// Only the container names a DSP factory; the others pass null, so CreateDspInstance returns null
// for them without a message. 0x100 is MI_DISPLAY_ON_STRUCTURE, and 0x103 adds the two lowest type
// flags. The container's category id is 0, which makes getCategory return the stored category text
// instead of loading a resource string.
const ModuleDescription kRecords[] = {
    {"Container", 403, 0, &pendingDocObject<L"CContainer">, &internalDsp<L"Container">, 0x103,
     QX_PINS(kContainerPins)},
    {"Bool Splitter", 137, 131, &pendingDocObject<L"ui_bool_splitter">, nullptr, 0x100,
     QX_PINS(kBoolSplitterPins)},
    {"Bools to List", 133, 131, &pendingDocObject<L"ui_bools_to_enum">, nullptr, 0x100,
     QX_PINS(kBoolsToListPins)},
    {"Sdk2 Enum To IntText", 201, 131, &pendingDocObject<L"ui_conv_enum_int_text">, nullptr, 0x100,
     QX_PINS(kEnumToIntTextPins)},
    {"Sdk2 IntText to Enum", 154, 131, &pendingDocObject<L"ui_conv_int_text_enum">, nullptr, 0x100,
     QX_PINS(kIntTextToEnumPins)},
    {"List To Bools", 130, 131, &pendingDocObject<L"ui_enum_to_bools">, nullptr, 0x100,
     QX_PINS(kListToBoolsPins)},
    {"UiFloatScaler", 145, 131, &pendingDocObject<L"ui_float_scaler">, nullptr, 0x100,
     QX_PINS(kFloatScalerPins)},
    {"Increment", 32837, 32829, &pendingDocObject<L"ui_incrementor">, nullptr, 0x100, QX_PINS(kIncrementPins)},
    {"Increment2", 191, 144, &pendingDocObject<L"ui_incrementor2">, nullptr, 0x100, QX_PINS(kIncrement2Pins)},
    {"PatchMemListIn_B", 196, 32829, &pendingDocObject<L"ui_param_enum_in_B">, nullptr, 0x100,
     QX_PINS(kPatchMemListInPins)},
    {"System Command2", 134, 131, &pendingDocObject<L"ui_system_command">, nullptr, 0x100,
     QX_PINS(kSystemCommandPins)},
    {"Text To Float", 32841, 144, &pendingDocObject<L"ui_text_to_float">, nullptr, 0x100,
     QX_PINS(kTextToFloatPins)},
};

// --- DSP records ---
const InternalPin kFloatToVoltsPins[] = {
    {L"Smoothing", IN, ENUM, L"2", L"None,Fast (4 samp),Smooth (30ms)", 0, nullptr},
    {L"Float In", IN, FLOAT, nullptr, nullptr, 0, nullptr},
    {L"Volts Out", OUT, AUDIO, nullptr, nullptr, 0, nullptr},
};
// No pin here has IO_PATCH_STORE, the flag SetDspDescription looks for, so this type gets no
// parameters from its table.
const InternalPin kPatchAutomatorPins[] = {
    {L"Channel", IN, ENUM, nullptr, L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     IO_AUDIO_RATE_INPUT | IO_IGNORE_PATCH_CHANGE | IO_PRIVATE, nullptr},
    {L"MIDI In", IN, MIDI, L"0", nullptr, 0, nullptr},
    {L"MIDI Out", OUT, MIDI, nullptr, nullptr, 0, nullptr},
    {L"Hidden Output", OUT, MIDI, L"0", nullptr, IO_PRIVATE, nullptr},
    {L"Send All On Patch Change", IN, BOOL, L"0", nullptr, IO_MINIMISED, nullptr},
};
// The two literals join into one string, and the space that ends the first keeps "Volts DC
// Average" in one piece.
const wchar_t kResponses[] = L"dB VU,dB PPM,dB Peak,dB HeadRoom, Volts DC (Fast), Volts DC "
                             L"Average, Volts RMS, Clip Detect";
// Each rate carries its own value after the equals sign, so the default "10" of "Update Rate"
// means 10 Hz and not a position in the list.
const wchar_t kUpdateRates[] = L"1 Hz=1,5 Hz=5,10 Hz=10,20 Hz=20,40 Hz=40";
// Shared by VoltsToFloat2 and VoltsToFloat; a change here alters both types.
const InternalPin kVoltsToFloatPins[] = {
    {L"Volts In", IN, AUDIO, nullptr, L"None,Fast (4 samp),Smooth (30ms)", IO_LINEAR_INPUT, nullptr},
    {L"Response", IN, ENUM, L"4", kResponses, 0, nullptr},
    {L"Update Rate", IN, ENUM, L"10", kUpdateRates, 0, nullptr},
    {L"Float Out", OUT, FLOAT, nullptr, nullptr, 0, nullptr},
};

// These records have no document factory: SetDspDescription installs createDefaultDocObject unless
// the description already has one. It also adds MI_DISPLAY_ON_STRUCTURE by itself. The automator's
// 0x140 is that flag plus MI_OWN_CONTAINER.
const DspModuleDescription kDspRecords[] = {
    {"FloatToVolts", 141, 299, &internalDsp<L"FloatToVolts">, 0x100, QX_PINS(kFloatToVoltsPins)},
    {"QX Patch Automator", 415, 292, &internalDsp<L"QX Patch Automator">, 0x140, QX_PINS(kPatchAutomatorPins)},
    {"VoltsToFloat2", 156, 299, &internalDsp<L"VoltsToFloat2">, 0x100, QX_PINS(kVoltsToFloatPins)},
    {"VoltsToFloat", 142, 144, &internalDsp<L"VoltsToFloat">, 0x100, QX_PINS(kVoltsToFloatPins)},
};
#undef QX_PINS

// The key has to match the name given to internalDsp in the container's record. The cast makes the
// lambda return ug_base* rather than ug_container*.
const bool containerFactory =
    InternalModules::Register(L"Container", [] { return static_cast<ug_base*>(new ug_container()); });

// Nothing reads this variable; it exists so that its initialiser runs when the program or library
// loads. If this object file sits in a static library and nothing else refers to it, a linker may
// leave it out, and these types would then be absent from the registry.
const bool registered = [] {
    ModuleRegistry& r = ModuleRegistry::instance();
    // The loop variable must stay a reference: its address goes to the registry, and a copy would
    // be gone after each pass. The arrays themselves have static storage, so the pointers remain
    // valid until exit.
    for (const ModuleDescription& d : kRecords)
        r.RegisterStaticModule(&d);
    for (const DspModuleDescription& d : kDspRecords)
        r.RegisterStaticDspModule(&d);
    return true;
}();
} // namespace

} // namespace qx::catalogue
