// The oversampler on a hand-built graph: inner slices against inner blocks,
// events re-timed both ways, the fixed plugs and bad plug indices dropped,
// deferred calls run, the inner rate, a constant settling to static, the
// upsampler's phase, unwired inputs left alone and the shared FIR table;
// below the host rate, the inner clock against the samples taken and
// events re-timed to the samples they reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/engine/graph/oversampler_filters.h"
#include "qx_vst/engine/graph/shared_lookup.h"
#include "qx_vst/engine/graph/ug_oversampler.h"
#include "qx_vst/engine/graph/ug_oversampler_io.h"
#include "support/test_modules.h"

using namespace qx;
using namespace qx::test;

namespace {

// The inner side of a container's boundary: one plug per boundary plug,
// tied to it, as the document's "IO Mod" gives.
class IoStub : public ug_base
{
public:
    ug_base* Create() override { return new IoStub(); }
};

// Sends a float from inside when told to.
class Sender : public ug_base
{
public:
    float value = 0.0f;
    ug_base* Create() override { return new Sender(); }
    void CreateFixedPlugs() override { AddPlug(DR_OUT, DT_FLOAT, &value); }
};

// Keeps every sample of its input, one per outer sample from the start.
class Tape : public ug_base
{
public:
    float* in = nullptr;
    std::vector<float> samples;
    Tape()
    {
        setSubProcess<&Tape::process>();
        samples.reserve(1 << 14);
    }
    ug_base* Create() override { return new Tape(); }
    void CreateFixedPlugs() override { AddPlug(DR_IN, DT_FSAMPLE, nullptr, &in); }
    void process(int32_t o, int32_t n) { samples.insert(samples.end(), in + o, in + o + n); }
};

bool g_deferredRan = false;

// outer: source -> [fixed enum, audio in, float in, spare audio in | audio
// out, float out] -> recorder. Inside: audio in -> gain -> audio out, float
// in -> recorder, sender -> float out.
struct Rig
{
    Scene scene;
    TestSource* source;
    Recorder* outerRecorder;
    Tape* tape;
    ug_oversampler* os;
    ug_container* inner;
    Recorder* innerRecorder;
    TestGain* gain;
    Sender* sender;
    UPlug *audioIn, *floatIn, *spareIn, *audioOut, *floatOut;

    Rig(int32_t rate, int32_t setting, int32_t hostBlock = 64, bool staticSource = false) : scene(hostBlock)
    {
        source = scene.add<TestSource>(10);
        source->running = !staticSource;
        source->value = 0.25f;
        os = new ug_oversampler();
        os->sortOrder = 5;
        os->master = &scene.master;
        scene.root->AddModule(os);
        outerRecorder = scene.add<Recorder>(1);
        tape = scene.add<Tape>(0);

        inner = new ug_container();
        inner->master = &scene.master;
        auto* io = new IoStub();
        io->master = &scene.master;
        inner->AddModule(io);
        auto boundary = [&](int32_t dir, int32_t dt) {
            UPlug* s = inner->AddPlug(dir, dt);
            s->flags |= PF_BOUNDARY;
            UPlug* t = io->AddPlug(dir == DR_IN ? DR_OUT : DR_IN, dt);
            t->AllocateStorage();
            s->tiedPlug = t;
            t->tiedPlug = s;
            return s;
        };
        inner->AddPlug(DR_IN, DT_ENUM); // a fixed plug of the container
        audioIn = boundary(DR_IN, DT_FSAMPLE);
        floatIn = boundary(DR_IN, DT_FLOAT);
        spareIn = boundary(DR_IN, DT_FSAMPLE);
        audioOut = boundary(DR_OUT, DT_FSAMPLE);
        floatOut = boundary(DR_OUT, DT_FLOAT);
        inner->CreateAllPlugStorage();
        EXPECT_TRUE(os->Setup(inner, rate, setting, true));
        auto make = [&](ug_base* m) {
            m->master = os;
            inner->AddModule(m);
            m->CreateFixedPlugs();
            m->CreateAudioBuffers();
            m->CreateAllPlugStorage();
        };
        innerRecorder = new Recorder();
        gain = new TestGain();
        sender = new Sender();
        make(innerRecorder);
        make(gain);
        make(sender);
        ug_base::Connect(audioIn->tiedPlug, gain->plugs[0]);
        ug_base::Connect(floatIn->tiedPlug, innerRecorder->plugs[0]);
        ug_base::Connect(spareIn->tiedPlug, innerRecorder->plugs[4]);
        ug_base::Connect(gain->plugs[1], audioOut->tiedPlug);
        ug_base::Connect(sender->plugs[0], floatOut->tiedPlug);
        os->ConnectInner(false);
        // Outer wires made after Setup end on the oversampler.
        ug_base::Connect(source->plugs[0], audioIn);
        ug_base::Connect(floatOut, outerRecorder->plugs[0]);
        ug_base::Connect(audioOut, outerRecorder->plugs[4]);
        ug_base::Connect(audioOut, tape->plugs[0]);
        scene.start();
    }
    int32_t outerIndex(UPlug* s) const { return s->redirect->index; }
};

} // namespace

