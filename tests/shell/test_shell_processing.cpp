// The effect's audio road driven through its C callbacks: resume and suspend,
// both processing calls, host MIDI in and out, time information, rebuilds.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/platform/timer/thread_timer.h"
#include "shell/shell_rig.h"
#include "support/counting_allocator.h"

using namespace qx;
using namespace qx::test;

namespace {

// Event offsets in most of these tests are picked against this length: 100 and 200 fall inside one
// block, while kFrames + 10 is sample 266 and so belongs to the following call.
constexpr int32_t kFrames = 256;

// Every sample of the first `count` channels.
void ExpectAll(Buffers& b, float value, int32_t count, const char* what)
{
    // The whole of each checked channel is compared, so a call that fills just part of a buffer
    // fails too. Equality is exact, which works because the levels used here (0.25, 0.5, 1.25)
    // have exact float values. A failed ASSERT leaves this helper but not the calling test.
    // `count` must not exceed the channels in `b`.
    for (int32_t c = 0; c < count; ++c)
        for (size_t i = 0; i < b.channels[(size_t)c].size(); ++i)
            ASSERT_EQ(b.channels[(size_t)c][i], value) << what << " channel " << c << " sample " << i;
}

// A graph whose build fails with a feedback loop: Loop A -> Loop B -> Loop A.
void FeedbackGraph(CodeGraph& g, QxAudioMaster&, ug_container&)
{
    // The normal note path goes in first, so the failing build leaves real modules behind that
    // have to be deleted.
    g.noteSynth();
    auto* a = g.add<Pass>();
    auto* b = g.add<Pass>();
    a->name = L"Loop A";
    b->name = L"Loop B";
    // These two connections close the ring: plug 1 of each module feeds plug 0 of the other. The
    // names set above are what the expected message lists as "Loop A->Loop B".
    ug_base::Connect(a->plugs[1], b->plugs[0]);
    ug_base::Connect(b->plugs[1], a->plugs[0]);
}

} // namespace

// Buffers filled with 1.0 beforehand tell the two calls apart when the effect is silent: replacing
// has to write 0 over them, while accumulating adds nothing and has to leave the 1.0 standing.
TEST(ShellProcessing, SilenceBeforeTheFirstResumeAndWhileSuspended)
{
    Plugin p(NoteSynth);
    EXPECT_EQ(p.effect->numOutputs, 2);
    EXPECT_EQ(p.graph->builds, 0) << "no DSP before the first resume";
    Buffers out(2, kFrames, 1.0f);
    p.replacing(out, kFrames);
    ExpectAll(out, 0.0f, 2, "replacing before resume");
    out.fill(1.0f);
    p.accumulate(out, kFrames);
    ExpectAll(out, 1.0f, 2, "accumulating before resume leaves the host's buffers");

    p.resume();
    EXPECT_EQ(p.graph->builds, 1);
    EXPECT_TRUE(p.vst().isActive());
    HostEvents notes;
    // The velocity sets the level these tests expect, as velocity / 100: 50 gives 0.5 here, and
    // elsewhere 25 gives 0.25 and 100 gives 1.0.
    notes.note(0, 0x90, 60, 50);
    p.events(notes);
    p.replacing(out, kFrames);
    ExpectAll(out, 0.5f, 2, "sounding");

    p.suspend();
    EXPECT_FALSE(p.vst().isActive());
    EXPECT_NE(p.app().getAudioMaster(), nullptr) << "the graph stays for the next resume";
    out.fill(1.0f);
    p.replacing(out, kFrames);
    ExpectAll(out, 0.0f, 2, "replacing while suspended");
    out.fill(1.0f);
    p.accumulate(out, kFrames);
    ExpectAll(out, 1.0f, 2, "accumulating while suspended");
}

