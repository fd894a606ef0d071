// "SV Filter": its coefficients and limits, the four responses against the
// difference equations' own transfer functions, the single-output routines
// matching the full one, settling and sleeping on a constant, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "modules/synth_fixture.h"
#include "qx_vst/modules/synth/ug_filter_sv.h"

using namespace qx;
using namespace qx::test;

namespace {

using SV = ug_filter_sv;
constexpr float kRate = 44100.0f;
constexpr int32_t kBlock = 128;
// Same order as the `want` array in the response test, which pairs the two by index.
constexpr int32_t kOutputs[] = {SV::PN_LOW_PASS, SV::PN_HI_PASS, SV::PN_BAND_PASS, SV::PN_BAND_REJECT};

struct FilterRig
{
    SynthGraph g;
    SV* sv;
    // Null for an output that was not asked for; heard() may be called only for a tapped pin.
    Tap* taps[4] = {};
    // The choice of outputs matters beyond listening: what is connected decides which processing
    // routine the filter picks.
    explicit FilterRig(std::vector<int32_t> outputs = {SV::PN_LOW_PASS, SV::PN_HI_PASS, SV::PN_BAND_PASS,
                                                       SV::PN_BAND_REJECT})
    {
        sv = static_cast<SV*>(g.make(L"SV Filter"));
        for (int32_t o : outputs)
            taps[o - SV::PN_LOW_PASS] = g.tap(sv, o);
    }
    // Goes in as text, so a test can also give values outside the list, such as -3. Call it before
    // start().
    void scale(int32_t s) { sv->plugs[SV::PN_FREQ_SCALE]->SetDefaultFromText(std::to_string(s)); }
    // Wiring, constants and scale come before this call. Further samples are then run through
    // g.run(), and the taps go on collecting.
    void start(int32_t samples)
    {
        g.defaults(sv, SV::kPins, SV::PN_COUNT);
        g.start();
        g.run(samples);
    }
    const std::vector<float>& heard(int32_t pin) const { return taps[pin - SV::PN_LOW_PASS]->heard; }
};

// A congruential generator on wrapping unsigned arithmetic, so a seed gives the same noise on
// every run. The upper 24 bits fit a float exactly and give values from -0.5 up to, but not
// including, 0.5.
std::vector<float> Noise(size_t n, uint32_t seed = 1)
{
    std::vector<float> v(n);
    for (float& x : v)
    {
        seed = seed * 1664525u + 1013904223u;
        x = (float)(seed >> 8) / (float)(1u << 24) - 0.5f;
    }
    return v;
}

// The responses of the difference equations (L += hB; H = x - qB - L;
// B += hH; BR = H + L) at w radians per sample.
struct Analytic
{
    std::complex<double> lp, hp, bp, br;
};
// With d a delay of one sample and u = 1 - d, the equations become L = h d B / u and H = u B / h,
// where q acts on the previous B. Solving for x gives the common denominator. At w = 0, u is 0, so
// low-pass and band-reject are 1 and the other two 0.
Analytic Response(double h, double q, double w)
{
    const std::complex<double> d = std::polar(1.0, -w), u = 1.0 - d;
    const std::complex<double> den = u * u + h * q * d * u + h * h * d;
    return {h * h * d / den, u * u / den, h * u / den, (u * u + h * h * d) / den};
}

// One term of a Fourier transform, summed in double. It stands for the filter's response only if
// the impulse has died away within the recording.
double Magnitude(const std::vector<float>& impulse, double w)
{
    std::complex<double> s = 0.0;
    for (size_t n = 0; n < impulse.size(); ++n)
        s += (double)impulse[n] * std::polar(1.0, -w * (double)n);
    return std::abs(s);
}

} // namespace

