#pragma once
// Peak resident memory of a child process, split into file-backed mappings
// (the code and read-only data of the program and its libraries, shared with
// every other process that maps them) and anonymous memory (heap, stacks and
// the library data the process wrote): RssFile and RssAnon of
// /proc/<pid>/status, sampled every millisecond while the child runs, each
// with its own peak; the total peak is the kernel's own high-water mark
// (ru_maxrss). Linux only, like the benchmarks that start processes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace qx::bench {

struct PeakMemory
{
    bool ok = false; // the child ran and exited with 0
    double anonMiB = 0, fileMiB = 0, totalMiB = 0;
};

// RssAnon and RssFile in KiB; false once the process is gone.
inline bool ReadResident(pid_t pid, long& anonKiB, long& fileKiB)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[4096];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    text[n] = 0;
    const char* a = std::strstr(text, "RssAnon:");
    const char* f = std::strstr(text, "RssFile:");
    if (!a || !f)
        return false;
    anonKiB = std::atol(a + 8);
    fileKiB = std::atol(f + 8);
    return true;
}

// Runs argv (searched on PATH) with env, its output to /dev/null.
inline PeakMemory MeasurePeakMemory(const std::vector<std::string>& args, char** env)
{
    PeakMemory peak;
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return peak;
    long anonMax = 0, fileMax = 0;
    int status = 0;
    rusage usage{};
    for (;;)
    {
        long anon = 0, file = 0;
        if (ReadResident(pid, anon, file))
        {
            anonMax = std::max(anonMax, anon);
            fileMax = std::max(fileMax, file);
        }
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid || done < 0)
            break;
        const timespec ms{0, 1000000};
        ::nanosleep(&ms, nullptr);
    }
    peak.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    peak.anonMiB = (double)anonMax / 1024.0;
    peak.fileMiB = (double)fileMax / 1024.0;
    peak.totalMiB = (double)usage.ru_maxrss / 1024.0;
    return peak;
}

// Of several runs, the one with the median anonymous peak.
inline PeakMemory MedianPeakMemory(const std::vector<std::string>& args, char** env, int runs)
{
    std::vector<PeakMemory> all;
    for (int i = 0; i < runs; ++i)
    {
        const PeakMemory p = MeasurePeakMemory(args, env);
        if (!p.ok)
            return p;
        all.push_back(p);
    }
    std::sort(all.begin(), all.end(),
              [](const PeakMemory& a, const PeakMemory& b) { return a.anonMiB < b.anonMiB; });
    return all[all.size() / 2];
}

inline std::string DescribePeak(const PeakMemory& p)
{
    char b[160];
    std::snprintf(b, sizeof b, "%.2f MiB anonymous, %.2f MiB file-backed (peak of all %.2f MiB)", p.anonMiB,
                  p.fileMiB, p.totalMiB);
    return b;
}

} // namespace qx::bench