// Resuming twice shows that a failed build is not remembered as done: the second resume builds
// again, fails again and adds a second message. Swapping the graph's fill function afterwards lets
// the same plug-in recover.
TEST(ShellProcessing, FeedbackLoopShowsItsPathAndEveryResumeStaysSilent)
{
    MessageCapture messages;
    Plugin p(FeedbackGraph);
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        p.resume();
        // This has to be an ASSERT, because back() on an empty list in the next check would be
        // undefined.
        ASSERT_EQ(messages.messages().size(), (size_t)attempt + 1);
        EXPECT_EQ(messages.messages().back().text, L"This patch contains a FEEDBACK path, Please remove.\n"
                                                   L"See 'Tutorials - Tricks and Traps' in the Help File.\n\n"
                                                   L"Loop A->Loop B");
        EXPECT_EQ(p.app().getAudioMaster(), nullptr) << "the half-built graph is deleted";
        EXPECT_FALSE(p.vst().isActive());
        Buffers out(2, kFrames, 1.0f);
        HostEvents notes;
        notes.note(0, 0x90, 60, 100);
        p.events(notes);
        p.replacing(out, kFrames);
        ExpectAll(out, 0.0f, 2, "after a failed build");
    }
    // Failed builds count as well, so the two attempts give 2.
    EXPECT_EQ(p.graph->builds, 2);

    // A later resume whose build succeeds plays again.
    p.graph->fill = NoteSynth;
    p.resume();
    EXPECT_TRUE(p.vst().isActive());
    HostEvents notes;
    notes.note(0, 0x90, 60, 100);
    p.events(notes);
    Buffers out(2, kFrames);
    p.replacing(out, kFrames);
    ExpectAll(out, 1.0f, 2, "after a good build");
}

TEST(ShellProcessing, GraphErrorCodesShowTheirTexts)
{
    const std::pair<int32_t, std::wstring> cases[] = {
        {QxException::SeveralNoteSources,
         L"ERROR: Multiple 'MIDI to CV's can't be in same container, nor share a 'Patch "
         L"automator'. (Also applies to 'Soundfont Player' and 'Drum Trigger')."},
        {QxException::PolyphonicFeedback, L"ERROR: Polyphonic Feedback between two MIDI-CVs (or similar)."},
    };
    for (const auto& [code, text] : cases)
    {
        MessageCapture messages;
        // The init-capture gives the lambda its own copy of the code instead of a reference to the
        // loop's binding. The lambda runs later, during resume.
        Plugin p([code = code](CodeGraph& g, QxAudioMaster&, ug_container&) {
            g.noteSynth(); // half-built when the error comes
            QxException e;
            e.code = code;
            // The expected texts do not depend on this string: the polyphonic feedback message
            // never contains it, so the wording is chosen by the code alone.
            e.text = L"MIDI to CV";
            throw e;
        });
        p.resume();
        ASSERT_EQ(messages.messages().size(), 1u) << code;
        EXPECT_EQ(messages.messages()[0].text, text);
        EXPECT_EQ(messages.messages()[0].style, kMsgOk);
        EXPECT_EQ(p.app().getAudioMaster(), nullptr);
        EXPECT_FALSE(p.vst().isActive());
    }
}

TEST(ShellProcessing, HostNotesSoundFromTheirSampleOffsets)
{
    Plugin p(NoteSynth);
    p.resume();
    EXPECT_EQ(p.host.wantMidi, 1) << "the patch takes MIDI";
    Buffers out(2, kFrames, 1.0f);
    p.replacing(out, kFrames);
    ExpectAll(out, 0.0f, 2, "no note yet");

    HostEvents e;
    // Note-on at 100 and note-off at 200 must give 0.5 on samples 100 to 199. Sample 200 is
    // already silent, as the off takes effect on its own sample.
    e.note(100, 0x90, 60, 50);
    e.note(200, 0x80, 60, 0);
    p.events(e);
    p.replacing(out, kFrames);
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t i = 0; i < kFrames; ++i)
            ASSERT_EQ(out.channels[(size_t)c][(size_t)i], i >= 100 && i < 200 ? 0.5f : 0.0f)
                << "channel " << c << " sample " << i;

    // The events were for that call only.
    p.replacing(out, kFrames);
    ExpectAll(out, 0.0f, 2, "events are not delivered twice");
}

