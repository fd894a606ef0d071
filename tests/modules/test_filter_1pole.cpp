// "1 Pole LP", "1 Pole HP" and "All Pass": impulse responses against their
// difference equations, the pitch scales, settling and sleeping, and bad
// input on every audio input.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "modules/synth_fixture.h"
#include "qx_vst/modules/synth/ug_filter_1pole.h"
#include "qx_vst/modules/synth/ug_filter_allpass.h"
#include "support/counting_allocator.h"

using namespace qx;
using namespace qx::test;

namespace {

using cd = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;
// Frequencies at which responses are compared, all below half of 44100; tests at a lower rate skip
// those that do not fit.
const double kFrequencies[] = {50.0, 440.0, 1000.0, 5000.0, 15000.0};

// Evaluates the response at one frequency by direct summation, which needs no power-of-two length.
// The result equals the filter's transfer function as long as h has died away before its end.
cd Dft(const std::vector<float>& h, double f, double fs)
{
    cd sum = 0.0;
    const double w = 2.0 * kPi * f / fs;
    for (size_t n = 0; n < h.size(); ++n)
        sum += (double)h[n] * std::polar(1.0, -w * (double)n);
    return sum;
}

double Db(cd h) { return 20.0 * std::log10(std::abs(h)); }

// Taking the angle of the quotient avoids the jump at pi: for angles 3.1 and -3.1 it gives about
// 0.083, where a plain difference would give 6.2.
double PhaseGap(cd a, cd b) { return std::abs(std::arg(a / b)); }

// n must be at least 1, since the first element is written without a check.
std::vector<float> Impulse(size_t n)
{
    std::vector<float> v(n, 0.0f);
    v[0] = 1.0f;
    return v;
}

// Converts character by character, which is enough for the plain ASCII module ids used here.
std::string Narrow(const wchar_t* w) { return std::string(w, w + std::wcslen(w)); }

// One filter with its inputs given as constants or played lists.
struct FilterRig
{
    // Must stay declared before filter: members are initialised in this order, and filter is made
    // by g.
    SynthGraph g;
    ug_base* filter;
    Tap* out;
    int32_t outputPin;
    FilterRig(const wchar_t* id, float rate = 44100.0f) : g(rate), filter(g.make(id))
    {
        // The two filters number their pins differently, so the output is chosen by id. The tap
        // goes on at once and hears the filter from the first sample.
        outputPin = std::wstring(id) == L"All Pass" ? (int32_t)ug_filter_allpass::PN_OUTPUT
                                                    : (int32_t)ug_filter_1pole::PN_OUTPUT;
        out = g.tap(filter, outputPin);
    }
    // The kind of filter is read back from the output pin. This relies on the two PN_OUTPUT values
    // being different.
    bool allPass() const { return outputPin == ug_filter_allpass::PN_OUTPUT; }
    // For use before start. The tests change the scale of a running filter with pinValue instead.
    void scale(int32_t s)
    {
        filter->plugs[allPass() ? (int)ug_filter_allpass::PN_FREQ_SCALE : (int)ug_filter_1pole::PN_FREQ_SCALE]
            ->SetDefaultFromText(std::to_string(s));
    }
    // Call it after the inputs and the scale are set: it applies the defaults, starts the graph
    // and runs it in one go.
    void start(int32_t samples)
    {
        if (allPass())
            g.defaults(filter, ug_filter_allpass::kPins, ug_filter_allpass::PN_COUNT);
        else
            g.defaults(filter, ug_filter_1pole::kPins, ug_filter_1pole::PN_COUNT);
        g.start();
        g.run(samples);
    }
    // Neither cast is checked, so use onePole for the two one-pole ids and ap for "All Pass".
    ug_filter_1pole* onePole() const { return static_cast<ug_filter_1pole*>(filter); }
    ug_filter_allpass* ap() const { return static_cast<ug_filter_allpass*>(filter); }
    // -1 means that the output has not announced any state yet.
    int32_t lastState() const { return out->states.empty() ? -1 : out->states.back().second; }
};

// g of the one-pole by the rule itself, in double.
double ExpectedG(double pitch, int scale, double fs)
{
    // A pitch of 0.1 is one volt. In scale 1 that is 1000 Hz; otherwise 0.5 gives 440 Hz and each
    // 0.1 more doubles it, so 1.0 gives 14080 Hz.
    double f = scale == 1 ? 10000.0 * pitch : 440.0 * std::exp2(10.0 * pitch - 5.0);
    // Limits the cut-off to 0..0.495 fs. At 44100 the top is 21829.5 Hz, so pitch 1.2, which would
    // be 56320 Hz, lands there; a negative frequency becomes 0 and gives g = 1.
    f = std::max(0.0, std::min(f, 0.495 * fs));
    return std::exp(-2.0 * kPi * f / fs);
}

} // namespace

