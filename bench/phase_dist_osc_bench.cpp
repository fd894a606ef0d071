// 16 "Phase Dist Osc" instances in one graph (Saw and Square alternating per
// cycle at 5 V depth, a sink summing their outputs), with a static pitch and
// with a pitch swept per sample, against a hand-written loop of the same
// phase map, cosine read and DC blocker over 16 states doing the same copies
// and sum. Timed interleaved in one run; the last lines printed are the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "filter_bench_rig.h"
#include "interleaved.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/modules/synth/bits.h"
#include "qx_vst/modules/synth/ug_oscillator_pd.h"
#include "qx_vst/modules/synth/wave_tables.h"

using namespace qx;

namespace {

using namespace qx::bench;
using PD = ug_oscillator_pd;
// Plug texts are ten times these values: the patch's "5" for depth and for pitch is 0.5 here, so
// these two must change together with the texts in Patch.
constexpr float kDepth = 0.5f;
constexpr float kStaticPitch = 0.5f;

struct Patch : FilterGraph
{
    // Indexed by voice, as HandLoop::states is, so the check at the end can compare voice v with
    // voice v.
    std::vector<PD*> oscillators;

    // Connects every voice before start(); a swept pitch arrives as a stream from the rig's sweep
    // for that voice, a static one is just the plug's default.
    explicit Patch(bool modulated)
    {
        for (int v = 0; v < kVoices; ++v)
        {
            auto* o = static_cast<PD*>(make(InternalModules::Create(L"Phase Dist Osc")));
            oscillators.push_back(o);
            if (modulated)
            {
                ArraySource* p = source(inputs().sweep[(size_t)v]);
                ug_base::Connect(p->plugs[0], o->plugs[PD::PN_PITCH]);
            }
            else
                o->plugs[PD::PN_PITCH]->SetDefaultFromText("5");
            o->plugs[PD::PN_DEPTH]->SetDefaultFromText("5");
            o->plugs[PD::PN_WAVE1]->SetDefaultFromText("0");
            o->plugs[PD::PN_WAVE2]->SetDefaultFromText("1");
            o->plugs[PD::PN_FREQ_SCALE]->SetDefaultFromText("0");
            Sink* s = sink();
            ug_base::Connect(o->plugs[PD::PN_OUT], s->plugs[0]);
        }
        start();
    }
};

// The same oscillator by hand: per voice, the pitch copied to a block, the
// wave written, added to the mix.
struct HandLoop
{
    // A corner of the phase map: at depth d it lies at x0 + slope * d and maps to the warped phase
    // y.
    struct Point
    {
        float x0, y, slope;
    };
    // Saw (0..2), then Square (3..8).
    static constexpr Point kPoints[9] = {{0, 0, 0},           {0.5f, 0.5f, -0.5f}, {1, 1, 0},
                                         {0, 0, 0},           {0, 0, 0.25f},       {0.5f, 0.5f, -0.25f},
                                         {0.5f, 0.5f, 0.25f}, {1, 1, -0.25f},      {1, 1, 0}};
    // First and last corner of each slot, both inclusive. At d = 0.5 the Saw corners lie at 0,
    // 0.25 and 1, the Square ones at 0, 0.125, 0.375, 0.625, 0.875 and 1.
    static constexpr int kFirst[2] = {0, 3}, kLast[2] = {2, 8};
    struct State
    {
        uint32_t phase = 0;
        float dc = 0.0f;
        int slot = 0, u = 0;
    };
    // Must stay declared above pitch, out and mix: members are initialised in declaration order
    // and the constructor sizes those buffers with it.
    const int block = QxAudioMaster::BlockSizeFor(kHostBlock);
    bool modulated;
    std::vector<State> states{kVoices};
    // Sized in parentheses because braces would make a vector of one element holding the number.
    std::vector<uint32_t> lookup = std::vector<uint32_t>(wave_table::kPitchEntries);
    std::vector<float> cosine = std::vector<float>(514);
    std::vector<float> pitch, out, mix;
    // One-pole coefficient of the DC estimate, a corner of about 7 Hz.
    const float k = (float)(2.0 * std::sin(7.0 * M_PI / kRate));
    uint32_t ceiling = 0;
    int64_t clock = 0;