TEST(ShellProcessing, HostEventTimesTypesAndSysex)
{
    Plugin p(NoteSynth);
    p.resume();
    Buffers out(2, kFrames);
    p.replacing(out, kFrames);
    // Read between two calls, the clock gives the time of the next block's first sample. The block
    // played just before has already delivered the all-sound-off from resume, which is why that
    // message sits at index 0 of the record and the host's events start at index 1.
    const int64_t t0 = p.app().getAudioMaster()->getSampleClock();

    std::vector<uint8_t> sysex(40);
    // Data bytes stay below 0x80, since a set high bit marks a status byte in MIDI. 0xF0 and 0xF7
    // then frame the dump.
    for (size_t i = 0; i < sysex.size(); ++i)
        sysex[i] = (uint8_t)(i & 0x7F);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    HostEvents e;
    e.note(-5, 0x90, 61, 10);           // before the block: its first sample
    e.other(3, 2);                      // neither MIDI nor SysEx: skipped
    e.sysex(7, sysex);                  // whole, from the host's buffer
    e.note(kFrames + 10, 0x90, 62, 20); // beyond the block: stamped, not clipped
    p.events(e);
    p.replacing(out, kFrames);
    // A second call is needed for the last event: its time, t0 + 266, lies ten samples into this
    // block.
    p.replacing(out, kFrames);

    const auto& heard = p.graph->note->heard;
    ASSERT_EQ(heard.size(), 4u) << "all-sound-off at resume, then three events";
    EXPECT_EQ(heard[1].time, t0);
    EXPECT_EQ(heard[1].bytes, (std::vector<uint8_t>{0x90, 61, 10}));
    EXPECT_EQ(heard[2].time, t0 + 7);
    EXPECT_EQ(heard[2].bytes, sysex);
    EXPECT_EQ(heard[3].time, t0 + kFrames + 10);
    EXPECT_EQ(heard[3].bytes, (std::vector<uint8_t>{0x90, 62, 20}));
}

TEST(ShellProcessing, AccumulatingCallAddsWhileReplacingCallOverwrites)
{
    for (bool accumulate : {false, true})
    {
        Plugin p(NoteSynth);
        p.resume();
        HostEvents e;
        e.note(0, 0x90, 60, 25);
        p.events(e);
        // The note is sent once and keeps sounding over the three calls. The buffers start afresh
        // at 1.0 for each call, so accumulating gives 1.25 every time and does not build up to
        // 1.5.
        for (int call = 0; call < 3; ++call)
        {
            Buffers out(2, kFrames, 1.0f);
            if (accumulate)
                p.accumulate(out, kFrames);
            else
                p.replacing(out, kFrames);
            ExpectAll(out, accumulate ? 1.25f : 0.25f, 2, accumulate ? "process" : "replacing");
        }
    }
}

TEST(ShellProcessing, KeptGraphGetsAllSoundOffAtResume)
{
    Plugin p(NoteSynth);
    p.resume();
    Buffers out(2, kFrames);
    HostEvents e;
    e.note(0, 0x90, 60, 100);
    p.events(e);
    p.replacing(out, kFrames);
    p.suspend();
    // This pointer may be used after the second resume only because the graph is kept. A rebuild
    // would delete the module it points to.
    NoteLevel* note = p.graph->note;
    // The clock does not move while suspended, so the all-sound-off sent by the next resume must
    // carry exactly this time.
    const int64_t now = p.app().getAudioMaster()->getSampleClock();
    const size_t before = note->heard.size();

    p.resume();
    EXPECT_EQ(p.graph->builds, 1) << "same rate and block size: the graph is kept";
    p.replacing(out, kFrames);
    ASSERT_EQ(note->heard.size(), before + 1);
    EXPECT_EQ(note->heard.back().time, now);
    // Controller 0x78 (120) with value 0 is MIDI's All Sound Off, here on the first channel.
    EXPECT_EQ(note->heard.back().bytes, (std::vector<uint8_t>{0xB0, 0x78, 0x00}));
}

