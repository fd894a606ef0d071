/*
 * Runs a one-pole recursion over an audio buffer, writing its state as the low-pass or the input
 * less that state as the high-pass. OnPlugStateChange directs it: it refreshes the coefficient g
 * from the pitch, announces a running output and picks the routine that fits the input states. The
 * state y passes between slices as a float, so one routine can take over where another stopped.
 * With both inputs static, the settling routines watch y approach the input, then hand over to
 * process_static, which writes a constant until its count runs out and then idles.
 */
#include "qx_vst/modules/synth/ug_filter_1pole.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"
#include "qx_vst/modules/synth/clone_groups.h"
#include "qx_vst/modules/synth/pitch_scale.h"

namespace qx {

namespace {
const bool registeredLp =
    InternalModules::Register(L"1 Pole LP", [] { return static_cast<ug_base*>(new ug_filter_1pole()); });
const bool registeredHp =
    InternalModules::Register(L"1 Pole HP", [] { return static_cast<ug_base*>(new ug_filter_1pole_hp()); });

constexpr float kTwoPi = 6.28318530717958647692f;

// The table read for a pitch already known to lie in 0..1.
inline float TableCoefficient(const float* t, float p)
{
    // A pitch of 0.5 gives x = 256 and reads the 440 Hz entry. A pitch of exactly 1 gives i = 512
    // and still reads t[513], so the table needs 514 entries. A pitch outside 0..1 would index
    // past the table, so callers test the range first.
    const float x = 512.0f * p;
    const int32_t i = (int32_t)x;
    return t[i] + (t[i + 1] - t[i]) * (x - (float)i);
}
} // namespace

// Rows stand in Pin order, as do the AddPlug calls and the getPinList entries. plugs[PN_...]
// relies on that, so a new pin has to go into the enum and all three lists at the same position.
const InternalPin ug_filter_1pole::kPins[PN_COUNT] = {
    {L"Signal", DR_IN, DT_FSAMPLE, L"0", L"", IO_LINEAR_INPUT, L""},
    {L"Pitch", DR_IN, DT_FSAMPLE, L"5", L"", IO_AUDIO_RATE_INPUT,
     L"Controls the Filter's 'Cutoff'. 1 Volt per Octave or 1 Volt / kHz switchable"},
    {L"Output", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L""},
    {L"Freq Scale", DR_IN, DT_ENUM, L"0", L"1 Volt/Octave, 1 Volt/kHz ", IO_AUDIO_RATE_INPUT | IO_MINIMISED,
     L"Switches between 1 Volt per Octave or 1 Volt per kHz response."},
};

void ug_filter_1pole::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &signal);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &pitch);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &output);
    AddPlug(DR_IN, DT_ENUM, &freqScale);
}

void ug_filter_1pole::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Buffer(&signal), Buffer(&pitch), Buffer(&output), Value(&freqScale)});
}

float ug_filter_1pole::FormulaCoefficient(float p) const
{
    const float fs = getSampleRate();
    // PitchToHz holds NaN, infinities and negative kHz to sane frequencies.
    float f = (float)PitchToHz(p, PitchScaleOf(freqScale));
    // The cut-off is held just under half the sample rate, where g is exp(-0.99 pi), about 0.045.
    // At 44100 Hz a cut-off of 440 Hz gives w / fs = 0.0627 and g = 0.939.
    const float limit = 0.495f * fs;
    if (!(f < limit))
        f = limit;
    const float w = kTwoPi * f;
    return std::exp(-w / fs);
}

float ug_filter_1pole::CalcCoefficient(float p) const
{
    // The table covers one scale and the range 0..1. NaN fails both comparisons and so takes the
    // formula, as does a filter whose curve is still null.
    if (curve && PitchScaleOf(freqScale) == PITCH_VOLT_PER_OCTAVE && p >= 0.0f && p <= 1.0f)
        return TableCoefficient(curve, p);
    return FormulaCoefficient(p);
}