TEST(SvFilter, SharedTablesHoldTheirNumbers)
{
    // Entries span ten octaves from 13.75 Hz in 512 steps: entry 256 is five octaves up, 440 Hz,
    // and 2 pi 440 / 44100 = 0.0626894.
    EXPECT_NEAR(SV::CutoffEntry(256, kRate), 0.0626894, 1e-7);
    EXPECT_NEAR(SV::CutoffEntry(0, kRate), 2 * std::numbers::pi * 13.75 / 44100, 1e-9);
    // Entry 512 is 14080 Hz. At a rate of 22050 that lies above half the rate, so the entry
    // further down stops at pi.
    EXPECT_NEAR(SV::CutoffEntry(512, kRate), 2.00606, 1e-5);
    EXPECT_NEAR(SV::CutoffEntry(0, 22050.0f), std::numbers::pi * 2 * 13.75 / 22050, 1e-9);
    EXPECT_NEAR(SV::CutoffEntry(512, 22050.0f), std::numbers::pi, 1e-6); // held at half the rate
    // The ceiling on F rises with resonance, from 0.78 at none to about 1.89 at the last entry.
    EXPECT_FLOAT_EQ(SV::ResonanceLimitEntry(0), 0.78f);
    EXPECT_NEAR(SV::ResonanceLimitEntry(256), 1.17424f, 1e-5);
    EXPECT_NEAR(SV::ResonanceLimitEntry(511), 1.8927f, 1e-4);
}

