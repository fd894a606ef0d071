// The run loop: block grid, slices, sleeping and waking, the host parameter
// ring, handles, queued requests to the GUI side, and the floating-point mode.
#include <gtest/gtest.h>

#include <thread>

#include "qx_vst/platform/fpu/denormal_guard.h"
#include "support/counting_allocator.h"
#include "support/test_modules.h"

using namespace qx;
using namespace qx::test;

TEST(BlockSize, ChosenFromTheHostBlock)
{
    const std::pair<int32_t, int32_t> cases[] = {
        {1000, 100}, {512, 128}, {256, 128},   {4096, 128}, {190, 95}, {441, 63},
        {96, 96},    {64, 64},   {1009, 1009}, {1, 1},      {0, 1},    {1000000, 100},
    };
    for (auto [host, expected] : cases)
        EXPECT_EQ(QxAudioMaster::BlockSizeFor(host), expected) << "host block " << host;
}

TEST(RunLoop, HostCallsAreCutOnTheInternalBlockGrid)
{
    struct Case
    {
        int32_t hostBlock;
        std::vector<int32_t> calls;
        std::vector<int32_t> slices;
        std::vector<int32_t> offsets;
    };
    const Case cases[] = {
        {512, {512}, {128, 128, 128, 128}, {0, 0, 0, 0}},
        {1000, {1000}, std::vector<int32_t>(10, 100), std::vector<int32_t>(10, 0)},
        // A call of 50 starting at clock 100 with block 128: 28 then 22.
        {128, {100, 50}, {100, 28, 22}, {0, 100, 0}},
        {128, {1, 127, 129}, {1, 127, 128, 1}, {0, 1, 0, 0}},
    };
    for (const Case& c : cases)
    {
        Scene scene(c.hostBlock);
        auto* r = scene.add<Recorder>(1);
        scene.start();
        for (int32_t n : c.calls)
            scene.master.Run(n);
        std::vector<int32_t> counts, offsets;
        for (auto& s : r->slices)
        {
            counts.push_back(s.count);
            offsets.push_back(s.offset);
        }
        EXPECT_EQ(counts, c.slices) << "host block " << c.hostBlock;
        EXPECT_EQ(offsets, c.offsets) << "host block " << c.hostBlock;
    }
}

TEST(RunLoop, ZeroAndHugeHostCalls)
{
    Scene scene(512);
    auto* r = scene.add<Recorder>(1);
    scene.start();
    scene.master.Run(0);
    scene.master.Run(-5);
    EXPECT_TRUE(r->slices.empty());
    scene.master.Run(1000000);
    EXPECT_EQ(scene.master.getSampleClock(), 1000000);
    EXPECT_EQ(r->clock, 1000000);
    for (auto& s : r->slices)
        ASSERT_LE(s.offset + s.count, 128);
}

TEST(RunLoop, ModulesRunInDescendingSortOrder)
{
    Scene scene(128);
    auto* src = scene.add<TestSource>(30);
    auto* a = scene.add<TestGain>(20);
    auto* b = scene.add<TestGain>(10);
    ug_base::Connect(src->plugs[0], a->plugs[0]);
    ug_base::Connect(a->plugs[0 + 1], b->plugs[0]);
    a->gain = 2.0f;
    b->gain = 3.0f;
    src->value = 0.25f;
    scene.start();
    scene.master.Run(128);
    // Each reads a buffer its source filled in this same slice.
    EXPECT_FLOAT_EQ(b->out[0], 1.5f);
    EXPECT_FLOAT_EQ(b->out[127], 1.5f);
    std::vector<int32_t> order;
    for (EventProcessor* m = scene.master.runList().first(); !scene.master.runList().isHead(m);
         m = ModuleSkipList::next(m))
        order.push_back(m->sortOrder);
    EXPECT_TRUE(std::is_sorted(order.rbegin(), order.rend()));
}

