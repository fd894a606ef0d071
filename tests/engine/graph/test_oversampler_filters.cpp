// The oversampler's filters measured from their impulse responses: the
// elliptic cascade's pass band, DC gain, stability, stage counts and
// attenuation beyond the outer Nyquist frequency; the windowed sinc's tap
// counts, table names and branch gains.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "qx_vst/engine/graph/oversampler_filters.h"

using namespace qx;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Resets the state first, so earlier use doesn't leak in, and leaves it rung out. The sum of h
// stands for the DC gain only if n is long enough for the tail to die away.
std::vector<double> ImpulseResponse(OversamplerIirState& f, int n)
{
    std::vector<double> h((size_t)n);
    f.Reset();
    for (int i = 0; i < n; ++i)
        h[(size_t)i] = f.Step(i == 0 ? 1.0f : 0.0f);
    return h;
}

// Evaluates the Fourier sum directly at one frequency, in cycles per sample of the rate the filter
// runs at, so 0.5 is the inner Nyquist. The 1e-300 keeps the logarithm finite where the sum is
// exactly zero, giving -6000 dB.
double GainDb(const std::vector<double>& h, double frequency)
{
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < h.size(); ++i)
        sum += h[i] * std::polar(1.0, -2.0 * kPi * frequency * (double)i);
    return 20.0 * std::log10(std::abs(sum) + 1e-300);
}

double MaxPoleRadius(const EllipticDesign& d)
{
    double r = 0.0;
    for (int32_t s = 0; s < d.numStages; ++s)
    {
        const double a1 = d.stages[s].a[1], a2 = d.stages[s].a[2];
        const std::complex<double> root = std::sqrt(std::complex<double>(a1 * a1 - 4.0 * a2));
        r = std::max({r, std::abs((-a1 + root) / 2.0), std::abs((-a1 - root) / 2.0)});
    }
    return r;
}

} // namespace

TEST(OversamplerIir, ResponseFromImpulseResponsesForFactorsAndSettings)
{
    struct Case
    {
        int32_t setting, stages;
        double minStopbandDb; // at and beyond the outer Nyquist, recorded in docs/oversampler.md
    };
    // Settings must stay in rising order, because each case's attenuation is compared with the one
    // before it. An odd order needs a stage more than half of it, so 5 takes 3.
    const Case cases[] = {{3, 2, 10.5}, {4, 2, 17.5}, {5, 3, 29.0}, {7, 4, 47.5}, {9, 5, 66.0}};
    for (int32_t factor : {2, 4, 8})
    {
        double previous = 0.0;
        for (const Case& c : cases)
        {
            SCOPED_TRACE("factor " + std::to_string(factor) + ", setting " + std::to_string(c.setting));
            EllipticDesign d;
            ASSERT_TRUE(DesignOversamplerIir(c.setting, factor, d));
            EXPECT_EQ(d.numStages, c.stages);
            EXPECT_LT(MaxPoleRadius(d), 1.0);
            OversamplerIirState f;
            f.Load(d);
            // The cutoff falls as the factor rises, so the filter rings for proportionally more
            // inner samples and the response is lengthened to match.
            const std::vector<double> h = ImpulseResponse(f, 1024 * factor);
            double sum = 0.0;
            for (double x : h)
                sum += x;
            EXPECT_NEAR(sum, 1.0, 1e-5) << "DC gain";
            double lo = 1e9, hi = -1e9;
            for (int i = 0; i <= 100; ++i)
            {
                // Frequencies are fractions of the inner rate: at factor 4 the sweep runs from 0
                // to 0.115, which is 0.46 of the outer rate.
                const double g = GainDb(h, 0.46 / factor * i / 100.0);
                lo = std::min(lo, g);
                hi = std::max(hi, g);
            }
            EXPECT_LE(hi - lo, 1.0 + 1e-3) << "pass-band ripple";
            double worst = -1e9;
            // Sweeps from the outer Nyquist to the inner one, where images and aliases lie: at
            // factor 2 from 0.25 to 0.5 in steps of 0.00125.
            for (int i = 0; i <= 200; ++i)
                worst = std::max(worst, GainDb(h, 0.5 / factor + (0.5 - 0.5 / factor) * i / 200.0));
            EXPECT_LE(worst, -c.minStopbandDb) << "attenuation beyond the outer Nyquist";
            // worst is a negative gain in dB, so its negation is the attenuation. previous
            // restarts at 0 for each factor, since only orders at the same factor are compared.
            EXPECT_GT(-worst, previous) << "rises with the order";
            previous = -worst;
        }
    }
}

