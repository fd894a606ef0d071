// A chain of 100 "QX Test Gain" modules of the test module library (newer
// interface, loaded from a data folder through its factory, each run by a
// ug_plugin3) against a chain of 100 built-in one-in-one-out modules
// ("Rectifier"), both fed streaming noise and summed into a mix. Timed
// interleaved in one run; the last line printed is the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

#include "filter_bench_rig.h"
#include "interleaved.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/registry/module_info3.h"
#include "qx_vst/registry/sdk3_library_host.h"
#include "qx_vst/registry/ug_plugin3.h"

using namespace qx;

namespace {

using namespace qx::bench;

// Chain length for both sides, so a fixed cost outside the modules, such as the source and the
// mix, weighs little in the ratio.
constexpr int kChain = 100;
// Set on the writing and on the reading archive alike, so the record is parsed under the version
// it was written for.
constexpr int32_t kVersion = 120300;

// The gain's description as a project's archive carries it.
std::unique_ptr<Module_Info3> GainDescription()
{
    // The record is built in memory and then parsed by the reader projects use. Its fields carry
    // no names, so the order and the integer width of each write must match what that reader
    // takes.
    Archive ar;
    ar.setDocumentVersion(kVersion);
    ar.WriteNewObjectTag("Module_Info3", 1);
    ar << std::wstring(L"QX Test Gain") << (int32_t)-1 << (int32_t)-1 << (int32_t)0x100;
    ar << std::wstring(L"Test Gain") << std::wstring() << std::wstring();
    const struct
    {
        const wchar_t* name;
        int32_t direction, datatype, id;
    } pins[] = {
        {L"Signal", DR_IN, DT_FSAMPLE, 0}, {L"Gain", DR_IN, DT_FLOAT, 1}, {L"Out", DR_OUT, DT_FSAMPLE, 2}};
    // The count goes before the pin records and must equal the entries of pins.
    ar << (int32_t)3;
    for (const auto& p : pins)
    {
        ar.WriteNewObjectTag("InterfaceObject", 1);
        ar << p.direction << std::wstring(p.name) << std::wstring() << std::wstring() << (int32_t)0
           << p.datatype << p.id << (int32_t)-1 << (int32_t)0 << (int32_t)-1;
    }
    ar << (int32_t)0 << (int32_t)0;                                     // GUI pins, parameters
    ar << (int32_t)0 << (int32_t)0 << std::wstring(L"qx_test_sdk3.qxm") // ugFlags, graphics, file
       << (uint8_t)0 << (uint8_t)1;
    // A second archive reads the finished bytes from their start.
    Archive in(ar.getBytes());
    in.setDocumentVersion(kVersion);
    return std::unique_ptr<Module_Info3>(dynamic_cast<Module_Info3*>(readArchiveModuleInfo(in)));
}

// A row of kChain modules between one noise source and the sink. A null library picks the built-in
// module. If a module cannot be created, the constructor returns with ok false and the graph
// unstarted, so check ok before rendering.
struct Chain : FilterGraph
{
    explicit Chain(Module_Info3* library)
    {
        // The output that feeds the next module; it moves one module along on each pass and ends
        // at the sink.
        UPlug* signal = source(inputs().noise[0])->plugs[0];
        for (int k = 0; k < kChain; ++k)
        {
            ug_base* m = library ? library->CreateDspInstance() : InternalModules::Create(L"Rectifier");
            if (!m)
                return;
            make(m);
            m->CreateAllPlugStorage();
            ug_base::Connect(signal, m->plugs[0]);
            // The library's output is found by the id 2 that GainDescription gives "Out"; the
            // built-in module has its input at index 0 and its output at 1.
            signal = library ? m->getPlugById(2) : m->plugs[1];
        }
        ug_base::Connect(signal, sink()->plugs[0]);
        ok = true;
        start();
    }
    bool ok = false;
};

// Kept outside the benchmark function because main prints it after the run; it stays empty if the
// chains were not built.
std::optional<bench::Interleaved> result;

void BM_LibraryChainAgainstBuiltIn(benchmark::State& state)
{
    // The process id keeps two runs at the same time from sharing, and deleting, one folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qx_sdk3_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(std::filesystem::path(QX_SDK3_DIR) / "qx_test_sdk3.qxm",
                               folder / "qx_test_sdk3.qxm", std::filesystem::copy_options::overwrite_existing);
    sdk3::SetLibraryFolder(Utf8ToWString(folder.string()));
    {
        // The inner block ends the chains before the folder setting is cleared and the files are
        // removed. The description is declared first, so it outlives the modules created from it.
        std::unique_ptr<Module_Info3> gain = GainDescription();
        Chain library(gain.get());
        Chain builtIn(nullptr);
        if (!library.ok || !builtIn.ok)
            state.SkipWithError("a chain could not be built (is the test library there?)");
        float sink = 0.0f;
        // An unstarted graph must not be rendered.
        if (library.ok && builtIn.ok)
            for (auto _ : state)
                result.emplace(std::vector<bench::Side>{
                    {"100 library gain modules", nullptr, [&](int) { sink += library.renderSecond(); }},
                    {"100 built-in Rectifier modules", nullptr, [&](int) { sink += builtIn.renderSecond(); }},
                });
        benchmark::DoNotOptimize(sink);
        if (result)
        {
            // Side 0 over side 1: 1200 us against 1000 us gives 1.2, the library chain taking 20 %
            // longer.
            const bench::Spread ratio = result->Ratio(0, 1);
            state.counters["ratio"] = ratio.median;
        }
    }
    sdk3::SetLibraryFolder(L"");
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LibraryChainAgainstBuiltIn)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (result)
    {
        for (size_t k = 0; k < 2; ++k)
            std::printf("%s in a chain, streaming noise: %s us per second of audio\n",
                        result->name(k).c_str(), result->Describe(result->SecondsOf(k), 1e6, "%.0f").c_str());
        std::printf("library gain chain / built-in chain (goal <= 1.2): %s\n",
                    result->Describe(result->Ratio(0, 1)).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
