// How many demo instances one core carries: 16 instances of the packed demo
// plug-in, loaded through its entry, each holding 16 notes, are run one
// 64-sample block each per round on one thread, as a host's audio thread
// runs its plug-ins. A round's budget is 64 samples at 44.1 kHz (1.45 ms);
// instances per core = budget / the time one instance's block takes. Reported
// from the median round and from the slowest round of each timing (so every
// block of that many instances would have been within budget), as medians
// over 9 or more timings of at least 50 ms with their spread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "interleaved.h"
#include "tools/qx_host_core.h"

using namespace qx;
using namespace qx::vst2;

namespace {

constexpr int kInstances = 16;
constexpr int kVoices = 16;
constexpr int kBlock = 64;
constexpr double kRate = 44100.0;

struct Instance
{
    host::HostedPlugin plugin;
    std::vector<std::vector<float>> out;
    std::vector<float*> pointers;
    bool open()
    {
        if (!plugin.load(QX_DEMO_PLUGIN))
            return false;
        AEffect* e = plugin.effect();
        // The demo packed at 16 voices (kVoices) for this benchmark.
        plugin.dispatch(effSetSampleRate, 0, 0, nullptr, (float)kRate);
        plugin.dispatch(effSetBlockSize, 0, kBlock);
        plugin.dispatch(effMainsChanged, 0, 1);
        plugin.dispatch(effStartProcess);
        out.assign((size_t)std::max(e->numOutputs, 1), std::vector<float>(kBlock));
        for (auto& c : out)
            pointers.push_back(c.data());
        // Sixteen held notes, handed over with the first block.
        std::vector<VstMidiEvent> notes(kVoices);
        std::vector<VstIntPtr> words(2 + kVoices);
        auto* list = reinterpret_cast<VstEvents*>(words.data());
        list->numEvents = kVoices;
        VstEvent** slots = &list->events[0];
        for (int k = 0; k < kVoices; ++k)
        {
            notes[(size_t)k] = {};
            notes[(size_t)k].type = kVstMidiType;
            notes[(size_t)k].byteSize = sizeof(VstMidiEvent);
            notes[(size_t)k].midiData[0] = (char)0x90;
            notes[(size_t)k].midiData[1] = (char)(40 + 2 * k);
            notes[(size_t)k].midiData[2] = 90;
            slots[k] = reinterpret_cast<VstEvent*>(&notes[(size_t)k]);
        }
        plugin.dispatch(effProcessEvents, 0, 0, list);
        block();
        return true;
    }
    void block() { plugin.effect()->processReplacing(plugin.effect(), nullptr, pointers.data(), kBlock); }
};

void BM_InstancesPerCore(benchmark::State& state)
{
    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < kInstances; ++i)
    {
        instances.push_back(std::make_unique<Instance>());
        if (!instances.back()->open())
        {
            state.SkipWithError("the demo plug-in does not load");
            return;
        }
    }
    // Warm up past the attacks; every instance must be sounding.
    for (int r = 0; r < 200; ++r)
        for (auto& in : instances)
            in->block();
    for (auto& in : instances)
    {
        float peak = 0.0f;
        for (float v : in->out[0])
            peak = std::max(peak, std::fabs(v));
        if (peak < 1e-3f)
        {
            state.SkipWithError("an instance is silent: its notes did not arrive");
            return;
        }
    }

    const double budget = kBlock / kRate;
    std::vector<double> fromMedian, fromWorst;
    for (auto _ : state)
    {
        for (int timing = 0; timing < 9; ++timing)
        {
            std::vector<double> rounds;
            const auto start = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(50))
            {
                const auto t0 = std::chrono::steady_clock::now();
                for (auto& in : instances)
                    in->block();
                rounds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            }
            const bench::Spread s = bench::Summarise(rounds);
            fromMedian.push_back(budget / (s.median / kInstances));
            fromWorst.push_back(budget / (s.max / kInstances));
        }
    }
    const bench::Spread m = bench::Summarise(fromMedian);
    const bench::Spread w = bench::Summarise(fromWorst);
    state.counters["per_core_median"] = m.median;
    state.counters["per_core_worst_block"] = w.median;
    std::printf("instances per core (demo, %d voices, %d-sample blocks): %.1f from the median round "
                "(spread %.1f..%.1f, IQR %.1f..%.1f); %.1f with every block within budget "
                "(spread %.1f..%.1f)\n",
                kVoices, kBlock, m.median, m.min, m.max, m.q1, m.q3, w.median, w.min, w.max);
    for (auto& in : instances)
    {
        in->plugin.dispatch(effStopProcess);
        in->plugin.dispatch(effMainsChanged, 0, 0);
    }
}
BENCHMARK(BM_InstancesPerCore)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
