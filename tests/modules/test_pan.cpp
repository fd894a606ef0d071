// "Pan" and "X-Mix": the three fade laws at and beyond the ends, the volume
// curve, which outputs go static, laws switched mid-stream, and bad values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "modules/synth_fixture.h"
#include "qx_vst/modules/synth/ug_cross_fade.h"
#include "qx_vst/modules/synth/ug_pan.h"
#include "qx_vst/modules/synth/ug_vca.h"
#include "support/counting_allocator.h"

using namespace qx;
using namespace qx::test;

namespace {

// Small synth graphs are built around a pan or a mix module, run for a set number of samples, and
// what the taps recorded is compared with gains worked out here in double precision. Position
// turns a control into a place from 0 to 1 and LawGain turns that place into a gain; the tests for
// both modules share this reference. A rig is constructed with its law, then sources are attached,
// then start runs it. The recording begins at clock 0, so a sample's clock time is also its index
// in heard, which the law-change tests rely on.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The gain a law gives a position a = 0.5 - control held to 0..1: the law's
// formula at 512 steps per unit, read between the steps in a straight line.
double LawGain(int law, double a)
{
    // Law 1 is the sine over a quarter turn; any number other than 0 and 1 falls through to the
    // square root, so 7 and -3 are expected to behave as 2.
    auto f = [law](double u) { return law == 1 ? std::sin(u * 1.5707964) : std::sqrt(u); };
    if (law == 0)
        return a;
    // The straight line matters near silence: at a = 1/1024, x is 0.5, and the root law gives half
    // of sqrt(1/512), about 0.0221, where the true root is 0.03125. Comparing with the exact root
    // would fail there. At a = 1 the fraction is 0, so the entry past the end adds nothing.
    const double x = 512.0 * a;
    const double j = std::floor(x);
    return f(j / 512.0) + (f((j + 1.0) / 512.0) - f(j / 512.0)) * (x - j);
}
double Position(double control)
{
    // The test is written as "not greater than 0" so that NaN, which fails every comparison, lands
    // on 0 together with controls of 0.5 and above. For the pan that means hard right.
    const double a = 0.5 - control;
    return !(a > 0.0) ? 0.0 : (a < 1.0 ? a : 1.0);
}

// An output that never announces a state: its receiver sees ST_STOP.
struct MixSilence : ug_base
{
    float* out = nullptr;
    ug_base* Create() override { return new MixSilence(); }
    void CreateFixedPlugs() override { AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out); }
};

// A pan module with a tap on both outputs. Sources must be attached between the constructor and
// start, because start fills in the pin defaults and sets the graph running.
struct PanRig
{
    SynthGraph g;
    ug_pan* pan;
    Tap* left;
    Tap* right;
    explicit PanRig(int law)
    {
        pan = static_cast<ug_pan*>(g.make(L"Pan"));
        left = g.tap(pan, ug_pan::PN_LEFT);
        right = g.tap(pan, ug_pan::PN_RIGHT);
        pan->plugs[ug_pan::PN_FADE_LAW]->SetDefaultFromText(std::to_string(law));
    }
    void start(int32_t samples)
    {
        g.defaults(pan, ug_pan::kPins, ug_pan::PN_COUNT);
        g.start();
        g.run(samples);
    }
    // Gives the state most recently announced to the tap, or -1 when it was told of none.
    static int32_t lastState(const Tap* t) { return t->states.empty() ? -1 : t->states.back().second; }
};

} // namespace

