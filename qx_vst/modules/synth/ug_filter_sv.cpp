/*
 * Runs a state-variable filter as two coupled accumulators, L and B, and derives all four outputs
 * from them. While pitch and resonance hold still, UpdateCoefficients turns them into F, Q and
 * limit; while they run, the loops work out the same values per sample. ChooseProcess matches a
 * routine to the connected outputs and the inputs' states, with batch forms that advance several
 * clones in one loop. The recursive routines load L and B into locals, store them back and clear
 * non-finite values. Once the input is static and the recursion has converged, TrySettle installs
 * process_static, which writes constants until the module idles.
 */
#include "qx_vst/modules/synth/ug_filter_sv.h"

#include <algorithm>
#include <cmath>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"
#include "qx_vst/modules/synth/clone_groups.h"
#include "qx_vst/modules/synth/lookup_interpolated.h"
#include "qx_vst/modules/synth/pitch_scale.h"

namespace qx {

namespace {
// The variable exists for its initialiser, which registers the factory during static
// initialisation.
const bool registered =
    InternalModules::Register(L"SV Filter", [] { return static_cast<ug_base*>(new ug_filter_sv()); });

// In radians per sample: at 44100 Hz this is about 0.07 Hz, so the cut-off is practically still
// but stays positive.
constexpr float kMinCutoff = 1e-5f;
// Keeps the damping Q = 2 - 2r at 0.0016 or more, so it never reaches zero, and the limit table
// index 512 * r at 511 or less.
constexpr float kMaxResonance = 0.9992f;

// The per-sample coefficient: the table in "1 Volt/Octave" from pitch 0 up,
// the formula below it and in "1 Volt/kHz". Never below the static floor, so
// a negative kHz pitch cannot give a negative (unstable) coefficient.
inline float SampleCutoff(float p, PitchScale scale, const float* table, float fs)
{
    p = SanePitch(p);
    if (scale == PITCH_VOLT_PER_OCTAVE && p >= 0.0f)
        return LookupInterpolated(p, 512, table);
    // Radians per sample, the same unit as the table: 440 Hz at 44100 Hz gives about 0.0627.
    const float h = (float)(2.0 * 3.141592653589793 * PitchToHz(p, scale)) / fs;
    return h < kMinCutoff ? kMinCutoff : h;
}

inline bool Finite(float x) { return std::isfinite(x); }
} // namespace

const InternalPin ug_filter_sv::kPins[PN_COUNT] = {
    {L"Signal", DR_IN, DT_FSAMPLE, L"0", L"", IO_LINEAR_INPUT, L""},
    {L"Pitch", DR_IN, DT_FSAMPLE, L"5", L"", IO_AUDIO_RATE_INPUT,
     L"Controls the Filter's 'Cutoff'. 1 Volt per Octave"},
    {L"Resonance", DR_IN, DT_FSAMPLE, L"5", L"", IO_AUDIO_RATE_INPUT, L"Emphasises the Cutoff frequency"},
    {L"Low Pass", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L""},
    {L"Hi Pass", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L""},
    {L"Band Pass", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L""},
    {L"Band Reject", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L""},
    {L"Freq Scale", DR_IN, DT_ENUM, L"0", L"1 Volt/Octave, 1 Volt/kHz ", IO_AUDIO_RATE_INPUT | IO_MINIMISED,
     L"Switches between 1 Volt per Octave or 1 Volt per kHz response."},
};

// Ten octaves are spread over 512 steps, centred on 440 Hz: entry 0 is 13.75 Hz, entry 256 is 440
// Hz and entry 512 is 14080 Hz. The cap at half the sample rate keeps an entry from exceeding pi
// at low rates.
float ug_filter_sv::CutoffEntry(int32_t i, float fs)
{
    const double hz = std::min(440.0 * std::exp2(10.0 * i / 512.0 - 5.0), 0.5 * fs);
    return (float)(2.0 * 3.141592653589793 * hz / fs);
}

// The largest coefficient allowed at resonance i / 512. It grows as the damping falls: 0.78 at i =
// 0, about 1.17 at 256 and about 1.89 at 511.
float ug_filter_sv::ResonanceLimitEntry(int32_t i)
{
    const float x = (float)i;
    return ((2.5e-5f * x + 0.009f) * x + 7.8f) * 0.1f;
}

float ug_filter_sv::ClampResonance(float r)
{
    return r > 0.0f ? std::min(r, kMaxResonance) : 0.0f; // NaN fails the test: 0
}

// The plugs are added in the order of the Pin enum, because the rest of the class finds them as
// plugs[PN_...]. A plug added out of turn would shift each later index.
void ug_filter_sv::CreateFixedPlugs()
{
    // Linear in its signal: polyphony does not pass through it.
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &signal)->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT;
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &pitch);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &resonance);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &lowPass);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &hiPass);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &bandPass);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &bandReject);
    AddPlug(DR_IN, DT_ENUM, &freqScale);
}

