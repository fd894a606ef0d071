// The demo patch (Midi to CV -> Oscillator -> VCA <- ADSR -> VST Output) with
// 16 voices held, against a hand-written fused loop of the same DSP (a read of
// the band-limited saw table each voice's oscillator plays, a linear envelope
// segment, a multiply, the voices summed), and the same patch with every voice
// released and asleep, timed interleaved in one run. Held voices play on fresh
// patches, a few seconds each, so their envelopes are still in their
// (10-second) attack while timed. The last line printed is the ratio.
//
// The patch and the fused loop are timed in many pairs (21 of at least 50 ms
// a side, their order swapped each round), in processor time: on the shared
// machine another thread on the same core halves the fused loop's speed (it
// keeps the core's units busy) and slows the patch by less, for stretches of
// milliseconds to seconds, so a pair whose two sides fell on either side of
// such a change gave 0.8 or 2.0 where its neighbours gave 1.2 to 1.4; the
// median of many pairs stays put, and processor time leaves out another
// process's time slices. The asleep patch is timed apart,
// against the held one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "interleaved.h"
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
// Seconds a held patch plays before a fresh one takes over: well inside the attack.
constexpr int kSecondsPerPatch = 8;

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

// The same DSP, fused by hand into one loop per voice over the engine's block.
struct FusedLoop
{
    struct V
    {
        const float* table; // samples of the table the voice's oscillator reads
        uint32_t phase, inc;
        float env, rate;
    };
    const int block = QxAudioMaster::BlockSizeFor(kHostBlock);
    std::vector<V> voices;
    std::vector<float> mix, out;
    std::string error;

    // Tables chosen as the oscillator chooses them (the richest whose lower
    // bound is at or below the increment), checked against what the patch's
    // oscillators play.
    explicit FusedLoop(SynthPatch& p) : mix(block), out(kSamples)
    {
        WaveTableSet saw;
        BuildWaveTables(p.osc, kRate, saw, wave_table::kWaveSaw, p.osc->smoothPeaks);
        std::set<const float*> playing;
        for (ug_base* m = p.osc; m; m = m->nextClone)
            playing.insert(static_cast<ug_oscillator2*>(m)->currentTable());
        const double attackSamples = kRate * std::exp2((1200.0 * 10.0 - 8000.0) / 1200.0);
        for (int v = 0; v < kVoices; ++v)
        {
            const double hz = 440.0 * std::exp2((keyOf(v) - 69) / 12.0);
            const uint32_t inc = (uint32_t)(hz / kRate * 4294967296.0);
            const float* record = saw.empty() ? nullptr : saw.front().table->floats();
            for (auto it = saw.rbegin(); it != saw.rend(); ++it)
                if (wave_table::lowerBoundOf(it->table->floats()) <= inc)
                {
                    record = it->table->floats();
                    break;
                }
            if (!record || !playing.count(record))
                error = "the fused loop's table is not one the patch plays";
            voices.push_back({record ? wave_table::samples(record) : nullptr, 0u, inc, 0.0f,
                              (float)(1.0 / attackSamples)});
        }
    }
    void restart()
    {
        for (V& v : voices)
            v.phase = 0, v.env = 0.0f;
    }
    void renderSecond()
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
                const float* s = v.table;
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
};

// Every voice released, silent and put to sleep by its voice monitor.
bool allVoicesFree(const SynthPatch& p)
{
    for (const Voice* v : p.root->voices)
        if (v->state != VoiceState::Free)
            return false;
    return true;
}

std::unique_ptr<SynthPatch> asleepPatch()
{
    auto p = heldPatch();
    for (int v = 0; v < kVoices; ++v)
        p->noteOff(p->now() + v, keyOf(v));
    std::vector<float> warm(kHostBlock);
    // Release 0 V: silent well within these blocks, then freed by the monitors.
    for (int i = 0; i < 64 && !allVoicesFree(*p); ++i)
        p->render(warm.data(), kHostBlock);
    for (int i = 0; i < 8; ++i)
        p->render(warm.data(), kHostBlock);
    return p;
}

