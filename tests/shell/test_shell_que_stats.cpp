// The queue statistics the queue monitor takes: the audio thread's peak of
// the editor-to-audio queue and the timer's of the other, each read and set
// back in one step, also while the audio thread keeps raising it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qx_vst/engine/values/engine_types.h"
#include "shell/shell_rig.h"
#include "support/test_modules.h"

using namespace qx;
using namespace qx::test;

TEST(ShellQueStats, TakingReadsAndResetsThePeaks)
{
    Plugin p([&](CodeGraph& g, QxAudioMaster&, ug_container&) { g.noteSynth(); });
    p.resume();
    QueueStats idle = p.app().TakeQueueStats();
    EXPECT_EQ(idle.guiToDspSize, 32768);
    EXPECT_EQ(idle.dspToGuiSize, 10000);
    EXPECT_FALSE(idle.guiToDspOverflow);

    const int32_t value = 42;
    ASSERT_TRUE(p.app().SendToDsp(4711, FourCC("noti"), &value, 4));
    p.app().ServiceQueues(); // as the audio thread does each block
    const QueueStats seen = p.app().TakeQueueStats();
    EXPECT_EQ(seen.peakGuiToDsp, 16);
    EXPECT_EQ(p.app().TakeQueueStats().peakGuiToDsp, 0); // once only
}

TEST(ShellQueStats, TakingWhileTheAudioThreadRaisesThePeak)
{
    Plugin p([&](CodeGraph& g, QxAudioMaster&, ug_container&) { g.noteSynth(); });
    p.resume();
    const int32_t value = 42;
    std::atomic<bool> stop{false}, started{false};
    std::thread audio([&] {
        started = true;
        while (!stop.load())
            p.app().ServiceQueues();
    });
    while (!started.load())
        std::this_thread::yield();
    int32_t seen = 0;
    for (int i = 0; i < 2000; ++i)
    {
        // Written on this thread only; the audio thread empties the queue.
        p.app().SendToDsp(4711, FourCC("noti"), &value, 4);
        seen = std::max(seen, p.app().TakeQueueStats().peakGuiToDsp);
    }
    stop = true;
    audio.join();
    // The audio thread may have taken every message between its looks at the
    // queue; one left waiting is seen for certain.
    p.app().SendToDsp(4711, FourCC("noti"), &value, 4);
    p.app().ServiceQueues();
    seen = std::max(seen, p.app().TakeQueueStats().peakGuiToDsp);
    EXPECT_GE(seen, 16);
    EXPECT_EQ(seen % 16, 0); // whole messages only, never a torn value
}
