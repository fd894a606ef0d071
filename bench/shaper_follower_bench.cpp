// 16 "WaveShaper" modules (a drawn S-curve) and 16 "Peak Follower" modules
// (default times) streaming noise into sinks, each against a hand-written
// loop of the same DSP over 16 voices doing the same copies and sums, timed
// interleaved in one run; and one "WaveShaper2" table build from the default
// formula. One unit is one second of audio. The last lines printed are the
// ratios and the build time.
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
#include "qx_vst/modules/synth/ug_peak_det.h"
#include "qx_vst/modules/synth/ug_wave_shaper.h"

using namespace qx;

namespace {
using namespace qx::bench;

constexpr const char* kCurve = "(-5,-5)(-4,-4.8)(-3,-4.2)(-2,-3)(-1,-1.6)(0,0)(1,1.6)(2,3)(3,4.2)"
                               "(4,4.8)(5,5)";

enum class Kind
{
    Shaper,
    Follower
};

struct Patch : FilterGraph
{
    std::vector<ug_base*> modules;
    // Per voice the blocks of its source and of its module's output.
    std::vector<float*> in, out;
    explicit Patch(Kind kind)
    {
        for (int v = 0; v < kVoices; ++v)
        {
            ug_base* m =
                make(InternalModules::Create(kind == Kind::Shaper ? L"WaveShaper" : L"Peak Follower"));
            modules.push_back(m);
            // Noise of +-5 V: both modules see their whole range.
            UPlug* noise = source(inputs().noise[(size_t)v])->plugs[0];
            ug_base::Connect(noise, m->plugs[0]);
            in.push_back(noise->getBuffer());
            if (kind == Kind::Shaper)
            {
                m->plugs[ug_wave_shaper::PN_SHAPE]->SetDefaultFromText(kCurve);
                ug_base::Connect(m->plugs[ug_wave_shaper::PN_SIGNAL_OUT], sink()->plugs[0]);
                out.push_back(m->plugs[ug_wave_shaper::PN_SIGNAL_OUT]->getBuffer());
            }
            else
            {
                m->plugs[ug_peak_det::PN_ATTACK]->SetDefaultFromText("8");
                m->plugs[ug_peak_det::PN_DECAY]->SetDefaultFromText("7");
                ug_base::Connect(m->plugs[ug_peak_det::PN_SIGNAL_OUT], sink()->plugs[0]);
                out.push_back(m->plugs[ug_peak_det::PN_SIGNAL_OUT]->getBuffer());
            }
        }
        start();
    }
};

// The same DSP by hand: per voice the input copied to a block as the source
// does, the shaper's table read or the follower's recursion, the result
// added to the mix as the sink does. It works in the graph's own blocks
// (each voice's source block and output block), so that both sides meet the
// same placement against the cache, and cuts its work where the engine
// does: host calls of up to 512 samples split on the engine's block grid
// (from the second second on each call straddles the grid), each piece at
// its grid offset.
struct HandLoop
{
    const Kind kind;
    const int block = QxAudioMaster::BlockSizeFor(kHostBlock);
    std::vector<float> table, mix;
    std::vector<float*> in, out;
    float level[kVoices] = {};
    float attack, decay;
    int64_t clock = 0;

    HandLoop(Kind k, const Patch& patch, const float* moduleTable)
        : kind(k), table(moduleTable ? moduleTable : nullptr,
                         moduleTable ? moduleTable + ug_wave_shaper::kTableEntries : nullptr),
          mix(patch.mix.size()), in(patch.in), out(patch.out)
    {
        attack = std::exp(-100.0f / (kRate * 0.8f));
        decay = std::exp(-100.0f / (kRate * 0.7f));
    }
    float renderSecond()
    {
        float sum = 0.0f;
        const float* t = table.data();
        for (int done = 0; done < kSamples; done += kHostBlock)
        {
            std::fill(mix.begin(), mix.end(), 0.0f);
            for (int left = std::min(kHostBlock, kSamples - done); left > 0;)
            {
                const int o = (int)(clock % block);
                const int n = std::min(left, block - o);
                const int at = (int)(clock % kSamples);
                for (int v = 0; v < kVoices; ++v)
                {
                    std::memcpy(in[(size_t)v] + o, inputs().noise[(size_t)v].data() + at,
                                sizeof(float) * (size_t)n);
                    const float* __restrict x = in[(size_t)v] + o;
                    float* __restrict y = out[(size_t)v] + o;
                    if (kind == Kind::Shaper)
                        for (int i = 0; i < n; ++i)
                        {
                            const float b = x[i] + 0.5f;
                            if (b < 0.0f)
                                y[i] = t[0];
                            else if (!(b * 512.0f < 512.0f))
                                y[i] = t[512];
                            else
                            {
                                const float s = b * 512.0f;
                                const int j = (int)s;
                                y[i] = t[j] + (t[j + 1] - t[j]) * (s - (float)j);
                            }
                        }
                    else
                    {
                        float l = level[v];
                        const float up = attack, down = decay;
                        for (int i = 0; i < n; ++i)
                        {
                            const float a = std::fabs(x[i]);
                            l = a + (l - a) * (l < a ? up : down);
                            y[i] = l;
                        }
                        level[v] = l;
                    }
                    float* m = mix.data() + o;
                    for (int i = 0; i < n; ++i)
                        m[i] += y[i];
                }
                clock += n;
                left -= n;
            }
            sum += mix[0];
        }
        benchmark::ClobberMemory();
        return sum;
    }
};

// The sides for an outside instruction count, a few seconds of audio each.
__attribute__((noinline)) float CountModuleSeconds(Patch& patch)
{
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i)
        sum += patch.renderSecond();
    return sum;
}
__attribute__((noinline)) float CountHandSeconds(HandLoop& hand)
{
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i)
        sum += hand.renderSecond();
    return sum;
}