TEST(Pan, StaticPositionsUnderEachLaw)
{
    // Volume 10 V: the factor is 1, so the outputs are the law's gains.
    struct Case
    {
        float control; // units of 10 V
        double left, right;
    };
    const double r2 = std::sqrt(0.5);
    for (int law : {0, 1, 2, 7}) // 7: outside the list reads the square-root law
    {
        // At the middle a is 0.5, which falls exactly on step 256, so no reading error enters.
        // Sine and root both give about 0.7071 there, the linear law 0.5.
        const double mid = law == 0 ? 0.5 : r2;
        const Case cases[] = {
            {0.0f, mid, mid},
            {0.5f, 0.0, 1.0},
            {-0.5f, 1.0, 0.0},
            {0.8f, 0.0, 1.0},
            {-0.8f, 1.0, 0.0},
            {kNaN, 0.0, 1.0},
            {kInf, 0.0, 1.0},
            {-kInf, 1.0, 0.0},
            {1e30f, 0.0, 1.0},
            {0.25f, LawGain(law, 0.25), LawGain(law, 0.75)},
            {-0.13f, LawGain(law, 0.63), LawGain(law, 0.37)},
        };
        // A new rig for every case keeps gains and states from carrying over. At -0.13, a is 0.63
        // and x is 322.56, so this case reads between two steps, while 0.25 falls exactly on step
        // 128.
        for (const Case& c : cases)
        {
            PanRig rig(law);
            rig.g.player(rig.pan, ug_pan::PN_INPUT, {0.5f});
            rig.g.constant(rig.pan, ug_pan::PN_PAN, c.control);
            rig.g.constant(rig.pan, ug_pan::PN_VOLUME, 1.0f);
            rig.start(256);
            SCOPED_TRACE("law " + std::to_string(law) + " at " + std::to_string(c.control));
            // The gains are checked apart from the sound, so a failure shows whether the law or
            // its use is wrong. The sound's tolerance is half as wide because the input is 0.5.
            EXPECT_NEAR(rig.pan->getLeftGain(), c.left, 2e-5);
            EXPECT_NEAR(rig.pan->getRightGain(), c.right, 2e-5);
            EXPECT_NEAR(rig.left->heard.back(), 0.5 * c.left, 1e-5);
            EXPECT_NEAR(rig.right->heard.back(), 0.5 * c.right, 1e-5);
        }
    }
}

TEST(Pan, VolumeReadsTheDecibelCurve)
{
    struct Case
    {
        float volume;
        double factor;
    };
    const Case cases[] = {
        {1.0f, 1.0},
        {0.8f, DecibelCurveGain(0.8)}, // about 0.408
        {0.5f, DecibelCurveGain(0.5)},
        {0.0f, 0.0},
        {-0.4f, 0.0},
        {kNaN, 0.0}, // silence, not a NaN index
        {-kInf, 0.0},
        {kInf, DecibelCurveGain(3.0)}, // past 30 V: entry 1200
        {1e30f, DecibelCurveGain(3.0)},
    };
    EXPECT_NEAR(DecibelCurveGain(0.8), 0.408, 0.001);
    // Each volume is given both as a stream and as a constant, and both must give the same level.
    for (bool streaming : {false, true})
        for (const Case& c : cases)
        {
            PanRig rig(1);
            rig.g.player(rig.pan, ug_pan::PN_INPUT, {0.5f});
            rig.g.constant(rig.pan, ug_pan::PN_PAN, 0.0f);
            if (streaming)
                rig.g.player(rig.pan, ug_pan::PN_VOLUME, {c.volume});
            else
                rig.g.constant(rig.pan, ug_pan::PN_VOLUME, c.volume);
            rig.start(256);
            SCOPED_TRACE(std::to_string(c.volume) + (streaming ? " streaming" : " static"));
            // The pan is centred under the sine law, so each side gets 0.5 * 0.7071 * factor:
            // about 0.354 at 10 V and about 0.144 at 8 V. The tolerance scales with the level
            // because factors past 10 V are large; the fixed 1e-7 keeps it above zero for the
            // silent cases.
            const double expected = 0.5 * std::sqrt(0.5) * c.factor;
            EXPECT_NEAR(rig.left->heard.back(), expected, expected * 2e-5 + 1e-7);
            EXPECT_NEAR(rig.right->heard.back(), expected, expected * 2e-5 + 1e-7);
        }
}

