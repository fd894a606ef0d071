/*
 * Runs a second-order all-pass, which shifts phase but leaves level alone, tuned by pitch and
 * resonance. AllPassCoefficients turns that pair into two coefficients: per sample while either
 * input runs, otherwise once in OnPlugStateChange, which keeps them in a1 and a2 for
 * process_fixed. The filtering routines share the states w1 and w2 and write them back after each
 * slice. CheckState, run on waking and then once a second, puts a filter with a static signal to
 * rest, and process_static writes the constant until it idles.
 */
#include "qx_vst/modules/synth/ug_filter_allpass.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"
#include "qx_vst/modules/synth/clone_groups.h"
#include "qx_vst/modules/synth/lookup_interpolated.h"
#include "qx_vst/modules/synth/pitch_scale.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"All Pass", [] { return static_cast<ug_base*>(new ug_filter_allpass()); });

constexpr float kPi = 3.14159265358979323846f;

// One step; at a2 = 1 (0 Hz: a double pole at z = 1, where the filter is
// the identity) the state would integrate the input without bound, so the
// input passes and the state stays clear.
inline float Step(float x, float c1, float c2, float& w1, float& w2)
{
    if (c2 >= 1.0f)
    {
        w1 = w2 = 0.0f;
        return x;
    }
    // The output weights c2, -c1, 1 are the feedback weights 1, -c1, c2 in reverse, which gives a
    // gain of 1 at every frequency. A settled constant input therefore comes out unchanged.
    const float l = w1 * c1;
    const float w = x + l - w2 * c2;
    const float y = c2 * w + w2 - l;
    w2 = w1;
    w1 = w;
    return y;
}
} // namespace

// The rows, the AddPlug calls and the getPinList entries share the order of Pin, which
// plugs[PN_...] depends on.
const InternalPin ug_filter_allpass::kPins[PN_COUNT] = {
    {L"Signal", DR_IN, DT_FSAMPLE, L"0", L"", IO_LINEAR_INPUT, L""},
    {L"Pitch", DR_IN, DT_FSAMPLE, L"5", L"", IO_AUDIO_RATE_INPUT,
     L"Controls the Filter's 'Cutoff'. 1 Volt per Octave"},
    {L"Resonance", DR_IN, DT_FSAMPLE, L"5", L"", IO_AUDIO_RATE_INPUT,
     L"Controls the rollover frequency band width"},
    {L"Output", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L""},
    {L"Freq Scale", DR_IN, DT_ENUM, L"0", L"1 Volt/Octave, 1 Volt/kHz ", IO_AUDIO_RATE_INPUT | IO_MINIMISED,
     L"Switches between 1 Volt per Octave or 1 Volt per kHz response."},
};

void ug_filter_allpass::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &signal);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &pitch);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &resonance);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &output);
    AddPlug(DR_IN, DT_ENUM, &freqScale);
}

void ug_filter_allpass::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins,
               {Buffer(&signal), Buffer(&pitch), Buffer(&resonance), Buffer(&output), Value(&freqScale)});
}

void ug_filter_allpass::open()
{
    // The key is -1 and not a sample rate, because the entries depend on the angle 2 pi i / 512
    // alone; one pair of tables serves all rates.
    CreateSharedLookup(L"ug_filter_allpass A", &tableA, -1, kTableEntries, true, true);
    CreateSharedLookup(L"ug_filter_allpass B", &tableB, -1, kTableEntries, true, true);
    if (tableA && tableB && !tableA->isInitialised())
    {
        for (int32_t i = 0; i < kTableEntries; ++i)
        {
            const double x = 2.0 * std::numbers::pi * i / 512.0;
            tableA->SetValue(i, (float)std::exp(-x));
            tableB->SetValue(i, (float)(2.0 * std::cos(x)));
        }
        // B is marked before A because the test above asks A alone: once A reads as filled, B is
        // filled too.
        tableB->setInitialised();
        tableA->setInitialised();
    }
    // Both pointers are set or neither, so a test of curveA answers for curveB as well.
    curveA = tableA && tableB ? tableA->floats() : nullptr;
    curveB = tableA && tableB ? tableB->floats() : nullptr;
    // a1 and a2 have not been worked out at this point, so the routine chosen next is the
    // modulated one, which computes its own coefficients.
    ug_base::open();
    // Inputs nothing drives may have no buffer yet; then it idles until a state arrives.
    if (signal && pitch && resonance && output)
        setSubProcess<&ug_filter_allpass::process_modulated>();
    w1 = w2 = 0.0f;
}

