// "Monostable", "random", "Sample and Hold" and "1 KHz Tone" in small graphs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/synth_fixture.h"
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
        const double w = 2.0 * M_PI * f * (double)i / rate;
        re += y[from + i] * std::cos(w);
        im += y[from + i] * std::sin(w);
    }
    return 2.0 * std::sqrt(re * re + im * im) / (double)n;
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
        EXPECT_NEAR(out->heard[0], 0.5 * std::sin(2.0 * M_PI * 1000.0 / rate), 1e-6) << rate;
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
