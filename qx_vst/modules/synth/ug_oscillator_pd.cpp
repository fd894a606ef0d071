/*
 * Generates each sample by turning a 32-bit phase into a position in the period, finding the
 * breakpoint segment around it and reading a cosine table at the mapped phase. open builds the
 * tables and constants; later plug changes refresh the fixed pitch step or the breakpoints, and
 * ChooseProcess then picks the routine that fits. process_wave works on local copies of phase, DC
 * estimate, slot and search index, and writes them back so that the next block continues the wave.
 */
#include "qx_vst/modules/synth/ug_oscillator_pd.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
// The constant exists for the side effect of its initialiser, which registers the factory during
// static initialisation.
const bool registered =
    InternalModules::Register(L"Phase Dist Osc", [] { return static_cast<ug_base*>(new ug_oscillator_pd()); });

using BP = ug_oscillator_pd::Breakpoint;

struct WaveSet
{
    int32_t count;
    bool resonant;
    BP points[ug_oscillator_pd::kMaxPerWave];
};

// Rows follow the Wave enum, because SetOf indexes them directly; each point is x0, y, slope. For
// Saw at depth 0.8 the middle point moves to 0.5 - 0.5 x 0.8 = 0.1, so half the cosine passes in
// the first tenth of the period.
const WaveSet kSets[ug_oscillator_pd::WV_COUNT] = {
    {3, false, {{0, 0, 0}, {0.5f, 0.5f, -0.5f}, {1, 1, 0}}}, // Saw
    {6,
     false,
     {{0, 0, 0}, {0, 0, 0.25f}, {0.5f, 0.5f, -0.25f}, {0.5f, 0.5f, 0.25f}, {1, 1, -0.25f}, {1, 1, 0}}}, // Square
    {4, false, {{0, 0, 0}, {0, 0, 0.5f}, {1, 1, -0.5f}, {1, 1, 0}}},    // Pulse
    {3, false, {{0, 0, 0}, {0.5f, 1, -0.5f}, {1, 2, 0}}},               // Dbl Sine
    {4, false, {{0, 0, 0}, {0.5f, 0.5f, 0}, {1, 1, -0.5f}, {1, 1, 0}}}, // Saw-Pulse
    {2, true, {{0, 0, 1}, {1, 0, 0}}},                                  // Reso1
    {3, true, {{0, 0, 0}, {0.5f, 0, 1}, {1, 0, 0}}},                    // Reso2
    {3, true, {{0, 0, 1}, {0.5f, 0, 1}, {1, 0, 0}}},                    // Reso3
};

constexpr float kPhaseScale = 4294967296.0f; // 2^32
constexpr float kG = 1.0f / 8388608.0f;      // 2^-23

// The cosine table read at a phase of v cycles (wrapping).
inline float CosineAt(const float* c, float v)
{
    // The 64-bit step lets v exceed one cycle: 2.25 keeps only its low 32 bits, a quarter cycle.
    // Converting an out-of-range float straight to uint32_t would be undefined.
    return wave_table::Read(c, (uint32_t)(int64_t)(v * kPhaseScale));
}
} // namespace

const InternalPin ug_oscillator_pd::kPins[PN_COUNT] = {
    {L"Pitch", DR_IN, DT_FSAMPLE, L"5", L"100, 0, 10, 0", IO_AUDIO_RATE_INPUT,
     L"1 Volt per Octave, 5V = Middle A"},
    {L"Modulation Depth", DR_IN, DT_FSAMPLE, L"5", L"", IO_AUDIO_RATE_INPUT,
     L"Controls Waveshape distortion. 0 to 10 Volts = 0 to 100%"},
    {L"Audio Out", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L""},
    {L"Wave1", DR_IN, DT_ENUM, L"0", L"Saw,Square,Pulse,Dbl Sine,Saw-Pulse,Reso1,Reso2,Reso3",
     IO_AUDIO_RATE_INPUT, L"Selects different wave shapes"},
    {L"Wave2", DR_IN, DT_ENUM, L"0", L"None=-1,Saw,Square,Pulse,Dbl Sine,Saw-Pulse,Reso1,Reso2,Reso3",
     IO_AUDIO_RATE_INPUT, L"Selects different wave shapes"},
    {L"Freq Scale", DR_IN, DT_ENUM, L"0", L"1 Volt/Octave, 1 Volt/kHz ", IO_MINIMISED,
     L"Switches between 1 Volt per Octave or 1 Volt per kHz response."},
};

