// "Clipper" and "Comparator": limits tested high first, a bad input held to
// the limits, the comparator's levels and which routines stream.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "modules/synth_fixture.h"
#include "qx_vst/modules/synth/ug_clipper.h"

using namespace qx;
using namespace qx::test;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Holds one module with a tap on its output. A test attaches its sources between construction and
// start(), because start() fills in the defaults and then starts the graph.
struct ClipRig
{
    SynthGraph g;
    ug_base* m;
    Tap* out;
    const InternalPin* pins;
    int32_t count;
    ClipRig(const wchar_t* id, int32_t outPlug, const InternalPin* table, int32_t n) : pins(table), count(n)
    {
        m = g.make(id);
        out = g.tap(m, outPlug);
    }
    void start(int32_t samples)
    {
        g.defaults(m, pins, count);
        g.start();
        g.run(samples);
    }
    int32_t lastState() const { return out->states.empty() ? -1 : out->states.back().second; }
};

} // namespace

// Runs each case with a constant and with a streamed input against the same expected voltage. The
// factor 0.1 turns volts into sample values, so 7 V goes in as 0.7 and the 5 V limit comes out as
// 0.5.
TEST(Clipper, LimitsStaticAndStreaming)
{
    struct Case
    {
        float x, hi, lo; // volts
        float y;
    };
    const Case cases[] = {
        {0, 5, -2, 0},    {7, 5, -2, 5},      {-3, 5, -2, -2},    {4.9f, 5, -2, 4.9f},
        {2, 1, 3, 1},     {0, 1, 3, 3},                           // lo above hi: high tested first
        {kNaN, 5, -2, 0}, {kNaN, 1, 3, 3},    {kNaN, -1, -3, -1}, // NaN counts as 0 V
        {kInf, 5, -2, 5}, {-kInf, 5, -2, -2}, {1e30f, 5, -2, 5},  {-1e30f, 5, -2, -2},
    };
    for (bool streaming : {false, true})
        for (const Case& c : cases)
        {
            ClipRig rig(L"Clipper", ug_clipper::PN_OUTPUT, ug_clipper::kPins, ug_clipper::PN_COUNT);
            if (streaming)
                rig.g.player(rig.m, ug_clipper::PN_INPUT, {c.x * 0.1f});
            else
                rig.g.constant(rig.m, ug_clipper::PN_INPUT, c.x * 0.1f);
            rig.g.constant(rig.m, ug_clipper::PN_HI, c.hi * 0.1f);
            rig.g.constant(rig.m, ug_clipper::PN_LO, c.lo * 0.1f);
            rig.start(256);
            SCOPED_TRACE(std::to_string(c.x) + " in " + std::to_string(c.lo) + ".." + std::to_string(c.hi) +
                         (streaming ? " streaming" : " static"));
            EXPECT_FLOAT_EQ(rig.out->heard.back(), c.y * 0.1f);
            // A constant input must leave the output static and the module off the run list. A
            // player, even one given a single sample, must keep it running.
            EXPECT_EQ(rig.lastState(), streaming ? ST_RUN : ST_STATIC);
            EXPECT_EQ(rig.m->inRunList(), streaming);
        }
}

TEST(Clipper, DefaultsGiveAStaticZero)
{
    ClipRig rig(L"Clipper", ug_clipper::PN_OUTPUT, ug_clipper::kPins, ug_clipper::PN_COUNT);
    rig.start(512);
    EXPECT_EQ(rig.out->heard.back(), 0.0f);
    EXPECT_EQ(rig.lastState(), ST_STATIC);
    EXPECT_FALSE(rig.m->inRunList());
}

TEST(Clipper, StreamingLimitsPerSample)
{
    ClipRig rig(L"Clipper", ug_clipper::PN_OUTPUT, ug_clipper::kPins, ug_clipper::PN_COUNT);
    std::vector<float> x, hi;
    for (int k = 0; k < 400; ++k)
    {
        x.push_back(0.6f * std::sin(k * 0.1f));
        hi.push_back(0.3f + 0.2f * std::sin(k * 0.023f));
    }
    rig.g.player(rig.m, ug_clipper::PN_INPUT, x);
    rig.g.player(rig.m, ug_clipper::PN_HI, hi);
    rig.start(400);
    for (size_t k = 0; k < 400; ++k)
    {
        // PN_LO gets no source, so the -0.2 floor is the limit the module uses when that pin is
        // left alone. The upper limit swings between 0.1 and 0.5 and must act on the very same
        // sample.
        const float y = x[k] > hi[k] ? hi[k] : (x[k] < -0.2f ? -0.2f : x[k]);
        ASSERT_EQ(rig.out->heard[k], y) << k;
    }
}

