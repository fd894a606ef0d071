// "Moog Filter": its coefficients in both pitch scales, the ladder against
// the analytic response of four stages (with and without feedback), the
// soft limit, bad input on every audio input, and going to rest.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "modules/synth_fixture.h"
#include "qx_vst/modules/synth/ug_filter_biquad.h"
#include "support/counting_allocator.h"

using namespace qx;
using namespace qx::test;

namespace {

using F = ug_filter_biquad;
constexpr double kPi = 3.14159265358979323846;

struct MoogRig
{
    SynthGraph g;
    F* f;
    Tap* out;
    explicit MoogRig(float rate = 44100.0f) : g(rate)
    {
        f = static_cast<F*>(g.make(L"Moog Filter"));
        out = g.tap(f, F::PN_OUTPUT);
    }
    void start(int32_t samples)
    {
        g.defaults(f, F::kPins, F::PN_COUNT);
        g.start();
        g.run(samples);
    }
    int32_t lastState() const { return out->states.empty() ? -1 : out->states.back().second; }
    // What follows has been told the output stopped streaming.
    bool toldStopped() const { return !out->states.empty() && out->states.back().second != ST_RUN; }
};

// The Part's coefficients for a cut-off in Hz, in double.
struct Expected
{
    double p, k, scale;
};
Expected FromHz(double f, double fs, double limit)
{
    if (f >= limit * fs)
        f = limit * fs;
    const double F = 2.0 * f / fs;
    const double k = 3.6 * F - 1.6 * F * F - 1.0;
    const double p = (k + 1.0) * 0.5;
    return {p, k, std::exp((1.0 - p) * 1.386249)};
}

// Four stages p(1 + z^-1)/(1 + k z^-1), the fourth fed back one sample late.
double AnalyticDb(double p, double k, double r, double f, double fs)
{
    const std::complex<double> zi = std::polar(1.0, -2.0 * kPi * f / fs);
    const std::complex<double> g = p * (1.0 + zi) / (1.0 + k * zi);
    const std::complex<double> g4 = g * g * g * g;
    return 20.0 * std::log10(std::abs(g4 / (1.0 + r * zi * g4)));
}

double MeasuredDb(const std::vector<float>& h, double amplitude, double f, double fs)
{
    std::complex<double> s = 0.0;
    for (size_t n = 0; n < h.size(); ++n)
        s += (double)h[n] * std::polar(1.0, -2.0 * kPi * f * (double)n / fs);
    return 20.0 * std::log10(std::abs(s) / amplitude);
}

// The settled output for a constant input: every stage at x, the last limited.
double FixedPoint(double s, double p, double k, double r)
{
    // y4 = L(2p x - k y4), x = s - r y4; solved by bisection on y4.
    auto residual = [&](double y4) {
        const double x = s - r * y4;
        const double pre = (2.0 * p * x - k * y4);
        return pre - pre * pre * pre / 6.0 - y4;
    };
    double lo = -1.0, hi = 1.0;
    for (int i = 0; i < 200; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        (residual(lo) * residual(mid) <= 0.0 ? hi : lo) = mid;
    }
    return 0.5 * (lo + hi);
}

} // namespace