    explicit HandLoop(bool mod) : modulated(mod), pitch(block), out(block), mix(block)
    {
        // Phase increments per sample, 2^32 being one cycle, from 3520 Hz upwards in 512 steps per
        // octave, rounded to nearest.
        for (int i = 0; i < wave_table::kPitchEntries; ++i)
            lookup[(size_t)i] =
                (uint32_t)(uint64_t)std::floor(3520.0 * std::pow(2.0, i / 512.0) * 4294967296.0 / kRate + 0.5);
        for (int s = 0; s < 514; ++s)
            cosine[(size_t)s] = (float)(0.5 * std::cos(2.0 * M_PI * s / 512.0));
        // An increment of 2^31 is half the sample rate; the limit lies two semitones below that.
        ceiling = (uint32_t)(2147483648.0 * std::pow(2.0, -2.0 / 12.0));
    }
    // Reads the cosine at v cycles with linear interpolation. The top 9 bits of the phase pick the
    // entry, the low 23 become the fraction by way of a float's mantissa. v = 1 wraps to phase 0,
    // and entry 511 still has its neighbour 512. For example v = 0.25 gives entry 128, fraction 0.
    float read(float v) const
    {
        const uint32_t p = (uint32_t)(int64_t)(v * 4294967296.0f);
        const uint32_t i = p >> 23;
        const float t = fromBits(0x3F800000u | (p & 0x7FFFFFu)) - 1.0f;
        return cosine[i] + (cosine[i + 1] - cosine[i]) * t;
    }
    void voice(State& s, int n)
    {
        const uint32_t fixed = PitchToIncrement(lookup.data(), kStaticPitch, 0, kRate);
        // The upper limit keeps every segment that is read wider than zero: at d = 1 the first Saw
        // segment would have no width and the interpolation would divide by zero.
        float d = kDepth;
        d = d > 0.0f ? d : 0.0f;
        d = d < 0.97f ? d : 0.97f;
        for (int i = 0; i < n; ++i)
        {
            const uint32_t inc =
                modulated ? PitchToIncrement(lookup.data(), pitch[(size_t)i], 0, kRate) : fixed;
            // Too high a pitch is silent and freezes the voice: phase, slot and DC estimate stay
            // as they are until the pitch drops.
            if (inc > ceiling)
            {
                out[(size_t)i] = 0.0f;
                continue;
            }
            // Only 23 bits are kept, which a float holds exactly, so g stays below 1 and cannot
            // round up to it.
            const float g = (float)(s.phase >> 9) * (1.0f / 8388608.0f);
            const int lo = kFirst[s.slot], hi = kLast[s.slot];
            // Finds the segment u..u + 1 that holds g, starting from the last sample's. It stops
            // at hi - 1 because the segment's end corner must belong to the same slot.
            while (s.u < hi - 1 && g >= kPoints[s.u + 1].x0 + kPoints[s.u + 1].slope * d)
                ++s.u;
            while (s.u > lo && g < kPoints[s.u].x0 + kPoints[s.u].slope * d)
                --s.u;
            const Point& a = kPoints[s.u];
            const Point& b = kPoints[s.u + 1];
            const float xa = a.x0 + a.slope * d, xb = b.x0 + b.slope * d;
            // Saw at d = 0.5 with g = 0.3: u is 1, the segment runs from 0.25 to 1, and the warped
            // phase is 0.5 + 0.5 * 0.05 / 0.75, about 0.533.
            const float y = read(a.y + (b.y - a.y) * (g - xa) / (xb - xa));
            // The output uses the estimate from before this sample; the estimate is updated after
            // it.
            out[(size_t)i] = y - s.dc;
            s.dc += (y - s.dc) * k;
            const uint32_t before = s.phase;
            s.phase += inc;
            // The unsigned sum is smaller than before only when the cycle wrapped. The ceiling is
            // below half a cycle, so one sample wraps at most once. The other wave then starts at
            // its own first corner.
            if (s.phase < before)
            {
                s.slot ^= 1;
                s.u = kFirst[s.slot];
            }
        }
    }
    float renderSecond()
    {
        float sum = 0.0f;
        for (int done = 0; done < kSamples; done += block)
        {
            const int n = std::min(block, kSamples - done);
            std::fill(mix.begin(), mix.begin() + n, 0.0f);
            // Each call advances the clock by exactly kSamples, so this equals done and the copy
            // below never runs past the end of the sweep.
            const int at = (int)(clock % kSamples);
            for (int v = 0; v < kVoices; ++v)
            {
                if (modulated)
                    std::memcpy(pitch.data(), inputs().sweep[(size_t)v].data() + at,
                                sizeof(float) * (size_t)n);
                voice(states[(size_t)v], n);
                for (int i = 0; i < n; ++i)
                    mix[(size_t)i] += out[(size_t)i];
            }
            clock += n;
            // One sample per block feeds the result, so that the rendering is not optimised away.
            sum += mix[0];
        }
        benchmark::DoNotOptimize(sum);
        return sum;
    }
};

// Stays empty when a command-line filter leaves the benchmark out; main then prints no results.
std::optional<bench::Interleaved> result;

void BM_PhaseDistOscAgainstHandLoop(benchmark::State& state)
{
    Patch fixedPatch(false), sweptPatch(true);
    HandLoop fixedLoop(false), sweptLoop(true);
    float sink = 0.0f;
    for (auto _ : state)
    {
        // The order matters: Ratio(0, 1), Ratio(2, 3) and the loop in main address the sides by
        // index.
        result.emplace(std::vector<bench::Side>{
            {"patch, static pitch", nullptr, [&](int) { sink += fixedPatch.renderSecond(); }},
            {"hand loop, static pitch", nullptr, [&](int) { sink += fixedLoop.renderSecond(); }},
            {"patch, modulated pitch", nullptr, [&](int) { sink += sweptPatch.renderSecond(); }},
            {"hand loop, modulated pitch", nullptr, [&](int) { sink += sweptLoop.renderSecond(); }},
        });
    }
    benchmark::DoNotOptimize(sink);
    // Both sides play alike: after a second every voice's phase and DC estimate agree.
    for (bool modulated : {false, true})
    {
        // Fresh instances, so both have rendered exactly one second from their initial state,
        // whatever the timing rounds did to the others.
        Patch a(modulated);
        HandLoop b(modulated);
        a.renderSecond();
        b.renderSecond();
        bool same = true;
        for (int v = 0; v < kVoices; ++v)
        {
            const PD* o = a.oscillators[(size_t)v];
            const HandLoop::State& s = b.states[(size_t)v];
            // Integer phases must match exactly, since any difference in an increment would add
            // up; the float estimate is allowed rounding differences.
            same &= o->getPhase() == s.phase && std::fabs(o->dcEstimate() - s.dc) <= 1e-6f &&
                    o->currentSlot() == s.slot;
        }
        if (!same)
            state.SkipWithError("the hand loop does not play as the patch does");
    }
    state.counters["static_ratio"] = result->Ratio(0, 1).median;
    state.counters["modulated_ratio"] = result->Ratio(2, 3).median;
}
BENCHMARK(BM_PhaseDistOscAgainstHandLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (result)
    {
        for (size_t k = 0; k < 4; ++k)
            std::printf("%s, %d voices: %s us per second of audio\n", result->name(k).c_str(), kVoices,
                        result->Describe(result->SecondsOf(k), 1e6, "%.0f").c_str());
        // A ratio of 1.3 means the patch takes 30 % longer than the loop; the goal is only
        // printed, not enforced.
        std::printf("Phase Dist Osc / hand loop per voice, static pitch (goal <= 1.3): %s\n",
                    result->Describe(result->Ratio(0, 1)).c_str());
        std::printf("Phase Dist Osc / hand loop per voice, modulated pitch (goal <= 1.3): %s\n",
                    result->Describe(result->Ratio(2, 3)).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
