/*
 * Keeps three retired module ids, two switches and a button, loadable with their full pin sets,
 * though no signal is processed here. Each module lists its pins twice, as plugs in
 * CreateFixedPlugs and as descriptions in getPinList, and both must keep the same order. Control
 * pins are bound to scratch members that merely give the values somewhere to land. Opening an
 * obsolete module shows the user a warning that it is disabled.
 */
#include "qx_vst/modules/control/ug_obsolete.h"

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/text/text_util_midi.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
// The chain stops at the first registration that returns false, leaving the later ids
// unregistered.
const bool registered =
    InternalModules::Register(L"Switch_obs", [] { return static_cast<ug_base*>(new ug_obs_USwitch_v1()); }) &&
    InternalModules::Register(L"Switch2_obs",
                              [] { return static_cast<ug_base*>(new ug_obs_USwitch2_v1()); }) &&
    InternalModules::Register(L"Button", [] { return static_cast<ug_base*>(new ug_obs_UPushButton()); });

// Row order must match the AddPlug calls of ug_obs_USwitch_v1: the choice, one input, then four
// outputs.
const InternalPin kSwitchPins[] = {
    {L"Choice", DR_IN, DT_ENUM, L"0", L"1,2,3,4", IO_AUDIO_RATE_INPUT, L""},
    {L"Input", DR_IN, DT_FSAMPLE, L"", L"", IO_LINEAR_INPUT, L""},
    {L"Output 1", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
    {L"Output 2", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
    {L"Output 3", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
    {L"Output 4", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
};

// The mirror of the table above: four inputs and one output, in the order ug_obs_USwitch2_v1 adds
// its plugs.
const InternalPin kSwitch2Pins[] = {
    {L"Choice", DR_IN, DT_ENUM, L"0", L"1,2,3,4", IO_AUDIO_RATE_INPUT, L""},
    {L"Input 1", DR_IN, DT_FSAMPLE, L"", L"", IO_LINEAR_INPUT, L""},
    {L"Input 2", DR_IN, DT_FSAMPLE, L"", L"", IO_LINEAR_INPUT, L""},
    {L"Input 3", DR_IN, DT_FSAMPLE, L"", L"", IO_LINEAR_INPUT, L""},
    {L"Input 4", DR_IN, DT_FSAMPLE, L"", L"", IO_LINEAR_INPUT, L""},
    {L"Output", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
};

// The controller list lives in the text helpers, so the table is made at first use.
const InternalPin* ButtonPins()
{
    // A function-local static is built once, on the first call, so MidiControllerListText() does
    // not run during static initialisation.
    static const InternalPin pins[] = {
        {L"Channel", DR_IN, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
         IO_AUDIO_RATE_INPUT | IO_IGNORE_PATCH_CHANGE, L"MIDI Channel"},
        {L"MIDI In", DR_IN, DT_MIDI, L"0", L"", 0, L"Use this to automate the control from a MIDI sequence"},
        {L"MIDI Out", DR_OUT, DT_MIDI, L"", L"", 0, L"Sends MIDI controller messages when control is changed"},
        {L"MIDI Controller ID", DR_IN, DT_ENUM, L"11", MidiControllerListText(), IO_AUDIO_RATE_INPUT,
         L"Sets which MIDI controller this sends/responds to"},
        {L"Ignore Program Change", DR_IN, DT_BOOL, L"0", L"", 0,
         L"Prevents this control responding to patch changes from 'Patch Select' module"},
        {L"MIDI NRPN", DR_IN, DT_ENUM, L"0", L"range 0,16255", 0,
         L"Used with Controller 99 and 101 to provide user definable controllers"},
        {L"Signal Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
        {L"Inverse Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
        {L"Lo Value", DR_IN, DT_FSAMPLE, L"0", L"", 0, L""},
        {L"Hi Value", DR_IN, DT_FSAMPLE, L"10", L"", 0, L""},
        {L"Toggle", DR_IN, DT_BOOL, L"0", L"", 0, L"One click for ON one for OFF"},
    };
    return pins;
}
// Must equal the number of rows in ButtonPins(), which returns a bare pointer without a length. A
// larger count would make getPinList read past the table, a smaller one would drop the last pins.
constexpr int32_t kButtonPinCount = 11;
} // namespace

void ug_obsolete::open()
{
    ug_base::open();
    if (warned)
        return;
    // Set before the message goes out, so a later open still runs the base open but stays silent.
    warned = true;
    ShowMessage(L" This patch contains an obsolete module, it will be disabled", kMsgOk);
}

void ug_obs_USwitch_v1::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_ENUM, &enumScratch);
    AddPlug(DR_IN, DT_FSAMPLE);
    for (int k = 0; k < 4; ++k)
        AddPlug(DR_OUT, DT_FSAMPLE);
}

void ug_obs_USwitch_v1::getPinList(std::vector<InterfaceObject*>& pins)
{
    // Bindings go by position: the choice comes first, and the audio pins after it have none.
    AppendPins(pins, kSwitchPins, {Value(&enumScratch)});
}

void ug_obs_USwitch2_v1::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_ENUM, &enumScratch);
    for (int k = 0; k < 4; ++k)
        AddPlug(DR_IN, DT_FSAMPLE);
    AddPlug(DR_OUT, DT_FSAMPLE);
}

void ug_obs_USwitch2_v1::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kSwitch2Pins, {Value(&enumScratch)});
}

// Channel, controller ID and NRPN all share enumScratch, and the two switches share boolScratch,
// so neither member can be read as the setting of one particular pin.
void ug_obs_UPushButton::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_ENUM, &enumScratch);
    AddPlug(DR_IN, DT_MIDI);
    AddPlug(DR_OUT, DT_MIDI, &midiOutScratch);
    AddPlug(DR_IN, DT_ENUM, &enumScratch);
    AddPlug(DR_IN, DT_BOOL, &boolScratch);
    AddPlug(DR_IN, DT_ENUM, &enumScratch);
    AddPlug(DR_OUT, DT_FSAMPLE);
    AddPlug(DR_OUT, DT_FSAMPLE);
    AddPlug(DR_IN, DT_FSAMPLE);
    AddPlug(DR_IN, DT_FSAMPLE);
    AddPlug(DR_IN, DT_BOOL, &boolScratch);
}

void ug_obs_UPushButton::getPinList(std::vector<InterfaceObject*>& pins)
{
    const InternalPin* table = ButtonPins();
    // The empty entries hold the places of MIDI In, the two signal outputs and the Lo and Hi
    // values. Removing one would shift every later binding onto the wrong pin, and the array would
    // still compile with its tail empty.
    const PinBinding bindings[kButtonPinCount] = {Value(&enumScratch),
                                                  {},
                                                  Value(&midiOutScratch),
                                                  Value(&enumScratch),
                                                  Value(&boolScratch),
                                                  Value(&enumScratch),
                                                  {},
                                                  {},
                                                  {},
                                                  {},
                                                  Value(&boolScratch)};
    // Row k of the table is paired with binding k, so both follow the plug order.
    for (int32_t k = 0; k < kButtonPinCount; ++k)
        pins.push_back(DescribePin(table[k], bindings[k]));
}

} // namespace qx
