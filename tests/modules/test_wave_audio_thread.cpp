// The WAV modules on the audio thread: playing (looped and to the end),
// gates that stream and gates that change state, pitch that streams, a long
// file streamed through the worker's ring and jumping to a loop far in, a
// recorder converting, reaching its limit and having its file finished.
// After one warm-up pass nothing allocates and no file call is made on the
// audio thread; the recorder's file is finished by the worker while the
// graph still runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "modules/wave_rig.h"
#include "qx_vst/modules/synth/ug_wave_in.h"
#include "qx_vst/modules/synth/ug_wave_out.h"
#include "qx_vst/platform/file_io/read_source.h"
#include "support/counting_allocator.h"

using namespace qx;
using namespace qx::test;
using namespace qx::test::wav;

namespace {

using W = ug_wave_in;

std::atomic<int> gAudioFileCalls{0};
std::thread::id gAudioThread;
void CountAudioFileCalls(const char*)
{
    if (std::this_thread::get_id() == gAudioThread)
        gAudioFileCalls.fetch_add(1);
}

std::vector<int16_t> Sine(int32_t frames, int32_t channels)
{
    std::vector<int16_t> v((size_t)(frames * channels));
    for (size_t k = 0; k < v.size(); ++k)
        v[k] = (int16_t)(12000.0 * std::sin((double)k * 0.05));
    return v;
}

// The pin defaults and the file name of a module that is not the rig's last.
void Defaults(ug_base* m, const InternalPin* pins, int32_t count, int32_t namePlug, const std::wstring& name)
{
    for (int32_t i = 0; i < count; ++i)
    {
        UPlug* p = m->plugs[i];
        if (p->direction != DR_IN || !p->connections.empty())
            continue;
        const std::string text = WStringToUtf8(i == namePlug ? name : std::wstring(pins[i].defaultText));
        p->SetDefaultFromText(text);
    }
}

uint32_t Get32(const Bytes& b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

} // namespace

TEST(WaveAudioThread, PlayingLoopingGatesAndRecordingNeitherAllocateNorTouchFiles)
{
    constexpr int32_t kCycle = 8192; // the gate pattern repeats every cycle
    WaveRig r(44100.0f);
    r.write("loop.wav", Wave(Fmt(1, 2, 16), Pcm16(Sine(3000, 2)), Smpl(1, 500, 2500)));
    r.write("once.wav", Wave(Fmt(1, 1, 16), Pcm16(Sine(1500, 1))));
    r.write("long.wav", Wave(Fmt(1, 2, 16), Pcm16(Sine(100000, 2)), Smpl(1, 20000, 90000)));

    // A looped stereo file under a streaming gate and a streaming pitch.
    auto* looped = static_cast<ug_wave_in*>(r.make(L"Wave Player", ug_wave_player::kPins, W::PN_MODE));
    std::vector<float> gate(16 * kCycle), pitch(16 * kCycle);
    for (size_t k = 0; k < gate.size(); ++k)
    {
        gate[k] = k % kCycle < 5000 ? 1.0f : 0.0f; // the loop, then played out to the end
        pitch[k] = 0.45f + 0.1f * (float)(k % 1000) / 1000.0f;
    }
    r.player(looped, W::PN_GATE, gate);
    r.player(looped, W::PN_PITCH, pitch);
    Tap* loopedOut = r.tap(looped, W::PN_RIGHT);
    Defaults(looped, ug_wave_player::kPins, W::PN_MODE, W::PN_FILE_NAME, r.path("loop.wav"));

    // A mono file, played to its end on each step of a static gate.
    auto* once = static_cast<ug_wave_in*>(r.make(L"Wave Player", ug_wave_player::kPins, W::PN_MODE));
    TestSource* step = r.constant(once, W::PN_GATE, 0.0f);
    r.constant(once, W::PN_PITCH, 0.5f);
    Tap* onceOut = r.tap(once, W::PN_LEFT);
    r.tap(once, W::PN_RIGHT);
    Defaults(once, ug_wave_player::kPins, W::PN_MODE, W::PN_FILE_NAME, r.path("once.wav"));

    // A long stereo file two octaves up under a high gate: past its head into
    // the ring, to its loop's end far in, back to the loop's block and on.
    auto* streamed = static_cast<ug_wave_in*>(r.make(L"Wave Player", ug_wave_player::kPins, W::PN_MODE));
    r.constant(streamed, W::PN_GATE, 1.0f);
    r.constant(streamed, W::PN_PITCH, 0.7f);
    Tap* streamedOut = r.tap(streamed, W::PN_LEFT);
    r.tap(streamed, W::PN_RIGHT);
    Defaults(streamed, ug_wave_player::kPins, W::PN_MODE, W::PN_FILE_NAME, r.path("long.wav"));

    // A stereo recorder of both players, 1.5 cycles long.
    auto* rec = static_cast<ug_wave_out*>(r.make(L"Wave Recorder", ug_wave_recorder::kPins, 7));
    ug_base::Connect(looped->plugs[W::PN_LEFT], rec->plugs[0]);
    ug_base::Connect(once->plugs[W::PN_LEFT], rec->plugs[1]);
    const double limitSeconds = 1.5 * kCycle / 44100.0 + 0.5 / 44100.0;
    rec->plugs[4]->SetDefaultFromText(std::to_string(limitSeconds));
    r.start(2, r.path("rec.wav"));

    auto cycle = [&] {
        for (int32_t at = 0; at < kCycle; at += 128)
        {
            if (at == 1024 || at == 4096)
            {
                step->value = at == 1024 ? 1.0f : 0.0f;
                step->Restart(r.master.getSampleClock());
            }
            r.run(128);
        }
    };
    cycle(); // warm-up: the event pool grows to what the pattern needs
    ASSERT_TRUE(rec->isRecording());
    onceOut->heard.clear();
    loopedOut->heard.clear();
    streamedOut->heard.clear();

    gAudioThread = std::this_thread::get_id();
    file_io::SetFileCallHook(&CountAudioFileCalls);
    long allocations = 0;
    {
        AllocationCounter counter;
        for (int k = 0; k < 3; ++k)
            cycle(); // the recorder reaches its limit in the first of these
        allocations = counter.count();
    }
    file_io::SetFileCallHook(nullptr);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(gAudioFileCalls.load(), 0);

    // The paths really ran: the mono file played out after each step, the
    // looped one sounded, the recorder stopped at its limit.
    ASSERT_EQ(onceOut->heard.size(), (size_t)(3 * kCycle));
    EXPECT_NE(onceOut->heard[1024 + 100], 0.0f);
    EXPECT_EQ(onceOut->heard[1024 + 1600], 0.0f) << "played to the end";
    EXPECT_NE(loopedOut->heard[4000], 0.0f) << "still looping at 4000 frames into the gate";
    // 4 frames a sample from 8192 samples in: the loop's end (frame 90000) is
    // met at about sample 22500, and it plays on from the loop's start.
    ASSERT_EQ(streamedOut->heard.size(), (size_t)(3 * kCycle));
    size_t silent = 0;
    for (float x : streamedOut->heard)
        silent += x == 0.0f;
    EXPECT_LT(silent, 64u) << "streamed without a gap";
    EXPECT_TRUE(streamed->isPlaying());
    EXPECT_EQ(streamed->lateSamples(), 0);
    EXPECT_FALSE(rec->isRecording());
    EXPECT_EQ(rec->framesWritten(), (uint64_t)(1.5 * kCycle));

    // Finished by the worker while the graph runs: the header is in place.
    ASSERT_TRUE(Eventually([&] {
        r.run(128);
        return rec->isFinished();
    }));
    const Bytes f = r.read("rec.wav");
    ASSERT_EQ(f.size(), 44u + 4u * (size_t)(1.5 * kCycle));
    EXPECT_EQ(Get32(f, 4), (uint32_t)f.size() - 8);
    EXPECT_EQ(Get32(f, 40), 4u * (uint32_t)(1.5 * kCycle));
    EXPECT_TRUE(r.messages().empty());
}
