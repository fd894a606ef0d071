// A hosted VST 2 plug-in's cost: 10 s of notes rendered through a packed
// project whose patch hosts Debian's Kars-vst.so between "VST Input" and
// "VST Output", against Kars-vst.so alone, both loaded through their entry by
// the command-line host's core in this process. Each unit is one 10 s render
// (the plug-in loaded once per side); the sides are timed interleaved, their
// order turned each round, 21 rounds of at least 50 ms (with nine, a busy
// moment of the machine moved the median by as much as the runtime's share),
// as this thread's CPU time. Prints both real-time factors (audio seconds per
// CPU second) and the CPU-time ratio hosted / alone
// (goal <= 1.1). A third side, Kars-vst.so alone in 128-frame calls (the
// hosted one's internal block), splits that ratio into what Kars itself costs
// per call and the runtime's own share. "vst_hosting_bench hosted|alone|halves
// N" renders one side N times and times nothing (for a profiler; halves is
// Kars alone in 128-frame calls);
// "vst_hosting_bench project OUT" writes the patch's project (to pack it
// into another runtime with qx_pack and compare renders).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "interleaved.h"
#include "qx_vst/engine/values/engine_types.h"
#include "support/project_builder.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"

namespace fs = std::filesystem;
using namespace qx;
using namespace qx::host;
using namespace qx::test;

namespace {

constexpr double kSeconds = 10.0;
constexpr double kRate = 44100.0;
constexpr int32_t kHostBlock = 256;
// A render is whole host blocks (10.002 s). The packed patch keeps its graph
// and sample clock from one render to the next, and its internal blocks sit on
// a grid from the clock's start: a short last call would leave every later
// render's 256-frame calls straddling that grid, three slices each instead of
// two, which a host calling in steady blocks never sees.
constexpr int64_t kFrames = ((int64_t)(kSeconds * kRate) + kHostBlock - 1) / kHostBlock * kHostBlock;
const char* const kKars = "/usr/lib/vst/Kars-vst.so";

std::vector<uint8_t> FileBytes(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// root MIDI -> "VST Plugin" hosting Kars -> root output.
std::vector<uint8_t> KarsProject()
{
    ProjectBuilder p;
    VstPluginRecord r;
    r.file = L"Kars-vst.so";
    const int m = p.addVstPlugin(r, 0, 1);
    p.connect(p.boundary(0, DR_IN, DT_MIDI).second, p.plug(m, 0));
    p.connect(p.plug(m, 3), p.boundary(0, DR_OUT, DT_FSAMPLE).second);
    ProjectFileHeader h;
    h.pluginId = L"QxVb";
    h.embeddedFiles.push_back({L"Kars-vst.so", FileBytes(kKars)});
    return WriteProjectFile(h, p);
}

// Chords every half second, each held 0.4 s.
std::vector<MidiAt> Phrase()
{
    std::string text;
    const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {55, 59, 62}, {52, 55, 59}};
    for (int k = 0; k < (int)(kSeconds * 2); ++k)
        for (int note : chords[k % 4])
            text += std::to_string(k * 0.5) + " 0.4 " + std::to_string(note) + " 90\n";
    return ParseNoteList(text);
}

// Thread CPU time around the interleaved timings (the renders are single-threaded).
double ThreadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

} // namespace

