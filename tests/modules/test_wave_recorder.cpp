// "Wave Recorder" through a graph: a mono file of exactly the frames asked
// for, and the stop before the data passes the size cap; while it records
// the file is already a WAV file (of no data), and a header that cannot be
// written is said once.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <vector>

#include "modules/wave_rig.h"
#include "qx_vst/modules/synth/ug_wave_out.h"

using namespace qx;
using namespace qx::test;

namespace {
uint32_t Get32(const wav::Bytes& b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}
} // namespace

TEST(WaveRecorder, MonoFramesStopAtTheLimitOrTheSizeCap)
{
    struct Case
    {
        const char* what;
        const char* seconds;
        uint64_t maxData;
        uint32_t frames;
        bool capMessage;
    };
    const Case cases[] = {
        {"limit of 250 frames", "0.25", ug_wave_out::kMaxDataBytes, 250, false},
        {"no limit, a cap of 1001 bytes", "0", 1001, 500, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WaveRig r(1000.0f);
        auto* m = static_cast<ug_wave_out*>(r.make(L"Wave Recorder", ug_wave_recorder::kPins, 7));
        std::vector<float> in(2000);
        for (size_t k = 0; k < in.size(); ++k)
            in[k] = (float)(k % 100) / 128.0f;
        r.player(m, 0, in);
        m->maxDataBytes = c.maxData;
        m->plugs[4]->SetDefaultFromText(c.seconds);
        r.start(2, r.path("rec.wav"));
        r.run(1024);
        EXPECT_FALSE(m->isRecording());
        EXPECT_EQ(m->framesWritten(), c.frames);
        r.finish();
        const wav::Bytes f = r.read("rec.wav");
        ASSERT_EQ(f.size(), 44u + 2u * c.frames);
        EXPECT_EQ(f[22], 1) << "mono";
        EXPECT_EQ(Get32(f, 40), 2u * c.frames);
        const size_t last = 44 + 2 * (c.frames - 1);
        EXPECT_EQ((int16_t)(f[last] | f[last + 1] << 8), (int16_t)((c.frames - 1) % 100 * 256)) << "the last frame";
        const std::vector<std::wstring> cap = {
            L"The file has reached the largest size a WAV file can have: recording stopped"};
        EXPECT_EQ(r.messages(), c.capMessage ? cap : std::vector<std::wstring>{});
    }
}

TEST(WaveRecorder, TheFileIsAWaveFileFromItsFirstBytesAndAHeaderThatCannotBeWrittenIsSaidOnce)
{
    {
        WaveRig r(1000.0f);
        auto* m = static_cast<ug_wave_out*>(r.make(L"Wave Recorder", ug_wave_recorder::kPins, 7));
        r.player(m, 0, std::vector<float>(500, 0.25f));
        r.start(2, r.path("rec.wav"));
        r.run(256);
        ASSERT_TRUE(m->isRecording());
        // Cut short here (the host gone), the file would still be one the
        // next recording may replace.
        const wav::Bytes early = r.read("rec.wav");
        ASSERT_GE(early.size(), 44u);
        EXPECT_EQ(std::memcmp(early.data(), "RIFF", 4), 0);
        EXPECT_EQ(std::memcmp(early.data() + 8, "WAVEfmt ", 8), 0);
        EXPECT_EQ(std::memcmp(early.data() + 36, "data", 4), 0);
        r.finish();
        EXPECT_TRUE(r.messages().empty());
    }
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    auto previous = std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead
    rlimit low = saved;
    low.rlim_cur = 20;
    ::setrlimit(RLIMIT_FSIZE, &low);
    std::vector<std::wstring> shown;
    bool recording = true;
    {
        WaveRig r(1000.0f);
        auto* m = static_cast<ug_wave_out*>(r.make(L"Wave Recorder", ug_wave_recorder::kPins, 7));
        r.player(m, 0, std::vector<float>(500, 0.25f));
        r.start(2, r.path("rec.wav"));
        r.run(256);
        recording = m->isRecording();
        r.finish();
        shown = r.messages();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(recording);
    EXPECT_EQ(shown, std::vector<std::wstring>{L"Error writing file"});
}