TEST(OnePoleFilter, ImpulseResponseIsTheOnePoleAndItsComplement)
{
    struct Case
    {
        const wchar_t* id;
        float pitch;
        int scale;
        bool streamingPitch; // the modulated routine in place of the fixed one
        float rate;
    };
    const Case cases[] = {
        {L"1 Pole LP", 0.5f, 0, false, 44100},  // 440 Hz: table entry 256
        {L"1 Pole LP", 1.0f, 0, false, 44100},  // 14080 Hz
        {L"1 Pole LP", 0.37f, 0, false, 44100}, // between table entries
        {L"1 Pole LP", 0.0f, 0, false, 44100},  // 13.75 Hz
        {L"1 Pole LP", 1.2f, 0, false, 44100},  // leaves the table: 0.495 fs
        {L"1 Pole LP", 1.0f, 0, false, 22050},  // the table of another rate, clamped
        {L"1 Pole LP", 0.1f, 1, false, 44100},  // 1 V/kHz: 1000 Hz
        {L"1 Pole LP", 0.5f, 0, true, 44100},   {L"1 Pole LP", 0.05f, 1, true, 44100},
        {L"1 Pole HP", 0.5f, 0, false, 44100},  {L"1 Pole HP", 1.0f, 0, false, 44100},
        {L"1 Pole HP", 0.1f, 1, false, 44100},  {L"1 Pole HP", 0.63f, 0, true, 44100},
        {L"1 Pole HP", 1.5f, 0, true, 44100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.id) + " pitch " + std::to_string(c.pitch) + " scale " + std::to_string(c.scale) +
                     (c.streamingPitch ? " streaming" : " fixed") + " at " + std::to_string((int)c.rate));
        FilterRig rig(c.id, c.rate);
        // One second is enough for the slowest case: at 13.75 Hz g is about 0.998, and after 44100
        // samples its power is around e^-86, so the sum in Dft misses nothing.
        const size_t n = (size_t)c.rate;
        rig.g.player(rig.filter, ug_filter_1pole::PN_SIGNAL, Impulse(n));
        // The same value sent as a stream makes the filter take its modulated routine, while the
        // expected response stays the same.
        if (c.streamingPitch)
            rig.g.player(rig.filter, ug_filter_1pole::PN_PITCH, std::vector<float>(n, c.pitch));
        else
            rig.g.constant(rig.filter, ug_filter_1pole::PN_PITCH, c.pitch);
        rig.scale(c.scale);
        rig.start((int32_t)n);
        ASSERT_EQ(rig.out->heard.size(), n);
        const double g = ExpectedG(c.pitch, c.scale, c.rate);
        if (!c.streamingPitch)
        {
            // The stored coefficient is compared in the fixed case; the streaming case is judged
            // by its response alone.
            EXPECT_NEAR(rig.onePole()->g, g, 2e-6);
        }
        const bool lp = std::wstring(c.id) == L"1 Pole LP";
        for (double f : kFrequencies)
        {
            // At 22050 the 15000 Hz point lies above half the rate and would fold back to another
            // frequency.
            if (f >= c.rate / 2)
                continue;
            const cd z1 = std::polar(1.0, -2.0 * kPi * f / c.rate);
            // Transfer function of y = (1 - g) x + g y', where y' is the previous output and z1
            // the delay by one sample. At 0 Hz it is 1, and the high-pass is the input minus this.
            const cd low = (1.0 - g) / (1.0 - g * z1);
            const cd expected = lp ? low : 1.0 - low;
            const cd got = Dft(rig.out->heard, f, c.rate);
            EXPECT_NEAR(Db(got), Db(expected), 0.05) << f << " Hz";
        }
    }
}

