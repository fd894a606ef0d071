// "Parametric EQ": steady sines' gain against the cookbook peaking response
// computed here in double, in both pitch scales and at two rates; a streaming
// pitch; the clamps that keep the coefficients finite; going static and to
// sleep on a constant; a NaN in the history cleared at the next check; bad
// values on every control pin.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <complex>
#include <limits>
#include <vector>

#include "modules/synth_fixture.h"
#include "qx_vst/modules/synth/ug_filter_eq_parametric.h"

using namespace qx;
using namespace qx::test;

namespace {

using EQ = ug_filter_eq_parametric;

// |H| of the cookbook peaking filter at f, all in double.
double PeakingGain(double f0, double bwOctaves, double dB, double fs, double f)
{
    const double A = std::pow(10.0, dB / 40.0);
    const double w0 = 2.0 * std::numbers::pi * f0 / fs;
    const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2.0 * bwOctaves * w0 / std::sin(w0));
    const double b0 = 1 + alpha * A, b1 = -2 * std::cos(w0), b2 = 1 - alpha * A;
    const double a0 = 1 + alpha / A, a1 = -2 * std::cos(w0), a2 = 1 - alpha / A;
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2));
}

// Amplitude of the best-fitting sine of frequency f over y[from, from + n).
double FitAmplitude(const std::vector<float>& y, size_t from, size_t n, double f, double fs)
{
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (size_t i = from; i < from + n; ++i)
    {
        const double w = 2.0 * std::numbers::pi * f * (double)i / fs;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s, cc += c * c, sc += s * c;
        ys += y[i] * s, yc += y[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    return std::hypot(a, b);
}

std::vector<float> Sine(double f, double fs, size_t n, float amplitude = 0.5f)
{
    std::vector<float> s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = amplitude * (float)std::sin(2.0 * std::numbers::pi * f * (double)i / fs);
    return s;
}

struct EqRig
{
    SynthGraph g;
    EQ* eq;
    Tap* out;
    explicit EqRig(float rate = 44100.0f) : g(rate)
    {
        eq = static_cast<EQ*>(g.make(L"Parametric EQ"));
        out = g.tap(eq, EQ::PN_OUTPUT);
    }
    void start(int32_t samples, int16_t scale = 0)
    {
        g.defaults(eq, EQ::kPins, EQ::PN_COUNT);
        eq->plugs[EQ::PN_FREQ_SCALE]->SetDefaultFromText(scale ? "1" : "0");
        g.start();
        g.run(samples);
    }
    const std::vector<float>& y() const { return out->heard; }
};

struct Setting
{
    float rate;
    int16_t scale;          // 0 = 1 Volt/Octave, 1 = 1 Volt/kHz
    float pitch;            // volts
    double f0;              // the centre it must give
    float resonance, boost; // volts
};

// Measured gain in dB of a steady sine at f through a rig set up as s.
double MeasuredDb(const Setting& s, double f, bool streamPitch = false, double settle = 0.25)
{
    EqRig rig(s.rate);
    const size_t n = (size_t)((settle + 0.5) * s.rate);
    rig.g.player(rig.eq, EQ::PN_SIGNAL, Sine(f, s.rate, n));
    if (streamPitch)
        rig.g.player(rig.eq, EQ::PN_PITCH, std::vector<float>(n, s.pitch / 10));
    else
        rig.g.constant(rig.eq, EQ::PN_PITCH, s.pitch / 10);
    rig.g.constant(rig.eq, EQ::PN_RESONANCE, s.resonance / 10);
    rig.g.constant(rig.eq, EQ::PN_BOOST_CUT, s.boost / 10);
    rig.start((int32_t)n, s.scale);
    const size_t from = (size_t)(settle * s.rate), len = (size_t)(0.5 * s.rate);
    return 20.0 * std::log10(FitAmplitude(rig.y(), from, len, f, s.rate) / 0.5);
}

} // namespace

TEST(ParametricEq, SteadySinesFollowTheAnalyticPeakingResponse)
{
    const Setting settings[] = {
        {44100, 0, 5, 440, 2, 1},  // 5 V on 1 Volt/Octave: 440 Hz, +10 dB
        {44100, 0, 5, 440, 2, -1}, // -10 dB
        {44100, 0, 5, 440, 2, 0},  // unity everywhere
        {44100, 1, 1, 1000, 1, 1}, // 1 V on 1 Volt/kHz: 1 kHz
        {96000, 0, 5, 440, 1, 1},  {96000, 1, 1, 1000, 3, -1}, {44100, 0, 7, 1760, 0.5f, 2}, // narrow, +20 dB
    };
    for (const Setting& s : settings)
    {
        const double bw = s.resonance;
        const double dB = 10.0 * s.boost;
        for (double f : {s.f0, s.f0 * std::numbers::sqrt2, s.f0 / std::numbers::sqrt2, 2 * s.f0, s.f0 / 2,
                         50.0, 15000.0})
        {
            SCOPED_TRACE(testing::Message() << s.rate << " Hz, scale " << s.scale << ", pitch " << s.pitch
                                            << " V, boost " << s.boost << " V, at " << f);
            const double want = 20.0 * std::log10(PeakingGain(s.f0, bw, dB, s.rate, f));
            EXPECT_NEAR(MeasuredDb(s, f), want, 0.05);
            if (s.boost == 0)
            {
                EXPECT_NEAR(want, 0.0, 1e-9);
            }
        }
        if (s.boost != 0) // the peak is at the centre the scale gives
        {
            EXPECT_NEAR(20.0 * std::log10(PeakingGain(s.f0, bw, dB, s.rate, s.f0)), dB, 1e-6);
        }
    }
}

TEST(ParametricEq, AStreamingPitchGivesThePerSampleCoefficients)
{
    // The per-sample road on a pitch held at 6 V streaming matches the
    // analytic response at 880 Hz like the fixed road does.
    const Setting s{44100, 0, 6, 880, 2, 1};
    for (double f : {880.0, 440.0, 3000.0})
    {
        const double want = 20.0 * std::log10(PeakingGain(880, 2, 10, 44100, f));
        EXPECT_NEAR(MeasuredDb(s, f, true), want, 0.05) << f;
        EXPECT_NEAR(MeasuredDb(s, f, false), want, 0.05) << f;
    }
    // A pitch stepping from 4 V to 6 V mid-run moves the band at once.
    EqRig rig;
    const size_t n = 44100;
    std::vector<float> p(n, 0.4f);
    std::fill(p.begin() + 11025, p.end(), 0.6f);
    rig.g.player(rig.eq, EQ::PN_SIGNAL, Sine(880, 44100, n));
    rig.g.player(rig.eq, EQ::PN_PITCH, p);
    rig.g.constant(rig.eq, EQ::PN_RESONANCE, 0.1f);
    rig.g.constant(rig.eq, EQ::PN_BOOST_CUT, 0.1f);
    rig.start((int32_t)n);
    const double before = 20 * std::log10(FitAmplitude(rig.y(), 5000, 6000, 880, 44100) / 0.5);
    const double after = 20 * std::log10(FitAmplitude(rig.y(), 22050, 22050, 880, 44100) / 0.5);
    EXPECT_NEAR(before, 20 * std::log10(PeakingGain(220, 1, 10, 44100, 880)), 0.05);
    EXPECT_NEAR(after, 10.0, 0.05);
}

TEST(ParametricEq, OutOfRangeCentresAndBandwidthsAreClamped)
{
    struct Case
    {
        int16_t scale;
        float pitch; // signal units
        double hz;
    };
    const Case cases[] = {
        {1, 3.0f, 0.49 * 44100},   // 30 V on 1 Volt/kHz: 30 kHz, above half the rate
        {1, 2.205f, 0.49 * 44100}, // exactly half the rate
        {1, 0.0f, 1.0},            // 0 Hz
        {1, -0.1f, 1.0},           // negative Pitch on 1 Volt/kHz
        {0, 1.0f, 14080.0},        // 10 V on 1 Volt/Octave: 14 kHz is fine ...
        {0, 10.0f, 0.49 * 44100},  // ... 100 V is not
        {0, -10.0f, 1.0},
        {0, 0.5f, 440.0},
    };
    for (const Case& c : cases)
    {
        EXPECT_NEAR(EQ::CentreHz(c.pitch, c.scale, 44100), c.hz, 1e-6) << c.pitch;
        for (float r : {-1.0f, 0.0f, 0.5f, 100.0f})
            for (float g : {-1.0f, 1.0f})
            {
                const EQ::Coefficients k = EQ::Calc(c.pitch, r, g, c.scale, 44100);
                for (float v : {k.b0, k.b1, k.b2, k.a1, k.a2})
                    ASSERT_TRUE(std::isfinite(v)) << c.pitch << " " << r << " " << g;
                // Stable: the poles inside the unit circle.
                EXPECT_LT(std::fabs((double)k.a2), 1.0);
                EXPECT_LT(std::fabs((double)k.a1), 1.0 + (double)k.a2);
            }
    }
    // A negative Resonance filters as the narrowest band, not as a0 = 0
    // (a band of 3 Hz: it takes its time to settle).
    const Setting narrow{44100, 0, 5, 440, -3, 1};
    EXPECT_NEAR(MeasuredDb(narrow, 440, false, 2.0), 10.0, 0.05);
    EXPECT_NEAR(MeasuredDb(narrow, 880, false, 2.0), 20 * std::log10(PeakingGain(440, 0.01, 10, 44100, 880)),
                0.05);
}

TEST(ParametricEq, AConstantSignalGoesStaticWithinASecondAndSleeps)
{
    EqRig rig;
    TestSource* sig = rig.g.constant(rig.eq, EQ::PN_SIGNAL, 0.3f);
    rig.g.constant(rig.eq, EQ::PN_BOOST_CUT, 0.1f);
    rig.start(44100 + 2048);
    EXPECT_TRUE(rig.eq->isStatic);
    EXPECT_FALSE(rig.eq->inRunList());
    EXPECT_FLOAT_EQ(rig.y().back(), 0.3f);
    ASSERT_FALSE(rig.out->states.empty());
    EXPECT_LT(rig.out->states.back().second, ST_RUN);
    EXPECT_LE(rig.out->states.back().first, 44100 + 1024);

    // A new value wakes it with its history: it filters again from 0.3.
    set(sig, -0.2f);
    rig.g.run(256);
    EXPECT_FALSE(rig.eq->isStatic);
    EXPECT_EQ(rig.out->states.back().second, ST_RUN);
    const auto& y = rig.y();
    const size_t at = y.size() - 256;
    EXPECT_NE(y[at + 1], -0.2f); // a transient, not a jump to the new value
    EXPECT_LT(y[at + 1], 0.3f);
    // ... and settles and sleeps again within a further second.
    rig.g.run(44100 + 2048);
    EXPECT_TRUE(rig.eq->isStatic);
    EXPECT_FALSE(rig.eq->inRunList());
    EXPECT_NEAR(rig.y().back(), -0.2f, 1e-6f);
}

TEST(ParametricEq, ANanInTheHistoryIsClearedAtTheNextCheck)
{
    EqRig rig;
    std::vector<float> x = Sine(1000, 44100, 3 * 44100);
    x[1000] = std::numeric_limits<float>::quiet_NaN();
    rig.g.player(rig.eq, EQ::PN_SIGNAL, x);
    rig.g.constant(rig.eq, EQ::PN_BOOST_CUT, 0.5f);
    rig.start(3 * 44100);
    const auto& y = rig.y();
    EXPECT_TRUE(std::isnan(y[2000])); // the recursion keeps it ...
    // ... until the check a second after the first one.
    for (size_t i = 44100 + 512; i < y.size(); ++i)
        ASSERT_TRUE(std::isfinite(y[i])) << i;
    // Boost/Cut 5 V, Resonance 5 V at 440 Hz.
    const double want = 20 * std::log10(PeakingGain(440, 5, 50, 44100, 1000));
    EXPECT_NEAR(20 * std::log10(FitAmplitude(y, 88200, 44100, 1000, 44100) / 0.5), want, 0.05);
}

TEST(ParametricEq, BadControlValuesNeverMakeTheOutputNonFinite)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float bad[] = {nan, inf, -inf, 1e30f, -1e30f};
    for (int32_t pin : {EQ::PN_PITCH, EQ::PN_RESONANCE, EQ::PN_BOOST_CUT})
        for (float v : bad)
            for (bool streaming : {false, true})
                for (int16_t scale : {0, 1})
                {
                    SCOPED_TRACE(testing::Message() << "pin " << pin << " = " << v
                                                    << (streaming ? " streaming" : "") << " scale " << scale);
                    EqRig rig;
                    rig.g.player(rig.eq, EQ::PN_SIGNAL, Sine(440, 44100, 8192, 0.9f));
                    if (streaming)
                        rig.g.player(rig.eq, pin, {0.5f, v, 0.5f, v});
                    else
                        rig.g.constant(rig.eq, pin, v);
                    rig.start(8192, scale);
                    for (float y : rig.y())
                        ASSERT_TRUE(std::isfinite(y));
                }
}