void ug_filter_sv::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins,
               {Buffer(&signal), Buffer(&pitch), Buffer(&resonance), Buffer(&lowPass), Buffer(&hiPass),
                Buffer(&bandPass), Buffer(&bandReject), Value(&freqScale)});
}

void ug_filter_sv::open()
{
    // Only queued here: InitState can install a routine through TrySettle, which depends on the
    // tables and pointers that are set up further down.
    AddEventRunFunction<&ug_filter_sv::InitState>(clock);
    sampleRate = getSampleRate();
    // The negated test also catches NaN. The rate is a divisor in each coefficient, so it must be
    // positive.
    if (!(sampleRate > 0.0f))
        sampleRate = 44100.0f;

    // The entries depend on the sample rate, so the rate is part of the request. An instance that
    // receives a table already initialised uses it as it stands and skips the fill.
    CreateSharedLookup(L"ug_filter_sv Cutoff", &cutoffTable, (int32_t)sampleRate, kTableSize, true, true);
    if (cutoffTable && !cutoffTable->isInitialised())
    {
        for (int32_t i = 0; i < kTableSize; ++i)
            cutoffTable->SetValue(i, CutoffEntry(i, sampleRate));
        cutoffTable->setInitialised();
    }
    // This curve does not depend on the sample rate, hence -1 in place of a rate.
    CreateSharedLookup(L"ug_filter_sv Resonance Limit", &limitTable, -1, kTableSize, true, true);
    if (limitTable && !limitTable->isInitialised())
    {
        for (int32_t i = 0; i < kTableSize; ++i)
            limitTable->SetValue(i, ResonanceLimitEntry(i));
        limitTable->setInitialised();
    }
    // Plain pointers for the inner loops. A table that could not be had leaves null here, which
    // canRun reports and open answers with process_silent.
    cutoff = cutoffTable ? cutoffTable->floats() : nullptr;
    limits = limitTable ? limitTable->floats() : nullptr;

    ug_base::open();
    // Both flags end up true when no output is connected at all; ChooseProcess tests lowPassOnly
    // first, so that case runs as low-pass.
    lowPassOnly = highPassOnly = false;
    if (!plugs[PN_BAND_PASS]->isConnected() && !plugs[PN_BAND_REJECT]->isConnected())
    {
        lowPassOnly = !plugs[PN_HI_PASS]->isConnected();
        highPassOnly = !plugs[PN_LOW_PASS]->isConnected();
    }
    // Coefficients from the inputs' present values: a single-output routine
    // chosen before any pitch or resonance change must not run on the
    // construction placeholders.
    UpdateCoefficients();
    // The most general routine serves until the first state change calls ChooseProcess, since it
    // reads pitch and resonance per sample and writes all the outputs.
    setSubProcess<&ug_filter_sv::process_full<true, true>>();
    if (!canRun())
        setSubProcess<&ug_filter_sv::process_silent>();
}