TEST(RunLoop, StaticChainWritesOneMoreBlockThenSleepsAndWakesOnTheExactSample)
{
    Scene scene(128);
    auto* src = scene.add<TestSource>(30);
    auto* a = scene.add<TestGain>(20);
    auto* b = scene.add<TestGain>(10);
    ug_base::Connect(src->plugs[0], a->plugs[0]);
    ug_base::Connect(a->plugs[1], b->plugs[0]);
    src->running = false;
    src->value = 0.5f;
    a->gain = 2.0f;
    scene.start();

    scene.master.Run(128); // static announced, countdown of one block
    EXPECT_TRUE(a->inRunList());
    EXPECT_TRUE(b->inRunList());
    for (int i = 0; i < 128; ++i)
        ASSERT_FLOAT_EQ(b->out[i], 1.0f);
    scene.master.Run(128); // idle: leave the run list
    EXPECT_FALSE(a->inRunList());
    EXPECT_FALSE(b->inRunList());
    EXPECT_TRUE(b->sleeping);
    const int32_t before = b->processedSamples;
    scene.master.Run(128 * 10);
    EXPECT_EQ(b->processedSamples, before); // asleep modules are not called

    // A new gain for b at sample 1500 of the clock (offset 1500 % 128 = 92).
    const int64_t wakeAt = 1500;
    float g = 4.0f;
    b->AddPinDataEvent(wakeAt, 2, DT_FLOAT, &g, 4);
    EXPECT_TRUE(b->inRunList());
    ASSERT_EQ(scene.master.getSampleClock(), 1536);
    // The event lies in the past of the master: delivered at the module's clock.
    scene.master.Run(128);
    EXPECT_FLOAT_EQ(b->out[0], 4.0f);

    // Asleep again, then a future event: old value up to the sample, new from it on.
    scene.master.Run(256);
    ASSERT_FALSE(b->inRunList());
    const int64_t t = scene.master.getSampleClock() + 40;
    g = 8.0f;
    b->AddPinDataEvent(t, 2, DT_FLOAT, &g, 4);
    scene.master.Run(128);
    EXPECT_FLOAT_EQ(b->out[39], 4.0f);
    EXPECT_FLOAT_EQ(b->out[40], 8.0f);
    EXPECT_FLOAT_EQ(b->out[127], 8.0f);
}

TEST(RunLoop, StreamingChainStaysAwake)
{
    Scene scene(64);
    auto* src = scene.add<TestSource>(30);
    src->ramp = true;
    auto* g = scene.add<TestGain>(20);
    g->gain = 0.5f;
    ug_base::Connect(src->plugs[0], g->plugs[0]);
    scene.start();
    for (int i = 0; i < 10; ++i)
        scene.master.Run(64);
    EXPECT_TRUE(g->inRunList());
    EXPECT_FLOAT_EQ(g->out[63], 640.0f * 0.5f);
}

namespace {
// Wakes `target` with an event stamped at the slice start, from its own slice.
struct Waker : Recorder
{
    ug_base* target = nullptr;
    void process2(int32_t o, int32_t n)
    {
        Recorder::process(o, n);
        if (target && target->sleeping)
        {
            float v = 1.0f;
            target->AddPinDataEvent(master->getSampleClock(), 0, DT_FLOAT, &v, 4);
        }
    }
    Waker() { setSubProcess<&Waker::process2>(); }
};
} // namespace

TEST(RunLoop, ModuleWokenDuringTheWalkJoinsTheRightSlice)
{
    for (bool targetAfterSender : {true, false})
    {
        Scene scene(128);
        auto* w = scene.add<Waker>(20);
        auto* t = scene.add<Recorder>(targetAfterSender ? 10 : 30);
        t->idleWhenQuiet = true;
        scene.start();
        scene.master.Run(128); // t delivers UET_OPEN and sleeps
        ASSERT_TRUE(t->sleeping);
        const size_t slicesBefore = t->slices.size();
        w->target = t;
        scene.master.Run(128); // woken inside the walk
        w->target = nullptr;
        if (targetAfterSender)
        {
            // Sorts after the sender: runs in this same slice from its start.
            ASSERT_EQ(t->slices.size(), slicesBefore + 1);
            EXPECT_EQ(t->slices.back().clock, 128);
            EXPECT_EQ(t->handled.back().time, 128);
        }
        else
        {
            // Already passed: starts at the slice end, no samples skipped or repeated.
            EXPECT_EQ(t->slices.size(), slicesBefore);
            EXPECT_EQ(t->clock, 256);
            const size_t handledBefore = t->handled.size();
            scene.master.Run(128);
            // The event, stamped in the module's past, is taken at its clock.
            EXPECT_EQ(t->slices.back().clock, 256);
            EXPECT_EQ(t->handled.size(), handledBefore + 1);
        }
    }
}

