// A WAV file far larger than the memory a player should take: 1 GiB of
// 16-bit stereo, sparse (only the header and a few marked frames are
// written), plays its marks deep into the file while the process's peak
// memory rises by under 64 MB, and plays them again under an address-space
// limit far too small for the file (release builds: the sanitizers reserve
// address space of their own). Each run in a child process of its own, so
// nothing else is counted.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "modules/wave_player_rig.h"

using namespace qx;
using namespace qx::test;
using namespace qx::test::wav;

namespace {

constexpr uint64_t kDataBytes = 1ull << 30;
constexpr int64_t kMarks[] = {0, 1, 8191, 8192, 30000, 200000, 400000};
constexpr int32_t kPlayed = 400128;

int16_t Mark(size_t i, int32_t channel) { return (int16_t)((channel ? -1 : 1) * (1000 + 500 * (int)i)); }

// The header of 1 GiB of data, the marks, and a hole for the rest.
void WriteSparse(const std::filesystem::path& p)
{
    Bytes h = {'R', 'I', 'F', 'F'};
    Put(h, (uint32_t)(36 + kDataBytes), 4);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put(h, 16, 4);
    const Bytes f = Fmt(1, 2, 16);
    h.insert(h.end(), f.begin(), f.end());
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    Put(h, (uint32_t)kDataBytes, 4);
    std::ofstream out(p, std::ios::binary);
    out.write((const char*)h.data(), (std::streamsize)h.size());
    for (size_t i = 0; i < std::size(kMarks); ++i)
    {
        Bytes m;
        Put(m, (uint16_t)Mark(i, 0), 2);
        Put(m, (uint16_t)Mark(i, 1), 2);
        out.seekp((std::streamoff)(44 + 4 * kMarks[i]));
        out.write((const char*)m.data(), 4);
    }
    out.close();
    std::filesystem::resize_file(p, 44 + kDataBytes);
}

double StatusKb(const char* key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string k = key;
    while (std::getline(f, line))
        if (line.rfind(k, 0) == 0)
            return std::atof(line.c_str() + k.size());
    return -1.0;
}

struct Outcome
{
    int32_t marksHeard = -1;
    int32_t otherSamples = -1; // non-zero samples away from the marks
    double peakAddedMb = -1.0;
    int32_t messages = -1;
};

// Plays the file in a child; `limitMb` > 0 caps its address space that far
// above what it holds when it starts.
Outcome PlayInChild(const std::wstring& name, double limitMb)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0)
    {
        ::close(fds[0]);
        if (limitMb > 0)
        {
            const rlim_t cap = (rlim_t)((StatusKb("VmSize:") / 1024.0 + limitMb) * 1024 * 1024);
            const rlimit l{cap, cap};
            if (setrlimit(RLIMIT_AS, &l) != 0)
                _exit(3);
        }
        std::ofstream("/proc/self/clear_refs") << "5"; // the high-water mark := what is held now
        const double before = StatusKb("VmRSS:");
        Outcome o;
        {
            PlayerRig r;
            r.left->heard.reserve(kPlayed);
            r.right->heard.reserve(kPlayed);
            r.play(name, kPlayed);
            o.marksHeard = 0;
            o.otherSamples = 0;
            for (int64_t k = 0; k < kPlayed; ++k)
            {
                size_t mark = std::size(kMarks);
                for (size_t i = 0; i < std::size(kMarks); ++i)
                    if (kMarks[i] == k)
                        mark = i;
                const float l = r.left->heard[(size_t)k], rr = r.right->heard[(size_t)k];
                if (mark < std::size(kMarks))
                    o.marksHeard += l == Half(Mark(mark, 0)) && rr == Half(Mark(mark, 1));
                else
                    o.otherSamples += l != 0.0f || rr != 0.0f;
            }
            o.messages = (int32_t)r.messages().size();
            o.peakAddedMb = (StatusKb("VmHWM:") - before) / 1024.0;
        }
        (void)!::write(fds[1], &o, sizeof o);
        _exit(0);
    }
    ::close(fds[1]);
    Outcome o;
    if (::read(fds[0], &o, sizeof o) != sizeof o)
        o = Outcome();
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return o;
}

} // namespace

TEST(WaveMemory, AGigabyteFilePlaysDeepIntoItWithPeakMemoryUnder64MB)
{
    WaveRig dir;
    const std::filesystem::path file = dir.dir / "huge.wav";
    WriteSparse(file);
    const Outcome o = PlayInChild(file.wstring(), 0);
    EXPECT_EQ(o.marksHeard, (int32_t)std::size(kMarks));
    EXPECT_EQ(o.otherSamples, 0);
    EXPECT_EQ(o.messages, 0);
    EXPECT_GE(o.peakAddedMb, 0.0);
    EXPECT_LT(o.peakAddedMb, 64.0) << "the file holds 1024 MB";
    std::printf("peak memory added: %.1f MB\n", o.peakAddedMb);
}

TEST(WaveMemory, AGigabyteFilePlaysUnderAnAddressSpaceLimitFarBelowIt)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than the limit leaves";
#else
    WaveRig dir;
    const std::filesystem::path file = dir.dir / "huge.wav";
    WriteSparse(file);
    // Room for the worker's thread stack, the taps and the player; not for the file.
    const Outcome o = PlayInChild(file.wstring(), 96);
    EXPECT_EQ(o.marksHeard, (int32_t)std::size(kMarks));
    EXPECT_EQ(o.otherSamples, 0);
    EXPECT_EQ(o.messages, 0);
#endif
}