TEST(OversamplerIir, EveryOrderAndFactorIsStableWithUnitDcGain)
{
    for (int32_t factor = kOversamplerMinFactor; factor <= kOversamplerMaxFactor; ++factor)
        for (int32_t order = 1; order <= kOversamplerMaxIirOrder; ++order)
        {
            EllipticDesign d;
            ASSERT_TRUE(DesignOversamplerIir(order, factor, d)) << factor << " " << order;
            EXPECT_EQ(d.numStages, (order + 1) / 2);
            EXPECT_LT(MaxPoleRadius(d), 1.0) << factor << " " << order;
            // A constant settles on itself: the settle rule needs this to the float.
            OversamplerIirState f;
            f.Load(d);
            float y = 0.0f;
            // Poles close to the unit circle, as at high factors, settle slowly, hence the long
            // run before the exact comparison. A cascade that stopped one rounding step away from
            // the input would fail here.
            for (int i = 0; i < 200000; ++i)
                y = f.Step(0.7f);
            EXPECT_EQ(y, 0.7f) << factor << " " << order;
        }
    EllipticDesign d;
    // Orders outside 1 to 10 are refused. Setting 11 is the first one the sinc tests below use, so
    // it must not produce an elliptic design.
    EXPECT_FALSE(DesignOversamplerIir(0, 2, d));
    EXPECT_FALSE(DesignOversamplerIir(11, 2, d));
    EXPECT_FALSE(DesignOversamplerIir(-3, 2, d));
}

TEST(OversamplerFir, TapsAndTableNames)
{
    struct Case
    {
        int32_t setting, factor, taps;
    };
    // A setting is first rounded down to a multiple of 4: 11 gives 8 and 15 gives 12. The result
    // must stay a multiple of 4 after being raised, so 16 at factor 3 becomes 24 and not 18, and
    // 132 at factor 32 becomes 160.
    const Case cases[] = {
        {11, 2, 8},
        {12, 2, 12},
        {15, 2, 12},
        {16, 2, 16},
        // Raised to 4 x factor, and to a multiple of the factor.
        {11, 8, 32},
        {16, 8, 32},
        {40, 8, 40},
        {16, 3, 24},
        {11, 32, 128},
        {132, 32, 160},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OversamplerFirTaps(c.setting, c.factor), c.taps) << c.setting << " x" << c.factor;
    // Tables are shared by name, so both the tap count and the factor have to appear in it; the
    // same taps at another factor hold different coefficients.
    EXPECT_EQ(OversamplerFirTableName(16, 2), L"Oversampler-SINC 16 taps x2");
    EXPECT_FALSE(isValidOversamplerSetting(0));
    EXPECT_TRUE(isValidOversamplerSetting(kOversamplerMaxFirSetting));
    EXPECT_FALSE(isValidOversamplerSetting(kOversamplerMaxFirSetting + 1));
}

