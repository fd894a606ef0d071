#pragma once
// "X-Mix": fades from "Input A" (+5 V) to "Input B" (-5 V) under "Mix",
// with the fade laws, tables and static gains of the pan module.
#include <cstdint>

#include <vector>

#include "qx_vst/modules/synth/ug_pan.h"

namespace qx {

class ug_cross_fade : public ug_pan
{
public:
    enum Pin
    {
        PN_INPUT_A = 0,
        PN_INPUT_B,
        PN_MIX,
        PN_OUTPUT,
        PN_FADE_LAW,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];

    ug_base* Create() override { return new ug_cross_fade(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    // The pan's left and right gains are B's and A's here.
    float getGainA() const { return rightGain; }
    float getGainB() const { return leftGain; }

private:
    void process_curve(int32_t o, int32_t n);
    void process_linear(int32_t o, int32_t n);
    void process_fixed_gains(int32_t o, int32_t n);
    void process_static(int32_t o, int32_t n);

    float* inputB = nullptr;
};

} // namespace qx
