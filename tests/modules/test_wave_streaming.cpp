// "Wave Player" streaming files longer than what it holds: every frame of a
// long stereo file through the worker's ring, "smpl" loops sample-exact
// across the head, the loop's block and the ring, a file deleted or cut
// short while it plays, files cut at every 4 KB of their first 64 KB, a
// gate that comes while a file loads, and names that are no file. Run at
// full speed: the player waits for the worker when the graph outruns it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "modules/wave_player_rig.h"

using namespace qx;
using namespace qx::test;
using namespace qx::test::wav;

namespace {

using W = ug_wave_in;

// A different value for each frame of a long file (and each channel).
int16_t Value(int64_t frame, int32_t channel)
{
    return (int16_t)((frame * 7 + channel * 5003) % 65536 - 32768);
}

std::vector<int16_t> Frames(int64_t frames, int32_t channels)
{
    std::vector<int16_t> v((size_t)(frames * channels));
    for (int64_t k = 0; k < frames; ++k)
        for (int32_t c = 0; c < channels; ++c)
            v[(size_t)(k * channels + c)] = Value(k, c);
    return v;
}

// The index of the first sample that differs from the file played from
// frame 0 (channel 0 on `left`), or the count compared when none does.
size_t FirstMismatch(const std::vector<float>& heard, size_t count, int32_t channel = 0)
{
    for (size_t k = 0; k < count; ++k)
        if (heard[k] != Half(Value((int64_t)k, channel)))
            return k;
    return count;
}

} // namespace

TEST(WaveStreaming, ALongStereoFilePlaysEveryFrameInBoundedMemory)
{
    constexpr int64_t kFrames = 150000; // many times what the player holds
    PlayerRig r;
    r.play(r.write("long.wav", Wave(Fmt(1, 2, 16), Pcm16(Frames(kFrames, 2)))), (int32_t)kFrames + 1000);
    ASSERT_EQ(r.left->heard.size(), (size_t)kFrames + 1000);
    EXPECT_EQ(FirstMismatch(r.left->heard, kFrames, 0), (size_t)kFrames);
    EXPECT_EQ(FirstMismatch(r.right->heard, kFrames, 1), (size_t)kFrames);
    for (size_t k = kFrames; k < r.left->heard.size(); ++k)
        ASSERT_EQ(r.left->heard[k], 0.0f) << k;
    EXPECT_EQ(r.left->states.back(), (std::pair<int64_t, int32_t>{kFrames, ST_STATIC}));
    EXPECT_EQ(r.m->lateSamples(), 0);
    ASSERT_NE(r.m->waveStream(), nullptr);
    EXPECT_LT(r.m->waveStream()->heldBytes(), 512u * 1024u) << "a 600 KB file, held in part";
    EXPECT_TRUE(r.messages().empty());
}

TEST(WaveStreaming, SmplLoopsAreSampleExactAcrossHeadLoopBlockAndRing)
{
    constexpr int64_t kFrames = 100000;
    struct Case
    {
        const char* what;
        uint32_t start, end;
    };
    const Case cases[] = {
        {"short, inside the head", 100, 300},
        {"from inside the head to beyond it", 5000, 40000},
        {"far in, longer than block and ring together", 20000, 70000},
        {"to the end of the data", 1000, (uint32_t)kFrames},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int64_t len = c.end - c.start;
        // The gate falls in the middle of the third pass, on a block's edge.
        const int64_t fall = (c.end + 2 * len + len / 2) / 128 * 128;
        const int64_t total = fall + (kFrames - c.start) + 500;
        PlayerRig r;
        r.play(r.write("loop.wav", Wave(Fmt(1, 1, 16), Pcm16(Frames(kFrames, 1)), Smpl(1, c.start, c.end))),
               (int32_t)fall);
        set(r.gate, 0.0f);
        r.run((int32_t)(total - fall));
        // The play order: to the loop's end, round the loop while the gate
        // is high there, then on to the end of the data.
        std::vector<float> want;
        for (int64_t frame = 0, t = 0;; ++t)
        {
            if (frame == c.end && t < fall)
                frame = c.start;
            if (frame >= kFrames)
                break;
            want.push_back(Half(Value(frame++, 0)));
        }
        ASSERT_GT(want.size(), (size_t)fall);
        ASSERT_EQ(r.left->heard.size(), (size_t)total);
        size_t first = want.size();
        for (size_t k = 0; k < want.size() && first == want.size(); ++k)
            if (r.left->heard[k] != want[k])
                first = k;
        EXPECT_EQ(first, want.size()) << "first sample off the play order";
        for (size_t k = want.size(); k < r.left->heard.size(); ++k)
            ASSERT_EQ(r.left->heard[k], 0.0f) << k;
        EXPECT_FALSE(r.m->isPlaying());
        EXPECT_EQ(r.m->lateSamples(), 0);
    }
}

