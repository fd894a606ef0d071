// "Slider": the patch value in volts becomes "Signal Out" at signal scale,
// the stored value at once, later changes ramped by the control's kind.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/patch_automation_rig.h"
#include "modules/synth_fixture.h"
#include "qx_vst/modules/control/ug_patch_param_setter.h"
#include "qx_vst/modules/control/ug_slider.h"

using namespace qx;
using namespace qx::test;

namespace {

using S = ug_slider;

// One "Slider" in its own graph, with a tap that records the samples and state changes of its
// output. A value queued before g.start() acts as the stored one; those queued after it are
// changes made while running.
struct Rig
{
    SynthGraph g;
    S* m;
    Tap* out;
    explicit Rig(float rate = 44100.0f, int16_t appearance = SA_VERT_SLIDER) : g(rate)
    {
        m = static_cast<S*>(g.make(L"Slider"));
        m->CreateAllPlugStorage();
        out = g.tap(m, S::PN_SIGNAL_OUT);
        // Written straight to the member, with no pin event, so the kind is already set when the
        // first value is handled.
        m->appearance = appearance;
    }
    void value(int64_t at, float volts) { m->AddPinDataEvent(at, S::PN_PATCH_VALUE_IN, DT_FLOAT, &volts, 4); }
};

TEST(Slider, TheStoredValueJumpsAtTimeZeroWhateverTheKind)
{
    for (int16_t a : {1, 4, 9})
    {
        Rig r(44100.0f, a);
        r.value(0, 5.0f);
        r.g.start();
        r.g.run(512);
        ASSERT_EQ(r.out->heard.size(), 512u);
        // 5 V comes out as 0.5, a tenth of the voltage, and sample 0 must already hold it exactly.
        EXPECT_EQ(r.out->heard[0], 0.5f) << a;
        EXPECT_EQ(r.out->heard[511], 0.5f) << a;
        for (auto [t, s] : r.out->states)
            EXPECT_NE(s, ST_RUN) << "no ramp at start-up, kind " << a;
        EXPECT_TRUE(r.m->sleeping) << a;
    }
}

// Each kind goes from 2 V to 6 V at sample 1000, and the shape, the length and the reported states
// of the ramp are checked.
TEST(Slider, ChangesRampByKindThenSettleAndSleep)
{
    struct Case
    {
        int16_t appearance;
        float rate;
        // In samples, with the one that lands on the target included. The rate loses its fraction
        // first: 22050.5 becomes 22050, and 22050 / 32 gives 689.
        int32_t length;
    };
    // Buttons in 4 samples; sliders, knobs, "Small Button (Toggle)" and
    // "None" in trunc(rate) / 32.
    const std::vector<Case> cases = {
        {SA_BUTTON, 44100.0f, 4},         {SA_BUTTON_TOGGLE, 44100.0f, 4},
        {SA_PLAIN_BUTTON, 48000.0f, 4},   {SA_SMALL_BUTTON, 44100.0f, 4},
        {SA_NONE, 44100.0f, 1378},        {SA_PLAIN_SLIDER, 44100.0f, 1378},
        {SA_VERT_SLIDER, 44100.0f, 1378}, {SA_KNOB, 48000.0f, 1500},
        {SA_SMALL_KNOB, 44100.0f, 1378},  {SA_SMALL_BUTTON_TOGGLE, 44100.0f, 1378},
        {SA_HORIZ_SLIDER, 22050.5f, 689},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "appearance " << c.appearance << " at " << c.rate);
        EXPECT_EQ(S::RampLength(c.appearance, c.rate), c.length);
        Rig r(c.rate, c.appearance);
        r.value(0, 2.0f);
        r.g.start();
        r.g.run(1000);
        r.value(1000, 6.0f);
        // Longer than the longest ramp here (1500 samples), so the end of the recording shows the
        // settled value.
        r.g.run(4000);
        const std::vector<float>& y = r.out->heard;
        ASSERT_EQ(y.size(), 5000u);
        EXPECT_FLOAT_EQ(y[999], 0.2f);
        // A straight line from 0.2 reaching 0.6 on its last sample.
        for (int32_t k = 0; k < c.length; ++k)
            ASSERT_NEAR(y[(size_t)(1000 + k)], 0.2f + 0.4f * (float)(k + 1) / (float)c.length, 1e-5f) << k;
        // Exact, unlike the tolerance along the line: rounding gathered over the ramp must not
        // remain in the value that is held.
        EXPECT_EQ(y[(size_t)(1000 + c.length - 1)], 0.6f);
        EXPECT_EQ(y[4999], 0.6f);
        bool run = false, settled = false;
        for (auto [t, s] : r.out->states)
        {
            // ST_RUN is stamped with the ramp's first sample and ST_STATIC with its last, so a
            // ramp of 4 settles at 1003, not 1004.
            run |= t == 1000 && s == ST_RUN;
            settled |= t == 1000 + c.length - 1 && s == ST_STATIC;
        }
        EXPECT_TRUE(run);
        EXPECT_TRUE(settled);
        EXPECT_TRUE(r.m->sleeping);
    }
}

