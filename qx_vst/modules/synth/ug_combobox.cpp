#include "qx_vst/modules/synth/ug_combobox.h"

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registered = InternalModules::Register(
    L"List Entry", [] { return static_cast<ug_base*>(new ug_combobox()); });
} // namespace

const InternalPin ug_combobox::kPins[PN_COUNT] = {
    {L"Channel", DR_IN, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     IO_AUDIO_RATE_INPUT | IO_IGNORE_PATCH_CHANGE | IO_PRIVATE, L"MIDI Channel"},
    {L"MIDI In", DR_IN, DT_MIDI, L"0", L"", IO_PRIVATE, L""},
    {L"MIDI Out", DR_OUT, DT_MIDI, L"", L"", IO_PRIVATE, L""},
    {L"MIDI Controller ID", DR_IN, DT_ENUM, L"-1", L"", IO_AUDIO_RATE_INPUT | IO_PRIVATE, L""},
    {L"Ignore Program Change", DR_IN, DT_BOOL, L"0", L"", IO_PRIVATE, L""},
    {L"MIDI NRPN", DR_IN, DT_ENUM, L"0", L"range 0,16255", IO_PRIVATE, L""},
    {L"Choice", DR_OUT, DT_ENUM, L"", L"", IO_AUTO_CONFIGURE_PARAMETER,
     L"Connect this to any input needing a list of values"},
    {L"Appearance", DR_IN, DT_ENUM, L"0",
     L"Combo Box=0, LED Stack, Labeled LED Stack, Selector, Button Stack, Rotary Switch, Rotary "
     L"(No Text), Up/Down Select",
     IO_MINIMISED, L"Sets the appearance of the control"},
    {L"Show Title On Panel", DR_IN, DT_BOOL, L"1", L"", IO_MINIMISED,
     L"Leaves control's title blank on Control Panel"},
    {L"patchValue", DR_IN, DT_ENUM, L"0", L"", IO_PRIVATE | IO_PATCH_STORE, L""},
    {L"patchValue", DR_OUT, DT_ENUM, L"", L"", IO_PRIVATE | IO_UI_COMMUNICATION | IO_PATCH_STORE,
     L""},
    {L"Hint", DR_OUT, DT_TEXT, L"", L"", IO_UI_COMMUNICATION | IO_MINIMISED, L""},
};

ug_combobox::ug_combobox()
{
    // A voice's suspension must not take the panel's value source away.
    flags |= UGF_NEVER_SUSPEND;
    setIdle();
}

void ug_combobox::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_ENUM, &scratchEnum);
    AddPlug(DR_IN, DT_MIDI);
    AddPlug(DR_OUT, DT_MIDI, &scratchMidi);
    AddPlug(DR_IN, DT_ENUM, &midiControllerId);
    AddPlug(DR_IN, DT_BOOL, &ignoreProgramChange);
    AddPlug(DR_IN, DT_ENUM, &midiNrpn);
    AddPlug(DR_OUT, DT_ENUM, &choice);
    AddPlug(DR_IN, DT_ENUM, &scratchEnum);
    AddPlug(DR_IN, DT_BOOL, &scratchBool);
    AddPlug(DR_IN, DT_ENUM, &patchValue);
    // The second "patchValue" and "Hint" belong to the panel: no DSP plugs.
}

void ug_combobox::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins,
               {Value(&scratchEnum), {}, Value(&scratchMidi), Value(&midiControllerId),
                Value(&ignoreProgramChange), Value(&midiNrpn), Value(&choice), Value(&scratchEnum),
                Value(&scratchBool), Value(&patchValue), {}, {}});
}

void ug_combobox::open()
{
    ug_base::open();
    setIdle();
}

void ug_combobox::OnPlugStateChange(int64_t, UPlug* plug, int32_t)
{
    if (plug->index != PN_PATCH_VALUE_IN)
        return;
    // Passed on as it came: the receiving input decides what a value
    // outside its list means.
    choice = patchValue;
    TransmitPinValue(clock, plugs[PN_CHOICE]);
}

} // namespace qx
