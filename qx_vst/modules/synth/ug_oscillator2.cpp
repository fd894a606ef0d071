/*
 * Generates table-based waves and two kinds of noise, with sync and phase modulation. The phase is
 * a 32-bit integer whose full range is one cycle, so wrapping is plain overflow. Plug changes
 * update the phase, increment or table set, and ChooseProcess then picks a routine specialised for
 * what streams. SelectTable swaps tables as the increment leaves the current one's window. Table
 * swaps and sync resets are both smoothed by rendering the same stretch twice from a saved running
 * state and blending the results.
 */
#include "qx_vst/modules/synth/ug_oscillator2.h"

#include "qx_vst/modules/pin_list.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "qx_vst/engine/graph/internal_modules.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"Oscillator", [] { return static_cast<ug_base*>(new ug_oscillator2()); });

// One generator for every instance, so two noise oscillators draw one
// sequence. Relaxed atomics: instances on other host threads may interleave
// draws but never tear the word.
std::atomic<uint32_t> noiseState{0};

inline float NoiseSample(uint32_t& s)
{
    // The low 23 bits become the mantissa of a float in 1..2, and subtracting 1.5 centres it to
    // -0.5..0.5. From state 0 the next word is 1013904223, whose low bits 7271263 give about
    // 0.367.
    s = s * 1664525u + 1013904223u;
    return fromBits(0x3F800000u | (s & 0x7FFFFFu)) - 1.5f;
}
} // namespace

const InternalPin ug_oscillator2::kPins[PN_COUNT] = {
    {L"Pitch", DR_IN, DT_FSAMPLE, L"5", L"100, 0, 10, 0", IO_AUDIO_RATE_INPUT,
     L"1 Volt per Octave, 5V = Middle A"},
    {L"Pulse Width", DR_IN, DT_FSAMPLE, L"5", L"", IO_AUDIO_RATE_INPUT,
     L"Width of rectangular pulse. -10 to 10 Volts = 0 to 100%"},
    {L"Waveform", DR_IN, DT_ENUM, L"1", L"Sine, Saw, Ramp, Triangle, Pulse,White Noise,Pink Noise",
     IO_AUDIO_RATE_INPUT, L"Selects different wave shapes"},
    {L"Audio Out", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L""},
    {L"Sync", DR_IN, DT_FSAMPLE, L"0", L"100, 0, 5, -5", IO_AUDIO_RATE_INPUT,
     L"Syncs this Oscillator to an external signal, usually another oscillator to produce a gnarly "
     L"sound."},
    {L"Phase Mod", DR_IN, DT_FSAMPLE, L"0", L"100, 0, 10, 0", IO_AUDIO_RATE_INPUT,
     L"Varies the phase (-5 to +5 Volts), used for yamaha style frequency modulation.  Don't work on "
     L"Pulse waveform."},
    {L"Freq Scale", DR_IN, DT_ENUM, L"0", L"1 Volt/Octave, 1 Volt/kHz ", IO_MINIMISED,
     L"Switches between 1 Volt per Octave or 1 Volt per kHz response."},
    {L"PM Depth", DR_IN, DT_FSAMPLE, L"5", L"100, 0, 10, 0", IO_AUDIO_RATE_INPUT,
     L"Varies the phase modulation depth (0 to 10 Volts)"},
    {L"Smooth Peaks (Gibbs Effect)", DR_IN, DT_BOOL, L"1", L"", IO_MINIMISED,
     L"Improves the Wave Appearance by rolling off upper harmonics, reduces wave 'brightness' "
     L"though."},
    {L"Sync X-Fade (Anti Alias)", DR_IN, DT_BOOL, L"1", L"", IO_MINIMISED,
     L"Reduces Alias noise when Syncing at Audio rates. Can be disabled to provide precise note-on "
     L"phase sync (usefull for phase modulation patches)"},
};

void ug_oscillator2::CreateFixedPlugs()
{
    // The plugs are added in the order of kPins, and the code addresses them by index, so both
    // lists must change together.
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &pitchBuf);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &pulseWidthBuf);
    AddPlug(DR_IN, DT_ENUM, &waveform);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &outBuf);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &syncBuf);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &phaseModBuf);
    AddPlug(DR_IN, DT_ENUM, &freqScale);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &pmDepthBuf);
    AddPlug(DR_IN, DT_BOOL, &smoothPeaks);
    AddPlug(DR_IN, DT_BOOL, &syncCrossFade);
}

