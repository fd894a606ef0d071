// "LED Indicator" and "Peak Meter": display values published on "patchValue"
// per tick (a sixth of a second), and through a patch parameter.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <limits>
#include <vector>

#include "modules/patch_automation_rig.h"
#include "modules/synth_fixture.h"
#include "support/counting_allocator.h"
#include "qx_vst/modules/synth/ug_led.h"

using namespace qx;
using namespace qx::test;

namespace {

// Keeps each value sent to its float input, with its time.
struct ValueTap : ug_base
{
    float v = 0.0f;
    std::vector<std::pair<int64_t, float>> got;
    ValueTap()
    {
        setIdle();
        // Keeps push_back from allocating during the counting test, up to 1024 values.
        got.reserve(1024);
    }
    ug_base* Create() override { return new ValueTap(); }
    void CreateFixedPlugs() override { AddPlug(DR_IN, DT_FLOAT, &v); }
    void OnPlugStateChange(int64_t t, UPlug*, int32_t) override { got.push_back({t, v}); }
};

// Both modules are the same class, ug_led, and the id passed in selects which one is made. The tap
// is connected before start, so it also hears the value sent at time 0.
struct Rig
{
    SynthGraph g;
    ug_led* m;
    ValueTap* tap;
    explicit Rig(const wchar_t* id, float rate = 44100.0f) : g(rate)
    {
        m = static_cast<ug_led*>(g.make(id));
        tap = g.add<ValueTap>();
        ug_base::Connect(m->plugs[ug_led::PN_PATCH_VALUE], tap->plugs[0]);
    }
};

// 441 Hz at 44.1 kHz is exactly 100 samples per cycle, so the peak falls on a sample and an
// interval of 7350 holds many of them. Samples from silentFrom on stay 0.
std::vector<float> Sine(float volts, size_t length, size_t silentFrom)
{
    std::vector<float> s(length, 0.0f);
    for (size_t i = 0; i < silentFrom && i < length; ++i)
        s[i] = volts * 0.1f * (float)std::sin(2.0 * std::numbers::pi * 441.0 * (double)i / 44100.0);
    return s;
}

TEST(LedIndicator, LightsWithinTheSliceAndGoesDarkAfterAWholeTickBelow)
{
    Rig r(L"LED Indicator");
    std::vector<float> in(40000, 0.0f);
    // Just above the threshold of 0.3333 for samples 1000 to 1099.
    std::fill(in.begin() + 1000, in.begin() + 1100, 0.34f);
    r.g.player(r.m, ug_led::PN_SIGNAL_IN, in);
    r.g.constant(r.m, ug_led::PN_THRESHOLD, 0.3333f);
    r.g.start();
    r.g.run(40000);
    EXPECT_EQ(r.m->tickInterval(), 7350);
    // Dark at the first tick (time 0), lit at the crossing, dark at the first
    // tick after a whole interval below (1100 + 7350 lies before 14700).
    const std::vector<std::pair<int64_t, float>> want = {{0, 0.0f}, {1000, 1000.0f}, {14700, 0.0f}};
    // The tick at 7350 comes 6250 samples after the fall, less than a whole interval, so it sends
    // nothing and the light stays on. Lit is published as 1000 and dark as 0.
    EXPECT_EQ(r.tap->got, want);
}

TEST(LedIndicator, StaticInputOneMoreTickThenAsleepAndWokenByAValue)
{
    Rig r(L"LED Indicator");
    TestSource* in = r.g.constant(r.m, ug_led::PN_SIGNAL_IN, 0.0f);
    r.g.constant(r.m, ug_led::PN_THRESHOLD, 0.3333f);
    r.g.start();
    // Reaches past the second tick at 7350, which finds nothing changed and schedules no other.
    r.g.run(7350 + 512);
    EXPECT_FALSE(r.m->isArmed());
    EXPECT_TRUE(r.m->sleeping);
    // The source changes at the current clock, so the lit value must carry this very time although
    // no tick was pending.
    const int64_t at = r.g.master.getSampleClock();
    set(in, 0.5f);
    r.g.run(256);
    ASSERT_EQ(r.tap->got.size(), 2u);
    EXPECT_EQ(r.tap->got[1].first, at);
    EXPECT_EQ(r.tap->got[1].second, 1000.0f);
    // Dark again a tick after it fell, and asleep one tick later.
    set(in, 0.0f);
    // Three intervals leave room for the tick that turns it dark and for the one after it, which
    // lets the module sleep.
    r.g.run(3 * 7350);
    ASSERT_EQ(r.tap->got.size(), 3u);
    EXPECT_EQ(r.tap->got[2].second, 0.0f);
    EXPECT_TRUE(r.m->sleeping);
}

TEST(LedIndicator, NaNAndInfinitiesNeverLightAWrongWay)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float in, threshold;
        bool lit;
    };
    // A comparison with NaN is false, so NaN on either side stays dark. The equal pair of 1e30
    // shows that the input must exceed the threshold, not merely reach it.
    const Case cases[] = {{nan, 0.3333f, false},  {0.5f, nan, false},    {inf, 0.3333f, true},
                          {-inf, 0.3333f, false}, {1e30f, 1e30f, false}, {1e30f, -1e30f, true}};
    for (const Case& c : cases)
    {
        Rig r(L"LED Indicator");
        r.g.constant(r.m, ug_led::PN_SIGNAL_IN, c.in);
        r.g.constant(r.m, ug_led::PN_THRESHOLD, c.threshold);
        r.g.start();
        // Shorter than a tick interval, so a lit result has to come from the comparison at the
        // start and not from a later tick.
        r.g.run(512);
        ASSERT_FALSE(r.tap->got.empty());
        EXPECT_EQ(r.tap->got.back().second, c.lit ? 1000.0f : 0.0f) << c.in << " " << c.threshold;
    }
}

