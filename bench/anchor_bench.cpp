// The speed anchor, whole process: 16 held saw voices through a 2 kHz
// "1 Pole LP" and a VCA under an envelope (tests/patches/anchor.qxpatch),
// 60 s at 44.1 kHz written as a 32-bit float WAV. Four processes timed
// interleaved: the packed plug-in through tools/qx_host, a hand-fused loop of
// the same DSP (this program with --fused, through the same WAV writer), the
// plug-in again with every voice clone run alone (QX_RUN_CLONES_APART), and
// Pure Data (`pd -batch`, bench/anchor/anchor.pd) where it is installed. The
// fused loop's saw is a plain phase ramp, not the plug-in's band-limited
// table, and its envelope the constant the patch's ADSR holds.
// Every side writes a new file (the last one is removed, untimed): Pure
// Data's batch-mode writer drops the start of its stream while it truncates
// an existing file. After the rounds each file's length is checked, so a
// side that wrote less than the 60 s fails the benchmark.
// Then the peak memory of the plug-in's render and of Pure Data's, split
// into anonymous and file-backed (bench/process_memory.h), the median of
// five runs each.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "interleaved.h"
#include "process_memory.h"
#include "tools/qx_host_core.h"

extern char** environ;

namespace {

constexpr int kVoices = 16;
constexpr double kRate = 44100.0;
constexpr int kSeconds = 60;
constexpr int kHostBlock = 512;

// The hand-fused loop: per host block, every voice's saw, one-pole low-pass
// (the plug-in's formula) and gain, summed into both channels.
int RenderFused(const char* path)
{
    const double g = std::exp(-2.0 * M_PI * 2000.0 / kRate);
    float phase[kVoices], inc[kVoices];
    double y[kVoices];
    for (int v = 0; v < kVoices; ++v)
    {
        phase[v] = 0.0f;
        inc[v] = (float)(440.0 * std::exp2((36 + 3 * v - 69) / 12.0) / kRate);
        y[v] = 0.0;
    }
    std::vector<float> mix(kHostBlock);
    const float* channels[2] = {mix.data(), mix.data()};
    qx::host::WavWriter wav(path, 2, kRate);
    const long total = (long)(kSeconds * kRate);
    for (long done = 0; done < total; done += kHostBlock)
    {
        const int n = (int)std::min<long>(kHostBlock, total - done);
        std::fill(mix.begin(), mix.begin() + n, 0.0f);
        for (int v = 0; v < kVoices; v += 4) // four voices' recursions at once
            for (int i = 0; i < n; ++i)
            {
                float sum = 0.0f;
#pragma GCC unroll 4
                for (int w = v; w < v + 4; ++w)
                {
                    float p = phase[w] + inc[w];
                    p -= (float)(int)p;
                    phase[w] = p;
                    const double x = 2.0f * p - 1.0f;
                    y[w] = ((y[w] - x) * g + x + 1e-18) - 1e-18;
                    sum += (float)y[w];
                }
                mix[(size_t)i] += sum;
            }
        wav.write(channels, n);
    }
    wav.finish();
    return 0;
}

std::string gSelf;
std::string gPd;

bool Spawn(const std::vector<std::string>& args, bool clonesApart = false)
{
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    static char apart[] = "QX_RUN_CLONES_APART=1";
    if (clonesApart)
        env.push_back(apart);
    env.push_back(nullptr);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string FindOnPath(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size())
    {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
        const std::string candidate = dir + "/" + name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

std::optional<qx::bench::Interleaved> result;
bool failed = false;
qx::bench::PeakMemory qxMemory, pdMemory;

std::vector<std::string> HostArgs(const std::string& wav)
{
    return {QX_HOST_PATH,
            QX_ANCHOR_PLUGIN,
            wav,
            "--notes",
            QX_ANCHOR_NOTES,
            "--seconds",
            std::to_string(kSeconds),
            "--rate",
            "44100",
            "--block",
            std::to_string(kHostBlock)};
}

std::vector<std::string> PdArgs(const std::string& wav)
{
    return {gPd,        "-batch",    "-nogui",
            "-nosound", "-noprefs",  "-r",
            "44100",    "-send",     "anchor-file symbol " + wav,
            "-open",    QX_ANCHOR_PD};
}

// The frames of a 32-bit float stereo WAV: its data chunk's size over 8, or
// -1 when the file is no WAV or its chunk claims more than the file holds.
long WavFrames(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return -1;
    std::vector<unsigned char> head(4096);
    const size_t got = std::fread(head.data(), 1, head.size(), f);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    auto u32 = [&](size_t at) {
        return (uint32_t)head[at] | (uint32_t)head[at + 1] << 8 | (uint32_t)head[at + 2] << 16 |
               (uint32_t)head[at + 3] << 24;
    };
    if (got < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0)
        return -1;
    for (size_t at = 12; at + 8 <= got; at += 8 + ((u32(at + 4) + 1) & ~1u))
        if (std::memcmp(head.data() + at, "data", 4) == 0)
            return (long)(at + 8) + (long)u32(at + 4) <= size ? (long)(u32(at + 4) / 8) : -1;
    return -1;
}

// Untimed before a side's run: its file from the last round goes.
std::function<void(int)> Fresh(const std::string& path)
{
    return [path](int) { std::remove(path.c_str()); };
}

void BM_AnchorWholeProcess(benchmark::State& state)
{
    const std::string tmp = "/tmp/qx_anchor_bench_" + std::to_string(::getpid());
    std::vector<qx::bench::Side> sides = {
        {"qx_host", Fresh(tmp + "_qx.wav"), [&](int) { failed |= !Spawn(HostArgs(tmp + "_qx.wav")); }},
        {"fused loop", Fresh(tmp + "_fused.wav"),
         [&](int) {
             failed |= !Spawn({gSelf, "--fused", tmp + "_fused.wav"});
         }},
        {"qx_host, clones apart", Fresh(tmp + "_apart.wav"),
         [&](int) { failed |= !Spawn(HostArgs(tmp + "_apart.wav"), true); }},
    };
    if (!gPd.empty())
        sides.push_back(
            {"Pure Data", Fresh(tmp + "_pd.wav"), [&](int) { failed |= !Spawn(PdArgs(tmp + "_pd.wav")); }});
    for (auto _ : state)
        result.emplace(std::move(sides), 9, 0.05);
    // Pure Data renders whole 64-sample ticks: it may stop up to one short.
    const long want = (long)(kSeconds * kRate);
    for (const char* s : {"_qx.wav", "_fused.wav", "_apart.wav", "_pd.wav"})
    {
        const std::string path = tmp + s;
        const long frames = WavFrames(path);
        if (::access(path.c_str(), F_OK) == 0 && (frames < want - 64 || frames > want))
        {
            std::fprintf(stderr, "%s holds %ld frames, not %ld\n", path.c_str(), frames, want);
            failed = true;
        }
        std::remove(path.c_str());
    }
    // Apart from the timing: sampling a process's memory takes a core.
    qxMemory = qx::bench::MedianPeakMemory(HostArgs(tmp + "_qx.wav"), environ, 5);
    failed |= !qxMemory.ok;
    if (!gPd.empty())
    {
        pdMemory = qx::bench::MedianPeakMemory(PdArgs(tmp + "_pd.wav"), environ, 5);
        failed |= !pdMemory.ok;
    }
    for (const char* s : {"_qx.wav", "_pd.wav"})
        std::remove((tmp + s).c_str());
    if (failed)
        state.SkipWithError("a side's process failed");
    state.counters["qx_s"] = result->SecondsOf(0).median;
    state.counters["fused_s"] = result->SecondsOf(1).median;
    state.counters["ratio"] = result->Ratio(0, 1).median;
}
BENCHMARK(BM_AnchorWholeProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--fused") == 0)
        return RenderFused(argv[2]);
    gSelf = std::filesystem::canonical("/proc/self/exe").string();
    gPd = FindOnPath("pd");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (result && !failed)
    {
        std::printf("anchor, %d s of audio: qx_host %s s, fused loop %s s\n", kSeconds,
                    result->Describe(result->SecondsOf(0), 1.0).c_str(),
                    result->Describe(result->SecondsOf(1), 1.0).c_str());
        if (!gPd.empty())
        {
            std::printf("Pure Data: %s s\n", result->Describe(result->SecondsOf(3), 1.0).c_str());
            std::printf("Pure Data/fused-loop ratio: %s\n", result->Describe(result->Ratio(3, 1)).c_str());
            std::printf("qx_host/Pure Data ratio (goal < 1): %s\n",
                        result->Describe(result->Ratio(0, 3)).c_str());
        }
        else
            std::printf("Pure Data: not installed (puredata-core), no figure\n");
        std::printf("qx_host, every clone run alone (QX_RUN_CLONES_APART): %s s, "
                    "clones together/apart %s\n",
                    result->Describe(result->SecondsOf(2), 1.0).c_str(),
                    result->Describe(result->Ratio(0, 2)).c_str());
        std::printf("anchor qx_host/fused-loop ratio (goal <= 1.5): %s\n",
                    result->Describe(result->Ratio(0, 1)).c_str());
        std::printf("anchor peak memory, qx_host: %s\n", qx::bench::DescribePeak(qxMemory).c_str());
        if (!gPd.empty())
            std::printf("anchor peak memory, Pure Data: %s\n", qx::bench::DescribePeak(pdMemory).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