TEST(Pan, WhichOutputsGoStatic)
{
    // Longer than any run below, so a pin fed with it keeps changing until the end.
    std::vector<float> noise;
    for (int k = 0; k < 4096; ++k)
        noise.push_back(std::sin(k * 0.37f));
    {
        // A static zero input: both static, whatever the pan does.
        PanRig rig(1);
        rig.g.constant(rig.pan, ug_pan::PN_INPUT, 0.0f);
        rig.g.player(rig.pan, ug_pan::PN_PAN, noise);
        rig.start(1024);
        EXPECT_EQ(PanRig::lastState(rig.left), ST_STATIC);
        EXPECT_EQ(PanRig::lastState(rig.right), ST_STATIC);
        // With both outputs static the module must also leave the run list, although its pan is
        // still streaming.
        EXPECT_FALSE(rig.pan->inRunList());
        EXPECT_EQ(rig.left->heard.back(), 0.0f);
    }
    {
        // A static zero volume under a streaming input and pan.
        PanRig rig(0);
        rig.g.player(rig.pan, ug_pan::PN_INPUT, noise);
        rig.g.player(rig.pan, ug_pan::PN_PAN, noise);
        rig.g.constant(rig.pan, ug_pan::PN_VOLUME, 0.0f);
        rig.start(1024);
        EXPECT_EQ(PanRig::lastState(rig.left), ST_STATIC);
        EXPECT_EQ(PanRig::lastState(rig.right), ST_STATIC);
        EXPECT_EQ(rig.right->heard.back(), 0.0f);
    }
    {
        // Streaming input, pan hard right: the left side is static silence,
        // even for an infinite input, and the right side streams.
        PanRig rig(1);
        std::vector<float> in = noise;
        // Infinity times a gain of 0 is NaN, so the silent side can't be had by multiplying. On
        // the right, gain and volume are both 1 and these samples must come through unchanged.
        in[300] = kInf;
        in[301] = -kInf;
        in[302] = 1e30f;
        rig.g.player(rig.pan, ug_pan::PN_INPUT, in);
        // The source is kept so that the pan can be moved once the graph is running.
        TestSource* p = rig.g.constant(rig.pan, ug_pan::PN_PAN, 0.5f);
        rig.g.constant(rig.pan, ug_pan::PN_VOLUME, 1.0f);
        rig.start(512);
        EXPECT_EQ(PanRig::lastState(rig.left), ST_STATIC);
        EXPECT_EQ(PanRig::lastState(rig.right), ST_RUN);
        for (size_t k = 0; k < rig.left->heard.size(); ++k)
            ASSERT_EQ(rig.left->heard[k], 0.0f) << k;
        EXPECT_FLOAT_EQ(rig.right->heard[200], in[200]);
        EXPECT_EQ(rig.right->heard[300], kInf);
        EXPECT_EQ(rig.right->heard[302], 1e30f);
        // Back to the middle: both stream.
        set(p, 0.0f);
        // Leaving the end must wake the left output from static again, with no other input
        // changing.
        rig.g.run(256);
        EXPECT_EQ(PanRig::lastState(rig.left), ST_RUN);
        EXPECT_EQ(PanRig::lastState(rig.right), ST_RUN);
    }
}

TEST(Pan, StreamingPanAndVolumeFollowTheLaws)
{
    // Every sample against the formulas, bad controls included.
    std::vector<float> position, vol;
    // The pan swings to 0.7 either way, past both ends at 0.5, and the volume runs from -0.1 to
    // 1.1, so clamping and the cut to silence at 0 are met in ordinary samples too.
    for (int k = 0; k < 600; ++k)
    {
        position.push_back(0.7f * std::sin(k * 0.05f));
        vol.push_back(0.5f + 0.6f * std::cos(k * 0.031f));
    }
    const float bad[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, -0.0f};
    // Bad pans go to samples 100 to 105 and bad volumes to 200 to 205, so a bad value on one pin
    // always meets a finite one on the other.
    for (size_t b = 0; b < std::size(bad); ++b)
    {
        position[100 + b] = bad[b];
        vol[200 + b] = bad[b];
    }
    std::vector<float> in(600);
    for (int k = 0; k < 600; ++k)
        in[(size_t)k] = 0.3f + 0.4f * std::sin(k * 0.71f);
    for (int law : {0, 1, 2})
    {
        PanRig rig(law);
        rig.g.player(rig.pan, ug_pan::PN_INPUT, in);
        rig.g.player(rig.pan, ug_pan::PN_PAN, position);
        rig.g.player(rig.pan, ug_pan::PN_VOLUME, vol);
        rig.start(600);
        EXPECT_EQ(PanRig::lastState(rig.left), ST_RUN);
        for (size_t k = 0; k < 600; ++k)
        {
            const double a = Position(position[k]);
            // The limit is tested before the lookup, so infinity and 1e30 read the curve at 3.0.
            // NaN fails both comparisons and gives 0, as do negative values and -0.
            const double v =
                vol[k] >= 3.0f ? DecibelCurveGain(3.0) : (vol[k] > 0.0f ? DecibelCurveGain(vol[k]) : 0.0);
            const double l = in[k] * LawGain(law, a) * v, r = in[k] * LawGain(law, 1.0 - a) * v;
            ASSERT_NEAR(rig.left->heard[k], l, std::fabs(l) * 1e-5 + 1e-5) << "law " << law << " sample " << k;
            ASSERT_NEAR(rig.right->heard[k], r, std::fabs(r) * 1e-5 + 1e-5)
                << "law " << law << " sample " << k;
        }
    }
}