TEST(OversamplerFir, EveryBranchPassesDcAndTheInterpolatorIsSmooth)
{
    for (int32_t factor : {2, 3, 4, 8, 32})
        for (int32_t setting : {11, 16, 32, 64})
        {
            const int32_t taps = OversamplerFirTaps(setting, factor);
            std::vector<float> c((size_t)taps);
            DesignWindowedSinc(0.5 / factor, taps, c.data());
            NormaliseSincBranches(c.data(), taps, factor);
            double total = 0.0;
            for (int32_t b = 0; b < factor; ++b)
            {
                double sum = 0.0;
                // Between outer samples the interpolator's input is zero, so each inner sample
                // sees just one branch, coefficients b, b + factor and so on. Branches with
                // unequal sums would turn a constant into a ripple repeating every factor samples.
                // Each sums to 1 / factor because the input is pushed multiplied by factor.
                for (int32_t i = b; i < taps; i += factor)
                    sum += c[(size_t)i];
                EXPECT_NEAR(sum * factor, 1.0, 1e-6) << "branch " << b << " x" << factor;
                total += sum;
            }
            EXPECT_NEAR(total, 1.0, 1e-6);

            // A slow sine through the interpolator comes out as the sine
            // itself, a fixed delay of about taps / 2 inner samples later:
            // no branch out of order.
            double best = 1e9;
            // The exact delay is not fixed by the test: five whole delays are tried and the best
            // fit counts. A swapped branch order fits none of them closely.
            for (int32_t delay = taps / 2 - 2; delay <= taps / 2 + 2; ++delay)
            {
                // The state only points at this memory, which must outlive it. Fresh zeros for
                // each delay make the trials independent.
                std::vector<float> memory((size_t)taps * 2, 0.0f);
                OversamplerFirState f{memory.data(), taps, 0};
                const double w = 2.0 * kPi * 0.01; // radians per outer sample
                double worst = 0.0;
                for (int32_t k = 0; k < 400; ++k)
                {
                    f.Push(factor * (float)std::sin(w * k));
                    // Branches are read from the highest down as inner time goes up: at factor 4
                    // and k = 10, n = 3 is inner sample 40 and n = 0 is 43.
                    for (int32_t n = factor - 1; n >= 0; --n)
                    {
                        const double inner = (double)k * factor + (factor - 1 - n);
                        const double expected = std::sin(w * (inner - delay) / factor);
                        // Skips the start, where the history still holds zeros from before the
                        // sine began.
                        if (k > taps)
                            worst =
                                std::max(worst, std::fabs(f.PolyphaseOutput(n, factor, c.data()) - expected));
                    }
                }
                best = std::min(best, worst);
            }
            const double worst = best;
            EXPECT_LT(worst, 0.003) << taps << " taps x" << factor;
        }
}

namespace {

// Noise, then a constant that must come out as itself.
std::vector<float> NoiseThenConstant(size_t noise, size_t constant, uint32_t seed)
{
    std::vector<float> x(noise + constant, 0.7f);
    for (size_t i = 0; i < noise; ++i)
    {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so a seed gives the same noise on
        // every run and a failure can be repeated.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits are centred and scaled into [-1, 1): 0 gives -1 and 2^23 gives 0. Each
        // value fits a float exactly.
        x[i] = (float)((int32_t)(seed >> 8) - (1 << 23)) / (float)(1 << 23);
    }
    return x;
}

// Feeds x to a decimator in uneven chunks, its phase kept as the out module keeps it.
template <typename Decimator>
std::vector<float> DecimateInUnevenChunks(Decimator& d, const std::vector<float>& x, int32_t phase,
                                          int32_t factor)
{
    // Chunks of 1, 2 and 3 can be shorter than the factor and yield no output at all, which tests
    // that the phase carries across calls.
    const int32_t chunks[] = {1, 7, 300, 64, 3, 257, 2, 513, 31};
    // At most size / factor + 1 samples can come out, so there is room to spare. The -99 filler
    // shows up in the comparison if Run counts a sample it did not write.
    std::vector<float> got(x.size() / (size_t)factor + 2, -99.0f);
    int32_t written = 0;
    size_t at = 0;
    for (size_t c = 0; at < x.size(); ++c)
    {
        const int32_t n = std::min<int32_t>(chunks[c % std::size(chunks)], (int32_t)(x.size() - at));
        written += d.Run(x.data() + at, n, phase, got.data() + written);
        // phase is the index within the next chunk of the first sample to keep. At factor 3 and
        // phase 1, a chunk of 7 keeps 1 and 4; the next is index 7, so phase becomes (3 + 1 - 1) %
        // 3 = 0. Adding factor first keeps the remainder from going negative.
        phase = (factor + phase - n % factor) % factor;
        at += (size_t)n;
    }
    got.resize((size_t)written);
    return got;
}

// Looks only at the length both share, so callers whose output count could be wrong must compare
// sizes first.
double WorstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double worst = 0.0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, (double)std::fabs(a[i] - b[i]));
    return worst;
}

