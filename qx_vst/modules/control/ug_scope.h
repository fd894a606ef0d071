#pragma once
// "Scope": the patch's two-channel oscilloscope. Here a terminal for two
// signals: it keeps its place in the patch, so the wires into it stay valid,
// but captures and shows nothing. Audio thread.
#include <cstdint>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_scope : public ug_base
{
public:
    enum Pin : int32_t
    {
        PN_SIGNAL_A = 0,
        PN_SIGNAL_B,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];

    ug_base* Create() override { return new ug_scope(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
};

} // namespace qx
