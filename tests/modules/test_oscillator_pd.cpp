// "Phase Dist Osc": each wave's shape against the phase maps written out
// independently, the two selectors alternating per cycle, the DC blocker,
// silence above the cosine's ceiling, and bad values on every input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "modules/synth_fixture.h"
#include "support/signal_measures.h"
#include "qx_vst/modules/synth/ug_oscillator_pd.h"

using namespace qx;
using namespace qx::test;

namespace {

using PD = ug_oscillator_pd;

// Piecewise-linear map through (x, y) points, x rising from 0 to 1.
double Through(const std::vector<std::pair<double, double>>& p, double g)
{
    for (size_t j = 0; j + 1 < p.size(); ++j)
        if (g < p[j + 1].first)
            return p[j].second +
                   (p[j + 1].second - p[j].second) * (g - p[j].first) / (p[j + 1].first - p[j].first);
    return p.back().second;
}

// One sample of a wave before the DC blocker, at cycle position g and depth d.
double Shape(int wave, double d, double g)
{
    const double kTwoPi = 2.0 * std::numbers::pi;
    double v = g;
    switch (wave)
    {
    case PD::WV_SAW: v = Through({{0, 0}, {0.5 - 0.5 * d, 0.5}, {1, 1}}, g); break;
    case PD::WV_SQUARE:
    {
        const double a = 0.25 * d;
        v = Through({{0, 0}, {a, 0}, {0.5 - a, 0.5}, {0.5 + a, 0.5}, {1 - a, 1}, {1, 1}}, g);
        break;
    }
    case PD::WV_PULSE:
    {
        const double a = 0.5 * d;
        v = Through({{0, 0}, {a, 0}, {1 - a, 1}, {1, 1}}, g);
        break;
    }
    case PD::WV_DBL_SINE: v = Through({{0, 0}, {0.5 - 0.5 * d, 1}, {1, 2}}, g); break;
    case PD::WV_SAW_PULSE: v = Through({{0, 0}, {0.5, 0.5}, {1 - 0.5 * d, 1}, {1, 1}}, g); break;
    default:
    {
        double e = 1 - g; // Reso1
        if (wave == PD::WV_RESO2)
            e = g < 0.5 ? 2 * g : 2 * (1 - g);
        else if (wave == PD::WV_RESO3)
            e = g < 0.5 ? 1 : 2 * (1 - g);
        return 0.5 - 0.5 * e + e * 0.5 * std::cos(kTwoPi * (10 * d + 1) * g);
    }
    }
    return 0.5 * std::cos(kTwoPi * v);
}

// The wave before the DC blocker, recovered from the output: the estimate
// moves by k x each output sample.
std::vector<float> BeforeBlocker(const std::vector<float>& out, float k)
{
    std::vector<float> y(out.size());
    float dc = 0.0f;
    for (size_t i = 0; i < out.size(); ++i)
    {
        y[i] = out[i] + dc;
        dc += out[i] * k;
    }
    return y;
}

struct PdRig
{
    SynthGraph g;
    PD* pd = static_cast<PD*>(g.make(L"Phase Dist Osc"));
    Tap* out = g.tap(pd, PD::PN_OUT);
    PdRig(int wave1, int wave2)
    {
        pd->plugs[PD::PN_WAVE1]->SetDefaultFromText(std::to_string(wave1));
        pd->plugs[PD::PN_WAVE2]->SetDefaultFromText(std::to_string(wave2));
    }
    void start(int32_t samples)
    {
        g.defaults(pd, PD::kPins, PD::PN_COUNT);
        g.start();
        g.run(samples);
    }
    std::vector<float> wave() const { return BeforeBlocker(out->heard, pd->dcCoefficient()); }
};

// Position in the cycle and cycle number of sample i at a fixed increment from phase 0.
double PositionAt(uint64_t i, uint32_t inc) { return (double)((uint32_t)(i * inc) >> 9) / 8388608.0; }
uint64_t CycleAt(uint64_t i, uint32_t inc) { return (i * inc) >> 32; }

} // namespace