namespace {
// What the per-sample routine needs of the module, read once per slice.
struct CoefficientContext
{
    PitchScale scale;
    double sampleRate;
    const float* curveA;
    const float* curveB;
};

inline void AllPassCoefficients(float p, float q, const CoefficientContext& k, float& c1, float& c2)
{
    // NaN resonance reads as 0, NaN pitch as 0; infinities fall into the bounds.
    float c = q == q ? 1.5f * q + 0.5f : 0.5f;
    // Resonance 0 gives c = 0.5, resonance 0.5 gives 1.25, and from 7/3 upwards c stays at 4. A
    // larger c pulls the poles inward.
    if (!(c > 0.5f))
        c = 0.5f;
    else if (!(c < 4.0f))
        c = 4.0f;
    // e is the frequency in cycles per sample, held to half the sample rate. At e = 0 the direct
    // formula below gives c2 = 1, the case Step treats as a plain pass.
    const float sp = SanePitch(p);
    float e = (float)(PitchToHz(sp, k.scale) / k.sampleRate);
    if (!(e < 0.5f))
        e = 0.5f;
    if (sp < 0.0f || !k.curveA)
    {
        // The poles lie at radius r and angle 2 pi e, so c1 is 2 r cos(angle) and c2 is r squared.
        // A negative pitch comes here even when the tables exist.
        const float r = std::exp(-kPi * e * c);
        c1 = 2.0f * r * std::cos(2.0f * kPi * e);
        c2 = std::exp(-2.0f * kPi * e * c);
        return;
    }
    // Holding u to 1 keeps the table position within 512. For 4410 Hz at 44100 Hz and resonance
    // 0.5, e = 0.1 and u = 0.125: A at 32 is 0.675 and B at 51.2 is 1.618, so c1 is 1.09, and A at
    // 64 gives c2 = 0.456.
    float u = e * c;
    if (!(u < 1.0f))
        u = 1.0f;
    // A(256 u), B(512 e) and A(512 u) on 512 steps.
    c1 = LookupInterpolated(0.5f * u, 512, k.curveA) * LookupInterpolated(e, 512, k.curveB);
    c2 = LookupInterpolated(u, 512, k.curveA);
}
} // namespace

void ug_filter_allpass::Coefficients(float p, float q, float& c1, float& c2) const
{
    AllPassCoefficients(p, q, {PitchScaleOf(freqScale), (double)getSampleRate(), curveA, curveB}, c1, c2);
}

void ug_filter_allpass::CalcCoefficients(float p, float q) { Coefficients(p, q, a1, a2); }

void ug_filter_allpass::OnPlugStateChange(int64_t, UPlug* plug, int32_t)
{
    if (plug->index == PN_RESONANCE || plug->index == PN_PITCH || plug->index == PN_FREQ_SCALE)
        CalcCoefficients(plugs[PN_PITCH]->getValue(), plugs[PN_RESONANCE]->getValue());
    // A filter leaving rest changes its output whichever input moved.
    if (plug->index == PN_SIGNAL || atRest)
        plugs[PN_OUTPUT]->TransmitState(clock, ST_RUN);
    // The signal's state plays no part in this choice. It must precede the CheckState call below,
    // which may find the filter settled at once and install process_static instead.
    if (plugs[PN_PITCH]->state == ST_RUN || plugs[PN_RESONANCE]->state == ST_RUN)
        setSubProcess<&ug_filter_allpass::process_modulated>();
    else
        setSubProcess<&ug_filter_allpass::process_fixed, &ug_filter_allpass::process_fixed_together>();
    if (atRest)
    {
        atRest = false;
        if (!checkPosted)
            CheckState();
    }
}

// Tested after every slice as well as once a second, so a non-finite input
// sample spoils no more than its own slice.
inline void ug_filter_allpass::ClearIfNotFinite()
{
    // Each new w is built from both states, so a NaN in one would soon reach the other and stay.
    if (!std::isfinite(w1))
        w1 = 0.0f;
    if (!std::isfinite(w2))
        w2 = 0.0f;
}

