// SoundFont playing and loading.
//
// Voices per core: "Soundfont Player" on the TimGM6mb bank, in a packed
// plug-in rendered in this process through its entry, against FluidSynth's
// file renderer (reverb and chorus off) on the same bank and the same
// Standard MIDI File: N notes of "Strings" held 10 s. Each side's CPU time
// (this thread's; the FluidSynth process's) for the file, less its CPU time
// for the same file without notes (start-up, bank load and silent mixing),
// is the cost of the voices: voices per core = N × 10 s / that time. The two
// sides are timed interleaved, 9 rounds, and the last line is the ratio
// ours / FluidSynth (goal >= 1.0: at least as many voices).
//
// Loading: a 30 MB bank from the fixture writer (from the page cache, as a
// bank loaded again is), in MB/s, and the peak memory one load adds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "interleaved.h"
#include "qx_vst/engine/sampling/soundfont_bank.h"
#include "qx_vst/engine/values/engine_types.h"
#include "support/project_builder.h"
#include "support/sf2_writer.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kTimGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int kNotes = 48;
constexpr int kProgram = 48; // "Strings": looped, sustained
constexpr double kHeld = 10.0;
constexpr double kRate = 44100.0;

std::string Temp(const std::string& name)
{
    return "/tmp/qx_sf_bench_" + std::to_string(::getpid()) + "_" + name;
}

void PutVar(std::vector<uint8_t>& b, uint32_t v)
{
    uint8_t t[5];
    int n = 0;
    do
        t[n++] = v & 0x7F;
    while ((v >>= 7) != 0);
    while (n-- > 0)
        b.push_back((uint8_t)(t[n] | (n ? 0x80 : 0)));
}

// Format 0, 480 ticks a beat at 120 BPM: the program, `notes` keys from 36
// on at 0, all off after kHeld seconds.
std::vector<uint8_t> Smf(int notes)
{
    std::vector<uint8_t> t;
    PutVar(t, 0);
    t.insert(t.end(), {0xC0, (uint8_t)kProgram});
    for (int k = 0; k < notes; ++k)
    {
        PutVar(t, 0);
        t.insert(t.end(), {0x90, (uint8_t)(36 + k), 100});
    }
    const uint32_t end = (uint32_t)(kHeld * 2 * 480);
    PutVar(t, end);
    t.insert(t.end(), {0xB0, 7, 100}); // something at the end for the file without notes
    for (int k = 0; k < notes; ++k)
    {
        PutVar(t, 0);
        t.insert(t.end(), {0x80, (uint8_t)(36 + k), 0});
    }
    PutVar(t, 0);
    t.insert(t.end(), {0xFF, 0x2F, 0x00});
    std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    for (int s = 24; s >= 0; s -= 8)
        f.push_back((uint8_t)(t.size() >> s));
    f.insert(f.end(), t.begin(), t.end());
    return f;
}

void Save(const std::string& path, const std::vector<uint8_t>& b)
{
    std::ofstream(path, std::ios::binary).write((const char*)b.data(), (std::streamsize)b.size());
}

double ThreadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The packed player: "VST Input" -> "Soundfont Player" -> "VST Output".
struct OurSide
{
    std::string plugin = Temp("player.so");
    fs::path folder = fs::path(plugin).replace_extension("");
    std::vector<qx::host::MidiAt> withNotes, without;
    float heard = 0.0f; // the peak in the last second the notes are held