TEST(SvFilter, StaticCoefficientsFromPitchResonanceAndScale)
{
    struct Case
    {
        float pitch, resonance;
        int32_t scale;
        // F is the cut-off in radians per sample, capped by the limit; Q is 2 - 2 x resonance; the
        // limit is table entry 512 x resonance, cut to a whole number. Resonance 0.9992 gives Q =
        // 0.0016 and entry 511.
        float F, Q, limit;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A pitch of 0.1 is one volt: an octave above 13.75 Hz on the octave scale, so 27.5 Hz and F =
    // 0.0039181, but 1 kHz on scale 1. A pitch of -0.3 is three octaves down, which is the
    // division by 8.
    const Case cases[] = {
        {0.5f, 0.0f, 0, 0.0626894f, 2.0f, 0.78f}, // table entry 256
        {1.0f, 0.0f, 0, 0.78f, 2.0f, 0.78f},      // 2.006 capped (about 5474 Hz)
        {1.0f, 0.5f, 0, 1.17424f, 1.0f, 1.17424f},
        {1.0f, 2.0f, 0, 1.8927f, 0.0016f, 1.8927f},       // above 0.9992 held there
        {0.5f, -0.3f, 0, 0.0626894f, 2.0f, 0.78f},        // negative resonance is 0
        {0.5f, nan, 0, 0.0626894f, 2.0f, 0.78f},          // NaN resonance is 0
        {0.5f, inf, 0, 0.0626894f, 0.0016f, 1.8927f},     // +inf held like a huge value
        {nan, 0.0f, 0, 0.0019591f, 2.0f, 0.78f},          // NaN pitch is pitch 0 (13.75 Hz)
        {-0.3f, 0.0f, 0, 0.0019591f / 8.0f, 2.0f, 0.78f}, // below 0 by the formula
        {-inf, 0.0f, 0, 1e-5f, 2.0f, 0.78f},
        {0.1f, 0.0f, 1, (float)(2 * std::numbers::pi * 1000 / 44100), 2.0f, 0.78f}, // 1 kHz
        {-0.5f, 0.0f, 1, 1e-5f, 2.0f, 0.78f},                                       // negative kHz: the floor
        {nan, 0.0f, 1, 1e-5f, 2.0f, 0.78f},
        {0.1f, 0.0f, 2, 0.0039181f, 2.0f, 0.78f}, // scale 2 is 1 Volt/Octave
        {0.1f, 0.0f, -1, 0.0039181f, 2.0f, 0.78f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "pitch " << c.pitch << " res " << c.resonance << " scale " << c.scale);
        FilterRig rig;
        rig.scale(c.scale);
        rig.g.constant(rig.sv, SV::PN_PITCH, c.pitch);
        rig.g.constant(rig.sv, SV::PN_RESONANCE, c.resonance);
        rig.g.constant(rig.sv, SV::PN_SIGNAL, 0.0f);
        rig.start(kBlock);
        // The fixed part of the tolerance carries the tiny values: at the floor of 1e-5 the
        // relative part alone would allow 1e-10.
        EXPECT_NEAR(rig.sv->F, c.F, 1e-6 + 1e-5 * c.F);
        EXPECT_NEAR(rig.sv->Q, c.Q, 1e-6);
        EXPECT_NEAR(rig.sv->limit, c.limit, 1e-4);
    }
}

TEST(SvFilter, FourOutputsFollowTheDifferenceEquationsResponse)
{
    const double freqs[] = {50, 440, 1000, 5000, 15000};
    for (float res : {0.0f, 0.5f})
        for (double cut : freqs)
        {
            SCOPED_TRACE(testing::Message() << "cut-off " << cut << " Hz, resonance " << res);
            FilterRig rig;
            rig.scale(1); // 1 Volt/kHz: the cut-off in Hz / 10000
            // A full second, so that even the 50 Hz cut-off has rung out before Magnitude sums it.
            std::vector<float> impulse(44100, 0.0f);
            impulse[0] = 1.0f;
            rig.g.player(rig.sv, SV::PN_SIGNAL, impulse);
            rig.g.constant(rig.sv, SV::PN_PITCH, (float)(cut / 10000.0));
            rig.g.constant(rig.sv, SV::PN_RESONANCE, res);
            rig.start(44100);

            const double limit = SV::ResonanceLimitEntry((int32_t)(512.0f * res));
            // Repeats the filter's own cap, without which the 15 kHz case would not match: its
            // 2.137 becomes 0.78 at no resonance and 1.174 at 0.5. The 5 kHz case, at 0.712, stays
            // below both.
            const double h = std::min((double)(float)(2 * std::numbers::pi * cut) / kRate, limit);
            const double q = 2.0 - 2.0 * res;
            for (double f : freqs)
            {
                const double w = 2 * std::numbers::pi * f / kRate;
                const Analytic a = Response(h, q, w);
                const std::complex<double> want[4] = {a.lp, a.hp, a.bp, a.br};
                for (int k = 0; k < 4; ++k)
                {
                    const double m = Magnitude(rig.heard(kOutputs[k]), w), e = std::abs(want[k]);
                    // 0.05 dB is about 0.6 percent. A ratio means little when the expected value
                    // is almost zero, so small ones are compared by difference.
                    if (e > 1e-3)
                        EXPECT_NEAR(20 * std::log10(m / e), 0.0, 0.05) << "output " << k << " at " << f;
                    else // deep in a stop band or a notch: the float floor, not dB
                        EXPECT_NEAR(m, e, 2e-5) << "output " << k << " at " << f;
                }
            }
        }
}

TEST(SvFilter, SingleOutputRoutinesMatchTheFullOne)
{
    const std::vector<float> signal = Noise(5000);
    std::vector<float> sweep(5000);
    for (size_t i = 0; i < sweep.size(); ++i)
        sweep[i] = 0.3f + 0.6f * (float)i / 5000.0f; // into the limit and past the table's top
    for (bool modulated : {false, true})
        for (int32_t scale : {0, 1})
        {
            SCOPED_TRACE(testing::Message() << "modulated " << modulated << " scale " << scale);
            // Builds a fresh rig with identical input for each set of outputs. The rig is returned
            // whole because the checks read its taps, flags and buffers afterwards.
            auto run = [&](std::vector<int32_t> outs) {
                auto rig = std::make_unique<FilterRig>(outs);
                rig->scale(scale);
                rig->g.player(rig->sv, SV::PN_SIGNAL, signal);
                if (modulated)
                    rig->g.player(rig->sv, SV::PN_PITCH, sweep);
                else
                    rig->g.constant(rig->sv, SV::PN_PITCH, 0.07f);
                rig->g.constant(rig->sv, SV::PN_RESONANCE, 0.8f);
                rig->start(5000);
                return rig;
            };
            auto full = run({SV::PN_LOW_PASS, SV::PN_HI_PASS, SV::PN_BAND_PASS, SV::PN_BAND_REJECT});
            auto lp = run({SV::PN_LOW_PASS});
            // Exact equality, not closeness: the routines must do the same float operations in the
            // same order. A rearranged sum in one of them would fail here.
            EXPECT_EQ(lp->heard(SV::PN_LOW_PASS), full->heard(SV::PN_LOW_PASS));
            EXPECT_TRUE(lp->sv->lowPassOnly);
            // The cheap routine writes nothing but "Low Pass".
            for (int32_t o : {SV::PN_HI_PASS, SV::PN_BAND_PASS, SV::PN_BAND_REJECT})
                EXPECT_EQ(lp->sv->plugs[o]->getBuffer()[5], 0.0f) << o;

            auto hp = run({SV::PN_HI_PASS});
            EXPECT_EQ(hp->heard(SV::PN_HI_PASS), full->heard(SV::PN_HI_PASS));
            EXPECT_TRUE(hp->sv->highPassOnly);
            // With the pitch swept, nothing is claimed about what the high-pass routine leaves in
            // the low-pass buffer.
            if (!modulated)
            {
                EXPECT_EQ(hp->sv->plugs[SV::PN_LOW_PASS]->getBuffer()[5], 0.0f);
            }
        }
}

TEST(SvFilter, AConstantSettlesItAndItSleeps)
{
    for (bool hpOnly : {false, true})
    {
        SCOPED_TRACE(hpOnly ? "high-pass only" : "all outputs");
        auto rig = hpOnly ? std::make_unique<FilterRig>(std::vector<int32_t>{SV::PN_HI_PASS})
                          : std::make_unique<FilterRig>();
        // A very low cut-off: still moving when the first check comes.
        TestSource* in = rig->g.constant(rig->sv, SV::PN_SIGNAL, 0.0f);
        TestSource* pitch = rig->g.constant(rig->sv, SV::PN_PITCH, 0.0f);
        rig->g.constant(rig->sv, SV::PN_RESONANCE, 0.0f);
        // Starts on a zero input, so the filter is settled at 0 before the step to 0.3.
        rig->start(kBlock);
        set(pitch, -0.5f); // about 0.43 Hz
        set(in, 0.3f);
        // At 0.43 Hz the time constant is about 0.37 s, so after a second the high-pass output is
        // still some 0.03 from zero. Going to rest here would cut the tail off.
        rig->g.run(44100 + 2 * kBlock);
        // A second on, the high-pass output has not decayed: no rest yet.
        EXPECT_FALSE(rig->sv->atRest);
        // A reference into the tap, so it also shows what later runs append.
        const std::vector<float>& hp = rig->heard(SV::PN_HI_PASS);
        EXPECT_GT(std::fabs(hp.back()), 0.01f);

        set(pitch, 0.5f); // 440 Hz: settles within the next check
        rig->g.run(2 * 44100);
        // Rest follows from the equations: B stops changing when H is 0, L stops when B is 0, and
        // then L equals the input. The exact comparisons require the state to be set to those
        // values, not just to come near them.
        EXPECT_TRUE(rig->sv->atRest);
        EXPECT_EQ(rig->sv->L, 0.3f);
        EXPECT_EQ(rig->sv->B, 0.0f);
        EXPECT_EQ(hp.back(), 0.0f);
        if (!hpOnly)
        {
            EXPECT_EQ(rig->heard(SV::PN_LOW_PASS).back(), 0.3f);
            EXPECT_EQ(rig->heard(SV::PN_BAND_PASS).back(), 0.0f);
            EXPECT_EQ(rig->heard(SV::PN_BAND_REJECT).back(), 0.3f);
        }
        EXPECT_TRUE(rig->sv->sleeping);
        // Index 1 is the high-pass tap, the one output wired in both passes of the loop.
        ASSERT_FALSE(rig->taps[1]->states.empty());
        EXPECT_EQ(rig->taps[1]->states.back().second, ST_STATIC); // as the next module hears it

        // A new value wakes it; it moves again and settles on the new value.
        set(in, -0.2f);
        rig->g.run(kBlock);
        EXPECT_FALSE(rig->sv->sleeping);
        // The step from 0.3 to -0.2 reaches the high-pass output as a jump of about -0.5, which
        // shows that the filter really moves. The iterators are taken anew because the run before
        // may have moved the vector's storage.
        EXPECT_LT(*std::min_element(hp.end() - kBlock, hp.end()), -0.1f);
        rig->g.run(3 * 44100);
        EXPECT_TRUE(rig->sv->sleeping);
        EXPECT_EQ(rig->sv->L, -0.2f);
    }
}

// The first low-pass sample is already 0.4, so the state must start at the input value; starting
// from zero would give a fade-in and a burst on the high-pass output.
TEST(SvFilter, AStaticInputFromTheStartStartsSettled)
{
    FilterRig rig;
    rig.g.constant(rig.sv, SV::PN_SIGNAL, 0.4f);
    rig.start(4 * kBlock);
    EXPECT_EQ(rig.heard(SV::PN_LOW_PASS).front(), 0.4f);
    for (float x : rig.heard(SV::PN_HI_PASS))
        ASSERT_EQ(x, 0.0f);
    for (float x : rig.heard(SV::PN_LOW_PASS))
        ASSERT_EQ(x, 0.4f);
    EXPECT_TRUE(rig.sv->atRest);
    // Being at rest is not yet being asleep: the state is settled from the first block, but sleep
    // waits for the check, hence the further second.
    rig.g.run(44100); // asleep once its pending check has passed
    EXPECT_TRUE(rig.sv->sleeping);
    EXPECT_EQ(rig.heard(SV::PN_LOW_PASS).back(), 0.4f);
}

TEST(SvFilter, BadInputGivesBoundedOutputAndNoNaNPastItsSlice)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<std::vector<int32_t>> wirings = {
        {SV::PN_LOW_PASS, SV::PN_HI_PASS, SV::PN_BAND_PASS, SV::PN_BAND_REJECT},
        {SV::PN_LOW_PASS},
        {SV::PN_HI_PASS}};
    constexpr int32_t kAt = 300, kLength = 6 * kBlock;
    // Sample 300 lies in the block from 256 to 383, so the slice ends at 384, the first sample
    // that must be finite again.
    const int32_t sliceEnd = (kAt / kBlock + 1) * kBlock;
    for (int32_t pin : {SV::PN_SIGNAL, SV::PN_PITCH, SV::PN_RESONANCE})
        for (float bad : {nan, inf, -inf, 1e30f, -1e30f})
            for (int32_t scale : {0, 1, 2, -3})
                for (const auto& outs : wirings)
                    for (int32_t streams : {2, 1, 0}) // pitch and resonance, pitch, neither
                        for (bool burst : {false, true})
                        {
                            // Bad values on the signal pin still run with every number of streams,
                            // since the signal is always played.
                            if ((pin == SV::PN_RESONANCE && streams < 2) ||
                                (pin == SV::PN_PITCH && streams < 1))
                                continue; // a bad value arrives on a stream
                            SCOPED_TRACE(testing::Message() << "pin " << pin << " value " << bad << " scale "
                                                            << scale << " outputs " << outs.size() << " front "
                                                            << outs.front() << " streams " << streams
                                                            << (burst ? " for a whole block" : " once"));
                            FilterRig rig(outs);
                            rig.scale(scale);
                            std::vector<float> in[3] = {Noise(kLength), std::vector<float>(kLength),
                                                        std::vector<float>(kLength)};
                            for (int32_t i = 0; i < kLength; ++i)
                            {
                                in[1][i] = 0.4f + 0.3f * std::sin(i * 0.01f); // modulated pitch
                                in[2][i] = 0.9f;
                            }
                            // The burst covers samples 300 to 427 and so spoils two blocks. In
                            // `in[pin]` the pin numbers serve directly as indexes, which needs
                            // signal, pitch and resonance to be pins 0, 1 and 2.
                            for (int32_t i = kAt; i < (burst ? kAt + kBlock : kAt + 1); ++i)
                                in[pin][i] = bad;
                            rig.g.player(rig.sv, SV::PN_SIGNAL, in[0]);
                            if (streams >= 1)
                                rig.g.player(rig.sv, SV::PN_PITCH, in[1]);
                            else
                                rig.g.constant(rig.sv, SV::PN_PITCH, 0.4f);
                            if (streams >= 2)
                                rig.g.player(rig.sv, SV::PN_RESONANCE, in[2]);
                            else
                                rig.g.constant(rig.sv, SV::PN_RESONANCE, 0.9f);
                            rig.start(kLength);
                            // The excuse holds for NaN and infinity on the signal alone. 1e30 is
                            // finite, and a bad pitch or resonance has to be turned into a usable
                            // coefficient, so there every sample is checked.
                            const bool badSignal = pin == SV::PN_SIGNAL && !std::isfinite(bad);
                            // 384 for a single bad sample; 512 for a burst, which reaches into the
                            // block after.
                            const int32_t clean = burst ? sliceEnd + kBlock : sliceEnd;
                            for (int32_t o : outs)
                            {
                                const std::vector<float>& y = rig.heard(o);
                                // Asserted first, since the loop indexes up to kLength.
                                ASSERT_EQ((int32_t)y.size(), kLength);
                                for (int32_t i = 0; i < kLength; ++i)
                                {
                                    if (badSignal && i >= kAt && i < clean)
                                        continue;
                                    ASSERT_TRUE(std::isfinite(y[i])) << "output " << o << " at " << i;
                                    // 1e30 in: a large but finite answer; otherwise plain sizes.
                                    ASSERT_LT(std::fabs(y[i]), pin == SV::PN_SIGNAL ? 1e36f : 1e3f)
                                        << "output " << o << " at " << i;
                                }
                            }
                            // The state is checked as well as the output: a NaN left in L or B
                            // would feed back into everything that follows.
                            EXPECT_TRUE(std::isfinite(rig.sv->L) && std::isfinite(rig.sv->B));
                        }
}

