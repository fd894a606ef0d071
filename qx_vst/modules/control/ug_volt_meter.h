#pragma once
// "Volt Meter": the DSP half of a panel readout. It smooths the DC level or
// the mean square of "Signal in" and publishes reading x 10 on "patchValue"
// (tied to the patch parameter the panel shows) at its update rate, only
// when it changed; with a static input and a settled reading it sleeps.
// Audio thread.
#include <cstdint>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_volt_meter : public ug_base
{
public:
    enum Pin : int32_t
    {
        PN_SIGNAL_IN = 0,
        PN_MODE,
        PN_UPDATE_RATE,
        PN_MIDI_IN,
        PN_MIDI_OUT,
        PN_PATCH_VALUE,
        PN_PATCH_VALUE_GUI,
        PN_COUNT
    };
    enum Mode : int16_t
    {
        kDc = 0,
        kAcRms = 1,
    };
    static const InternalPin kPins[PN_COUNT];
    // The running mean square spans about this many samples.
    static constexpr int32_t kRmsSpan = 1000;

    ug_volt_meter();
    ug_base* Create() override { return new ug_volt_meter(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    // Report period for an update rate (0 taken as 2): at least one sample.
    static int32_t PeriodFor(float sampleRate, int32_t rate);

    float reading = 0.0f;
    float lastSent = 0.0f;
    float patchValue = 0.0f;
    int16_t mode = kDc;
    int16_t updateRate = 2;
    bool reportPending() const { return pending; }

private:
    void Measure();
    void Report();
    void ScheduleReport(int64_t at);
    void process_dc(int32_t o, int32_t n);
    void process_rms(int32_t o, int32_t n);

    float* input = nullptr;
    bool isStatic = false;
    bool pending = false;
    MidiOutput scratchMidi;
};

} // namespace qx
