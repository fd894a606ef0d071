// "ADSR": segment lengths for the listed voltages, gate changes inside
// segments and slices, holds, and sleeping at rest.
#include <gtest/gtest.h>

#include <cmath>

#include "modules/synth_fixture.h"
#include "qx_vst/engine/graph/voice_list.h"
#include "qx_vst/modules/synth/ug_adsr.h"
#include "support/counting_allocator.h"

using namespace qx;
using namespace qx::test;

namespace {

struct AdsrRig
{
    SynthGraph g;
    ug_adsr* env;
    Tap* out;
    AdsrRig()
    {
        env = static_cast<ug_adsr*>(g.make(L"ADSR"));
        out = g.tap(env, ug_adsr::PN_OUT);
    }
    void start(int32_t samples)
    {
        g.defaults(env, ug_adsr::kPins, ug_adsr::PN_COUNT);
        g.start();
        g.run(samples);
    }
    const std::vector<float>& y() const { return out->heard; }
};

// Samples for a full 0 to 1.0 swing at a rate voltage.
double SwingSamples(double volts, double rate = 44100)
{
    return rate * std::pow(2.0, (1200.0 * volts - 8000.0) / 1200.0);
}

// Index of the first sample at or past k whose value equals v exactly.
size_t FirstAt(const std::vector<float>& y, size_t k, float v)
{
    while (k < y.size() && y[k] != v)
        ++k;
    return k;
}

std::vector<float> Gate(std::initializer_list<std::pair<int, float>> changes, int length)
{
    std::vector<float> g(length, 0.0f);
    for (auto [at, v] : changes)
        std::fill(g.begin() + at, g.end(), v);
    return g;
}

} // namespace

TEST(Adsr, UnconnectedAttacksDecaysAndHolds)
{
    AdsrRig rig; // gate 1 V, attack 0 V, decay 5 V, sustain 7 V
    rig.start(44100);
    const auto& y = rig.y();
    // Attack 0 V: 434 samples, the last exactly 1.0.
    EXPECT_EQ(FirstAt(y, 0, 1.0f), 433u);
    EXPECT_LT(y[432], 1.0f);
    EXPECT_NEAR(y[0], 1.0 / 434.08, 1e-4);
    const size_t decay = (size_t)(0.3 * SwingSamples(5));
    const size_t end = FirstAt(y, 434, 0.7f);
    EXPECT_NEAR((double)(end - 433), (double)decay, 1.0);
    EXPECT_GT(y[end - 1], 0.7f);
    for (size_t k = end; k < y.size(); k += 97)
        ASSERT_EQ(y[k], 0.7f);
    EXPECT_EQ(rig.out->states.back().second, ST_STATIC);
    EXPECT_FALSE(rig.env->inRunList()); // holding with static inputs: asleep
}

TEST(Adsr, SegmentLengthsFollowTheRateLaw)
{
    struct Case
    {
        float attack, decay, sustain, release; // volts
    };
    const Case cases[] = {
        {0, 0, 5, 0},
        {5, 2, 3, 4},
        {3, 5, 7, 1},
    };
    for (const Case& c : cases)
    {
        AdsrRig rig;
        TestSource* gate = rig.g.constant(rig.env, ug_adsr::PN_GATE, 0.1f);
        rig.g.constant(rig.env, ug_adsr::PN_ATTACK, c.attack / 10);
        rig.g.constant(rig.env, ug_adsr::PN_DECAY, c.decay / 10);
        rig.g.constant(rig.env, ug_adsr::PN_SUSTAIN, c.sustain / 10);
        rig.g.constant(rig.env, ug_adsr::PN_RELEASE, c.release / 10);
        const double a = SwingSamples(c.attack);
        const double d = SwingSamples(c.decay) * (1 - c.sustain / 10);
        const double r = SwingSamples(c.release) * c.sustain / 10;
        const int held = (int)(a + d) + 1000;
        rig.start(held);
        set(gate, 0.0f);
        rig.g.run((int)r + 1000);
        const auto& y = rig.y();
        const size_t attackEnd = FirstAt(y, 0, 1.0f);
        EXPECT_NEAR((double)attackEnd + 1, std::floor(a), 1.0) << c.attack;
        const float s = c.sustain / 10;
        const size_t decayEnd = FirstAt(y, attackEnd + 1, s);
        EXPECT_NEAR((double)(decayEnd - attackEnd), std::floor(d), 1.0) << c.decay;
        const size_t releaseEnd = FirstAt(y, (size_t)held, 0.0f);
        EXPECT_NEAR((double)(releaseEnd - held + 1), std::floor(r), 1.0) << c.release;
        EXPECT_GT(y[releaseEnd - 1], 0.0f);
    }
}

