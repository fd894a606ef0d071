// "Monostable", "random", "Sample and Hold" and "1 KHz Tone" in small graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "modules/synth_fixture.h"
#include "qx_vst/modules/synth/ug_monostable.h"
#include "qx_vst/modules/synth/ug_random.h"
#include "qx_vst/modules/synth/ug_sample_hold.h"
#include "qx_vst/modules/synth/ug_test_tone.h"

using namespace qx;
using namespace qx::test;

namespace {

// |DFT| at one frequency over y[from .. from + n).
double Magnitude(const std::vector<float>& y, size_t from, size_t n, double f, double rate)
{
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double w = 2.0 * std::numbers::pi * f * (double)i / rate;
        re += y[from + i] * std::cos(w);
        im += y[from + i] * std::sin(w);
    }
    return 2.0 * std::sqrt(re * re + im * im) / (double)n;
}

// Where the heard signal is high: [first, last] runs of samples above 0.
std::vector<std::pair<size_t, size_t>> Pulses(const std::vector<float>& y)
{
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < y.size(); ++i)
        if (y[i] > 0.0f && (i == 0 || !(y[i - 1] > 0.0f)))
            runs.push_back({i, i});
        else if (y[i] > 0.0f)
            runs.back().second = i;
    return runs;
}

struct MonoRig
{
    SynthGraph g;
    ug_monostable* mono = static_cast<ug_monostable*>(g.make(L"Monostable"));
    Tap* out = g.tap(mono, ug_monostable::PN_SIGNAL_OUT);
    void start(int32_t samples)
    {
        g.defaults(mono, ug_monostable::kPins, ug_monostable::PN_COUNT);
        g.start();
        g.run(samples);
    }
};

// n samples of a, then b.
std::vector<float> Step(size_t n, float a, float b)
{
    std::vector<float> v(n, a);
    v.push_back(b);
    return v;
}

} // namespace

TEST(TestTone, FirstSampleAndPeakAtOneKilohertz)
{
    for (float rate : {48000.0f, 44100.0f})
    {
        SynthGraph g(rate);
        ug_base* tone = g.make(L"1 KHz Tone");
        Tap* out = g.tap(tone, ug_test_tone::PN_OUT);
        g.start();
        g.run((int32_t)rate);
        ASSERT_EQ(out->heard.size(), (size_t)rate);
        EXPECT_NEAR(out->heard[0], 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 / rate), 1e-6) << rate;
        ASSERT_FALSE(out->states.empty());
        EXPECT_EQ(out->states.front().second, ST_RUN);
        // A whole second: the level at 1000 Hz is the 5 V peak, neighbours nearly nothing.
        const size_t n = (size_t)rate;
        EXPECT_NEAR(Magnitude(out->heard, 0, n, 1000.0, rate), 0.5, 1e-3) << rate;
        for (double f : {990.0, 1010.0, 2000.0, 3000.0})
            EXPECT_LT(Magnitude(out->heard, 0, n, f, rate), 1e-3) << f << " at " << rate;
        // The phase is reduced each cycle, so the hundredth cycle is as clean as the first.
        float peak = 0.0f;
        for (float x : out->heard)
            peak = std::max(peak, std::fabs(x));
        EXPECT_LE(peak, 0.5f);
        EXPECT_GT(peak, 0.499f);
    }
}

TEST(Monostable, PulseLengthsInSamples)
{
    struct Case
    {
        float length; // 1.0 = 10 V = 1 s
        size_t samples;
    };
    const Case cases[] = {
        {0.01f, 441},               // 0.1 V at 44100 Hz
        {0.0f, 1},    {-0.5f, 1},   // negative: still a pulse, one sample
        {NAN, 1},     {0.1f, 4410}, // longer than a block: ended by a deferred call
    };
    for (const Case& c : cases)
    {
        MonoRig rig;
        rig.g.player(rig.mono, ug_monostable::PN_SIGNAL_IN, Step(100, 0.0f, 0.5f));
        rig.g.constant(rig.mono, ug_monostable::PN_PULSE_LENGTH, c.length);
        rig.start(6000);
        const auto runs = Pulses(rig.out->heard);
        ASSERT_EQ(runs.size(), 1u) << c.length;
        EXPECT_EQ(runs[0].first, 100u) << c.length;
        EXPECT_EQ(runs[0].second - runs[0].first + 1, c.samples) << c.length;
        EXPECT_EQ(rig.out->heard[100], 0.5f);
        // Static at the rise and at the end, never streaming.
        for (const auto& [t, state] : rig.out->states)
            EXPECT_EQ(state, ST_STATIC) << t;
    }
}

