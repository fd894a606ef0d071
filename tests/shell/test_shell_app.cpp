// The application object: the timer that services the GUI end of the queues,
// the messages to handle -4, idle clients, the restart road and file names.
#include <gtest/gtest.h>

#include <thread>

#include "qx_vst/document/objects/doc_ob.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/queue/que_client.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/shell/timer_manager.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/platform/timer/thread_timer.h"
#include "shell/shell_rig.h"
#include "support/test_modules.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kFrames = 512;

// A message to handle -4 as the DSP side writes it.
void ToApp(CQuillexAppVST& app, const char (&id)[5], const std::vector<uint8_t>& payload = {})
{
    my_output_stream& out = app.dspToGuiQueue();
    out << (int32_t)kMasterHandle << FourCC(id) << (int32_t)payload.size();
    if (!payload.empty())
        out.Write(payload.data(), (int)payload.size());
}

void Tick() { platform::TickThreadTimers(); }

struct CountingIdle : IdleClient
{
    int calls = 0;
    std::vector<bool> answers; // answer of each call; true after the list
    std::function<void()> during;
    bool OnIdle() override
    {
        const size_t i = (size_t)calls++;
        if (during)
            during();
        return i < answers.size() ? answers[i] : true;
    }
};

struct WaitingWriter : QueClient
{
    int queryQueMessageLength(int) override { return 4; }
    void getQueMessage(my_output_stream& s, int) override
    {
        s << (int32_t)7 << FourCC("noti") << (int32_t)4 << (int32_t)0;
    }
};

} // namespace

TEST(ShellApp, TimerRunsEvery24MsWhileAnEffectLives)
{
    {
        Plugin p(NoteSynth);
        EXPECT_EQ(TimerManager::instance().getInterval(), 24);
        EXPECT_TRUE(TimerManager::instance().isRunning());
        EXPECT_EQ(TimerManager::instance().clientCount(), 1u);
        // The host's idle call pumps the timer; nothing fires before 24 ms.
        CountingIdle idle;
        p.app().AddIdleClient(&idle);
        EXPECT_EQ(idle.calls, 1) << "called once when added on the GUI thread";
        platform::PumpThreadTimers(platform::MonotonicMs() + 30);
        EXPECT_EQ(idle.calls, 2);
        p.app().RemoveIdleClient(&idle);
    }
    EXPECT_EQ(TimerManager::instance().clientCount(), 0u);
    EXPECT_FALSE(TimerManager::instance().isRunning()) << "the last client stops the timer";
}

TEST(ShellApp, MessageBoxRequestsFromTheDspAreShown)
{
    MessageCapture messages;
    Plugin p(NoteSynth);
    VectorStream payload;
    payload << std::wstring(L"Sample not found: kick.wav") << (int32_t)0x30;
    ToApp(p.app(), "mbox", payload.bytes);
    ToApp(p.app(), "what"); // unknown ids are dropped
    Tick();
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.messages()[0].text, L"Sample not found: kick.wav");
    EXPECT_EQ(messages.messages()[0].style, kMsgWarning);
    EXPECT_TRUE(p.app().dspToGuiQueue().isEmpty());
    EXPECT_GT(p.app().peakDspToGui, 0);
}

TEST(ShellApp, IdleClientsJoinOnceAndLeaveWhenTheyAnswerFalse)
{
    Plugin p(NoteSynth);
    CountingIdle refuses, stays, leavesLater;
    refuses.answers = {false};
    leavesLater.answers = {true, true, false};
    p.app().AddIdleClient(&refuses);
    p.app().AddIdleClient(&stays);
    p.app().AddIdleClient(&stays); // already listed: called, not added again
    p.app().AddIdleClient(&leavesLater);
    for (int i = 0; i < 4; ++i)
        Tick();
    EXPECT_EQ(refuses.calls, 1) << "never added";
    EXPECT_EQ(stays.calls, 2 + 4);
    EXPECT_EQ(leavesLater.calls, 3) << "removed by its false, not called again";

    // From another thread the client arrives as "idle" and joins at the next tick.
    CountingIdle remote;
    std::thread([&] { p.app().AddIdleClient(&remote); }).join();
    EXPECT_EQ(remote.calls, 0);
    Tick();
    EXPECT_EQ(remote.calls, 2) << "added (called once) and then served by the same tick";
    Tick();
    EXPECT_EQ(remote.calls, 3);
    p.app().RemoveIdleClient(&stays);
    p.app().RemoveIdleClient(&remote);
}

