// "8 Stage Env" and "Multistage Env": the default shape, segment lengths by
// the rate law, Sus Seg None, a gate falling before the sustain, End Seg 0,
// choices outside the lists; drawn segments arriving with notification 7
// (equal levels, an edited sustain, a list shortened behind the running
// segment), the records' reference counts, and bad records and pin values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "modules/synth_fixture.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/modules/synth/ug_envelope_8_stage.h"
#include "qx_vst/modules/synth/ug_envelope_ms.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr float kRate = 44100.0f;

// Samples for a full 0 to 1.0 swing at a rate voltage.
double SwingSamples(double volts) { return kRate * std::pow(2.0, (1200.0 * volts - 8000.0) / 1200.0); }

size_t FirstAt(const std::vector<float>& y, size_t k, float v)
{
    while (k < y.size() && y[k] != v)
        ++k;
    return k;
}

std::vector<float> GateOnUntil(int off, int length)
{
    std::vector<float> g((size_t)length, 0.0f);
    std::fill(g.begin(), g.begin() + off, 0.1f);
    return g;
}

struct StageRig
{
    SynthGraph g;
    ug_8_stage* env;
    Tap* out;
    StageRig()
    {
        env = static_cast<ug_8_stage*>(g.make(L"8 Stage Env"));
        out = g.tap(env, ug_8_stage::PN_OUT);
    }
    // Unwired pins at their defaults, then the enum choices given.
    void start(int32_t samples, const char* sus = nullptr, const char* end = nullptr)
    {
        g.defaults(env, ug_8_stage::kPins, ug_8_stage::PN_COUNT);
        if (sus)
            env->plugs[ug_8_stage::PN_SUS_SEG]->SetDefaultFromText(sus);
        if (end)
            env->plugs[ug_8_stage::PN_END_SEG]->SetDefaultFromText(end);
        g.start();
        g.run(samples);
    }
    const std::vector<float>& y() const { return out->heard; }
};

} // namespace

TEST(EightStageEnv, DefaultsRiseFallHoldAndRelease)
{
    StageRig rig;
    const int off = 30000;
    rig.g.player(rig.env, ug_8_stage::PN_GATE, GateOnUntil(off, 60000));
    rig.start(60000);
    const auto& y = rig.y();
    // 10 V at rate 2, 6 V at rate 5, 8 V at rate 6, held; then 2 V at rate 3, 0 at rate 6.
    const size_t a = FirstAt(y, 0, 1.0f);
    EXPECT_NEAR((double)a + 1, std::floor(SwingSamples(2)), 1.0);
    const size_t b = FirstAt(y, a, 0.6f);
    EXPECT_NEAR((double)(b - a), std::floor(0.4 * SwingSamples(5)), 1.0);
    const size_t c = FirstAt(y, b, 0.8f);
    EXPECT_NEAR((double)(c - b), std::floor(0.2 * SwingSamples(6)), 1.0);
    for (size_t k = c; k < (size_t)off; k += 101)
        ASSERT_EQ(y[k], 0.8f) << k;
    const size_t d = FirstAt(y, off, 0.2f);
    EXPECT_NEAR((double)(d - off + 1), std::floor(0.6 * SwingSamples(3)), 1.0);
    const size_t e = FirstAt(y, d, 0.0f);
    EXPECT_NEAR((double)(e - d), std::floor(0.2 * SwingSamples(6)), 1.0);
    EXPECT_EQ(y.back(), 0.0f);
}

TEST(EightStageEnv, SegmentLengthsFollowTheRateLaw)
{
    // About 9.8 ms, 0.31 s and 10.1 s per full scale.
    for (float volts : {0.0f, 5.0f, 10.0f})
    {
        StageRig rig;
        rig.g.constant(rig.env, ug_8_stage::PN_RATE0, volts / 10);
        const double want = SwingSamples(volts);
        rig.start((int32_t)want + 1000);
        const size_t top = FirstAt(rig.y(), 0, 1.0f);
        EXPECT_NEAR((double)top + 1, std::floor(want), 1.0) << volts;
        EXPECT_NEAR(want / kRate, volts == 0 ? 0.0098 : volts == 5 ? 0.315 : 10.08, 0.005);
    }
}