TEST(Adsr, GateChangesStartFromThePresentLevel)
{
    struct Case
    {
        const char* what;
        std::vector<float> gate;
        int change;  // sample of the gate change under test
        bool rising; // the level turns upwards there
    };
    const Case cases[] = {
        {"off during attack", Gate({{0, 0.1f}, {5000, 0.0f}}, 20000), 5000, false},
        {"off during decay", Gate({{0, 0.1f}, {15000, 0.0f}}, 40000), 15000, false},
        {"on during release", Gate({{0, 0.1f}, {30000, 0.0f}, {32000, 0.1f}}, 40000), 32000, true},
    };
    for (const Case& c : cases)
    {
        AdsrRig rig;
        rig.g.player(rig.env, ug_adsr::PN_GATE, c.gate);
        rig.g.constant(rig.env, ug_adsr::PN_ATTACK, 0.5f); // ~13900 samples
        rig.g.constant(rig.env, ug_adsr::PN_DECAY, 0.6f);
        rig.g.constant(rig.env, ug_adsr::PN_SUSTAIN, 0.3f);
        rig.start((int)c.gate.size());
        const auto& y = rig.y();
        const int k = c.change;
        ASSERT_GT(y[k - 1], 0.05f) << c.what;
        // No jump: the new segment moves on from the last level by one step.
        EXPECT_NEAR(y[k], y[k - 1], 0.002) << c.what;
        if (c.rising)
        {
            EXPECT_GT(y[k], y[k - 1]) << c.what;
            EXPECT_LT(y[k - 1], y[k - 2]) << c.what; // it was falling
        }
        else
            EXPECT_LT(y[k], y[k - 1]) << c.what;
    }
}

TEST(Adsr, TwoGateChangesInOneSliceAtTheirSamples)
{
    AdsrRig rig;
    rig.g.player(rig.env, ug_adsr::PN_GATE, Gate({{0, 0.1f}, {1000, 0.0f}, {1010, 0.1f}}, 4000));
    rig.g.constant(rig.env, ug_adsr::PN_DECAY, 0.0f);
    rig.start(4000);
    const auto& y = rig.y();
    // Holding at 7 V until 999; release at exactly 1000; attack again at exactly 1010.
    ASSERT_EQ(y[999], 0.7f);
    EXPECT_LT(y[1000], 0.7f);
    for (int k = 1001; k < 1010; ++k)
        EXPECT_LT(y[k], y[k - 1]) << k;
    EXPECT_GT(y[1010], y[1009]);
    EXPECT_NEAR(y[1010] - y[1009], 1.0 / 434.08, 1e-4); // the 0 V attack's step
}

TEST(Adsr, HoldsFollowSustainAndOverallLevel)
{
    AdsrRig rig;
    TestSource* sustain = rig.g.constant(rig.env, ug_adsr::PN_SUSTAIN, 1.2f); // above 10 V
    TestSource* overall = rig.g.constant(rig.env, ug_adsr::PN_OVERALL_LEVEL, 0.5f);
    rig.g.constant(rig.env, ug_adsr::PN_DECAY, 0.0f);
    rig.start(4096);
    const auto& y = rig.y();
    EXPECT_FLOAT_EQ(y[433], 0.5f);   // the peak is scaled
    EXPECT_FLOAT_EQ(y.back(), 0.6f); // the decay rose to 12 V x 0.5
    EXPECT_GT(y[500], 0.5f);
    set(sustain, 0.4f); // a new hold at once, no ramp
    rig.g.run(1);
    EXPECT_FLOAT_EQ(rig.y().back(), 0.2f);
    set(overall, 1.0f);
    rig.g.run(256);
    EXPECT_FLOAT_EQ(rig.y().back(), 0.4f);
}

