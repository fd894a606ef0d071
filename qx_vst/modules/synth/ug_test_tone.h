#pragma once
// "1 KHz Tone": a 1000 Hz sine of 5 V peak for checking a patch; always streams.
#include <cstdint>

#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_test_tone : public ug_base
{
public:
    enum Pin
    {
        PN_OUT = 0,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];

    ug_base* Create() override { return new ug_test_tone(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;

private:
    void process(int32_t o, int32_t n);

    float* output = nullptr;
    float phase = 0.0f; // radians
    float step = 0.0f;  // radians per sample
};

} // namespace qx
