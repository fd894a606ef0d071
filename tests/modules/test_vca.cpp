// "VCA": its four curves, the streaming lookup, and sleeping on silence.
#include <gtest/gtest.h>

#include <cmath>

#include "modules/synth_fixture.h"
#include "qx_vst/modules/synth/ug_vca.h"
#include "support/counting_allocator.h"

using namespace qx;
using namespace qx::test;

namespace {

// Holds a graph with one VCA and a tap on its output. The order is construct, connect signal and
// volume, then start(), which deals with the pin defaults before the graph begins to run.
struct VcaRig
{
    SynthGraph g;
    ug_vca* vca;
    Tap* out;
    VcaRig(int16_t curve)
    {
        vca = static_cast<ug_vca*>(g.make(L"VCA"));
        out = g.tap(vca, ug_vca::PN_OUTPUT);
        // The curve goes in as the pin's default text, so it has to be set before start().
        vca->plugs[ug_vca::PN_CURVE]->SetDefaultFromText(std::to_string(curve));
    }
    void start(int32_t samples)
    {
        g.defaults(vca, ug_vca::kPins, ug_vca::PN_COUNT);
        g.start();
        g.run(samples);
    }
    float last() const { return out->heard.back(); }
    // Gives -1 when the output has reported no state at all, so a missing report can't pass for
    // ST_RUN or ST_STATIC.
    int32_t lastState() const { return out->states.empty() ? -1 : out->states.back().second; }
};

const double kE3 = std::exp(-3.0);
// The raw curve exp(3(x - 1)) is e^-3 at x = 0. Subtracting that and dividing by 1 - e^-3 pins the
// ends to 0 and 1. At x = 0.5 it gives (0.2231 - 0.0498) / 0.9502, about 0.182.
double Exponential(double x) { return (std::exp(3 * (x - 1)) - kE3) / (1 - kE3); }

} // namespace

TEST(Vca, StaticVolumeThroughEachCurve)
{
    struct Case
    {
        int16_t curve;
        float volume; // units of 10 V
        double gain;
    };
    // The old decibel curve falls as 10^(5(x - 1)): 0.6 gives 1e-2 and 0.2 gives 1e-4. Below 0.2
    // the slope triples, so 0.1 costs another 1.5 decades, 10^-5.5. The newer one is 10^((x - 1) *
    // 1.944), with a sine factor at 0.05 of sin(pi / 4), about 0.707. The fade below 10 mV is
    // proportional: 0.0005 is half of 0.001, so the gain is halved.
    const Case cases[] = {
        {ug_vca::EXPONENTIAL, 1.0f, 1.0},
        {ug_vca::LINEAR, 1.0f, 1.0},
        {ug_vca::DECIBEL, 1.0f, 1.0},
        {ug_vca::DECIBEL_OLD, 1.0f, 1.0},
        {ug_vca::LINEAR, 0.8f, 0.8}, // the default 8 V
        {ug_vca::EXPONENTIAL, 0.5f, Exponential(0.5)},
        {ug_vca::EXPONENTIAL, 0.8f, Exponential(0.8)},
        {ug_vca::DECIBEL, 0.5f, std::pow(10.0, -0.5 * 3.8888888 * 0.5)},
        {ug_vca::DECIBEL, 0.05f, std::pow(10.0, -0.95 * 3.8888888 * 0.5) * std::sin(0.05 * 1.5707964 * 10)},
        {ug_vca::DECIBEL_OLD, 0.2f, 1e-4},                 // 2 V: -40
        {ug_vca::DECIBEL_OLD, 0.1f, std::pow(10.0, -5.5)}, // below 2 V three times as steep
        {ug_vca::DECIBEL_OLD, 0.6f, 1e-2},
        {ug_vca::EXPONENTIAL, 4.0f, Exponential(3.0)}, // above 30 V acts as 30 V
        {ug_vca::DECIBEL, 4.0f, std::pow(10.0, 2 * 3.8888888 * 0.5)},
        {ug_vca::LINEAR, 4.0f, 4.0},             // linear keeps the full value
        {ug_vca::LINEAR, 0.0005f, 0.0005 * 0.5}, // below 10 mV: a fade on top
        {ug_vca::EXPONENTIAL, 0.0005f, Exponential(0.0005) * 0.5},
        {ug_vca::EXPONENTIAL, 0.0f, 0.0},
        {ug_vca::LINEAR, -0.5f, 0.0},
        {ug_vca::DECIBEL, NAN, 0.0},
    };
    for (const Case& c : cases)
    {
        VcaRig rig(c.curve);
        // The signal is a streaming 0.5 and the volume a single static value, so this takes the
        // path where one gain serves the whole block. The output is half the gain.
        rig.g.player(rig.vca, ug_vca::PN_SIGNAL, {0.5f});
        rig.g.constant(rig.vca, ug_vca::PN_VOLUME, c.volume);
        rig.start(256);
        // The tolerance is relative to the expected level, with 1e-9 added so that rows with a
        // gain of 0 have some room too.
        EXPECT_NEAR(rig.last(), 0.5 * c.gain, 0.5 * c.gain * 1e-5 + 1e-9) << c.curve << " at " << c.volume;
    }
}

