/*
 * Runs a signal through a resonant low-pass ladder and stops once the result no longer changes.
 * open() obtains the coefficient tables and clears the state. After that OnPlugStateChange()
 * refreshes p, k, scale and r when a control changes, picks the process function that suits the
 * plug states and, on leaving rest, starts the chain of CheckState() events. The filtering
 * functions copy the state members into a Ladder, step it per sample and copy it back, so the
 * members are current only between slices. CheckState() re-posts itself until the output block is
 * constant, then idles the module.
 */
#include "qx_vst/modules/synth/ug_filter_biquad.h"

#include <algorithm>
#include <cmath>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"
#include "qx_vst/modules/synth/clone_groups.h"
#include "qx_vst/modules/synth/pitch_scale.h"

namespace qx {

namespace {
// Registration happens as this constant is initialised, so the module can be made by name without
// other code referring to the class.
const bool registered =
    InternalModules::Register(L"Moog Filter", [] { return static_cast<ug_base*>(new ug_filter_biquad()); });

// exp of this is just under 4, so scale falls from about 4 at p = 0 (lowest cut-offs) to 1 at p =
// 1 (half the sample rate).
constexpr float kScaleExponent = 1.386249f;
constexpr float kRestThreshold = 1.5e-6f;
// Far past any useful feedback; keeps infinities out of the ladder.
constexpr float kMaxResonance = 100.0f;

// NaN becomes 0, no feedback; infinities end at plus or minus kMaxResonance.
inline float SaneResonance(float q)
{
    if (!(q == q))
        return 0.0f;
    return q < -kMaxResonance ? -kMaxResonance : (q > kMaxResonance ? kMaxResonance : q);
}

// Linear interpolation between entries i and i + 1, so i + 1 must exist. With x = 256.25 and i =
// 256 the result lies a quarter of the way from t[256] to t[257].
inline float TableRead(const float* t, float x, int32_t i)
{
    return t[i] + (t[i + 1] - t[i]) * (x - (float)i);
}

// p is the input gain of a stage, k its feedback (its pole sits at -k), and scale turns a
// resonance into the loop feedback r.
struct Coefficients
{
    float p, k, scale;
};

// The formula path: below 0 V in "1 Volt/Octave", and any "1 Volt/kHz" pitch.
inline Coefficients FromFormula(float pv, PitchScale ps, float fs)
{
    // The negated test also catches a NaN. At the limit F is 0.99 and k is 0.99584, still below 1,
    // which keeps each stage's pole inside the unit circle.
    float f = (float)PitchToHz(pv, ps);
    if (!(f < 0.495f * fs))
        f = 0.495f * fs;
    const float F = (2.0f * f) / fs;
    const float k = 3.6f * F - 1.6f * F * F - 1.0f;
    // With p = (k + 1) / 2 a stage's gain for a constant input, 2p / (1 + k), is exactly 1, so the
    // cut-off does not alter the level at DC.
    const float p = (k + 1.0f) * 0.5f;
    return {p, k, std::exp((1.0f - p) * kScaleExponent)};
}

// pv already made sane: finite and within -10..10.
inline Coefficients Calc(float pv, PitchScale ps, float fs, const float* scaleT, const float* kpT)
{
    // scaleT alone is tested because open() sets or clears both table pointers together.
    if (pv >= 0.0f && ps == PITCH_VOLT_PER_OCTAVE && scaleT)
    {
        // 512 steps cover 0 to 10 V. At 10 V x is 512 and TableRead also touches entry 513, which
        // is why the tables hold 514 entries.
        const float x = std::min(pv, 1.0f) * 512.0f;
        const int32_t i = (int32_t)x;
        const float k = TableRead(kpT, x, i);
        // p is derived from the interpolated k rather than read from a table, so the unity DC gain
        // also holds between entries.
        return {(k + 1.0f) * 0.5f, k, TableRead(scaleT, x, i)};
    }
    return FromFormula(pv, ps, fs);
}

// The cubic soft limit. Past sqrt(6) the cubic folds back with the opposite
// sign; the stage is set to 0 there instead, and so is a NaN.
inline float SoftLimit(float y)
{
    const float c = y - y * y * y * 0.16666667f;
    // y = 1 gives 0.833; y = 3 gives 3 - 4.5 = -1.5, whose sign differs, so 0 is returned. The
    // result peaks at about 0.943, reached at y = sqrt(2), which bounds the feedback signal. An
    // infinite y makes c a NaN and also ends as 0.
    return ((c < 0.0f) == (y < 0.0f) && c == c) ? c : 0.0f;
}

// The running state for one slice. The brace initialisers list the members by position, so a
// change of order here must be repeated at each of them.
struct Ladder
{
    float x1, y1, y1old, y2, y2old, y3, y3old, y4;

