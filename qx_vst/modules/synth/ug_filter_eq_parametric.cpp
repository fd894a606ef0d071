/*
 * Filters a signal with one second-order peaking section that boosts or cuts a band around a
 * centre frequency and leaves a constant signal at its own level. OnPlugStateChange() refreshes
 * the coefficients c, then lets ChooseProcess() pick per-sample or stored coefficients.
 * CheckSettled(), posted by open() and then once a second, watches the sample history; once input
 * and output agree and stand still it switches to process_static, which writes the constant for a
 * while and then idles. A new state on Signal restarts both the filtering and the checks.
 */
#include "qx_vst/modules/synth/ug_filter_eq_parametric.h"

#include <algorithm>
#include <cmath>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"
#include "qx_vst/modules/synth/clone_groups.h"
#include "qx_vst/modules/synth/pitch_scale.h"

namespace qx {

namespace {
const bool registered = InternalModules::Register(
    L"Parametric EQ", [] { return static_cast<ug_base*>(new ug_filter_eq_parametric()); });

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfLn2 = 0.34657359027997264;
constexpr float kSettleTolerance = 1.5e-6f;
// The largest a2 allowed: the product of the two poles stays below 1 even in float.
constexpr float kMaxA2 = 1.0f - 2.3841858e-7f; // 1 - 2^-22

inline bool Finite(float x) { return std::isfinite(x); }

// Keeps the last two inputs and outputs as plain samples, so the coefficients may change between
// steps without the history needing conversion.
struct History
{
    float x1, x2, y1, y2;
    inline float Step(float x, const ug_filter_eq_parametric::Coefficients& k)
    {
        // y needs the old history, so the shift comes after it, and x2 and y2 are taken before x1
        // and y1 are overwritten.
        const float y = k.b0 * x + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};
} // namespace

const InternalPin ug_filter_eq_parametric::kPins[PN_COUNT] = {
    {L"Signal", DR_IN, DT_FSAMPLE, L"0", L"", IO_LINEAR_INPUT, L""},
    {L"Pitch", DR_IN, DT_FSAMPLE, L"5", L"", IO_AUDIO_RATE_INPUT,
     L"Controls the Filter's 'Cutoff'. 1 Volt per Octave or 1 Volt / kHz switchable"},
    {L"Resonance", DR_IN, DT_FSAMPLE, L"5", L"", IO_AUDIO_RATE_INPUT, L"Emphasises the Cutoff frequency"},
    {L"Output", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L""},
    {L"Mode", DR_IN, DT_ENUM, L"0", L"4 Pole LP", 0, L"Not used at present"},
    {L"Boost/Cut", DR_IN, DT_FSAMPLE, L"0", L"10,-10,10,-10", IO_AUDIO_RATE_INPUT,
     L"For Parametric Filters, +ve = boost, -ve = cut. NOT USED AT PRESENT"},
    {L"Freq Scale", DR_IN, DT_ENUM, L"0", L"1 Volt/Octave, 1 Volt/kHz ", IO_MINIMISED,
     L"Switches between 1 Volt per Octave or 1 Volt per kHz response."},
};

double ug_filter_eq_parametric::CentreHz(float p, int16_t scale, float fs)
{
    const double f = PitchToHz(p, PitchScaleOf(scale)); // NaN-safe, never below 0
    // std::clamp needs an upper bound no lower than the lower one; the max keeps that true at very
    // low sample rates.
    const double top = std::max(kMaxCentreFraction * (double)fs, kMinCentreHz);
    return std::clamp(f, kMinCentreHz, top);
}

ug_filter_eq_parametric::Coefficients ug_filter_eq_parametric::Calc(float p, float r, float g, int16_t scale,
                                                                    float fs)
{
    // Double inside: the float coefficients come out as close to the
    // analytic ones as float holds them.
    const double w0 = kTwoPi * CentreHz(p, scale, fs) / fs;
    // g is the Boost/Cut value with 1.0 for 10 V; a NaN means no boost or cut.
    const double gain = g == g ? std::clamp((double)g, -1.0, 1.0) : 0.0;
    // The gain at the centre is A squared, so A carries half the decibels. 5 V gives g = 0.5, A =
    // 17.8 and a peak of 316, which is 50 dB. At 0 V A is 1, b and a coincide and the signal
    // passes unchanged.
    const double A = std::pow(10.0, gain * 2.5); // 10 dB per volt at the peak
    // A negative bandwidth could zero a0; NaN reads as the narrowest band.
    const double bw = r == r ? std::clamp(10.0 * (double)r, kMinBandwidth, kMaxBandwidth) : kMinBandwidth;
    const double s = std::sin(w0);
    // Turns a bandwidth in octaves (a resonance of 0.2 asks for 2) into the filter's alpha. s is a
    // divisor, so this relies on CentreHz() holding the centre away from 0 Hz and half the rate.
    const double alpha = s * std::sinh(kHalfLn2 * bw * w0 / s);
    const double cs = -2.0 * std::cos(w0);
    // Dividing by a0 here spares Step() a division. The b and a coefficients have the same sum, so
    // the gain for a constant input is 1 whatever the settings; the static state depends on that.
    const double k = 1.0 / (1.0 + alpha / A);
    Coefficients c;
    c.b0 = (float)(k * (1.0 + alpha * A));
    c.b1 = (float)(k * cs);
    c.b2 = (float)(k * (1.0 - alpha * A));
    // Very narrow bands far below the rate, or very wide ones near half the
    // rate, put the poles within a float step of the unit circle, where rounding would leave them on or outside it:
    // keep them just inside (|a2| < 1, |a1| < 1 + a2).
    c.a2 = std::clamp((float)(k * (1.0 - alpha / A)), -kMaxA2, kMaxA2);
    // The margin is about two float steps just below 2, so rounding a1 to float cannot use it up.
    // At the largest a2 the limit is about 1.9999995.
    const double a1Limit = 1.0 + (double)c.a2 - 2.4e-7;
    c.a1 = (float)std::clamp(k * cs, -a1Limit, a1Limit);
    return c;
}

void ug_filter_eq_parametric::CreateFixedPlugs()
{
    // Linear in its signal: polyphony does not pass through it.
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &signal)->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT;
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &pitch);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &resonance);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &output);
    AddPlug(DR_IN, DT_ENUM, &mode);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &boostCut);
    AddPlug(DR_IN, DT_ENUM, &freqScale);
}