void ug_filter_sv::InitState()
{
    // For a constant input v the recursion rests at L = v and B = 0. Starting L there spares the
    // outputs a swing from zero up to v.
    if (plugs[PN_SIGNAL]->state != ST_RUN)
    {
        const float v = plugs[PN_SIGNAL]->getValue();
        L = Finite(v) ? v : 0.0f;
    }
    // The input's first state may have come before this: settle now if it is static.
    if (!atRest)
        TrySettle(false);
}

// Reads the member limit, so limit must already match the present resonance; UpdateCoefficients
// sets it before calling.
float ug_filter_sv::CalcCutoff(float p) const
{
    if (!cutoff)
        return kMinCutoff;
    return std::min(SampleCutoff(p, PitchScaleOf(freqScale), cutoff, sampleRate), limit);
}

// Takes the held values of both inputs. With resonance 0.5, Q becomes 1, the index is 256 and
// limit is about 1.17; pitch 0.5 in volts per octave at 44100 Hz then gives F of about 0.0627,
// well under the limit.
void ug_filter_sv::UpdateCoefficients()
{
    if (!limits)
        return;
    const float r = ClampResonance(plugs[PN_RESONANCE]->getValue());
    Q = 2.0f - 2.0f * r;
    limit = limits[(int32_t)(512.0f * r)];
    F = std::min(CalcCutoff(plugs[PN_PITCH]->getValue()), limit);
}

// The order of the tests matters. A running resonance needs the full per-sample form even if one
// output is connected, and a high-pass-only filter with a running pitch falls through to
// process_full<true, false>, as there is no modulated high-pass routine.
void ug_filter_sv::ChooseProcess()
{
    if (!canRun())
        return; // stays silent
    const bool pitchRuns = plugs[PN_PITCH]->state == ST_RUN;
    const bool resRuns = plugs[PN_RESONANCE]->state == ST_RUN;
    if (resRuns) // the per-sample limit caps the per-sample cut-off, static or not
        setSubProcess<&ug_filter_sv::process_full<true, true>,
                      &ug_filter_sv::process_full_together<true, true>>();
    else if (lowPassOnly)
    {
        if (pitchRuns)
            setSubProcess<&ug_filter_sv::process_lp_modulated, &ug_filter_sv::process_lp_modulated_together>();
        else
            setSubProcess<&ug_filter_sv::process_lp_fixed,
                          &ug_filter_sv::process_fixed_together<kFixedLowPass>>();
    }
    else if (highPassOnly && !pitchRuns)
        setSubProcess<&ug_filter_sv::process_hp_fixed, &ug_filter_sv::process_fixed_together<kFixedHighPass>>();
    else if (pitchRuns) // clones of this one gain nothing together: it runs alone
        setSubProcess<&ug_filter_sv::process_full<true, false>>();
    else // static pitch and resonance: the coefficients of the last change
        setSubProcess<&ug_filter_sv::process_full<false, false>,
                      &ug_filter_sv::process_fixed_together<kFixedFull>>();
}

void ug_filter_sv::OnPlugStateChange(int64_t t, UPlug* plug, int32_t state)
{
    const int32_t i = plug->index;
    // A running input is left out because the loops then read it per sample. Q and limit still
    // have to be right when only the pitch runs, so a change of any of the three refreshes them
    // all.
    if ((i == PN_RESONANCE || i == PN_PITCH || i == PN_FREQ_SCALE) && state < ST_RUN)
        UpdateCoefficients();
    // The outputs are announced as running even when the input turns static, because the filter
    // goes on ringing after that. process_static sends the stop once the tail is over.
    if (i == PN_SIGNAL)
        for (int32_t k = PN_LOW_PASS; k <= PN_BAND_REJECT; ++k)
            plugs[k]->TransmitState(t, ST_RUN);
    // Has to come before Check, which may replace the chosen routine with process_static; in the
    // other order that choice would be overwritten.
    ChooseProcess();
    // A filter that is already awake has a check queued, so only one leaving rest starts a chain
    // of checks.
    if (atRest)
    {
        atRest = false;
        // Waking from rest the buffers still hold the rest value, so equal
        // samples there say nothing about the new input: only the states count.
        Check(false);
    }
}