namespace {
// A recorder whose clones may run together (each as alone).
struct BatchRecorder : Recorder
{
    BatchRecorder() { setSubProcess<&Recorder::process, &BatchRecorder::Batch>(); }
    ug_base* Create() override { return new BatchRecorder(); }
    static void Batch(ug_base* const* m, int32_t n, int32_t o, int32_t count)
    {
        for (int32_t i = 0; i < n; ++i)
            static_cast<BatchRecorder*>(m[i])->process(o, count);
    }
};

template <class T> void EventsQueuedLongBeforeAreTakenAtTheirSample(bool clones)
{
    Scene scene(512);
    std::vector<Recorder*> r;
    for (int i = 0; i < 4; ++i)
    {
        r.push_back(scene.add<T>(5));
        if (clones)
        {
            r.back()->handle = -100; // one module's voice clones
            r.back()->cloneRoot = r.front();
        }
    }
    scene.start();
    for (int i = 0; i < 4; ++i) // past the open events: the walks run on the copy
        scene.master.Run(128);
    // Queued seconds ahead, to the first, a middle and the last module.
    const int64_t due[] = {1000, 3333, 1000 + 128 * 20};
    r[0]->AddEvent(new EngineEvent(due[0], 9000));
    r[2]->AddEvent(new EngineEvent(due[1], 9001));
    r[3]->AddEvent(new EngineEvent(due[2], 9002));
    for (int i = 0; i < 40; ++i)
        scene.master.Run(i % 3 ? 128 : 77);
    const int which[] = {0, 2, 3};
    for (int k = 0; k < 3; ++k)
    {
        SCOPED_TRACE(k);
        const Recorder* m = r[(size_t)which[k]];
        ASSERT_FALSE(m->handled.empty());
        EXPECT_EQ(m->handled.back().time, due[k]);
        EXPECT_EQ(m->handled.back().type, 9000 + k);
        bool cut = false; // its processing was cut at the event's sample
        for (const Recorder::Slice& sl : m->slices)
            cut |= sl.clock == due[k];
        EXPECT_TRUE(cut);
    }
}
} // namespace

// An event queued long before its time is in nobody's way until its slice:
// the walk that sees nothing due must still find it there, for a module
// alone and for one of several clones that run together.
TEST(RunLoop, EventsQueuedLongBeforeAreTakenAtTheirSample)
{
    {
        SCOPED_TRACE("modules alone");
        EventsQueuedLongBeforeAreTakenAtTheirSample<Recorder>(false);
    }
    {
        SCOPED_TRACE("clones together");
        EventsQueuedLongBeforeAreTakenAtTheirSample<BatchRecorder>(true);
    }
}

namespace {
struct CountingRecord : HostParameterRecord
{
    std::atomic<int> applied{0};
    void ApplyOnDsp(IQxAudioMaster*) override { applied.fetch_add(1); }
};
} // namespace

TEST(HostParameterRing, PushesFromSeveralThreadsAreAllApplied)
{
    Scene scene(128);
    scene.start();
    CountingRecord records[4];
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            for (int i = 0; i < 200; ++i)
                ASSERT_TRUE(scene.master.PushHostParameter(&records[k]));
        });
    for (auto& t : threads)
        t.join();
    scene.master.Run(64);
    for (auto& r : records)
        EXPECT_EQ(r.applied.load(), 200);
}

TEST(HostParameterRing, FullRingRefusesInsteadOfOverwriting)
{
    Scene scene(128);
    scene.start();
    CountingRecord a, b;
    for (int i = 0; i < QxAudioMaster::kRingSize; ++i)
        ASSERT_TRUE(scene.master.PushHostParameter(&a));
    EXPECT_FALSE(scene.master.PushHostParameter(&b));
    scene.master.Run(64);
    EXPECT_EQ(a.applied.load(), QxAudioMaster::kRingSize);
    EXPECT_EQ(b.applied.load(), 0);
    EXPECT_TRUE(scene.master.PushHostParameter(&b)); // room again
    scene.master.Run(64);
    EXPECT_EQ(b.applied.load(), 1);
}