void ug_filter_eq_parametric::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins,
               {Buffer(&signal), Buffer(&pitch), Buffer(&resonance), Buffer(&output), Value(&mode),
                Buffer(&boostCut), Value(&freqScale)});
}

void ug_filter_eq_parametric::open()
{
    sampleRate = getSampleRate();
    // The rate divides in Calc() and spaces the checks, so zero, a negative value or a NaN is
    // replaced.
    if (!(sampleRate > 0.0f))
        sampleRate = 44100.0f;
    ug_base::open();
    // Takes its coefficients from the input buffers, so it suits the time before any plug has
    // reported a state.
    setSubProcess<&ug_filter_eq_parametric::process_modulated>();
    ClearHistory();
    CalcCoefficients(plugs[PN_PITCH]->getValue(), plugs[PN_RESONANCE]->getValue(),
                     plugs[PN_BOOST_CUT]->getValue());
    // After ClearHistory() the differences tested are all 0, so this first check can already
    // settle a filter whose Signal is not running.
    AddEventRunFunction<&ug_filter_eq_parametric::CheckSettled>(clock);
}

void ug_filter_eq_parametric::CalcCoefficients(float p, float r, float g)
{
    c = Calc(p, r, g, freqScale, sampleRate);
}

// Call with c up to date: process_fixed uses it as it stands, while process_modulated works out
// new coefficients per sample, with a power and several transcendental functions each time.
void ug_filter_eq_parametric::ChooseProcess()
{
    if (plugs[PN_PITCH]->state == ST_RUN)
        setSubProcess<&ug_filter_eq_parametric::process_modulated>();
    else
        setSubProcess<&ug_filter_eq_parametric::process_fixed,
                      &ug_filter_eq_parametric::process_fixed_together>();
}

void ug_filter_eq_parametric::OnPlugStateChange(int64_t t, UPlug* plug, int32_t)
{
    const int32_t i = plug->index;
    if (i == PN_BOOST_CUT || i == PN_RESONANCE || i == PN_PITCH || i == PN_FREQ_SCALE)
        CalcCoefficients(plugs[PN_PITCH]->getValue(), plugs[PN_RESONANCE]->getValue(),
                         plugs[PN_BOOST_CUT]->getValue());
    if (i == PN_SIGNAL)
    {
        plugs[PN_OUTPUT]->TransmitState(t, ST_RUN);
        // The checks stopped when the filter went static. Posting one only here keeps a single
        // chain, as an active filter already has one pending.
        if (isStatic)
        {
            isStatic = false;
            AddEventRunFunction<&ug_filter_eq_parametric::CheckSettled>(t + (int64_t)sampleRate);
        }
    }
    // While static the output is the settled input whatever the coefficients:
    // only a new Signal state starts filtering again (and the checks with it).
    if (!isStatic)
        ChooseProcess();
}