// fn(factor, order, design) for every factor and elliptic order.
template <typename Fn> void ForEveryFactorAndOrder(Fn&& fn)
{
    for (int32_t factor = kOversamplerMinFactor; factor <= kOversamplerMaxFactor; ++factor)
        for (int32_t order = 1; order <= kOversamplerMaxIirOrder; ++order)
        {
            SCOPED_TRACE("x" + std::to_string(factor) + ", order " + std::to_string(order));
            EllipticDesign d;
            // A failed assertion here ends the whole sweep, while one inside fn returns from fn
            // alone and the sweep goes on with the next design.
            ASSERT_TRUE(DesignOversamplerIir(order, factor, d));
            fn(factor, order, d);
        }
}

} // namespace

TEST(OversamplerIirDecimator, KeepsTheCascadesSamplesForEveryOrderFactorPhaseAndChunking)
{
    ForEveryFactorAndOrder([](int32_t factor, int32_t order, const EllipticDesign& d) {
        OversamplerIirState cascade;
        cascade.Load(d);
        OversamplerIirDecimator decimator;
        ASSERT_TRUE(decimator.Load(d, factor));
        EXPECT_LE(decimator.taps(), order * factor + 4);
        // The constant part grows with the factor so that 4000 settled outputs remain after
        // decimation. Orders stay below 16, so each pair gets its own seed.
        const std::vector<float> x =
            NoiseThenConstant(6000, 4000 * (size_t)factor, 12345u + (uint32_t)(factor * 16 + order));
        const int32_t firstPhase = order % factor;
        std::vector<float> expected;
        for (size_t i = 0; i < x.size(); ++i)
        {
            // The cascade is recursive, so it must step through the dropped samples too; only the
            // outputs at firstPhase, firstPhase + factor and so on are kept.
            const float y = cascade.Step(x[i]);
            if ((int32_t)i >= firstPhase && ((int32_t)i - firstPhase) % factor == 0)
                expected.push_back(y);
        }
        const std::vector<float> got = DecimateInUnevenChunks(decimator, x, firstPhase, factor);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_LT(WorstDifference(got, expected), 1e-5);
        // The noise may differ by rounding, but a settled constant must come out exactly.
        EXPECT_EQ(got.back(), 0.7f);
    });
}

