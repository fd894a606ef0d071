#pragma once
// "ADSR": attack to 10 V, decay to the sustain level and hold while the gate
// is high, release to 0.
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/modules/synth/ug_envelope.h"

namespace qx {

class ug_adsr : public ug_envelope
{
public:
    enum Pin
    {
        PN_GATE = 0,
        PN_ATTACK,
        PN_DECAY,
        PN_SUSTAIN,
        PN_RELEASE,
        PN_OVERALL_LEVEL,
        PN_OUT,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];

    ug_adsr();
    ug_base* Create() override { return new ug_adsr(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
};

} // namespace qx