// L and B feed back into themselves, so a single NaN or infinity would otherwise spoil all later
// output. Each is reset separately, and a finite one keeps its value.
void ug_filter_sv::ClearNonFinite()
{
    if (!Finite(L))
        L = 0.0f;
    if (!Finite(B))
        B = 0.0f;
}

void ug_filter_sv::CheckState() { Check(true); }

void ug_filter_sv::Check(bool outputsLive)
{
    ClearNonFinite();
    // Ends the chain: a check that was still queued when the filter settled does nothing more.
    if (atRest)
        return;
    // Not settled yet, so look again after one second's worth of samples.
    if (!TrySettle(outputsLive))
        AddEventRunFunction<&ug_filter_sv::CheckState>(clock + (int64_t)sampleRate);
}

// Switches to constant output if the input is static and the filter has converged. Two
// neighbouring output samples being equal is one proof, and L and B lying within 1e-6 in total of
// their resting values is the other. The first is used only if outputsLive says that the buffers
// belong to the present input.
bool ug_filter_sv::TrySettle(bool outputsLive)
{
    UPlug* in = plugs[PN_SIGNAL];
    if (in->state == ST_RUN)
        return false;
    const float v = in->getValue();
    const float d = std::fabs(L - v) + std::fabs(B);
    const int32_t size = master ? master->getBlockSize() : 1;
    // i is the present position in the block and j the sample before it, wrapping round: with 64
    // samples, position 0 compares samples 0 and 63.
    const int32_t i = std::clamp(getBlockPosition(), 0, size - 1);
    const int32_t j = i > 0 ? i - 1 : size - 1;
    // The buffer of the output the running routine writes; the high-pass
    // routine leaves "Low Pass" alone, so its stale samples prove nothing.
    const float* out = lowPass;
    if (highPassOnly && plugs[PN_PITCH]->state != ST_RUN && plugs[PN_RESONANCE]->state != ST_RUN)
        out = hiPass;
    // The distance test is negated so that a NaN in d counts as not settled.
    if (!(outputsLive && out && out[i] == out[j]) && !(d < 1e-6f))
        return false;
    // Snaps to the exact resting point, because process_static copies L to the outputs and a later
    // wake resumes from these values.
    L = Finite(v) ? v : 0.0f;
    B = 0.0f;
    atRest = true;
    ResetStaticCount();
    if (canRun())
        setSubProcess<&ug_filter_sv::process_static>();
    return true;
}

template <bool ModPitch, bool ModRes> void ug_filter_sv::process_full(int32_t o, int32_t n)
{
    const float* __restrict x = signal + o;
    const float* __restrict p = pitch + o;
    const float* __restrict res = resonance + o;
    float* __restrict lp = lowPass + o;
    float* __restrict hp = hiPass + o;
    float* __restrict bp = bandPass + o;
    float* __restrict br = bandReject + o;
    const PitchScale scale = PitchScaleOf(freqScale);
    const float* table = cutoff;
    const float* lim = limits;
    const float fs = sampleRate;
    float l = L, b = B;
    float h = F, q = Q, cap = limit;
    for (int32_t k = 0; k < n; ++k)
    {
        // Resonance comes before pitch, as cap bounds h in the next step.
        if constexpr (ModRes)
        {
            const float r = ClampResonance(res[k]);
            q = 2.0f - 2.0f * r;
            cap = lim[(int32_t)(512.0f * r)];
        }
        if constexpr (ModPitch)
            h = std::min(SampleCutoff(p[k], scale, table, fs), cap);
        // l moves with the old b, hi uses the new l, and b moves with that hi; another order would
        // be a different filter, with other stability limits. From rest with x = 1, h = 0.1 and q
        // = 1, the first sample gives l = 0, hi = 1, b = 0.1, and the second l = 0.01, hi = 0.89,
        // b = 0.189.
        l += h * b;
        lp[k] = l;
        const float hi = x[k] - q * b - l;
        hp[k] = hi;
        b += h * hi;
        bp[k] = b;
        // Equal to x[k] - q * b with b as it was before this sample's update.
        br[k] = hi + l;
    }
    L = l;
    B = b;
    ClearNonFinite();
}