#if QX_OVERSAMPLER_WIDE
// Where the processor has AVX the decimator runs a four-wide form; it must
// give the plain form's samples to the bit, bad input included.
TEST(OversamplerIirDecimator, FourWideFormKeepsThePlainFormsSamplesToTheBit)
{
    ForEveryFactorAndOrder([](int32_t factor, int32_t order, const EllipticDesign& d) {
        OversamplerIirDecimator wide, plain;
        ASSERT_TRUE(wide.Load(d, factor));
        ::setenv("QX_OVERSAMPLER_NARROW", "1", 1);
        // The result is kept and asserted only after the variable is cleared: a failed assertion
        // returns at once and would otherwise leave the narrow form forced for later loads. wide
        // is loaded before the variable is set.
        const bool loaded = plain.Load(d, factor);
        ::unsetenv("QX_OVERSAMPLER_NARROW");
        ASSERT_TRUE(loaded);
        constexpr size_t kNoise = 20000;
        std::vector<float> x =
            NoiseThenConstant(kNoise, 500 * (size_t)factor, 777u + (uint32_t)(factor * 16 + order));
        // Magnitudes from 2^-12 to 2^12: a sum taken in another order rounds
        // differently somewhere.
        for (size_t i = 0; i < kNoise; ++i)
            x[i] = std::ldexp(x[i], (int)(((i * 2654435761u) >> 7) % 25) - 12);
        x[100] = 1e-40f;
        x[101] = -0.0f;
        x[kNoise - 10] = std::numeric_limits<float>::quiet_NaN(); // from here on every output is NaN
        const int32_t firstPhase = order % factor;
        const std::vector<float> a = DecimateInUnevenChunks(wide, x, firstPhase, factor);
        const std::vector<float> b = DecimateInUnevenChunks(plain, x, firstPhase, factor);
        ASSERT_EQ(a.size(), b.size());
        // Compares bytes because NaN never equals itself and -0 equals 0, so a float comparison
        // would reject matching NaNs and miss a wrong sign of zero.
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
    });
}
#endif

TEST(OversamplerFirDecimator, KeepsTheConvolutionsSamplesForEveryFactorPhaseAndChunking)
{
    for (int32_t factor : {2, 3, 4, 8, 32})
        for (int32_t setting : {11, 32, 44, 64})
        {
            const int32_t taps = OversamplerFirTaps(setting, factor);
            SCOPED_TRACE("x" + std::to_string(factor) + ", " + std::to_string(taps) + " taps");
            std::vector<float> c((size_t)taps);
            DesignWindowedSinc(0.5 / factor, taps, c.data());
            NormaliseSincBranches(c.data(), taps, factor);
            std::vector<float> memory((size_t)taps * 2, 0.0f);
            OversamplerFirState reference{memory.data(), taps, 0};
            OversamplerFirDecimator decimator;
            ASSERT_TRUE(decimator.Load(c.data(), taps, factor));
            const std::vector<float> x = NoiseThenConstant(5000, 2000, 777u + (uint32_t)(taps + factor));
            // Varies the starting phase with the length: 44 taps at factor 2 start at 11 % 2 = 1.
            const int32_t firstPhase = (taps / 4) % factor;
            std::vector<float> expected;
            // Samples between outputs still have to enter the history, so they are pushed without
            // the cost of a convolution.
            for (size_t i = 0; i < x.size(); ++i)
                if ((int32_t)i >= firstPhase && ((int32_t)i - firstPhase) % factor == 0)
                    expected.push_back(reference.PushAndConvolve(x[i], c.data()));
                else
                    reference.Push(x[i]);
            const std::vector<float> got = DecimateInUnevenChunks(decimator, x, firstPhase, factor);
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_LT(WorstDifference(got, expected), 1e-6);
            // The constant part is longer than any history here, so the last output sees only 0.7.
            // It is a rounded sum of products, hence a tolerance where the elliptic test asks for
            // equality.
            EXPECT_NEAR(got.back(), 0.7f, 1e-6);
        }
    OversamplerFirDecimator d;
    const float c[6] = {};
    EXPECT_FALSE(d.Load(c, 6, 2)) << "taps not a multiple of 4";
    // The counts are valid here, so the null table alone must cause the refusal.
    EXPECT_FALSE(d.Load(nullptr, 8, 2));
}

