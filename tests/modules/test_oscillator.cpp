// "Oscillator" and its shared tables, judged from the rendered output.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <complex>

#include "modules/synth_fixture.h"
#include "qx_vst/modules/synth/ug_oscillator2.h"
#include "qx_vst/modules/synth/wave_tables.h"
#include "support/counting_allocator.h"

using namespace qx;
using namespace qx::test;
using Osc = ug_oscillator2;

namespace {

constexpr double kTwoPi = 6.283185307179586;

// One oscillator with a constant pitch source and a tap on its output. Pitch is in signal units of
// ten volts, so 0.5f means 5 V. A test sets plug defaults and connects further sources first and
// calls start() last, because start() fills in the inputs that are still open.
struct OscRig
{
    SynthGraph g;
    Osc* osc;
    TestSource* pitch;
    Tap* out;
    explicit OscRig(int16_t waveform, float pitchValue = 0.5f, float rate = 44100.0f) : g(rate)
    {
        osc = static_cast<Osc*>(g.make(L"Oscillator"));
        pitch = g.constant(osc, Osc::PN_PITCH, pitchValue);
        out = g.tap(osc, Osc::PN_OUT);
        osc->plugs[Osc::PN_WAVEFORM]->SetDefaultFromText(std::to_string(waveform));
    }
    // Remaining inputs take their defaults; then run.
    void start(int32_t samples)
    {
        g.defaults(osc, Osc::kPins, Osc::PN_COUNT);
        g.start();
        g.run(samples);
    }
    // A reference to the tap's own buffer, which grows with each later run, so its size before a
    // run is the index of that run's first sample.
    const std::vector<float>& heard() const { return out->heard; }
};

// Frequency from the rising zero crossings of the rendered signal.
double MeasureFrequency(const std::vector<float>& y, size_t from, double rate)
{
    // -1 marks that no crossing has been seen, which works because a crossing position is at least
    // `from` and so cannot be negative.
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t k = from + 1; k < y.size(); ++k)
        if (y[k - 1] <= 0.0f && y[k] > 0.0f)
        {
            // Linear interpolation between the two samples. With y[k - 1] = -0.1 and y[k] = 0.3
            // the crossing lies 0.25 of a sample after k - 1. The divisor cannot be zero, since
            // one value is at most 0 and the other is above 0.
            const double t = (double)(k - 1) + y[k - 1] / (double)(y[k - 1] - y[k]);
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    // n crossings enclose n - 1 whole periods: three crossings at 10, 110 and 210 give 2 x 44100 /
    // 200 = 441 Hz. Fewer than two crossings enclose no period and give 0, which also avoids
    // dividing by zero.
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// Magnitude of the frequency f (Hz) in y[from .. from + n).
double Magnitude(const std::vector<float>& y, size_t from, size_t n, double f, double rate)
{
    std::complex<double> acc = 0;
    const double w = kTwoPi * f / rate;
    for (size_t k = 0; k < n; ++k)
        acc += (double)y[from + k] * std::polar(1.0, -w * (double)k);
    // The factor 2 / n turns the correlation into the amplitude of a sine at f, exact when n
    // samples hold whole cycles of every component present. The caller must make sure that y holds
    // from + n samples.
    return 2.0 * std::abs(acc) / (double)n;
}

// A table's pitch bounds and its samples hang off one pointer: ceilingOf, lowerBoundOf, floorOf
// and samples each take what floats() returns. currentTable() hands out the same kind of pointer.
uint32_t Ceiling(const WaveTableSet& set, size_t i) { return wave_table::ceilingOf(set[i].table->floats()); }

// The phase is a 32-bit fraction of a cycle, so an increment of 2^32 would be one cycle per
// sample. 2^31 at 44100 Hz gives 22050 Hz. The product is formed in double and does not wrap.
double IncrementToHz(uint32_t inc, double rate) { return inc * rate / 4294967296.0; }

const uint32_t* PitchLookup(int32_t rate)
{
    // Name, rate and size select the shared entry, so they have to agree with the oscillator's own
    // request. The test that calls this starts an oscillator at the same rate first. The integers
    // are read as unsigned because increments use all 32 bits.
    LookupTable* t = SharedLookupTables::FindOrCreate(L"osc pitch lookup", rate, nullptr, 514, true, false);
    return t ? reinterpret_cast<const uint32_t*>(t->integers()) : nullptr;
}

} // namespace

TEST(OscillatorPitch, OneVoltPerOctaveAndPerKilohertz)
{
    OscRig rig(Osc::WS_SINE);
    rig.start(128);
    const uint32_t* lookup = PitchLookup(44100);
    ASSERT_NE(lookup, nullptr);
    // About 42852281, the increment that advances 440 cycles in 44100 samples.
    const double at440 = 440.0 * 4294967296.0 / 44100.0;
    struct Case
    {
        float pitch;
        int scale;
        double expected;
        // Zero demands the exact integer, as for the clamped and saturated cases. The relative
        // 1e-6 allows about 43 counts at 440 Hz.
        double tolerance;
    };
    // Scale 0 is 1 V per octave around 5 V = 440 Hz: 4.5 V is half an octave down, 440 / sqrt(2) =
    // 311 Hz. Scale 1 is 1 V per kHz, so 3 V is 3000 Hz. NaN maps differently on the two: to the
    // largest increment on scale 0, which no table can play, and to 0 on scale 1.
    const Case cases[] = {
        {0.8f, 0, (double)lookup[0], 0},        // 8 V is the table's first entry
        {0.5f, 0, at440, at440 * 1e-6},         // 5 V = 440 Hz
        {0.6f, 0, 2 * at440, 2 * at440 * 1e-6}, // one octave up
        {0.45f, 0, at440 / std::sqrt(2.0), at440 * 1e-6},
        {-3.0f, 0, 0, 0},           // -30 V
        {1.7f, 0, 4294967295.0, 0}, // 17 V saturates
        {3.0f, 0, 4294967295.0, 0}, // +30 V
        {NAN, 0, 4294967295.0, 0},  // NaN plays silence
        {-INFINITY, 0, 0, 0},
        {0.3f, 1, 3000.0 * 4294967296.0 / 44100.0, 1},
        {3.0f, 1, 2147483648.0, 0}, // clamped to half the rate
        {-0.5f, 1, 0, 0},
        {NAN, 1, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR((double)PitchToIncrement(lookup, c.pitch, c.scale, 44100.0f), c.expected, c.tolerance)
            << c.pitch << " scale " << c.scale;
}

TEST(OscillatorPitch, FiveVoltsSoundsAt440HzAtSeveralRates)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f})
    {
        OscRig rig(Osc::WS_SINE, 0.5f, rate);
        // One second at each rate, so about 440 periods average out the error of locating a single
        // crossing. Measuring from sample 64 leaves the start-up out.
        rig.start((int32_t)rate);
        EXPECT_NEAR(MeasureFrequency(rig.heard(), 64, rate), 440.0, 0.01) << rate;
    }
    OscRig kHz(Osc::WS_SINE, 0.3f); // 3 V on 1 V/kHz
    kHz.osc->plugs[Osc::PN_FREQ_SCALE]->SetDefaultFromText("1");
    kHz.start(44100);
    EXPECT_NEAR(MeasureFrequency(kHz.heard(), 64, 44100), 3000.0, 0.05);
}

