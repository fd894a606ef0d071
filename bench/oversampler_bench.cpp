// The demo synth (Midi to CV -> Oscillator -> VCA <- ADSR) inside a x4
// oversampled container against the same patch with the rate Off, six notes
// held, 10 s of sound per timing, the sides interleaved in one run. Also the
// x4 container with filter settings 4 (the default) and 9, and a 32-tap FIR.
// Goal, for the container as it comes (setting 4): time(x4) <= 1.2 x 4 x
// time(plain); setting 9 and the FIR are reported beside it. 21 rounds in
// processor time: other processes' turns on a shared machine stay out of the
// timings. The last lines printed are the ratios.
// Also, without a goal, the plain patch at 4 x the sample rate rendering 4 x
// the samples: what the x4 container adds beyond the rate is its ratio to that.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interleaved.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "support/activate_root.h"
#include "support/project_builder.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int kHostBlock = 512;
constexpr int kSeconds = 10;
constexpr float kRate = 44100.0f;

// The demo synth written as a project, loaded and generated, six notes held.
struct Patch : LoadedProject
{
    ug_container* dsp = nullptr;
    std::vector<float> out = std::vector<float>(kHostBlock);

    int32_t speed; // the sample rate in multiples of kRate

    Patch(ProjectBuilder& p, int32_t rate, int32_t setting, int32_t speed = 1)
        : LoadedProject(p.bytes(), kCurrentProjectVersion, kRate * (float)speed, kHostBlock), speed(speed)
    {
        CPatchManager* pm = root->getOwnPatchManager();
        CUG* sub = nullptr;
        for (CDocOb* c : root->getChildren())
            if (auto* k = dynamic_cast<CContainer*>(c))
                sub = k;
        int32_t id = 0;
        for (auto [control, value] :
             {std::pair{kHostControlOversamplingRate, rate}, {kHostControlOversamplingFilter, setting}})
        {
            if (!pm || !sub || value == 0)
                continue;
            ParameterDescription d;
            d.id = id++;
            d.name = L"Setting";
            d.defaultText = std::to_wstring(value);
            d.datatype = DT_INT;
            auto param = CreatePatchParameter(sub, d);
            param->hostControl = control;
            pm->AddParameter(std::move(param))->CreateStores(true);
        }
        dsp = GenerateDspGraph(*root, *master);
        master->Start();
        master->setRunning(true);
        for (int k = 0; k < 6; ++k)
        {
            const uint8_t note[3] = {0x90, (uint8_t)(48 + 3 * k), 100};
            shell.in->midiOut.TransmitMidi(master->getSampleClock() + k, note, 3);
        }
        render(kHostBlock * 8);
    }
    double level() const
    {
        double sum = 0.0;
        for (float x : out)
            sum += (double)x * x;
        return std::sqrt(sum / (double)out.size());
    }
    void render(int samples)
    {
        float* channels[1] = {out.data()};
        for (int done = 0; done < samples; done += kHostBlock)
        {
            // The output port moves through its buffers within a call.
            shell.out->setHostBuffers(channels, 1);
            shell.in->setHostBuffers(nullptr, 0);
            master->Run(kHostBlock);
        }
    }
};

std::optional<bench::Interleaved> result;
const char* kNames[] = {"plain", "x4, setting 4", "x4, setting 9", "x4, 32-tap FIR", "plain at 4 x the rate"};

void BM_OversampledSynth(benchmark::State& state)
{
    ProjectBuilder a = DemoSynth(true), b = DemoSynth(true), c = DemoSynth(true), d = DemoSynth(true),
                   e = DemoSynth(true);
    Patch plain(a, 0, 0), x4(b, 4, 4), x4s9(c, 4, 9), x4fir(d, 4, 32), fast(e, 0, 0, 4);
    for (Patch* p : {&plain, &x4, &x4s9, &x4fir, &fast})
        if (!p->dsp || p->level() < 0.05)
        {
            state.SkipWithError("a patch did not build or does not sound");
            return;
        }
    auto side = [](const char* name, Patch& p) {
        return bench::Side{name, nullptr, [&p](int) {
                               p.render((int)kRate * kSeconds * p.speed);
                               benchmark::ClobberMemory();
                           }};
    };
    for (auto _ : state)
        result.emplace(std::vector<bench::Side>{side(kNames[0], plain), side(kNames[1], x4),
                                                side(kNames[2], x4s9), side(kNames[3], x4fir),
                                                side(kNames[4], fast)},
                       21, 0.05, bench::Clock::Processor);
    state.counters["plain_ms"] = result->SecondsOf(0).median * 1e3;
    state.counters["x4_ratio"] = result->Ratio(1, 0).median;
}
BENCHMARK(BM_OversampledSynth)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (result)
    {
        std::printf("%d s of the demo synth, six notes held, rate Off: %s ms\n", kSeconds,
                    result->Describe(result->SecondsOf(0), 1e3, "%.1f").c_str());
        std::printf("%s against plain (goal <= 4.8): %s\n", kNames[1],
                    result->Describe(result->Ratio(1, 0)).c_str());
        for (size_t k = 2; k < 4; ++k)
            std::printf("%s against plain (no goal): %s\n", kNames[k],
                        result->Describe(result->Ratio(k, 0)).c_str());
        std::printf("%s against plain (no goal): %s\n", kNames[4],
                    result->Describe(result->Ratio(4, 0)).c_str());
        std::printf("%s against %s (no goal): %s\n", kNames[1], kNames[4],
                    result->Describe(result->Ratio(1, 4)).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