TEST(Adsr, RateChangeDuringAttackChangesTheSlope)
{
    AdsrRig rig;
    TestSource* attack = rig.g.constant(rig.env, ug_adsr::PN_ATTACK, 0.5f);
    rig.start(1000);
    const float before = rig.y().back() - rig.y()[998];
    set(attack, 0.0f);
    rig.g.run(10);
    const auto& y = rig.y();
    const float after = y.back() - y[y.size() - 2];
    EXPECT_NEAR(before, 1.0 / SwingSamples(5), 1e-6);
    EXPECT_NEAR(after, 1.0 / 434.08, 1e-5);
    EXPECT_NEAR(y[1000], y[999] + after, 1e-5); // continues from where it was
}

TEST(Adsr, ReleaseEndsAtRestAndSleeps)
{
    AdsrRig rig;
    TestSource* gate = rig.g.constant(rig.env, ug_adsr::PN_GATE, 0.1f);
    rig.g.constant(rig.env, ug_adsr::PN_RELEASE, 0.0f);
    rig.start(30000);
    set(gate, -0.5f); // negative is off
    rig.g.run(2000);
    EXPECT_EQ(rig.y().back(), 0.0f);
    EXPECT_EQ(rig.out->states.back().second, ST_STATIC);
    EXPECT_FALSE(rig.env->inRunList());
    set(gate, 0.1f); // a new note wakes it
    rig.g.run(10);
    EXPECT_TRUE(rig.env->inRunList());
    EXPECT_GT(rig.y().back(), 0.0f);
}

TEST(Adsr, BadRatesAndLevelsNeverGiveNaN)
{
    AdsrRig rig;
    std::vector<float> wild;
    for (int k = 0; k < 8192; ++k)
        wild.push_back(k % 5 == 0 ? NAN : (k % 5 == 1 ? 3.0f : (k % 5 == 2 ? -3.0f : 0.2f)));
    rig.g.player(rig.env, ug_adsr::PN_GATE, Gate({{0, 0.1f}, {3000, 0.0f}, {3100, 0.1f}}, 8192));
    rig.g.player(rig.env, ug_adsr::PN_ATTACK, wild);
    rig.g.player(rig.env, ug_adsr::PN_DECAY, wild);
    rig.g.constant(rig.env, ug_adsr::PN_SUSTAIN, NAN);
    rig.start(8192);
    for (float v : rig.y())
        ASSERT_TRUE(std::isfinite(v));
}

TEST(Adsr, StreamingGateDoesNotAllocate)
{
    AdsrRig rig;
    std::vector<float> gate;
    for (int k = 0; k < 20000; ++k)
        gate.push_back((k / 700) % 2 ? 0.0f : 0.1f);
    rig.g.player(rig.env, ug_adsr::PN_GATE, gate);
    rig.start(256);
    AllocationCounter c;
    rig.g.run(10000);
    EXPECT_EQ(c.count(), 0);
}

TEST(Adsr, WokenVoiceWithGateOnAttacksFromZero)
{
    AdsrRig rig;
    rig.g.constant(rig.env, ug_adsr::PN_DECAY, 0.0f);
    // The envelope is a voice's module, and the voice list suspends and wakes
    // it: the voice is let go while the gate (not the voice's own) stays on,
    // freed, and started again by the next note.
    Voice voice(0);
    voice.modules.push_back(rig.env);
    rig.env->flags |= UGF_POLYPHONIC;
    voice.Start(rig.g.master.getSampleClock(), 60);
    rig.start(4096); // holding at 7 V, asleep
    ASSERT_EQ(rig.y().back(), 0.7f);
    voice.setReleaseTime(rig.g.master.getSampleClock());
    ASSERT_TRUE(voice.Deactivate(rig.g.master.getSampleClock() + 1));
    EXPECT_TRUE(rig.env->flags & UGF_SUSPENDED);
    rig.g.run(256);
    voice.Start(rig.g.master.getSampleClock(), 62);
    voice.modules.clear(); // the graph owns the envelope
    EXPECT_FALSE(rig.env->flags & UGF_SUSPENDED);
    rig.g.run(2);
    const auto& y = rig.y();
    EXPECT_NEAR(y[y.size() - 2], 1.0 / 434.08, 1e-4);
    EXPECT_NEAR(y.back(), 2.0 / 434.08, 1e-4);
}