void ug_filter_1pole::open()
{
    // Queued rather than called: InitState reads the signal plug when the event runs, and may then
    // replace the y = 0 set at the end of this function.
    AddEventRunFunction<&ug_filter_1pole::InitState>(clock);
    const float fs = getSampleRate();
    // The entries depend on the sample rate, so the whole-number rate is part of the key. The
    // first filter to find the table unfilled fills it for the others.
    CreateSharedLookup(L"1 pole l", &table, (int32_t)fs, kTableEntries, true, true);
    if (table && !table->isInitialised())
    {
        const double limit = 0.495 * (double)fs;
        for (int32_t i = 0; i < kTableEntries; ++i)
        {
            // Entry i holds g for the pitch i / 512: entry 0 is 13.75 Hz, entry 256 is 440 Hz and
            // entry 512 is 14080 Hz. Entry 513 serves the interpolation at the very top. The limit
            // is FormulaCoefficient's, so both ways agree at low sample rates too.
            const double f = std::min(440.0 * std::exp2(10.0 * i / 512.0 - 5.0), limit);
            table->SetValue(i, (float)std::exp(-2.0 * std::numbers::pi * f / (double)fs));
        }
        table->setInitialised();
    }
    curve = table ? table->floats() : nullptr;
    ug_base::open();
    y = 0.0f;
}

void ug_filter_1pole::InitState()
{
    // An input static from the start: begin settled on it, not ramping from 0.
    if (plugs[PN_SIGNAL]->state != ST_RUN)
    {
        const float v = plugs[PN_SIGNAL]->getValue();
        y = std::isfinite(v) ? v : 0.0f;
    }
}

void ug_filter_1pole::CheckState()
{
    // While the filter is awake each run posts the next, one second of samples later; at rest the
    // chain ends. checkPosted is cleared first because the event that led here is used up.
    ClearIfNotFinite();
    checkPosted = false;
    if (atRest)
        return;
    AddEventRunFunction<&ug_filter_1pole::CheckState>(clock + (int64_t)getSampleRate());
    checkPosted = true;
}

void ug_filter_1pole::OnPlugStateChange(int64_t, UPlug* plug, int32_t)
{
    // g follows the pitch's present value, which is all a static pitch needs. While the pitch
    // runs, the modulated routines work out a coefficient per sample and leave g alone.
    if (plug->index == PN_PITCH || plug->index == PN_FREQ_SCALE)
        g = CalcCoefficient(plugs[PN_PITCH]->getValue());
    // A settling filter still changes its output; and one leaving rest may too.
    if (plug->index == PN_SIGNAL || atRest)
        plugs[PN_OUTPUT]->TransmitState(clock, ST_RUN);
    ChooseProcess();
    if (atRest)
    {
        // atRest has to be cleared before the call, since CheckState stops at once for a resting
        // filter. If the filter rested and woke within the same second, the old event is still
        // queued and checkPosted prevents a second chain.
        atRest = false;
        if (!checkPosted)
            CheckState();
    }
}

void ug_filter_1pole::ChooseProcess()
{
    // A running pitch outranks the signal's state, because a single g cannot follow it. With the
    // pitch static and the signal running, a second function is given that handles several clones
    // at once. With both static, the same recursion runs with a test for rest after it.
    if (plugs[PN_PITCH]->state == ST_RUN)
    {
        if (lowPass)
            setSubProcess<&ug_filter_1pole::process_lp_modulated>();
        else
            setSubProcess<&ug_filter_1pole::process_hp_modulated>();
    }
    else if (plugs[PN_SIGNAL]->state == ST_RUN)
    {
        if (lowPass)
            setSubProcess<&ug_filter_1pole::process_lp, &ug_filter_1pole::process_lp_together>();
        else
            setSubProcess<&ug_filter_1pole::process_hp, &ug_filter_1pole::process_hp_together>();
    }
    else if (lowPass)
        setSubProcess<&ug_filter_1pole::process_lp_settling>();
    else
        setSubProcess<&ug_filter_1pole::process_hp_settling>();
}

// Tested after every slice as well as once a second, so a non-finite input
// sample spoils no more than its own slice.
inline void ug_filter_1pole::ClearIfNotFinite()
{
    // y is the only memory between slices, so a NaN left here would pass through the recursion
    // into all later output.
    if (!std::isfinite(y))
        y = 0.0f;
}

