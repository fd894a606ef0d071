// The WAV modules' audio thread on the user's road: a packed project plays a
// looped stereo file through "Wave Player" under the host's input as gate
// (rising, held through the loop, falling so the file plays out to its end
// and stops) and as streaming pitch, and records it with "Wave Recorder"
// until its limit. Once warmed up, the host's processing calls allocate
// nothing and make no read or write system call (counted for the calling
// thread by the kernel), the limit and the file's finish included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "shell/wave_road.h"
#include "support/counting_allocator.h"
#include "support/wave_writer.h"
#include "tools/qx_host_core.h"

using namespace qx::host;
using namespace qx::vst2;
using namespace qx::test;
using namespace qx::test::wave_road;

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t kBlock = 256;
constexpr int32_t kCycle = 16384; // the gate's period

#if defined(_WIN32)
// No count of a thread's own read and write calls there: only allocations
// are checked.
struct ThreadIo
{
    long calls() const { return 0; }
};
#else
// Read and write system calls made by the calling thread so far.
struct ThreadIo
{
    int fd = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
    ~ThreadIo() { ::close(fd); }
    long calls() const
    {
        char text[512] = {};
        if (::pread(fd, text, sizeof text - 1, 0) <= 0)
            return -1;
        auto field = [&](const char* name) {
            const char* at = std::strstr(text, name);
            return at ? std::atol(at + std::strlen(name)) : -1L;
        };
        return field("syscr: ") + field("syscw: ");
    }
};
#endif

// Host input 0 -> Gate, input 1 -> Pitch Shift; the player's outputs -> the
// recorder (stereo, 16-bit, `seconds`) and "VST Output".
std::vector<uint8_t> Project(double seconds)
{
    ProjectBuilder p;
    const int player = p.add(
        L"Wave Player",
        {{IN, AUDIO, L"0"}, {IN, AUDIO, L"5"}, {OUT, AUDIO, L""}, {OUT, AUDIO, L""}, {IN, TEXT, L"loop"}});
    const int rec = AddRecorder(p, seconds);
    p.connect(p.boundary(0, IN, AUDIO).second, p.plug(player, 0));
    p.connect(p.boundary(0, IN, AUDIO).second, p.plug(player, 1));
    for (int ch = 0; ch < 2; ++ch)
    {
        p.wire(player, 2 + ch, rec, ch);
        p.connect(p.plug(player, 2 + ch), p.boundary(0, OUT, AUDIO).second);
    }
    ProjectFileHeader header;
    header.pluginId = L"QxWt";
    return WriteProjectFile(header, p);
}

} // namespace

TEST(ShellWaveAudioThread, PlayingLoopsFileEndsGatesAndRecordingNeitherAllocateNorCallFiles)
{
    // Recorded from the start to 2.5 gate periods: the limit falls in the counted stretch.
    const Packed packed(Project(2.5 * kCycle / kRate + 0.5 / kRate), "qx_wat");
    fs::create_directories(packed.data());
    std::vector<int16_t> sine(2 * 6000);
    for (size_t k = 0; k < sine.size(); ++k)
        sine[k] = (int16_t)(10000.0 * std::sin((double)k * 0.03));
    {
        const wav::Bytes f = wav::Wave(wav::Fmt(1, 2, 16), wav::Pcm16(sine), wav::Smpl(1, 1000, 5000));
        std::ofstream(packed.data() / "loop.wav", std::ios::binary)
            .write((const char*)f.data(), (std::streamsize)f.size());
    }

    // Gate high for 10000 samples of each period (the loop repeats), then low
    // (it plays out to the end of its 6000 frames and stops); pitch sweeps 4..6 V.
    const int32_t cycles = 4;
    std::vector<std::vector<float>> input(2, std::vector<float>((size_t)(cycles * kCycle)));
    for (size_t k = 0; k < input[0].size(); ++k)
    {
        input[0][k] = k % kCycle < 10000 ? 1.0f : 0.0f;
        input[1][k] = 0.4f + 0.2f * (float)(k % 3000) / 3000.0f;
    }

    std::vector<float> heard;
    heard.reserve(input[0].size());
    long allocations = -1, calls = -1;
    {
        HostedPlugin host;
        host.sampleRate = kRate;
        host.blockSize = kBlock;
        ASSERT_TRUE(host.load(packed.plugin)) << host.error();
        ASSERT_EQ(host.numInputs(), 2);
        ASSERT_EQ(host.numOutputs(), 2);
        // As hosts do: set up and resume on this thread, process on another.
        host.dispatch(effSetSampleRate, 0, 0, nullptr, (float)kRate);
        host.dispatch(effSetBlockSize, 0, kBlock);
        host.dispatch(effMainsChanged, 0, 1);
        host.dispatch(effStartProcess);
        std::thread audio([&] {
            std::vector<std::vector<float>> ins(2, std::vector<float>(kBlock)),
                outs(2, std::vector<float>(kBlock));
            float* inPtrs[2] = {ins[0].data(), ins[1].data()};
            float* outPtrs[2] = {outs[0].data(), outs[1].data()};
            ThreadIo io;
            std::optional<AllocationCounter> counter;
            long before = 0, aReading = 0;
            for (int64_t at = 0; at < (int64_t)input[0].size(); at += kBlock)
            {
                // A few blocks in: the graph's first events have been handled
                // here; the first fall of the gate and file end come later.
                if (at == 4 * kBlock)
                {
                    const long a = io.calls();
                    aReading = io.calls() - a;
                    counter.emplace();
                    before = io.calls();
                }
                else if (at == (cycles - 1) * kCycle + 8 * kBlock)
                {
                    calls = io.calls() - before - aReading;
                    allocations = counter->count();
                    counter.reset();
                }
                for (int c = 0; c < 2; ++c)
                    std::copy(input[c].begin() + at, input[c].begin() + at + kBlock, ins[c].begin());
                host.effect()->processReplacing(host.effect(), inPtrs, outPtrs, kBlock);
                heard.insert(heard.end(), outs[0].begin(), outs[0].end());
            }
        });
        audio.join();
        host.dispatch(effStopProcess);
        host.dispatch(effMainsChanged, 0, 0);
        host.unload();
    }
    EXPECT_EQ(allocations, 0);
#if !defined(_WIN32)
    EXPECT_EQ(calls, 0) << "read or write calls on the audio thread";
#endif

    // The paths ran: the loop held through the high gate, the file played out
    // and stopped, each rising gate started it again.
    ASSERT_EQ(heard.size(), input[0].size());
    for (int32_t c = 1; c < cycles; ++c)
    {
        const size_t start = (size_t)(c * kCycle);
        EXPECT_NE(heard[start + 9000], 0.0f) << "looping, cycle " << c;
        EXPECT_EQ(heard[start + 16000], 0.0f) << "played out, cycle " << c;
    }
    const std::vector<uint8_t> f = ReadAll(packed.data() / "out.wav");
    const uint32_t frames = (uint32_t)(2.5 * kCycle);
    ASSERT_EQ(f.size(), 44u + 4u * frames);
    EXPECT_EQ(Get32(f, 40), 4u * frames);
}
