// "Wave Player" through a graph: a file played to its end, 8-bit centring,
// the refusal message, "smpl" loops, names read once, pitch, and a later
// name loaded on the file worker.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/wave_player_rig.h"

using namespace qx;
using namespace qx::test;
using namespace qx::test::wav;

namespace {
using W = ug_wave_in;
} // namespace

TEST(WavePlayer, PlaysEveryFrameThenStops)
{
    PlayerRig r;
    const std::vector<int16_t> v = Ramp(1000);
    r.play(r.write("a.wav", Wave(Fmt(1, 1, 16), Pcm16(v))), 1280);
    ASSERT_EQ(r.left->heard.size(), 1280u);
    for (size_t k = 0; k < 1000; ++k)
        ASSERT_EQ(r.left->heard[k], Half(v[k])) << k;
    EXPECT_EQ(r.right->heard, r.left->heard) << "mono on both outputs";
    for (size_t k = 1000; k < 1280; ++k)
        ASSERT_EQ(r.left->heard[k], 0.0f) << k;
    ASSERT_FALSE(r.left->states.empty());
    // The stream ends at frame 1000: the tap hears its stop there.
    EXPECT_EQ(r.left->states.back(), (std::pair<int64_t, int32_t>{1000, ST_STATIC}));
    EXPECT_EQ(r.m->plugs[W::PN_LEFT]->state, ST_STOP);
    EXPECT_EQ(r.m->plugs[W::PN_RIGHT]->state, ST_STOP);
    EXPECT_FALSE(r.m->isPlaying());
    EXPECT_TRUE(r.messages().empty());
}

TEST(WavePlayer, EightBitIsCentredOn128)
{
    PlayerRig r;
    r.play(r.write("b.wav", Wave(Fmt(1, 1, 8), {128, 255, 0})), 128);
    ASSERT_GE(r.left->heard.size(), 4u);
    EXPECT_EQ(r.left->heard[0], 0.0f);
    EXPECT_EQ(r.left->heard[1], 0.49609375f); // 127/128 halved
    EXPECT_EQ(r.left->heard[2], -0.5f);
    EXPECT_EQ(r.left->heard[3], 0.0f);
}

TEST(WavePlayer, RefusedFileSaysWhyAndStaysSilent)
{
    PlayerRig r;
    r.play(r.write("c.wav", Wave(Fmt(1, 1, 24), Bytes(300, 7))), 256);
    r.run(256);
    EXPECT_EQ(
        r.messages(),
        (std::vector<std::wstring>{
            L"This WAVE file format is not supported.  Convert it to 16 bit uncompressed mono or stereo."}));
    for (float x : r.left->heard)
        ASSERT_EQ(x, 0.0f);
    EXPECT_EQ(r.m->waveFormat(), nullptr);
    // Read once, at open: the name's first state change does not read it
    // again. The worker takes its jobs in turn, so once a later name has
    // loaded, a second read of this one would have come before it.
    r.setText(r.m, W::PN_FILE_NAME, r.write("d.wav", Wave(Fmt(1, 1, 16), Pcm16(Ramp(100)))));
    r.run(64);
    ASSERT_TRUE(Eventually([&] { return r.m->loadCount() >= 2 && !r.m->isLoading(); }));
    EXPECT_EQ(r.m->loadCount(), 2);
}