// The pitch read per sample; the high-pass is the input less the low-pass.
template <bool HighPass> inline void ug_filter_1pole::RunModulated(int32_t o, int32_t n)
{
    const float* __restrict in = signal + o;
    const float* __restrict p = pitch + o;
    float* __restrict out = output + o;
    const float* t = curve;
    // The scale is read once per slice, but the range is tested per sample, since a modulated
    // pitch can leave 0..1 at any moment.
    const bool octave = t && PitchScaleOf(freqScale) == PITCH_VOLT_PER_OCTAVE;
    float s = y;
    for (int32_t i = 0; i < n; ++i)
    {
        const float pi = p[i];
        const float k = octave && pi >= 0.0f && pi <= 1.0f ? TableCoefficient(t, pi) : FormulaCoefficient(pi);
        const float x = in[i];
        // With k = 0.9, a state of 0 and an input of 1, s becomes 0.1: the low-pass writes 0.1 and
        // the high-pass 0.9.
        s = (s - x) * k + x;
        out[i] = HighPass ? x - s : s;
    }
    y = s;
    ClearIfNotFinite();
}

void ug_filter_1pole::process_lp_modulated(int32_t o, int32_t n) { RunModulated<false>(o, n); }

void ug_filter_1pole::process_hp_modulated(int32_t o, int32_t n) { RunModulated<true>(o, n); }

void ug_filter_1pole::process_lp(int32_t o, int32_t n)
{
    const float* __restrict in = signal + o;
    float* __restrict out = output + o;
    // Double precision within the slice, float between slices. Adding and removing 1e-18 rounds
    // away a state below about 1e-34, so a decaying tail reaches exactly 0 before it could become
    // a denormal float.
    const double k = g;
    double s = y;
    for (int32_t i = 0; i < n; ++i)
    {
        const double x = in[i];
        s = ((s - x) * k + x + 1e-18) - 1e-18; // flushes a vanishing state to 0
        out[i] = (float)s;
    }
    y = (float)s;
    ClearIfNotFinite();
}

void ug_filter_1pole::process_hp(int32_t o, int32_t n)
{
    const float* __restrict in = signal + o;
    float* __restrict out = output + o;
    // Float throughout, where process_lp uses double. RunInterleaved has to keep this type and
    // this order of operations to give equal samples.
    const float k = g;
    float s = y;
    for (int32_t i = 0; i < n; ++i)
    {
        const float x = in[i];
        s = (s - x) * k + x;
        out[i] = x - s;
    }
    y = s;
    ClearIfNotFinite();
}

// W clones' recursions in one loop, each sample of each clone computed
// exactly as process_lp and process_hp compute it: the chains are
// independent, so they overlap instead of each waiting on its last sample.
template <bool HighPass, int W> void ug_filter_1pole::RunInterleaved(ug_base* const* m, int32_t o, int32_t n)
{
    using State = std::conditional_t<HighPass, float, double>;
    // The casts are unchecked, so m must hold filters of this class. Coefficients and states are
    // copied to locals and written back once, after the sample loop.
    ug_filter_1pole* f[W];
    const float* in[W];
    float* out[W];
    State k[W], s[W];
    for (int w = 0; w < W; ++w)
    {
        f[w] = static_cast<ug_filter_1pole*>(m[w]);
        in[w] = f[w]->signal + o;
        out[w] = f[w]->output + o;
        k[w] = f[w]->g;
        s[w] = f[w]->y;
    }
    for (int32_t i = 0; i < n; ++i)
#pragma GCC unroll 4 // the states stay in registers
        for (int w = 0; w < W; ++w)
        {
            const State x = in[w][i];
            if constexpr (HighPass)
            {
                s[w] = (s[w] - x) * k[w] + x;
                out[w][i] = x - s[w];
            }
            else
            {
                s[w] = ((s[w] - x) * k[w] + x + 1e-18) - 1e-18;
                out[w][i] = (float)s[w];
            }
        }
    for (int w = 0; w < W; ++w)
    {
        f[w]->y = (float)s[w];
        f[w]->ClearIfNotFinite();
    }
}