TEST(OnePoleFilter, CoefficientsAtThePartsPoints)
{
    FilterRig rig(L"1 Pole LP");
    TestSource* p = rig.g.constant(rig.filter, ug_filter_1pole::PN_PITCH, 0.5f);
    rig.start(64);
    ug_filter_1pole* f = rig.onePole();
    // 440 Hz: exp(-2 pi 440 / 44100). The 1.0 set next is 14080 Hz and gives 0.13452.
    EXPECT_NEAR(f->g, 0.93924, 5e-6);
    set(p, 1.0f);
    rig.g.run(64);
    EXPECT_NEAR(f->g, 0.13452, 5e-6);
    // Changing the scale recomputes at once from the present pitch: 1 V is 1000 Hz.
    set(p, 0.1f);
    rig.g.run(64);
    // The pitch stays at 0.1 while its meaning changes from 27.5 Hz to 1000 Hz. One sample is run,
    // so a filter that waited for the next change of pitch would still hold the old g.
    pinValue(f, ug_filter_1pole::PN_FREQ_SCALE, 1);
    rig.g.run(1);
    EXPECT_NEAR(f->g, std::exp(-2.0 * kPi * 1000.0 / 44100.0), 2e-6);
    // Values outside the list are "1 Volt/Octave".
    for (int32_t s : {-1, 2, 7, 32767, -32768})
    {
        // The loop starts from scale 1, so the first value also shows that the filter leaves that
        // scale; it must then read 0.1 as 27.5 Hz.
        pinValue(f, ug_filter_1pole::PN_FREQ_SCALE, s);
        rig.g.run(1);
        EXPECT_NEAR(f->g, ExpectedG(0.1, 0, 44100), 2e-6) << s;
    }
}

TEST(OnePoleFilter, NegativeKilohertzHoldsAtZeroHertzInsteadOfGrowing)
{
    // Below 0 V in "1 Volt/kHz" the cut-off is 0 Hz: the state holds, never grows.
    for (const wchar_t* id : {L"1 Pole LP", L"1 Pole HP"})
        for (bool streaming : {false, true})
        {
            SCOPED_TRACE(Narrow(id) + (streaming ? " streaming" : " fixed"));
            FilterRig rig(id);
            // Three seconds leave plenty of room for growth: without the limit, -0.5 would be
            // -5000 Hz and g about 2.04, more than doubling the state at each sample.
            std::vector<float> x(3 * 44100);
            for (size_t k = 0; k < x.size(); ++k)
                x[k] = k < 64 ? 0.5f : (float)std::sin(0.05 * (double)k);
            rig.g.player(rig.filter, ug_filter_1pole::PN_SIGNAL, x);
            if (streaming)
                rig.g.player(rig.filter, ug_filter_1pole::PN_PITCH, {-0.5f});
            else
                rig.g.constant(rig.filter, ug_filter_1pole::PN_PITCH, -0.5f);
            rig.scale(1);
            rig.start((int32_t)x.size());
            float peak = 0.0f;
            for (float v : rig.out->heard)
                peak = std::max(peak, std::fabs(v));
            // With g = 1 the low-pass stays at 0 and the high-pass passes its input, whose peak is
            // at most 1, so 2 leaves room without hiding growth.
            EXPECT_LE(peak, 2.0f);
            // The input enters the state with weight 1 - g, which is 0 here, so the state stays at
            // its starting value in both filters.
            EXPECT_FLOAT_EQ(rig.onePole()->y, 0.0f); // held at its start
        }
}