TEST(Vca, StreamingVolumeReadsTheSharedCurves)
{
    // At table points the streaming lookup matches the static gain; between
    // points it interpolates; past 30 V it holds entry 1200; negative is silence.
    const float volumes[] = {0.0f, 0.0025f, 0.2f, 0.5f, 0.77f, 1.0f, 2.5f, 3.0f};
    for (int16_t curve : {ug_vca::EXPONENTIAL, ug_vca::DECIBEL, ug_vca::DECIBEL_OLD, ug_vca::LINEAR})
    {
        VcaRig rig(curve);
        std::vector<float> v;
        for (float x : volumes)
            v.push_back(x);
        // These five follow the table volumes at indices n to n + 4: two beyond 30 V, then a
        // negative value, a negative zero and NaN.
        v.insert(v.end(), {4.0f, 40.0f, -0.3f, -0.0f, NAN});
        rig.g.player(rig.vca, ug_vca::PN_SIGNAL, {1.0f});
        rig.g.player(rig.vca, ug_vca::PN_VOLUME, v);
        rig.start(128);
        const auto& y = rig.out->heard;
        for (size_t k = 0; k < std::size(volumes); ++k)
        {
            const float x = volumes[k];
            // CalcGain is the static path's formula, so the two paths are held to each other.
            // Entry 1200 is 30 V, so entries lie 0.0025 apart and each listed volume falls on one:
            // 0.77 is entry 308. Interpolation therefore adds no error here.
            double expected = rig.vca->CalcGain(x);
            if (curve != ug_vca::LINEAR && x < 0.001f)
                expected = 0; // the table has no fade: entry 0 is 0
            EXPECT_NEAR(y[k], expected, std::fabs(expected) * 2e-5 + 1e-7) << curve << " at " << x;
        }
        const size_t n = std::size(volumes);
        if (curve == ug_vca::LINEAR)
        {
            // The linear curve needs no table and has no upper limit, so 40.0 passes through as a
            // gain of 40.
            EXPECT_FLOAT_EQ(y[n], 4.0f);
            EXPECT_FLOAT_EQ(y[n + 1], 40.0f);
        }
        else
        {
            EXPECT_FLOAT_EQ(y[n], y[n - 1]); // 40 V reads entry 1200, the 30 V value
            EXPECT_FLOAT_EQ(y[n + 1], y[n - 1]);
        }
        // Compared exactly: a negative volume, negative zero and NaN must give true silence, not a
        // small remainder or a NaN passed on.
        for (size_t k = n + 2; k < n + 5; ++k)
            EXPECT_EQ(y[k], 0.0f) << curve << " sample " << k;
    }
}