TEST(PhaseDistOsc, EachWaveFollowsItsPhaseMap)
{
    for (int wave = 0; wave < PD::WV_COUNT; ++wave)
        for (float depth : {0.0f, 0.3f, 0.5f, 0.97f})
        {
            PdRig rig(wave, PD::WV_NONE);
            rig.g.constant(rig.pd, PD::PN_PITCH, 0.5f); // 440 Hz
            rig.g.constant(rig.pd, PD::PN_DEPTH, depth);
            rig.start(2000);
            const uint32_t inc = rig.pd->getIncrement();
            ASSERT_NEAR(inc / 4294967296.0 * 44100.0, 440.0, 0.01);
            const std::vector<float> y = rig.wave();
            double worst = 0;
            for (size_t i = 0; i < y.size(); ++i)
                worst = std::max(worst, std::fabs(y[i] - Shape(wave, depth, PositionAt(i, inc))));
            EXPECT_LT(worst, 2e-4) << "wave " << wave << " depth " << depth;
        }
}

TEST(PhaseDistOsc, ListenerChecks)
{
    // Depth 0: Saw, Square, Pulse and Saw-Pulse are one cosine of amplitude 0.5.
    for (int wave : {PD::WV_SAW, PD::WV_SQUARE, PD::WV_PULSE, PD::WV_SAW_PULSE})
    {
        PdRig rig(wave, PD::WV_NONE);
        rig.g.constant(rig.pd, PD::PN_DEPTH, 0.0f);
        rig.start(1000);
        const uint32_t inc = rig.pd->getIncrement();
        const std::vector<float> y = rig.wave();
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_NEAR(y[i], 0.5 * std::cos(2 * std::numbers::pi * PositionAt(i, inc)), 2e-5)
                << wave << " at " << i;
        EXPECT_EQ(rig.out->heard[0], 0.5f); // the first sample: the peak, no DC estimate yet
    }
    // Saw at depth 0.97: half a cycle at g = 0.015, the trough; a slow rise after.
    {
        PdRig rig(PD::WV_SAW, PD::WV_NONE);
        rig.g.constant(rig.pd, PD::PN_PITCH, 0.3f); // 110 Hz: 401 samples a cycle
        rig.g.constant(rig.pd, PD::PN_DEPTH, 0.97f);
        rig.start(401);
        const std::vector<float> y = rig.wave();
        const size_t trough = (size_t)(std::min_element(y.begin(), y.end()) - y.begin());
        EXPECT_NEAR((double)trough / 401.0, 0.015, 1.5 / 401.0);
        EXPECT_NEAR(y[trough], -0.5, 1e-3);
    }
    // Dbl Sine at depth 0: two cosine cycles per period.
    {
        PdRig rig(PD::WV_DBL_SINE, PD::WV_NONE);
        rig.g.constant(rig.pd, PD::PN_DEPTH, 0.0f);
        rig.start(44100);
        const std::vector<float> y = rig.wave();
        const uint32_t inc = rig.pd->getIncrement();
        const uint64_t cycles = CycleAt(y.size(), inc);
        EXPECT_NEAR(RisingCrossings(y), 2.0 * (double)cycles, 2.0);
    }
    // Reso1 at depth 0.5: the phase times six, faded over each cycle: six
    // troughs from nearly -0.5 down to nothing, the peaks all at 0.5.
    {
        PdRig rig(PD::WV_RESO1, PD::WV_NONE);
        rig.g.constant(rig.pd, PD::PN_PITCH, 0.3f);
        rig.g.constant(rig.pd, PD::PN_DEPTH, 0.5f);
        rig.start(2 * 401);
        const std::vector<float> y = rig.wave();
        const uint32_t inc = rig.pd->getIncrement();
        std::vector<double> troughs;
        for (size_t i = 1; i + 1 < y.size() && CycleAt(i + 1, inc) == 0; ++i)
            if (y[i] < y[i - 1] && y[i] <= y[i + 1])
                troughs.push_back(y[i]);
        ASSERT_EQ(troughs.size(), 6u);
        for (size_t j = 0; j < 6; ++j)
            EXPECT_NEAR(troughs[j], 0.5 - (1.0 - (j + 0.5) / 6.0), 0.02) << j;
        EXPECT_NEAR(*std::max_element(y.begin(), y.end()), 0.5, 1e-4);
    }
}