TEST(WavePlayer, SmplLoopRepeatsWhileGatedOneOutsideTheDataIsIgnored)
{
    const std::vector<int16_t> v = Ramp(100);
    struct Case
    {
        const char* what;
        Bytes smpl;
        bool loops;
    };
    const Case cases[] = {
        {"loop 10..90", Smpl(1, 10, 90), true},
        {"end past the data", Smpl(1, 10, 101), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PlayerRig r;
        r.play(r.write("l.wav", Wave(Fmt(1, 1, 16), Pcm16(v), c.smpl)), 1024);
        const std::vector<float>& h = r.left->heard;
        ASSERT_EQ(h.size(), 1024u);
        for (size_t k = 0; k < 1024; ++k)
        {
            float want = 0.0f;
            if (c.loops)
                want = Half(v[k < 90 ? k : 10 + (k - 10) % 80]);
            else if (k < 100)
                want = Half(v[k]);
            ASSERT_EQ(h[k], want) << k;
        }
        EXPECT_EQ(r.m->isPlaying(), c.loops);
    }
}

TEST(WavePlayer, LoopPlaysOutToTheEndAfterTheGateFalls)
{
    const std::vector<int16_t> v = Ramp(100);
    PlayerRig r;
    r.play(r.write("l.wav", Wave(Fmt(1, 1, 16), Pcm16(v), Smpl(1, 10, 90))), 256);
    set(r.gate, 0.0f);
    r.run(256);
    EXPECT_FALSE(r.m->isPlaying());
    ASSERT_FALSE(r.left->states.empty());
    EXPECT_EQ(r.left->states.back().second, ST_STATIC);
    EXPECT_EQ(r.m->plugs[W::PN_LEFT]->state, ST_STOP);
    // The last frames heard before silence are the file's own end.
    const std::vector<float>& h = r.left->heard;
    size_t end = h.size();
    while (end > 0 && h[end - 1] == 0.0f)
        --end;
    ASSERT_GE(end, 10u);
    for (size_t k = 0; k < 10; ++k)
        EXPECT_EQ(h[end - 10 + k], Half(v[90 + k])) << k;
}

TEST(WavePlayer, SixVoltsPlaysAnOctaveUp)
{
    PlayerRig r(0.6f);
    const std::vector<int16_t> v = Ramp(1000);
    r.play(r.write("p.wav", Wave(Fmt(1, 1, 16), Pcm16(v))), 640);
    // 0.6f is a little over 6 V: within a few parts in 2^24 of twice the rate.
    EXPECT_NEAR((double)r.m->increment(), (double)(2u << 24), 16.0);
    for (size_t k = 0; k < 500; ++k)
        ASSERT_NEAR(r.left->heard[k], Half(v[2 * k]), 1e-4) << k;
    for (size_t k = 500; k < 640; ++k)
        ASSERT_EQ(r.left->heard[k], 0.0f) << k;
    EXPECT_EQ(r.left->states.back(), (std::pair<int64_t, int32_t>{500, ST_STATIC}));
}

TEST(WavePlayer, ANameSetTwiceIsReadOnce)
{
    PlayerRig r;
    const std::wstring a = r.write("a.wav", Wave(Fmt(1, 1, 16), Pcm16(Ramp(50))));
    const std::wstring b = r.write("b.wav", Wave(Fmt(1, 1, 16), Pcm16(Ramp(60))));
    r.play(a, 128);
    EXPECT_EQ(r.m->loadCount(), 1);
    r.setText(r.m, W::PN_FILE_NAME, a);
    r.run(256);
    EXPECT_FALSE(r.m->isLoading());
    EXPECT_EQ(r.m->loadCount(), 1) << "the same name again";
    r.setText(r.m, W::PN_FILE_NAME, b);
    r.run(128);
    ASSERT_TRUE(Eventually([&] { return r.m->loadCount() == 2; }));
    r.run(128);
    ASSERT_NE(r.m->waveFormat(), nullptr);
    EXPECT_EQ(r.m->waveFormat()->frames, 60);
}

TEST(WavePlayer, ALaterNameLoadsOnTheWorkerSilentUntilReady)
{
    PlayerRig r;
    const std::vector<int16_t> a = Ramp(5000);
    std::vector<int16_t> b = Ramp(5000);
    for (int16_t& x : b)
        x = (int16_t)-x;
    const std::wstring nameA = r.write("a.wav", Wave(Fmt(1, 1, 16), Pcm16(a)));
    const std::wstring nameB = r.write("b.wav", Wave(Fmt(1, 1, 16), Pcm16(b)));
    r.play(nameA, 256);
    r.worker.Hold(true); // a slow disk: the job waits
    r.setText(r.m, W::PN_FILE_NAME, nameB);
    r.run(512);
    EXPECT_TRUE(r.m->isLoading());
    const size_t from = r.left->heard.size() - 512;
    for (size_t k = from; k < r.left->heard.size(); ++k)
        ASSERT_EQ(r.left->heard[k], 0.0f) << "silent while loading, " << k;
    EXPECT_EQ(r.m->loadCount(), 1);
    r.worker.Hold(false);
    ASSERT_TRUE(Eventually([&] { return !r.m->isLoading(); }));
    EXPECT_EQ(r.m->loadCount(), 2);
    const size_t at = r.left->heard.size();
    r.run(512);
    // The gate is still high: the new file plays from its start once the
    // block that sees the load done is over.
    size_t first = at;
    while (first < r.left->heard.size() && r.left->heard[first] == 0.0f)
        ++first;
    ASSERT_LE(first, at + 128);
    for (size_t k = 0; k < 200; ++k)
        ASSERT_EQ(r.left->heard[first + k], Half(b[k])) << k;
    EXPECT_TRUE(r.messages().empty());
}