TEST(Monostable, FarOutLengthsAreCapped)
{
    EXPECT_EQ(ug_monostable::PulseSamples(1e30f, 44100.0f), ug_monostable::kMaxPulse);
    EXPECT_EQ(ug_monostable::PulseSamples(INFINITY, 44100.0f), ug_monostable::kMaxPulse);
    EXPECT_EQ(ug_monostable::PulseSamples(-INFINITY, 44100.0f), 1);
    EXPECT_EQ(ug_monostable::PulseSamples(NAN, 44100.0f), 1);
    // Through the module: the end lies ahead of the rise, not wrapped behind it.
    MonoRig rig;
    rig.g.player(rig.mono, ug_monostable::PN_SIGNAL_IN, Step(10, 0.0f, 0.5f));
    rig.g.constant(rig.mono, ug_monostable::PN_PULSE_LENGTH, 1e30f);
    rig.start(2000);
    EXPECT_EQ(rig.mono->pulseEnd(), 10 + ug_monostable::kMaxPulse);
    EXPECT_EQ(rig.out->heard.back(), 0.5f);
}

TEST(Monostable, OneRiseOnePulse)
{
    // 4 V, down to 2 V (still high), up to 4 V: one pulse. Then a rise while
    // the pulse runs is ignored; after it ends a new rise fires again.
    std::vector<float> in(3000, 0.0f);
    for (size_t i = 10; i < 60; ++i)
        in[i] = 0.4f;
    for (size_t i = 60; i < 120; ++i)
        in[i] = 0.2f;
    for (size_t i = 120; i < 200; ++i)
        in[i] = 0.4f;
    for (size_t i = 200; i < 300; ++i)
        in[i] = 0.0f; // low while the pulse runs
    for (size_t i = 300; i < 350; ++i)
        in[i] = 0.5f; // ignored: pulse still high
    for (size_t i = 1000; i < 1010; ++i)
        in[i] = 0.5f;
    MonoRig rig;
    rig.g.player(rig.mono, ug_monostable::PN_SIGNAL_IN, in);
    rig.start(3000);
    const auto runs = Pulses(rig.out->heard);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (std::pair<size_t, size_t>{10, 450}));
    EXPECT_EQ(runs[1], (std::pair<size_t, size_t>{1000, 1440}));
}

TEST(Monostable, StaticInputFiresOnceAndALongPulseEndsWhileAsleep)
{
    // 5 V from the start fires once, when the value arrives at sample 0.
    // A 2-second pulse: the module sleeps through it and still ends it.
    MonoRig rig;
    rig.g.constant(rig.mono, ug_monostable::PN_SIGNAL_IN, 0.5f);
    rig.g.constant(rig.mono, ug_monostable::PN_PULSE_LENGTH, 2.0f);
    rig.start(44100);
    EXPECT_TRUE(rig.mono->sleeping || rig.mono->isIdle());
    rig.g.run(44100 + 2000);
    const auto runs = Pulses(rig.out->heard);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::pair<size_t, size_t>{0, 88199}));
    EXPECT_TRUE(rig.mono->sleeping || rig.mono->isIdle());
}