TEST(OscillatorTables, SawCeilingsAndSharing)
{
    OscRig rig(Osc::WS_SAW);
    rig.start(128);
    WaveTableSet saw, tri;
    BuildWaveTables(rig.osc, 44100.0f, saw, wave_table::kWaveSaw, false);
    BuildWaveTables(rig.osc, 44100.0f, tri, wave_table::kWaveTriangle, false);
    // The sets differ in length because a saw has every harmonic and a triangle only the odd ones.
    // The number of terms in each table is listed in FastTablesMatchTheSlowSum.
    ASSERT_EQ(saw.size(), 15u);
    EXPECT_EQ(tri.size(), 14u);
    // Each ceiling is the pitch at which the table's top harmonic reaches about 19644 Hz, or
    // 0.4454 of the rate. The 148-harmonic table ends at 19644 / 148 = 132.7 Hz and the
    // 256-harmonic one at 76.7 Hz. The 0.4 percent tolerance covers the rounding of these figures.
    const double hz[15] = {19644, 9822, 6548, 3929, 2456, 1637, 1156, 786,
                           546,   385,  269,  189,  133,  93.5, 76.7};
    for (size_t p = 0; p < 15; ++p) // hz[] runs poorest first
        EXPECT_NEAR(IncrementToHz(Ceiling(saw, 14 - p), 44100), hz[p], hz[p] * 0.004) << p;
    // Index 2 of a richest-first set is the 148-harmonic table. Its lower bound is the ceiling of
    // the 210-harmonic table before it, 93.5 Hz, and its floor lies a semitone lower, near 88.3
    // Hz. That gap is what keeps a pitch wavering at the boundary from switching tables back and
    // forth.
    const float* t148 = saw[2].table->floats();
    EXPECT_NEAR(IncrementToHz(wave_table::lowerBoundOf(t148), 44100), 93.5, 0.2);
    EXPECT_NEAR(IncrementToHz(wave_table::floorOf(t148), 44100), 93.5 * std::pow(2.0, -1.0 / 12), 0.2);
    // No richer table exists to hand over to, so the first table reaches down to an increment of
    // 0.
    EXPECT_EQ(wave_table::lowerBoundOf(saw[0].table->floats()), 0u);
    EXPECT_EQ(wave_table::floorOf(saw[0].table->floats()), 0u);

    // The smoothed sine is the plain one: 0.5 sin at every sample.
    WaveTableSet sine;
    // With a single harmonic the smoothing factor is 0.54 + 0.46 = 1, so asking for smoothing must
    // change nothing.
    BuildWaveTables(rig.osc, 44100.0f, sine, wave_table::kWaveSine, true);
    ASSERT_EQ(sine.size(), 1u);
    const float* s = wave_table::samples(sine[0].table->floats());
    for (int k = 0; k < 514; k += 37)
        EXPECT_NEAR(s[k], 0.5 * std::sin(k * kTwoPi / 512), 1e-6) << k;
    // Entry 512 repeats entry 0, so interpolating from the last entry of the cycle can read its
    // neighbour without wrapping the index.
    EXPECT_NEAR(s[512], s[0], 1e-6);

    // A second oscillator at the same rate builds nothing.
    const size_t before = SharedLookupTables::Count();
    // The count was taken after the first oscillator and the direct builds above, so an entry that
    // this one failed to share would raise it.
    OscRig second(Osc::WS_SAW);
    second.start(128);
    EXPECT_EQ(SharedLookupTables::Count(), before);
}