TEST(Comparator, UnconnectedIsLowAndStatic)
{
    ClipRig rig(L"Comparator", ug_comparator::PN_OUTPUT, ug_comparator::kPins, ug_comparator::PN_COUNT);
    rig.start(512);
    EXPECT_FLOAT_EQ(rig.out->heard.back(), -0.5f);
    EXPECT_EQ(rig.lastState(), ST_STATIC);
    EXPECT_FALSE(rig.m->inRunList());
}

TEST(Comparator, EachStreamingRoadComparesPerSample)
{
    // A streams, B streams, or both; NaN and equal inputs give the low level.
    std::vector<float> a, b;
    for (int k = 0; k < 300; ++k)
    {
        a.push_back(0.1f * std::sin(k * 0.2f));
        b.push_back(0.05f * std::cos(k * 0.07f));
    }
    // NaN makes a > b false on either side, infinity at 11 gives high and -1e30 at 12 gives low
    // where A streams. Index 21 is a tie only when both inputs stream.
    a[10] = kNaN;
    a[11] = kInf;
    a[12] = -1e30f;
    b[20] = kNaN;
    b[21] = a[21];
    for (int road = 0; road < 3; ++road)
    {
        ClipRig rig(L"Comparator", ug_comparator::PN_OUTPUT, ug_comparator::kPins, ug_comparator::PN_COUNT);
        // Road 0 streams only A, road 1 only B, road 2 both; an input that does not stream is held
        // at 0 V.
        const bool aRuns = road != 1, bRuns = road != 0;
        if (aRuns)
            rig.g.player(rig.m, ug_comparator::PN_A, a);
        else
            rig.g.constant(rig.m, ug_comparator::PN_A, 0.0f);
        if (bRuns)
            rig.g.player(rig.m, ug_comparator::PN_B, b);
        else
            rig.g.constant(rig.m, ug_comparator::PN_B, 0.0f);
        rig.start(300);
        EXPECT_EQ(rig.lastState(), ST_RUN);
        for (size_t k = 0; k < 300; ++k)
        {
            const float ak = aRuns ? a[k] : 0.0f, bk = bRuns ? b[k] : 0.0f;
            ASSERT_FLOAT_EQ(rig.out->heard[k], ak > bk ? 0.5f : -0.5f) << "road " << road << " " << k;
        }
    }
}

TEST(Comparator, NewLevelAppliesFromItsSample)
{
    ClipRig rig(L"Comparator", ug_comparator::PN_OUTPUT, ug_comparator::kPins, ug_comparator::PN_COUNT);
    std::vector<float> a;
    for (int k = 0; k < 2048; ++k)
        a.push_back(k % 2 ? 0.1f : -0.1f); // 1 V and -1 V in turn
    rig.g.player(rig.m, ug_comparator::PN_A, a);
    rig.g.constant(rig.m, ug_comparator::PN_B, 0.0f);
    rig.start(200);
    // The change is due 51 samples past the clock, inside the next run of 256. From a clock of 200
    // that is entry 251 of heard, and entries 241 to 260 are checked.
    const int64_t at = rig.g.master.getSampleClock() + 51;
    const float two = 2.0f;
    rig.m->AddPinDataEvent(at, ug_comparator::PN_HI_OUT, DT_FLOAT, &two, 4);
    rig.g.run(256);
    const auto& y = rig.out->heard;
    for (size_t k = (size_t)at - 10; k < (size_t)at + 10; ++k)
    {
        // Odd samples carry 1 V and give the high level, 0.5 before the event and 0.2 (2 V) from
        // its own sample on. Even samples must stay at -0.5 throughout.
        const float high = k < (size_t)at ? 0.5f : 0.2f;
        ASSERT_FLOAT_EQ(y[k], k % 2 ? high : -0.5f) << k;
    }
}
