// "FloatToVolts": float values in volts become an audio signal, steps ramped
// by "Smoothing".
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "modules/synth_fixture.h"
#include "qx_vst/modules/synth/ug_float_to_volts.h"

using namespace qx;
using namespace qx::test;

namespace {

using F = ug_float_to_volts;

struct Rig
{
    SynthGraph g;
    ug_base* m;
    Tap* out;
    explicit Rig(float rate = 44100.0f, int16_t smoothing = 2) : g(rate)
    {
        m = g.make(L"FloatToVolts");
        out = g.tap(m, F::PN_VOLTS_OUT);
        // Written straight into the module before start, so the setting already holds when the
        // first value arrives and needs no pin event of its own.
        static_cast<F*>(m)->smoothing = smoothing;
    }
    // The time is an absolute sample position, not an offset into the next run, so a value has to
    // be queued before the run that covers it.
    void value(int64_t at, float volts) { m->AddPinDataEvent(at, F::PN_FLOAT_IN, DT_FLOAT, &volts, 4); }
};

TEST(FloatToVolts, TheFirstValueIsTakenAtOnceWhateverTheSmoothing)
{
    for (int16_t s : {0, 1, 2})
    {
        Rig r(44100.0f, s);
        r.value(0, 5.0f);
        r.g.start();
        r.g.run(256);
        ASSERT_EQ(r.out->heard.size(), 256u);
        // Samples are volts / 10, so 5 V reads 0.5. With smoothing 2, a ramp up from 0 would leave
        // just 0.5 / 1378 in sample 0.
        EXPECT_FLOAT_EQ(r.out->heard[0], 0.5f) << s;
        EXPECT_FLOAT_EQ(r.out->heard[255], 0.5f) << s;
    }
}

TEST(FloatToVolts, RampLengthsPerSmoothing)
{
    // trunc(rate) / 32: 1378 at 44.1 kHz, 1500 at 48 kHz; outside the list a jump.
    EXPECT_EQ(F::RampLength(0, 44100.0f), 0);
    EXPECT_EQ(F::RampLength(1, 44100.0f), 4);
    EXPECT_EQ(F::RampLength(2, 44100.0f), 1378);
    EXPECT_EQ(F::RampLength(2, 48000.0f), 1500);
    EXPECT_EQ(F::RampLength(3, 48000.0f), 0);
    EXPECT_EQ(F::RampLength(-1, 48000.0f), 0);
}

TEST(FloatToVolts, SmoothIsAStraightLineThenStaticAndAsleep)
{
    Rig r(48000.0f, 2);
    r.value(0, 0.0f);
    r.g.start();
    r.g.run(1000);
    r.value(1000, 5.0f);
    r.g.run(4000);
    const auto& y = r.out->heard;
    ASSERT_EQ(y.size(), 5000u);
    EXPECT_EQ(y[999], 0.0f);
    // The event's own sample already takes the first step: y[1000] is 0.5 / 1500, and y[2499], the
    // 1500th step, is the full 0.5.
    for (int k = 0; k < 1500; ++k)
        ASSERT_NEAR(y[(size_t)(1000 + k)], 0.5f * (float)(k + 1) / 1500.0f, 1e-5f) << k;
    EXPECT_FLOAT_EQ(y[2499], 0.5f);
    EXPECT_FLOAT_EQ(y[4999], 0.5f);
    // ST_RUN at the step, ST_STATIC where the line ends; asleep after.
    bool sawRun = false, sawStatic = false;
    for (auto [t, s] : r.out->states)
    {
        sawRun |= t == 1000 && s == ST_RUN;
        // The state change may be stamped on the last ramp sample or on the one after it.
        sawStatic |= t >= 2499 && t <= 2500 && s == ST_STATIC;
    }
    EXPECT_TRUE(sawRun);
    EXPECT_TRUE(sawStatic);
    EXPECT_TRUE(r.m->sleeping);
}

TEST(FloatToVolts, NoneJumpsAtItsSampleFastTakesFourSamples)
{
    {
        Rig r(44100.0f, 0);
        r.value(0, 1.0f);
        r.g.start();
        r.g.run(200);
        r.value(257, -3.0f);
        r.g.run(400);
        // Sample 256 must still hold the old value, so a jump moved to an earlier sample fails
        // here.
        EXPECT_FLOAT_EQ(r.out->heard[256], 0.1f);
        EXPECT_FLOAT_EQ(r.out->heard[257], -0.3f);
    }
    {
        Rig r(44100.0f, 1);
        r.value(0, 0.0f);
        r.g.start();
        r.g.run(200);
        r.value(300, 4.0f);
        r.g.run(400);
        const auto& y = r.out->heard;
        EXPECT_EQ(y[299], 0.0f);
        // 4 V over four samples is 0.1 per sample: 0.1 at 300, 0.4 at 303, and 304 shows that the
        // line stops without overshoot.
        EXPECT_FLOAT_EQ(y[300], 0.1f);
        EXPECT_FLOAT_EQ(y[302], 0.3f);
        EXPECT_FLOAT_EQ(y[303], 0.4f);
        EXPECT_FLOAT_EQ(y[304], 0.4f);
    }
}

TEST(FloatToVolts, SmoothingChangeAppliesToTheNextValueAndOutsideTheListJumps)
{
    Rig r(44100.0f, 0);
    r.value(0, 0.0f);
    r.g.start();
    r.g.run(128);
    int32_t fast = 1;
    r.m->AddPinDataEvent(128, F::PN_SMOOTHING, DT_ENUM, &fast, 4);
    r.g.run(128);
    EXPECT_EQ(r.out->heard[255], 0.0f); // alone it changes nothing
    // Smoothing 1 applies by now: 1.0 / 4 gives 0.25 at sample 300 and 1.0 at 303. The 9 set at
    // 400 has ramp length 0, so sample 500 is exactly 0.
    r.value(300, 10.0f);
    int32_t bad = 9;
    r.m->AddPinDataEvent(400, F::PN_SMOOTHING, DT_ENUM, &bad, 4);
    r.value(500, 0.0f);
    r.g.run(400);
    const auto& y = r.out->heard;
    EXPECT_FLOAT_EQ(y[300], 0.25f);
    EXPECT_FLOAT_EQ(y[303], 1.0f);
    EXPECT_FLOAT_EQ(y[499], 1.0f);
    EXPECT_EQ(y[500], 0.0f);
}

TEST(FloatToVolts, NaNKeepsTheLastValueInfinitiesStayFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Rig r(44100.0f, 2);
    r.value(0, 2.0f);
    r.g.start();
    r.g.run(128);
    r.value(200, nan);
    // 2000 samples outlast a ramp of 1378, so a NaN taken as a target would show at the end.
    r.g.run(2000);
    EXPECT_FLOAT_EQ(r.out->heard.back(), 0.2f);
    for (float v : {inf, -inf, 1e30f, -1e30f, 0.0f})
    {
        r.value(r.g.master.getSampleClock(), v);
        // 3000 samples let a ramp of 1378 finish before the next value. The closing 0.0 proves
        // that the output can return from the extremes.
        r.g.run(3000);
    }
    for (float y : r.out->heard)
        ASSERT_TRUE(std::isfinite(y));
    EXPECT_EQ(r.out->heard.back(), 0.0f);
}

} // namespace