TEST(ShellProcessing, RateOrBlockSizeChangesRebuildAtTheNextResume)
{
    struct Case
    {
        const char* what;
        std::function<void(Plugin&)> change;
        bool rebuilds;
    };
    // The plug-in starts at 44100 Hz and 1024 frames, so the first two cases set what is already
    // there. The two combined cases change one value each and keep the other, which shows that
    // either difference is enough to make a rebuild due.
    const Case cases[] = {
        {"same rate", [](Plugin& p) { p.setRate(44100.0f); }, false},
        {"same block size", [](Plugin& p) { p.setBlock(1024); }, false},
        {"new rate", [](Plugin& p) { p.setRate(48000.0f); }, true},
        {"new block size", [](Plugin& p) { p.setBlock(512); }, true},
        {"both at once, new rate",
         [](Plugin& p) { p.dispatch(effSetBlockSizeAndSampleRate, 0, 1024, nullptr, 96000.0f); }, true},
        {"both at once, new block size",
         [](Plugin& p) { p.dispatch(effSetBlockSizeAndSampleRate, 0, 64, nullptr, 44100.0f); }, true},
    };
    for (const Case& c : cases)
    {
        Plugin p(NoteSynth);
        p.resume();
        p.suspend();
        c.change(p);
        // The change itself only marks the rebuild as due; the build count is checked after the
        // resume that carries it out.
        EXPECT_EQ(p.vst().isRebuildDue(), c.rebuilds) << c.what;
        p.resume();
        EXPECT_EQ(p.graph->builds, c.rebuilds ? 2 : 1) << c.what;
        EXPECT_EQ(p.graph->rates.back(), p.vst().getSampleRate()) << c.what;
        EXPECT_EQ(p.app().getAudioMaster()->getSampleRate(), p.vst().getSampleRate()) << c.what;
        EXPECT_TRUE(p.vst().isActive());
        // A rebuilt graph starts with a fresh clock and no all-sound-off.
        Buffers out(2, kFrames);
        p.replacing(out, kFrames);
        // On a kept graph the count is 2 because no block ran between the two resumes: the
        // all-sound-off of each is still waiting and both arrive in this one call.
        EXPECT_EQ(p.graph->note->heard.size(), c.rebuilds ? 0u : 2u) << c.what;
    }
}

TEST(ShellProcessing, PatchMidiReachesTheHostAtItsOffsets)
{
    Plugin p(MidiThrough);
    p.resume();
    Buffers out(2, kFrames);
    p.replacing(out, kFrames);
    // Anything the first block passed to the host is dropped, so that the lists compared below
    // hold just the events sent by this test.
    p.host.received.clear();

    HostEvents e;
    e.note(10, 0x90, 60, 100);
    // Sent second but expected first: the offset -3 is moved to 0, and the host receives the
    // messages in time order, ahead of the note at 10.
    e.note(-3, 0xC0, 5, 0); // a program change: two bytes on the wire
    p.events(e);
    p.replacing(out, kFrames);
    // The host sends 3 bytes of every short message; the patch passes them on.
    const std::vector<FakeHost::Event> expected = {
        {kVstMidiType, 0, {0xC0, 5, 0, 0}},
        {kVstMidiType, 10, {0x90, 60, 100, 0}},
    };
    EXPECT_EQ(p.host.received, expected);

    // A message due after the call waits for the next one.
    p.host.received.clear();
    HostEvents late;
    // Due at sample 260, so the first call must send nothing and the second must send it at offset
    // 260 - 256 = 4.
    late.note(kFrames + 4, 0x80, 60, 0);
    p.events(late);
    p.replacing(out, kFrames);
    EXPECT_TRUE(p.host.received.empty());
    p.replacing(out, kFrames);
    EXPECT_EQ(p.host.received, (std::vector<FakeHost::Event>{{kVstMidiType, 4, {0x80, 60, 0, 0}}}));
}

