// 16 "Parametric EQ" instances streaming noise in one graph (sources feeding
// them, sinks summing their outputs into a mix): with a static pitch (fixed
// coefficients) against a hand-written biquad loop over 16 states doing the
// same copies and sums, and with a streaming pitch sweep (coefficients every
// sample), reported as its cost per sample. Timed interleaved in one run;
// the last line printed is the fixed-coefficient ratio.
#include <benchmark/benchmark.h>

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
#include "qx_vst/modules/synth/ug_filter_eq_parametric.h"

using namespace qx;

namespace {

using namespace qx::bench;
using EQ = ug_filter_eq_parametric;

constexpr float kPitch = 0.5f, kResonance = 0.2f, kBoost = 0.1f;

struct Patch : FilterGraph
{
    std::vector<EQ*> filters;

    explicit Patch(bool sweptPitch)
    {
        for (int v = 0; v < kVoices; ++v)
        {
            auto* f = static_cast<EQ*>(make(InternalModules::Create(L"Parametric EQ")));
            filters.push_back(f);
            ug_base::Connect(source(inputs().noise[(size_t)v])->plugs[0], f->plugs[EQ::PN_SIGNAL]);
            if (sweptPitch)
                ug_base::Connect(source(inputs().sweep[(size_t)v])->plugs[0], f->plugs[EQ::PN_PITCH]);
            else
                f->plugs[EQ::PN_PITCH]->SetDefaultFromText("5");
            f->plugs[EQ::PN_RESONANCE]->SetDefaultFromText("2");
            f->plugs[EQ::PN_BOOST_CUT]->SetDefaultFromText("1");
            f->plugs[EQ::PN_MODE]->SetDefaultFromText("0");
            f->plugs[EQ::PN_FREQ_SCALE]->SetDefaultFromText("0");
            ug_base::Connect(f->plugs[EQ::PN_OUTPUT], sink()->plugs[0]);
        }
        start();
    }
};

// The same biquad by hand: per voice the input copied to a block, filtered,
// added to the mix.
struct HandLoop
{
    struct State
    {
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    const int block = QxAudioMaster::BlockSizeFor(kHostBlock);
    std::vector<State> states{kVoices};
    std::vector<float> in, out, mix;
    EQ::Coefficients k = EQ::Calc(kPitch, kResonance, kBoost, 0, kRate);
    int64_t clock = 0;

    HandLoop() : in(block), out(block), mix(block) {}
    float renderSecond()
    {
        float sum = 0.0f;
        const float b0 = k.b0, b1 = k.b1, b2 = k.b2, a1 = k.a1, a2 = k.a2;
        for (int done = 0; done < kSamples; done += block)
        {
            const int n = std::min(block, kSamples - done);
            std::fill(mix.begin(), mix.begin() + n, 0.0f);
            const int at = (int)(clock % kSamples);
            for (int v = 0; v < kVoices; ++v)
            {
                std::memcpy(in.data(), inputs().noise[(size_t)v].data() + at, sizeof(float) * (size_t)n);
                State s = states[(size_t)v];
                for (int i = 0; i < n; ++i)
                {
                    const float x = in[(size_t)i];
                    const float y = b0 * x + b1 * s.x1 + b2 * s.x2 - a1 * s.y1 - a2 * s.y2;
                    s.x2 = s.x1;
                    s.x1 = x;
                    s.y2 = s.y1;
                    s.y1 = y;
                    out[(size_t)i] = y;
                }
                states[(size_t)v] = s;
                for (int i = 0; i < n; ++i)
                    mix[(size_t)i] += out[(size_t)i];
            }
            clock += n;
            sum += mix[0];
        }
        benchmark::DoNotOptimize(sum);
        return sum;
    }
};

std::optional<bench::Interleaved> result;

void BM_ParametricEqAgainstHandLoop(benchmark::State& state)
{
    Patch fixed(false), swept(true);
    HandLoop loop;
    float sink = 0.0f;
    for (auto _ : state)
        result.emplace(std::vector<bench::Side>{
            {"patch, fixed coefficients", nullptr, [&](int) { sink += fixed.renderSecond(); }},
            {"hand loop, fixed coefficients", nullptr, [&](int) { sink += loop.renderSecond(); }},
            {"patch, streaming pitch", nullptr, [&](int) { sink += swept.renderSecond(); }},
        });
    benchmark::DoNotOptimize(sink);
    // Both sides filter alike: after a second every voice's history agrees.
    Patch a(false);
    HandLoop b;
    a.renderSecond();
    b.renderSecond();
    bool same = !a.filters[0]->isStatic && a.filters[0]->y1 != 0.0f;
    for (int i = 0; i < kVoices; ++i)
        same &= std::fabs(a.filters[(size_t)i]->y1 - b.states[(size_t)i].y1) <= 1e-5f &&
                std::fabs(a.filters[(size_t)i]->y2 - b.states[(size_t)i].y2) <= 1e-5f;
    if (!same)
        state.SkipWithError("the hand loop does not filter as the patch does");
    state.counters["ratio"] = result->Ratio(0, 1).median;
}
BENCHMARK(BM_ParametricEqAgainstHandLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (result)
    {
        for (size_t k = 0; k < 3; ++k)
            std::printf("%s, %d voices: %s us per second of audio\n", result->name(k).c_str(), kVoices,
                        result->Describe(result->SecondsOf(k), 1e6, "%.0f").c_str());
        // Per voice and sample: a second of audio is kSamples samples of 16 voices.
        std::printf("Parametric EQ with a streaming Pitch: %s ns per sample per voice\n",
                    result->Describe(result->SecondsOf(2), 1e9 / (kSamples * kVoices), "%.1f").c_str());
        std::printf("Parametric EQ, fixed coefficients: %s ns per sample per voice\n",
                    result->Describe(result->SecondsOf(0), 1e9 / (kSamples * kVoices), "%.2f").c_str());
        std::printf("Parametric EQ / hand-written biquad loop, fixed coefficients (goal <= 1.3): %s\n",
                    result->Describe(result->Ratio(0, 1)).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
