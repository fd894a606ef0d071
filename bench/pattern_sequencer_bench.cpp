// BuildBar of the pattern sequencers, as the twin calls it at each bar on the
// audio thread: a full 32-step drum pattern with every kit row and the
// accent set on every step (1024 events), against a 32-step note pattern
// (ties every other step, a modulation change on each). ns per bar for both,
// timed interleaved in one run, the ratio last; the heap allocations made
// while building bars are counted by the test allocator and must be none.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "interleaved.h"
#include "qx_vst/controls/sequencers/drum_sequencer.h"
#include "qx_vst/controls/sequencers/pattern_sequencer.h"
#include "support/counting_allocator.h"

using namespace qx;

namespace {

std::optional<bench::Interleaved> result;
long allocations = -1;
int32_t drumEvents = 0, noteEvents = 0;

void BM_BuildBarFullDrumPatternAgainstNotes(benchmark::State& state)
{
    CDrumSeq drums;
    drums.selectPattern(3);
    drums.setStepCount(32);
    for (int32_t s = 0; s < 32; ++s)
        drums.setMask(3, s, 0x1FFFF);
    CStepSeq2 notes;
    notes.selectPattern(3);
    notes.setStepCount(32);
    for (int32_t s = 0; s < 32; ++s)
    {
        NoteStep st;
        st.note = 40 + s;
        st.modulation = s;
        st.tie = s % 2 == 0;
        notes.setStep(3, s, st);
    }
    auto bar = std::make_unique<MidiBar>();
    auto build = [&](StepPatternSource& seq) {
        bar->Clear();
        seq.BuildBar(3, *bar);
        benchmark::DoNotOptimize(bar->length);
    };
    {
        test::AllocationCounter counter;
        for (int k = 0; k < 1000; ++k)
        {
            build(drums);
            build(notes);
        }
        allocations = counter.count();
    }
    build(drums);
    drumEvents = bar->size();
    build(notes);
    noteEvents = bar->size();
    for (auto _ : state)
        result.emplace(std::vector<bench::Side>{
            {"32-step drum pattern, every row", nullptr, [&](int) { build(drums); }},
            {"32-step note pattern", nullptr, [&](int) { build(notes); }},
        });
    if (allocations != 0 || drumEvents != 1024)
        state.SkipWithError("bars allocated or the drum bar is not whole");
    state.counters["drum_ns"] = result->SecondsOf(0).median * 1e9;
}
BENCHMARK(BM_BuildBarFullDrumPatternAgainstNotes)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (result)
    {
        std::printf("events per bar: drums %d, notes %d; heap allocations in 2000 bars: %ld\n", drumEvents,
                    noteEvents, allocations);
        for (size_t k = 0; k < 2; ++k)
            std::printf("BuildBar, %s: %s ns per bar\n", result->name(k).c_str(),
                        result->Describe(result->SecondsOf(k), 1e9, "%.0f").c_str());
        std::printf("BuildBar, drum / note pattern: %s\n", result->Describe(result->Ratio(0, 1)).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
