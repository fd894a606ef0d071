#pragma once
// "Slider": the DSP side of a panel slider, knob or button. The value lives
// in a patch parameter that arrives on "patchValue" in volts; "Signal Out"
// carries it at signal scale (1.0 = 10 V), the stored value at once, later
// changes ramped, and sleeps between changes. Audio thread.
#include <cstdint>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/output_ramp.h"
#include "qx_vst/modules/control/control_appearances.h"
#include "qx_vst/modules/control/ug_panel_value.h"
#include "qx_vst/modules/synth/ug_control.h"

namespace qx {

class ug_slider : public ug_panel_value
{
public:
    enum Pin : int32_t
    {
        PN_CHANNEL = 0,
        PN_MIDI_IN,
        PN_MIDI_OUT,
        PN_CONTROLLER_ID,
        PN_IGNORE_PROGRAM_CHANGE,
        PN_NRPN,
        PN_SIGNAL_OUT,
        PN_LO_VALUE,
        PN_HI_VALUE,
        PN_APPEARANCE,
        PN_SHOW_READOUT,
        PN_SHOW_TITLE,
        PN_PATCH_VALUE_IN,
        PN_PATCH_VALUE_OUT,
        PN_HINT,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];
    // Far beyond any control value; keeps the ramp's arithmetic finite.
    static constexpr float kMaxVolts = 1e30f;

    ug_base* Create() override { return new ug_slider(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void Wake() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    // Ramp samples of a change: 4 for the button kinds, else trunc(rate) / 32.
    static int32_t RampLength(int32_t appearance, float sampleRate);

    float patchValue = 0.0f;
    float loValue = 0.0f;
    float hiValue = 10.0f;
    int16_t appearance = SA_VERT_SLIDER;

    float outputTarget() const { return ramp.getTarget(); }

private:
    void process_ramp(int32_t o, int32_t n);

    OutputRamp ramp{OutputRamp::kLinear, 4};
};

} // namespace qx
