#pragma once
// "Monostable": a 5 V pulse of set length on each rising edge of its input,
// not retriggerable while the pulse runs. Logic thresholds: high above 1/3
// (3.33 V), low below 1/6 (1.67 V), in between the state is kept.
#include <cstdint>

#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_monostable : public ug_base
{
public:
    enum Pin
    {
        PN_SIGNAL_IN = 0,
        PN_PULSE_LENGTH,
        PN_SIGNAL_OUT,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];
    static constexpr int64_t kNoPulse = INT64_MAX;
    // Longest pulse, in samples (about 290 days at 44.1 kHz): a far-out
    // length cannot push the end time past the 64-bit clock.
    static constexpr int64_t kMaxPulse = int64_t(1) << 40;

    ug_base* Create() override { return new ug_monostable(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    // Samples of a pulse for a "Pulse Length" value (1.0 = 10 V = 1 second).
    static int64_t PulseSamples(float length, float sampleRate);
    int64_t pulseEnd() const { return pulseEndTime; }

private:
    void process(int32_t o, int32_t n);
    void process_silent(int32_t o, int32_t n);
    void Rise(int64_t t, float length);
    void EndPulse(int64_t t);
    void EndPulseNow();
    void AnnounceOutput();

    float* input = nullptr;
    float* length = nullptr;
    float* output = nullptr;
    int64_t pulseEndTime = kNoPulse;
    bool inputHigh = false;
    bool endPosted = false; // a deferred call ends the pulse; the walk may sleep
    float outValue = 0.0f;
    int32_t inputState = ST_STOP;
};

} // namespace qx
