#pragma once
// "Parametric EQ": one peaking band, a biquad with the cookbook's peaking
// coefficients. Centre from "Pitch" in either pitch scale, bandwidth in
// octaves from "Resonance" (1 octave per volt), peak gain from "Boost/Cut"
// (10 dB per volt). A constant, settled input makes it static and it sleeps;
// the settle check runs once per second of audio. Audio thread only.
#include <cstdint>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_filter_eq_parametric : public ug_base
{
public:
    enum Pin
    {
        PN_SIGNAL = 0,
        PN_PITCH,
        PN_RESONANCE,
        PN_OUTPUT,
        PN_MODE,
        PN_BOOST_CUT,
        PN_FREQ_SCALE,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];

    // The centre is held to [kMinCentreHz, kMaxCentreFraction x rate] and the
    // bandwidth to [kMinBandwidth, kMaxBandwidth] octaves, Boost/Cut to
    // -10..10 V: outside them the coefficients would be NaN or infinite.
    static constexpr double kMinCentreHz = 1.0;
    static constexpr double kMaxCentreFraction = 0.49;
    static constexpr double kMinBandwidth = 0.01;
    static constexpr double kMaxBandwidth = 20.0;

    struct Coefficients
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };
    // Pitch, resonance and boost in signal units (1.0 = 10 V); never NaN or
    // infinite whatever the inputs.
    static Coefficients Calc(float pitch, float resonance, float boost, int16_t freqScale, float sampleRate);
    // The centre the filter uses for a pitch, after the clamp.
    static double CentreHz(float pitch, int16_t freqScale, float sampleRate);

    ug_base* Create() override { return new ug_filter_eq_parametric(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    void CalcCoefficients(float pitch, float resonance, float boost);
    void CheckSettled();

    int16_t mode = 0; // declared, never read
    int16_t freqScale = 0;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    Coefficients c;
    float staticValue = 0.0f;
    bool isStatic = false;

private:
    void process_modulated(int32_t o, int32_t n);
    void process_fixed(int32_t o, int32_t n);
    // process_fixed for several clones at once (see ug_base::BatchFn).
    static void process_fixed_together(ug_base* const* m, int32_t count, int32_t o, int32_t n);
    template <int W> static void FixedInterleaved(ug_base* const* m, int32_t o, int32_t n);
    void process_static(int32_t o, int32_t n);
    void ChooseProcess();
    void ClearHistory() { x1 = x2 = y1 = y2 = 0.0f; }

    float sampleRate = 44100.0f;
    float* signal = nullptr;
    float* pitch = nullptr;
    float* resonance = nullptr;
    float* output = nullptr;
    float* boostCut = nullptr;
};

} // namespace qx