TEST(Pan, LawChangeAppliesAtItsSampleWithoutAllocating)
{
    PanRig rig(0);
    rig.g.player(rig.pan, ug_pan::PN_INPUT, {1.0f});
    rig.g.player(rig.pan, ug_pan::PN_PAN, {0.0f});
    rig.start(256);
    // No source is attached to the volume, so its default applies, and the expected level takes
    // that as 8 V.
    EXPECT_FLOAT_EQ(rig.left->heard.back(), 0.5f * (float)DecibelCurveGain(0.8));
    const int32_t law = 2;
    {
        // With the first 256 samples done, a steady run must allocate nothing.
        AllocationCounter c;
        rig.g.run(1024);
        EXPECT_EQ(c.count(), 0);
    }
    const int64_t now = rig.g.master.getSampleClock();
    // The event is timed 37 samples into the next run, so the new law has to start partway through
    // it, not at its beginning.
    rig.pan->AddPinDataEvent(now + 37, ug_pan::PN_FADE_LAW, DT_ENUM, &law, 4);
    rig.g.run(128);
    const size_t k = (size_t)(now + 37);
    const float v = (float)DecibelCurveGain(0.8);
    // The sample before the event still has the linear gain 0.5 and the one at the event already
    // has 0.7071: about 0.204, then about 0.288, with no glide between.
    EXPECT_FLOAT_EQ(rig.left->heard[k - 1], 0.5f * v);
    EXPECT_NEAR(rig.left->heard[k], std::sqrt(0.5) * v, 1e-6);
}

TEST(Pan, PolyphonicWithInputAndPanOrVolume)
{
    SynthGraph g;
    auto* pan = static_cast<ug_pan*>(g.make(L"Pan"));
    EXPECT_FALSE(pan->hasPolyphonicInput());
    // The flags are set by hand and the graph is never started. A polyphonic input alone must not
    // count; adding the volume makes it count.
    pan->plugs[ug_pan::PN_INPUT]->flags |= PF_POLYPHONIC_REACHED;
    EXPECT_FALSE(pan->hasPolyphonicInput());
    pan->plugs[ug_pan::PN_VOLUME]->flags |= PF_POLYPHONIC_REACHED;
    EXPECT_TRUE(pan->hasPolyphonicInput());
}

namespace {

// The same arrangement as PanRig for the mix module, with one tapped output and the same order:
// construct, attach sources, start.
struct MixRig
{
    SynthGraph g;
    ug_cross_fade* mix;
    Tap* out;
    explicit MixRig(int law)
    {
        mix = static_cast<ug_cross_fade*>(g.make(L"X-Mix"));
        out = g.tap(mix, ug_cross_fade::PN_OUTPUT);
        mix->plugs[ug_cross_fade::PN_FADE_LAW]->SetDefaultFromText(std::to_string(law));
    }
    void start(int32_t samples)
    {
        g.defaults(mix, ug_cross_fade::kPins, ug_cross_fade::PN_COUNT);
        g.start();
        g.run(samples);
    }
    int32_t lastState() const { return out->states.empty() ? -1 : out->states.back().second; }
};

} // namespace

TEST(XMix, EndsMiddleAndBeyondUnderEachLaw)
{
    // Unequal sizes and opposite signs make swapped or missing inputs show. In the middle the
    // linear law gives 0.15 - 0.35 = -0.2, and the other laws (0.3 - 0.7) * 0.7071, about -0.283.
    const float A = 0.3f, B = -0.7f;
    const float mixes[] = {0.5f, 0.0f, -0.5f, 0.8f, -0.8f, 0.2f, kNaN, kInf, -kInf, 1e30f};
    for (int law : {0, 1, 2, -3})
        for (bool streaming : {false, true})
            for (float m : mixes)
            {
                MixRig rig(law);
                rig.g.player(rig.mix, ug_cross_fade::PN_INPUT_A, {A});
                rig.g.player(rig.mix, ug_cross_fade::PN_INPUT_B, {B});
                if (streaming)
                    rig.g.player(rig.mix, ug_cross_fade::PN_MIX, {m});
                else
                    rig.g.constant(rig.mix, ug_cross_fade::PN_MIX, m);
                rig.start(256);
                // x is B's share, so a mix of 0.5 gives x = 0 and A alone, and -0.5 gives x = 1
                // and B alone.
                const double x = Position(m); // NaN: A alone
                const double expected = A * LawGain(law, 1.0 - x) + B * LawGain(law, x);
                EXPECT_NEAR(rig.out->heard.back(), expected, 2e-5)
                    << "law " << law << " mix " << m << (streaming ? " streaming" : " static");
                // The inputs stream, so the output must stay running even at an end where one of
                // them is silent.
                EXPECT_EQ(rig.lastState(), ST_RUN);
            }
}