TEST(AllPassFilter, ImpulseResponseIsFlatWithTheDifferenceEquationsPhase)
{
    struct Case
    {
        float pitch, resonance;
        int scale;
        bool streaming;
    };
    const Case cases[] = {
        {0.5f, 0.5f, 0, false}, {0.5f, 0.0f, 0, false}, {0.5f, 1.0f, 0, false},  {0.8f, 0.3f, 0, false},
        {0.2f, 3.0f, 0, false}, {1.1f, 0.5f, 0, false}, {-0.2f, 0.5f, 0, false}, // below 0 V: the exact formula
        {0.1f, 0.5f, 1, false}, {0.62f, 0.4f, 0, true}, {0.3f, 1.0f, 1, true},
    };
    const double fs = 44100.0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE("pitch " + std::to_string(c.pitch) + " resonance " + std::to_string(c.resonance) +
                     " scale " + std::to_string(c.scale) + (c.streaming ? " streaming" : " fixed"));
        FilterRig rig(L"All Pass");
        // The case at pitch -0.2 rings longest, at about 3.4 Hz. After two seconds its poles have
        // decayed to about e^-27, so the response can be taken as complete.
        const size_t n = 2 * 44100;
        rig.g.player(rig.filter, ug_filter_allpass::PN_SIGNAL, Impulse(n));
        if (c.streaming)
        {
            rig.g.player(rig.filter, ug_filter_allpass::PN_PITCH, {c.pitch});
            rig.g.player(rig.filter, ug_filter_allpass::PN_RESONANCE, {c.resonance});
        }
        else
        {
            rig.g.constant(rig.filter, ug_filter_allpass::PN_PITCH, c.pitch);
            rig.g.constant(rig.filter, ug_filter_allpass::PN_RESONANCE, c.resonance);
        }
        rig.scale(c.scale);
        rig.start((int32_t)n);

        // The poles by the rule: radius exp(-pi e c), angle 2 pi e.
        const double f0 =
            c.scale == 1 ? std::max(0.0, 10000.0 * c.pitch) : 440.0 * std::exp2(10.0 * c.pitch - 5.0);
        // The pole angle stops at half the sample rate: pitch 1.1 means 28160 Hz, or 0.64 of the
        // rate, and is held at 0.5.
        const double e = std::min(f0 / fs, 0.5);
        // Resonance 0.5 gives 1.25, and 3.0 would give 5 and is held at 4. A larger value pulls
        // the poles inward.
        const double cc = std::clamp(1.5 * c.resonance + 0.5, 0.5, 4.0);
        // From 0 V up the exponent is limited to 1; below 0 V the limit is lifted by the 1e9. For
        // pitch 0.5 and resonance 0.5, r is about 0.962, so a1 is about 1.919 and a2 about 0.925.
        const double r = std::exp(-kPi * std::min(e * cc, c.pitch < 0 ? 1e9 : 1.0));
        const double a1 = 2.0 * r * std::cos(2.0 * kPi * e), a2 = r * r;
        // The module's coefficients (the streaming routine computes the same).
        rig.ap()->CalcCoefficients(c.pitch, c.resonance);
        EXPECT_NEAR(rig.ap()->a1, a1, 1e-4);
        EXPECT_NEAR(rig.ap()->a2, a2, 1e-4);
        // The expected response uses the module's own coefficients, so the phase check tests the
        // recursion itself and not the small errors of the coefficients, which were compared
        // above.
        const double m1 = rig.ap()->a1, m2 = rig.ap()->a2;
        for (double f : kFrequencies)
        {
            const cd z1 = std::polar(1.0, -2.0 * kPi * f / fs);
            // The numerator has the denominator's coefficients in reverse order, which makes the
            // gain 1 at every frequency.
            const cd expected = (m2 - m1 * z1 + z1 * z1) / (1.0 - m1 * z1 + m2 * z1 * z1);
            const cd got = Dft(rig.out->heard, f, fs);
            EXPECT_NEAR(Db(got), 0.0, 0.05) << f << " Hz";
            // The gain alone would also be right for a filter that passes its input unchanged; the
            // phase is what tells them apart.
            EXPECT_LT(PhaseGap(got, expected), 0.01) << f << " Hz";
        }
    }
}

