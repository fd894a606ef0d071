#include "qx_vst/modules/control/ug_panel_value.h"

namespace qx {

ug_panel_value::ug_panel_value()
{
    // A voice's suspension must not take the panel's value source away.
    flags |= UGF_NEVER_SUSPEND;
    setIdle();
}

void ug_panel_value::AddMidiPlugs()
{
    AddPlug(DR_IN, DT_ENUM, &scratchEnum);
    AddPlug(DR_IN, DT_MIDI);
    AddPlug(DR_OUT, DT_MIDI, &scratchMidi);
    AddPlug(DR_IN, DT_ENUM, &midiControllerId);
    AddPlug(DR_IN, DT_BOOL, &ignoreProgramChange);
    AddPlug(DR_IN, DT_ENUM, &midiNrpn);
}

} // namespace qx
