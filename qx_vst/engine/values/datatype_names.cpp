/*
 * Translates the names used in module descriptions into numeric codes by searching constant tables
 * from the top. The narrow lookups share LookupNameInTable, which writes a code even when it
 * fails, so the return value is what tells an unknown name from a default. Host controls use a
 * separate table in which the position itself is the id.
 */
#include "qx_vst/engine/values/datatype_names.h"

#include <iterator>

#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/values/parameter_fields.h"

namespace qx {

namespace {
// The first match wins, so "float" gives DT_FLOAT and the DT_FSAMPLE entry is not reached by name.
constexpr NameTableEntry kDatatypes[] = {
    {"float", DT_FLOAT}, {"float", DT_FSAMPLE}, {"int", DT_INT},   {"string", DT_TEXT},   {"blob", DT_BLOB},
    {"midi", DT_MIDI},   {"bool", DT_BOOL},     {"enum", DT_ENUM}, {"double", DT_DOUBLE},
};
// The codes are written out, so the order of these entries carries no meaning, unlike that of the
// host-control names.
constexpr NameTableEntry kAutomationSources[] = {
    {"CC", 2},
    {"RPN", 3},
    {"NRPN", 4},
    {"Voice/Trigger", 24},
    {"Voice/Gate", 20},
    {"Voice/Pitch", 19},
    {"Voice/VelocityKeyOn", 21},
    {"Voice/VelocityKeyOff", 22},
    {"Voice/Aftertouch", 23},
    {"Voice/Active", 25},
    {"Bender", 6},
    {"ChannelPressure", 7},
};
constexpr NameTableEntry kParameterFields[] = {
    {"Value", PF_VALUE},
    {"ShortName", PF_SHORT_NAME},
    {"MenuItems", PF_MENU_ITEMS},
    {"MenuSelection", PF_MENU_SELECTION},
    {"RangeMinimum", PF_RANGE_MINIMUM},
    {"RangeMaximum", PF_RANGE_MAXIMUM},
    {"EnumList", PF_ENUM_LIST},
    {"FileExtension", PF_FILE_EXTENSION},
    {"IgnoreProgramChange", PF_IGNORE_PROGRAM_CHANGE},
    {"Private", PF_PRIVATE},
    {"Automation", PF_AUTOMATION},
    {"Automation Sysex", PF_AUTOMATION_SYSEX},
    {"Default", PF_DEFAULT},
    {"Grab", PF_GRAB},
    {"Normalized", PF_NORMALIZED},
};
// Index = host-control id.
constexpr const wchar_t* kHostControlNames[] = {
    L"PatchCommands",
    L"MidiChannelIn",
    L"ProgramNamesList",
    L"Program",
    L"ProgramName",
    L"Voice/Trigger",
    L"Voice/Gate",
    L"Voice/Pitch",
    L"Voice/VelocityKeyOn",
    L"Voice/VelocityKeyOff",
    L"Voice/Aftertouch",
    L"Voice/VirtualVoiceId",
    L"Voice/Active",
    L"XXXXXXXXXX",
    L"VoiceAllocationMode",
    L"Bender",
    L"HoldPedal",
    L"Channel Pressure",
    L"Time/BPM",
    L"Time/SongPosition",
    L"Time/TransportPlaying",
    L"Polyphony",
    L"ReserveVoices",
    L"Oversampling/Rate",
    L"Oversampling/Filter",
};
} // namespace

bool LookupNameInTable(const std::string& name, const NameTableEntry* table, int32_t count, int32_t fallback,
                       int32_t& out)
{
    // Written before any test, so out is defined on every return.
    out = fallback;
    if (name.empty())
        return true;
    for (int32_t i = 0; i < count; ++i)
        if (name == table[i].name)
        {
            out = table[i].code;
            return true;
        }
    return false;
}

// Needed because building a std::string from a null pointer is undefined.
std::string NullToEmpty(const char* text) { return text ? std::string(text) : std::string(); }

bool DatatypeFromName(const std::string& name, int32_t& code)
{
    // An unknown name also leaves DT_FLOAT in code, but returns false.
    return LookupNameInTable(name, kDatatypes, (int32_t)std::size(kDatatypes), DT_FLOAT, code);
}

bool AutomationSourceFromName(const std::string& name, int32_t& code)
{
    // No entry uses -1, so the code alone shows that no source was named.
    return LookupNameInTable(name, kAutomationSources, (int32_t)std::size(kAutomationSources), -1, code);
}

bool ParameterFieldFromName(const std::string& name, int32_t& code)
{
    return LookupNameInTable(name, kParameterFields, (int32_t)std::size(kParameterFields), 0, code);
}

int32_t HostControlFromName(const std::wstring& name)
{
    if (name.empty())
        return -1;
    // The index is the result: "Voice/Trigger" gives 5 and "Bender" gives 15. An entry inserted or
    // removed would renumber all that follow. Spelling differs between tables: "Channel Pressure"
    // has a space here, but not among the automation sources.
    for (int32_t i = 0; i < (int32_t)std::size(kHostControlNames); ++i)
        if (name == kHostControlNames[i])
            return i;
    return -1;
}

} // namespace qx