TEST(Oversampler, InnerModulesRunFactorTimesTheSamplesInSlicesWithinInnerBlocks)
{
    Rig r(2, 4, 64);
    EXPECT_EQ(r.audioIn->redirect->owner, r.os);
    EXPECT_EQ(r.os->plugs[(size_t)r.outerIndex(r.audioIn)]->connections.size(), 1u);
    EXPECT_EQ(r.os->ioPlugs[0], nullptr);
    for (int32_t n : {64, 40, 24, 1, 63, 64, 100})
    {
        const int64_t before = r.os->innerClock;
        r.scene.master.Run(n);
        EXPECT_EQ(r.os->innerClock - before, 2 * n);
    }
    int64_t total = 0;
    for (const Recorder::Slice& s : r.innerRecorder->slices)
    {
        EXPECT_LE(s.clock % 64 + s.count, 64) << "slice at " << s.clock;
        EXPECT_EQ(s.offset, s.clock % 64);
        total += s.count;
    }
    EXPECT_EQ(total, r.os->innerClock);
}

TEST(Oversampler, EventsAreRetimedInwardAndOutwardAndTheInnerRateIsScaled)
{
    Rig r(4, 4);
    EXPECT_EQ(r.innerRecorder->getSampleRate(), 4 * 44100.0f);
    r.scene.master.Run(64);
    const int64_t T = r.scene.master.getSampleClock() + 13;
    const float v = 3.5f;
    r.os->AddPinDataEvent(T, r.outerIndex(r.floatIn), DT_FLOAT, &v, 4);
    // The fixed plug and an index past the table carry nothing inside.
    const int32_t e = 7;
    r.os->AddPinDataEvent(T, 0, DT_ENUM, &e, 4);
    r.os->AddEvent(new EngineEvent(T, UET_EVENT_SETPIN, 99, 4, 1));
    // A deferred call later than the clock within the slice runs.
    g_deferredRan = false;
    r.os->AddEventRunFunction(T + 5, [](ug_base*) { g_deferredRan = true; });
    r.innerRecorder->handled.clear();
    r.scene.master.Run(64);
    EXPECT_TRUE(g_deferredRan);
    ASSERT_EQ(r.innerRecorder->handled.size(), 1u);
    EXPECT_EQ(r.innerRecorder->handled[0].time, 4 * T + r.os->timeOffset);
    EXPECT_EQ(r.innerRecorder->f1, 3.5f);

    // From inside at t: outside at (t - timeOffset) / 4, toward zero.
    r.sender->value = 1.25f;
    const int64_t t = r.os->innerClock + 7;
    r.sender->TransmitPinValue(t, r.sender->plugs[0]);
    r.outerRecorder->handled.clear();
    r.scene.master.Run(64);
    bool seen = false;
    for (const Recorder::Handled& h : r.outerRecorder->handled)
        if (h.type == UET_EVENT_SETPIN && h.parm1 == 0)
        {
            seen = true;
            EXPECT_EQ(h.time, (t - r.os->timeOffset) / 4);
        }
    EXPECT_TRUE(seen);
    EXPECT_EQ(r.outerRecorder->f1, 1.25f);
}

