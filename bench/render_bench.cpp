// The demo plug-in rendered whole-process: the command-line host loads it
// through its entry, plays a phrase for 10 s of audio and writes the WAV.
// Reports the real-time factor (audio seconds per wall second) and the
// host process's peak resident memory.
#include <benchmark/benchmark.h>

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

void BM_RenderDemoThroughHost(benchmark::State& state)
{
    const std::string notes = WritePhrase();
    const std::string wav = "/tmp/qx_render_bench_" + std::to_string(::getpid()) + ".wav";
    long peakKb = 0;
    for (auto _ : state)
    {
        const std::string seconds = std::to_string(kAudioSeconds);
        const char* argv[] = {QX_HOST_PATH, QX_DEMO_PLUGIN, wav.c_str(), "--notes", notes.c_str(),
                              "--seconds", seconds.c_str(), "--rate", "44100", nullptr};
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, QX_HOST_PATH, nullptr, nullptr, const_cast<char**>(argv),
                        environ) != 0)
        {
            state.SkipWithError("cannot start the host");
            break;
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            state.SkipWithError("the host failed");
            break;
        }
        state.SetIterationTime(wall);
        peakKb = std::max(peakKb, usage.ru_maxrss);
    }
    state.counters["realtime_factor"] = benchmark::Counter(
        kAudioSeconds * (double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = (double)peakKb / 1024.0;
    std::remove(notes.c_str());
    std::remove(wav.c_str());
}
BENCHMARK(BM_RenderDemoThroughHost)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
