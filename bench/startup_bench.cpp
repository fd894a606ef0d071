// Start-up of the packed demo plug-in: each repetition starts a fresh probe
// process that loads the plug-in through its VST 2 entry, resumes it for the
// first time and plays one block (bench/startup/startup_probe.cpp). Reports
// the median and spread of each step apart: the process's start (spawn to
// the probe's main, on the steady clock both share), the load, the first
// resume and the first block the probe times itself (their sum in-process:
// goal <= 10 ms), and the whole process's wall time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "interleaved.h"

extern char** environ;

namespace {

constexpr int kRuns = 15;

struct Sample
{
    double wallMs = 0, startMs = 0, loadMs = 0, resumeMs = 0, blockMs = 0;
};

std::vector<Sample> samples;

// One probe process; false when it could not run or failed.
bool RunProbe(Sample& s)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const char* argv[] = {QX_STARTUP_PROBE, QX_DEMO_PLUGIN, nullptr};
    const auto start = std::chrono::steady_clock::now();
    const long long startNs =
        (long long)std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, QX_STARTUP_PROBE, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0)
    {
        ::close(fds[0]);
        return false;
    }
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, (size_t)n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    s.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    long long mainNs = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "main_ns %lld load_ms %lf resume_ms %lf block_ms %lf", &mainNs, &s.loadMs,
                    &s.resumeMs, &s.blockMs) != 4)
        return false;
    s.startMs = (double)(mainNs - startNs) / 1e6;
    return true;
}

void BM_DemoStartUpWholeProcess(benchmark::State& state)
{
    samples.clear();
    for (auto _ : state)
    {
        Sample first;
        if (!RunProbe(first)) // also brings the files into the page cache
        {
            state.SkipWithError("the start-up probe failed");
            return;
        }
        for (int i = 0; i < kRuns; ++i)
        {
            Sample s;
            if (!RunProbe(s))
            {
                state.SkipWithError("the start-up probe failed");
                return;
            }
            samples.push_back(s);
        }
    }
    std::vector<double> wall;
    for (const Sample& s : samples)
        wall.push_back(s.wallMs);
    const qx::bench::Spread w = qx::bench::Summarise(wall);
    state.counters["wall_ms"] = w.median;
    state.counters["wall_ms_max"] = w.max;
}
BENCHMARK(BM_DemoStartUpWholeProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

std::string Describe(const std::vector<double>& v)
{
    const qx::bench::Spread s = qx::bench::Summarise(v);
    char b[160];
    std::snprintf(b, sizeof b, "median %.2f ms (IQR %.2f..%.2f, range %.2f..%.2f, %zu runs)", s.median, s.q1,
                  s.q3, s.min, s.max, v.size());
    return b;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (!samples.empty())
    {
        std::vector<double> wall, start, load, resume, block, inProcess;
        for (const Sample& s : samples)
        {
            wall.push_back(s.wallMs);
            start.push_back(s.startMs);
            load.push_back(s.loadMs);
            resume.push_back(s.resumeMs);
            block.push_back(s.blockMs);
            inProcess.push_back(s.loadMs + s.resumeMs + s.blockMs);
        }
        std::printf("process start (spawn to main): %s\n", Describe(start).c_str());
        std::printf("demo plug-in load through its entry: %s\n", Describe(load).c_str());
        std::printf("first resume: %s\n", Describe(resume).c_str());
        std::printf("first block (512 samples, one note): %s\n", Describe(block).c_str());
        std::printf("load + first resume + first block, in-process (goal <= 10 ms): %s\n",
                    Describe(inProcess).c_str());
        std::printf("whole process, start to exit: %s\n", Describe(wall).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