#if QX_OVERSAMPLER_WIDE
// The sinc decimator's eight-wide form against its plain one, to the bit: the
// unrolled lengths (16 to 64 taps, odd multiples of 4 among them) and the
// looped ones beyond, bad input included.
TEST(OversamplerFirDecimator, EightWideFormKeepsThePlainFormsSamplesToTheBit)
{
    // Setting 11 at factor 2 gives 8 taps, shorter than the unrolled lengths, and 256 lies well
    // beyond them, so both ends are covered.
    for (int32_t factor : {2, 3, 4, 8})
        for (int32_t setting : {11, 20, 28, 32, 44, 64, 68, 100, 256})
        {
            const int32_t taps = OversamplerFirTaps(setting, factor);
            SCOPED_TRACE("x" + std::to_string(factor) + ", " + std::to_string(taps) + " taps");
            std::vector<float> c((size_t)taps);
            DesignWindowedSinc(0.5 / factor, taps, c.data());
            NormaliseSincBranches(c.data(), taps, factor);
            OversamplerFirDecimator wide, plain;
            ASSERT_TRUE(wide.Load(c.data(), taps, factor));
            ::setenv("QX_OVERSAMPLER_NARROW", "1", 1);
            const bool loaded = plain.Load(c.data(), taps, factor);
            ::unsetenv("QX_OVERSAMPLER_NARROW");
            ASSERT_TRUE(loaded);
            constexpr size_t kNoise = 8000;
            std::vector<float> x = NoiseThenConstant(kNoise, 300 * (size_t)factor, 4242u + (uint32_t)taps);
            for (size_t i = 0; i < kNoise; ++i)
                x[i] = std::ldexp(x[i], (int)(((i * 2654435761u) >> 7) % 25) - 12);
            x[100] = 1e-40f;
            x[101] = -0.0f;
            // Unlike the recursive filter, this one forgets bad input once it leaves the history.
            // The 690 samples between the infinity and the NaN exceed the longest filter, so
            // finite outputs return in between and again in the constant part.
            x[kNoise - 700] = std::numeric_limits<float>::infinity();
            x[kNoise - 10] = std::numeric_limits<float>::quiet_NaN();
            const int32_t firstPhase = (taps / 4) % factor;
            const std::vector<float> a = DecimateInUnevenChunks(wide, x, firstPhase, factor);
            const std::vector<float> b = DecimateInUnevenChunks(plain, x, firstPhase, factor);
            ASSERT_EQ(a.size(), b.size());
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
        }
}
#endif

TEST(OversamplerIirInterpolator, GroupsKeepTheCascadesOutputsAndStateForEveryOrderAndFactor)
{
    ForEveryFactorAndOrder([](int32_t factor, int32_t order, const EllipticDesign& d) {
        OversamplerIirState reference, grouped;
        reference.Load(d);
        grouped.Load(d);
        OversamplerIirInterpolator interpolator;
        // The interpolator is prepared from the loaded state, and Group then advances that same
        // state, so grouped and single steps can be mixed freely below.
        interpolator.Load(grouped, factor);
        const std::vector<float> x = NoiseThenConstant(1500, 200, 99u + (uint32_t)(factor * 16 + order));
        std::vector<float> expected, got(x.size() * (size_t)factor);
        for (size_t m = 0; m < x.size(); ++m)
        {
            // One sample followed by factor - 1 zeros carries 1 / factor of the level, so it is
            // scaled up to keep unit gain at DC.
            const float in = factor * x[m];
            float* out = got.data() + m * (size_t)factor;
            // Every fifth group sample by sample and every seventh held, as
            // the in module does at a call's edges and while settling: the
            // state must be the cascade's own.
            const bool held = m % 7 == 3;
            // The reference takes single steps throughout. A held group feeds the unscaled sample
            // at every step, since no zeros dilute it; where both patterns meet, as at m = 31,
            // held wins.
            for (int32_t j = 0; j < factor; ++j)
                expected.push_back(reference.Step(held ? x[m] : (j == 0 ? in : 0.0f)));
            if (held)
                for (int32_t j = 0; j < factor; ++j)
                    out[j] = grouped.Step(x[m]);
            else if (m % 5 == 1)
                for (int32_t j = 0; j < factor; ++j)
                    out[j] = grouped.Step(j == 0 ? in : 0.0f);
            else
                interpolator.Group(grouped, in, out);
        }
        // An error in the state left by one group would carry into the following ones, so
        // comparing outputs over the whole run checks the state as well.
        EXPECT_LT(WorstDifference(got, expected), 1e-5);
    });
}
