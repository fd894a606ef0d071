/*
 * Mixes two inputs with a gain each, both taken from one position x that runs from 0 (A alone) to
 * 1 (B alone). If Mix is running, the gains are worked out per sample, straight from x or through
 * a law table. Otherwise CalcGains sets them once in leftGain (B) and rightGain (A), and the
 * fixed-gain functions use them until the next change.
 */
#include "qx_vst/modules/synth/ug_cross_fade.h"

#include <algorithm>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"X-Mix", [] { return static_cast<ug_base*>(new ug_cross_fade()); });

// A silent side stays silent even against an infinite input.
inline float Mixed(float a, float gainA, float b, float gainB)
{
    // Zero times infinity is NaN and would spoil the whole sum, so a side with zero gain is left
    // out rather than multiplied. With a = 0.4 at gain 0.75 and b = 0.8 at gain 0.25, the result
    // is 0.2 + 0.3 = 0.5.
    return (gainB != 0.0f ? b * gainB : 0.0f) + (gainA != 0.0f ? a * gainA : 0.0f);
}
} // namespace

const InternalPin ug_cross_fade::kPins[PN_COUNT] = {
    {L"Input A", DR_IN, DT_FSAMPLE, L"0", L"", IO_LINEAR_INPUT, L""},
    {L"Input B", DR_IN, DT_FSAMPLE, L"0", L"", IO_LINEAR_INPUT, L""},
    {L"Mix", DR_IN, DT_FSAMPLE, L"0", L"5,-5,5,-5", IO_AUDIO_RATE_INPUT,
     L"Varies the mix from +5V - Input A, to -5V - Input B"},
    {L"Signal Out", DR_OUT, DT_FSAMPLE, L"5", L"", 0, L""},
    {L"Fade Law", DR_IN, DT_ENUM, L"1", L"Equal Intensity (0dB), Equal Power(+3dB), Sqr Root", IO_MINIMISED,
     L"Chooses different cross fade laws"},
};

void ug_cross_fade::CreateFixedPlugs()
{
    // Plug order follows the Pin enum, which the state handler uses as its index.
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &input)->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT; // linear
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &inputB)->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT;
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &pan);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &leftOut);
    AddPlug(DR_IN, DT_ENUM, &fadeLaw);
}

void ug_cross_fade::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins,
               {Buffer(&input), Buffer(&inputB), Buffer(&pan), Buffer(&leftOut), Value(&fadeLaw)});
}

void ug_cross_fade::OnPlugStateChange(int64_t t, UPlug* plug, int32_t state)
{
    const UPlug* mix = plugs[PN_MIX];
    // The law is selected before CalcGains runs, so a law change is in place when the static gains
    // are worked out again.
    if (plug->index == PN_FADE_LAW)
        SelectFadeLawTable();
    if ((plug->index == PN_MIX || plug->index == PN_FADE_LAW) && state != ST_RUN)
        CalcGains(mix->getValue()); // gain B from the position, gain A from its complement

    int32_t s;
    // A moving Mix makes the output run even when both inputs are constant, because the gains
    // change under them.
    if (mix->state == ST_RUN)
    {
        // Without a table the linear fade stands in, so process_curve can read lawTable unchecked.
        if (fadeLaw == EQUAL_INTENSITY || !lawTable)
            setSubProcess<&ug_cross_fade::process_linear>();
        else
            setSubProcess<&ug_cross_fade::process_curve>();
        s = ST_RUN;
    }
    else
    {
        s = std::max(plugs[PN_INPUT_A]->state, plugs[PN_INPUT_B]->state);
        if (s == ST_RUN)
            setSubProcess<&ug_cross_fade::process_fixed_gains>();
        else
        {
            ResetStaticCount();
            setSubProcess<&ug_cross_fade::process_static>();
        }
    }
    plugs[PN_OUTPUT]->TransmitState(t, s);
}

void ug_cross_fade::process_curve(int32_t o, int32_t n)
{
    const float* __restrict a = input + o;
    const float* __restrict b = inputB + o;
    const float* __restrict m = pan + o;
    float* __restrict out = leftOut + o;
    const float* law = lawTable;
    // Starting from the stored gains keeps them unchanged when n is 0.
    float gb = leftGain, ga = rightGain;
    for (int32_t i = 0; i < n; ++i)
    {
        // Held to 0..1 before the read, so NaN is A alone and never an index.
        const float x = PanPosition(m[i]);
        // One curve serves both sides, read from opposite ends: at x = 0.25, B gets the curve's
        // value at 0.25 and A its value at 0.75.
        gb = PanCurve(law, x);
        ga = PanCurve(law, 1.0f - x);
        out[i] = Mixed(a[i], ga, b[i], gb);
    }
    leftGain = gb;
    rightGain = ga;
}

void ug_cross_fade::process_linear(int32_t o, int32_t n)
{
    const float* __restrict a = input + o;
    const float* __restrict b = inputB + o;
    const float* __restrict m = pan + o;
    float* __restrict out = leftOut + o;
    for (int32_t i = 0; i < n; ++i)
    {
        const float x = PanPosition(m[i]);
        // The two gains add up to 1, so the same signal on both inputs keeps its level: x = 0.25
        // gives 0.75 of A and 0.25 of B.
        out[i] = Mixed(a[i], 1.0f - x, b[i], x);
    }
}

void ug_cross_fade::process_fixed_gains(int32_t o, int32_t n)
{
    const float* __restrict a = input + o;
    const float* __restrict b = inputB + o;
    float* __restrict out = leftOut + o;
    const float ga = rightGain, gb = leftGain;
    for (int32_t i = 0; i < n; ++i)
        out[i] = Mixed(a[i], ga, b[i], gb);
}

void ug_cross_fade::process_static(int32_t o, int32_t n)
{
    // Constant inputs and gains make every sample of the block equal, so the fixed-gain loop can
    // be reused for the fill.
    process_fixed_gains(o, n);
    staticCount -= n;
    if (staticCount <= 0)
        setIdle();
}

} // namespace qx