// The same recursion as process_full with hi folded into the update of b. The other three buffers
// are not written and keep old samples, so this may run only while those outputs are unconnected.
void ug_filter_sv::process_lp_fixed(int32_t o, int32_t n)
{
    const float* __restrict x = signal + o;
    float* __restrict lp = lowPass + o;
    const float f = F, q = Q;
    float l = L, b = B;
    for (int32_t k = 0; k < n; ++k)
    {
        l += f * b;
        lp[k] = l;
        b += (x[k] - q * b - l) * f;
    }
    L = l;
    B = b;
    ClearNonFinite();
}

// Q and limit are read once per slice, so the resonance must be static here; only the cut-off
// follows its input.
void ug_filter_sv::process_lp_modulated(int32_t o, int32_t n)
{
    const float* __restrict x = signal + o;
    const float* __restrict p = pitch + o;
    float* __restrict lp = lowPass + o;
    const PitchScale scale = PitchScaleOf(freqScale);
    const float* table = cutoff;
    const float fs = sampleRate;
    const float q = Q, cap = limit;
    float l = L, b = B;
    for (int32_t k = 0; k < n; ++k)
    {
        const float h = std::min(SampleCutoff(p[k], scale, table, fs), cap);
        l += h * b;
        lp[k] = l;
        b += (x[k] - q * b - l) * h;
    }
    L = l;
    B = b;
    ClearNonFinite();
}

void ug_filter_sv::process_hp_fixed(int32_t o, int32_t n)
{
    const float* __restrict x = signal + o;
    float* __restrict hp = hiPass + o;
    const float f = F, q = Q;
    float l = L, b = B;
    for (int32_t k = 0; k < n; ++k)
    {
        // The low-pass state still has to advance although it is not written out, since hi is
        // computed from it.
        l += b * f;
        const float hi = x[k] - q * b - l;
        hp[k] = hi;
        b += hi * f;
    }
    L = l;
    B = b;
    ClearNonFinite();
}

// W clones' recursions in one loop, each sample computed exactly as the
// routine of the same form computes it alone (process_full<false, false>,
// process_lp_fixed, process_hp_fixed): the clones' chains overlap.
template <int Form, int W> void ug_filter_sv::FixedInterleaved(ug_base* const* m, int32_t o, int32_t n)
{
    ug_filter_sv* s[W];
    const float* x[W];
    float *lp[W], *hp[W], *bp[W], *br[W];
    float f[W], q[W], l[W], b[W];
    // The output pointers are formed for each Form, but only those the Form needs are written.
    for (int w = 0; w < W; ++w)
    {
        s[w] = static_cast<ug_filter_sv*>(m[w]);
        x[w] = s[w]->signal + o;
        lp[w] = s[w]->lowPass + o;
        hp[w] = s[w]->hiPass + o;
        bp[w] = s[w]->bandPass + o;
        br[w] = s[w]->bandReject + o;
        f[w] = s[w]->F;
        q[w] = s[w]->Q;
        l[w] = s[w]->L;
        b[w] = s[w]->B;
    }
    // Samples outside, clones inside: a clone's sample waits for its own previous one, but clones
    // do not depend on each other, so the processor can work on several at once.
    for (int32_t k = 0; k < n; ++k)
#pragma GCC unroll 4
        for (int w = 0; w < W; ++w)
        {
            if constexpr (Form == kFixedLowPass)
            {
                l[w] += f[w] * b[w];
                lp[w][k] = l[w];
                b[w] += (x[w][k] - q[w] * b[w] - l[w]) * f[w];
            }
            else if constexpr (Form == kFixedHighPass)
            {
                l[w] += b[w] * f[w];
                const float hi = x[w][k] - q[w] * b[w] - l[w];
                hp[w][k] = hi;
                b[w] += hi * f[w];
            }
            else
            {
                l[w] += f[w] * b[w];
                lp[w][k] = l[w];
                const float hi = x[w][k] - q[w] * b[w] - l[w];
                hp[w][k] = hi;
                b[w] += f[w] * hi;
                bp[w][k] = b[w];
                br[w][k] = hi + l[w];
            }
        }
    // Each clone gets back its own state and is cleared on its own, so a NaN in one does not touch
    // the others.
    for (int w = 0; w < W; ++w)
    {
        s[w]->L = l[w];
        s[w]->B = b[w];
        s[w]->ClearNonFinite();
    }
}