void ug_oscillator2::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins,
               {Buffer(&pitchBuf), Buffer(&pulseWidthBuf), Value(&waveform), Buffer(&outBuf),
                Buffer(&syncBuf), Buffer(&phaseModBuf), Value(&freqScale), Buffer(&pmDepthBuf),
                Value(&smoothPeaks), Value(&syncCrossFade)});
}

namespace {
using Float4 = float __attribute__((vector_size(16)));
using UInt4 = uint32_t __attribute__((vector_size(16)));
using Float2 = float __attribute__((vector_size(8)));

inline UInt4 PhasesFrom(uint32_t ph, uint32_t inc) { return UInt4{ph, ph + inc, ph + 2 * inc, ph + 3 * inc}; }

// wave_table::Read at four phases.
inline Float4 ReadAt(const float* s, UInt4 p)
{
    // The top 9 bits select one of 512 steps and the other 23 are the fraction between neighbours.
    // Phase 0x00C00000 gives index 1 and fraction 0.5. Index 511 also reads s[512], so a table
    // needs one entry past its last step.
    const UInt4 i = p >> 23;
    Float4 t;
    // Placed under the exponent of 1.0, the fraction bits form a float in 1..2; subtracting 1
    // leaves the fraction without an integer conversion.
    const UInt4 tb = (p & 0x7FFFFFu) | 0x3F800000u;
    std::memcpy(&t, &tb, sizeof t);
    t -= 1.0f;
    Float2 q0, q1, q2, q3; // s[i] and s[i + 1] of each lane
    std::memcpy(&q0, s + i[0], sizeof q0);
    std::memcpy(&q1, s + i[1], sizeof q1);
    std::memcpy(&q2, s + i[2], sizeof q2);
    std::memcpy(&q3, s + i[3], sizeof q3);
    // The pairs are regrouped so that a holds the four left neighbours and b the four right ones,
    // ready for one interpolation across all lanes.
    const Float4 lo = __builtin_shufflevector(q0, q1, 0, 1, 2, 3);
    const Float4 hi = __builtin_shufflevector(q2, q3, 0, 1, 2, 3);
    const Float4 a = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
    const Float4 b = __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
    return a + (b - a) * t;
}

// count (a multiple of four) samples of a table wave from phase ph.
template <bool Negate> void ReadFour(const float* s, uint32_t ph, uint32_t inc, int32_t count, float* dest)
{
    UInt4 p = PhasesFrom(ph, inc);
    // Each lane moves four samples ahead per step. The product may wrap, which only drops whole
    // cycles.
    const uint32_t step = 4 * inc;
#pragma GCC unroll 2 // eight samples per turn of the loop
    for (int32_t i = 0; i < count; i += 4)
    {
        Float4 y = ReadAt(s, p);
        if constexpr (Negate)
            y = -y;
        std::memcpy(dest + i, &y, sizeof y);
        p += step;
    }
}

// The same for the pulse of a static width: the saw at ph - po less the saw at ph.
void ReadFourPulses(const float* s, uint32_t ph, uint32_t inc, uint32_t po, int32_t count, float* dest)
{
    UInt4 p = PhasesFrom(ph, inc);
    const uint32_t step = 4 * inc;
    for (int32_t i = 0; i < count; i += 4)
    {
        // Two equal saws shifted by po cancel their slopes, leaving the two flat levels of a
        // pulse.
        const Float4 y = ReadAt(s, p - po) - ReadAt(s, p);
        std::memcpy(dest + i, &y, sizeof y);
        p += step;
    }
}
} // namespace

int32_t ug_oscillator2::PmOffset(float pm, float depth)
{
    // The product is in cycles: 0.5 times 0.5 is a quarter cycle, or 1073741824. The limit of a
    // million cycles keeps the scaled value well inside 64 bits, and the cast by way of int64_t
    // lets negative offsets wrap as well: -0.25 becomes 0xC0000000 as an unsigned word.
    const double d = (double)pm * (double)depth;
    if (!(std::fabs(d) < 1.0e6)) // NaN and absurd values: no offset
        return 0;
    // The fraction of a cycle, modulo 2^32.
    return (int32_t)(uint32_t)(int64_t)(d * 4294967296.0);
}