// Lap after lap, starting at a different slot each time: the ring holds
// exactly its size, refuses the next push, and gives every record once.
TEST(HostParameterRing, FullAndEmptyAgainLapAfterLap)
{
    Scene scene(128);
    scene.start();
    CountingRecord a, refused;
    int pushed = 0;
    for (int lap = 0; lap < 5; ++lap)
    {
        SCOPED_TRACE(lap);
        for (int i = 0; i < 7 * lap + 3; ++i, ++pushed) // a few on their own
            ASSERT_TRUE(scene.master.PushHostParameter(&a));
        scene.master.Run(64);
        EXPECT_EQ(a.applied.load(), pushed);
        for (int i = 0; i < QxAudioMaster::kRingSize; ++i, ++pushed)
            ASSERT_TRUE(scene.master.PushHostParameter(&a)) << i;
        EXPECT_FALSE(scene.master.PushHostParameter(&refused));
        scene.master.Run(64);
        EXPECT_EQ(a.applied.load(), pushed);
    }
    EXPECT_EQ(refused.applied.load(), 0);
}

TEST(HostParameterRing, PushWhileStoppedWaitsForALaterDrain)
{
    Scene scene(128);
    scene.start();
    scene.master.setRunning(false);
    CountingRecord a, b;
    scene.master.PushHostParameter(&a);
    scene.master.Run(64);
    EXPECT_EQ(a.applied.load(), 0);
    scene.master.setRunning(true);
    scene.master.PushHostParameter(&b);
    scene.master.Run(64);
    EXPECT_EQ(a.applied.load(), 1);
    EXPECT_EQ(b.applied.load(), 1);
}

TEST(Handles, RuntimeHandlesCountDownAndTheFirstRegistrationStays)
{
    Scene scene(128);
    Recorder a, b, c;
    EXPECT_EQ(scene.master.HandleToObject(-4), static_cast<dsp_msg_target*>(&scene.master));
    scene.master.AllocateHandle(&a);
    scene.master.AllocateHandle(&b);
    scene.master.AllocateHandle(&c);
    EXPECT_EQ(a.handle, -20);
    EXPECT_EQ(b.handle, -21);
    EXPECT_EQ(c.handle, -22);
    scene.master.RegisterHandle(&a, 77);
    scene.master.RegisterHandle(&b, 77);
    EXPECT_EQ(scene.master.HandleToObject(77), &a);
    EXPECT_EQ(b.handle, 77);

    struct Empty : my_input_stream
    {
        void Read(void* d, int n) override { std::memset(d, 0, n); }
    } in;
    EXPECT_FALSE(scene.master.OnQueMessage(12345, FourCC("noti"), in));
    EXPECT_TRUE(scene.master.OnQueMessage(77, FourCC("noti"), in));
}

TEST(GuiRequests, RestartFadeAndMessagesArePostedNotPerformed)
{
    Scene scene(128);
    auto* r = scene.add<Recorder>(1);
    scene.master.RequestRestart(); // not running yet: nothing
    EXPECT_TRUE(scene.shell.toGui.bytes.empty());
    scene.start();
    scene.master.RequestRestart();
    ASSERT_EQ(scene.shell.toGui.bytes.size(), 12u);
    EXPECT_EQ(scene.shell.toGui.wordAt(0), -4);
    EXPECT_EQ(scene.shell.toGui.wordAt(4), FourCC("rest"));
    EXPECT_EQ(scene.shell.toGui.wordAt(8), 0);
    scene.shell.toGui.bytes.clear();

    // A fade with no output port reports done at once.
    scene.master.RequestFade();
    scene.master.Run(64);
    EXPECT_EQ(scene.shell.fadeStarts, 1);
    EXPECT_EQ(scene.shell.activeCleared, 1);
    EXPECT_EQ(scene.shell.toGui.wordAt(4), FourCC("fade"));
    scene.shell.toGui.bytes.clear();
    scene.shell.hasOutputPort = true;
    scene.master.RequestFade();
    scene.master.Run(64);
    EXPECT_EQ(scene.shell.fadeStarts, 2);
    EXPECT_TRUE(scene.shell.toGui.bytes.empty()); // the port reports when it is done

    r->ShowMessage(L"File not found", 3);
    const auto& m = scene.shell.toGui;
    const std::wstring text = L"Recorder : File not found";
    ASSERT_EQ(m.bytes.size(), 12u + 4 + text.size() * 2 + 4);
    EXPECT_EQ(m.wordAt(4), FourCC("mbox"));
    EXPECT_EQ(m.wordAt(8), (int32_t)(text.size() * 2 + 8));
    EXPECT_EQ(m.wordAt(12), (int32_t)text.size());
    EXPECT_EQ(m.bytes[16], 'R');
    EXPECT_EQ(m.wordAt(16 + text.size() * 2), 3);
}