std::optional<bench::Interleaved> result, asleepResult;

// One unit is one second of audio. The held patch against the fused loop in
// 21 pairs of at least 50 ms a side, their order swapped each round; the
// asleep patch against the held one in 9 rounds of 50 ms, in wall time.
void BM_PatchAgainstFusedLoop(benchmark::State& state)
{
    std::vector<std::unique_ptr<SynthPatch>> held;
    std::vector<float> heldOut(kSamples), asleepOut(kSamples);
    auto probe = heldPatch();
    FusedLoop fused(*probe);
    auto asleep = asleepPatch();
    const bench::Side heldSide{"patch, voices held",
                               [&](int units) {
                                   held.clear();
                                   for (int u = 0; u < units; u += kSecondsPerPatch)
                                       held.push_back(heldPatch());
                               },
                               [&](int unit) {
                                   renderSecond(*held[unit / kSecondsPerPatch], heldOut);
                                   benchmark::ClobberMemory();
                               }};
    for (auto _ : state)
    {
        result.emplace(
            std::vector<bench::Side>{
                heldSide,
                {"fused loop", [&](int) { fused.restart(); }, [&](int) { fused.renderSecond(); }},
            },
            21, 0.05, bench::Clock::Processor);
        asleepResult.emplace(std::vector<bench::Side>{heldSide, {"patch asleep", nullptr, [&](int) {
                                                                     renderSecond(*asleep, asleepOut);
                                                                     benchmark::ClobberMemory();
                                                                 }}});
    }
    if (!fused.error.empty())
        state.SkipWithError(fused.error.c_str());
    else if (!(std::fabs(heldOut[kSamples / 2]) > 0.0f)) // the voices really sound
        state.SkipWithError("patch is silent");
    else if (asleepOut[kSamples / 2] != 0.0f)
        state.SkipWithError("patch is not silent");
    else if (!allVoicesFree(*asleep))
        state.SkipWithError("the voice monitors left a released voice running");
    const bench::Spread ratio = result->Ratio(0, 1);
    state.counters["held_us"] = result->SecondsOf(0).median * 1e6;
    state.counters["fused_us"] = result->SecondsOf(1).median * 1e6;
    state.counters["ratio"] = ratio.median;
    state.counters["ratio_min"] = ratio.min;
    state.counters["ratio_max"] = ratio.max;
    state.counters["asleep_pct"] = asleepResult->Ratio(1, 0).median * 100.0;
}
BENCHMARK(BM_PatchAgainstFusedLoop)->Iterations(1)->Unit(benchmark::kMillisecond);


// The sides for an outside instruction count (callgrind), a few seconds each.
__attribute__((noinline)) void CountPatchSeconds(SynthPatch& p, std::vector<float>& out)
{
    for (int i = 0; i < 3; ++i)
        renderSecond(p, out);
}
__attribute__((noinline)) void CountFusedSeconds(FusedLoop& fused)
{
    for (int i = 0; i < 3; ++i)
        fused.renderSecond();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--count") == 0)
    {
        auto p = heldPatch();
        FusedLoop fused(*p);
        std::vector<float> out(kSamples);
        CountPatchSeconds(*p, out);
        CountFusedSeconds(fused);
        std::printf("counted 3 seconds of audio per side\n");
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (result)
    {
        const bench::Spread held = result->SecondsOf(0);
        std::printf("patch, %d voices held: %s us per second of audio (%.3f%% of real time)\n", kVoices,
                    result->Describe(held, 1e6, "%.0f").c_str(), held.median * 100.0);
        std::printf("fused loop: %s us per second of audio\n",
                    result->Describe(result->SecondsOf(1), 1e6, "%.0f").c_str());
        std::printf("patch, all voices released and asleep vs running (goal <= 2%%): %s %%\n",
                    asleepResult->Describe(asleepResult->Ratio(1, 0), 100.0).c_str());
        std::printf("patch/fused-loop ratio, %d voices (goal <= 1.3): %s\n", kVoices,
                    result->Describe(result->Ratio(0, 1)).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