uint32_t ug_oscillator2::PulseOffset(float width)
{
    float w = width;
    // Limits the width to -0.99..0.99. At either end of the full range the two saws would coincide
    // and cancel to silence, and -1 would give 2^32, which does not fit the result. NaN counts as
    // 0.
    if (!(w >= -0.99f))
        w = std::isnan(w) ? 0.0f : -0.99f;
    if (w > 0.99f)
        w = 0.99f;
    // Width 0 gives half a cycle, 2147483648; width 0.5 gives a quarter.
    return (uint32_t)((1.0 - (double)w) * 2147483648.0);
}

// Kind: 0 sine, saw, triangle; 1 ramp (negated saw); 2 pulse of static width;
// 3 pulse of streaming width.
template <bool PitchRuns, bool PmRuns, int Kind> void ug_oscillator2::wave(int32_t o, int32_t n, float* dest)
{
    // With a streaming pitch the table is checked once per call, from the first sample. A fade
    // that this starts takes effect with the next call, since the routine already running keeps
    // its table; during a fade the check returns at once.
    if constexpr (PitchRuns)
        if (n > 0)
            SelectTable(PitchToIncrement(pitchBuf[o]));
    const float* s = wave_table::samples(playing);
    // The running values are held in locals for the loop; phase and pmOffset are written back at
    // the end.
    uint32_t ph = phase;
    uint32_t pm = (uint32_t)pmOffset;
    uint32_t inc = increment;
    uint32_t po = pulseOffset;
    int32_t start = 0;
    if constexpr (!PitchRuns && !PmRuns && Kind <= 2)
    {
        // At a steady increment each sample's phase is known ahead: four
        // samples per step, each read as the loop below reads it.
        const int32_t whole = n & ~3;
        if constexpr (Kind <= 1)
            ReadFour<Kind == 1>(s, ph, inc, whole, dest);
        else
            ReadFourPulses(s, ph, inc, po, whole, dest);
        ph += (uint32_t)whole * inc;
        start = whole;
    }
    for (int32_t i = start; i < n; ++i)
    {
        const int32_t k = o + i;
        float y;
        if constexpr (Kind <= 1)
        {
            y = wave_table::Read(s, ph);
            if constexpr (Kind == 1)
                y = -y;
        }
        else
        {
            if constexpr (Kind == 3)
                po = PulseOffset(pulseWidthBuf[k]);
            y = wave_table::Read(s, ph - po) - wave_table::Read(s, ph);
        }
        dest[i] = y;
        // The pitch at sample k sets the step from k to k + 1, after sample k has been written.
        if constexpr (PitchRuns)
            inc = PitchToIncrement(pitchBuf[k]);
        if constexpr (PmRuns)
        {
            // The phase already contains minus the previous offset, so only the change is added.
            // As the sums wrap, an offset passing a cycle boundary needs no special case.
            const uint32_t npm = (uint32_t)PmOffset(phaseModBuf[k], pmDepthBuf[k]);
            ph += inc + (pm - npm);
            pm = npm;
        }
        else
            ph += inc;
    }
    // increment is left alone even when the pitch streamed; OnPlugStateChange sets it once the
    // pitch is steady again.
    phase = ph;
    pmOffset = (int32_t)pm;
}

ug_oscillator2::WaveFn ug_oscillator2::WaveFor(bool p, bool m, int kind)
{
    // Indexed by streaming pitch, streaming phase modulation and kind, in that order; DirectFor
    // uses the same layout, so the two must stay in step.
    static const WaveFn table[2][2][4] = {
        {{&ug_oscillator2::wave<false, false, 0>, &ug_oscillator2::wave<false, false, 1>,
          &ug_oscillator2::wave<false, false, 2>, &ug_oscillator2::wave<false, false, 3>},
         {&ug_oscillator2::wave<false, true, 0>, &ug_oscillator2::wave<false, true, 1>,
          &ug_oscillator2::wave<false, true, 2>, &ug_oscillator2::wave<false, true, 3>}},
        {{&ug_oscillator2::wave<true, false, 0>, &ug_oscillator2::wave<true, false, 1>,
          &ug_oscillator2::wave<true, false, 2>, &ug_oscillator2::wave<true, false, 3>},
         {&ug_oscillator2::wave<true, true, 0>, &ug_oscillator2::wave<true, true, 1>,
          &ug_oscillator2::wave<true, true, 2>, &ug_oscillator2::wave<true, true, 3>}},
    };
    return table[p][m][kind];
}

