#include "qx_vst/modules/control/ug_midi_automator.h"

#include "qx_vst/engine/internal_modules.h"

namespace qx {

namespace {
const bool registered = InternalModules::Register(L"MIDI Automator", [] {
    return static_cast<ug_base*>(new ug_midi_automator());
});
} // namespace

void ug_midi_automator::CreateFixedPlugs()
{
    ug_midi_device::CreateFixedPlugs(); // Channel, MIDI In
    AddPlug(DR_OUT, DT_MIDI, &midiOut);
    AddPlug(DR_OUT, DT_MIDI, &hiddenOut);
    AddPlug(DR_IN, DT_BOOL, &sendAllPin);
}

} // namespace qx
