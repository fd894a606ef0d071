// The older module interface's host at run time. First, a chain of 100
// "QX Sdk2 Gain" modules of the test library (tests/qxm2, registered from a
// data folder by the registry's scan, each run by a ug_plugin2) against a
// chain of 100 built-in one-in-one-out modules ("Rectifier"), both fed
// streaming noise. Second, one library gain whose rate input gets a new
// value every 8 samples against the same module without events (the
// process calls cut at every event, the set-pin and event passes).
// Each pair is timed interleaved in one run; the lines printed last are the
// ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

#include "filter_bench_rig.h"
#include "interleaved.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/registry/module_registry.h"
#include "qx_vst/registry/sdk3_library_host.h"

using namespace qx;

namespace {

using namespace qx::bench;

constexpr int kChain = 100;

void SetRate(ug_base* gain, int64_t time, float rate)
{
    gain->AddPinDataEvent(time, 1, DT_FLOAT, &rate, (int32_t)sizeof rate);
}

struct Chain : FilterGraph
{
    Chain(Module_Info* library, int length)
    {
        UPlug* signal = source(inputs().noise[0])->plugs[0];
        for (int k = 0; k < length; ++k)
        {
            ug_base* m = library ? library->CreateDspInstance() : InternalModules::Create(L"Rectifier");
            if (!m)
                return;
            make(m);
            m->CreateAllPlugStorage();
            ug_base::Connect(signal, m->plugs[0]);
            if (library)
                SetRate(m, 0, 100000.0f); // gain 1
            modules.push_back(m);
            signal = library ? m->plugs[2] : m->plugs[1];
        }
        ug_base::Connect(signal, sink()->plugs[0]);
        ok = true;
        start();
    }
    // A second of audio with a new rate every `every` samples on the first module.
    float renderSecondWithEvents(int every)
    {
        float sum = 0.0f;
        for (int done = 0; done < kSamples; done += kHostBlock)
        {
            const int n = std::min(kHostBlock, kSamples - done);
            const int64_t at = master.getSampleClock();
            for (int t = 0; t < n; t += every)
                SetRate(modules[0], at + t, t % 16 ? 100000.0f : 50000.0f);
            std::fill(mix.begin(), mix.end(), 0.0f);
            master.Run(n);
            sum += mix[0];
        }
        return sum;
    }
    std::vector<ug_base*> modules;
    bool ok = false;
};

struct Folder
{
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qx_sdk2_bench_" + std::to_string(::getpid()));
    ModuleRegistry registry;
    Module_Info* gain = nullptr;
    Folder()
    {
        std::filesystem::create_directories(path);
        std::filesystem::copy_file(std::filesystem::path(QX_SDK2_TEST_DIR) / "qx_test_sdk2.qxm",
                                   path / "qx_test_sdk2.qxm",
                                   std::filesystem::copy_options::overwrite_existing);
        sdk3::SetLibraryFolder(Utf8ToWString(path.string()));
        registry.LoadModuleFile(Utf8ToWString((path / "qx_test_sdk2.qxm").string()), L"qx_test_sdk2.qxm");
        gain = registry.getModuleInfo(L"QX Sdk2 Gain");
    }
    ~Folder()
    {
        sdk3::SetLibraryFolder(L"");
        std::filesystem::remove_all(path);
    }
};

std::optional<bench::Interleaved> chainResult, eventResult;

// Times the two renders interleaved into `result`.
void TimePair(benchmark::State& state, Chain& a, Chain& b, std::optional<bench::Interleaved>& result,
              const char* nameA, std::function<float()> renderA, const char* nameB,
              std::function<float()> renderB)
{
    if (!a.ok || !b.ok)
        state.SkipWithError("a graph could not be built (is the test library there?)");
    float sink = 0.0f;
    if (a.ok && b.ok)
        for (auto _ : state)
            result.emplace(std::vector<bench::Side>{
                {nameA, nullptr, [&](int) { sink += renderA(); }},
                {nameB, nullptr, [&](int) { sink += renderB(); }},
            });
    benchmark::DoNotOptimize(sink);
    if (result)
        state.counters["ratio"] = result->Ratio(0, 1).median;
}

void BM_LibraryChainAgainstBuiltIn(benchmark::State& state)
{
    Folder folder;
    Chain library(folder.gain, kChain);
    Chain builtIn(nullptr, kChain);
    TimePair(
        state, library, builtIn, chainResult, "100 library gain modules",
        [&] { return library.renderSecond(); }, "100 built-in Rectifier modules",
        [&] { return builtIn.renderSecond(); });
}
BENCHMARK(BM_LibraryChainAgainstBuiltIn)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_EventEvery8Samples(benchmark::State& state)
{
    Folder folder;
    Chain withEvents(folder.gain, 1);
    Chain quiet(folder.gain, 1);
    TimePair(
        state, withEvents, quiet, eventResult, "library gain, a value every 8 samples",
        [&] { return withEvents.renderSecondWithEvents(8); }, "library gain, no events",
        [&] { return quiet.renderSecond(); });
}
BENCHMARK(BM_EventEvery8Samples)->Iterations(1)->Unit(benchmark::kMillisecond);

void Print(const std::optional<bench::Interleaved>& r, const char* what)
{
    if (!r)
        return;
    for (size_t k = 0; k < 2; ++k)
        std::printf("%s: %s us per second of audio\n", r->name(k).c_str(),
                    r->Describe(r->SecondsOf(k), 1e6, "%.0f").c_str());
    std::printf("%s: %s\n", what, r->Describe(r->Ratio(0, 1)).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Print(chainResult, "library gain chain / built-in chain");
    Print(eventResult, "an event every 8 samples / no events");
    benchmark::Shutdown();
    return 0;
}