ug_base::SubProcessFn ug_oscillator2::DirectFor(bool p, bool m, int kind)
{
// A lambda without captures converts to the plain function pointer that the engine calls, with the
// template arguments fixed at compile time.
#define QX_DIRECT(P, M, K)                                                                                   \
    [](ug_base* u, int32_t o, int32_t n) { static_cast<ug_oscillator2*>(u)->process_direct<P, M, K>(o, n); }
    static const SubProcessFn table[2][2][4] = {
        {{QX_DIRECT(false, false, 0), QX_DIRECT(false, false, 1), QX_DIRECT(false, false, 2),
          QX_DIRECT(false, false, 3)},
         {QX_DIRECT(false, true, 0), QX_DIRECT(false, true, 1), QX_DIRECT(false, true, 2),
          QX_DIRECT(false, true, 3)}},
        {{QX_DIRECT(true, false, 0), QX_DIRECT(true, false, 1), QX_DIRECT(true, false, 2),
          QX_DIRECT(true, false, 3)},
         {QX_DIRECT(true, true, 0), QX_DIRECT(true, true, 1), QX_DIRECT(true, true, 2),
          QX_DIRECT(true, true, 3)}},
    };
#undef QX_DIRECT
    return table[p][m][kind];
}

void ug_oscillator2::SelectTable(uint32_t v)
{
    // One fade at a time: a request made meanwhile is ignored, and tableFade asks again when it
    // finishes.
    if (fadeLeft > 0)
        return;
    // While the increment stays inside the current table's window nothing is looked up, so the
    // frequent calls from a streaming pitch stay cheap.
    if (current && v >= windowFloor && v <= windowCeiling)
        return;
    if (!set || set->empty())
        return;
    // The last table of the set is tried first. If even its ceiling lies below the increment, the
    // silent table is used, provided there is one.
    const float* poorest = set->back().table->floats();
    const float* next = nullptr;
    if (wave_table::ceilingOf(poorest) < v && silence)
        next = silence->floats();
    else
    {
        // Walks from the back and takes the first table whose lower bound the increment reaches;
        // if none qualifies, the front table serves.
        for (auto it = set->rbegin(); it != set->rend(); ++it)
            if (wave_table::lowerBoundOf(it->table->floats()) <= v)
            {
                next = it->table->floats();
                break;
            }
        if (!next)
            next = set->front().table->floats();
    }
    windowFloor = wave_table::floorOf(next);
    windowCeiling = wave_table::ceilingOf(next);
    // With no table sounding there is nothing to fade from, so the new one is installed directly.
    if (!current)
    {
        current = playing = next;
        return;
    }
    // current keeps sounding until the fade is over; ChooseProcess brings the fading routine in.
    target = next;
    fadeLeft = kTableFade;
    ChooseProcess();
}

void ug_oscillator2::ChooseSet()
{
    switch (waveform)
    {
    case WS_WHITE_NOISE:
    case WS_PINK_NOISE: set = nullptr; break;
    case WS_SAW:
    case WS_RAMP:
    case WS_PULSE: set = smoothPeaks ? &sawSmooth : &saw; break;
    case WS_TRIANGLE: set = &triangle; break;
    default: set = &sine; break; // sine, and values outside the list
    }
    // Noise leaves current as it was, which is why ChooseProcess tests for noise before it looks
    // at current.
    if (!set)
        return;
    if (set->empty())
    {
        // Null pointers make ChooseProcess choose silence rather than read a missing table.
        current = playing = nullptr;
        return;
    }
    current = playing = set->front().table->floats();
    fadeLeft = 0;
    // The window is closed to 0..0, so any increment above 0 makes SelectTable search the new set
    // and fade over from its front table.
    windowFloor = windowCeiling = 0;
    increment = PitchToIncrement(plugs[PN_PITCH]->getValue());
    SelectTable(increment);
}