template <int Form>
void ug_filter_sv::process_fixed_together(ug_base* const* m, int32_t count, int32_t o, int32_t n)
{
    // The argument w carries the group size in its type, so W is a compile-time constant inside
    // the loop.
    InGroupsOfFour(
        m, count, [o, n](auto w, ug_base* const* g) { FixedInterleaved<Form, decltype(w)::value>(g, o, n); });
}

// W clones of process_full with per-sample coefficients in one loop, each
// clone's cut-off and resonance from its own inputs, each sample as alone.
template <bool ModPitch, bool ModRes, int W>
void ug_filter_sv::FullInterleaved(ug_base* const* m, int32_t o, int32_t n)
{
    ug_filter_sv* s[W];
    const float *x[W], *p[W], *res[W];
    float *lp[W], *hp[W], *bp[W], *br[W];
    PitchScale scale[W];
    const float *table[W], *lim[W];
    float fs[W], l[W], b[W], h[W], q[W], cap[W];
    for (int w = 0; w < W; ++w)
    {
        ug_filter_sv& f = *static_cast<ug_filter_sv*>(m[w]);
        s[w] = &f;
        x[w] = f.signal + o;
        p[w] = f.pitch + o;
        res[w] = f.resonance + o;
        lp[w] = f.lowPass + o;
        hp[w] = f.hiPass + o;
        bp[w] = f.bandPass + o;
        br[w] = f.bandReject + o;
        scale[w] = PitchScaleOf(f.freqScale);
        table[w] = f.cutoff;
        lim[w] = f.limits;
        fs[w] = f.sampleRate;
        l[w] = f.L;
        b[w] = f.B;
        // Starting values from the last UpdateCoefficients; whichever of them is not modulated
        // keeps its value through the slice.
        h[w] = f.F;
        q[w] = f.Q;
        cap[w] = f.limit;
    }
    for (int32_t k = 0; k < n; ++k)
#pragma GCC unroll 4
        for (int w = 0; w < W; ++w)
        {
            if constexpr (ModRes)
            {
                const float r = ClampResonance(res[w][k]);
                q[w] = 2.0f - 2.0f * r;
                cap[w] = lim[w][(int32_t)(512.0f * r)];
            }
            if constexpr (ModPitch)
                h[w] = std::min(SampleCutoff(p[w][k], scale[w], table[w], fs[w]), cap[w]);
            l[w] += h[w] * b[w];
            lp[w][k] = l[w];
            const float hi = x[w][k] - q[w] * b[w] - l[w];
            hp[w][k] = hi;
            b[w] += h[w] * hi;
            bp[w][k] = b[w];
            br[w][k] = hi + l[w];
        }
    for (int w = 0; w < W; ++w)
    {
        s[w]->L = l[w];
        s[w]->B = b[w];
        s[w]->ClearNonFinite();
    }
}