TEST(ShellProcessing, ShortMessagesArePaddedAndSysexReachesTheHostWhole)
{
    // A module that writes raw messages straight into "VST Output".
    struct Writer : ug_base
    {
        MidiOutput midi;
        std::vector<std::vector<uint8_t>> next;
        ug_base* Create() override { return new Writer(); }
        void CreateFixedPlugs() override { AddPlug(DR_OUT, DT_MIDI); }
        void open() override
        {
            ug_base::open();
            midi.plug = plugs[0];
            setSubProcess<&Writer::run>();
        }
        void run(int32_t o, int32_t)
        {
            // The message time is absolute: the clock at the start of the block plus the offset
            // `o` at which this run begins.
            for (auto& m : next)
                midi.TransmitMidi(master->getBlockStart() + o, m.data(), (int32_t)m.size());
            // Emptying the list makes each message go out once. The test refills it between calls
            // on the same thread, so no lock is needed.
            next.clear();
        }
    };
    // Stays null until resume builds the graph and the lambda below fills it in. There is one
    // resume in this test, so the pointer remains valid to the end.
    Writer* writer = nullptr;
    Plugin p([&](CodeGraph& g, QxAudioMaster&, ug_container&) {
        g.out = g.add<ug_vst_out>(2);
        writer = g.add<Writer>();
        ug_base::Connect(writer->plugs[0], g.out->plugs[0]);
    });
    p.resume();
    Buffers out(2, 128);
    p.replacing(out, 128);
    p.host.received.clear();

    writer->next = {{0xC0, 0x05}};
    p.replacing(out, 128);
    ASSERT_EQ(p.host.received.size(), 1u);
    // A program change has two bytes of its own. The rest of the four-byte field handed to the
    // host is filled with 0xFF and then 0x00.
    EXPECT_EQ(p.host.received[0].bytes, (std::vector<uint8_t>{0xC0, 0x05, 0xFF, 0x00}));

    // 100-byte SysEx messages, one per call, until one has wrapped the ring's end.
    std::vector<uint8_t> sysex(100);
    // Before the two ends are overwritten, all 100 values differ (byte 30 is 150 & 0x7F = 22), so
    // a payload joined wrongly at the ring's end cannot compare equal by chance.
    for (size_t i = 0; i < sysex.size(); ++i)
        sysex[i] = (uint8_t)((i * 5) & 0x7F);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    bool wrapped = false;
    for (int call = 0; call < 20; ++call)
    {
        const int32_t before = p.graph->out->midiToHost.getWriteOffset();
        p.host.received.clear();
        writer->next = {sysex};
        p.replacing(out, 128);
        const int32_t after = p.graph->out->midiToHost.getWriteOffset();
        wrapped |= after < before && after > 16; // the payload, not only a header, wrapped
        ASSERT_EQ(p.host.received.size(), 1u) << call;
        EXPECT_EQ(p.host.received[0].type, kVstSysExType);
        ASSERT_EQ(p.host.received[0].bytes, sysex) << "call " << call;
    }
    // Guards the test itself: if no payload wrapped within the 20 calls, for instance after the
    // ring was made larger, the comparisons above would say nothing about a split message.
    EXPECT_TRUE(wrapped);
}

TEST(ShellProcessing, TimeInfoIsFetchedOnlyOnceAModuleAsks)
{
    for (bool listening : {false, true})
    {
        Plugin p([listening](CodeGraph& g, QxAudioMaster&, ug_container&) {
            g.noteSynth();
            if (listening)
                g.add<TimeListener>();
        });
        p.host.giveTime = true;
        p.host.time.tempo = 133.0;
        p.resume();
        Buffers out(2, kFrames);
        p.replacing(out, kFrames);
        p.replacing(out, kFrames);
        if (!listening)
        {
            EXPECT_TRUE(p.host.timeMasks.empty());
            continue;
        }
        // One request per processing call: two calls, two entries, both with the same mask.
        EXPECT_EQ(p.host.timeMasks, (std::vector<VstIntPtr>{0x603, 0x603}));
        TimeListener* l = nullptr;
        // The lambda that fills the graph keeps no pointer to the listener, so it is looked up by
        // type among the root's modules.
        for (ug_base* m : p.graph->root->getModules())
            if (auto* t = dynamic_cast<TimeListener*>(m))
                l = t;
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->tempos, (std::vector<double>{133.0, 133.0}));
        // A host without time information leaves the listeners alone.
        p.host.giveTime = false;
        p.replacing(out, kFrames);
        EXPECT_EQ(l->tempos.size(), 2u);
    }
}

