// "Wave Recorder" through a graph: a mono file of exactly the frames asked
// for, and the stop before the data passes the size cap; while it records
// the file is already a WAV file (of no data), and a header that cannot be
// written is said once. A name that comes along a wire (a panel's text
// entry) once the audio runs is made into the file off the audio thread,
// every frame kept; one that cannot be is said once; a later one asks for
// a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "modules/wave_rig.h"
#include "qx_vst/modules/synth/ug_wave_out.h"
#include "qx_vst/platform/file_io/read_source.h"

using namespace qx;
using namespace qx::test;

namespace {
uint32_t Get32(const wav::Bytes& b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// A text output, as the text entry's, for a wire to the recorder's name.
struct TextOut : ug_base
{
    ug_base* Create() override { return new TextOut(); }
    void CreateFixedPlugs() override { AddPlug(DR_OUT, DT_TEXT); }
};

std::atomic<int> gRunFileCalls{0};
std::thread::id gRunThread;
void CountRunFileCalls(const char*)
{
    if (std::this_thread::get_id() == gRunThread)
        gRunFileCalls.fetch_add(1);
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
        EXPECT_EQ((int16_t)(f[last] | f[last + 1] << 8), (int16_t)((c.frames - 1) % 100 * 256))
            << "the last frame";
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

TEST(WaveRecorder, ANameAlongAWireIsMadeIntoTheFileOffTheAudioThreadWithEveryFrame)
{
    WaveRig r(1000.0f);
    auto* m = static_cast<ug_wave_out*>(r.make(L"Wave Recorder", ug_wave_recorder::kPins, 7));
    std::vector<float> in(2000);
    for (size_t k = 0; k < in.size(); ++k)
        in[k] = (float)(k % 100) / 128.0f;
    r.player(m, 0, in);
    ug_base::Connect(r.add<TextOut>()->plugs[0], m->plugs[2]);
    m->plugs[2]->SetDefaultFromText("stray"); // the plug's own, which the wire's replaces
    r.start(2, L"");
    EXPECT_FALSE(std::filesystem::exists(r.dir / "stray.wav")) << "no file at the plug's own name";
    // The wire's value arrives with the first block.
    r.setText(m, 2, r.path("take.wav"));
    gRunThread = std::this_thread::get_id();
    file_io::SetFileCallHook(&CountRunFileCalls);
    r.run(1024);
    file_io::SetFileCallHook(nullptr);
    EXPECT_EQ(gRunFileCalls.load(), 0) << "no file call on the audio thread";
    EXPECT_TRUE(m->isRecording());
    // A name after start-up waits for a restart.
    r.setText(m, 2, r.path("other.wav"));
    r.run(128);
    r.finish();
    const wav::Bytes f = r.read("take.wav");
    ASSERT_EQ(f.size(), 44u + 2u * 1152u);
    EXPECT_EQ(Get32(f, 40), 2u * 1152u);
    for (size_t k : {0u, 1u, 99u, 1151u})
        EXPECT_EQ((int16_t)(f[44 + 2 * k] | f[45 + 2 * k] << 8), (int16_t)(k % 100 * 256)) << k;
    EXPECT_FALSE(std::filesystem::exists(r.dir / "stray.wav"));
    EXPECT_FALSE(std::filesystem::exists(r.dir / "other.wav"));
    EXPECT_EQ(r.messages(), std::vector<std::wstring>{L"For change to take effect, Restart sound"});
}

TEST(WaveRecorder, ANameAlongAWireThatCannotBeMadeIsSaidOnceAndRecordsNothing)
{
    WaveRig r(1000.0f);
    auto* m = static_cast<ug_wave_out*>(r.make(L"Wave Recorder", ug_wave_recorder::kPins, 7));
    r.player(m, 0, std::vector<float>(500, 0.25f));
    ug_base::Connect(r.add<TextOut>()->plugs[0], m->plugs[2]);
    r.start(2, L"");
    const std::wstring gone = r.path("gone/take.wav"); // no folder is ever made
    r.setText(m, 2, gone);
    r.run(128);
    ASSERT_TRUE(Eventually([&] {
        r.run(128);
        return !r.messages().empty();
    }));
    r.run(512);
    EXPECT_FALSE(m->isRecording());
    r.finish();
    const std::vector<std::wstring> shown = r.messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind(L"File open error : " + gone, 0), 0u) << WStringToUtf8(shown[0]);
    EXPECT_FALSE(std::filesystem::exists(r.dir / "gone"));
}