template <bool ModPitch, bool ModRes>
void ug_filter_sv::process_full_together(ug_base* const* m, int32_t count, int32_t o, int32_t n)
{
    InGroupsOfTwo(m, count, [o, n](auto w, ug_base* const* g) {
        FullInterleaved<ModPitch, ModRes, decltype(w)::value>(g, o, n);
    });
}

// W clones of process_lp_modulated in one loop, each sample as alone.
template <int W> void ug_filter_sv::LpModulatedInterleaved(ug_base* const* m, int32_t o, int32_t n)
{
    ug_filter_sv* s[W];
    const float *x[W], *p[W];
    float* lp[W];
    PitchScale scale[W];
    const float* table[W];
    float fs[W], q[W], cap[W], l[W], b[W];
    for (int w = 0; w < W; ++w)
    {
        ug_filter_sv& f = *static_cast<ug_filter_sv*>(m[w]);
        s[w] = &f;
        x[w] = f.signal + o;
        p[w] = f.pitch + o;
        lp[w] = f.lowPass + o;
        scale[w] = PitchScaleOf(f.freqScale);
        table[w] = f.cutoff;
        fs[w] = f.sampleRate;
        q[w] = f.Q;
        cap[w] = f.limit;
        l[w] = f.L;
        b[w] = f.B;
    }
    for (int32_t k = 0; k < n; ++k)
#pragma GCC unroll 4
        for (int w = 0; w < W; ++w)
        {
            const float h = std::min(SampleCutoff(p[w][k], scale[w], table[w], fs[w]), cap[w]);
            l[w] += h * b[w];
            lp[w][k] = l[w];
            b[w] += (x[w][k] - q[w] * b[w] - l[w]) * h;
        }
    for (int w = 0; w < W; ++w)
    {
        s[w]->L = l[w];
        s[w]->B = b[w];
        s[w]->ClearNonFinite();
    }
}

void ug_filter_sv::process_lp_modulated_together(ug_base* const* m, int32_t count, int32_t o, int32_t n)
{
    InGroupsOfTwo(m, count,
                  [o, n](auto w, ug_base* const* g) { LpModulatedInterleaved<decltype(w)::value>(g, o, n); });
}

// The recursive routines and process_static use these pointers without testing them, so this must
// hold before one is installed. All four outputs are required, even when a single one is
// connected.
bool ug_filter_sv::canRun() const
{
    return cutoff && limits && signal && pitch && resonance && lowPass && hiPass && bandPass && bandReject;
}

void ug_filter_sv::process_silent(int32_t o, int32_t n)
{
    // Tested one by one, because some buffers may exist when canRun fails for another reason.
    for (float* out : {lowPass, hiPass, bandPass, bandReject})
        if (out)
            std::fill(out + o, out + o + n, 0.0f);
}

// The recursion's values at rest: with B = 0 and L equal to the input, hi is 0 and hi + l is L, so
// band reject carries the same constant as low-pass.
void ug_filter_sv::process_static(int32_t o, int32_t n)
{
    const float l = L;
    std::fill(lowPass + o, lowPass + o + n, l);
    std::fill(bandReject + o, bandReject + o + n, l);
    std::fill(hiPass + o, hiPass + o + n, 0.0f);
    std::fill(bandPass + o, bandPass + o + n, 0.0f);
    // The constants are written until the count that TrySettle reset runs out. The stop is stamped
    // with the first sample after this slice, as the slice itself has just been filled.
    staticCount -= n;
    if (staticCount <= 0)
    {
        setIdle();
        for (int32_t k = PN_LOW_PASS; k <= PN_BAND_REJECT; ++k)
            plugs[k]->TransmitState(clock + n, ST_STOP);
    }
}

} // namespace qx