TEST(PeakMeter, FiveVoltSineShowsOneThenFallsHalfPerTickToTheFloor)
{
    Rig r(L"Peak Meter");
    // The silence begins at 14800, 100 samples after the tick at 14700. That one cycle still gives
    // the interval a full peak, so the tick at 22050 holds 1.0 and the first fall is at 29400.
    r.g.player(r.m, 0, Sine(5.0f, 44100 * 2, 14800));
    r.g.start();
    r.g.run(44100 * 2);
    // Floor at time 0, 1.0 at the first tick with the sine, then down by
    // 0.5 per tick once a tick has started on silence.
    const std::vector<std::pair<int64_t, float>> want = {{0, -10.0f},   {7350, 10.0f},  {29400, 5.0f},
                                                         {36750, 0.0f}, {44100, -5.0f}, {51450, -10.0f}};
    // Must come before the loop, which indexes both lists. It also proves that nothing more is
    // sent after the floor is reached at 51450.
    ASSERT_EQ(r.tap->got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k)
    {
        EXPECT_EQ(r.tap->got[k].first, want[k].first) << k;
        EXPECT_NEAR(r.tap->got[k].second, want[k].second, 1e-4f) << k;
    }
}

TEST(PeakMeter, ConstantInputsByTheFormula)
{
    // Linear shows twice the peak (in samples): 2.5 V is 0.5, 5 V is 1.0;
    // the signed peak -3 V settles at -0.6, falling 0.5 per tick; decibel
    // response floors a negative peak at -1.0.
    struct Case
    {
        float volts;
        int16_t response;
        std::vector<float> shown;
    };
    // The first entry is the value at time 0: 0 for response 1 and -1.0 for response 0. For -3 V
    // the target is 2 x -0.3 = -0.6, but one tick falls by 0.5 at most, so -0.5 comes first.
    const Case cases[] = {
        {2.5f, 1, {0.0f, 0.5f}},
        {5.0f, 1, {0.0f, 1.0f}},
        {-3.0f, 1, {0.0f, -0.5f, -0.6f}},
        {-3.0f, 0, {-1.0f}},
        {5.0f, 0, {-1.0f, 1.0f}},
        // 2.5 V peak is -6 dB: 1 - 6.02 / 40
        {2.5f, 0, {-1.0f, 0.849485f}},
    };
    for (const Case& c : cases)
    {
        Rig r(L"Peak Meter");
        *r.m->plugs[ug_led::PN_RESPONSE]->valueAs<int16_t>() = c.response;
        r.g.constant(r.m, 0, c.volts * 0.1f);
        r.g.start();
        // Ten intervals, more than any case needs to settle, so a late extra value would show in
        // the count.
        r.g.run(10 * 7350);
        ASSERT_EQ(r.tap->got.size(), c.shown.size()) << c.volts << " " << c.response;
        for (size_t k = 0; k < c.shown.size(); ++k)
            EXPECT_NEAR(r.tap->got[k].second, 10.0f * c.shown[k], 1e-4f) << c.volts << " " << k;
        EXPECT_FALSE(r.m->isArmed()) << "settled: no more ticks";
    }
}