TEST(Oversampler, AConstantComesOutExactlyAndGoesStatic)
{
    // Even elliptic orders and the FIR too, not only the odd orders whose
    // zero at the inner Nyquist frequency removes a x2 image by itself.
    for (auto [rate, setting] : {std::pair{2, 4},
                                 {2, 3},
                                 {4, 4},
                                 {8, 9},
                                 {32, 10},
                                 {2, 16},
                                 {4, 32},
                                 {-2, 4},
                                 {-2, 3},
                                 {-4, 9},
                                 {-8, 10},
                                 {-2, 16},
                                 {-4, 32}})
    {
        SCOPED_TRACE(std::to_string(rate) + " " + std::to_string(setting));
        Rig r(rate, setting, 64, true);
        for (int i = 0; i < 400; ++i)
            r.scene.master.Run(64);
        ug_oversampler_in* in = r.os->getInModule();
        ug_oversampler_out* out = r.os->getOutModule();
        const size_t k = (size_t)r.os->ioPlugs[(size_t)r.outerIndex(r.audioIn)]->index;
        EXPECT_EQ(in->settle[k], 0);
        const float* inner = in->plugs[k]->getBuffer();
        EXPECT_TRUE(std::all_of(inner, inner + 64, [](float x) { return x == 0.25f; }));
        const size_t j = (size_t)r.os->ioPlugs[(size_t)r.outerIndex(r.audioOut)]->index;
        EXPECT_EQ(out->settle[j], 0);
        const float* outer = r.audioOut->redirect->getBuffer();
        EXPECT_TRUE(std::all_of(outer, outer + 64, [](float x) { return x == 0.25f; }));
        EXPECT_EQ(r.audioOut->redirect->state, ST_STOP);
        // Nothing runs any more but the boundary's bookkeeping.
        const int32_t processed = r.gain->processedSamples;
        r.scene.master.Run(64);
        EXPECT_EQ(r.gain->processedSamples, processed);
    }
}

TEST(Oversampler, UpsampleTakesOuterSamplesByPhaseAndLeavesUnwiredInputsAlone)
{
    Rig r(2, 4, 64);
    r.scene.master.Run(64);
    ug_oversampler_in* in = r.os->getInModule();
    // The spare input has no outer wire: its inner buffer is never written.
    const size_t spare = (size_t)r.os->ioPlugs[(size_t)r.outerIndex(r.spareIn)]->index;
    float* kept = in->plugs[spare]->getBuffer();
    std::fill(kept, kept + 64, 7.0f);
    r.scene.master.Run(64);
    EXPECT_TRUE(std::all_of(kept, kept + 64, [](float x) { return x == 7.0f; }));

    // Phase 1 at factor 2: 64 inner samples take 32 outer ones, the first
    // at the second inner sample.
    const size_t k = (size_t)r.os->ioPlugs[(size_t)r.outerIndex(r.audioIn)]->index;
    in->iirStates[k].Reset();
    in->phase = 1;
    in->position = 0;
    in->Upsample(0, 64);
    EXPECT_EQ(in->position, 32);
    EXPECT_EQ(in->phase, 1);
    const float* b = in->plugs[k]->getBuffer();
    EXPECT_EQ(b[0], 0.0f);
    EXPECT_NE(b[1], 0.0f);
}

TEST(Oversampler, TheSincTableIsNamedByTapsAndFactorAndFilledOnce)
{
    Rig a(2, 16);
    ug_oversampler_in* in = a.os->getInModule();
    ASSERT_TRUE(in->firMode);
    EXPECT_EQ(in->firTaps, 16);
    LookupTable* t =
        SharedLookupTables::FindOrCreate(L"Oversampler-SINC 16 taps x2", -1, nullptr, 4, false, false);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(in->firTable, t->floats());
    const float first = t->floats()[0];
    t->floats()[0] = 123.0f; // a second user must not refill it
    Rig b(2, 16);
    EXPECT_EQ(b.os->getInModule()->firTable, t->floats());
    EXPECT_EQ(t->floats()[0], 123.0f);
    t->floats()[0] = first;
    // Setting 11 at x2: 8 taps; 12 and 15: 12.
    for (auto [setting, taps] : {std::pair{11, 8}, {12, 12}, {15, 12}})
    {
        Rig c(2, setting);
        EXPECT_EQ(c.os->getInModule()->firTaps, taps);
    }
}

