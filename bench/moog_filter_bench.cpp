// 16 "Moog Filter" instances streaming noise in one graph (sources feeding
// them, a sink summing their outputs), with a static pitch and with a pitch
// swept per sample, against a hand-written loop of the same ladder over 16
// states doing the same copies and sum. Timed interleaved in one run; the
// last lines printed are the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "filter_bench_rig.h"
#include "interleaved.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/modules/synth/ug_filter_biquad.h"
#include "support/test_modules.h"

using namespace qx;

namespace {

using namespace qx::bench;


// Builds one chain per voice: a noise source into the filter, the filter into its own sink, plus a
// sweep source on the pitch when modulated.
struct Patch : FilterGraph
{
    // Kept so that the benchmark can read each filter's y4 after a render, in voice order like
    // HandLoop::states.
    std::vector<ug_filter_biquad*> filters;

    explicit Patch(bool modulated)
    {
        for (int v = 0; v < kVoices; ++v)
        {
            // The cast is unchecked, so the name must keep creating a ug_filter_biquad.
            auto* f = static_cast<ug_filter_biquad*>(make(InternalModules::Create(L"Moog Filter")));
            filters.push_back(f);
            ArraySource* sig = source(inputs().noise[(size_t)v]);
            ug_base::Connect(sig->plugs[0], f->plugs[ug_filter_biquad::PN_SIGNAL]);
            if (modulated)
            {
                ArraySource* p = source(inputs().sweep[(size_t)v]);
                ug_base::Connect(p->plugs[0], f->plugs[ug_filter_biquad::PN_PITCH]);
            }
            else
                f->plugs[ug_filter_biquad::PN_PITCH]->SetDefaultFromText("5");
            f->plugs[ug_filter_biquad::PN_RESONANCE]->SetDefaultFromText("5");
            f->plugs[ug_filter_biquad::PN_FREQ_SCALE]->SetDefaultFromText("0");
            f->plugs[ug_filter_biquad::PN_MODE]->SetDefaultFromText("0");
            f->plugs[ug_filter_biquad::PN_BOOST_CUT]->SetDefaultFromText("0");
            Sink* s = sink();
            ug_base::Connect(f->plugs[ug_filter_biquad::PN_OUTPUT], s->plugs[0]);
        }
        // Comes last, once every voice is made and connected.
        start();
    }
};

// The same ladder by hand: per voice, the input copied to a block, filtered,
// added to the mix.
struct HandLoop
{
    // One voice's memory between samples: x1 is the last input after feedback, and y1o to y3o are
    // the stage outputs of the sample before.
    struct State
    {
        float x1 = 0, y1 = 0, y1o = 0, y2 = 0, y2o = 0, y3 = 0, y3o = 0, y4 = 0;
    };
    // Declared ahead of the buffers because members initialise in declaration order and the
    // constructor sizes them with it.
    const int block = QxAudioMaster::BlockSizeFor(kHostBlock);
    bool modulated;
    // State cannot be made from an int, so these braces give kVoices zeroed states. For a vector
    // of float they would list elements, hence the parentheses on the tables below.
    std::vector<State> states{kVoices};
    std::vector<float> scaleT = std::vector<float>(ug_filter_biquad::kTableEntries),
                       kpT = std::vector<float>(ug_filter_biquad::kTableEntries);
    std::vector<float> in, pitch, out, mix;
    int64_t clock = 0;