TEST(SvFilter, ANegativeKilohertzPitchStreamStaysStable)
{
    // Without a floor the coefficient goes negative and the recursion grows
    // without bound; with it the filter is a very low, stable low-pass.
    for (float res : {0.0f, 0.95f})
    {
        FilterRig rig;
        rig.scale(1);
        const std::vector<float> signal = Noise(2 * 44100, 7);
        std::vector<float> pitch(signal.size());
        // Swings between -0.9 and -0.1, or -9 to -1 kHz at this scale, so it is negative at every
        // sample and the floor has to hold throughout.
        for (size_t i = 0; i < pitch.size(); ++i)
            pitch[i] = -0.5f - 0.4f * std::sin((float)i * 0.001f);
        rig.g.player(rig.sv, SV::PN_SIGNAL, signal);
        rig.g.player(rig.sv, SV::PN_PITCH, pitch);
        rig.g.constant(rig.sv, SV::PN_RESONANCE, res);
        rig.start((int32_t)signal.size());
        // The noise stays within 0.5, so 2.0 leaves room for the filter's own swing, while growth
        // over two seconds would soon pass it. NaN fails the comparison too.
        for (int32_t o : kOutputs)
            for (float y : rig.heard(o))
                ASSERT_LT(std::fabs(y), 2.0f) << "output " << o << " resonance " << res;
    }
}