// The result points into the static table. WV_NONE would also come back as Saw, so
// BuildBreakpoints tests Wave2 before it calls this.
const ug_oscillator_pd::Breakpoint* ug_oscillator_pd::SetOf(int32_t wave, int32_t& n, bool& res)
{
    // A stored project may hold any number: outside the list plays Saw.
    const WaveSet& s = kSets[wave >= 0 && wave < WV_COUNT ? wave : WV_SAW];
    n = s.count;
    res = s.resonant;
    return s.points;
}

void ug_oscillator_pd::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &pitchBuf);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &depthBuf);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &outBuf);
    AddPlug(DR_IN, DT_ENUM, &wave1);
    AddPlug(DR_IN, DT_ENUM, &wave2);
    AddPlug(DR_IN, DT_ENUM, &freqScale);
}

void ug_oscillator_pd::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins,
               {Buffer(&pitchBuf), Buffer(&depthBuf), Buffer(&outBuf), Value(&wave1), Value(&wave2),
                Value(&freqScale)});
}

void ug_oscillator_pd::BuildBreakpoints()
{
    int32_t n1 = 0, n2 = 0;
    bool r1 = false, r2 = false;
    const Breakpoint* s1 = SetOf(wave1, n1, r1);
    std::copy(s1, s1 + n1, bp);
    // The two sets lie back to back in bp. Square with Saw gives first = {0, 6}, last = {5, 8} and
    // count = 9.
    first[0] = 0;
    last[0] = n1 - 1;
    resonant[0] = r1;
    count = n1;
    // Outside its list Wave2 is None.
    if (wave2 >= 0 && wave2 < WV_COUNT)
    {
        const Breakpoint* s2 = SetOf(wave2, n2, r2);
        std::copy(s2, s2 + n2, bp + n1);
        first[1] = n1;
        last[1] = n1 + n2 - 1;
        resonant[1] = r2;
        count += n2;
    }
    else
    {
        // A start of 0 marks the second slot as absent; a real one starts at n1, which is at least
        // 2.
        first[1] = last[1] = 0;
        resonant[1] = false;
    }
    // The old index may lie outside the new set. The phase is kept, and the search in process_wave
    // walks on to the matching segment.
    slot = 0;
    index = 0;
}

void ug_oscillator_pd::open()
{
    sampleRate = getSampleRate();
    MakePitchLookup(this, &pitchLookup);
    pitchTable = pitchLookup ? reinterpret_cast<const uint32_t*>(pitchLookup->integers()) : nullptr;
    // One cosine for every sample rate: a single harmonic never aliases below its ceiling.
    if (cosineSet.empty())
        BuildWaveTables(this, -1.0f, cosineSet, wave_table::kWaveCosine, true);
    // Cleared first, so that a failed build leaves a null pointer, which ChooseProcess answers
    // with silence.
    cosine = nullptr;
    cosineCeiling = 0;
    if (!cosineSet.empty())
    {
        const float* record = cosineSet.front().table->floats();
        cosine = wave_table::samples(record);
        cosineCeiling = wave_table::ceilingOf(record);
    }
    ug_base::open();
    increment = 0;
    tooHigh = false;
    BuildBreakpoints();
    // Coefficient of a one-pole low-pass at about 7 Hz; at 44100 Hz it is roughly 0.000997.
    k = (float)(2.0 * std::sin(7.0 * std::numbers::pi / (double)sampleRate));
    dc = 0.0f;
    ChooseProcess();
    plugs[PN_OUT]->TransmitState(clock, ST_RUN);
}

void ug_oscillator_pd::close()
{
    // cosine points into a table of this set, so both are dropped together.
    cosineSet.clear();
    cosine = nullptr;
    ug_base::close();
}

void ug_oscillator_pd::OnPlugStateChange(int64_t, UPlug* plug, int32_t)
{
    switch (plug->index)
    {
    case PN_PITCH:
    case PN_FREQ_SCALE:
        // A streaming pitch is converted sample by sample in process_wave, so only a settled one
        // is converted here.
        if (plugs[PN_PITCH]->state != ST_RUN)
        {
            increment = Increment(plugs[PN_PITCH]->getValue());
            tooHigh = increment > cosineCeiling;
        }
        break;
    case PN_WAVE1:
    case PN_WAVE2: BuildBreakpoints(); break;
    default: break;
    }
    ChooseProcess();
}