TEST(PhaseDistOsc, DcBlockerCoefficient)
{
    PdRig rig(PD::WV_SAW, PD::WV_NONE);
    rig.start(64);
    EXPECT_NEAR(rig.pd->dcCoefficient(), 2.0 * std::sin(7.0 * std::numbers::pi / 44100.0), 1e-9);
    EXPECT_NEAR(rig.pd->dcCoefficient(), 0.000997, 1e-6);
    // Always streaming, even with static inputs.
    ASSERT_FALSE(rig.out->states.empty());
    EXPECT_EQ(rig.out->states.back().second, ST_RUN);
}

TEST(PhaseDistOsc, SelectorsAlternatePerCycle)
{
    // Saw then Square, cycle by cycle; with Wave2 "None" Wave1 only.
    struct Case
    {
        int wave1, wave2;
        int even, odd; // the wave of even and odd cycles
    };
    const Case cases[] = {
        {PD::WV_SAW, PD::WV_SQUARE, PD::WV_SAW, PD::WV_SQUARE},
        {PD::WV_SAW, PD::WV_NONE, PD::WV_SAW, PD::WV_SAW},
        {PD::WV_RESO2, PD::WV_PULSE, PD::WV_RESO2, PD::WV_PULSE},
        {PD::WV_DBL_SINE, PD::WV_RESO3, PD::WV_DBL_SINE, PD::WV_RESO3},
    };
    for (const Case& c : cases)
    {
        PdRig rig(c.wave1, c.wave2);
        rig.g.constant(rig.pd, PD::PN_DEPTH, 0.6f);
        rig.start(4000);
        const uint32_t inc = rig.pd->getIncrement();
        const std::vector<float> y = rig.wave();
        double worst = 0;
        for (size_t i = 0; i < y.size(); ++i)
        {
            const int wave = CycleAt(i, inc) % 2 ? c.odd : c.even;
            worst = std::max(worst, std::fabs(y[i] - Shape(wave, 0.6, PositionAt(i, inc))));
        }
        EXPECT_LT(worst, 2e-4) << c.wave1 << "/" << c.wave2;
        EXPECT_GE(CycleAt(y.size(), inc), 30u);
    }
}

TEST(PhaseDistOsc, StreamingDepthAndPitchFollowEachSample)
{
    // Depth swept past both ends (NaN inside), pitch at 1 V/octave streaming
    // at a fixed value: the shape follows each sample's clamped depth.
    const int32_t kN = 3000;
    std::vector<float> depth(kN), pitch(kN, 0.5f);
    for (int32_t i = 0; i < kN; ++i)
        depth[i] = -0.2f + 1.4f * (float)i / kN;
    depth[1234] = NAN;
    PdRig rig(PD::WV_SQUARE, PD::WV_SAW_PULSE);
    rig.g.player(rig.pd, PD::PN_DEPTH, depth);
    rig.g.player(rig.pd, PD::PN_PITCH, pitch);
    rig.start(kN);
    const uint32_t inc = rig.pd->getIncrement();
    const std::vector<float> y = rig.wave();
    double worst = 0;
    for (int32_t i = 0; i < kN; ++i)
    {
        const float d = std::isnan(depth[i]) ? 0.0f : std::clamp(depth[i], 0.0f, 0.97f);
        const int wave = CycleAt((uint64_t)i, inc) % 2 ? PD::WV_SAW_PULSE : PD::WV_SQUARE;
        worst = std::max(worst, std::fabs(y[i] - Shape(wave, d, PositionAt((uint64_t)i, inc))));
    }
    EXPECT_LT(worst, 2e-4);
}