// A table summed the slow way: every sample of every harmonic from sinl in
// long double, over the first `harmonics` terms of the wave's series.
std::vector<float> SlowCycle(int32_t waveCode, bool smoothing, int32_t harmonics)
{
    // `harmonics` counts terms, not the highest harmonic number. A triangle of 3 terms gets
    // harmonics 1, 3 and 5 with amplitudes 0.405, -0.045 and 0.0162, and 128 terms reach harmonic
    // 255. The negative saw amplitudes make the wave drop at phase 0 and rise through the cycle.
    std::vector<std::pair<int32_t, long double>> h; // harmonic number, amplitude
    if (waveCode == wave_table::kWaveSaw)
        for (int32_t n = 1; n <= harmonics; ++n)
            h.push_back({n, -0.32L / n});
    else if (waveCode == wave_table::kWaveTriangle)
        for (int32_t n = 1, i = 0; i < harmonics; n += 2, ++i)
            h.push_back({n, (i % 2 ? -0.405L : 0.405L) / ((long double)n * n)});
    else
        h.push_back({1, 0.5L});
    // Two pi is deliberately the float value, about 1.7e-7 too large. The exact constant would
    // move entry 512 of a 256-harmonic saw by about 1.4e-5, far beyond the 6e-8 that the
    // comparison allows.
    const long double phi = (long double)6.2831855f / 512.0L;
    const long double count = (long double)h.size();
    std::vector<float> out(514);
    for (int32_t s = 0; s < 514; ++s)
    {
        long double sum = 0.0L;
        for (const auto& [n, a] : h)
        {
            long double amp = a;
            // A raised-cosine taper, full at the fundamental and falling toward 0.08 at the top of
            // a saw. With two harmonics the second is scaled by 0.54 + 0.46 cos(pi / 2) = 0.54.
            if (smoothing)
                amp *= 0.54L + 0.46L * cosl(3.14159265358979323846L * (n - 1) / count);
            const long double x = s * phi * n;
            sum += amp * (waveCode == wave_table::kWaveCosine ? cosl(x) : sinl(x));
        }
        out[s] = (float)sum;
    }
    return out;
}

