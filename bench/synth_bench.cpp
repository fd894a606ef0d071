// The demo patch (Midi to CV -> Oscillator -> VCA <- ADSR -> VST Output) with
// 16 voices held, against a hand-written fused loop of the same DSP (saw
// table lookup, a linear envelope segment, a multiply, the voices summed), and
// the same patch with every voice released and asleep. Each repetition builds
// a fresh patch and times one second of audio, so the envelopes are still in
// their (10-second) attack while timed. The last line printed is the ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/modules/synth/wave_tables.h"
#include "tools/synth_patch.h"

using namespace qx;
using namespace qx::demo;

namespace {

constexpr int kVoices = 16;
constexpr int kHostBlock = 512;
constexpr int kSamples = 44100; // one second
constexpr float kRate = 44100.0f;
const EnvelopeVolts kSlowAttack{10.0f, 4.0f, 6.0f, 0.0f};

int keyOf(int v) { return 40 + 2 * v; }

void renderSecond(SynthPatch& p, std::vector<float>& out)
{
    for (int done = 0; done < kSamples; done += kHostBlock)
        p.render(out.data() + done, std::min(kHostBlock, kSamples - done));
}

std::unique_ptr<SynthPatch> heldPatch()
{
    auto p = std::make_unique<SynthPatch>(kVoices, 0, kSlowAttack);
    for (int v = 0; v < kVoices; ++v)
        p->noteOn(p->now() + v, keyOf(v), 100);
    std::vector<float> warm(kHostBlock);
    for (int i = 0; i < 16; ++i)
        p->render(warm.data(), kHostBlock);
    return p;
}

void BM_PatchHeld(benchmark::State& state)
{
    std::vector<float> out(kSamples);
    auto p = heldPatch();
    for (auto _ : state)
    {
        renderSecond(*p, out);
        benchmark::ClobberMemory();
    }
    if (!(std::fabs(out[kSamples / 2]) > 0.0f)) // the voices really sound
        state.SkipWithError("patch is silent");
}

// The same DSP, fused by hand into one loop per voice over the engine's block.
void BM_FusedLoop(benchmark::State& state)
{
    const int block = QxAudioMaster::BlockSizeFor(kHostBlock);
    // A 512-point saw with its guard point, read as the oscillator reads its tables.
    std::vector<float> saw(513 + wave_table::kHeaderWords + 8);
    float* s = saw.data() + wave_table::kHeaderWords;
    for (int i = 0; i <= 512; ++i)
        s[i] = 0.5f - (float)(i % 512) / 512.0f;
    struct V
    {
        uint32_t phase, inc;
        float env, rate;
    };
    std::vector<V> voices;
    const double attackSamples = kRate * std::exp2((1200.0 * 10.0 - 8000.0) / 1200.0);
    for (int v = 0; v < kVoices; ++v)
    {
        const double hz = 440.0 * std::exp2((keyOf(v) - 69) / 12.0);
        voices.push_back({0u, (uint32_t)(hz / kRate * 4294967296.0), 0.0f, (float)(1.0 / attackSamples)});
    }
    std::vector<float> mix(block), out(kSamples);
    for (auto _ : state)
    {
        for (int done = 0; done < kSamples; done += block)
        {
            const int n = std::min(block, kSamples - done);
            std::fill(mix.begin(), mix.begin() + n, 0.0f);
            for (V& v : voices)
            {
                uint32_t ph = v.phase;
                float e = v.env;
                const float r = v.rate, top = 1.0f;
                for (int i = 0; i < n; ++i)
                {
                    mix[i] += wave_table::Read(s, ph) * e;
                    e = std::min(e + r, top);
                    ph += v.inc;
                }
                v.phase = ph;
                v.env = e;
            }
            std::copy(mix.begin(), mix.begin() + n, out.begin() + done);
        }
        benchmark::ClobberMemory();
    }
}

void BM_PatchAsleep(benchmark::State& state)
{
    std::vector<float> out(kSamples);
    auto p = heldPatch();
    for (int v = 0; v < kVoices; ++v)
        p->noteOff(p->now() + v, keyOf(v));
    std::vector<float> warm(kHostBlock);
    for (int i = 0; i < 16; ++i) // release 0 V: silent well within these blocks
        p->render(warm.data(), kHostBlock);
    p->suspendReleasedVoices();
    for (int i = 0; i < 8; ++i)
        p->render(warm.data(), kHostBlock);
    for (auto _ : state)
    {
        renderSecond(*p, out);
        benchmark::ClobberMemory();
    }
    if (out[kSamples / 2] != 0.0f)
        state.SkipWithError("patch is not silent");
}

BENCHMARK(BM_PatchHeld)->Unit(benchmark::kMicrosecond)->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_FusedLoop)->Unit(benchmark::kMicrosecond)->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_PatchAsleep)->Unit(benchmark::kMicrosecond)->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true);

class Collector : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                times[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const double held = collector.times["BM_PatchHeld"];
    const double fused = collector.times["BM_FusedLoop"];
    const double asleep = collector.times["BM_PatchAsleep"];
    if (held > 0 && fused > 0 && asleep >= 0)
    {
        std::printf("patch, %d voices held: %.1f us per second of audio (%.3f%% of real time)\n",
                    kVoices, held, held / 1e4);
        std::printf("patch, all voices released and asleep vs running (goal <= 2%%): %.3f%%\n",
                    100.0 * asleep / held);
        std::printf("patch/fused-loop ratio, %d voices (goal <= 1.5): %.3f\n", kVoices, held / fused);
    }
    benchmark::Shutdown();
    return 0;
}
