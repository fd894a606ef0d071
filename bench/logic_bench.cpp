// 32 gates and counters (the five gates, the inverter, the two step
// counters with four outputs, the decade and binary counters and the shift
// register, in turn) fed by three shared inputs: a clock, a data line and a
// reset. Once with the inputs streaming pulse trains, once with the inputs
// static, where every module must be asleep after its first block. Timed
// interleaved in one run; the last line printed is the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "filter_bench_rig.h"
#include "interleaved.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/control/ug_logic_complex.h"

using namespace qx;

namespace {

using namespace qx::bench;

constexpr int kModules = 32;

// 5 V pulses, `width` samples long, every `period` samples of a second.
std::vector<float> PulseTrain(int period, int width, int phase)
{
    std::vector<float> s(kSamples, 0.0f);
    for (int i = 0; i < kSamples; ++i)
        s[(size_t)i] = (i + phase) % period < width ? 0.5f : 0.0f;
    return s;
}

const std::vector<std::vector<float>>& Trains()
{
    static const std::vector<std::vector<float>> t{PulseTrain(50, 10, 0), PulseTrain(70, 35, 13),
                                                   PulseTrain(4410, 20, 2000)};
    return t;
}

const wchar_t* const kIds[] = {L"AND Gate",       L"OR Gate",        L"XOR Gate",      L"NAND Gate",
                               L"NOR Gate",       L"NOT Gate",       L"Step Counter",  L"Step Counter2",
                               L"Decade Counter", L"Binary Counter", L"Shift Register"};

struct Patch : FilterGraph
{
    std::vector<ug_base*> modules;
    explicit Patch(bool streaming)
    {
        // Clock, data, reset: shared by all modules.
        std::vector<ug_base*> in;
        for (int k = 0; k < 3; ++k)
        {
            if (streaming)
                in.push_back(source(Trains()[(size_t)k]));
            else
            {
                auto* s = static_cast<test::TestSource*>(make(new test::TestSource()));
                s->running = false;
                s->value = k == 0 ? 0.5f : 0.0f;
                in.push_back(s);
            }
        }
        for (int m = 0; m < kModules; ++m)
        {
            const std::wstring id = kIds[m % std::size(kIds)];
            ug_base* u = make(InternalModules::Create(id));
            modules.push_back(u);
            const bool gate = id.find(L"Gate") != std::wstring::npos && id != L"NOT Gate";
            if (gate) // two copies of "Input": clock and data
                for (int k = 0; k < 2; ++k)
                    u->AddPlug(DR_IN, DT_FSAMPLE)->AllocateStorage();
            if (id.rfind(L"Step Counter", 0) == 0) // four copies of "Out"
                for (int k = 0; k < 4; ++k)
                    u->AddPlug(DR_OUT, DT_FSAMPLE)->AllocateStorage();
            u->CreateAllPlugStorage();
            // Inputs in pin order take clock, data (the shift register's and
            // the gates' second input) and reset (the counters' second input).
            std::vector<UPlug*> ins;
            for (UPlug* p : u->plugs)
                if (p->direction == DR_IN)
                    ins.push_back(p);
            const bool shift = id == L"Shift Register";
            for (size_t k = 0; k < ins.size(); ++k)
            {
                const size_t src = k == 0 ? 0 : (gate || (shift && k == 1)) ? 1 : 2;
                ug_base::Connect(in[src]->plugs[0], ins[k]);
            }
        }
        start();
    }
    int asleep() const
    {
        int n = 0;
        for (const ug_base* m : modules)
            n += m->sleeping ? 1 : 0;
        return n;
    }
};

std::optional<bench::Interleaved> result;

void BM_StaticAgainstStreaming(benchmark::State& state)
{
    Patch asleep(false), streaming(true);
    asleep.renderSecond();
    streaming.renderSecond();
    // The static side must really sleep, the streaming side really count:
    // 39 clocks since the last reset of the second.
    const auto* bin = static_cast<const ug_logic_Bin_Count*>(streaming.modules[9]);
    if (asleep.asleep() != kModules || streaming.asleep() != 0 || bin->value() != 39)
    {
        state.SkipWithError("the static patch is not asleep, or the streaming one does not count");
        return;
    }
    float sink = 0.0f;
    for (auto _ : state)
        result.emplace(std::vector<bench::Side>{
            {"32 modules, static inputs", nullptr, [&](int) { sink += asleep.renderSecond(); }},
            {"32 modules, streaming inputs", nullptr, [&](int) { sink += streaming.renderSecond(); }},
        });
    benchmark::DoNotOptimize(sink);
    const bench::Spread ratio = result->Ratio(0, 1);
    state.counters["ratio"] = ratio.median;
    state.counters["ratio_min"] = ratio.min;
    state.counters["ratio_max"] = ratio.max;
}
BENCHMARK(BM_StaticAgainstStreaming)->Iterations(1)->Unit(benchmark::kMillisecond);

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
        std::printf("32 gates and counters asleep / streaming, in %% (goal <= 2 %%): %s\n",
                    result->Describe(result->Ratio(0, 1), 100.0, "%.3f").c_str());
    }
    benchmark::Shutdown();
    return 0;
}