TEST(OscillatorTables, FastTablesMatchTheSlowSum)
{
    OscRig rig(Osc::WS_SAW); // the oscillator builds its own sets first
    rig.start(128);
    struct Case
    {
        int32_t wave;
        bool smoothing;
        std::vector<int32_t> harmonics; // per table, richest first
    };
    const std::vector<int32_t> saw = {256, 210, 148, 104, 73, 51, 36, 25, 17, 12, 8, 5, 3, 2, 1};
    const std::vector<int32_t> tri = {128, 116, 82, 58, 41, 29, 20, 14, 10, 7, 5, 3, 2, 1};
    const Case cases[] = {
        {wave_table::kWaveSaw, false, saw},      {wave_table::kWaveSaw, true, saw},
        {wave_table::kWaveTriangle, false, tri}, {wave_table::kWaveSine, true, {1}},
        {wave_table::kWaveCosine, false, {1}},
    };
    for (const Case& c : cases)
    {
        WaveTableSet set;
        BuildWaveTables(rig.osc, 44100.0f, set, c.wave, c.smoothing);
        // This must stop the test on a mismatch, because p indexes both the set and the list of
        // harmonics below.
        ASSERT_EQ(set.size(), c.harmonics.size()) << c.wave;
        for (size_t p = 0; p < set.size(); ++p)
        {
            const std::vector<float> slow = SlowCycle(c.wave, c.smoothing, c.harmonics[p]);
            const float* fast = wave_table::samples(set[p].table->floats());
            double worst = 0.0;
            for (int32_t s = 0; s < 514; ++s)
                worst = std::max(worst, (double)std::fabs(fast[s] - slow[s]));
            // One float step at the tables' largest magnitude at most.
            EXPECT_LE(worst, 6e-8) << "wave " << c.wave << " smoothing " << c.smoothing << " harmonics "
                                   << c.harmonics[p];
        }
    }
}

TEST(OscillatorSound, SawAt100HzHasNoHarmonicAboveItsTable)
{
    // log2(100 / 440) is -2.1375 octaves, so the pitch is 0.28625, or about 2.86 V.
    OscRig rig(Osc::WS_SAW, 0.5f + (float)(std::log2(100.0 / 440.0) / 10.0));
    // With smoothing on, the upper harmonics would be tapered and the 1 / 140 ratio expected below
    // would not hold.
    rig.osc->plugs[Osc::PN_SMOOTH]->SetDefaultFromText("0");
    // After 512 samples of start-up, exactly one second is analysed. Each multiple of 100 Hz then
    // completes whole cycles, so one harmonic does not leak into the measurement of another.
    rig.start(512 + 44100);
    const auto& y = rig.heard();
    const double fundamental = Magnitude(y, 512, 44100, 100, 44100);
    EXPECT_NEAR(fundamental, 0.32, 0.01);
    // The 148-harmonic table: harmonic 140 is there (about 1/140), 149 and up are not.
    EXPECT_NEAR(Magnitude(y, 512, 44100, 14000, 44100) / fundamental, 1.0 / 140, 0.002);
    // Harmonic 220 lies at 22000 Hz, the last one below half the rate. The limit of 4e-4 is about
    // -68 dB, a few dB above the expected image.
    double worst = 0;
    for (int h = 149; h <= 220; ++h)
        worst = std::max(worst, Magnitude(y, 512, 44100, h * 100.0, 44100));
    // What remains there is the image of the table's linear interpolation, near -72 dB.
    EXPECT_LT(worst / fundamental, 4e-4);
}

