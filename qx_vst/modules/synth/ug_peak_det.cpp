/*
 * Follows the envelope of a signal with a one-pole smoother that has separate rise and fall
 * speeds. open fills undriven inputs, sets starting coefficients and picks the routine;
 * OnPlugStateChange then switches between process_fixed, which uses two stored coefficients, and
 * process_modulated, which computes one per sample while Attack or Decay streams. Both routines
 * continue from the shared level, so a switch between them causes no jump in the output.
 */
#include "qx_vst/modules/synth/ug_peak_det.h"

#include <cmath>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"
#include "qx_vst/modules/silent_block.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"Peak Follower", [] { return static_cast<ug_base*>(new ug_peak_det()); });

// A NaN or infinite sample counts as silence: once in the level it would
// stay there for good.
inline float Magnitude(float x)
{
    const float a = std::fabs(x);
    return a <= 3.402823466e38f ? a : 0.0f;
}
} // namespace

// The order must match enum Pin and the AddPlug calls in CreateFixedPlugs, since plugs are looked
// up by these indexes.
const InternalPin ug_peak_det::kPins[PN_COUNT] = {
    {L"Signal in", DR_IN, DT_FSAMPLE, L"0", L"", IO_AUDIO_RATE_INPUT, L"Input signal"},
    {L"Attack", DR_IN, DT_FSAMPLE, L"8", L"", IO_AUDIO_RATE_INPUT,
     L"Rate at which current_level rises to track input level"},
    {L"Decay", DR_IN, DT_FSAMPLE, L"7", L"", IO_AUDIO_RATE_INPUT,
     L"Rate at which current_level falls to track input level"},
    {L"Signal Out", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"current_level Signal"},
};

void ug_peak_det::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &input);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &attack);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &decay);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &output);
}

void ug_peak_det::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Buffer(&input), Buffer(&attack), Buffer(&decay), Buffer(&output)});
}

// Gives the share of the distance to the target that is left after one sample, for a time constant
// of time / 100 seconds. At 44100 Hz a time of 0.8 is 8 ms or 352.8 samples, so the result is
// exp(-1 / 352.8), about 0.9972.
float ug_peak_det::Coefficient(float time, float sampleRate)
{
    const float t = time >= 0.001f ? time : 0.001f; // NaN too
    return std::exp(-100.0f / (sampleRate * t));
}

void ug_peak_det::open()
{
    ug_base::open();
    // Inputs nothing drives (a container's own road) read zeros.
    for (float** b : {&input, &attack, &decay})
        if (!*b)
            *b = SilentBlock(*this);
    const float fs = getSampleRate();
    // These equal the pin defaults of 8 V and 7 V and hold until a state change of Attack or Decay
    // brings another value.
    attackCoefficient = Coefficient(0.8f, fs);
    decayCoefficient = Coefficient(0.7f, fs);
    // The inputs were given silent blocks above, so this test must come after that loop.
    if (input && attack && decay && output)
        setSubProcess<&ug_peak_det::process_fixed>();
    else
        setSubProcess<&ug_peak_det::process_nothing>();
    plugs[PN_SIGNAL_OUT]->TransmitState(clock, ST_RUN);
}

void ug_peak_det::OnPlugStateChange(int64_t, UPlug* plug, int32_t)
{
    if (!input || !attack || !decay || !output)
        return;
    if (plug->index == PN_ATTACK)
        attackCoefficient = Coefficient(plug->getValue(), getSampleRate());
    else if (plug->index == PN_DECAY)
        decayCoefficient = Coefficient(plug->getValue(), getSampleRate());
    // One streaming time is enough to need the per-sample routine, which reads both buffers and
    // ignores the stored coefficients.
    if (plugs[PN_ATTACK]->state == ST_RUN || plugs[PN_DECAY]->state == ST_RUN)
        setSubProcess<&ug_peak_det::process_modulated>();
    else
    {
        ResetStaticCount();
        setSubProcess<&ug_peak_det::process_fixed>();
    }
}

void ug_peak_det::process_fixed(int32_t o, int32_t n)
{
    const float* __restrict x = input + o;
    float* __restrict y = output + o;
    const float up = attackCoefficient, down = decayCoefficient;
    float l = level;
    for (int32_t i = 0; i < n; ++i)
    {
        const float a = Magnitude(x[i]);
        // A level equal to the input takes the decay branch, which changes nothing because the
        // difference is zero.
        l = a + (l - a) * (l < a ? up : down);
        y[i] = l;
    }
    level = l;
}

void ug_peak_det::process_modulated(int32_t o, int32_t n)
{
    const float* __restrict x = input + o;
    const float* __restrict at = attack + o;
    const float* __restrict dt = decay + o;
    float* __restrict y = output + o;
    const float fs = getSampleRate();
    float l = level;
    for (int32_t i = 0; i < n; ++i)
    {
        const float a = Magnitude(x[i]);
        const float c = l < a ? Coefficient(at[i], fs) : Coefficient(dt[i], fs);
        l = a + (l - a) * c;
        y[i] = l;
    }
    level = l;
}

} // namespace qx
