// Module-description XML read into a fresh registry: the built-in document
// ("QX Structure Group", read while the plug-in library loads; goal 5 ms or
// less) and a description file of 500 modules, each with parameters, Audio
// and GUI pins, some in Groups. Nine repetitions of at least 50 ms; the
// median and the spread (min .. max) are printed last.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/catalogue/builtin_xml.h"
#include "qx_vst/registry/module_registry.h"

using namespace qx;

namespace {

std::string FiveHundredModules()
{
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<PluginList>\n";
    for (int m = 0; m < 500; ++m)
    {
        const std::string id = std::to_string(m);
        s += "<Plugin id=\"Test Module " + id + "\" name=\"Module " + id +
             "\" category=\"Test/Bench\" helpUrl=\"m" + id + ".htm\"" +
             (m % 2 ? " imbeddedFilename=\"bench" + id + ".qxm\"" : std::string()) +
             (m % 3 ? " graphicsApi=\"composited\"" : " graphicsApi=\"none\"") +
             (m % 5 ? "" : " polyphonic=\"true\"") + ">\n";
        s += "  <Parameters>\n"
             "    <Parameter id=\"0\" name=\"Gain\" datatype=\"float\" default=\"0.5\" "
             "metadata=\"0,1\" automation=\"CC\"/>\n"
             "    <Parameter id=\"1\" name=\"Mode\" datatype=\"enum\" metadata=\"A,B,C\" "
             "persistant=\"false\"/>\n"
             "  </Parameters>\n"
             "  <Audio>\n"
             "    <Pin id=\"0\" name=\"Signal In\" datatype=\"float\" rate=\"audio\" default=\"0.5\"/>\n"
             "    <Pin id=\"1\" name=\"Gain\" datatype=\"float\" parameterId=\"0\"/>\n"
             "    <Group>\n"
             "      <Pin id=\"2\" name=\"Mode\" datatype=\"enum\" parameterId=\"1\" metadata=\"A,B,C\"/>\n"
             "      <Pin id=\"3\" name=\"Signal Out\" datatype=\"float\" rate=\"audio\" "
             "direction=\"out\"/>\n"
             "    </Group>\n"
             "  </Audio>\n"
             "  <GUI>\n"
             "    <Pin id=\"0\" name=\"Gain\" datatype=\"float\" parameterId=\"0\"/>\n"
             "    <Pin id=\"1\" name=\"Label\" datatype=\"string\" parameterId=\"0\" "
             "parameterField=\"ShortName\"/>\n"
             "  </GUI>\n"
             "</Plugin>\n";
    }
    return s + "</PluginList>\n";
}

// One read: a registry made, the text read into it, the registry freed.
double ReadOnce(const std::string& text, size_t expected)
{
    const auto t0 = std::chrono::steady_clock::now();
    {
        ModuleRegistry registry;
        registry.RegisterXmlModules(text);
        if (registry.size() != expected)
        {
            std::fprintf(stderr, "read %zu modules, expected %zu\n", registry.size(), expected);
            std::abort();
        }
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

struct Result
{
    double median, lo, hi;
};

// Nine repetitions of at least 50 ms each; the time per read of each.
Result Measure(const std::string& text, size_t expected)
{
    std::vector<double> perRead;
    for (int r = 0; r < 9; ++r)
    {
        double total = 0;
        int n = 0;
        while (total < 50000.0 || n < 3)
        {
            total += ReadOnce(text, expected);
            ++n;
        }
        perRead.push_back(total / n);
    }
    std::sort(perRead.begin(), perRead.end());
    return {perRead[4], perRead.front(), perRead.back()};
}

Result gBuiltin, gFile;

void BM_BuiltinDocument(benchmark::State& state)
{
    const std::string text = catalogue::kBuiltinModuleXml;
    for (auto _ : state)
        gBuiltin = Measure(text, 1);
    state.counters["median_us"] = gBuiltin.median;
}

void BM_FiveHundredModules(benchmark::State& state)
{
    const std::string text = FiveHundredModules();
    for (auto _ : state)
        gFile = Measure(text, 500);
    state.counters["median_us"] = gFile.median;
    state.counters["bytes"] = (double)text.size();
}

BENCHMARK(BM_BuiltinDocument)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveHundredModules)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // A clean file gives no messages; anything shown would be timed too.
    MessageService::setSink(
        [](const UserMessage& m) { std::fprintf(stderr, "unexpected message: %ls\n", m.text.c_str()); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("module XML, built-in document: median %.1f us per read (spread %.1f .. %.1f us), "
                "goal <= 5000 us\n",
                gBuiltin.median, gBuiltin.lo, gBuiltin.hi);
    std::printf("module XML, 500-module file: median %.2f ms per read (spread %.2f .. %.2f ms)\n",
                gFile.median / 1000.0, gFile.lo / 1000.0, gFile.hi / 1000.0);
    return 0;
}
