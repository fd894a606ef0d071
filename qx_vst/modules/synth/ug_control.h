#pragma once
// Base of the modules behind a panel control, and of the envelopes: the MIDI
// controller binding and the program-change opt-out that their pins carry.
#include <cstdint>

#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_control : public ug_base
{
public:
    int16_t midiControllerId = -1;
    int16_t midiNrpn = 0;
    int32_t ignoreProgramChange = 0;
};

} // namespace qx