TEST(FloatingPointMode, DenormalsFlushedDuringRunAndCallerModeRestored)
{
    struct Probe : Recorder
    {
        uint32_t seen = 0;
        void probe(int32_t, int32_t) { seen = DenormalGuard::currentMode(); }
        Probe() { setSubProcess<&Probe::probe>(); }
    };
    Scene scene(128);
    auto* p = scene.add<Probe>(1);
    scene.start();
    const uint32_t before = DenormalGuard::currentMode();
    scene.master.Run(64);
    EXPECT_EQ(p->seen & 0x8040u, 0x8040u);
    EXPECT_EQ(DenormalGuard::currentMode(), before);
}

TEST(HostTime, DescribesTheStartOfTheCurrentInternalBlock)
{
    struct Asker : Recorder
    {
        std::vector<vst2::VstTimeInfo> seen;
        void ask(int32_t, int32_t)
        {
            if (const vst2::VstTimeInfo* t = master->getTimeInfo(0x200 | 0x800))
                seen.push_back(*t);
        }
        Asker() { setSubProcess<&Asker::ask>(); }
    };
    Scene scene(256, 48000.0f);
    auto* a = scene.add<Asker>(1);
    scene.start();
    scene.master.Run(256); // host gives no time: modules get null
    EXPECT_TRUE(a->seen.empty());
    scene.shell.giveTime = true;
    scene.shell.hostTime.tempo = 120.0;
    scene.shell.hostTime.ppqPos = 4.0;
    scene.shell.hostTime.samplePos = 1000.0;
    scene.shell.hostTime.flags = vst2::kVstTransportPlaying;
    scene.master.Run(256);
    ASSERT_EQ(a->seen.size(), 2u);
    EXPECT_DOUBLE_EQ(a->seen[0].ppqPos, 4.0);
    // 128 samples at 120 bpm and 48 kHz: 0.0533 quarter notes later.
    EXPECT_NEAR(a->seen[1].ppqPos, 4.0 + 128.0 / 24000.0, 1e-9);
    EXPECT_DOUBLE_EQ(a->seen[1].samplePos, 1128.0);
    EXPECT_DOUBLE_EQ(a->seen[1].barStartPos, 4.0);
    EXPECT_TRUE(a->seen[1].flags & vst2::kVstPpqPosValid);
}

TEST(SteadyState, RunningGraphAllocatesNothing)
{
    Scene scene(128);
    auto* src = scene.add<TestSource>(40);
    src->ramp = true;
    TestGain* prev = nullptr;
    std::vector<TestGain*> gains;
    for (int i = 0; i < 20; ++i)
    {
        auto* g = scene.add<TestGain>(30 - i);
        ug_base::Connect(prev ? prev->plugs[1] : src->plugs[0], g->plugs[0]);
        prev = g;
        gains.push_back(g);
    }
    scene.start();
    auto cycle = [&](int i) {
        // Value events and MIDI-sized payloads every block, as automation would send.
        float v = 1.0f + 0.001f * (float)i;
        gains[5]->AddPinDataEvent(scene.master.getSampleClock() + 3, 2, DT_FLOAT, &v, 4);
        scene.master.Run(128);
    };
    for (int i = 0; i < 50; ++i)
        cycle(i);
    AllocationCounter counter;
    for (int i = 0; i < 500; ++i)
        cycle(i);
    EXPECT_EQ(counter.count(), 0);
}