struct Pair
{
    const char* module;
    Kind kind;
    std::optional<bench::Interleaved> result;
};
Pair pairs[] = {
    {"WaveShaper", Kind::Shaper, {}},
    {"Peak Follower", Kind::Follower, {}},
};

void BM_AgainstHandLoop(benchmark::State& state)
{
    Pair& pair = pairs[state.range(0)];
    state.SetLabel(pair.module);
    Patch patch(pair.kind);
    patch.renderSecond(); // the shaper's table is built by now
    const float* table =
        pair.kind == Kind::Shaper ? static_cast<ug_wave_shaper*>(patch.modules[0])->entries() : nullptr;
    HandLoop hand(pair.kind, patch, table);
    float sink = 0.0f;
    for (auto _ : state)
        pair.result.emplace(std::vector<bench::Side>{
            {std::string("16 ") + pair.module, nullptr, [&](int) { sink += patch.renderSecond(); }},
            {"hand loop", nullptr, [&](int) { sink += hand.renderSecond(); }},
        });
    benchmark::DoNotOptimize(sink);
    // A fresh pair over two seconds (the second one's calls straddle the
    // grid) agrees on the mix and every level. The shaper's table is filled
    // before its first sample, from the shape's default.
    Patch a(pair.kind);
    HandLoop b(pair.kind, a, table);
    float ma = 0.0f, mb = 0.0f;
    for (int s = 0; s < 2; ++s)
    {
        ma += a.renderSecond();
        mb += b.renderSecond();
    }
    bool same = std::fabs(ma - mb) <= 1e-3f * (1.0f + std::fabs(mb)) && mb != 0.0f;
    if (pair.kind == Kind::Follower)
        for (int v = 0; v < kVoices; ++v)
            same &= std::fabs(static_cast<ug_peak_det*>(a.modules[(size_t)v])->level - b.level[v]) <= 1e-5f;
    if (!same)
    {
        std::printf("%s: modules %g, hand loop %g\n", pair.module, ma, mb);
        state.SkipWithError("the modules and the hand loop disagree");
    }
    const bench::Spread ratio = pair.result->Ratio(0, 1);
    state.counters["ratio"] = ratio.median;
    state.counters["ratio_min"] = ratio.min;
    state.counters["ratio_max"] = ratio.max;
}
BENCHMARK(BM_AgainstHandLoop)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond);

std::optional<bench::Interleaved> build;
void BM_WaveShaper2TableBuild(benchmark::State& state)
{
    std::vector<float> entries(ug_wave_shaper::kTableEntries, 0.0f);
    for (auto _ : state)
        build.emplace(std::vector<bench::Side>{
            {"table build", nullptr,
             [&](int) { ug_wave_shaper2::FillFromFormula(entries.data(), ug_wave_shaper2::kDefaultFormula); }},
        });
    benchmark::DoNotOptimize(entries.data());
    if (!(std::fabs(entries[512] * 10.0f - 5.0f * (float)std::sin(5.0 / M_PI)) < 1e-4f))
        state.SkipWithError("the default formula's table is wrong");
    state.counters["build_us"] = build->SecondsOf(0).median * 1e6;
}
BENCHMARK(BM_WaveShaper2TableBuild)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // --count-shaper or --count-follower runs each side a few times in
    // functions of their own (CountModuleSeconds, CountHandSeconds), for
    // callgrind's --toggle-collect.
    if (argc > 1 && std::strncmp(argv[1], "--count-", 8) == 0)
    {
        const Kind kind = std::strcmp(argv[1], "--count-follower") == 0 ? Kind::Follower : Kind::Shaper;
        Patch patch(kind);
        patch.renderSecond();
        HandLoop hand(kind, patch,
                      kind == Kind::Shaper ? static_cast<ug_wave_shaper*>(patch.modules[0])->entries()
                                           : nullptr);
        hand.renderSecond();
        const float sum = CountModuleSeconds(patch) + CountHandSeconds(hand);
        std::printf("counted 3 seconds of audio per side (%g)\n", (double)sum);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (Pair& p : pairs)
        if (p.result)
            std::printf("%s x %d, streaming: %s us per second of audio; hand loop %s us\n", p.module, kVoices,
                        p.result->Describe(p.result->SecondsOf(0), 1e6, "%.0f").c_str(),
                        p.result->Describe(p.result->SecondsOf(1), 1e6, "%.0f").c_str());
    if (build)
        std::printf("WaveShaper2 table build, default formula (513 evaluations): %s us\n",
                    build->Describe(build->SecondsOf(0), 1e6, "%.1f").c_str());
    for (Pair& p : pairs)
        if (p.result)
            std::printf("%s / hand loop per voice, streaming (goal <= 1.3): %s\n", p.module,
                        p.result->Describe(p.result->Ratio(0, 1)).c_str());
    benchmark::Shutdown();
    return 0;
}
