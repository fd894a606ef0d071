// A chain of gain modules through the engine against a hand-written loop doing
// the same multiplications over the same buffers, and the same chain asleep,
// timed interleaved in one run, then the instructions each side retires.
// The last lines printed are the ratios. With --count it only runs each side
// a few times in functions of their own (CountEngineSeconds,
// CountHandSeconds), for an instruction count under callgrind.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instruction_counter.h"
#include "interleaved.h"
#include "support/test_modules.h"

#ifndef QX_BENCH_LAYOUT_SEED
#define QX_BENCH_LAYOUT_SEED 0
#endif
#if QX_BENCH_LAYOUT_SEED > 0
#define QX_BENCH_STR2(x) #x
#define QX_BENCH_STR(x) QX_BENCH_STR2(x)
// Never run: code of a seed-given size (not a multiple of any alignment) ahead
// of this file's functions and of the engine's, so that each seed's build
// places both sides' loops elsewhere.
__asm__(".text\n.skip " QX_BENCH_STR(QX_BENCH_LAYOUT_SEED) " * 1237, 0xcc\n");
#endif

using namespace qx;
using namespace qx::test;

namespace {

constexpr int kChain = 100;
constexpr int kHostBlock = 512;
constexpr int kSamples = 44100; // one second

struct Chain
{
    std::unique_ptr<Scene> scene;
    std::vector<float*> buffers; // the source's output, then each gain's
    explicit Chain(bool running)
    {
        scene = std::make_unique<Scene>(kHostBlock);
        auto* src = scene->add<TestSource>(kChain + 10);
        src->running = running;
        src->ramp = running;
        UPlug* prev = src->plugs[0];
        buffers.push_back(prev->getBuffer());
        for (int i = 0; i < kChain; ++i)
        {
            auto* g = scene->add<TestGain>(kChain - i);
            g->gain = 0.999f;
            ug_base::Connect(prev, g->plugs[0]);
            prev = g->plugs[1];
            buffers.push_back(prev->getBuffer());
        }
        scene->start();
        for (int i = 0; i < 8; ++i) // settle: static chains fall asleep here
            scene->master.Run(kHostBlock);
    }
};

void RenderSecond(Chain& chain)
{
    for (int done = 0; done < kSamples; done += kHostBlock)
        chain.scene->master.Run(std::min(kHostBlock, kSamples - done));
    benchmark::ClobberMemory();
}

// The same per-block work the chain does, written out by hand.
inline void mulBlock(const float* __restrict a, float* __restrict b, int n, float k)
{
    for (int i = 0; i < n; ++i)
        b[i] = a[i] * k;
}

// It works in the running chain's own buffers: where blocks lie in memory
// (their offsets from one another, against the cache) moves both sides'
// times by as much as 2x from one build or run to the next, so both sides
// must meet the same placement. It cuts its work where the engine cuts it:
// host calls of up to 512 samples, split on the engine's block grid (a
// second of audio is not a whole number of host blocks, so from the second
// second on the calls straddle the grid), each piece at its grid offset.
struct HandLoop
{
    const int block = QxAudioMaster::BlockSizeFor(kHostBlock);
    std::vector<float*> bufs;
    float ramp = 0.0f;
    int64_t clock = 0;
    explicit HandLoop(const Chain& chain) : bufs(chain.buffers) {}
    void renderSecond()
    {
        const float gain = 0.999f;
        for (int done = 0; done < kSamples; done += kHostBlock)
        {
            for (int left = std::min(kHostBlock, kSamples - done); left > 0;)
            {
                const int o = (int)(clock % block);
                const int n = std::min(left, block - o);
                float* src = bufs[0] + o;
                float r = ramp;
                for (int i = 0; i < n; ++i)
                    src[i] = (r += 1.0f);
                ramp = r;
                for (int k = 1; k <= kChain; ++k)
                    mulBlock(bufs[k - 1] + o, bufs[k] + o, n, gain);
                clock += n;
                left -= n;
            }
        }
        benchmark::ClobberMemory();
    }
};

std::optional<bench::Interleaved> result;
uint64_t engineInstructions = 0, handInstructions = 0;
bool counted = false;

// The sides for an outside instruction count, a few seconds of audio each.
__attribute__((noinline)) void CountEngineSeconds(Chain& chain)
{
    for (int i = 0; i < 3; ++i)
        RenderSecond(chain);
}
__attribute__((noinline)) void CountHandSeconds(HandLoop& hand)
{
    for (int i = 0; i < 3; ++i)
        hand.renderSecond();
}

// The three sides timed in turn within each round; one unit is one second of audio.
void BM_EngineChainAgainstHandLoop(benchmark::State& state)
{
    Chain running(true), asleep(false);
    HandLoop hand(running);
    for (auto _ : state)
        result.emplace(std::vector<bench::Side>{
            {"engine", nullptr, [&](int) { RenderSecond(running); }},
            {"hand loop", nullptr, [&](int) { hand.renderSecond(); }},
            {"static chain", nullptr, [&](int) { RenderSecond(asleep); }},
        });
    bench::InstructionCounter counter;
    counted = counter.available();
    engineInstructions = counter.Median([&] { RenderSecond(running); });
    handInstructions = counter.Median([&] { hand.renderSecond(); });
    const bench::Spread ratio = result->Ratio(0, 1), sleeping = result->Ratio(2, 0);
    state.counters["engine_us"] = result->SecondsOf(0).median * 1e6;
    state.counters["hand_us"] = result->SecondsOf(1).median * 1e6;
    state.counters["ratio"] = ratio.median;
    state.counters["ratio_min"] = ratio.min;
    state.counters["ratio_max"] = ratio.max;
    state.counters["static_pct"] = sleeping.median * 100.0;
}
BENCHMARK(BM_EngineChainAgainstHandLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--count") == 0)
    {
        Chain running(true);
        HandLoop hand(running);
        CountEngineSeconds(running);
        CountHandSeconds(hand);
        std::printf("counted 3 seconds of audio per side\n");
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (result)
    {
        std::printf("engine %s us, hand loop %s us per second of audio\n",
                    result->Describe(result->SecondsOf(0), 1e6, "%.0f").c_str(),
                    result->Describe(result->SecondsOf(1), 1e6, "%.0f").c_str());
        if (counted && handInstructions > 0)
            std::printf("instructions per second of audio: engine %llu, hand loop %llu, "
                        "instruction ratio %.3f\n",
                        (unsigned long long)engineInstructions, (unsigned long long)handInstructions,
                        (double)engineInstructions / (double)handInstructions);
        else
            std::printf("instructions: no hardware counter on this machine "
                        "(scripts/engine_bench_layouts.sh counts them under callgrind)\n");
        std::printf("engine/hand-loop ratio (goal <= 1.2): %s\n",
                    result->Describe(result->Ratio(0, 1)).c_str());
        std::printf("static chain cost vs running chain (goal <= 2%%): %s %%\n",
                    result->Describe(result->Ratio(2, 0), 100.0).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