TEST(AllPassFilter, ResonanceBoundsAndZeroHertz)
{
    FilterRig rig(L"All Pass");
    rig.start(64);
    ug_filter_allpass* f = rig.ap();
    // c = 1.5 q + 0.5 within 0.5..4: the table's a2 = A(512 e c).
    const double e = 440.0 / 44100.0;
    struct Case
    {
        float q;
        double c;
    };
    // The bounds are reached from both sides: q = 2.0 gives 3.5 and is kept, 2.4 would give 4.1
    // and is held at 4. NaN has to end at the lower bound, and the infinities at the bound on
    // their side.
    for (Case k : {Case{0.0f, 0.5}, Case{1.0f, 2.0}, Case{-3.0f, 0.5}, Case{2.0f, 3.5}, Case{2.4f, 4.0},
                   Case{100.0f, 4.0}, Case{NAN, 0.5}, Case{INFINITY, 4.0}, Case{-INFINITY, 0.5}})
    {
        f->CalcCoefficients(0.5f, k.q);
        // a2 is the radius squared, hence 2 pi where the radius has pi. For q = 1, c is 2 and a2
        // about 0.882.
        EXPECT_NEAR(f->a2, std::exp(-2.0 * kPi * e * k.c), 2e-5) << k.q;
    }
    // 0 Hz in "1 Volt/kHz" (a negative pitch): a1 = 2, a2 = 1, and the signal
    // passes unchanged instead of being integrated without bound.
    FilterRig zero(L"All Pass");
    std::vector<float> x(3 * 44100);
    // The offset of 0.25 matters: a constant part would make an integrating filter drift further
    // with each sample.
    for (size_t k = 0; k < x.size(); ++k)
        x[k] = 0.25f + 0.5f * (float)std::sin(0.01 * (double)k);
    zero.g.player(zero.filter, ug_filter_allpass::PN_SIGNAL, x);
    zero.g.constant(zero.filter, ug_filter_allpass::PN_PITCH, -0.3f);
    zero.scale(1);
    zero.start((int32_t)x.size());
    // With these values the numerator and denominator are the same polynomial, 1 - 2 z1 + z1^2, so
    // they cancel and the output equals the input.
    EXPECT_FLOAT_EQ(zero.ap()->a1, 2.0f);
    EXPECT_FLOAT_EQ(zero.ap()->a2, 1.0f);
    ASSERT_EQ(zero.out->heard.size(), x.size());
    // A step of 997 gives 133 points spread over the three seconds, enough to show a drift.
    for (size_t k = 0; k < x.size(); k += 997)
        EXPECT_FLOAT_EQ(zero.out->heard[k], x[k]) << k;
}