    inline float Step(float s, float p, float k, float r)
    {
        // y4 is still the previous sample's output here: the feedback loop has a delay of one
        // sample.
        const float x = s - r * y4;
        // Each stage averages its present and previous input and feeds back its own last output.
        // The old values must stay untouched until all four stages are done, since each stage
        // needs the previous output of the one before it.
        y1 = (x + x1) * p - k * y1;
        y2 = (y1 + y1old) * p - k * y2;
        y3 = (y2 + y2old) * p - k * y3;
        // The limited value is stored, so both this stage's recursion and the next sample's
        // feedback see it after limiting.
        y4 = SoftLimit((y3 + y3old) * p - k * y4);
        y1old = y1;
        y2old = y2;
        y3old = y3;
        x1 = x;
        return y4;
    }
};
} // namespace

// The rows stand in the order of the Pin enum, as do the plugs and the storage list below; the
// plugs are looked up by those indices.
const InternalPin ug_filter_biquad::kPins[PN_COUNT] = {
    {L"Signal", DR_IN, DT_FSAMPLE, L"0", L"", IO_LINEAR_INPUT, L""},
    {L"Pitch", DR_IN, DT_FSAMPLE, L"5", L"", IO_AUDIO_RATE_INPUT,
     L"Controls the Filter's 'Cutoff'. 1 Volt per Octave or 1 Volt / kHz switchable"},
    {L"Resonance", DR_IN, DT_FSAMPLE, L"5", L"", IO_AUDIO_RATE_INPUT, L"Emphasises the Cutoff frequency"},
    {L"Output", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L""},
    {L"Mode", DR_IN, DT_ENUM, L"0", L"4 Pole LP", IO_PRIVATE, L"Not used at present"},
    {L"Boost/Cut", DR_IN, DT_FSAMPLE, L"0", L"10,-10,10,-10", IO_AUDIO_RATE_INPUT | IO_PRIVATE,
     L"For Parametric Filters, +ve = boost, -ve = cut. NOT USED AT PRESENT"},
    {L"Freq Scale", DR_IN, DT_ENUM, L"0", L"1 Volt/Octave, 1 Volt/kHz ", IO_AUDIO_RATE_INPUT | IO_MINIMISED,
     L"Switches between 1 Volt per Octave or 1 Volt per kHz response."},
};

// Tabulates the same formulas as FromFormula() over the 0 to 10 V range of the octave scale, so
// Calc() needs no exponentials per sample there.
void ug_filter_biquad::FillTables(float fs, float* scaleT, float* kpT)
{
    for (int32_t i = 0; i < kTableEntries; ++i)
    {
        // Entry 0 is 13.75 Hz, entry 256 (5 V) is 440 Hz and entry 512 (10 V) is 14080 Hz. The
        // limit below only matters at low sample rates: at 22050 Hz it holds the top entries at
        // 11025 Hz.
        float f = (float)(440.0 * std::exp2(10.0 * i / 512.0 - 5.0));
        if (!(f < 0.5f * fs))
            f = 0.5f * fs;
        const float F = 2.0f * f / fs;
        const float k = 3.6f * F - 1.6f * F * F - 1.0f;
        const float p = (k + 1.0f) * 0.5f;
        scaleT[i] = std::exp((1.0f - p) * kScaleExponent);
        kpT[i] = k;
    }
}

void ug_filter_biquad::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &signal)->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT; // linear
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &pitch);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &resonance);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &output);
    AddPlug(DR_IN, DT_ENUM, &unusedMode);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &unusedBoostCut);
    AddPlug(DR_IN, DT_ENUM, &freqScale);
}

void ug_filter_biquad::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins,
               {Buffer(&signal), Buffer(&pitch), Buffer(&resonance), Buffer(&output), Value(&unusedMode),
                Buffer(&unusedBoostCut), Value(&freqScale)});
}