TEST(ShellApp, RemovingAClientDuringATickEndsTheWalkAndNestedTicksReturnAtOnce)
{
    Plugin p(NoteSynth);
    CountingIdle first, second, third;
    first.during = [&] { p.app().RemoveIdleClient(&third); };
    second.during = [&] { Tick(); }; // a nested tick (a message box pumping) does nothing
    p.app().AddIdleClient(&first);
    p.app().AddIdleClient(&second);
    p.app().AddIdleClient(&third);
    first.calls = second.calls = third.calls = 0;
    Tick();
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 0) << "the list changed: the walk stops after the first client";
    EXPECT_EQ(third.calls, 0);
    first.during = nullptr;
    Tick();
    EXPECT_EQ(first.calls, 2);
    EXPECT_EQ(second.calls, 1) << "its nested tick did not call anybody twice";
    p.app().RemoveIdleClient(&first);
    p.app().RemoveIdleClient(&second);
}

TEST(ShellApp, RestartFadesOutThenRebuildsAndPlaysAgain)
{
    Plugin p(NoteSynth);
    p.resume();
    Buffers out(2, kFrames);
    HostEvents e;
    e.note(0, 0x90, 60, 100);
    p.events(e);
    p.replacing(out, kFrames);
    ASSERT_EQ(out.channels[0][0], 1.0f);

    p.app().getAudioMaster()->RequestRestart(); // a module asks: "rest" to the GUI side
    Tick();
    EXPECT_TRUE(p.app().isFadePending());
    // 50 ms at 44.1 kHz: 2205 samples down to silence, reported in the fifth call.
    std::vector<float> heard;
    for (int call = 0; call < 5; ++call)
    {
        EXPECT_TRUE(p.vst().isActive()) << call;
        p.replacing(out, kFrames);
        heard.insert(heard.end(), out.channels[0].begin(), out.channels[0].end());
    }
    EXPECT_FALSE(p.vst().isActive()) << "the fade's end clears active";
    EXPECT_NEAR(heard[0], 1.0f - 1.0f / 2205.0f, 1e-6);
    EXPECT_EQ(heard[2204], 0.0f);
    for (size_t i = 1; i < 2205; ++i)
        ASSERT_LE(heard[i], heard[i - 1]) << i;
    EXPECT_EQ(p.graph->builds, 1);

    Tick(); // "fade": delete and resume
    EXPECT_FALSE(p.app().isFadePending());
    EXPECT_EQ(p.graph->builds, 2);
    EXPECT_TRUE(p.vst().isActive());
    HostEvents again;
    again.note(0, 0x90, 60, 50);
    p.events(again);
    p.replacing(out, kFrames);
    EXPECT_EQ(out.channels[0][0], 0.5f);

    // A "fade" nobody waits for is ignored.
    ToApp(p.app(), "fade");
    Tick();
    EXPECT_EQ(p.graph->builds, 2);
}

TEST(ShellApp, RefreshDeletesOnlyAStoppedDspAndClearsTheWaitingWriters)
{
    Plugin p(NoteSynth);
    p.resume();
    ToApp(p.app(), "refr");
    Tick();
    EXPECT_NE(p.app().getAudioMaster(), nullptr) << "ignored while the DSP runs";

    // A DSP-side writer waiting on the DSP-to-GUI queue goes with the DSP.
    WaitingWriter writer;
    p.app().AddQueueWriter(&writer, false);
    EXPECT_TRUE(writer.isQueued());
    p.suspend();
    ToApp(p.app(), "refr");
    Tick();
    EXPECT_EQ(p.app().getAudioMaster(), nullptr);
    EXPECT_FALSE(writer.isQueued());
    EXPECT_EQ(p.vst().hostInputModule, nullptr);
    EXPECT_EQ(p.vst().hostOutputModule, nullptr);
    Buffers out(2, kFrames, 1.0f);
    p.replacing(out, kFrames);
    EXPECT_EQ(out.channels[1][7], 0.0f);

    p.resume();
    EXPECT_EQ(p.graph->builds, 2) << "the next resume builds a new DSP";
    EXPECT_TRUE(p.vst().isActive());
}

TEST(ShellApp, GuiMessagesReachTheDspWhenItServicesTheQueues)
{
    // A module that the GUI addresses by handle.
    struct Target : ug_base
    {
        std::vector<int32_t> ids;
        ug_base* Create() override { return new Target(); }
        void CreateFixedPlugs() override {}
        void OnQueMessage(int32_t id, my_input_stream& s) override
        {
            int32_t v = 0;
            s >> v;
            ids.push_back(id);
            ids.push_back(v);
        }
    };
    Target* target = nullptr;
    Plugin p([&](CodeGraph& g, QxAudioMaster& m, ug_container&) {
        g.noteSynth();
        target = g.add<Target>();
        m.RegisterHandle(target, 4711);
    });
    p.resume();
    const int32_t value = 42;
    p.app().SendToDsp(4711, FourCC("noti"), &value, 4);
    EXPECT_TRUE(target->ids.empty());
    p.app().ServiceQueues(); // the patch automator does this on the audio thread
    EXPECT_EQ(target->ids, (std::vector<int32_t>{FourCC("noti"), 42}));
    EXPECT_EQ(p.app().peakGuiToDsp, 16);
}