TEST(Filters, AConstantSettlesToTheRestValueAndSleeps)
{
    struct Case
    {
        const wchar_t* id;
        float first, second; // the constant, then a new one
        float restFirst, restSecond;
    };
    // The low-pass and the all-pass have gain 1 at 0 Hz and rest at the input value. The high-pass
    // has gain 0 there and rests at 0 for each constant.
    for (const Case& c :
         {Case{L"1 Pole LP", 0.3f, -0.7f, 0.3f, -0.7f}, Case{L"1 Pole HP", 0.3f, -0.7f, 0.0f, 0.0f},
          Case{L"All Pass", 0.3f, -0.7f, 0.3f, -0.7f}})
    {
        SCOPED_TRACE(Narrow(c.id));
        FilterRig rig(c.id);
        TestSource* in = rig.g.constant(rig.filter, 0, c.first);
        rig.start(512);
        // Static from the start: settled from the first sample, no ramp from 0.
        for (size_t k = 0; k < rig.out->heard.size(); ++k)
            ASSERT_FLOAT_EQ(rig.out->heard[k], c.restFirst) << k;
        rig.g.run(2 * 44100);
        EXPECT_EQ(rig.lastState(), ST_STATIC); // the output stopped streaming
        // Announcing a static output is not enough: the filter must also leave the run list, or it
        // would go on using processor time.
        EXPECT_FALSE(rig.filter->inRunList());

        set(in, c.second);
        // The new constant has to wake the filter within these 64 samples, and it must announce
        // the running state again before the output moves.
        rig.g.run(64);
        EXPECT_EQ(rig.lastState(), ST_RUN);
        EXPECT_TRUE(rig.filter->inRunList());
        const size_t from = rig.out->heard.size();
        rig.g.run(3 * 44100);                  // the all-pass rests only at its once-a-second check
        EXPECT_EQ(rig.lastState(), ST_STATIC); // the output stopped streaming
        EXPECT_FALSE(rig.filter->inRunList());
        // The comparison allows a few units in the last place, so the output has to land on the
        // rest value itself; for the high-pass that means practically exact zero.
        EXPECT_FLOAT_EQ(rig.out->heard.back(), c.restSecond);
        for (size_t k = from; k < rig.out->heard.size(); ++k)
            ASSERT_TRUE(std::isfinite(rig.out->heard[k]));
    }
}

TEST(Filters, BadSamplesOnEveryInputSpoilNoMoreThanTheirSlice)
{
    // Three values that are not finite and two that are finite but huge, which a test for
    // finiteness alone would let through.
    const float bad[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f};
    struct Input
    {
        const wchar_t* id;
        int32_t pin;
        int32_t scale;
    };
    const Input inputs[] = {
        {L"1 Pole LP", ug_filter_1pole::PN_SIGNAL, 0},  {L"1 Pole LP", ug_filter_1pole::PN_PITCH, 0},
        {L"1 Pole LP", ug_filter_1pole::PN_PITCH, 1},   {L"1 Pole HP", ug_filter_1pole::PN_SIGNAL, 0},
        {L"1 Pole HP", ug_filter_1pole::PN_PITCH, 0},   {L"1 Pole HP", ug_filter_1pole::PN_PITCH, 1},
        {L"All Pass", ug_filter_allpass::PN_SIGNAL, 0}, {L"All Pass", ug_filter_allpass::PN_PITCH, 0},
        {L"All Pass", ug_filter_allpass::PN_PITCH, 1},  {L"All Pass", ug_filter_allpass::PN_RESONANCE, 0},
    };
    // The bad sample comes early, and the run goes on past one second, so both the recovery and
    // the long stretch after it are checked.
    constexpr size_t kBadAt = 300, kLength = 44100 + 500;
    for (const Input& in : inputs)
        for (float b : bad)
            for (bool streamingPitch : {false, true})
            {
                SCOPED_TRACE(Narrow(in.id) + " pin " + std::to_string(in.pin) + " scale " +
                             std::to_string(in.scale) + " value " + std::to_string(b) +
                             (streamingPitch ? " streaming pitch" : " fixed pitch"));
                FilterRig rig(in.id);
                std::vector<float> x(kLength);
                for (size_t k = 0; k < x.size(); ++k)
                    x[k] = (float)std::sin(0.07 * (double)k);
                const bool ap = rig.allPass();
                const int32_t pitchPin =
                    ap ? (int32_t)ug_filter_allpass::PN_PITCH : (int32_t)ug_filter_1pole::PN_PITCH;
                // Moderate cut-offs in both scales: 0.2 is 2000 Hz in scale 1 and 0.6 is 880 Hz
                // otherwise.
                const float pitch = in.scale == 1 ? 0.2f : 0.6f;
                std::vector<float> p(kLength, pitch), q(kLength, 0.4f);
                // A reference, so the bad value is written into the list that is played below. For
                // the all-pass, a pin that is neither signal nor pitch is the resonance.
                std::vector<float>& target = in.pin == 0 ? x : (in.pin == pitchPin ? p : q);
                target[kBadAt] = b;
                rig.g.player(rig.filter, 0, x);
                // A bad pitch sample needs a played list, so the pitch is streamed in those cases
                // whatever streamingPitch says.
                if (streamingPitch || in.pin == pitchPin)
                    rig.g.player(rig.filter, pitchPin, p);
                else
                    rig.g.constant(rig.filter, pitchPin, pitch);
                if (ap)
                    rig.g.player(rig.filter, ug_filter_allpass::PN_RESONANCE, q);
                rig.scale(in.scale);
                rig.start((int32_t)kLength);
                const auto& y = rig.out->heard;
                ASSERT_EQ(y.size(), kLength);
                const size_t block = (size_t)rig.g.master.getBlockSize();
                // End of the block that holds the bad sample. With a block of 64, 300 / 64 is 4
                // and the end is 320, so samples 300 to 319 are skipped and the rest must be
                // finite.
                const size_t sliceEnd = (kBadAt / block + 1) * block;
                for (size_t k = 0; k < y.size(); ++k)
                {
                    if (k >= kBadAt && k < sliceEnd)
                        continue;
                    ASSERT_TRUE(std::isfinite(y[k])) << "sample " << k;
                    // Bad pitch and resonance leave a bounded output.
                    if (in.pin != 0)
                    {
                        ASSERT_LT(std::fabs(y[k]), 50.0f) << "sample " << k;
                    }
                }
                // The state is what carries trouble into later samples. Adding w1 and w2 checks
                // both at once, since the sum is not finite if either of them is not.
                EXPECT_TRUE(std::isfinite(ap ? rig.ap()->w1 + rig.ap()->w2 : rig.onePole()->y));
            }
}