void ug_oscillator2::ChooseProcess()
{
    if (waveform == WS_WHITE_NOISE)
    {
        setSubProcess<&ug_oscillator2::process_white>();
        return;
    }
    if (waveform == WS_PINK_NOISE)
    {
        setSubProcess<&ug_oscillator2::process_pink>();
        return;
    }
    if (!current)
    {
        setSubProcess<&ug_oscillator2::process_silent>();
        return;
    }
    const bool pitchRuns = plugs[PN_PITCH]->state == ST_RUN;
    const bool pmRuns = plugs[PN_PHASE_MOD]->state == ST_RUN;
    int kind = 0;
    if (waveform == WS_RAMP)
        kind = 1;
    else if (waveform == WS_PULSE)
    {
        kind = plugs[PN_PULSE_WIDTH]->state == ST_RUN ? 3 : 2;
        // A steady width is converted once, here; kind 3 converts it for each sample.
        if (kind == 2)
            pulseOffset = PulseOffset(plugs[PN_PULSE_WIDTH]->getValue());
    }
    waveRoutine = WaveFor(pitchRuns, pmRuns, kind);
    // The sync routine stays installed after the Sync input goes steady until its crossfade has
    // run out; process_sync then calls back here to leave.
    if (plugs[PN_SYNC]->state == ST_RUN || syncFadeLeft > 0)
    {
        // A table fade can run inside the sync routine, so inner decides what each sync segment
        // renders.
        inner = fadeLeft > 0 ? &ug_oscillator2::tableFade : waveRoutine;
        setSubProcess<&ug_oscillator2::process_sync>();
    }
    else if (fadeLeft > 0)
        setSubProcess<&ug_oscillator2::process_table_fade>();
    else
        setSubProcess(DirectFor(pitchRuns, pmRuns, kind));
}

void ug_oscillator2::tableFade(int32_t o, int32_t n, float* dest)
{
    const int32_t m = std::min(n, fadeLeft);
    if (m > 0)
    {
        float old[kTableFade];
        // Both renderings must start from the same phase. Without the restore the new table would
        // begin m samples late and the blend would mix two different positions of the wave.
        const Running before = save();
        playing = current;
        (this->*waveRoutine)(o, m, old);
        restore(before);
        playing = target;
        (this->*waveRoutine)(o, m, dest);
        // The old table's weight is derived from the samples left, so a fade can span several
        // calls. With 20 left it starts at 1.0 and the first sample gets about 0.952; with 10 left
        // it starts at 0.5.
        float a = (float)fadeLeft * 0.05f;
        for (int32_t i = 0; i < m; ++i)
        {
            a -= 1.0f / 21.0f;
            dest[i] = dest[i] * (1.0f - a) + old[i] * a;
        }
        fadeLeft -= m;
        playing = current;
        if (fadeLeft == 0)
        {
            current = playing = target;
            const bool pitchRuns = plugs[PN_PITCH]->state == ST_RUN;
            // Pitch changes during the fade were ignored, so the choice is made again with the
            // latest increment. This may start another fade, which ChooseProcess then picks up.
            SelectTable(pitchRuns ? PitchToIncrement(pitchBuf[o + m - 1]) : increment);
            ChooseProcess();
        }
    }
    // The rest of the block follows on from the phase the new table reached.
    if (n > m)
        (this->*waveRoutine)(o + m, n - m, dest + m);
}

void ug_oscillator2::SyncReset(float b, float c, uint32_t inc, float pm, float depth)
{
    // Finds where the straight line from b to c crosses zero, as the part of a sample gone by
    // since: b = -0.1 and c = 0.3 give 0.75. Anything outside 0..1, NaN included, counts as 0.
    double r = (double)c / ((double)c - (double)b);
    if (!(r >= 0.0 && r <= 1.0))
        r = 0.0;
    const int32_t npm = PmOffset(pm, depth);
    // The phase restarts where it would be had the cycle begun at the crossing, 0.75 * inc in that
    // example, less the modulation offset that the phase always carries.
    const uint32_t fresh = (uint32_t)(r * (double)inc) - (uint32_t)npm;
    // Adding syncJump to the new phase gives back the old one, which lets syncSegment continue the
    // interrupted wave for the crossfade.
    syncJump = phase - fresh;
    phase = fresh;
    pmOffset = npm;
    if (syncCrossFade)
        syncFadeLeft = kSyncFade;
}