TEST(EightStageEnv, SustainNoneAGateFallingEarlyAndEndSegZero)
{
    {
        // Sus Seg None with the gate held: every segment plays, nothing holds.
        StageRig rig;
        rig.start(60000, "10");
        const auto& y = rig.y();
        const size_t c = FirstAt(y, FirstAt(y, FirstAt(y, 0, 1.0f), 0.6f), 0.8f);
        ASSERT_LT(c, y.size());
        EXPECT_LT(y[c + 1], 0.8f); // goes on at once towards 2 V
        EXPECT_EQ(y.back(), 0.0f);
    }
    {
        // A gate falling during the attack jumps to the end segment (rate 6 V).
        StageRig rig;
        rig.g.player(rig.env, ug_8_stage::PN_GATE, GateOnUntil(1000, 20000));
        rig.start(20000);
        const auto& y = rig.y();
        ASSERT_LT(y[999], 1.0f);
        EXPECT_LT(y[1000], y[999]);
        EXPECT_NEAR(y[999] - y[1000], 1.0 / SwingSamples(6), 1e-5); // no jump
        EXPECT_NEAR((y[1100] - y[1300]) / 200, 1.0 / SwingSamples(6), 1e-7);
        const size_t zero = FirstAt(y, 1000, 0.0f);
        EXPECT_NEAR((double)(zero - 1000 + 1), std::floor(y[999] * SwingSamples(6)), 1.0);
    }
    {
        // End Seg 0: the single segment is the release and goes to 0.
        StageRig rig;
        rig.g.player(rig.env, ug_8_stage::PN_GATE, GateOnUntil(5000, 10000));
        rig.start(10000, nullptr, "0");
        for (float v : rig.y())
            ASSERT_EQ(v, 0.0f);
    }
}

TEST(EightStageEnv, ChoicesOutsideTheListsNeverIndexTheSlots)
{
    struct Case
    {
        const char* sus;
        const char* end;
        int16_t sustain, last; // as the engine uses them
    };
    const Case cases[] = {
        {"8", "4", ug_8_stage::kNoSustain, 4},
        {"-1", "100", ug_8_stage::kNoSustain, 7},
        {"32767", "-5", ug_8_stage::kNoSustain, 0},
        {"7", "8", 7, 7},
        {"3", "32767", 3, 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sus << " / " << c.end);
        StageRig rig;
        rig.g.player(rig.env, ug_8_stage::PN_GATE, GateOnUntil(20000, 40000));
        rig.start(40000, c.sus, c.end);
        EXPECT_EQ(rig.env->sustainSegment, c.sustain);
        EXPECT_EQ(rig.env->lastSegment, c.last);
        for (float v : rig.y())
            ASSERT_TRUE(std::isfinite(v));
        EXPECT_EQ(rig.y().back(), 0.0f);
    }
    // End Seg moved below the running segment: the new end takes over.
    StageRig rig;
    rig.start(15000); // holding at 8 V in segment 2
    ASSERT_EQ(rig.y().back(), 0.8f);
    pinValue(rig.env, ug_8_stage::PN_END_SEG, 1);
    rig.g.run(20000);
    EXPECT_EQ(rig.env->lastSegment, 1);
    EXPECT_EQ(rig.y().back(), 0.0f);
}

TEST(EightStageEnv, BadRatesAndLevelsGiveNoUndefinedCasts)
{
    const float inf = std::numeric_limits<float>::infinity();
    for (float v : {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, -1e30f})
        for (int32_t pin : {1, 2, 7}) // Rate 0, Level 0, Rate 3
            for (bool streaming : {false, true})
            {
                SCOPED_TRACE(testing::Message()
                             << "pin " << pin << " = " << v << (streaming ? " streaming" : ""));
                StageRig rig;
                rig.g.player(rig.env, ug_8_stage::PN_GATE, GateOnUntil(20000, 30000));
                if (streaming)
                    rig.g.player(rig.env, pin, {0.5f, v, 0.5f, v});
                else
                    rig.g.constant(rig.env, pin, v);
                rig.start(30000);
                if (pin != ug_8_stage::PN_LEVEL0) // a level is passed on as given
                    for (float y : rig.y())
                    {
                        ASSERT_TRUE(std::isfinite(y));
                    }
            }
}

// ---- Multistage Env ----

