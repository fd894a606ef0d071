// 16 "Controllers" modules, once asleep (no MIDI since their first block)
// and once with four ramps each kept moving: every host block sends each
// module a new value for its four controllers, sooner than a ramp's 735
// samples can settle. Timed interleaved in one run; the last line printed
// is the ratio, asleep over moving.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "filter_bench_rig.h"
#include "interleaved.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/control/ug_midi_controllers.h"

using namespace qx;

namespace {

using namespace qx::bench;
using C = ug_midi_controllers;

constexpr int kModules = 16;

struct Patch : FilterGraph
{
    std::vector<C*> modules;
    bool moving;
    // Counts on across renderSecond() calls, so the alternation of controller values carries over
    // from one second to the next.
    int64_t blocks = 0;
    explicit Patch(bool movingRamps) : moving(movingRamps)
    {
        for (int m = 0; m < kModules; ++m)
        {
            auto* c = static_cast<C*>(make(InternalModules::Create(L"Controllers")));
            c->CreateAllPlugStorage();
            modules.push_back(c);
        }
        start();
    }
    // A second of audio, the host's MIDI posted ahead of each block.
    float renderSecond()
    {
        for (int done = 0; done < kSamples; done += kHostBlock)
        {
            // The last block is cut short when kSamples is not a multiple of kHostBlock, so a call
            // renders exactly kSamples.
            const int n = std::min(kHostBlock, kSamples - done);
            if (moving)
            {
                // Read before Run(), so it is the start of the block about to be rendered; the
                // events below are stamped 1 to 4 samples later, in rising order for each module.
                const int64_t t = master.getSampleClock();
                for (C* c : modules)
                    for (uint8_t cc = 1; cc <= 4; ++cc)
                    {
                        // Flips between the extremes so that every message is a real change: in
                        // block 0 controllers 1 and 3 get 127 while 2 and 4 get 0, in block 1 the
                        // reverse.
                        const uint8_t value = (uint8_t)((blocks + cc) % 2 ? 127 : 0);
                        const uint8_t msg[3] = {0xB0, cc, value};
                        c->AddPinDataEvent(t + cc, C::kMidiIn, DT_MIDI, msg, 3);
                    }
            }
            ++blocks;
            master.Run(n);
        }
        return modules[0]->ramp(2).getValue();
    }
    int asleep() const
    {
        int n = 0;
        for (const C* m : modules)
            n += m->sleeping ? 1 : 0;
        return n;
    }
    // Sums the unsettled ramps over all modules; a ramp at rest adds nothing.
    int rampsMoving() const
    {
        int n = 0;
        for (const C* m : modules)
            for (int k = 0; k < C::kRamps; ++k)
                n += m->ramp(k).isSettled() ? 0 : 1;
        return n;
    }
};

// Outlives the benchmark so that main() can print it; stays empty if the benchmark is filtered out
// or stops at its first check.
std::optional<bench::Interleaved> result;

void BM_AsleepAgainstFourRampsMoving(benchmark::State& state)
{
    Patch asleep(false), moving(true);
    asleep.renderSecond();
    moving.renderSecond();
    // Checked before timing, since the ratio means nothing unless one patch sleeps fully and the
    // other has 4 * 16 = 64 ramps in motion.
    if (asleep.asleep() != kModules || moving.asleep() != 0 || moving.rampsMoving() != 4 * kModules)
    {
        state.SkipWithError("the quiet patch is not asleep, or the ramps are not all moving");
        return;
    }
    float sink = 0.0f;
    // Runs once, as Iterations(1) is set below; Interleaved does its own calibration and repeated
    // rounds.
    for (auto _ : state)
        result.emplace(std::vector<bench::Side>{
            {"16 Controllers asleep", nullptr, [&](int) { sink += asleep.renderSecond(); }},
            {"16 Controllers, four ramps moving", nullptr, [&](int) { sink += moving.renderSecond(); }},
        });
    benchmark::DoNotOptimize(sink);
    // Checked again because the timing rendered many more seconds since the first check.
    if (moving.rampsMoving() != 4 * kModules)
        state.SkipWithError("the ramps settled during the timing");
    const bench::Spread ratio = result->Ratio(0, 1);
    state.counters["ratio"] = ratio.median;
    state.counters["ratio_min"] = ratio.min;
    state.counters["ratio_max"] = ratio.max;
}
BENCHMARK(BM_AsleepAgainstFourRampsMoving)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (result)
    {
        for (size_t k = 0; k < 2; ++k)
            std::printf("%s: %s us per second of audio\n", result->name(k).c_str(),
                        result->Describe(result->SecondsOf(k), 1e6, "%.1f").c_str());
        // The scale of 100 turns the ratio into percent: 0.02 prints as 2.000.
        std::printf("Controllers asleep / four ramps moving, in %% (goal <= 2 %%): %s\n",
                    result->Describe(result->Ratio(0, 1), 100.0, "%.3f").c_str());
    }
    benchmark::Shutdown();
    return 0;
}