int main(int argc, char** argv)
{
    if (!fs::exists(kKars))
    {
        std::printf("hosted Kars: Kars-vst.so missing (scripts/setup.sh installs dpf-plugins-vst)\n");
        return 1;
    }
    if (argc == 3 && std::string(argv[1]) == "project")
    {
        const std::vector<uint8_t> bytes = KarsProject();
        std::ofstream out(argv[2], std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
        return out ? 0 : 1;
    }
    const fs::path dir = fs::temp_directory_path() / ("qx_vst_hosting_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string packed = (dir / "kars_patch.so").string();
    qx::pack::PackProject(QX_RUNTIME, KarsProject(), packed);

    HostedPlugin hosted, alone, halves;
    if (!hosted.load(packed) || !alone.load(kKars) || !halves.load(kKars))
    {
        std::printf("hosted Kars: a plug-in did not load (%s%s%s)\n", hosted.error().c_str(),
                    alone.error().c_str(), halves.error().c_str());
        return 1;
    }
    const std::vector<MidiAt> phrase = Phrase();
    const double audioSeconds = (double)kFrames / kRate;
    const RenderSettings settings{kRate, kHostBlock, audioSeconds};
    const RenderSettings halfBlocks{kRate, kHostBlock / 2, audioSeconds};
    float sink = 0;
    auto render = [&](HostedPlugin& plugin) {
        RenderBlocks(plugin, phrase, &plugin == &halves ? halfBlocks : settings,
                     [&](const float* const* ch, int32_t count, int32_t frames) {
                         if (count > 0 && frames > 0)
                             sink += ch[0][frames - 1];
                     });
    };
    if (argc == 3)
    {
        const std::string which = argv[1];
        HostedPlugin& one = which == "hosted" ? hosted : which == "halves" ? halves : alone;
        for (int i = 0, n = std::atoi(argv[2]); i < n; ++i)
            render(one);
        hosted.unload();
        alone.unload();
        halves.unload();
        fs::remove_all(dir);
        return sink == 12345.0f ? 2 : 0;
    }
    // CPU seconds per unit, per side, per round, next to the wall clock the
    // interleaving takes.
    std::vector<std::vector<double>> cpu(3);
    std::vector<double> started(3, 0.0);
    std::vector<int> counts(3, 0);
    auto side = [&](const char* name, HostedPlugin& plugin, size_t k) {
        return qx::bench::Side{name,
                               [&, k](int units) {
                                   counts[k] = units;
                                   started[k] = ThreadCpu();
                               },
                               [&, k](int unit) {
                                   render(plugin);
                                   if (unit == counts[k] - 1)
                                       cpu[k].push_back((ThreadCpu() - started[k]) / counts[k]);
                               }};
    };
    qx::bench::Interleaved timing(
        {side("hosted", hosted, 0), side("alone", alone, 1), side("alone in 128-frame calls", halves, 2)}, 21,
        0.05);
    // The calibration runs are timed too: keep the rounds only.
    for (auto& v : cpu)
        v.erase(v.begin(), v.end() - (long)timing.seconds[0].size());
    auto ratio = [&](size_t a, size_t b) {
        std::vector<double> v;
        for (size_t r = 0; r < cpu[a].size() && r < cpu[b].size(); ++r)
            v.push_back(cpu[a][r] / cpu[b][r]);
        return timing.Describe(qx::bench::Summarise(v), 1.0, "%.3f");
    };
    auto describe = [&](std::vector<double> v, double scale, const char* f) {
        for (double& x : v)
            x = scale / x;
        return timing.Describe(qx::bench::Summarise(v), 1.0, f);
    };
    std::printf("real-time factor, Kars-vst.so hosted in a packed patch (10 s of chords, CPU time): %s\n",
                describe(cpu[0], audioSeconds, "%.1f").c_str());
    std::printf("real-time factor, Kars-vst.so alone (the same notes): %s\n",
                describe(cpu[1], audioSeconds, "%.1f").c_str());
    std::printf("real-time factor, Kars-vst.so alone in 128-frame calls: %s\n",
                describe(cpu[2], audioSeconds, "%.1f").c_str());
    std::printf("CPU time, hosted / alone (goal <= 1.1): %s\n", ratio(0, 1).c_str());
    std::printf("CPU time, Kars alone in 128-frame calls / in 256-frame calls: %s\n", ratio(2, 1).c_str());
    std::printf("CPU time, hosted / Kars alone in 128-frame calls (the runtime's share): %s\n",
                ratio(0, 2).c_str());
    std::printf("(wall clock, hosted / alone: %s)\n", timing.Describe(timing.Ratio(0, 1)).c_str());
    hosted.unload();
    alone.unload();
    halves.unload();
    fs::remove_all(dir);
    return sink == 12345.0f ? 2 : 0;
}