TEST(Slider, OtherPinsLeaveTheOutputAlone)
{
    Rig r;
    r.value(0, 5.0f);
    r.g.start();
    r.g.run(512);
    // The count shows a state sent again even when the samples stay the same.
    const size_t states = r.out->states.size();
    // The held 5 V lies outside this range, so an output limited to it would drop to 0.3 and be
    // noticed.
    const float lo = -3.0f, hi = 3.0f;
    const int64_t at = r.g.master.getSampleClock() + 7;
    r.m->AddPinDataEvent(at, S::PN_LO_VALUE, DT_FLOAT, &lo, 4);
    r.m->AddPinDataEvent(at, S::PN_HI_VALUE, DT_FLOAT, &hi, 4);
    for (int32_t pin : {S::PN_APPEARANCE, S::PN_CHANNEL, S::PN_CONTROLLER_ID, S::PN_NRPN})
    {
        const int32_t v = 4;
        r.m->AddPinDataEvent(at, pin, DT_ENUM, &v, 4);
    }
    for (int32_t pin : {S::PN_SHOW_READOUT, S::PN_SHOW_TITLE, S::PN_IGNORE_PROGRAM_CHANGE})
    {
        const int32_t v = 0;
        r.m->AddPinDataEvent(at, pin, DT_BOOL, &v, 4);
    }
    r.g.run(1024);
    EXPECT_EQ(r.out->states.size(), states);
    for (size_t i = 0; i < r.out->heard.size(); ++i)
        ASSERT_EQ(r.out->heard[i], 0.5f) << i;
    EXPECT_EQ(r.m->appearance, SA_BUTTON);
    EXPECT_EQ(r.m->midiControllerId, 4);
    EXPECT_TRUE(r.m->sleeping);
    // The new kind is a button's: the next change ramps over 4 samples.
    r.value(r.g.master.getSampleClock(), 0.0f);
    // Taken before the run, so it indexes the ramp's first sample. From 0.5 to 0 in 4 steps the
    // output reads 0.375, 0.25, 0.125, 0.
    const size_t from = r.out->heard.size();
    r.g.run(128);
    EXPECT_FLOAT_EQ(r.out->heard[from], 0.375f);
    EXPECT_EQ(r.out->heard[from + 3], 0.0f);
}

// The cases share one rig and their order matters: the first NaN must keep the 0.1 of the opening
// 1 V, the second the -1e29 left by the case before it.
TEST(Slider, BadValuesKeepTheOutputFiniteAndTheNextValueLands)
{
    Rig r;
    r.value(0, 1.0f);
    r.g.start();
    r.g.run(256);
    const float nan = std::nanf("");
    const float inf = INFINITY;
    struct Case
    {
        float in, expect;
    };
    // NaN keeps the last value; beyond 1e30 V is 1e30 V.
    for (Case c : {Case{nan, 0.1f}, Case{inf, 1e29f}, Case{-inf, -1e29f}, Case{1e30f, 1e29f},
                   Case{-1e30f, -1e29f}, Case{nan, -1e29f}, Case{3.0f, 0.3f}})
    {
        r.value(r.g.master.getSampleClock(), c.in);
        // Outlasts the 1378-sample ramp of the rig's default kind, so the last sample heard is the
        // settled one.
        r.g.run(4096);
        EXPECT_FLOAT_EQ(r.out->heard.back(), c.expect) << c.in;
        // Goes over everything heard so far, so the samples within the ramps between huge values
        // are checked too.
        for (float y : r.out->heard)
            ASSERT_TRUE(std::isfinite(y));
    }
    EXPECT_FLOAT_EQ(r.m->outputTarget(), 0.3f);
}

// The parameter road: a stored value per program, delivered by the setter.
TEST(Slider, StoredValueAtOnceProgramChangeRampsFromItsSample)
{
    AutomationRig rig;
    auto* slider = rig.add<S>();
    auto* tap = rig.add<Tap>();
    ug_base::Connect(slider->plugs[S::PN_SIGNAL_OUT], tap->plugs[0]);
    DspParameterDescription d;
    d.datatype = DT_FLOAT;
    dsp_patch_parameter_base* p = rig.manager->CreateParameter(d);
    p->setRangeMaximum(10.0);
    // In volts, one per program: 0.5 and 0.25 at the output.
    const float values[2] = {5.0f, 2.5f};
    for (int32_t k = 0; k < 2; ++k)
        p->setStoreValue(&values[k], 4, k, 0);
    auto* setter = dynamic_cast<ug_patch_param_setter*>(rig.root->getPatchParameterSetter());
    ASSERT_NE(setter, nullptr);
    UPlug* in = slider->plugs[S::PN_PATCH_VALUE_IN];
    in->flags |= PF_PARAMETER;
    setter->ConnectParameter(p->handle, in);
    rig.shell.programs = 2;
    rig.start();
    rig.manager->Initialise();
    rig.run(128);
    ASSERT_EQ(tap->heard.size(), 128u);
    EXPECT_EQ(tap->heard[0], 0.5f);
    rig.run(2048);
    EXPECT_TRUE(slider->sleeping);
    // A MIDI program change to program 1 at sample 2216, inside the block that covers 2176 to
    // 2303.
    rig.midi(2176 + 40, {0xC0, 1});
    for (int k = 0; k < 24; ++k)
        rig.run(128);
    // A program's values arrive at the end of the internal block the change
    // falls in; the ramp starts there and runs 1378 samples.
    const std::vector<float>& y = tap->heard;
    // The ramp's first sample has already moved off 0.5, so the first one that differs marks its
    // start.
    size_t start = 0;
    while (start < y.size() && y[start] == 0.5f)
        ++start;
    ASSERT_LT(start, y.size());
    EXPECT_EQ(start, 2304u);
    EXPECT_FLOAT_EQ(y[start], 0.5f - 0.25f / 1378.0f);
    EXPECT_EQ(y[start + 1377], 0.25f);
    // The last sample but one is still above the target, so the ramp does not end early.
    EXPECT_GT(y[start + 1376], 0.25f);
    EXPECT_EQ(y.back(), 0.25f);
    EXPECT_TRUE(slider->sleeping);
}

} // namespace