TEST(Random, EachTrueTriggerANewValueWithinOneSample)
{
    SynthGraph g;
    auto* r = static_cast<ug_random*>(g.make(L"random"));
    Tap* out = g.tap(r, ug_random::PN_OUTPUT);
    g.defaults(r, ug_random::kPins, ug_random::PN_COUNT);
    g.start();
    g.run(256);
    // The default true drew a first value at the start.
    std::vector<float> values{out->heard.back()};
    EXPECT_NE(values[0], 0.0f);
    EXPECT_EQ(out->heard[0], values[0]);
    for (int k = 0; k < 20; ++k)
    {
        const size_t at = out->heard.size();
        pinValue(r, ug_random::PN_TRIGGER, 1);
        g.run(256);
        EXPECT_EQ(out->heard[at], out->heard.back()) << "a step, not a ramp";
        values.push_back(out->heard.back());
        // False changes nothing.
        pinValue(r, ug_random::PN_TRIGGER, 0);
        g.run(256);
        EXPECT_EQ(out->heard.back(), values.back());
    }
    for (float v : values)
    {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
    std::sort(values.begin(), values.end());
    EXPECT_EQ(std::unique(values.begin(), values.end()), values.end()) << "repeats in 21 draws";
    // Settled, it sleeps.
    g.run(1024);
    EXPECT_TRUE(r->sleeping || r->isIdle());
}

TEST(Random, InstancesDrawSequencesOfTheirOwnOverTheWholeRange)
{
    SmallRandom a, b;
    int32_t lo = 32767, hi = 0, same = 0;
    double sum = 0;
    constexpr int kDraws = 100000;
    for (int i = 0; i < kDraws; ++i)
    {
        const int32_t x = a.Next15(), y = b.Next15();
        ASSERT_GE(x, 0);
        ASSERT_LE(x, 32767);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
        sum += x;
        same += x == y;
    }
    EXPECT_LT(lo, 10);
    EXPECT_GT(hi, 32757);
    EXPECT_NEAR(sum / kDraws, 16383.5, 200.0);
    EXPECT_LT(same, 50); // chance alone gives about 3
}

TEST(SampleHold, TakesAudioOfTheRisingSample)
{
    std::vector<float> audio(1000);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.001f * (float)i;
    // Hold -1 V until sample 300, +1 V until 600, -1 V, +1 V from 800.
    std::vector<float> hold(1000, -0.1f);
    for (size_t i = 300; i < 600; ++i)
        hold[i] = 0.1f;
    for (size_t i = 800; i < 1000; ++i)
        hold[i] = 0.1f;
    hold[700] = NAN; // counts as low
    SynthGraph g;
    ug_base* sh = g.make(L"Sample and Hold");
    g.player(sh, ug_sample_hold::PN_AUDIO, audio);
    g.player(sh, ug_sample_hold::PN_HOLD, hold);
    Tap* out = g.tap(sh, ug_sample_hold::PN_OUTPUT);
    g.start();
    g.run(1000);
    EXPECT_EQ(out->heard[299], 0.0f);
    EXPECT_EQ(out->heard[300], audio[300]);
    EXPECT_EQ(out->heard[799], audio[300]);
    EXPECT_EQ(out->heard[800], audio[800]);
    EXPECT_EQ(out->heard[999], audio[800]);
}

TEST(SampleHold, HoldHighFromTheStartHoldsZeroAndSleeps)
{
    // Both inputs at their 8 V defaults: the edge state starts high, so nothing is taken.
    SynthGraph g;
    auto* sh = static_cast<ug_sample_hold*>(g.make(L"Sample and Hold"));
    Tap* out = g.tap(sh, ug_sample_hold::PN_OUTPUT);
    g.defaults(sh, ug_sample_hold::kPins, ug_sample_hold::PN_COUNT);
    g.start();
    g.run(2048);
    EXPECT_EQ(out->heard.back(), 0.0f);
    EXPECT_EQ(sh->heldValue(), 0.0f);
    EXPECT_TRUE(sh->sleeping || sh->isIdle());
    ASSERT_FALSE(out->states.empty());
    EXPECT_EQ(out->states.back().second, ST_STATIC);
}

TEST(SampleHold, StaticHoldStepTakesAudioAndPassesItsState)
{
    // A static Hold going from -1 V to +1 V mid-run takes the Audio sample of
    // that moment; the output's state follows Hold, not Audio.
    std::vector<float> audio(4096);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.0001f * (float)i;
    SynthGraph g;
    ug_base* sh = g.make(L"Sample and Hold");
    g.player(sh, ug_sample_hold::PN_AUDIO, audio);
    TestSource* hold = g.constant(sh, ug_sample_hold::PN_HOLD, -0.1f);
    Tap* out = g.tap(sh, ug_sample_hold::PN_OUTPUT);
    g.start();
    g.run(1024);
    set(hold, 0.1f);
    g.run(1024);
    EXPECT_EQ(out->heard[1023], 0.0f);
    EXPECT_EQ(out->heard[1024], audio[1024]);
    EXPECT_EQ(out->heard.back(), audio[1024]);
    ASSERT_FALSE(out->states.empty());
    EXPECT_EQ(out->states.back(), (std::pair<int64_t, int32_t>{1024, ST_STATIC}));
}

TEST(BadInput, MonostableAndSampleHoldStayBounded)
{
    const float bad[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f};
    for (float x : bad)
    {
        // On either Monostable input, streaming and static: only 0 and 5 V come out.
        for (int pin : {ug_monostable::PN_SIGNAL_IN, ug_monostable::PN_PULSE_LENGTH})
            for (bool streaming : {false, true})
            {
                MonoRig rig;
                const int other = pin == ug_monostable::PN_SIGNAL_IN ? ug_monostable::PN_PULSE_LENGTH
                                                                     : ug_monostable::PN_SIGNAL_IN;
                if (streaming)
                    rig.g.player(rig.mono, pin, {0.0f, x, 0.5f, x, 0.0f, x});
                else
                    rig.g.constant(rig.mono, pin, x);
                rig.g.player(rig.mono, other, Step(50, 0.0f, 0.5f));
                rig.start(2048);
                for (float v : rig.out->heard)
                    ASSERT_TRUE(v == 0.0f || v == 0.5f) << x << " on pin " << pin << ": " << v;
                EXPECT_GT(rig.mono->pulseEnd(), 0) << "an end time wrapped behind the clock";
            }
        // On Hold: a finite Audio is all that can come out.
        {
            SynthGraph g;
            ug_base* sh = g.make(L"Sample and Hold");
            g.player(sh, ug_sample_hold::PN_AUDIO, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f});
            g.player(sh, ug_sample_hold::PN_HOLD, {-0.1f, x, -0.1f, x, 0.1f, x});
            Tap* out = g.tap(sh, ug_sample_hold::PN_OUTPUT);
            g.start();
            g.run(256);
            for (float v : out->heard)
                ASSERT_TRUE(v >= 0.0f && v <= 0.6f) << x << ": " << v;
        }
    }
}