// Also the place where a non-finite history is cleared, since the process functions do not test
// for it.
void ug_filter_eq_parametric::CheckSettled()
{
    if (!(Finite(x1) && Finite(x2) && Finite(y1) && Finite(y2)))
        ClearHistory();
    if (isStatic)
        return;
    UPlug* in = plugs[PN_SIGNAL];
    // Input constant over the last two samples and the output on it.
    const float d = std::fabs(x1 - x2) + std::fabs(y1 - y2) + std::fabs(y1 - x1);
    // A stopped Signal is not enough, because the filter may still be ringing; then the next look
    // comes a second later. The three differences are summed, so together they must stay below the
    // tolerance.
    if (in->state != ST_RUN && d < kSettleTolerance)
    {
        // The input's own value is used, not y1: with a DC gain of 1 it is where the output was
        // heading, and the last tiny difference disappears.
        const float v = in->getValue();
        staticValue = Finite(v) ? v : 0.0f;
        isStatic = true;
        // process_static counts staticCount down, so it has to be set before that function runs.
        ResetStaticCount();
        setSubProcess<&ug_filter_eq_parametric::process_static>();
        return;
    }
    AddEventRunFunction<&ug_filter_eq_parametric::CheckSettled>(clock + (int64_t)sampleRate);
}

void ug_filter_eq_parametric::process_modulated(int32_t o, int32_t n)
{
    // __restrict promises that writing the output does not change what the input pointers read, so
    // the output buffer must not overlap an input.
    const float* __restrict in = signal + o;
    const float* __restrict pv = pitch + o;
    const float* __restrict rv = resonance + o;
    const float* __restrict gv = boostCut + o;
    float* __restrict out = output + o;
    const int16_t scale = freqScale;
    const float fs = sampleRate;
    History h{x1, x2, y1, y2};
    Coefficients k = c;
    for (int32_t i = 0; i < n; ++i)
    {
        k = Calc(pv[i], rv[i], gv[i], scale, fs);
        out[i] = h.Step(in[i], k);
    }
    // Keeps the last sample's coefficients, from which process_fixed can carry on.
    c = k;
    x1 = h.x1, x2 = h.x2, y1 = h.y1, y2 = h.y2;
}

void ug_filter_eq_parametric::process_fixed(int32_t o, int32_t n)
{
    const float* __restrict in = signal + o;
    float* __restrict out = output + o;
    const Coefficients k = c;
    History h{x1, x2, y1, y2};
    for (int32_t i = 0; i < n; ++i)
        out[i] = h.Step(in[i], k);
    x1 = h.x1, x2 = h.x2, y1 = h.y1, y2 = h.y2;
}

// W clones' biquads in one loop, each step exactly process_fixed's.
template <int W> void ug_filter_eq_parametric::FixedInterleaved(ug_base* const* m, int32_t o, int32_t n)
{
    ug_filter_eq_parametric* f[W];
    const float* in[W];
    float* out[W];
    // Each clone has its own coefficients and history, so no result depends on which clones share
    // the loop.
    Coefficients k[W];
    History h[W];
    for (int w = 0; w < W; ++w)
    {
        f[w] = static_cast<ug_filter_eq_parametric*>(m[w]);
        in[w] = f[w]->signal + o;
        out[w] = f[w]->output + o;
        k[w] = f[w]->c;
        h[w] = History{f[w]->x1, f[w]->x2, f[w]->y1, f[w]->y2};
    }
    for (int32_t i = 0; i < n; ++i)
#pragma GCC unroll 4
        for (int w = 0; w < W; ++w)
            out[w][i] = h[w].Step(in[w][i], k[w]);
    // The history goes back to each clone, so its next slice may run alone or in another group.
    for (int w = 0; w < W; ++w)
        f[w]->x1 = h[w].x1, f[w]->x2 = h[w].x2, f[w]->y1 = h[w].y1, f[w]->y2 = h[w].y2;
}

void ug_filter_eq_parametric::process_fixed_together(ug_base* const* m, int32_t count, int32_t o, int32_t n)
{
    InGroupsOfFour(m, count,
                   [o, n](auto w, ug_base* const* g) { FixedInterleaved<decltype(w)::value>(g, o, n); });
}

// Writes the settled value until staticCount has run out, so the buffer holds it before work
// stops. A count of 100 with slices of 64 goes to 36, then to -28, and the second slice ends it.
void ug_filter_eq_parametric::process_static(int32_t o, int32_t n)
{
    std::fill(output + o, output + o + n, staticValue);
    staticCount -= n;
    if (staticCount <= 0)
    {
        setIdle();
        // The stop is stamped clock + n, just after the slice written here, because these n
        // samples are still part of the output.
        plugs[PN_OUTPUT]->TransmitState(clock + n, ST_STOP);
    }
}

} // namespace qx
