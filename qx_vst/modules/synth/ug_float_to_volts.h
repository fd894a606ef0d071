#pragma once
// "FloatToVolts": a float value in volts, sent as events, becomes an audio
// signal; steps are smoothed by a linear ramp so that they do not click.
// Described by the static record "FloatToVolts" of the catalogue; the module
// binds that record's pins by id. Audio thread.
#include <cstdint>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/output_ramp.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

class ug_float_to_volts : public ug_base
{
public:
    enum Pin : int32_t
    {
        PN_SMOOTHING = 0,
        PN_FLOAT_IN,
        PN_VOLTS_OUT,
        PN_COUNT
    };
    // The record's pins, in id order.
    static const InternalPin kPins[PN_COUNT];
    // Far beyond any control value; keeps ramp arithmetic finite.
    static constexpr float kMaxVolts = 1e30f;

    ug_base* Create() override { return new ug_float_to_volts(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    // The variable pin `pinId` binds: 0 smoothing, 1 Float In, else none.
    PinBinding assignPlugVariable(int32_t pinId);
    void open() override;
    void Wake() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    // Ramp samples for a smoothing choice; 0 (a jump) outside the list.
    static int32_t RampLength(int32_t smoothing, float sampleRate);

    float floatIn = 0.0f;
    int16_t smoothing = 2;

private:
    void process_ramp(int32_t o, int32_t n);

    OutputRamp ramp{OutputRamp::kLinear, 4};
};

} // namespace qx