TEST(ShellProcessing, ResumeWaitsForTheBlockInProgressBeforeDeletingTheGraph)
{
    // A module that holds the audio thread inside its block until released.
    static std::atomic<bool> inside{false}, release{false};
    // A local class cannot use the automatic variables of the function around it, which is why the
    // two flags above are static.
    struct Holder : ug_base
    {
        ug_base* Create() override { return new Holder(); }
        void CreateFixedPlugs() override {}
        void open() override
        {
            ug_base::open();
            setSubProcess<&Holder::run>();
        }
        void run(int32_t, int32_t)
        {
            inside = true;
            // Bounded, so that an effect that does not wait fails the test
            // instead of hanging it.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!release && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        }
    };
    // Statics outlive the test body, so the flags are reset in case the test is run again in the
    // same process.
    inside = false;
    release = false;
    // The waiting resume reports from its own thread.
    std::mutex lock;
    std::vector<UserMessage> shown;
    std::atomic<int> count{0};
    // The sink is called from the resuming thread, so the list is locked. The counter rises after
    // the push, so a reader that sees it above 0 knows an entry is there, and it can be polled
    // without the lock.
    const MessageService::Sink previous = MessageService::setSink([&](const UserMessage& m) {
        std::lock_guard<std::mutex> hold(lock);
        shown.push_back(m);
        ++count;
    });
    Plugin p([](CodeGraph& g, QxAudioMaster&, ug_container&) {
        g.noteSynth();
        g.add<Holder>();
    });
    p.resume();
    p.setRate(48000.0f); // the next resume deletes the graph
    std::atomic<bool> resumed{false};
    Buffers out(2, 64);
    std::thread audio([&] { p.replacing(out, 64); });
    // The resume must not start before the block is really running; otherwise it would find
    // nothing to wait for and the test would prove nothing.
    while (!inside)
        std::this_thread::yield();
    std::thread gui([&] {
        p.resume();
        resumed = true;
    });
    // However slow the machine, resume reports the long wait and goes on
    // waiting; only then is the block let go.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    // The 8 s limit is shorter than the 10 s for which Holder keeps its block, so the report has
    // to come while the block is still held.
    while (count == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Gives a resume that wrongly carries on after its report the time to finish and be caught by
    // the next check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(resumed) << "resume went on while a block ran";
    release = true;
    audio.join();
    gui.join();
    // Restored only after both threads have ended, because the test's sink refers to local
    // variables.
    MessageService::setSink(previous);
    EXPECT_TRUE(resumed);
    EXPECT_EQ(p.graph->builds, 2);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].text, L"Timeout during resume()");
    EXPECT_EQ(shown[0].style, kMsgError);
}