TEST(OscillatorSound, WaveformsAtKnownPhases)
{
    // 100 Hz: phase fraction f falls at sample f x 441.
    struct Case
    {
        int16_t waveform;
        float width;
        double phase, expected;
    };
    // For width w the pulse is high for (1 - w) / 2 of the cycle at 0.5 + w / 2, and low at w / 2
    // - 0.5, which keeps its mean at zero. At w = 0.5 that is 0.75 for a quarter and -0.25 for the
    // rest; at 0.99 the low level is -0.005. The saw at a quarter cycle is 0.32 x pi / 4 = 0.251
    // below zero.
    const Case cases[] = {
        {Osc::WS_SINE, 0, 0.25, 0.5},
        {Osc::WS_SINE, 0, 0.75, -0.5},
        {Osc::WS_SAW, 0, 0.25, -0.16 * std::numbers::pi / 2},
        {Osc::WS_RAMP, 0, 0.25, 0.16 * std::numbers::pi / 2},
        {Osc::WS_TRIANGLE, 0, 0.25, 0.5},
        {Osc::WS_TRIANGLE, 0, 0.75, -0.5},
        {Osc::WS_PULSE, 0.0f, 0.25, 0.5}, // width 0: a +-0.5 square
        {Osc::WS_PULSE, 0.0f, 0.75, -0.5},
        {Osc::WS_PULSE, 0.5f, 0.125, 0.75}, // 5 V: +0.75 for a quarter
        {Osc::WS_PULSE, 0.5f, 0.625, -0.25},
        {Osc::WS_PULSE, 5.0f, 0.5, -0.005}, // clamped to 0.99
    };
    const float pitch = 0.5f + (float)(std::log2(100.0 / 440.0) / 10.0);
    for (const Case& c : cases)
    {
        OscRig rig(c.waveform, pitch);
        rig.g.constant(rig.osc, Osc::PN_PULSE_WIDTH, c.width);
        rig.start(44100);
        const auto& y = rig.heard();
        const double inc = 100.0 * 4294967296.0 / 44100.0;
        // Checking cycle 50 as well as cycle 1 exposes phase drift. Cycle 1 at phase 0.25 is 1.25
        // x 441 = 551.25, so sample 551.
        for (int cycle : {1, 50})
        {
            const size_t k = (size_t)std::lround((cycle + c.phase) * 4294967296.0 / inc);
            EXPECT_NEAR(y[k], c.expected, 0.02) << c.waveform << " phase " << c.phase;
        }
        double mean = 0;
        // Fifty whole cycles of 441 samples, so a part cycle cannot add an offset of its own.
        for (size_t k = 441; k < 441 * 51; ++k)
            mean += y[k];
        mean /= 441 * 50;
        EXPECT_NEAR(mean, 0.0, 0.01) << c.waveform;
        EXPECT_TRUE(rig.osc->inRunList()); // the output never turns static
    }
}

TEST(OscillatorSound, BadPitchNeverGivesNaNOrNoise)
{
    struct Case
    {
        float pitch;
        int scale;
        bool silent;
    };
    // The silent cases map to increments above every table's ceiling. The others map to an
    // increment of 0, where the phase stands still and the output may hold any steady level, so
    // only finiteness and range are checked.
    const Case cases[] = {
        {3.0f, 0, true},     {1.7f, 0, true},       {NAN, 0, true},
        {INFINITY, 0, true}, {3.0f, 1, true}, // 22050 Hz: above every table
        {-3.0f, 0, false},   {-INFINITY, 0, false}, {NAN, 1, false},
    };
    for (int16_t w : {Osc::WS_SINE, Osc::WS_SAW, Osc::WS_PULSE, Osc::WS_TRIANGLE})
        for (const Case& c : cases)
        {
            OscRig rig(w, c.pitch);
            rig.osc->plugs[Osc::PN_FREQ_SCALE]->SetDefaultFromText(std::to_string(c.scale));
            rig.start(2048);
            const auto& y = rig.heard();
            for (size_t k = 0; k < y.size(); ++k)
            {
                ASSERT_TRUE(std::isfinite(y[k])) << w << " " << c.pitch << " at " << k;
                ASSERT_LE(std::fabs(y[k]), 1.01f);
                if (c.silent && k >= 64)
                {
                    ASSERT_EQ(y[k], 0.0f) << w << " " << c.pitch << " at " << k;
                }
            }
        }
    // A streaming pitch that jumps through the same values.
    OscRig rig(Osc::WS_SAW);
    std::vector<float> wild;
    for (int k = 0; k < 4096; ++k)
        wild.push_back(k % 3 == 0 ? NAN : (k % 3 == 1 ? 30.0f : -30.0f));
    rig.g.player(rig.osc, Osc::PN_PULSE_WIDTH, wild);
    // The rig's constructor has already connected a constant to the pitch, which has to go before
    // the player takes its place.
    rig.osc->plugs[Osc::PN_PITCH]->DeleteConnections();
    rig.g.player(rig.osc, Osc::PN_PITCH, wild);
    rig.start(4096);
    for (float v : rig.heard())
        ASSERT_TRUE(std::isfinite(v));
}

