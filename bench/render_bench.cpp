// The demo plug-in rendered whole-process: the command-line host loads it
// through its entry, plays a phrase for 10 s of audio and writes the WAV.
// Reports the real-time factor (audio seconds per wall second) and the
// host process's peak resident memory, then, from one more run sampled
// apart from the timing, its peak anonymous and file-backed memory
// (bench/process_memory.h); the same for the plain sine synth the
// demo used to be (tests/patches/voices.qxpatch), and as its last line what
// the demo's second saw, filter, envelopes and echo cost against it.
#include <benchmark/benchmark.h>

#include "process_memory.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr double kAudioSeconds = 10.0;

std::string WritePhrase()
{
    const std::string path = "/tmp/qx_render_bench_" + std::to_string(::getpid()) + ".txt";
    std::ofstream f(path);
    // Four-note chords every second, overlapping releases.
    const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {55, 59, 62}, {52, 55, 59}};
    for (int bar = 0; bar < 10; ++bar)
        for (int note : chords[bar % 4])
            f << bar << " 0.9 " << note << " 90\n";
    return path;
}

// Audio seconds per wall second of each plug-in's timed renders.
double gFactor[2] = {0.0, 0.0};

void RenderThroughHost(benchmark::State& state, const char* pluginPath, int which)
{
    const std::string notes = WritePhrase();
    const std::string wav = "/tmp/qx_render_bench_" + std::to_string(::getpid()) + ".wav";
    long peakKb = 0;
    double wallTotal = 0.0;
    for (auto _ : state)
    {
        const std::string seconds = std::to_string(kAudioSeconds);
        const char* argv[] = {QX_HOST_PATH, pluginPath,      wav.c_str(), "--notes", notes.c_str(),
                              "--seconds",  seconds.c_str(), "--rate",    "44100",   nullptr};
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, QX_HOST_PATH, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        {
            state.SkipWithError("cannot start the host");
            break;
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            state.SkipWithError("the host failed");
            break;
        }
        state.SetIterationTime(wall);
        wallTotal += wall;
        peakKb = std::max(peakKb, usage.ru_maxrss);
    }
    state.counters["realtime_factor"] =
        benchmark::Counter(kAudioSeconds * (double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = (double)peakKb / 1024.0;
    const std::string seconds = std::to_string(kAudioSeconds);
    const qx::bench::PeakMemory memory = qx::bench::MedianPeakMemory(
        {QX_HOST_PATH, pluginPath, wav, "--notes", notes, "--seconds", seconds, "--rate", "44100"}, environ,
        3);
    if (memory.ok)
    {
        state.counters["peak_anon_MiB"] = memory.anonMiB;
        state.counters["peak_file_MiB"] = memory.fileMiB;
    }
    if (wallTotal > 0.0)
        gFactor[which] = kAudioSeconds * (double)state.iterations() / wallTotal;
    std::remove(notes.c_str());
    std::remove(wav.c_str());
}
void BM_RenderDemoThroughHost(benchmark::State& state) { RenderThroughHost(state, QX_DEMO_PLUGIN, 0); }
void BM_RenderPlainSynthThroughHost(benchmark::State& state) { RenderThroughHost(state, QX_PLAIN_SYNTH, 1); }
BENCHMARK(BM_RenderDemoThroughHost)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderPlainSynthThroughHost)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gFactor[0] > 0.0 && gFactor[1] > 0.0)
        std::printf("the demo against the plain sine synth: %.0f %% more time for its second saw, filter, "
                    "envelopes and echo (real-time factors %.1f and %.1f)\n",
                    100.0 * (gFactor[1] / gFactor[0] - 1.0), gFactor[0], gFactor[1]);
    return 0;
}