TEST(XMix, LawChangeWhileMixStreamsAppliesFromItsSample)
{
    MixRig rig(0);
    // With A at 1 and B at 0 the output is A's gain itself, so the change from 0.5 to 0.7071 can
    // be read straight from the samples.
    rig.g.player(rig.mix, ug_cross_fade::PN_INPUT_A, {1.0f});
    rig.g.player(rig.mix, ug_cross_fade::PN_INPUT_B, {0.0f});
    rig.g.player(rig.mix, ug_cross_fade::PN_MIX, {0.0f});
    rig.start(300);
    const int64_t at = rig.g.master.getSampleClock() + 45;
    const int32_t law = 1;
    rig.mix->AddPinDataEvent(at, ug_cross_fade::PN_FADE_LAW, DT_ENUM, &law, 4);
    rig.g.run(256);
    EXPECT_FLOAT_EQ(rig.out->heard[(size_t)at - 1], 0.5f);
    EXPECT_NEAR(rig.out->heard[(size_t)at], std::sqrt(0.5), 1e-6);
    // The new law must also hold to the end of the run, not just at the sample where it arrived.
    EXPECT_NEAR(rig.out->heard.back(), std::sqrt(0.5), 1e-6);
}

TEST(XMix, StoppedInputsUnderAStaticMixStayStopped)
{
    MixRig rig(1);
    // Two silent sources are connected by hand because the input must come from an output that
    // announces nothing.
    auto* a = rig.g.add<MixSilence>();
    auto* b = rig.g.add<MixSilence>();
    ug_base::Connect(a->plugs[0], rig.mix->plugs[ug_cross_fade::PN_INPUT_A]);
    ug_base::Connect(b->plugs[0], rig.mix->plugs[ug_cross_fade::PN_INPUT_B]);
    rig.g.constant(rig.mix, ug_cross_fade::PN_MIX, 0.1f);
    rig.start(512);
    // The plug state is checked as well as the tap's list, since an empty list alone would only
    // show that no change was announced.
    EXPECT_EQ(rig.out->plugs[0]->state, ST_STOP);
    EXPECT_TRUE(rig.out->states.empty() || rig.lastState() == ST_STOP);
    EXPECT_FALSE(rig.mix->inRunList());
}

TEST(XMix, InfiniteInputsOnASilentSideGiveNoNaN)
{
    // Mix at +5 V: B's gain is 0, so B's infinities vanish; A's pass as they are.
    for (int law : {0, 1})
        for (bool streaming : {false, true})
        {
            MixRig rig(law);
            // The last value of a list is held. Sample 1 pairs 1e30 with -infinity, sample 2 pairs
            // 0.25 with NaN, and from sample 3 on a held 0.25 meets infinity. A plain multiply by
            // 0 would turn these into NaN.
            rig.g.player(rig.mix, ug_cross_fade::PN_INPUT_A, {0.25f, 1e30f, 0.25f});
            rig.g.player(rig.mix, ug_cross_fade::PN_INPUT_B, {kInf, -kInf, kNaN, kInf});
            if (streaming)
                rig.g.player(rig.mix, ug_cross_fade::PN_MIX, {0.5f});
            else
                rig.g.constant(rig.mix, ug_cross_fade::PN_MIX, 0.5f);
            rig.start(128);
            const auto& y = rig.out->heard;
            EXPECT_FLOAT_EQ(y[0], 0.25f);
            EXPECT_FLOAT_EQ(y[1], 1e30f);
            EXPECT_FLOAT_EQ(y[3], 0.25f);
            EXPECT_FLOAT_EQ(y[2], 0.25f) << "B's NaN at gain 0 is dropped too, law " << law;
        }
}