TEST(OscillatorTables, CrossingABoundaryFadesAndHysteresisHoldsTheTable)
{
    auto volts = [](double hz) { return 0.5f + (float)(std::log2(hz / 440.0) / 10.0); };
    OscRig rig(Osc::WS_SAW, volts(100));
    rig.start(1024);
    const float* t148 = rig.osc->currentTable();
    // The 1024 samples above must outlast the opening fade, otherwise the fade count checked after
    // the pitch change would not belong to that change.
    EXPECT_EQ(rig.osc->tableFadeLeft(), 0);
    EXPECT_NEAR(IncrementToHz(wave_table::ceilingOf(t148), 44100), 132.7, 0.2);

    set(rig.pitch, volts(140)); // above the 148 table's ceiling
    // A single sample starts the fade and uses up one step of it, which lets the test look at the
    // target table while the fade is still under way.
    rig.g.run(1);
    EXPECT_EQ(rig.osc->tableFadeLeft(), Osc::kTableFade - 1);
    const float* t104 = rig.osc->targetTable();
    ASSERT_NE(t104, t148);
    // The index of the first sample of the next run. The sample before it, from the one-sample
    // run, is the left side of the first difference checked below.
    const size_t at = rig.heard().size();
    rig.g.run(511);
    EXPECT_EQ(rig.osc->currentTable(), t104);
    // The fade is smooth: no step larger than the wave's own slope allows.
    const auto& y = rig.heard();
    // At sample 1024 the 100 Hz wave was 2.32 cycles in, so these 20 samples stay clear of the
    // saw's jump at phase 0. The wave itself climbs only about 0.003 a sample at 140 Hz, so a hard
    // switch with a visible step would break the limit.
    for (size_t k = at; k < at + 20; ++k)
        EXPECT_LT(std::fabs(y[k] - y[k - 1]), 0.02f) << k;

    set(rig.pitch, volts(128)); // less than a semitone below the boundary
    // The boundary is 132.7 Hz and the floor of the 104-harmonic table a semitone lower, near
    // 125.3 Hz. 128 Hz lies between them, so the table stays; 120 Hz below passes the floor and
    // brings the richer table back.
    rig.g.run(256);
    EXPECT_EQ(rig.osc->currentTable(), t104);
    EXPECT_EQ(rig.osc->tableFadeLeft(), 0);
    set(rig.pitch, volts(120));
    rig.g.run(256);
    EXPECT_EQ(rig.osc->currentTable(), t148);
}

TEST(OscillatorSync, ResetFallsBetweenSamples)
{
    // Sync from -0.1 to +0.3 between samples 199 and 200: the new phase is
    // 0.75 of an increment, the advance since the crossing.
    for (bool fade : {false, true})
    {
        OscRig rig(Osc::WS_SINE);
        // The rise from -0.1 to 0.3 passes zero a quarter of the way from sample 199 to 200, which
        // leaves 0.75 of a sample of advance in the new phase.
        std::vector<float> sync(200, -0.1f);
        sync.resize(1000, 0.3f);
        rig.g.player(rig.osc, Osc::PN_SYNC, sync);
        rig.osc->plugs[Osc::PN_SYNC_XFADE]->SetDefaultFromText(fade ? "1" : "0");
        rig.start(1000);
        const auto& y = rig.heard();
        const double inc = 440.0 * 4294967296.0 / 44100.0;
        auto ideal = [&](double cycles) { return 0.5 * std::sin(kTwoPi * cycles); };
        const double perSample = inc / 4294967296.0;
        if (!fade)
        {
            EXPECT_NEAR(y[200], ideal(0.75 * perSample), 1e-4);
            EXPECT_NEAR(y[201], ideal(1.75 * perSample), 1e-4);
        }
        else
        {
            // Four samples blend the unreset wave into the reset one.
            const double g[4] = {0.8, 0.6, 0.4, 0.2};
            for (int i = 0; i < 4; ++i)
            {
                // `fresh` counts cycles from the crossing and `old` from the start of the run, as
                // if no reset had happened. At i = 0 the output is 0.2 fresh + 0.8 old, and by
                // sample 204 the old wave is gone.
                const double fresh = ideal((0.75 + i) * perSample);
                const double old = ideal((200 + i) * perSample);
                EXPECT_NEAR(y[200 + i], fresh * (1 - g[i]) + old * g[i], 2e-4) << i;
            }
            EXPECT_NEAR(y[204], ideal(4.75 * perSample), 1e-4);
        }
        EXPECT_NEAR(y[199], ideal(199 * perSample), 1e-4);    // before the crossing: untouched
        EXPECT_NEAR(y[500], ideal(300.75 * perSample), 1e-4); // staying high: no further reset
    }
}