namespace {
using Double2 = double __attribute__((vector_size(16)));
using Float2 = float __attribute__((vector_size(8)));
using Float4 = float __attribute__((vector_size(16)));

// One step of process_lp's recursion on two clones, x in d's low half.
inline Double2 LowPassStep(Double2 s, Double2 k, Double2 d)
{
    // The order of operations is process_lp's; regrouping the terms would cancel the 1e-18 or
    // change the rounding.
    const Double2 tiny = {1e-18, 1e-18};
    return ((s - d) * k + d + tiny) - tiny;
}

// The low two floats widened, and two doubles narrowed into the low two
// (GCC makes single-sample conversions from the generic forms, clang the
// one instruction; clang has no such builtin).
inline Double2 WidenLow(Float4 f)
{
#if defined(__SSE2__) && !defined(__clang__)
    return __builtin_ia32_cvtps2pd(f);
#else
    return __builtin_convertvector(__builtin_shufflevector(f, f, 0, 1), Double2);
#endif
}
inline Float4 Narrow(Double2 d)
{
#if defined(__SSE2__) && !defined(__clang__)
    return __builtin_ia32_cvtpd2ps(d);
#else
    const Float2 f = __builtin_convertvector(d, Float2);
    return __builtin_shufflevector(f, f, 0, 1, 0, 1);
#endif
}
} // namespace

// The low-pass of 2 P clones, two to a register: more chains in flight than
// scalar registers hold, each lane the same double-precision steps as
// process_lp. Four samples of both clones of a pair are read and written at
// once, turned across in registers.
template <int P> void ug_filter_1pole::RunLowPassPairs(ug_base* const* m, int32_t o, int32_t n)
{
    constexpr int W = 2 * P;
    ug_filter_1pole* f[W];
    const float* in[W];
    float* out[W];
    for (int w = 0; w < W; ++w)
    {
        f[w] = static_cast<ug_filter_1pole*>(m[w]);
        in[w] = f[w]->signal + o;
        out[w] = f[w]->output + o;
    }
    Double2 k[P], s[P];
    for (int p = 0; p < P; ++p)
    {
        // Clone 2p sits in the low lane and clone 2p + 1 in the high lane; the loads, stores and
        // write-back below all rely on it.
        k[p] = Double2{f[2 * p]->g, f[2 * p + 1]->g};
        s[p] = Double2{f[2 * p]->y, f[2 * p + 1]->y};
    }
    // Groups of four samples first, the rest singly: n = 10 takes samples 0..7 here and 8 and 9 in
    // the second loop. The states carry over between the two.
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p)
        {
            // memcpy lets a slice start at any offset; reading through a Float4 pointer would
            // require 16-byte alignment.
            Float4 a, b;
            std::memcpy(&a, in[2 * p] + i, sizeof a);
            std::memcpy(&b, in[2 * p + 1] + i, sizeof b);
            const Float4 lo = __builtin_shufflevector(a, b, 0, 4, 1, 5); // a0 b0 a1 b1
            const Float4 hi = __builtin_shufflevector(a, b, 2, 6, 3, 7);
            Double2 y = s[p];
            y = LowPassStep(y, k[p], WidenLow(lo));
            const Float4 r0 = Narrow(y);
            // The recursion must take its samples in order, one of each clone per step. WidenLow
            // sees the low two floats alone, so a1 and b1 are moved down first.
            y = LowPassStep(y, k[p], WidenLow(__builtin_shufflevector(lo, lo, 2, 3, 2, 3)));
            const Float4 r1 = Narrow(y);
            y = LowPassStep(y, k[p], WidenLow(hi));
            const Float4 r2 = Narrow(y);
            y = LowPassStep(y, k[p], WidenLow(__builtin_shufflevector(hi, hi, 2, 3, 2, 3)));
            const Float4 r3 = Narrow(y);
            s[p] = y;
            // Each of r0..r3 holds one output of both clones in its low half. Joined in pairs they
            // alternate a and b, so elements 0 and 2 of each half make up clone a's four samples,
            // and 1 and 3 clone b's.
            const Float4 rlo = __builtin_shufflevector(r0, r1, 0, 1, 4, 5); // a0 b0 a1 b1
            const Float4 rhi = __builtin_shufflevector(r2, r3, 0, 1, 4, 5);
            const Float4 ra = __builtin_shufflevector(rlo, rhi, 0, 2, 4, 6);
            const Float4 rb = __builtin_shufflevector(rlo, rhi, 1, 3, 5, 7);
            std::memcpy(out[2 * p] + i, &ra, sizeof ra);
            std::memcpy(out[2 * p + 1] + i, &rb, sizeof rb);
        }
    for (; i < n; ++i)
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p)
        {
            s[p] = LowPassStep(s[p], k[p],
                               __builtin_convertvector((Float2{in[2 * p][i], in[2 * p + 1][i]}), Double2));
            const Float2 r = __builtin_convertvector(s[p], Float2);
            out[2 * p][i] = r[0];
            out[2 * p + 1][i] = r[1];
        }
    for (int p = 0; p < P; ++p)
    {
        f[2 * p]->y = (float)s[p][0];
        f[2 * p + 1]->y = (float)s[p][1];
    }
    for (int w = 0; w < W; ++w)
        f[w]->ClearIfNotFinite();
}