// Posts no check: atRest is true at first, and the first plug state change clears it and starts
// the checks.
void ug_filter_biquad::open()
{
    sampleRate = getSampleRate();
    // The rate is part of the key because the entries depend on it; instances at the same
    // whole-number rate share one pair.
    const int32_t key = (int32_t)sampleRate;
    CreateSharedLookup(L"Moog LP Scale", &scaleTable, key, kTableEntries, true, true);
    CreateSharedLookup(L"Moog LP kp", &kpTable, key, kTableEntries, true, true);
    if (scaleTable && kpTable && scaleTable->getSize() >= kTableEntries && kpTable->getSize() >= kTableEntries)
    {
        // Just the first instance at a rate fills the tables; later ones find them marked and read
        // them as they are.
        if (!scaleTable->isInitialised())
        {
            // Written straight, not through SetValue: its flush of tiny values
            // would put 0 where k is tiny but not zero.
            FillTables(sampleRate, scaleTable->floats(), kpTable->floats());
            scaleTable->setInitialised(); // stands for both
        }
        scaleEntries = scaleTable->floats();
        kpEntries = kpTable->floats();
    }
    else
        scaleEntries = kpEntries = nullptr; // the formulas serve every pitch
    ug_base::open();
    if (hasInputs())
        setSubProcess<&ug_filter_biquad::process_modulated>();
    else
        setSubProcess<&ug_filter_biquad::process_silent>();
    // The state starts silent and the coefficients start at 5 V on both controls, the default of
    // the two pins.
    ClearState();
    CalcCoefficients(0.5f, 0.5f);
}

void ug_filter_biquad::ClearState() { x1 = y1 = y1old = y2 = y2old = y3 = y3old = y4 = 0.0f; }

// A NaN in a recursive stage would feed itself for good and spread down the cascade, so one bad
// value clears the whole state.
void ug_filter_biquad::ClearIfNotFinite()
{
    if (!(std::isfinite(x1) && std::isfinite(y1) && std::isfinite(y1old) && std::isfinite(y2) &&
          std::isfinite(y2old) && std::isfinite(y3) && std::isfinite(y3old) && std::isfinite(y4)))
        ClearState();
}

// At 5 V pitch, octave scale and 44100 Hz, k is about -0.929, p 0.036 and scale 3.81, so a
// resonance of 0.5 gives r of about 1.90.
void ug_filter_biquad::CalcCoefficients(float pv, float q)
{
    const Coefficients c = Calc(SanePitch(pv), PitchScaleOf(freqScale), sampleRate, scaleEntries, kpEntries);
    p = c.p;
    k = c.k;
    scale = c.scale;
    r = scale * SaneResonance(q);
}

void ug_filter_biquad::OnPlugStateChange(int64_t t, UPlug* plug, int32_t)
{
    // process_fixed reads the stored coefficients as they stand, so they are refreshed before it
    // can be chosen below.
    if (plug->index == PN_RESONANCE || plug->index == PN_PITCH || plug->index == PN_FREQ_SCALE)
        CalcCoefficients(plugs[PN_PITCH]->getValue(), plugs[PN_RESONANCE]->getValue());
    if (plug->index == PN_SIGNAL)
        plugs[PN_OUTPUT]->TransmitState(t, ST_RUN);

    // The other process functions read the input buffers without a test, so missing buffers must
    // be ruled out first.
    if (!hasInputs())
        setSubProcess<&ug_filter_biquad::process_silent>();
    else if (plugs[PN_PITCH]->state == ST_RUN || plugs[PN_RESONANCE]->state == ST_RUN)
        setSubProcess<&ug_filter_biquad::process_modulated, &ug_filter_biquad::process_modulated_together>();
    else
        setSubProcess<&ug_filter_biquad::process_fixed, &ug_filter_biquad::process_fixed_together>();

    // A check is posted only on leaving rest; while awake one is already pending, so there is a
    // single chain of checks.
    if (atRest)
    {
        atRest = false;
        // Leaving rest the output moves again, whichever input woke it.
        if (plugs[PN_OUTPUT]->state != ST_RUN)
            plugs[PN_OUTPUT]->TransmitState(t, ST_RUN);
        AddEventRunFunction<&ug_filter_biquad::CheckState>(clock + 50);
    }
}