namespace {

struct Noti : my_input_stream
{
    int32_t words[2] = {ug_envelope_ms::kSegmentsChanged, 0};
    int at = 0;
    void Read(void* d, int n) override
    {
        std::memcpy(d, reinterpret_cast<const char*>(words) + at, (size_t)n);
        at += n;
    }
};

// Segments as the editor writes them: drawn nodes, then its {0, 10, 2}.
std::vector<EnvelopeSegment> Drawn(std::vector<EnvelopeSegment> nodes)
{
    nodes.push_back({0.0f, 10.0f, KIND_END});
    return nodes;
}

struct MsRig
{
    EnvelopeSegmentList list; // outlives the module that holds its records
    SynthGraph g;
    ug_envelope_ms* env;
    Tap* out;
    MsRig()
    {
        env = static_cast<ug_envelope_ms*>(g.make(L"Multistage Env"));
        env->setSegmentSource(&list);
        out = g.tap(env, ug_envelope_ms::PN_OUT);
    }
    void start(int32_t samples)
    {
        g.defaults(env, ug_envelope_ms::kPins, ug_envelope_ms::PN_COUNT);
        g.start();
        g.run(samples);
    }
    // A new record, told to the module as the editor tells it: a "noti".
    void edit(std::vector<EnvelopeSegment> segments)
    {
        list.Publish(std::move(segments));
        Noti n;
        env->OnQueMessage(FourCC("noti"), n);
        g.run(1); // delivered as an event at the next sample
    }
    const std::vector<float>& y() const { return out->heard; }
};

// Up at 10 per second, down to the 0.5 sustain at 5 per second, release at 10.
const std::vector<EnvelopeSegment> kShape = {
    {1.0f, 10.0f, KIND_ORDINARY}, {0.5f, 5.0f, KIND_SUSTAIN}, {0.0f, 10.0f, KIND_END}};

} // namespace

TEST(MultistageEnv, WithoutARecordItStaysAtZeroAndSleeps)
{
    for (bool emptyRecord : {false, true})
    {
        MsRig rig;
        if (emptyRecord)
            rig.list.Publish({});
        rig.start(10000);
        for (float v : rig.y())
            ASSERT_EQ(v, 0.0f);
        EXPECT_FALSE(rig.env->inRunList());
    }
}

TEST(MultistageEnv, DrawnSegmentsPlayHoldAndRelease)
{
    MsRig rig;
    rig.list.Publish(Drawn(kShape));
    rig.g.player(rig.env, ug_envelope_ms::PN_GATE, GateOnUntil(20000, 30000));
    rig.start(30000);
    const auto& y = rig.y();
    const size_t top = FirstAt(y, 0, 1.0f);
    EXPECT_NEAR((double)top + 1, 4410.0, 1.0);
    const size_t hold = FirstAt(y, top, 0.5f);
    EXPECT_NEAR((double)(hold - top), 4410.0, 1.0);
    for (size_t k = hold; k < 20000; k += 97)
        ASSERT_EQ(y[k], 0.5f);
    const size_t zero = FirstAt(y, 20000, 0.0f);
    EXPECT_NEAR((double)(zero - 20000 + 1), 2205.0, 1.0);
    EXPECT_EQ(y.back(), 0.0f);
}

TEST(MultistageEnv, EditsArriveWithNotificationSeven)
{
    {
        // A segment whose level equals the present level lasts one sample.
        MsRig rig;
        rig.list.Publish(Drawn({{0.0f, 0.001f, KIND_ORDINARY}, {1.0f, 44100.0f, KIND_SUSTAIN}}));
        rig.start(64);
        const auto& y = rig.y();
        EXPECT_EQ(y[0], 0.0f); // the equal-level segment
        EXPECT_EQ(y[1], 1.0f); // the next one, one sample long
    }
    {
        // The sustain level edited while holding: reached at the segment's rate.
        MsRig rig;
        rig.list.Publish(Drawn(kShape));
        rig.start(12000);
        ASSERT_EQ(rig.y().back(), 0.5f);
        auto edited = kShape;
        edited[1].level = 0.8f;
        rig.edit(Drawn(edited));
        rig.g.run(5000);
        const auto& y = rig.y();
        const size_t reached = FirstAt(y, 12000, 0.8f);
        EXPECT_NEAR((double)(reached - 12000 + 1), 0.3 * kRate / 5.0, 2.0);
        EXPECT_GT(y[12001], y[12000]);
        EXPECT_EQ(y.back(), 0.8f);
    }
    {
        // A list shortened behind the running segment: the new end plays.
        MsRig rig;
        rig.list.Publish(Drawn({{1.0f, 100.0f, KIND_ORDINARY},
                                {0.9f, 100.0f, KIND_ORDINARY},
                                {0.8f, 100.0f, KIND_ORDINARY},
                                {0.1f, 0.5f, KIND_ORDINARY},
                                {0.5f, 1.0f, KIND_SUSTAIN}}));
        rig.start(2000); // in segment 3, a slow fall
        ASSERT_EQ(rig.env->currentSegment, 3);
        rig.edit(Drawn({{1.0f, 100.0f, KIND_ORDINARY}}));
        EXPECT_EQ(rig.env->currentSegment, 1);
        EXPECT_EQ(rig.env->lastSegment, 1);
        rig.g.run(10000);
        EXPECT_EQ(rig.y().back(), 0.0f);
    }
}

