// A chain of gain modules through the engine against a hand-written loop doing
// the same multiplications over the same buffers, and the same chain asleep.
// The last two lines printed are the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/test_modules.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int kChain = 100;
constexpr int kHostBlock = 512;
constexpr int kSamples = 44100; // one second

struct Chain
{
    std::unique_ptr<Scene> scene;
    explicit Chain(bool running)
    {
        scene = std::make_unique<Scene>(kHostBlock);
        auto* src = scene->add<TestSource>(kChain + 10);
        src->running = running;
        src->ramp = running;
        UPlug* prev = src->plugs[0];
        for (int i = 0; i < kChain; ++i)
        {
            auto* g = scene->add<TestGain>(kChain - i);
            g->gain = 0.999f;
            ug_base::Connect(prev, g->plugs[0]);
            prev = g->plugs[1];
        }
        scene->start();
        for (int i = 0; i < 8; ++i) // settle: static chains fall asleep here
            scene->master.Run(kHostBlock);
    }
};

void BM_EngineChain(benchmark::State& state)
{
    Chain chain(true);
    for (auto _ : state)
    {
        for (int done = 0; done < kSamples; done += kHostBlock)
            chain.scene->master.Run(std::min(kHostBlock, kSamples - done));
        benchmark::ClobberMemory();
    }
}

// The same per-block work the chain does, written out by hand.
inline void mulBlock(const float* __restrict a, float* __restrict b, int n, float k)
{
    for (int i = 0; i < n; ++i)
        b[i] = a[i] * k;
}

void BM_HandLoop(benchmark::State& state)
{
    const int block = QxAudioMaster::BlockSizeFor(kHostBlock);
    std::vector<USampBlock*> bufs;
    for (int i = 0; i <= kChain; ++i)
        bufs.push_back(new USampBlock(block));
    float ramp = 0.0f;
    const float gain = 0.999f;
    for (auto _ : state)
    {
        for (int done = 0; done < kSamples; done += block)
        {
            const int n = std::min(block, kSamples - done);
            float* src = bufs[0]->buffer;
            float r = ramp;
            for (int i = 0; i < n; ++i)
                src[i] = (r += 1.0f);
            ramp = r;
            for (int k = 1; k <= kChain; ++k)
                mulBlock(bufs[k - 1]->buffer, bufs[k]->buffer, n, gain);
        }
        benchmark::ClobberMemory();
    }
    for (auto* b : bufs)
        delete b;
}

void BM_EngineChainStatic(benchmark::State& state)
{
    Chain chain(false);
    for (auto _ : state)
    {
        for (int done = 0; done < kSamples; done += kHostBlock)
            chain.scene->master.Run(std::min(kHostBlock, kSamples - done));
        benchmark::ClobberMemory();
    }
}

// Medians of several repetitions: single runs on a shared machine are noisy.
BENCHMARK(BM_EngineChain)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_HandLoop)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_EngineChainStatic)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);

// Keeps the per-iteration real time of every benchmark for the summary.
class Collector : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                seconds[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    // Medians are reported in each benchmark's own time unit (all microseconds).
    const double engine = collector.seconds["BM_EngineChain"];
    const double hand = collector.seconds["BM_HandLoop"];
    const double sleeping = collector.seconds["BM_EngineChainStatic"];
    if (engine > 0 && hand > 0 && sleeping >= 0)
    {
        std::printf("engine/hand-loop ratio (goal <= 1.3): %.3f\n", engine / hand);
        std::printf("static chain cost vs running chain (goal <= 2%%): %.3f%%\n",
                    100.0 * sleeping / engine);
    }
    benchmark::Shutdown();
    return 0;
}
