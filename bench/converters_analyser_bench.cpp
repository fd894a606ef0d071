// "Freq Analyser" streaming noise at 48 kHz, as a share of one core (one
// unit is one second of audio, so seconds per unit is the share); and 32
// meters (16 "VoltsToFloat" on dB VU, 16 "Volt Meter" on AC RMS) asleep on a
// static input against the same 32 measuring streaming noise, timed
// interleaved in one run. The last lines printed are the share and the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "filter_bench_rig.h"
#include "interleaved.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/control/ug_freq_anal.h"
#include "qx_vst/modules/control/ug_volt_meter.h"
#include "qx_vst/modules/control/ug_volts_to_float.h"

using namespace qx;

namespace {
using namespace qx::bench;

constexpr float kAnalyserRate = 48000.0f;
constexpr int kMeters = 32;

// A graph at its own rate: sources and modules made with make(), then start().
struct Graph
{
    test::TestShell shell;
    QxAudioMaster master;
    ug_container* root = new ug_container();
    int64_t played = 0;
    explicit Graph(float rate) : master(rate, &shell)
    {
        master.ChooseBlockSize(kHostBlock);
        master.setRoot(root);
        // "refr" messages pile up in the test shell's stream: room for hours.
        shell.toGui.bytes.reserve(1 << 24);
    }
    ug_base* make(ug_base* m)
    {
        m->master = &master;
        root->AddModule(m);
        m->CreateFixedPlugs();
        m->CreateAudioBuffers();
        return m;
    }
    void start()
    {
        root->FinishBuild();
        master.Start();
        master.setRunning(true);
    }
    void render(int samples)
    {
        for (int done = 0; done < samples; done += kHostBlock)
            master.Run(kHostBlock);
        played += samples;
        if (shell.toGui.bytes.size() > (1u << 23))
            shell.toGui.bytes.clear();
    }
};

struct AnalyserPatch : Graph
{
    ug_freq_anal* analyser;
    AnalyserPatch() : Graph(kAnalyserRate)
    {
        auto* s = static_cast<ArraySource*>(make(new ArraySource()));
        s->data = &inputs().noise[0];
        analyser = static_cast<ug_freq_anal*>(make(InternalModules::Create(L"Freq Analyser")));
        ug_base::Connect(s->plugs[0], analyser->plugs[ug_freq_anal::PN_SIGNAL_IN]);
        start();
    }
};

// One source, streaming noise or static, feeding all 32 meters.
struct MeterPatch : Graph
{
    std::vector<ug_base*> meters;
    explicit MeterPatch(bool streaming) : Graph(kRate)
    {
        ug_base* source;
        if (streaming)
        {
            auto* s = static_cast<ArraySource*>(make(new ArraySource()));
            s->data = &inputs().noise[0];
            source = s;
        }
        else
        {
            auto* s = static_cast<test::TestSource*>(make(new test::TestSource()));
            s->running = false;
            s->value = 0.25f;
            source = s;
        }
        for (int k = 0; k < kMeters; ++k)
        {
            const bool level = k < kMeters / 2;
            ug_base* m = make(InternalModules::Create(level ? L"VoltsToFloat" : L"Volt Meter"));
            if (level)
                static_cast<ug_volts_to_float*>(m)->response = ug_volts_to_float::kVu;
            else
                static_cast<ug_volt_meter*>(m)->mode = ug_volt_meter::kAcRms;
            ug_base::Connect(source->plugs[0], m->plugs[0]);
            meters.push_back(m);
        }
        start();
        render(kSamples * 3); // the static side settles and sleeps
    }
    int asleep() const
    {
        int n = 0;
        for (ug_base* m : meters)
            n += m->sleeping;
        return n;
    }
};

std::optional<bench::Interleaved> analyserTiming, meterTiming;

void BM_FreqAnalyserShareOfACore(benchmark::State& state)
{
    AnalyserPatch patch;
    patch.render((int)kAnalyserRate);
    const uint32_t before = patch.analyser->curves()->frames();
    for (auto _ : state)
        analyserTiming.emplace(std::vector<bench::Side>{
            {"Freq Analyser, 1 s at 48 kHz", nullptr, [&](int) { patch.render((int)kAnalyserRate); }},
        });
    // Frames kept coming: about one per 1024 samples plus the dropped range.
    const double seconds = (double)(patch.played - (int64_t)kAnalyserRate) / kAnalyserRate;
    const double perSecond = (patch.analyser->curves()->frames() - before) / seconds;
    if (!(perSecond > 35.0 && perSecond < 47.0))
        state.SkipWithError("the analyser did not publish its frames");
    const bench::Spread share = analyserTiming->SecondsOf(0);
    state.counters["share_pct"] = share.median * 100.0;
    state.counters["frames_per_s"] = perSecond;
}
BENCHMARK(BM_FreqAnalyserShareOfACore)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MetersAsleepVsMeasuring(benchmark::State& state)
{
    MeterPatch asleep(false), measuring(true);
    if (asleep.asleep() != kMeters || measuring.asleep() != 0)
        state.SkipWithError("the static meters are not all asleep, or streaming ones are");
    for (auto _ : state)
        meterTiming.emplace(std::vector<bench::Side>{
            {"32 meters asleep", nullptr, [&](int) { asleep.render(kSamples); }},
            {"32 meters measuring", nullptr, [&](int) { measuring.render(kSamples); }},
        });
    const bench::Spread ratio = meterTiming->Ratio(0, 1);
    state.counters["ratio_pct"] = ratio.median * 100.0;
    state.counters["measuring_ns_per_meter_sample"] =
        meterTiming->SecondsOf(1).median * 1e9 / (kMeters * (double)kSamples);
}
BENCHMARK(BM_MetersAsleepVsMeasuring)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (analyserTiming)
        std::printf("Freq Analyser at 48 kHz, share of one core: %s %%\n",
                    analyserTiming->Describe(analyserTiming->SecondsOf(0), 100.0, "%.4f").c_str());
    if (meterTiming)
        std::printf("32 meters asleep / measuring (goal <= 2 %%): %s %%\n",
                    meterTiming->Describe(meterTiming->Ratio(0, 1), 100.0, "%.3f").c_str());
    return 0;
}