TEST(MoogFilter, CoefficientsInBothPitchScales)
{
    const double fs = 44100.0;
    const double top = 440.0 * std::exp2(5.0); // 14080 Hz, the table's last position
    struct Case
    {
        const char* what;
        float pitch, resonance;
        int32_t scale;
        Expected e;
        double q; // the resonance as read
    };
    const Case cases[] = {
        {"5 V, 5 V", 0.5f, 0.5f, 0, FromHz(440.0, fs, 0.5), 0.5},
        {"10 V is the table's top", 1.0f, 0.5f, 0, FromHz(top, fs, 0.5), 0.5},
        {"above 10 V holds the top", 3.0f, 0.5f, 0, FromHz(top, fs, 0.5), 0.5},
        {"+inf pitch holds the top", INFINITY, 0.5f, 0, FromHz(top, fs, 0.5), 0.5},
        {"NaN pitch reads as 0 V", NAN, 0.5f, 0, FromHz(13.75, fs, 0.5), 0.5},
        {"-1 V takes the formula", -0.1f, 0.5f, 0, FromHz(440.0 / 64.0, fs, 0.495), 0.5},
        {"-inf pitch is held at -100 V", -INFINITY, 0.5f, 0, FromHz(0.0, fs, 0.495), 0.5},
        {"resonance 0", 0.5f, 0.0f, 0, FromHz(440.0, fs, 0.5), 0.0},
        {"NaN resonance reads as 0", 0.5f, NAN, 0, FromHz(440.0, fs, 0.5), 0.0},
        {"+inf resonance is held", 0.5f, INFINITY, 0, FromHz(440.0, fs, 0.5), 100.0},
        {"Freq Scale 2 is 1 V/octave", 0.5f, 0.5f, 2, FromHz(440.0, fs, 0.5), 0.5},
        {"Freq Scale -1 is 1 V/octave", 0.5f, 0.5f, -1, FromHz(440.0, fs, 0.5), 0.5},
        {"1 V/kHz, 4.4 V", 0.44f, 0.5f, 1, FromHz(4400.0, fs, 0.495), 0.5},
        {"1 V/kHz above 0.495 fs", 5.0f, 0.5f, 1, FromHz(50000.0, fs, 0.495), 0.5},
        {"1 V/kHz below 0 V is 0 Hz", -0.3f, 0.5f, 1, FromHz(0.0, fs, 0.495), 0.5},
        {"1 V/kHz NaN is 0 Hz", NAN, 0.5f, 1, FromHz(0.0, fs, 0.495), 0.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MoogRig rig;
        rig.g.constant(rig.f, F::PN_PITCH, c.pitch);
        rig.g.constant(rig.f, F::PN_RESONANCE, c.resonance);
        rig.f->plugs[F::PN_FREQ_SCALE]->SetDefaultFromText(std::to_string(c.scale));
        rig.start(256);
        EXPECT_NEAR(rig.f->k, c.e.k, 2e-6);
        EXPECT_NEAR(rig.f->p, c.e.p, 2e-6);
        EXPECT_NEAR(rig.f->scale, c.e.scale, 1e-5);
        EXPECT_NEAR(rig.f->r, c.e.scale * c.q, 1e-5 * std::max(1.0, c.e.scale * c.q));
    }
    // The numbers as given for 5 V and 5 V.
    MoogRig rig;
    rig.start(64);
    EXPECT_NEAR(rig.f->k, -0.92880, 5e-5);
    EXPECT_NEAR(rig.f->p, 0.035600, 5e-6);
    EXPECT_NEAR(rig.f->scale, 3.8072, 5e-4);
    EXPECT_NEAR(rig.f->r, 1.9036, 5e-4);
}

TEST(MoogFilter, SharedTablesAreKeyedByTheSampleRate)
{
    // At 22050 Hz the table's top clamps at half the rate: F = 1.
    MoogRig low(22050.0f);
    low.g.constant(low.f, F::PN_PITCH, 1.0f);
    low.start(128);
    EXPECT_NEAR(low.f->k, 1.0, 1e-6);
    EXPECT_NEAR(low.f->p, 1.0, 1e-6);
    // A later graph at 44100 Hz gets its own pair, not the 22050 one.
    MoogRig high;
    high.g.constant(high.f, F::PN_PITCH, 1.0f);
    high.start(128);
    EXPECT_NEAR(high.f->k, FromHz(14080.0, 44100.0, 0.5).k, 2e-6);
}

TEST(MoogFilter, ImpulseResponseMatchesTheFourStages)
{
    const double fs = 44100.0, amplitude = 1e-3;
    const int32_t length = 32768;
    struct Case
    {
        double cutoff;
        int32_t scale;
        float resonance;
    };
    const Case cases[] = {{50, 1, 0.0f},    {440, 1, 0.0f}, {1000, 1, 0.0f}, {5000, 1, 0.0f},
                          {15000, 1, 0.0f}, {50, 0, 0.0f},  {440, 0, 0.0f},  {1000, 0, 0.0f},
                          {5000, 0, 0.0f},  {440, 0, 0.5f}, {1000, 1, 0.3f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.cutoff << " Hz, scale " << c.scale << ", resonance " << c.resonance);
        const float pitch =
            c.scale == 1 ? (float)(c.cutoff / 10000.0) : (float)((std::log2(c.cutoff / 440.0) + 5.0) / 10.0);
        MoogRig rig;
        std::vector<float> impulse(2, 0.0f);
        impulse[0] = (float)amplitude;
        rig.g.player(rig.f, F::PN_SIGNAL, impulse);
        rig.g.constant(rig.f, F::PN_PITCH, pitch);
        rig.g.constant(rig.f, F::PN_RESONANCE, c.resonance);
        rig.f->plugs[F::PN_FREQ_SCALE]->SetDefaultFromText(std::to_string(c.scale));
        rig.start(length);
        ASSERT_EQ(rig.out->heard.size(), (size_t)length);
        // The expected response from the Part's formulas, not the module's numbers.
        const Expected e = FromHz(c.cutoff, fs, c.scale == 1 ? 0.495 : 0.5);
        const double r = e.scale * c.resonance;
        for (double f : {c.cutoff / 4.0, c.cutoff / 2.0, c.cutoff, std::min(c.cutoff * 1.5, 20000.0)})
        {
            const double want = AnalyticDb(e.p, e.k, r, f, fs);
            if (want < -60.0)
                continue; // below what the float impulse resolves to 0.05 dB
            EXPECT_NEAR(MeasuredDb(rig.out->heard, amplitude, f, fs), want, 0.05) << "at " << f;
        }
    }
}

TEST(MoogFilter, SoftLimitSetsAnOverdrivenStageToZero)
{
    // A constant 50 V through an open filter: the last stage passes sqrt(6)
    // and is set to 0 rather than folding back negative.
    MoogRig rig;
    rig.g.player(rig.f, F::PN_SIGNAL, {5.0f});
    rig.g.constant(rig.f, F::PN_PITCH, 1.0f);
    rig.g.constant(rig.f, F::PN_RESONANCE, 0.0f);
    rig.start(2048);
    for (float y : rig.out->heard)
    {
        ASSERT_GE(y, 0.0f);
        ASSERT_LE(y, 0.9429f); // the cubic's peak, at sqrt(2)
    }
    EXPECT_EQ(rig.out->heard.back(), 0.0f);
    // Below sqrt(6) a constant 2 V settles on the limited fixed point.
    MoogRig soft;
    soft.g.player(soft.f, F::PN_SIGNAL, {0.2f});
    soft.g.constant(soft.f, F::PN_PITCH, 1.0f);
    soft.g.constant(soft.f, F::PN_RESONANCE, 0.0f);
    soft.start(2048);
    EXPECT_NEAR(soft.out->heard.back(), FixedPoint(0.2, soft.f->p, soft.f->k, 0.0), 1e-5);
}

TEST(MoogFilter, BadSamplesOnEveryAudioInputStayBoundedAndPass)
{
    // A 220 Hz sine through a streaming pitch and resonance; one bad sample
    // on one input. The output stays finite and bounded, and the filter
    // comes back to what it gives without the bad sample.
    const int32_t length = 44100, bad = 1000;
    auto sine = [](int32_t n) {
        std::vector<float> v((size_t)n);
        for (int32_t i = 0; i < n; ++i)
            v[(size_t)i] = 0.3f * (float)std::sin(2.0 * kPi * 220.0 * i / 44100.0);
        return v;
    };
    auto run = [&](int32_t pin, float value, int32_t scale) {
        MoogRig rig;
        std::vector<float> in[3] = {sine(length), std::vector<float>((size_t)length, 0.0f),
                                    std::vector<float>((size_t)length, 0.4f)};
        for (int32_t i = 0; i < length; ++i) // a slow sweep, in range in either scale
            in[1][(size_t)i] = (scale == 1 ? 0.05f : 0.45f) + 0.02f * (float)std::sin(i * 1e-3);
        if (pin >= 0)
            in[pin][(size_t)bad] = value;
        for (int32_t k = 0; k < 3; ++k)
            rig.g.player(rig.f, k, in[k]);
        rig.f->plugs[F::PN_FREQ_SCALE]->SetDefaultFromText(std::to_string(scale));
        rig.start(length);
        return rig.out->heard;
    };
    for (int32_t scale : {0, 1})
    {
        const std::vector<float> reference = run(-1, 0.0f, scale);
        for (int32_t pin : {F::PN_SIGNAL, F::PN_PITCH, F::PN_RESONANCE})
            for (float value : {NAN, INFINITY, -INFINITY, 1e30f, -1e30f})
            {
                SCOPED_TRACE(testing::Message() << "pin " << pin << " = " << value << ", scale " << scale);
                const std::vector<float> heard = run(pin, value, scale);
                ASSERT_EQ(heard.size(), reference.size());
                for (size_t i = 0; i < heard.size(); ++i)
                {
                    ASSERT_TRUE(std::isfinite(heard[i])) << "sample " << i;
                    ASSERT_LE(std::fabs(heard[i]), 0.9429f) << "sample " << i;
                }
                double diff = 0.0;
                for (size_t i = heard.size() - 4096; i < heard.size(); ++i)
                    diff = std::max(diff, (double)std::fabs(heard[i] - reference[i]));
                EXPECT_LT(diff, 1e-4);
            }
    }
}

TEST(MoogFilter, ANonFiniteStateIsClearedByTheEndOfItsSlice)
{
    // An infinity meets an infinity of the other sign in the stages; by the
    // next slice the ladder is clear and filters again from rest.
    MoogRig rig;
    std::vector<float> in(4096, 0.25f);
    in[200] = INFINITY;
    rig.g.player(rig.f, F::PN_SIGNAL, in);
    rig.g.constant(rig.f, F::PN_PITCH, 1.0f);
    rig.g.constant(rig.f, F::PN_RESONANCE, 0.5f);
    rig.start(256); // two slices of 128: the bad one and the next
    for (float v : {rig.f->x1, rig.f->y1, rig.f->y2, rig.f->y3, rig.f->y4})
        EXPECT_TRUE(std::isfinite(v));
    rig.g.run(4096);
    EXPECT_NEAR(rig.out->heard.back(), FixedPoint(0.25, rig.f->p, rig.f->k, rig.f->r), 1e-5);
}

TEST(MoogFilter, AConstantInputSettlesAndRests)
{
    MoogRig rig;
    TestSource* sig = rig.g.constant(rig.f, F::PN_SIGNAL, 0.3f);
    rig.start(44100);
    const double settled = FixedPoint(0.3, rig.f->p, rig.f->k, rig.f->r);
    EXPECT_NEAR(rig.out->heard.back(), settled, 1e-5);
    EXPECT_TRUE(rig.f->atRest);
    EXPECT_TRUE(rig.toldStopped());
    EXPECT_TRUE(rig.f->isIdle());

    // Back to 0: the tiny states are cleared and it rests at exactly 0.
    set(sig, 0.0f);
    rig.g.run(44100);
    EXPECT_TRUE(rig.f->atRest);
    EXPECT_TRUE(rig.toldStopped());
    EXPECT_EQ(rig.out->heard.back(), 0.0f);
}

TEST(MoogFilter, StaticFromTheStartRestsAtTheFirstCheck)
{
    MoogRig rig;
    rig.start(256); // nothing wired: Signal 0
    EXPECT_TRUE(rig.f->atRest);
    EXPECT_TRUE(rig.toldStopped());
    for (float y : rig.out->heard)
        ASSERT_EQ(y, 0.0f);
}

TEST(MoogFilter, AResonanceChangeWakesItAndTheOutputMovesAgain)
{
    // At rest on a constant, more feedback lowers the settled value; the
    // output is announced as running again so that what follows hears it.
    MoogRig rig;
    rig.g.constant(rig.f, F::PN_SIGNAL, 0.3f);
    TestSource* res = rig.g.constant(rig.f, F::PN_RESONANCE, 0.0f);
    rig.start(44100);
    ASSERT_TRUE(rig.f->atRest);
    EXPECT_NEAR(rig.out->heard.back(), FixedPoint(0.3, rig.f->p, rig.f->k, 0.0), 1e-5);
    set(res, 0.5f);
    rig.g.run(256);
    EXPECT_FALSE(rig.f->atRest);
    EXPECT_EQ(rig.lastState(), ST_RUN);
    rig.g.run(44100);
    EXPECT_TRUE(rig.f->atRest);
    EXPECT_NEAR(rig.out->heard.back(), FixedPoint(0.3, rig.f->p, rig.f->k, rig.f->r), 1e-5);
}

TEST(MoogFilter, StreamingSignalNeverRestsAndAllocatesNothing)
{
    MoogRig rig;
    std::vector<float> noise(1 << 16);
    uint32_t s = 1;
    for (float& v : noise)
        v = (float)((s = s * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f;
    rig.g.player(rig.f, F::PN_SIGNAL, noise);
    rig.g.player(rig.f, F::PN_PITCH, {0.6f, 0.61f});
    rig.start(4096);
    AllocationCounter c;
    rig.g.run(44100);
    EXPECT_EQ(c.count(), 0);
    EXPECT_FALSE(rig.f->atRest);
    EXPECT_EQ(rig.lastState(), ST_RUN);
}