void ug_filter_biquad::process_modulated(int32_t o, int32_t n)
{
    const float* in = signal + o;
    const float* pv = pitch + o;
    const float* qv = resonance + o;
    float* out = output + o;
    const PitchScale ps = PitchScaleOf(freqScale);
    const float fs = sampleRate;
    const float* sT = scaleEntries;
    const float* kT = kpEntries;
    // Work is done on locals and stored after the loop. Starting c and rr from the members leaves
    // them unchanged when n is 0.
    Ladder l{x1, y1, y1old, y2, y2old, y3, y3old, y4};
    Coefficients c{p, k, scale};
    float rr = r;
    for (int32_t i = 0; i < n; ++i)
    {
        c = Calc(SanePitch(pv[i]), ps, fs, sT, kT);
        rr = c.scale * SaneResonance(qv[i]);
        out[i] = l.Step(in[i], c.p, c.k, rr);
    }
    x1 = l.x1, y1 = l.y1, y1old = l.y1old, y2 = l.y2, y2old = l.y2old;
    y3 = l.y3, y3old = l.y3old, y4 = l.y4;
    // The last sample's coefficients are kept, so process_fixed can carry on from them.
    p = c.p, k = c.k, scale = c.scale, r = rr;
    ClearIfNotFinite();
}

void ug_filter_biquad::process_fixed(int32_t o, int32_t n)
{
    const float* in = signal + o;
    float* out = output + o;
    const float cp = p, ck = k, cr = r;
    Ladder l{x1, y1, y1old, y2, y2old, y3, y3old, y4};
    for (int32_t i = 0; i < n; ++i)
        out[i] = l.Step(in[i], cp, ck, cr);
    x1 = l.x1, y1 = l.y1, y1old = l.y1old, y2 = l.y2, y2old = l.y2old;
    y3 = l.y3, y3old = l.y3old, y4 = l.y4;
    ClearIfNotFinite();
}

// W clones' ladders in one loop, each step exactly process_fixed's: the
// ladders are independent, so they overlap instead of each sample waiting on
// the last one's feedback.
template <int W> void ug_filter_biquad::FixedInterleaved(ug_base* const* m, int32_t o, int32_t n)
{
    ug_filter_biquad* f[W];
    const float* in[W];
    float* out[W];
    float cp[W], ck[W], cr[W];
    Ladder l[W];
    for (int w = 0; w < W; ++w)
    {
        f[w] = static_cast<ug_filter_biquad*>(m[w]);
        in[w] = f[w]->signal + o;
        out[w] = f[w]->output + o;
        cp[w] = f[w]->p;
        ck[w] = f[w]->k;
        cr[w] = f[w]->r;
        l[w] =
            Ladder{f[w]->x1, f[w]->y1, f[w]->y1old, f[w]->y2, f[w]->y2old, f[w]->y3, f[w]->y3old, f[w]->y4};
    }
    for (int32_t i = 0; i < n; ++i)
#pragma GCC unroll 4
        for (int w = 0; w < W; ++w)
            out[w][i] = l[w].Step(in[w][i], cp[w], ck[w], cr[w]);
    // Each clone is tested on its own, so a bad value in one does not clear its neighbours.
    for (int w = 0; w < W; ++w)
    {
        ug_filter_biquad& b = *f[w];
        b.x1 = l[w].x1, b.y1 = l[w].y1, b.y1old = l[w].y1old, b.y2 = l[w].y2, b.y2old = l[w].y2old;
        b.y3 = l[w].y3, b.y3old = l[w].y3old, b.y4 = l[w].y4;
        b.ClearIfNotFinite();
    }
}

void ug_filter_biquad::process_fixed_together(ug_base* const* m, int32_t count, int32_t o, int32_t n)
{
    // The width arrives as the type of w, which lets it serve as the template argument W.
    InGroupsOfFour(m, count,
                   [o, n](auto w, ug_base* const* g) { FixedInterleaved<decltype(w)::value>(g, o, n); });
}

