// Cost of one note-on when every one of 32 voices is busy: each note steals
// the oldest held voice and starts on the one voice freed since the last note
// (the freeing, as the voice monitor would trigger it, is in the loop too).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "qx_vst/engine/voice_list.h"

using namespace qx;

namespace {

constexpr int kVoices = 32;

void BM_NoteOnStealing(benchmark::State& state)
{
    VoiceList vl;
    for (int i = 1; i < kVoices; ++i)
        vl.voices.push_back(new Voice(i));
    vl.setPolyphony(kVoices - 1); // the last voice is the one spare
    vl.setReserveVoices(1);

    // Voices in the order they were started; the oldest is stolen next.
    std::array<Voice*, kVoices> started{};
    int64_t t = 0;
    int key = 0;
    size_t pos = 0;
    for (int i = 0; i < kVoices; ++i)
        started[pos++ % kVoices] = vl.NoteOn(++t, key++ % 128, 100, 0);

    int64_t steals = 0;
    for (auto _ : state)
    {
        // Free the voice stolen by the previous note, then steal again.
        Voice* stolen = started[pos % kVoices];
        vl.DeactivateVoice(t, stolen->index);
        Voice* v = vl.NoteOn(++t, key++ % 128, 100, 0);
        benchmark::DoNotOptimize(v);
        steals += started[(pos + 1) % kVoices]->state == 2;
        started[pos++ % kVoices] = v;
    }
    state.counters["steals_per_note"] =
        benchmark::Counter((double)steals / (double)state.iterations());
    state.counters["ns_per_note_on"] =
        benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate |
                                                           benchmark::Counter::kInvert);
}

double Lowest(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}
double Highest(const std::vector<double>& v)
{
    return *std::max_element(v.begin(), v.end());
}

// Nine repetitions of at least 50 ms each, reported as median and spread.
BENCHMARK(BM_NoteOnStealing)
    ->MinTime(0.05)
    ->Repetitions(9)
    ->ComputeStatistics("min", Lowest)
    ->ComputeStatistics("max", Highest)
    ->ReportAggregatesOnly(true);

// Keeps the per-note cost's median and spread for the summary line.
class Collector : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> nsPerNote; // by aggregate name
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.counters.count("ns_per_note_on"))
                nsPerNote[r.aggregate_name] = r.counters.at("ns_per_note_on") * 1e9; // seconds
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    if (collector.nsPerNote.count("median"))
        std::printf("note-on with all %d voices busy: median %.1f ns (range %.1f..%.1f, 9 "
                    "repetitions)\n",
                    kVoices, collector.nsPerNote["median"], collector.nsPerNote["min"],
                    collector.nsPerNote["max"]);
    benchmark::Shutdown();
    return 0;
}