TEST(Oversampler, SetupRefusesWhatCannotBeBuilt)
{
    for (auto [rate, setting] : {std::pair{-1, 4},
                                 {-33, 4},
                                 {(int32_t)INT32_MIN, 4},
                                 {0, 4},
                                 {1, 4},
                                 {33, 4},
                                 {0x7FFFFFFF, 4},
                                 {2, 0},
                                 {2, -1},
                                 {2, 1025},
                                 {-2, 0}})
    {
        EXPECT_FALSE(ug_oversampler::CheckSettings(rate, setting).empty()) << rate << " " << setting;
        ug_oversampler os;
        auto* inner = new ug_container();
        EXPECT_FALSE(os.Setup(inner, rate, setting, true));
        EXPECT_EQ(os.getInnerContainer(), nullptr);
        delete inner;
    }
    for (int32_t rate : {2, 32, -2, -3, -32})
        EXPECT_TRUE(ug_oversampler::CheckSettings(rate, 1024).empty()) << rate;
    EXPECT_NE(ug_oversampler::CheckSettings(INT32_MIN, 4).find(L"rate of -2147483648"), std::wstring::npos);
}

namespace {

// Outer samples in [0, clock) taken as inner samples when inner sample i is
// taken at outer time factor x i + offset.
int64_t TakenBefore(int64_t clock, int32_t factor, int64_t offset)
{
    const int64_t span = clock - offset;
    return span <= 0 ? 0 : (span + factor - 1) / factor;
}

} // namespace

TEST(Oversampler, DividingRunsTheInnerPatchForTheSamplesItTakesWithinInnerBlocks)
{
    for (int32_t rate : {-2, -3, -4, -32})
    {
        SCOPED_TRACE(rate);
        const int32_t f = -rate;
        Rig r(rate, 4, 64);
        EXPECT_EQ(r.innerRecorder->getSampleRate(), 44100.0f / f);
        const int64_t offset = r.os->timeOffset;
        // Slices of every length, so that the phase and the inner block
        // position fall everywhere.
        for (int32_t n : {64, 40, 24, 1, 63, 64, 100, 7, 3, 5, 2, 1, 1, 33})
        {
            r.scene.master.Run(n);
            const int64_t clock = r.os->clock;
            EXPECT_EQ(r.os->innerClock, TakenBefore(clock, f, offset)) << "at " << clock;
            const int32_t phase = (int32_t)(((offset - clock) % f + f) % f);
            EXPECT_EQ(r.os->getInModule()->phase, phase);
            EXPECT_EQ(r.os->getOutModule()->phase, phase);
        }
        int64_t total = 0;
        for (const Recorder::Slice& s : r.innerRecorder->slices)
        {
            EXPECT_LE(s.clock % 64 + s.count, 64) << "slice at " << s.clock;
            EXPECT_EQ(s.offset, s.clock % 64);
            EXPECT_EQ(s.clock, total) << "slices follow each other";
            total += s.count;
        }
        EXPECT_EQ(total, r.os->innerClock);
    }
}

TEST(Oversampler, DividingTakesEventsToTheFirstInnerSampleAtOrAfterThemAndBack)
{
    Rig r(-4, 4);
    r.scene.master.Run(64);
    const int64_t offset = r.os->timeOffset;
    // Inward: every remainder of the outer time, each in a block of its own.
    for (int32_t d = 0; d < 8; ++d)
    {
        const int64_t T = r.scene.master.getSampleClock() + 13 + d;
        const float v = 1.0f + (float)d;
        r.os->AddPinDataEvent(T, r.outerIndex(r.floatIn), DT_FLOAT, &v, 4);
        r.innerRecorder->handled.clear();
        r.scene.master.Run(64);
        ASSERT_EQ(r.innerRecorder->handled.size(), 1u) << d;
        EXPECT_EQ(r.innerRecorder->handled[0].time, (T - offset + 3) / 4) << d;
        EXPECT_EQ(r.innerRecorder->f1, v);
    }
    // Outward: inner sample t leaves at the outer time it was taken at.
    for (int32_t d = 0; d < 3; ++d)
    {
        r.sender->value = 0.5f + (float)d;
        const int64_t t = r.os->innerClock + 2 + d;
        r.sender->TransmitPinValue(t, r.sender->plugs[0]);
        r.outerRecorder->handled.clear();
        r.scene.master.Run(64);
        bool seen = false;
        for (const Recorder::Handled& h : r.outerRecorder->handled)
            if (h.type == UET_EVENT_SETPIN && h.parm1 == 0)
            {
                seen = true;
                EXPECT_EQ(h.time, 4 * t + offset);
            }
        EXPECT_TRUE(seen) << d;
        EXPECT_EQ(r.outerRecorder->f1, r.sender->value);
    }
    // Times converted into the inner patch follow the same rule.
    for (int64_t T : {1000, 1001, 1003, 1004})
        EXPECT_EQ(r.os->ConvertTime(nullptr, T), (T - offset + 3) / 4) << T;
}