TEST(OscillatorModulation, PhaseModulationShiftsTheWave)
{
    // 2.5 V x 10 V depth: a quarter cycle behind.
    OscRig rig(Osc::WS_SINE);
    // The shift is the modulation times the depth, 0.25 x 1.0 cycles, and it is subtracted from
    // the phase. With both inputs constant it already applies at sample 0.
    rig.g.constant(rig.osc, Osc::PN_PHASE_MOD, 0.25f);
    rig.g.constant(rig.osc, Osc::PN_PM_DEPTH, 1.0f);
    rig.start(512);
    const double perSample = 440.0 / 44100.0;
    const auto& y = rig.heard();
    for (size_t k : {0, 1, 77, 300})
        EXPECT_NEAR(y[k], 0.5 * std::sin(kTwoPi * (k * perSample - 0.25)), 1e-4) << k;

    // Streaming phase modulation takes effect from the next sample.
    OscRig pm(Osc::WS_SINE);
    std::vector<float> mod(100, 0.0f);
    mod.resize(1000, 0.5f); // half a cycle from sample 100
    pm.g.player(pm.osc, Osc::PN_PHASE_MOD, mod);
    pm.g.constant(pm.osc, Osc::PN_PM_DEPTH, 1.0f);
    pm.start(512);
    const auto& z = pm.heard();
    // Sample 100 is the first with the new modulation value but still sounds at the unshifted
    // phase; the half-cycle jump shows at sample 101.
    EXPECT_NEAR(z[100], 0.5 * std::sin(kTwoPi * 100 * perSample), 1e-4);
    EXPECT_NEAR(z[101], 0.5 * std::sin(kTwoPi * (101 * perSample - 0.5)), 1e-4);
}

TEST(OscillatorNoise, TwoOscillatorsDrawOneSequence)
{
    SynthGraph g;
    Osc* a = static_cast<Osc*>(g.make(L"Oscillator"));
    Osc* b = static_cast<Osc*>(g.make(L"Oscillator"));
    Tap* ta = g.tap(a, Osc::PN_OUT);
    Tap* tb = g.tap(b, Osc::PN_OUT);
    a->plugs[Osc::PN_WAVEFORM]->SetDefaultFromText("5");
    b->plugs[Osc::PN_WAVEFORM]->SetDefaultFromText("5");
    g.defaults(a, Osc::kPins, Osc::PN_COUNT);
    g.defaults(b, Osc::kPins, Osc::PN_COUNT);
    g.start();
    g.run(128);
    // The low 23 bits of the generator follow the recurrence on their own.
    auto low = [](float y) { return toBits(y + 1.5f) & 0x7FFFFFu; };
    // A sample in [-0.5, 0.5) plus 1.5 lies in [1, 2), where the float's 23 mantissa bits are the
    // generator's bits: an output of 0 gives 0x400000. Carries in the multiply and add only move
    // upward, so masking before or after the step gives the same low bits.
    auto next = [](uint32_t s) { return (s * 1664525u + 1013904223u) & 0x7FFFFFu; };
    const auto& first = ta->heard;
    const auto& second = tb->heard;
    ASSERT_EQ(first.size(), 128u);
    ASSERT_EQ(second.size(), 128u);
    for (size_t k = 1; k < 128; ++k)
    {
        ASSERT_EQ(low(first[k]), next(low(first[k - 1]))) << k;
        ASSERT_EQ(low(second[k]), next(low(second[k - 1]))) << k;
    }
    // Whichever ran first, the other went on from its last draw.
    EXPECT_TRUE(low(second[0]) == next(low(first[127])) || low(first[0]) == next(low(second[127])));
    for (float v : first)
    {
        ASSERT_GE(v, -0.5f);
        ASSERT_LT(v, 0.5f);
    }
}

TEST(OscillatorNoise, PinkIsBoundedAndDarkerThanWhite)
{
    // Correlation of neighbouring samples divided by the energy: 1 for a constant, -1 for a signal
    // alternating in sign, near 0 for independent samples. Dominant low frequencies push it toward
    // 1. Pure silence gives 0 / 0, a NaN that fails both comparisons below.
    auto lagCorrelation = [](const std::vector<float>& y) {
        double c = 0, e = 0;
        for (size_t k = 1; k < y.size(); ++k)
        {
            c += (double)y[k] * y[k - 1];
            e += (double)y[k] * y[k];
        }
        return c / e;
    };
    OscRig white(Osc::WS_WHITE_NOISE);
    white.start(8192);
    OscRig pink(Osc::WS_PINK_NOISE);
    pink.start(8192);
    for (float v : pink.heard())
        ASSERT_LT(std::fabs(v), 1.5f);
    // For 8192 independent samples the chance spread is about 1 / sqrt(8192) = 0.011, so 0.05
    // leaves a wide margin.
    EXPECT_LT(std::fabs(lagCorrelation(white.heard())), 0.05);
    EXPECT_GT(lagCorrelation(pink.heard()), 0.5);
}