TEST(Vca, ZeroVolumeOrSignalGoesStaticAndSleeps)
{
    {
        VcaRig rig(ug_vca::EXPONENTIAL);
        std::vector<float> noise;
        for (int k = 0; k < 4096; ++k)
            noise.push_back(std::sin(k * 0.3f));
        rig.g.player(rig.vca, ug_vca::PN_SIGNAL, noise);
        TestSource* vol = rig.g.constant(rig.vca, ug_vca::PN_VOLUME, 1.0f);
        rig.start(512);
        EXPECT_EQ(rig.lastState(), ST_RUN);
        EXPECT_TRUE(rig.vca->inRunList());
        set(vol, 0.0f);
        rig.g.run(512);
        // A volume of 0 makes the output constant although the signal still streams. The module
        // has to report ST_STATIC downstream as well as leave the run list.
        EXPECT_EQ(rig.lastState(), ST_STATIC);
        EXPECT_FALSE(rig.vca->inRunList());
        EXPECT_EQ(rig.last(), 0.0f);
        set(vol, 0.5f); // wakes and streams again
        rig.g.run(256);
        EXPECT_EQ(rig.lastState(), ST_RUN);
        EXPECT_TRUE(rig.vca->inRunList());
        // Sample 1279 is the last one heard, and sin(k * 0.3) is not 0 there, so a zero would mean
        // the module had not woken.
        EXPECT_NE(rig.last(), 0.0f);
    }
    {
        // A static zero signal against a streaming volume.
        VcaRig rig(ug_vca::LINEAR);
        // The other way round: the volume keeps streaming, but a signal resting at 0 settles the
        // output, so the moving input must not keep the module running.
        std::vector<float> v(4096, 0.7f);
        rig.g.player(rig.vca, ug_vca::PN_VOLUME, v);
        rig.g.constant(rig.vca, ug_vca::PN_SIGNAL, 0.0f);
        rig.start(512);
        EXPECT_EQ(rig.lastState(), ST_STATIC);
        EXPECT_FALSE(rig.vca->inRunList());
        EXPECT_EQ(rig.last(), 0.0f);
    }
}

TEST(Vca, CurveSwitchWhileVolumeStreamsAndNoAllocation)
{
    VcaRig rig(ug_vca::EXPONENTIAL);
    rig.g.player(rig.vca, ug_vca::PN_SIGNAL, {1.0f});
    rig.g.player(rig.vca, ug_vca::PN_VOLUME, {0.5f});
    rig.start(256);
    EXPECT_NEAR(rig.last(), Exponential(0.5), 1e-5);
    // Counting begins after 256 samples have run and is read before the curve changes, so it
    // covers steady streaming only.
    AllocationCounter c;
    rig.g.run(1024);
    EXPECT_EQ(c.count(), 0);
    // Only the curve changes; the volume stays a streaming 0.5. The three curves are far apart
    // there (about 0.182, 0.107 and 0.5), so a stale lookup after a switch would show.
    pinValue(rig.vca, ug_vca::PN_CURVE, ug_vca::DECIBEL);
    rig.g.run(128);
    EXPECT_NEAR(rig.last(), std::pow(10.0, -0.5 * 3.8888888 * 0.5), 1e-5);
    pinValue(rig.vca, ug_vca::PN_CURVE, ug_vca::LINEAR);
    rig.g.run(128);
    EXPECT_FLOAT_EQ(rig.last(), 0.5f);
}

TEST(Vca, PolyphonicOnlyWhenBothInputsAre)
{
    SynthGraph g;
    auto* vca = static_cast<ug_vca*>(g.make(L"VCA"));
    EXPECT_FALSE(vca->hasPolyphonicInput());
    // The flag is set by hand in place of a polyphonic source upstream. With the signal alone
    // marked the answer must stay false; it turns true once the volume is marked as well.
    vca->plugs[ug_vca::PN_SIGNAL]->flags |= PF_POLYPHONIC_REACHED;
    EXPECT_FALSE(vca->hasPolyphonicInput());
    vca->plugs[ug_vca::PN_VOLUME]->flags |= PF_POLYPHONIC_REACHED;
    EXPECT_TRUE(vca->hasPolyphonicInput());
}