TEST(PeakMeter, PeakScanSkipsNaNAndFarOutValuesStayFiniteAndFall)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (int16_t response : {0, 1})
    {
        Rig r(L"Peak Meter");
        *r.m->plugs[ug_led::PN_RESPONSE]->valueAs<int16_t>() = response;
        // Twelve seconds are 72 ticks, enough to fall by 36 at 0.5 per tick.
        std::vector<float> in(44100 * 12, 0.0f);
        for (size_t i = 0; i < 7350; ++i)
            in[i] = nan;
        // The one number in the first interval. A scan that let NaN replace its running peak would
        // lose it.
        in[100] = 0.5f; // a 5 V peak among NaN
        // The infinities fall in the second interval and 1e30 in the third, so their effects reach
        // separate ticks.
        in[8000] = inf;
        in[8001] = -inf;
        in[16000] = 1e30f;
        in[16001] = nan;
        r.g.player(r.m, 0, in);
        r.g.start();
        r.g.run((int32_t)in.size());
        // Guards the access to got[1], which is the value of the first tick after the NaN stretch.
        ASSERT_GE(r.tap->got.size(), 3u);
        EXPECT_NEAR(r.tap->got[1].second, 10.0f, 1e-4f) << "NaN skipped";
        for (auto [t, v] : r.tap->got)
            ASSERT_TRUE(std::isfinite(v)) << t;
        // Silence after the spikes: back down to the floor or to 0 in time.
        EXPECT_EQ(r.tap->got.back().second, response == 0 ? -10.0f : 0.0f);
    }
}

TEST(PeakMeter, TicksAtLeastOneSampleApartAtAnyRate)
{
    for (float rate : {1.0f, 5.0f, 6.0f, 96000.0f})
    {
        Rig r(L"Peak Meter", rate);
        r.g.player(r.m, 0, Sine(5.0f, 1024, 1024));
        r.g.start();
        r.g.run(256);
        // Rates 1 and 5 divide to 0 and are raised to 1, since an interval of 0 would put the next
        // tick on the same sample. 6 gives 1 and 96000 gives 16000.
        EXPECT_EQ(r.m->tickInterval(), std::max(1, (int32_t)rate / 6)) << rate;
    }
}

TEST(LedIndicator, ValuesReachTheirPatchParameter)
{
    AutomationRig rig;
    dsp_patch_parameter_base* p = rig.param(kAutomationNone);
    // Matches the lit value of 1000, so a lit LED reads as 1.0 when normalised.
    p->setRangeMaximum(1000.0);
    auto* led = rig.add<ug_led>();
    p->ConnectPlug(led->plugs[ug_led::PN_PATCH_VALUE]);
    auto* src = rig.add<TestSource>();
    // A source that is not running is a static input, so the LED has to light from the value
    // alone.
    src->running = false;
    src->value = 0.5f;
    ug_base::Connect(src->plugs[0], led->plugs[ug_led::PN_SIGNAL_IN]);
    auto* th = rig.add<TestSource>();
    th->running = false;
    th->value = 0.3333f;
    ug_base::Connect(th->plugs[0], led->plugs[ug_led::PN_THRESHOLD]);
    rig.start();
    rig.run(256);
    EXPECT_FLOAT_EQ(p->getValueNormalised(0), 1.0f);
}

TEST(LedAndMeter, TicksAndPublishingAllocateNothing)
{
    for (const wchar_t* id : {L"LED Indicator", L"Peak Meter"})
    {
        Rig r(id);
        // On for a tick, off for two, so every tick publishes something.
        std::vector<float> in(44100 * 3, 0.0f);
        // One interval on and two off: the LED has time to go dark again and the meter time to
        // fall.
        for (size_t i = 0; i < in.size(); ++i)
            if ((i / 7350) % 3 == 0)
                in[i] = 0.5f;
        r.g.player(r.m, 0, in);
        // The LED has an audio input at plug 1 for its threshold. A module without one there gets
        // no constant.
        if (r.m->plugs.size() > 1 && r.m->plugs[1]->datatype == DT_FSAMPLE)
            r.g.constant(r.m, ug_led::PN_THRESHOLD, 0.3333f);
        r.g.start();
        // A first second lets start-up finish before counting begins.
        r.g.run(44100);
        const size_t before = r.tap->got.size();
        long allocations = 0;
        {
            AllocationCounter counter;
            r.g.run(44100);
            // Copied out so that the counter is gone before the checks below run, as their
            // messages may allocate.
            allocations = counter.count();
        }
        // Makes sure that values were published during the counted second, as an idle module would
        // allocate nothing either.
        EXPECT_GT(r.tap->got.size(), before + 2) << id;
        EXPECT_EQ(allocations, 0) << id;
    }
}

} // namespace