void ug_oscillator2::syncSegment(int32_t o, int32_t n)
{
    while (n > 0)
    {
        if (syncFadeLeft <= 0)
        {
            runInner(o, n, outBuf + o);
            return;
        }
        const int32_t m = std::min(n, syncFadeLeft);
        float old[kSyncFade];
        const Running before = save();
        // The first rendering only supplies the outgoing wave; restore then puts the state back,
        // so the phase goes on from the second.
        phase += syncJump; // as if the reset had not happened
        runInner(o, m, old);
        restore(before);
        runInner(o, m, outBuf + o);
        // With 4 samples left g starts at 1, and the old wave is weighted 0.8, 0.6, 0.4 and 0.2.
        // Starting from the remaining count lets the fade continue in a later segment or block.
        float g = (float)syncFadeLeft * 0.25f;
        for (int32_t i = 0; i < m; ++i)
        {
            g -= 0.2f;
            outBuf[o + i] = outBuf[o + i] * (1.0f - g) + old[i] * g;
        }
        syncFadeLeft -= m;
        o += m;
        n -= m;
    }
}

void ug_oscillator2::process_sync(int32_t o, int32_t n)
{
    const float* sy = syncBuf;
    const int32_t end = o + n;
    int32_t i = o;
    while (i < end)
    {
        int32_t j = i;
        // Finds the end of the stretch with unchanged sync level. The stretch may be empty, which
        // syncSegment accepts.
        while (j < end && (sy[j] > 0.0f) == syncHigh)
            ++j;
        syncSegment(i, j - i);
        if (j == end)
            break;
        if (!syncHigh)
        {
            // At the first sample of a block the value before the edge comes from the previous
            // block, hence previousSync.
            const float b = j > o ? sy[j - 1] : previousSync;
            const uint32_t inc = plugs[PN_PITCH]->state == ST_RUN ? PitchToIncrement(pitchBuf[j]) : increment;
            SyncReset(b, sy[j], inc, phaseModBuf[j], pmDepthBuf[j]);
        }
        syncHigh = sy[j] > 0.0f;
        i = j;
    }
    if (n > 0)
        previousSync = sy[end - 1];
    // Once Sync is steady and no crossfade is left, the cheaper direct routine can take over.
    if (syncFadeLeft <= 0 && plugs[PN_SYNC]->state != ST_RUN)
        ChooseProcess();
}

void ug_oscillator2::process_silent(int32_t o, int32_t n) { std::fill(outBuf + o, outBuf + o + n, 0.0f); }

void ug_oscillator2::process_white(int32_t o, int32_t n)
{
    // The shared word is loaded and stored once per block, with the steps in between made on a
    // local copy.
    uint32_t s = noiseState.load(std::memory_order_relaxed);
    float* out = outBuf + o;
    for (int32_t i = 0; i < n; ++i)
        out[i] = NoiseSample(s);
    noiseState.store(s, std::memory_order_relaxed);
}

void ug_oscillator2::process_pink(int32_t o, int32_t n)
{
    uint32_t s = noiseState.load(std::memory_order_relaxed);
    // Pink noise is the sum of six one-pole low-pass filters fed with the same white sample, the
    // slowest keeping 0.997 of its value per sample. Their states persist between blocks, so the
    // noise runs on without a jump.
    float b0 = pink[0], b1 = pink[1], b2 = pink[2], b3 = pink[3], b4 = pink[4], b5 = pink[5];
    float* out = outBuf + o;
    for (int32_t i = 0; i < n; ++i)
    {
        const float w = NoiseSample(s);
        b0 = 0.997f * b0 + 0.029591f * w;
        b1 = 0.985f * b1 + 0.032534f * w;
        b2 = 0.95f * b2 + 0.048056f * w;
        b3 = 0.85f * b3 + 0.090579f * w;
        b4 = 0.62f * b4 + 0.10899f * w;
        b5 = 0.25f * b5 + 0.255784f * w;
        out[i] = b0 + b1 + b2 + b3 + b4 + b5;
    }
    pink[0] = b0, pink[1] = b1, pink[2] = b2, pink[3] = b3, pink[4] = b4, pink[5] = b5;
    noiseState.store(s, std::memory_order_relaxed);
}