TEST(WaveStreaming, AFileDeletedWhilePlayingPlaysToItsEnd)
{
    constexpr int64_t kFrames = 100000;
    PlayerRig r;
    const std::wstring name = r.write("gone.wav", Wave(Fmt(1, 1, 16), Pcm16(Frames(kFrames, 1))));
    r.play(name, 20000);
    std::filesystem::remove(std::filesystem::path(name));
    r.run((int32_t)kFrames);
    EXPECT_EQ(FirstMismatch(r.left->heard, kFrames), (size_t)kFrames);
    EXPECT_EQ(r.left->heard[kFrames], 0.0f);
    EXPECT_FALSE(r.m->isPlaying());
    EXPECT_TRUE(r.messages().empty());
}

TEST(WaveStreaming, AFileCutShortWhilePlayingSaysSoOnceThenStops)
{
    constexpr int64_t kFrames = 100000, kKept = 50000;
    PlayerRig r;
    const std::wstring name = r.write("cut.wav", Wave(Fmt(1, 1, 16), Pcm16(Frames(kFrames, 1))));
    r.play(name, 10000);
    std::filesystem::resize_file(std::filesystem::path(name), 44 + 2 * kKept);
    r.run((int32_t)kFrames + 20000);
    EXPECT_EQ(r.messages(), (std::vector<std::wstring>{L"Can't read: " + name +
                                                       L". The file is shorter than its header says"}));
    // What could be read plays; a read across the cut is lost whole.
    const size_t good = FirstMismatch(r.left->heard, kFrames);
    EXPECT_GE(good, (size_t)(kKept - WaveStream::kReadFrames));
    EXPECT_LE(good, (size_t)kKept);
    for (size_t k = good; k < r.left->heard.size(); ++k)
        ASSERT_EQ(r.left->heard[k], 0.0f) << k;
    EXPECT_FALSE(r.m->isPlaying());
    EXPECT_EQ(r.m->plugs[W::PN_LEFT]->state, ST_STOP);
}

TEST(WaveStreaming, FilesCutAtEvery4KBOfTheirFirst64KBAreRefusedWithTheMessage)
{
    const Bytes whole = Wave(Fmt(1, 2, 16), Pcm16(Frames(20000, 2)));
    for (size_t cut = 0; cut <= 64 * 1024; cut += 4096)
    {
        SCOPED_TRACE(cut);
        PlayerRig r;
        const std::wstring name = r.write("cut.wav", Bytes(whole.begin(), whole.begin() + (long)cut));
        r.play(name, 1024);
        EXPECT_EQ(r.messages(), (std::vector<std::wstring>{WaveLoadMessage(WaveLoadResult::kCantOpen, name)}));
        for (float x : r.left->heard)
            ASSERT_EQ(x, 0.0f);
        EXPECT_EQ(r.m->waveFormat(), nullptr);
    }
}

TEST(WaveStreaming, AGateThatComesWhileAFileLoadsPlaysItFromTheStartOnceItIsIn)
{
    PlayerRig r(0.5f, 0.0f);
    const std::wstring a = r.write("a.wav", Wave(Fmt(1, 1, 16), Pcm16(Ramp(100))));
    std::vector<int16_t> b = Ramp(3000);
    for (int16_t& x : b)
        x = (int16_t)-x;
    const std::wstring nameB = r.write("b.wav", Wave(Fmt(1, 1, 16), Pcm16(b)));
    r.play(a, 256);
    r.worker.Hold(true); // a slow disk: the load waits
    r.setText(r.m, W::PN_FILE_NAME, nameB);
    r.run(128);
    ASSERT_TRUE(r.m->isLoading());
    // A short trigger, over before the file is in.
    set(r.gate, 1.0f);
    r.run(128);
    set(r.gate, 0.0f);
    r.run(256);
    for (size_t k = 0; k < r.left->heard.size(); ++k)
        ASSERT_EQ(r.left->heard[k], 0.0f) << "silent while loading, " << k;
    r.worker.Hold(false);
    ASSERT_TRUE(Eventually([&] { return !r.m->isLoading(); }));
    const size_t at = r.left->heard.size();
    r.run(4096);
    // The block that sees the file in starts it: from its first frame, to its end.
    size_t first = at;
    while (first < r.left->heard.size() && r.left->heard[first] == 0.0f)
        ++first;
    ASSERT_LE(first, at + 128);
    for (size_t k = 0; k < b.size(); ++k)
        ASSERT_EQ(r.left->heard[first + k], Half(b[k])) << k;
    EXPECT_FALSE(r.m->isPlaying()) << "a one-shot: played out though the gate is low";
    EXPECT_TRUE(r.messages().empty());
}

TEST(WaveStreaming, APipeOrAFolderAtTheNameIsNoFileToPlay)
{
    PlayerRig pipe;
    const std::string fifo = (pipe.dir / "pipe.wav").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe with no writer would wait for ever: it is refused first.
    pipe.play(pipe.path("pipe.wav"), 256);
    EXPECT_EQ(pipe.messages(),
              (std::vector<std::wstring>{WaveLoadMessage(WaveLoadResult::kCantOpen, pipe.path("pipe.wav"))}));

    PlayerRig folder;
    std::filesystem::create_directories(folder.dir / "folder.wav");
    folder.play(folder.path("folder.wav"), 256);
    EXPECT_EQ(folder.messages(), (std::vector<std::wstring>{
                                     WaveLoadMessage(WaveLoadResult::kCantOpen, folder.path("folder.wav"))}));
}