TEST(PhaseDistOsc, SilentAboveTheCeilingResumingWhereThePhaseStood)
{
    // Static pitch: 10 V/kHz caps at half the rate, far above the ceiling
    // (about 0.445 x the rate); back at 440 Hz the wave goes on from its phase.
    for (bool streaming : {false, true})
    {
        SCOPED_TRACE(streaming ? "streaming pitch" : "static pitch");
        PdRig rig(PD::WV_SAW, PD::WV_NONE);
        rig.g.constant(rig.pd, PD::PN_DEPTH, 0.3f);
        // The ceiling, and the increment of 440 Hz (the default 5 V).
        PdRig probe(PD::WV_SAW, PD::WV_NONE);
        probe.start(1);
        const uint32_t ceiling = probe.pd->ceiling(), inc = probe.pd->getIncrement();
        EXPECT_NEAR(ceiling / 4294967296.0, 0.4454, 0.0005);
        // Pitch (1 V/octave): 440 Hz, then 17 V (saturated), then 440 Hz again.
        std::vector<float> pitch(3000, 0.5f);
        for (size_t i = 1000; i < 2000; ++i)
            pitch[i] = 1.7f;
        TestSource* fixed = nullptr;
        if (streaming)
            rig.g.player(rig.pd, PD::PN_PITCH, pitch);
        else
            fixed = rig.g.constant(rig.pd, PD::PN_PITCH, 0.5f);
        rig.start(1024);
        const uint32_t phaseThen = streaming ? 0u : rig.pd->getPhase();
        if (fixed)
            set(fixed, 1.7f);
        rig.g.run(1024);
        if (fixed)
        {
            EXPECT_TRUE(rig.pd->isTooHigh());
            EXPECT_EQ(rig.pd->getPhase(), phaseThen);
            set(fixed, 0.5f);
        }
        rig.g.run(1024);
        const std::vector<float>& out = rig.out->heard;
        const size_t silentFrom = streaming ? 1000 : 1024, silentTo = streaming ? 2000 : 2048;
        for (size_t i = silentFrom; i < silentTo; ++i)
            ASSERT_EQ(out[i], 0.0f) << i;
        EXPECT_NE(out[silentFrom - 1], 0.0f);
        // Resumed: the samples after the gap continue the wave as if the gap were not there.
        const std::vector<float> y = BeforeBlocker(out, rig.pd->dcCoefficient());
        const size_t gap = silentTo - silentFrom;
        for (size_t i = silentTo; i < out.size(); ++i)
            ASSERT_NEAR(y[i], Shape(PD::WV_SAW, 0.3, PositionAt(i - gap, inc)), 2e-4) << i;
        EXPECT_FALSE(rig.pd->isTooHigh());
    }
}

TEST(PhaseDistOsc, BadInputsGiveBoundedOutput)
{
    const float bad[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f};
    for (int pin : {PD::PN_PITCH, PD::PN_DEPTH})
        for (float x : bad)
            for (bool streaming : {false, true})
            {
                PdRig rig(PD::WV_RESO3, PD::WV_DBL_SINE);
                if (streaming)
                    rig.g.player(rig.pd, pin, {0.5f, x, 0.4f, x});
                else
                    rig.g.constant(rig.pd, pin, x);
                rig.start(4096);
                for (float v : rig.out->heard)
                    ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.5f)
                        << "pin " << pin << " value " << x << " streaming " << streaming;
            }
    // Waves outside their lists: Wave1 plays Saw, Wave2 plays nothing.
    PdRig reference(PD::WV_SAW, PD::WV_NONE);
    reference.start(2000);
    for (auto [w1, w2] : {std::pair{8, 9}, {-1, -2}, {32767, -32768}, {100, 8}})
    {
        PdRig rig(w1, w2);
        rig.start(2000);
        EXPECT_EQ(rig.pd->breakpointCount(), 3) << w1 << "/" << w2;
        EXPECT_EQ(rig.out->heard, reference.out->heard) << w1 << "/" << w2;
    }
}