TEST(Filters, AConstantThatIsNoNumberRestsAtZero)
{
    for (const wchar_t* id : {L"1 Pole LP", L"1 Pole HP", L"All Pass"})
        for (float b : {NAN, INFINITY, -INFINITY})
        {
            SCOPED_TRACE(Narrow(id) + " " + std::to_string(b));
            FilterRig rig(id);
            // The filter first settles on a good constant, so the bad one arrives as a change to a
            // running graph.
            TestSource* in = rig.g.constant(rig.filter, 0, 0.5f);
            rig.start(256);
            set(in, b);
            rig.g.run(2 * 44100);
            const size_t block = (size_t)rig.g.master.getBlockSize();
            const auto& y = rig.out->heard;
            // The first block after the change is left out; from there on the output must be zero,
            // not the earlier rest value of 0.5.
            for (size_t k = 256 + block; k < y.size(); ++k)
                ASSERT_FLOAT_EQ(y[k], 0.0f) << k;
            // A bad constant must not keep the filter awake either.
            EXPECT_FALSE(rig.filter->inRunList());
        }
}

TEST(Filters, StreamingRoutinesAllocateNothingOnceWarm)
{
    for (const wchar_t* id : {L"1 Pole LP", L"1 Pole HP", L"All Pass"})
    {
        SCOPED_TRACE(Narrow(id));
        FilterRig rig(id);
        std::vector<float> x(8 * 44100), p(8 * 44100);
        for (size_t k = 0; k < x.size(); ++k)
        {
            x[k] = (float)std::sin(0.03 * (double)k);
            // The pitch moves between 0.2 and 0.8, that is from 55 to 3520 Hz, so the coefficients
            // keep changing during the counted run.
            p[k] = 0.5f + 0.3f * (float)std::sin(0.0001 * (double)k);
        }
        rig.g.player(rig.filter, 0, x);
        rig.g.player(rig.filter, 1, p);
        // The tap's own list would otherwise grow while allocations are counted and spoil the
        // result.
        rig.out->heard.reserve(x.size());
        rig.start(3 * 44100); // warm: the state checks have used their events
        // Counting begins after the warm-up of 3 seconds. With the 4 that follow, 7 of the 8
        // seconds of input are used, so the played lists do not run out.
        AllocationCounter count;
        rig.g.run(4 * 44100);
        EXPECT_EQ(count.count(), 0);
    }
}