TEST(Oversampler, DividingLeavesUnwiredInputsAloneAndAWakeKeepsTheClocksInStep)
{
    Rig r(-2, 4, 64);
    r.scene.master.Run(64);
    ug_oversampler_in* in = r.os->getInModule();
    const size_t spare = (size_t)r.os->ioPlugs[(size_t)r.outerIndex(r.spareIn)]->index;
    float* kept = in->plugs[spare]->getBuffer();
    std::fill(kept, kept + 64, 7.0f);
    r.scene.master.Run(63);
    EXPECT_TRUE(std::all_of(kept, kept + 64, [](float x) { return x == 7.0f; }));

    // A wake that finds the clocks in step keeps them (and the filters' phase).
    const int64_t offset = r.os->timeOffset;
    const int32_t phase = in->phase;
    ASSERT_NE(phase, 0);
    r.os->Wake();
    EXPECT_EQ(r.os->timeOffset, offset);
    EXPECT_EQ(in->phase, phase);
    EXPECT_EQ(r.os->getOutModule()->phase, phase);
}

// A voice's oversampler woken in mid-block: the filters go on with the
// samples they are given, their phase running on over the gap, so the inner
// blocks no longer end where the outer ones do and wrap inside outer
// slices. The output is the input through the plain filters over the
// samples the oversampler was given.
TEST(Oversampler, DividingWokenInMidBlockWrapsItsInnerBlocksInsideSlices)
{
    for (int32_t rate : {-2, -3})
    {
        SCOPED_TRACE(rate);
        const int32_t f = -rate;
        Rig r(rate, 4, 64);
        r.source->ramp = true; // outer sample t is t + 1
        r.scene.master.Run(64 * 3 + 16);
        const int64_t suspendedAt = r.os->clock;
        const int32_t phase = r.os->getInModule()->phase;
        r.os->Suspend();
        r.scene.master.Run(37);
        r.os->Wake();
        const int64_t woke = r.os->clock;
        ASSERT_EQ(woke, suspendedAt + 37);
        EXPECT_EQ(r.os->timeOffset, woke + phase - f * r.os->innerClock);
        EXPECT_EQ(r.os->getInModule()->phase, phase);
        EXPECT_EQ(r.os->getOutModule()->phase, phase);
        EXPECT_NE((woke - r.os->timeOffset) % (64 * f), 0) << "inner blocks shifted";
        for (int32_t n : {64, 27, 64, 50, 64, 64, 64, 64, 64, 64, 64, 64})
            r.scene.master.Run(n);
        ASSERT_EQ((int64_t)r.tape->samples.size(), r.os->clock);

        EllipticDesign d;
        ASSERT_TRUE(DesignOversamplerIir(4, f, d));
        OversamplerIirState down, up;
        down.Load(d);
        up.Load(d);
        int64_t given = 0;
        double worst = 0.0;
        for (int64_t t = 0; t < r.os->clock; ++t)
        {
            if (t >= suspendedAt && t < woke)
                continue;
            const float z = down.Step((float)(t + 1));
            const bool taken = given++ % f == 0;
            const float y = up.Step(taken ? f * z : 0.0f);
            if (t >= woke)
                worst = std::max(worst, std::fabs((double)r.tape->samples[(size_t)t] - y) / (t + 1.0));
        }
        EXPECT_LT(worst, 1e-5);
    }
}