void ug_filter_allpass::CheckState()
{
    ClearIfNotFinite();
    checkPosted = false;
    if (atRest)
        return;
    if (plugs[PN_SIGNAL]->state != ST_RUN)
    {
        float v = plugs[PN_SIGNAL]->getValue();
        if (!std::isfinite(v))
            v = 0.0f; // a constant that is no number rests at 0
        // The left side is the w that the next step would compute from the constant v; equality
        // means the state has stopped moving. On rest both states take v, which process_static
        // writes out, matching the filter's gain of 1 for a constant.
        if (a1 * w1 + v - a2 * w2 == w1 || std::fabs(w1 - w2) < 1.5e-6f)
        {
            w1 = w2 = v;
            atRest = true;
            ResetStaticCount();
            setSubProcess<&ug_filter_allpass::process_static>();
            return;
        }
    }
    AddEventRunFunction<&ug_filter_allpass::CheckState>(clock + (int64_t)getSampleRate());
    checkPosted = true;
}

void ug_filter_allpass::process_modulated(int32_t o, int32_t n)
{
    const float* __restrict in = signal + o;
    const float* __restrict p = pitch + o;
    const float* __restrict q = resonance + o;
    float* __restrict out = output + o;
    float s1 = w1, s2 = w2;
    // Scale and sample rate are read once per slice; pitch and resonance are read for each sample.
    const CoefficientContext k{PitchScaleOf(freqScale), (double)getSampleRate(), curveA, curveB};
    for (int32_t i = 0; i < n; ++i)
    {
        float c1, c2;
        AllPassCoefficients(p[i], q[i], k, c1, c2);
        out[i] = Step(in[i], c1, c2, s1, s2);
    }
    w1 = s1;
    w2 = s2;
    ClearIfNotFinite();
}

void ug_filter_allpass::process_fixed(int32_t o, int32_t n)
{
    const float* __restrict in = signal + o;
    float* __restrict out = output + o;
    const float c1 = a1, c2 = a2;
    float s1 = w1, s2 = w2;
    for (int32_t i = 0; i < n; ++i)
        out[i] = Step(in[i], c1, c2, s1, s2);
    w1 = s1;
    w2 = s2;
    ClearIfNotFinite();
}

// W clones' recursions in one loop, each step exactly process_fixed's.
template <int W> void ug_filter_allpass::FixedInterleaved(ug_base* const* m, int32_t o, int32_t n)
{
    // The casts are unchecked, so m must hold filters of this class. The clones share no state, so
    // their steps can alternate within one loop without changing any result.
    ug_filter_allpass* f[W];
    const float* in[W];
    float* out[W];
    float c1[W], c2[W], s1[W], s2[W];
    for (int w = 0; w < W; ++w)
    {
        f[w] = static_cast<ug_filter_allpass*>(m[w]);
        in[w] = f[w]->signal + o;
        out[w] = f[w]->output + o;
        c1[w] = f[w]->a1;
        c2[w] = f[w]->a2;
        s1[w] = f[w]->w1;
        s2[w] = f[w]->w2;
    }
    for (int32_t i = 0; i < n; ++i)
#pragma GCC unroll 4 // the states stay in registers
        for (int w = 0; w < W; ++w)
            out[w][i] = Step(in[w][i], c1[w], c2[w], s1[w], s2[w]);
    for (int w = 0; w < W; ++w)
    {
        f[w]->w1 = s1[w];
        f[w]->w2 = s2[w];
        f[w]->ClearIfNotFinite();
    }
}

void ug_filter_allpass::process_fixed_together(ug_base* const* m, int32_t count, int32_t o, int32_t n)
{
    InGroupsOfFour(m, count,
                   [o, n](auto w, ug_base* const* g) { FixedInterleaved<decltype(w)::value>(g, o, n); });
}

void ug_filter_allpass::process_static(int32_t o, int32_t n)
{
    // w1 holds the input's constant, put there by CheckState. The count falls by the samples
    // written, and the stop is stamped at the end of the last slice, after which the filter sleeps
    // until an input changes.
    std::fill(output + o, output + o + n, w1);
    staticCount -= n;
    if (staticCount <= 0)
    {
        setIdle();
        plugs[PN_OUTPUT]->TransmitState(clock + n, ST_STOP);
    }
}

} // namespace qx