TEST(ShellApp, FileNamesResolveInsideTheDataFolderOrAsTheFullPathGiven)
{
    Plugin p(NoteSynth, 2, 0, "/opt/plugins/demo_synth.so");
    CQuillexAppVST& app = p.app();
    const std::wstring folder = L"/opt/plugins/demo_synth/";
    EXPECT_EQ(app.getPluginDataFolder(), folder);
    struct Case
    {
        const wchar_t* name;
        const wchar_t* ext;
        std::wstring expected; // empty: refused
    };
    const Case cases[] = {
        {L"drum", L"mid", folder + L"drum.mid"},
        {L"song.MID", L"wav", folder + L"song.MID"},
        {L"kits\\909.sf2", L"", folder + L"kits/909.sf2"},
        {L"kits/909", L"sf2", folder + L"kits/909.sf2"},
        {L"drum", L"", folder + L"drum"}, // no extension added, still inside
        {L"", L"mid", L""},
        {L"../secret.wav", L"", L""},
        {L"kits/../../x", L"mid", L""},
        {L"C:\\Samples\\kick.wav", L"", L""}, // a drive means nothing here
        {L"\\Samples\\kick.wav", L"", L""},
        // A full path (what the chooser answers outside the folder) as given,
        // the default extension added to a name without one.
        {L"/home/user/loops/beat.wav", L"wav", L"/home/user/loops/beat.wav"},
        {L"/home/user/loops/beat", L"wav", L"/home/user/loops/beat.wav"},
        {L"/home/user/take", L"", L"/home/user/take"},
        {L"/etc/passwd", L"", L"/etc/passwd"}, // reading it is harmless; writers check what they replace
    };
    for (const Case& c : cases)
        EXPECT_EQ(app.ResolveFileName(c.name, c.ext), c.expected) << c.name << " / " << c.ext;
    // A zero character refuses any name.
    EXPECT_EQ(app.ResolveFileName(std::wstring(L"/tmp/a\0b", 8), L"wav"), L"");
    EXPECT_EQ(app.ResolveFileName(std::wstring(L"a\0b", 3), L"wav"), L"");
}

// What the chooser answers for a file outside the data folder is the
// system's own full path: a drive or a share on Windows, '/' on Linux. Each
// is answered as given (the default extension added); the other system's
// form is no full path and is refused.
TEST(ShellApp, AFullPathOfTheSystemIsAnsweredAsGivenAndTheOtherSystemsIsNot)
{
    Plugin p(NoteSynth);
    CQuillexAppVST& app = p.app();
    struct Case
    {
        const wchar_t* name;
        std::wstring expected; // empty: refused
    };
#if defined(_WIN32)
    const Case cases[] = {
        {L"C:\\Samples\\kick.wav", L"C:\\Samples\\kick.wav"},
        {L"d:/Loops/beat", L"d:/Loops/beat.wav"},
        {L"\\\\studio\\share\\take.wav", L"\\\\studio\\share\\take.wav"},
        {L"\\Samples\\kick.wav", L""},       // the current drive's root: not a full path
        {L"\\\\?\\C:\\kick.wav", L""},       // device forms are not picked files
        {L"/home/user/loops/beat.wav", L""}, // no drive
    };
#else
    const Case cases[] = {
        {L"/home/user/loops/beat.wav", L"/home/user/loops/beat.wav"},
        {L"/home/user/loops/beat", L"/home/user/loops/beat.wav"},
        {L"C:\\Samples\\kick.wav", L""},
        {L"\\\\studio\\share\\take.wav", L""},
    };
#endif
    for (const Case& c : cases)
        EXPECT_EQ(app.ResolveFileName(c.name, L"wav"), c.expected) << c.name;
}

TEST(ShellApp, RestartWhileTheHostProcessesFadesWaitsAndRebuilds)
{
    MessageCapture messages;
    Plugin p(NoteSynth);
    p.resume();
    HostEvents e;
    e.note(0, 0x90, 60, 100);
    p.events(e);
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread audio([&] {
        Buffers out(2, 256);
        while (!stop)
        {
            p.replacing(out, 256);
            ++calls;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    while (calls < 3)
        std::this_thread::yield();
    p.app().RestartDsp(); // fade out, wait for it, delete, resume
    const int afterRestart = calls;
    EXPECT_EQ(p.graph->builds, 2);
    EXPECT_TRUE(p.vst().isActive());
    while (calls < afterRestart + 3)
        std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_TRUE(messages.messages().empty()) << "the fade ended within the wait";
    EXPECT_FALSE(p.app().isFadePending()) << "a stop's fade is not a restart request";
}
