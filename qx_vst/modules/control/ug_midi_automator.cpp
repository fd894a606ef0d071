/*
 * Registers a MIDI module that declares its pins and leaves all handling to ug_midi_device. The
 * same five pins are set up twice, as plugs in CreateFixedPlugs and as descriptions in getPinList,
 * and both must keep the order of the Pin enum.
 */
#include "qx_vst/modules/control/ug_midi_automator.h"

#include "qx_vst/modules/pin_list.h"

#include "qx_vst/engine/graph/internal_modules.h"

namespace qx {

namespace {
const bool registered = InternalModules::Register(
    L"MIDI Automator", [] { return static_cast<ug_base*>(new ug_midi_automator()); });
} // namespace

void ug_midi_automator::CreateFixedPlugs()
{
    ug_midi_device::CreateFixedPlugs(); // Channel, MIDI In
    AddPlug(DR_OUT, DT_MIDI, &midiOut);
    AddPlug(DR_OUT, DT_MIDI, &hiddenOut);
    AddPlug(DR_IN, DT_BOOL, &sendAllPin);
}

namespace {
// Row order matches the AddPlug calls, the first two of which are made by the base class.
const InternalPin kPins[] = {
    {L"Channel", DR_IN, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     IO_AUDIO_RATE_INPUT | IO_IGNORE_PATCH_CHANGE, L"MIDI Channel selection"},
    {L"MIDI In", DR_IN, DT_MIDI, L"0", L"", 0, L"Use this to automate the controls from a MIDI sequence"},
    {L"MIDI Out", DR_OUT, DT_MIDI, L"0", L"", 0, L"Sends MIDI controller messages when control is changed"},
    {L"Hidden Output", DR_OUT, DT_MIDI, L"0", L"", IO_PRIVATE,
     L"Allows routing setup to position this ug correctly in sortorder"},
    {L"Send All On Patch Change", DR_IN, DT_BOOL, L"0", L"", IO_MINIMISED, L""},
};
} // namespace

void ug_midi_automator::getPinList(std::vector<InterfaceObject*>& pins)
{
    // The empty entry is MIDI In, which has no member to bind; dropping it would shift the later
    // bindings by one pin.
    AppendPins(pins, kPins, {Value(&midiChannel), {}, Value(&midiOut), Value(&hiddenOut), Value(&sendAllPin)});
}

} // namespace qx
