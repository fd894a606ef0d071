// "Wave Recorder" on the user's road: a written project records the host's
// input ("VST Input" -> recorder, and on to "VST Output"), packed into a
// copy of the runtime and played through its entry by the host core.
// - At its time limit the file is finished while the host still plays.
// - A file that cannot be made (the data folder's name taken by a regular
//   file, a device node at the file's name, which is left alone) and a write
//   that fails (the process's file size limit, as a full disk): one message
//   each, no restart (the host keeps hearing its input), and what reached the
//   file is a readable WAV.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include "shell/wave_road.h"
#include "tools/qx_host_core.h"

using namespace qx::host;
using namespace qx::test;
using namespace qx::test::wave_road;

namespace {

constexpr double kRate = 44100.0;

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Both host inputs -> "Wave Recorder" (16-bit, `seconds`) and "VST Output".
std::vector<uint8_t> Project(double seconds)
{
    ProjectBuilder p;
    const int rec = AddRecorder(p, seconds);
    for (int ch = 0; ch < 2; ++ch)
    {
        const int in = p.boundary(0, IN, AUDIO).second;
        p.connect(in, p.plug(rec, ch));
        p.connect(in, p.boundary(0, OUT, AUDIO).second);
    }
    ProjectFileHeader header;
    header.pluginId = L"QxWr";
    return WriteProjectFile(header, p);
}

// Two sines, a different one per channel.
std::vector<std::vector<float>> Input(double seconds)
{
    std::vector<std::vector<float>> in(2, std::vector<float>((size_t)(seconds * kRate)));
    for (size_t k = 0; k < in[0].size(); ++k)
    {
        in[0][k] = 0.3f * (float)std::sin(2 * M_PI * 440.0 * (double)k / kRate);
        in[1][k] = 0.3f * (float)std::sin(2 * M_PI * 660.0 * (double)k / kRate);
    }
    return in;
}

// Renders `seconds` with the host's idle calls between blocks (the GUI timer
// shows the messages; it waits for its interval in real time, so some blocks
// take longer). `during` runs after each block with the block's start.
std::vector<std::vector<float>> Render(const Packed& packed, double seconds,
                                       const std::vector<std::vector<float>>& input,
                                       const std::function<void(double)>& during = {})
{
    std::vector<std::vector<float>> out(2);
    HostedPlugin plugin;
    plugin.sampleRate = kRate;
    EXPECT_TRUE(plugin.load(packed.plugin)) << plugin.error();
    RenderSettings settings{kRate, 512, seconds};
    settings.idleBetweenBlocks = true;
    settings.input = &input;
    int64_t frames = 0;
    int32_t blocks = 0;
    RenderBlocks(plugin, {}, settings, [&](const float* const* ch, int32_t count, int32_t n) {
        for (int32_t c = 0; c < 2 && c < count; ++c)
            out[(size_t)c].insert(out[(size_t)c].end(), ch[c], ch[c] + n);
        if (blocks++ % 8 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (during)
            during((double)frames / kRate);
        frames += n;
    });
    plugin.unload();
    return out;
}

// The host heard its input all along: no restart faded it out.
void ExpectInputHeard(const std::vector<std::vector<float>>& out, const std::vector<std::vector<float>>& in)
{
    for (size_t c = 0; c < 2; ++c)
    {
        ASSERT_GE(out[c].size(), in[c].size() - 512);
        size_t differ = 0;
        for (size_t k = 0; k + 512 < in[c].size(); ++k)
            differ += out[c][k] != in[c][k];
        EXPECT_EQ(differ, 0u) << "channel " << c;
    }
}

} // namespace

TEST(ShellWaveRecorder, TheFileIsFinishedAtItsTimeLimitWhileTheHostPlaysOn)
{
    Packed packed(Project(0.5), "qx_wrec_limit");
    const std::vector<std::vector<float>> in = Input(1.0);
    const fs::path file = packed.data() / "out.wav";
    std::vector<uint8_t> whileRunning;
    StderrCapture err(packed.dir / "stderr.txt");
    const auto out = Render(packed, 1.0, in, [&](double at) {
        if (at < 0.75 || !whileRunning.empty())
            return;
        // The worker writes the header a moment after the limit.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end)
        {
            whileRunning = ReadAll(file);
            if (whileRunning.size() >= 44 && Get32(whileRunning, 40) != 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const std::string text = err.finish();
    ASSERT_GE(whileRunning.size(), 44u);
    EXPECT_EQ(whileRunning.size(), 44u + 22050u * 4u);
    EXPECT_EQ(Get32(whileRunning, 4), 36u + 22050u * 4u);
    EXPECT_EQ(Get32(whileRunning, 40), 22050u * 4u) << "the limit's n frames";
    EXPECT_EQ(ReadAll(file), whileRunning) << "close leaves the finished file alone";
#if !defined(_WIN32) // no sox from Wine
    EXPECT_EQ(Capture("soxi -s " + file.string()), "22050\n");
#endif
    // The recorded samples are the input's, 16-bit.
    for (size_t k : {0u, 1000u, 22049u})
        for (size_t c = 0; c < 2; ++c)
        {
            const size_t at = 44 + k * 4 + c * 2;
            const int16_t v = (int16_t)(whileRunning[at] | whileRunning[at + 1] << 8);
            EXPECT_EQ(v, (int16_t)std::nearbyint(in[c][k] * 32768.0f)) << k << " " << c;
        }
    ExpectInputHeard(out, in);
    EXPECT_EQ(text.find("Error"), std::string::npos) << text;
}

#if defined(_WIN32)
// No file size limit nor device nodes there: those cases are skipped.
using rlim_t = uint64_t;
constexpr rlim_t kNoSizeLimit = ~(rlim_t)0;
#else
constexpr rlim_t kNoSizeLimit = RLIM_INFINITY;
#endif

TEST(ShellWaveRecorder, FailuresShowOneMessageAndNeverRestart)
{
    struct Case
    {
        const char* what;
        // Prepares the data folder; false: not possible here (skipped).
        std::function<bool(const Packed&)> prepare;
        const char* message;
        std::function<void(const Packed&)> check;
        rlim_t sizeLimit = kNoSizeLimit; // the process's file size limit while it plays
    };
    const Case cases[] = {
        {"the data folder's name is a regular file",
         [](const Packed& p) {
             std::ofstream(p.data()) << "not a folder";
             return true;
         },
         "File open error : ", [](const Packed& p) { EXPECT_TRUE(fs::is_regular_file(p.data())); }},
        {"writes pass the file size limit",
         [](const Packed& p) {
             fs::create_directories(p.data());
#if defined(_WIN32)
             return false;
#else
             return true;
#endif
         },
         "Error writing file",
         [](const Packed& p) {
             // What reached the disk is a whole WAV file of whole frames.
             const std::vector<uint8_t> f = ReadAll(p.data() / "out.wav");
             ASSERT_GE(f.size(), 44u);
             EXPECT_LE(f.size(), 8192u);
             const uint32_t data = Get32(f, 40);
             EXPECT_GT(data, 0u);
             EXPECT_EQ(data % 4, 0u);
             EXPECT_LE(data, f.size() - 44);
             EXPECT_GT(data + 4, f.size() - 44) << "every whole frame that is there";
             EXPECT_EQ(Get32(f, 4), data + 36);
#if !defined(_WIN32)
             EXPECT_EQ(Capture("soxi -s " + (p.data() / "out.wav").string()), std::to_string(data / 4) + "\n");
#endif
         },
         8192},
        {"the file is a /dev/full node",
         [](const Packed& p) {
             fs::create_directories(p.data());
#if defined(_WIN32)
             return false;
#else
             return ::mknod((p.data() / "out.wav").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
#endif
         },
         "(the name is not a file)",
         [](const Packed& p) {
#if !defined(_WIN32)
             struct stat st
             {
             };
             EXPECT_EQ(::stat((p.data() / "out.wav").c_str(), &st), 0);
             EXPECT_TRUE(S_ISCHR(st.st_mode)) << "left as it was";
#else
             (void)p;
#endif
         }},
    };
    const std::vector<std::vector<float>> in = Input(1.0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Packed packed(Project(0.0), "qx_wrec_fail");
        if (!c.prepare(packed))
        {
            std::printf("skipped here: %s\n", c.what);
            continue;
        }
        std::vector<std::vector<float>> out;
        std::string text;
        {
            StderrCapture err(packed.dir / "stderr.txt");
#if defined(_WIN32)
            out = Render(packed, 1.0, in);
#else
            rlimit saved{};
            ::getrlimit(RLIMIT_FSIZE, &saved);
            auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            if (c.sizeLimit != RLIM_INFINITY)
            {
                rlimit small = saved;
                small.rlim_cur = c.sizeLimit;
                ::setrlimit(RLIMIT_FSIZE, &small);
            }
            out = Render(packed, 1.0, in);
            ::setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, oldHandler);
#endif
            text = err.finish();
        }
        EXPECT_EQ(Count(text, c.message), 1u) << text.substr(0, 600);
        EXPECT_EQ(Count(text, "Error writing file header"), 0u) << text.substr(0, 600);
        ExpectInputHeard(out, in);
        c.check(packed);
    }
}