// W clones of process_modulated in one loop: each clone's coefficients
// from its own inputs per sample, then its ladder's step, exactly as alone.
template <int W> void ug_filter_biquad::ModulatedInterleaved(ug_base* const* m, int32_t o, int32_t n)
{
    ug_filter_biquad* f[W];
    const float *in[W], *pv[W], *qv[W];
    float* out[W];
    PitchScale ps[W];
    float fs[W];
    const float *sT[W], *kT[W];
    Ladder l[W];
    Coefficients c[W];
    float rr[W];
    for (int w = 0; w < W; ++w)
    {
        ug_filter_biquad& b = *static_cast<ug_filter_biquad*>(m[w]);
        f[w] = &b;
        in[w] = b.signal + o;
        pv[w] = b.pitch + o;
        qv[w] = b.resonance + o;
        out[w] = b.output + o;
        // Pitch scale, rate and tables are taken per clone, so the clones need not agree on them.
        ps[w] = PitchScaleOf(b.freqScale);
        fs[w] = b.sampleRate;
        sT[w] = b.scaleEntries;
        kT[w] = b.kpEntries;
        l[w] = Ladder{b.x1, b.y1, b.y1old, b.y2, b.y2old, b.y3, b.y3old, b.y4};
        c[w] = Coefficients{b.p, b.k, b.scale};
        rr[w] = b.r;
    }
    for (int32_t i = 0; i < n; ++i)
#pragma GCC unroll 4
        for (int w = 0; w < W; ++w)
        {
            c[w] = Calc(SanePitch(pv[w][i]), ps[w], fs[w], sT[w], kT[w]);
            rr[w] = c[w].scale * SaneResonance(qv[w][i]);
            out[w][i] = l[w].Step(in[w][i], c[w].p, c[w].k, rr[w]);
        }
    for (int w = 0; w < W; ++w)
    {
        ug_filter_biquad& b = *f[w];
        b.x1 = l[w].x1, b.y1 = l[w].y1, b.y1old = l[w].y1old, b.y2 = l[w].y2, b.y2old = l[w].y2old;
        b.y3 = l[w].y3, b.y3old = l[w].y3old, b.y4 = l[w].y4;
        b.p = c[w].p, b.k = c[w].k, b.scale = c[w].scale, b.r = rr[w];
        b.ClearIfNotFinite();
    }
}

void ug_filter_biquad::process_modulated_together(ug_base* const* m, int32_t count, int32_t o, int32_t n)
{
    InGroupsOfTwo(m, count,
                  [o, n](auto w, ug_base* const* g) { ModulatedInterleaved<decltype(w)::value>(g, o, n); });
}

void ug_filter_biquad::process_silent(int32_t o, int32_t n)
{
    // hasInputs() is also false when the output buffer itself is missing.
    if (output)
        std::fill(output + o, output + o + n, 0.0f);
}

void ug_filter_biquad::CheckState()
{
    ClearIfNotFinite();
    if (atRest)
        return;
    // While the signal runs there is no point in comparing samples; look again in one second.
    if (plugs[PN_SIGNAL]->state == ST_RUN)
    {
        AddEventRunFunction<&ug_filter_biquad::CheckState>(clock + (int64_t)sampleRate);
        return;
    }
    const int32_t n = std::max(master ? master->getBlockSize() : 1, 1);
    if (std::fabs(x1) < kRestThreshold)
    {
        x1 = 0.0f;
        // A decaying tail shrinks for a long time without becoming constant. With the input at 0
        // and y4 at 1e-6, say, the small stage values are set to 0 and the output is judged four
        // blocks later. A y4 of exactly 0 goes straight to the test below.
        if (std::fabs(y4) < kRestThreshold && y4 != 0.0f && plugs[PN_SIGNAL]->getValue() == 0.0f)
        {
            y4 = 0.0f;
            for (float* y : {&y1, &y2, &y3})
                if (std::fabs(*y) < kRestThreshold)
                    *y = 0.0f;
            AddEventRunFunction<&ug_filter_biquad::CheckState>(clock + 4 * (int64_t)n);
            return;
        }
    }
    if (output)
    {
        const float first = output[0];
        // A NaN differs from itself, so it never counts as constant. A steady non-zero output
        // does: rest means unchanging, not silent.
        bool constant = first == first;
        for (int32_t i = 1; i < n && constant; ++i)
            constant = output[i] == first;
        if (constant)
        {
            // atRest ends the chain of checks, and the next plug state change relies on it to
            // start a new one.
            atRest = true;
            plugs[PN_OUTPUT]->TransmitState(clock, ST_STOP);
            setIdle();
            return;
        }
    }
    AddEventRunFunction<&ug_filter_biquad::CheckState>(clock + 4 * (int64_t)n);
}

} // namespace qx