// A block that takes a while (a loaded machine) is waited for without the
// timeout being shown: the wait allows 2 s before it reports.
TEST(ShellProcessing, SuspendWaitsForASlowBlockWithoutReportingATimeout)
{
    static std::atomic<bool> inside{false};
    struct Slow : ug_base
    {
        ug_base* Create() override { return new Slow(); }
        void CreateFixedPlugs() override {}
        void open() override
        {
            ug_base::open();
            setSubProcess<&Slow::run>();
        }
        void run(int32_t, int32_t)
        {
            // Just the first run is slow: the flag stays set, so later runs return at once.
            if (inside.exchange(true))
                return;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            while (std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        }
    };
    inside = false;
    MessageCapture messages;
    Plugin p([](CodeGraph& g, QxAudioMaster&, ug_container&) {
        g.noteSynth();
        g.add<Slow>();
    });
    p.resume();
    Buffers out(2, 64);
    std::atomic<bool> blockDone{false};
    std::thread audio([&] {
        p.replacing(out, 64);
        blockDone = true;
    });
    while (!inside)
        std::this_thread::yield();
    p.suspend();
    EXPECT_TRUE(blockDone) << "suspend returned while the block ran";
    audio.join();
    EXPECT_TRUE(messages.messages().empty()) << "a 300 ms block is no timeout";
}

TEST(ShellProcessing, SteadyStateProcessingAllocatesNothing)
{
    Plugin p(NoteSynth);
    p.resume();
    // Recording heard messages would grow a list inside the test's own module, and those
    // allocations would be counted against the effect.
    p.graph->note->keep = false;
    Buffers out(2, kFrames);
    HostEvents on, off;
    on.note(3, 0x90, 60, 100);
    off.note(200, 0x80, 60, 0);
    // Eight uncounted rounds let anything that is allocated on first use settle before counting
    // starts.
    for (int i = 0; i < 8; ++i)
    {
        p.events(i % 2 ? off : on);
        p.replacing(out, kFrames);
    }
    // The event blocks are fetched before the counter exists and then dispatched directly, so that
    // preparing them cannot add to the count.
    VstEvents* onBlock = on.get();
    VstEvents* offBlock = off.get();
    long count;
    {
        AllocationCounter counter;
        for (int i = 0; i < 64; ++i)
        {
            p.dispatch(effProcessEvents, 0, 0, i % 2 ? offBlock : onBlock);
            p.replacing(out, kFrames);
        }
        count = counter.count();
    }
    EXPECT_EQ(count, 0);
}

// Long SysEx from the host: its bytes are copied into storage kept ready when
// the graph was built, so even the first such block allocates nothing, and
// the patch hears every dump whole.
TEST(ShellProcessing, BlocksWithLongSysexAllocateNothing)
{
    Plugin p(NoteSynth);
    p.resume();
    p.graph->note->keep = false;
    Buffers out(2, kFrames);
    HostEvents notes;
    notes.note(0, 0x90, 60, 100);
    // The warm-up plays notes and no SysEx on purpose: the first block with dumps must already
    // fall under the counter.
    for (int i = 0; i < 4; ++i)
    {
        p.events(notes);
        p.replacing(out, kFrames);
    }
    HostEvents dumps;
    std::vector<std::vector<uint8_t>> sent;
    for (size_t length : {200u, 1000u, 3000u, 3000u, 20000u})
    {
        std::vector<uint8_t> d(length, 0x11);
        d.front() = 0xF0;
        d.back() = 0xF7;
        // The second byte marks each dump by its length: 200 gives 72, 1000 gives 104, 3000 gives
        // 56 and 20000 gives 32. Mixed-up dumps would therefore show.
        d[1] = (uint8_t)(length & 0x7F);
        sent.push_back(d);
        // The list has already grown by this dump, so the offsets run 10, 20, 30, 40, 50, all
        // within one block.
        dumps.sysex((int32_t)sent.size() * 10, d);
    }
    VstEvents* block = dumps.get();
    long count;
    {
        AllocationCounter counter;
        for (int i = 0; i < 32; ++i)
        {
            p.dispatch(effProcessEvents, 0, 0, block);
            p.replacing(out, kFrames);
        }
        count = counter.count();
    }
    EXPECT_EQ(count, 0);

    // The same road keeps every byte: a block heard with the record kept.
    p.graph->note->keep = true;
    p.graph->note->heard.clear();
    p.dispatch(effProcessEvents, 0, 0, block);
    p.replacing(out, kFrames);
    ASSERT_EQ(p.graph->note->heard.size(), sent.size());
    for (size_t k = 0; k < sent.size(); ++k)
        EXPECT_EQ(p.graph->note->heard[k].bytes, sent[k]) << k;
}

TEST(ShellProcessing, SteadyStateMidiToTheHostAllocatesNothing)
{
    Plugin p(MidiThrough);
    p.resume();
    Buffers out(2, kFrames);
    HostEvents e;
    for (int k = 0; k < 8; ++k)
        e.note(k * 20, 0x90, (uint8_t)(60 + k), 100);
    VstEvents* block = e.get();
    for (int i = 0; i < 8; ++i)
    {
        p.dispatch(effProcessEvents, 0, 0, block);
        p.replacing(out, kFrames);
    }
    // The counted rounds add 16 x 8 = 128 events, far below this reserve, and clear() keeps the
    // capacity. The list itself therefore never reallocates while counting; what remains is one
    // allocation for the bytes of each recorded event.
    p.host.received.reserve(4096);
    p.host.received.clear();
    long count;
    {
        AllocationCounter counter;
        for (int i = 0; i < 16; ++i)
        {
            p.dispatch(effProcessEvents, 0, 0, block);
            p.replacing(out, kFrames);
        }
        count = counter.count();
    }
    EXPECT_EQ(p.host.received.size(), 16u * 8u);
    // The fake host copies what it receives; only the effect's side is counted.
    EXPECT_EQ(count, (long)p.host.received.size());
}

TEST(ShellProcessing, AStopWhoseFadeNeverEndsStillWaitsForTheBlockBeforeDeleting)
{
    // The audio thread is held inside a block for longer than the fade wait.
    static std::atomic<bool> inside{false}, release{false};
    struct Holder : ug_base
    {
        ug_base* Create() override { return new Holder(); }
        void CreateFixedPlugs() override {}
        void open() override
        {
            ug_base::open();
            setSubProcess<&Holder::run>();
        }
        void run(int32_t, int32_t)
        {
            // Once released, further runs return at once, so the graph built by the restart is not
            // held up by its own Holder.
            if (release)
                return;
            inside = true;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!release && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        }
    };
    inside = false;
    release = false;
    std::mutex lock;
    std::vector<std::wstring> shown;
    auto previous = MessageService::setSink([&](const UserMessage& m) {
        std::lock_guard<std::mutex> g(lock);
        shown.push_back(m.text);
    });
    // Messages arrive from another thread while the test polls, so the size is read under the same
    // lock the sink takes.
    auto count = [&] {
        std::lock_guard<std::mutex> g(lock);
        return shown.size();
    };
    {
        Plugin p([](CodeGraph& g, QxAudioMaster&, ug_container&) {
            g.noteSynth();
            g.add<Holder>();
        });
        p.resume();
        Buffers out(2, 64);
        std::thread audio([&] { p.replacing(out, 64); });
        while (!inside)
            std::this_thread::yield();
        std::atomic<bool> restarted{false};
        std::thread gui([&] {
            p.app().RestartDsp();
            restarted = true;
        });
        // The 15 s limit is below the 20 s for which Holder keeps its block, so the message is
        // seen while the graph is still in use.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (count() < 1 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(restarted) << "the graph went while its block ran";
        EXPECT_EQ(p.graph->builds, 1);
        release = true;
        audio.join();
        gui.join();
        EXPECT_TRUE(restarted);
        EXPECT_EQ(p.graph->builds, 2);
        EXPECT_TRUE(p.vst().isActive());
    }
    // The plug-in has gone out of scope by now, so messages shown while it was being destroyed
    // would be in the list too. The check below thus demands exactly one message for the whole
    // run.
    MessageService::setSink(std::move(previous));
    EXPECT_EQ(shown, std::vector<std::wstring>{L"Timeout during WaitForFadeout()"});
}

// A host whose audio thread starts the next call as soon as one returns, each
// taking a while (wide buffers to clear while suspended): hardly ever is no
// call running. suspend and resume on the GUI thread end once they see the
// block they waited for end, with no timeout shown.
TEST(ShellProcessing, WaitsEndAtTheBlockEndWhileTheHostCallsBackToBack)
{
    // While suspended, one call clears 32 x 32768 = 1,048,576 samples, which keeps the audio
    // thread inside the effect for nearly all of the time.
    constexpr int32_t kChannels = 32, kLong = 32768;
    MessageCapture messages;
    Plugin p(NoteSynth, kChannels);
    p.resume();
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread audio([&] {
        Buffers out(kChannels, kLong);
        while (!stop)
        {
            p.replacing(out, kLong);
            ++calls;
        }
    });
    // Two finished calls prove that the audio thread is in its loop before the first suspend.
    while (calls < 2)
        std::this_thread::yield();
    for (int i = 0; i < 10; ++i)
    {
        p.suspend();
        p.resume();
    }
    // The thread uses the plug-in and local variables, so it must be joined before the messages
    // are read and the locals go.
    stop = true;
    audio.join();
    EXPECT_TRUE(messages.messages().empty()) << messages.messages().size() << " timeouts shown";
}