    OurSide()
    {
        using namespace qx::test;
        ProjectBuilder p;
        const int sf = p.add(L"Soundfont Player", {{qx::DR_IN, qx::DT_MIDI, L"0"},
                                                   {qx::DR_OUT, qx::DT_FSAMPLE, L""},
                                                   {qx::DR_OUT, qx::DT_FSAMPLE, L""},
                                                   {qx::DR_IN, qx::DT_ENUM, L"0"},
                                                   {qx::DR_IN, qx::DT_ENUM, std::to_wstring(kProgram)},
                                                   {qx::DR_IN, qx::DT_INT, L"6"},
                                                   {qx::DR_IN, qx::DT_INT, L"3"},
                                                   {qx::DR_OUT, qx::DT_TEXT, L"TimGM6mb.sf2"}});
        p.connect(p.boundary(0, qx::DR_IN, qx::DT_MIDI).second, p.plug(sf, 0));
        p.connect(p.plug(sf, 1), p.boundary(0, qx::DR_OUT, qx::DT_FSAMPLE).second);
        p.connect(p.plug(sf, 2), p.boundary(0, qx::DR_OUT, qx::DT_FSAMPLE).second);
        p.hostControlParameter(0, 21, L"Polyphony", kNotes, 1, 128);
        p.hostControlParameter(0, 22, L"Reserve", 4, 0, 32);
        ProjectFileHeader h;
        h.pluginId = L"QxSb";
        qx::pack::PackProject(QX_RUNTIME, WriteProjectFile(h, p), plugin);
        fs::create_directories(folder);
        fs::copy_file(kTimGm, folder / "TimGM6mb.sf2", fs::copy_options::overwrite_existing);
        withNotes = qx::host::ReadMidiFile(Smf(kNotes));
        without = qx::host::ReadMidiFile(Smf(0));
    }
    ~OurSide()
    {
        fs::remove(plugin);
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    // CPU seconds of one whole render (load, resume, blocks).
    double Cpu(bool notes)
    {
        const double start = ThreadCpu();
        qx::host::HostedPlugin host;
        if (!host.load(plugin))
            return -1.0;
        float peak = 0.0f;
        int64_t done = 0;
        const int64_t lastSecond = (int64_t)((kHeld - 1.0) * kRate);
        qx::host::RenderBlocks(host, notes ? withNotes : without, qx::host::RenderSettings{kRate, 512, kHeld},
                               [&](const float* const* ch, int32_t count, int32_t frames) {
                                   if (done >= lastSecond)
                                       for (int32_t c = 0; c < count; ++c)
                                           for (int32_t i = 0; i < frames; i += 16)
                                               peak = std::max(peak, std::fabs(ch[c][i]));
                                   done += frames;
                               });
        host.unload();
        if (notes)
            heard = peak;
        return ThreadCpu() - start;
    }
};

struct FluidSide
{
    std::string withNotes = Temp("notes.mid"), without = Temp("none.mid");
    FluidSide()
    {
        Save(withNotes, Smf(kNotes));
        Save(without, Smf(0));
    }
    ~FluidSide()
    {
        fs::remove(withNotes);
        fs::remove(without);
    }
    // CPU seconds of the renderer's process, user and system.
    double Cpu(bool notes)
    {
        const char* argv[] = {"fluidsynth", "-n",
                              "-i",         "-q",
                              "-R",         "0",
                              "-C",         "0",
                              "-r",         "44100",
                              "-o",         "synth.cpu-cores=1",
                              "-o",         "synth.polyphony=256",
                              "-T",         "raw",
                              "-F",         "/dev/null",
                              kTimGm,       (notes ? withNotes : without).c_str(),
                              nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "fluidsynth", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            return -1.0;
        int status = 0;
        rusage u{};
        wait4(pid, &status, 0, &u);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return -1.0;
        return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
    }
};

// --- loading ---

// A "VmRSS:" or "VmHWM:" line of /proc/self/status, in kB.
double StatusKb(const std::string& key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0)
            return std::atof(line.c_str() + key.size());
    return 0.0;
}

void BM_LoadThirtyMegabyteBank(benchmark::State& state)
{
    const std::string path = Temp("large.sf2");
    // Written by a child, so that the writer's buffers stay out of this
    // process's peak memory.
    if (pid_t pid = fork(); pid == 0)
    {
        Save(path, qx::test::LargeBankBytes(30));
        _exit(0);
    }
    else
        waitpid(pid, nullptr, 0);
    const double megabytes = (double)fs::file_size(path) / (1024.0 * 1024.0);
    // The peak memory one load adds, on the first run only (freed memory
    // stays with the process afterwards): the high-water mark is reset to
    // what the process holds now, then read after the load.
    static const double addedMb = [&] {
        std::ofstream("/proc/self/clear_refs") << "5";
        const double rssBefore = StatusKb("VmRSS:");
        auto* bank = new qx::SoundfontBank();
        bank->AddRef();
        const double mb =
            bank->LoadFile(fs::path(path).wstring()) == 0 ? (StatusKb("VmHWM:") - rssBefore) / 1024.0 : -1.0;
        bank->Release();
        return mb;
    }();
    for (auto _ : state)
    {
        auto* bank = new qx::SoundfontBank();
        bank->AddRef();
        if (bank->LoadFile(fs::path(path).wstring()) != 0)
            state.SkipWithError("the bank does not load");
        benchmark::DoNotOptimize(bank->getSampleData());
        bank->Release();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * fs::file_size(path)));
    state.counters["file_MB"] = megabytes;
    state.counters["peak_added_MB"] = addedMb;
    fs::remove(path);
}
BENCHMARK(BM_LoadThirtyMegabyteBank)->Unit(benchmark::kMillisecond)->MinTime(0.5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (!fs::exists(kTimGm) || std::system("command -v fluidsynth >/dev/null 2>&1") != 0)
    {
        std::printf("voices per core: skipped (timgm6mb-soundfont or fluidsynth missing)\n");
        return 0;
    }
    OurSide ours;
    FluidSide fluid;
    // Rounds of four timings, each side first in turn; every timing is a
    // whole 10 s render, far above 50 ms.
    std::vector<double> oursVpc, fluidVpc, ratio;
    for (int round = 0; round < 9; ++round)
    {
        double o = 0, o0 = 0, f = 0, f0 = 0;
        if (round % 2 == 0)
        {
            o = ours.Cpu(true);
            o0 = ours.Cpu(false);
            f = fluid.Cpu(true);
            f0 = fluid.Cpu(false);
        }
        else
        {
            f = fluid.Cpu(true);
            f0 = fluid.Cpu(false);
            o = ours.Cpu(true);
            o0 = ours.Cpu(false);
        }
        if (o < 0 || o0 < 0 || f < 0 || f0 < 0 || o <= o0 || f <= f0)
        {
            std::printf("voices per core: a render failed\n");
            return 1;
        }
        oursVpc.push_back(kNotes * kHeld / (o - o0));
        fluidVpc.push_back(kNotes * kHeld / (f - f0));
        ratio.push_back(oursVpc.back() / fluidVpc.back());
    }
    if (ours.heard < 0.01f)
    {
        std::printf("voices per core: the player's notes did not last the file\n");
        return 1;
    }
    auto describe = [](const std::vector<double>& v, const char* fmt) {
        const qx::bench::Spread s = qx::bench::Summarise(v);
        char b[256];
        std::string f = std::string("median ") + fmt + " (IQR " + fmt + ".." + fmt + ", range " + fmt + ".." +
                        fmt + ", %zu rounds)";
        std::snprintf(b, sizeof b, f.c_str(), s.median, s.q1, s.q3, s.min, s.max, v.size());
        return std::string(b);
    };
    std::printf("voices per core, \"Soundfont Player\" (%d notes of TimGM6mb program %d held %.0f s): %s\n",
                kNotes, kProgram, kHeld, describe(oursVpc, "%.0f").c_str());
    std::printf("voices per core, FluidSynth file renderer, reverb and chorus off (the same file): %s\n",
                describe(fluidVpc, "%.0f").c_str());
    std::printf("voices per core, ours / FluidSynth (goal >= 1.0): %s\n", describe(ratio, "%.2f").c_str());
    return 0;
}