void ug_oscillator2::open()
{
    ug_base::open();
    sampleRate = getSampleRate();
    MakePitchLookup(this, &pitchLookup);
    pitchTable = pitchLookup ? reinterpret_cast<const uint32_t*>(pitchLookup->integers()) : nullptr;
    if (sine.empty())
    {
        BuildWaveTables(this, sampleRate, sine, wave_table::kWaveSine, true);
        // The silent table is modelled on the first sine table and so has to come after it;
        // without one, null is passed.
        silence = MakeSilenceTable(this, sine.empty() ? nullptr : sine[0].table->floats());
    }
    // The first saw table's key is compared with the whole-number sample rate. The smooth saw and
    // the triangle have no test of their own and are rebuilt along with it.
    if (saw.empty() || saw[0].key != (int32_t)sampleRate)
    {
        BuildWaveTables(this, sampleRate, sawSmooth, wave_table::kWaveSaw, true);
        BuildWaveTables(this, sampleRate, saw, wave_table::kWaveSaw, false);
        BuildWaveTables(this, sampleRate, triangle, wave_table::kWaveTriangle, false);
    }
    // A table is in place before the first input value arrives.
    ChooseSet();
    ChooseProcess();
    AddEventRunFunction<&ug_oscillator2::Start>(clock);
}

void ug_oscillator2::Start()
{
    plugs[PN_OUT]->TransmitState(clock, ST_RUN);
    pmOffset = PmOffset(plugs[PN_PHASE_MOD]->getValue(), plugs[PN_PM_DEPTH]->getValue());
    // Starts the modulated wave at the beginning of its cycle: the phase carries minus the offset,
    // so pmOffset has to be computed first.
    phase = 0u - (uint32_t)pmOffset;
    // Takes the present sync level as the starting state, so an input that is already high does
    // not count as a rise.
    previousSync = plugs[PN_SYNC]->getValue();
    syncHigh = previousSync > 0.0f;
}

void ug_oscillator2::close()
{
    sine.clear();
    sawSmooth.clear();
    saw.clear();
    triangle.clear();
    // These point into the tables just cleared and must not outlive them.
    set = nullptr;
    current = target = playing = nullptr;
    ug_base::close();
}

void ug_oscillator2::OnPlugStateChange(int64_t, UPlug* plug, int32_t state)
{
    const bool tableWave = waveform != WS_WHITE_NOISE && waveform != WS_PINK_NOISE;
    switch (plug->index)
    {
    case PN_PHASE_MOD:
        if (state != ST_RUN)
        {
            const int32_t npm = PmOffset(plug->getValue(), plugs[PN_PM_DEPTH]->getValue());
            // Moves the phase by the change in offset, as the streaming loop does, so the wave
            // keeps its underlying position.
            phase += (uint32_t)pmOffset - (uint32_t)npm;
            pmOffset = npm;
        }
        break;
    case PN_SYNC:
        if (state != ST_RUN)
        {
            const float v = plug->getValue();
            // A steady input has no neighbouring samples to place the crossing between, so the
            // phase restarts exactly at the cycle start, less the modulation offset.
            if (!syncHigh && v > 0.0f)
            {
                const uint32_t fresh = 0u - (uint32_t)pmOffset;
                syncJump = phase - fresh;
                phase = fresh;
                if (syncCrossFade)
                    syncFadeLeft = kSyncFade;
            }
            syncHigh = v > 0.0f;
            previousSync = v;
        }
        break;
    case PN_PITCH:
    case PN_FREQ_SCALE:
        if (state != ST_RUN && tableWave)
        {
            // A changed frequency scale also needs the increment recomputed from the unchanged
            // pitch. Noise uses neither increment nor table, and ChooseSet computes both when a
            // table wave returns.
            increment = PitchToIncrement(plugs[PN_PITCH]->getValue());
            SelectTable(increment);
        }
        break;
    case PN_WAVEFORM:
    case PN_SMOOTH: ChooseSet(); break;
    default: break;
    }
    // Runs for every plug, since the choice depends on which inputs stream and on fades that the
    // cases above may have started.
    ChooseProcess();
}

} // namespace qx