TEST(OscillatorProcess, RunningDoesNotAllocate)
{
    OscRig rig(Osc::WS_PULSE);
    std::vector<float> sweep, sync;
    for (int k = 0; k < 8192; ++k)
    {
        // From 3 V toward 8 V, 110 Hz up to 3520 Hz over the full sweep.
        sweep.push_back(0.3f + 0.5f * k / 8192.0f); // crosses many tables
        // Rises through zero about every 126 samples, so sync resets keep happening during the
        // counted run.
        sync.push_back(std::sin(k * 0.05f));
    }
    rig.osc->plugs[Osc::PN_PITCH]->DeleteConnections();
    rig.g.player(rig.osc, Osc::PN_PITCH, sweep);
    rig.g.player(rig.osc, Osc::PN_SYNC, sync);
    rig.g.player(rig.osc, Osc::PN_PHASE_MOD, sync);
    rig.g.player(rig.osc, Osc::PN_PULSE_WIDTH, sync);
    rig.start(256);
    // The counter starts after the graph is built and 256 samples have run, so set-up and
    // first-use allocations stay out of the count.
    AllocationCounter c;
    rig.g.run(60 * 128);
    EXPECT_EQ(c.count(), 0);
}

TEST(OscillatorProcess, SteadyWavesReadEverySampleAtItsOwnPhase)
{
    // At a steady pitch sample k lies at phase k x increment: each output
    // sample after the opening fade into the pitch's table is that table
    // read there, bit for bit, whatever the slices (odd lengths and offsets,
    // a slice of one, whole blocks).
    struct Case
    {
        int16_t waveform;
        float pitch, width;
    };
    const Case cases[] = {
        {Osc::WS_SINE, 0.5f, 0},       {Osc::WS_SAW, 0.5f, 0},      {Osc::WS_SAW, 0.93f, 0},
        {Osc::WS_RAMP, 0.41f, 0},      {Osc::WS_TRIANGLE, 0.5f, 0}, {Osc::WS_PULSE, 0.5f, 0.25f},
        {Osc::WS_PULSE, 0.62f, -0.7f},
    };
    // These add up to 5308 samples, the figure in the size check below; change both together.
    const int32_t slices[] = {1, 7, 3, 130, 4096, 2, 64, 5, 1000};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.waveform);
        OscRig rig(c.waveform, c.pitch);
        rig.g.constant(rig.osc, Osc::PN_PULSE_WIDTH, c.width);
        rig.start(Osc::kTableFade);
        for (int32_t n : slices)
            rig.g.master.Run(n);
        const auto& y = rig.heard();
        ASSERT_EQ(y.size(), (size_t)(Osc::kTableFade + 5308));
        ASSERT_EQ(rig.osc->tableFadeLeft(), 0);
        const float* s = wave_table::samples(rig.osc->currentTable());
        const uint32_t inc = rig.osc->PitchToIncrement(c.pitch);
        // Offset between the two saws whose difference makes the pulse, (1 - width) / 2 of a
        // cycle. Width 0.25 gives 0.375 of a cycle, and -0.7 gives 0.85, which still fits in 32
        // bits.
        const uint32_t po = (uint32_t)((1.0 - (double)c.width) * 2147483648.0);
        for (size_t k = Osc::kTableFade; k < y.size(); ++k)
        {
            // The product is meant to wrap: modulo 2^32 it equals the phase reached by adding the
            // increment k times, so one skipped or repeated step at a slice boundary shifts
            // everything after it.
            const uint32_t ph = (uint32_t)k * inc;
            float expected = wave_table::Read(s, ph);
            if (c.waveform == Osc::WS_RAMP)
                expected = -expected;
            else if (c.waveform == Osc::WS_PULSE)
                expected = wave_table::Read(s, ph - po) - wave_table::Read(s, ph);
            // Comparing bit patterns leaves no tolerance and even tells 0 from -0.
            ASSERT_EQ(toBits(y[k]), toBits(expected)) << "sample " << k;
        }
    }
}