TEST(MultistageEnv, RecordsAreHeldByReferenceAndFreedOnlyByTheirList)
{
    MsRig rig;
    rig.list.Publish(Drawn(kShape));
    rig.start(128);
    const EnvelopeSegmentRecord* first = rig.env->heldRecord();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->references(), 1);
    rig.list.Publish(Drawn(kShape));
    rig.list.Publish(Drawn(kShape));
    EXPECT_EQ(rig.list.recordCount(), 3); // the held one is kept
    EXPECT_EQ(first->references(), 1);
    rig.edit(Drawn(kShape)); // the module moves to the newest
    EXPECT_NE(rig.env->heldRecord(), first);
    EXPECT_EQ(rig.env->heldRecord()->references(), 1);
    rig.list.Publish(Drawn(kShape));
    EXPECT_EQ(rig.list.recordCount(), 2); // the two newest; one of them held
    rig.g.run(128);
}

TEST(MultistageEnv, BadRecordsAndRates)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<EnvelopeSegment> many;
    for (int i = 0; i < 10000; ++i)
        many.push_back({(float)(i % 7) / 7.0f, 1000.0f, i == 5000 ? KIND_SUSTAIN : KIND_ORDINARY});
    struct Case
    {
        const char* what;
        std::vector<EnvelopeSegment> record;
        bool silent;
    };
    const Case cases[] = {
        {"empty", {}, true},
        {"one entry, no end", {{0.7f, 10.0f, KIND_ORDINARY}}, true},
        {"no end entry", {{0.7f, 1000.0f, KIND_ORDINARY}, {0.3f, 1000.0f, KIND_ORDINARY}}, false},
        {"NaN levels", {{nan, 10.0f, 0}, {nan, 10.0f, KIND_SUSTAIN}, {0.0f, 10.0f, KIND_END}}, true},
        {"rates <= 0 and NaN",
         {{1.0f, 0.0f, 0}, {0.5f, -3.0f, 0}, {0.2f, nan, KIND_SUSTAIN}, {0, nan, KIND_END}},
         false},
        {"infinite rates and levels", {{inf, inf, 0}, {0.5f, -inf, KIND_SUSTAIN}, {0, 1e30f, 2}}, false},
        {"10,000 entries without an end", many, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MsRig rig;
        rig.list.Publish(c.record);
        rig.g.player(rig.env, ug_envelope_ms::PN_GATE, GateOnUntil(30000, 60000));
        rig.start(60000);
        float peak = 0.0f;
        for (float v : rig.y())
        {
            ASSERT_TRUE(std::isfinite(v));
            peak = std::max(peak, std::fabs(v));
        }
        if (c.silent)
            EXPECT_EQ(peak, 0.0f);
        else
            EXPECT_GT(peak, 0.0f);
        EXPECT_EQ(rig.y().back(), 0.0f) << "the release ends at 0";
    }
    // A rate <= 0 or NaN is one sample, not a hold.
    MsRig rig;
    rig.list.Publish(Drawn({{1.0f, 0.0f, 0}, {0.5f, nan, 0}, {0.25f, -1.0f, KIND_SUSTAIN}}));
    rig.start(8);
    EXPECT_EQ(rig.y()[0], 1.0f);
    EXPECT_EQ(rig.y()[1], 0.5f);
    EXPECT_EQ(rig.y()[2], 0.25f);
}