template <bool HighPass>
void ug_filter_1pole::RunTogether(ug_base* const* m, int32_t count, int32_t o, int32_t n)
{
    if constexpr (!HighPass)
    {
        // Thirteen low-pass clones run as one block of eight and leave five for InGroupsOfFour; a
        // high-pass sends its full count there. The group width arrives in the type of w, so it is
        // a compile-time constant.
        constexpr int P = 4;
        for (; count >= 2 * P; count -= 2 * P, m += 2 * P)
            RunLowPassPairs<P>(m, o, n);
    }
    InGroupsOfFour(m, count, [o, n](auto w, ug_base* const* g) {
        RunInterleaved<HighPass, decltype(w)::value>(g, o, n);
    });
}

void ug_filter_1pole::process_lp_together(ug_base* const* m, int32_t count, int32_t o, int32_t n)
{
    RunTogether<false>(m, count, o, n);
}

void ug_filter_1pole::process_hp_together(ug_base* const* m, int32_t count, int32_t o, int32_t n)
{
    RunTogether<true>(m, count, o, n);
}

void ug_filter_1pole::Settle(float b)
{
    // The last small difference is dropped, so the constant written from the next slice on is
    // exactly b for a low-pass.
    y = b;
    atRest = true;
    ResetStaticCount();
    setSubProcess<&ug_filter_1pole::process_static>();
}

void ug_filter_1pole::process_lp_settling(int32_t o, int32_t n)
{
    process_lp(o, n);
    // The signal is static here, so its first sample stands for the slice. Rest comes when another
    // step would leave y unchanged, or when y is within 1e-6 of b. Large inputs need the first
    // test: floats just above 16 are about 1.9e-6 apart, so y can stall further away than the
    // second test allows.
    const float b = signal[o];
    if (!std::isfinite(b))
        Settle(0.0f); // a constant that is no number rests at 0
    else if ((y - b) * g + b == y || std::fabs(b - y) < 1e-6f)
        Settle(b);
}

void ug_filter_1pole::process_hp_settling(int32_t o, int32_t n)
{
    process_hp(o, n);
    // Here the output is the remaining difference, so the first test asks whether that difference
    // times g has reached 0. process_static then writes plain zeros.
    const float b = signal[o];
    if (!std::isfinite(b))
        Settle(0.0f);
    else if ((y - b) * g == 0.0f || std::fabs(b - y) < 1e-6f)
        Settle(b);
}

void ug_filter_1pole::process_static(int32_t o, int32_t n)
{
    std::fill(output + o, output + o + n, lowPass ? y : 0.0f);
    // The stop is stamped clock + n because the slice just filled ends there. atRest stays true
    // while idle, so the next input change announces ST_RUN again and picks a new routine.
    staticCount -= n;
    if (staticCount <= 0)
    {
        setIdle();
        plugs[PN_OUTPUT]->TransmitState(clock + n, ST_STOP);
    }
}

} // namespace qx