void ug_oscillator_pd::ChooseProcess()
{
    // The order matters: process_silent writes to outBuf, so a missing output is handled first,
    // and tooHigh is looked at only after the streaming case because it is not updated while pitch
    // streams.
    if (!outBuf)
        setSubProcess<&ug_base::process_nothing>();
    else if (!pitchBuf || !depthBuf || !cosine)
        setSubProcess<&ug_oscillator_pd::process_silent>();
    else if (plugs[PN_PITCH]->state == ST_RUN)
        setSubProcess<&ug_oscillator_pd::process_wave<true>>();
    else if (tooHigh)
        setSubProcess<&ug_oscillator_pd::process_silent>();
    else
        setSubProcess<&ug_oscillator_pd::process_wave<false>>();
}

void ug_oscillator_pd::process_silent(int32_t o, int32_t n)
{
    // Phase and DC estimate stand still, so a lower pitch resumes the wave.
    std::fill(outBuf + o, outBuf + o + n, 0.0f);
}

template <bool PitchRuns> void ug_oscillator_pd::process_wave(int32_t o, int32_t n)
{
    const float* __restrict c = cosine;
    const float* __restrict depth = depthBuf;
    const float* __restrict pitch = pitchBuf;
    float* __restrict out = outBuf;
    const Breakpoint* b = bp;
    const float kk = k;
    const uint32_t top = cosineCeiling;
    uint32_t ph = phase;
    uint32_t inc = increment;
    float d0 = dc;
    int32_t s = slot;
    int32_t u = index;
    int32_t lo = first[s], hi = last[s];
    bool res = resonant[s];

    for (int32_t i = o; i < o + n; ++i)
    {
        if constexpr (PitchRuns)
        {
            inc = Increment(pitch[i]);
            if (inc > top)
            {
                // Skipping the rest of the loop freezes phase and DC estimate until the pitch
                // drops again.
                out[i] = 0.0f;
                continue;
            }
        }
        // NaN reads as 0, so the search below compares only numbers.
        float d = depth[i];
        d = d > 0.0f ? d : 0.0f;
        // The cap keeps moving points apart: Saw's middle point stops at 0.015 instead of reaching
        // 0, where its first segment would have no width.
        d = d < kMaxDepth ? d : kMaxDepth;
        const float sx = res ? 0.0f : d;
        // Dropping nine bits leaves 23, which a float holds exactly, so g is at most
        // 8388607/8388608. Converting all 32 bits could round up to 1.
        const float g = (float)(ph >> 9) * kG;
        // The x of the first and last breakpoints are 0 and 1 at any depth,
        // and g < 1: both walks stop inside the slot.
        while (u < hi - 1 && g >= b[u + 1].x0 + b[u + 1].slope * sx)
            ++u;
        // Within a cycle the phase only grows, but a change of depth can move a breakpoint to the
        // right past it, so the search must also step back.
        while (u > lo && g < b[u].x0 + b[u].slope * sx)
            --u;
        const float xa = b[u].x0 + b[u].slope * sx;
        const float xb = b[u + 1].x0 + b[u + 1].slope * sx;
        // Points that coincide, such as Square's first two at depth 0, are stepped over by the
        // comparisons above, so the divisor is not 0. Saw at depth 0.8 and g = 0.05 gives t = 0.5
        // and a cosine phase of 0.25.
        const float t = (g - xa) / (xb - xa);
        float y;
        if (res)
        {
            const float e = b[u].slope + (b[u + 1].slope - b[u].slope) * t;
            // A window value e of 1 gives the plain cosine and 0 a flat 0.5. The multiplier runs
            // from 1 to 10.7 cycles per period; each resonant window ends at 0, which fades out
            // the cycle left incomplete at the wrap.
            y = 0.5f - 0.5f * e + e * CosineAt(c, (10.0f * d + 1.0f) * g);
        }
        else
            y = CosineAt(c, b[u].y + (b[u + 1].y - b[u].y) * t);
        out[i] = y - d0;
        d0 += (y - d0) * kk;
        // Unsigned addition wraps, so a smaller sum means a finished period: 0xF0000000 +
        // 0x20000000 gives 0x10000000.
        const uint32_t before = ph;
        ph += inc;
        if (ph < before) // a new cycle: the other selector, if it plays
        {
            s = (s == 0 && first[1] != 0) ? 1 : 0;
            lo = first[s];
            hi = last[s];
            u = lo;
            res = resonant[s];
        }
    }
    phase = ph;
    dc = d0;
    slot = s;
    index = u;
    if constexpr (PitchRuns)
        increment = inc;
}

} // namespace qx
