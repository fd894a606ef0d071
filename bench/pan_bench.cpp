// 16 "Pan" modules streaming noise under a pan swept per sample (the
// equal-power law, a static volume), both outputs summed into a mix by
// sinks, against a hand-written loop of the same law over 16 voices doing
// the same copies and sums. Timed interleaved in one run; the last line
// printed is the ratio.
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
#include "qx_vst/modules/synth/ug_pan.h"
#include "qx_vst/modules/synth/ug_vca.h"

using namespace qx;

namespace {

using namespace qx::bench;

constexpr float kVolume = 0.8f; // the default 8 V

// Pan positions per voice: a sweep over -4..+4 V at a voice's own rate.
const std::vector<std::vector<float>>& Positions()
{
    static const std::vector<std::vector<float>> p = [] {
        std::vector<std::vector<float>> all;
        for (int v = 0; v < kVoices; ++v)
        {
            std::vector<float> s(kSamples);
            for (int i = 0; i < kSamples; ++i)
                s[(size_t)i] = 0.4f * (float)std::sin(2.0 * M_PI * (2.0 + v) * i / kSamples);
            all.push_back(std::move(s));
        }
        return all;
    }();
    return p;
}

struct Patch : FilterGraph
{
    std::vector<ug_pan*> pans;
    Patch()
    {
        for (int v = 0; v < kVoices; ++v)
        {
            auto* p = static_cast<ug_pan*>(make(InternalModules::Create(L"Pan")));
            pans.push_back(p);
            ug_base::Connect(source(inputs().noise[(size_t)v])->plugs[0], p->plugs[ug_pan::PN_INPUT]);
            ug_base::Connect(source(Positions()[(size_t)v])->plugs[0], p->plugs[ug_pan::PN_PAN]);
            p->plugs[ug_pan::PN_VOLUME]->SetDefaultFromText("8");
            p->plugs[ug_pan::PN_FADE_LAW]->SetDefaultFromText("1");
            ug_base::Connect(p->plugs[ug_pan::PN_LEFT], sink()->plugs[0]);
            ug_base::Connect(p->plugs[ug_pan::PN_RIGHT], sink()->plugs[0]);
        }
        start();
    }
};

// The same law by hand: per voice the input and the position copied to a
// block, the two gains read from the sine table, both sides added to the
// mix in the same loop.
struct HandLoop
{
    const int block = QxAudioMaster::BlockSizeFor(kHostBlock);
    std::vector<float> law = std::vector<float>(kPanCurveEntries);
    std::vector<float> in, pos, mix;
    float volume;
    float lastLeft[kVoices] = {}, lastRight[kVoices] = {};
    int64_t clock = 0;

    HandLoop() : in(block), pos(block), mix(block)
    {
        for (int i = 0; i < kPanCurveEntries; ++i)
            law[(size_t)i] = (float)std::sin(i * 1.5707964 / kPanCurveSteps);
        volume = (float)DecibelCurveGain(kVolume);
    }
    static float Gain(const float* t, float u)
    {
        const float x = 512.0f * u;
        const int j = (int)x;
        return t[j] + (t[j + 1] - t[j]) * (x - (float)j);
    }
    float renderSecond()
    {
        float sum = 0.0f;
        const float* t = law.data();
        for (int done = 0; done < kSamples; done += block)
        {
            const int n = std::min(block, kSamples - done);
            std::fill(mix.begin(), mix.begin() + n, 0.0f);
            const int at = (int)(clock % kSamples);
            for (int v = 0; v < kVoices; ++v)
            {
                std::memcpy(in.data(), inputs().noise[(size_t)v].data() + at, sizeof(float) * (size_t)n);
                std::memcpy(pos.data(), Positions()[(size_t)v].data() + at, sizeof(float) * (size_t)n);
                float gl = 0.0f, gr = 0.0f;
                for (int i = 0; i < n; ++i)
                {
                    float a = 0.5f - pos[(size_t)i];
                    a = !(a > 0.0f) ? 0.0f : (a < 1.0f ? a : 1.0f);
                    gl = Gain(t, a) * volume;
                    gr = Gain(t, 1.0f - a) * volume;
                    // A silent side stays silent whatever the input; both
                    // sides go straight into the mix.
                    const float l = gl != 0.0f ? gl * in[(size_t)i] : 0.0f;
                    const float r = gr != 0.0f ? gr * in[(size_t)i] : 0.0f;
                    mix[(size_t)i] += l;
                    mix[(size_t)i] += r;
                }
                lastLeft[v] = gl;
                lastRight[v] = gr;
            }
            clock += n;
            sum += mix[0];
        }
        benchmark::ClobberMemory(); // the mix is kept
        return sum;
    }
};

std::optional<bench::Interleaved> result;

void BM_PanAgainstHandLoop(benchmark::State& state)
{
    Patch patch;
    HandLoop hand;
    float sink = 0.0f;
    for (auto _ : state)
        result.emplace(std::vector<bench::Side>{
            {"16 Pan modules", nullptr, [&](int) { sink += patch.renderSecond(); }},
            {"hand loop", nullptr, [&](int) { sink += hand.renderSecond(); }},
        });
    benchmark::DoNotOptimize(sink);
    // Both sides pan alike: after a second a fresh pair agrees on every
    // voice's last gains, and the hand loop's mix holds sound.
    Patch a;
    HandLoop b;
    a.renderSecond();
    b.renderSecond();
    bool same = b.mix[0] != 0.0f;
    for (int v = 0; v < kVoices; ++v)
        same &= std::fabs(a.pans[(size_t)v]->getLeftGain() - b.lastLeft[v]) <= 1e-6f &&
                std::fabs(a.pans[(size_t)v]->getRightGain() - b.lastRight[v]) <= 1e-6f;
    if (!same)
        state.SkipWithError("the hand loop does not pan as the modules do");
    const bench::Spread ratio = result->Ratio(0, 1);
    state.counters["ratio"] = ratio.median;
    state.counters["ratio_min"] = ratio.min;
    state.counters["ratio_max"] = ratio.max;
}
BENCHMARK(BM_PanAgainstHandLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (result)
    {
        for (size_t k = 0; k < 2; ++k)
            std::printf("%s, %d voices, streaming pan: %s us per second of audio\n", result->name(k).c_str(),
                        kVoices, result->Describe(result->SecondsOf(k), 1e6, "%.0f").c_str());
        std::printf("Pan / hand loop per voice, streaming pan (goal <= 1.3): %s\n",
                    result->Describe(result->Ratio(0, 1)).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
