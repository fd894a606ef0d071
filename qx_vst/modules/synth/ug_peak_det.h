#pragma once
// "Peak Follower": an envelope follower. The level rises toward the input's
// magnitude with the Attack time and falls with the Decay time, one
// millisecond per volt (never below 0.01 ms). Streaming times are read per
// sample; the module never sleeps.
#include <cstdint>

#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_peak_det : public ug_base
{
public:
    enum Pin
    {
        PN_SIGNAL_IN = 0,
        PN_ATTACK,
        PN_DECAY,
        PN_SIGNAL_OUT,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];

    ug_base* Create() override { return new ug_peak_det(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    // The per-sample factor for a time (1.0 = 10 V = 10 ms): values below
    // 0.001, NaN included, are taken as 0.001.
    static float Coefficient(float time, float sampleRate);

    float level = 0.0f;

private:
    void process_fixed(int32_t o, int32_t n);
    void process_modulated(int32_t o, int32_t n);

    float* input = nullptr;
    float* attack = nullptr;
    float* decay = nullptr;
    float* output = nullptr;
    float attackCoefficient = 0.0f;
    float decayCoefficient = 0.0f;
};

} // namespace qx