    explicit HandLoop(bool mod) : modulated(mod), in(block), pitch(block), out(block), mix(block)
    {
        ug_filter_biquad::FillTables(kRate, scaleT.data(), kpT.data());
    }
    // Cubic soft limit: 1 gives about 0.833. Beyond about 2.45 the cubic changes sign, so 3 would
    // give -1.5 and returns 0 instead. NaN fails c == c and also returns 0, which keeps it out of
    // the feedback.
    static float limit(float y)
    {
        const float c = y - y * y * y * 0.16666667f;
        return ((c < 0.0f) == (y < 0.0f) && c == c) ? c : 0.0f;
    }
    // Interpolates both tables at a pitch clamped to 0..1. Pitch 0.5 gives x = 256, exactly entry
    // 256; pitch 1 gives i = 512 and also reads entry 513, with weight zero.
    void coefficients(float pv, float& p, float& k, float& r) const
    {
        const float x = std::min(std::max(pv, 0.0f), 1.0f) * 512.0f;
        const int i = (int)x;
        k = kpT[i] + (kpT[i + 1] - kpT[i]) * (x - (float)i);
        // Gives each stage unity gain for a constant input: y = 2xp - ky settles at y = x when p =
        // (k + 1) / 2.
        p = (k + 1.0f) * 0.5f;
        r = (scaleT[i] + (scaleT[i + 1] - scaleT[i]) * (x - (float)i)) * 0.5f;
    }
    float renderSecond()
    {
        float sum = 0.0f;
        float p0, k0, r0;
        // The static case computes its coefficients once per call, outside the sample loop.
        coefficients(0.5f, p0, k0, r0);
        for (int done = 0; done < kSamples; done += block)
        {
            const int n = std::min(block, kSamples - done);
            std::fill(mix.begin(), mix.begin() + n, 0.0f);
            // Each call advances the clock by exactly kSamples, so every call starts at 0 and the
            // copies below never run past the second.
            const int at = (int)(clock % kSamples);
            for (int v = 0; v < kVoices; ++v)
            {
                std::memcpy(in.data(), inputs().noise[(size_t)v].data() + at, sizeof(float) * (size_t)n);
                if (modulated)
                    std::memcpy(pitch.data(), inputs().sweep[(size_t)v].data() + at,
                                sizeof(float) * (size_t)n);
                // Worked on as a local copy, so writes to the float buffer cannot alias the state;
                // it is stored back after the block.
                State s = states[(size_t)v];
                float p = p0, k = k0, r = r0;
                for (int i = 0; i < n; ++i)
                {
                    if (modulated)
                        coefficients(pitch[(size_t)i], p, k, r);
                    // The feedback uses the previous sample's limited output, since y4 is not yet
                    // updated.
                    const float x = in[(size_t)i] - r * s.y4;
                    s.y1 = (x + s.x1) * p - k * s.y1;
                    s.y2 = (s.y1 + s.y1o) * p - k * s.y2;
                    s.y3 = (s.y2 + s.y2o) * p - k * s.y3;
                    s.y4 = limit((s.y3 + s.y3o) * p - k * s.y4);
                    // Must follow all four stages, which still need the previous sample's values.
                    s.y1o = s.y1, s.y2o = s.y2, s.y3o = s.y3, s.x1 = x;
                    out[(size_t)i] = s.y4;
                }
                states[(size_t)v] = s;
                for (int i = 0; i < n; ++i)
                    mix[(size_t)i] += out[(size_t)i];
            }
            // Advanced after the voice loop so that all voices read the same position.
            clock += n;
            sum += mix[0];
        }
        benchmark::DoNotOptimize(sum);
        return sum;
    }
};

std::optional<bench::Interleaved> result;

void BM_MoogFilterAgainstHandLoop(benchmark::State& state)
{
    Patch fixedPatch(false), sweptPatch(true);
    HandLoop fixedLoop(false), sweptLoop(true);
    float sink = 0.0f;
    for (auto _ : state)
    {
        // The order matters: the ratios here and in main pick sides by index, 0 over 1 for static
        // and 2 over 3 for modulated.
        result.emplace(std::vector<bench::Side>{
            {"patch, static pitch", nullptr, [&](int) { sink += fixedPatch.renderSecond(); }},
            {"hand loop, static pitch", nullptr, [&](int) { sink += fixedLoop.renderSecond(); }},
            {"patch, modulated pitch", nullptr, [&](int) { sink += sweptPatch.renderSecond(); }},
            {"hand loop, modulated pitch", nullptr, [&](int) { sink += sweptLoop.renderSecond(); }},
        });
    }
    benchmark::DoNotOptimize(sink);
    // Both sides filter alike: after a second every voice's last stage agrees.
    Patch a(true);
    // A fresh pair, so both start from the same state and position whatever the timed rounds
    // rendered.
    HandLoop b(true);
    a.renderSecond();
    b.renderSecond();
    bool same = true;
    for (int v = 0; v < kVoices; ++v)
        same &= std::fabs(a.filters[(size_t)v]->y4 - b.states[(size_t)v].y4) <= 1e-5f;
    if (!same)
        state.SkipWithError("the hand loop does not filter as the patch does");
    state.counters["static_ratio"] = result->Ratio(0, 1).median;
    state.counters["modulated_ratio"] = result->Ratio(2, 3).median;
}
BENCHMARK(BM_MoogFilterAgainstHandLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Empty when the benchmark did not run, for example when a filter on the command line excluded
    // it.
    if (result)
    {
        for (size_t k = 0; k < 4; ++k)
            std::printf("%s, %d voices: %s us per second of audio\n", result->name(k).c_str(), kVoices,
                        result->Describe(result->SecondsOf(k), 1e6, "%.0f").c_str());
        std::printf("Moog Filter / hand loop per voice, static pitch (goal <= 1.3): %s\n",
                    result->Describe(result->Ratio(0, 1)).c_str());
        std::printf("Moog Filter / hand loop per voice, modulated pitch (goal <= 1.3): %s\n",
                    result->Describe(result->Ratio(2, 3)).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
