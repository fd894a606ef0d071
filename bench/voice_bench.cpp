// Cost of a note when every voice is busy, in a real patch of 29 voices and
// 3 in reserve: each note steals the oldest held voice, which its voice
// monitor frees once it has fallen silent, and the note plays on a free one. Timed as blocks of 64
// samples with one such note each against the same blocks without notes,
// interleaved in one run; the difference is the cost of the note.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "interleaved.h"
#include "tools/synth_patch.h"

using namespace qx;
using qx::demo::EnvelopeVolts;
using qx::demo::SynthPatch;

namespace {

constexpr int kVoices = 32;
constexpr int kPolyphony = kVoices - 3;
constexpr int kBlock = 64;

// 29 voices plus 3 in reserve, as many held as the polyphony allows; a fast envelope.
std::unique_ptr<SynthPatch> busyPatch()
{
    EnvelopeVolts env;
    env.attack = 0.0f;
    env.decay = 0.0f;
    env.sustain = 10.0f;
    env.release = 0.0f;
    auto p = std::make_unique<SynthPatch>(kPolyphony, kVoices - kPolyphony, env, 44100.0f, kBlock);
    std::vector<float> out(kBlock);
    for (int k = 0; k < kVoices; ++k)
    {
        p->noteOn(p->now(), k, 100);
        p->render(out.data(), kBlock);
    }
    return p;
}

int busyVoices(const SynthPatch& p)
{
    int n = 0;
    for (const Voice* v : p.root->voices)
        n += v->state == VoiceState::Playing && v->isHeld();
    return n;
}

std::optional<bench::Interleaved> result;

void BM_NoteWithEveryVoiceBusy(benchmark::State& state)
{
    auto storm = busyPatch();
    auto calm = busyPatch();
    std::vector<float> out(kBlock);
    int key = kVoices; // the keys held are the 32 before it, modulo 128
    for (auto _ : state)
        result.emplace(std::vector<bench::Side>{
            {"block with a note", nullptr,
             [&](int) {
                 storm->noteOn(storm->now(), key++ % 128, 100);
                 storm->render(out.data(), kBlock);
                 benchmark::ClobberMemory();
             }},
            {"block without", nullptr,
             [&](int) {
                 calm->render(out.data(), kBlock);
                 benchmark::ClobberMemory();
             }},
        });
    // Every voice still busy: notes were neither lost nor left waiting for good.
    if (busyVoices(*storm) < kPolyphony - 1 || busyVoices(*calm) != kPolyphony)
        state.SkipWithError("voices were lost");
    std::vector<double> extra;
    for (size_t r = 0; r < result->seconds[0].size(); ++r)
        extra.push_back(result->seconds[0][r] - result->seconds[1][r]);
    const bench::Spread s = bench::Summarise(extra);
    state.counters["note_ns"] = s.median * 1e9;
    state.counters["block_us"] = result->SecondsOf(1).median * 1e6;
}
BENCHMARK(BM_NoteWithEveryVoiceBusy)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (result)
    {
        std::vector<double> extra;
        for (size_t r = 0; r < result->seconds[0].size(); ++r)
            extra.push_back(result->seconds[0][r] - result->seconds[1][r]);
        std::printf("a note with all %d voices busy (steal, free by the monitor, play): %s ns "
                    "over a %d-sample block of %s us\n",
                    kVoices, result->Describe(bench::Summarise(extra), 1e9, "%.0f").c_str(), kBlock,
                    result->Describe(result->SecondsOf(1), 1e6, "%.2f").c_str());
    }
    benchmark::Shutdown();
    return 0;
}
