// "WaveShaper" and "WaveShaper2": the curve from its points and from a
// formula, read per sample over -5..+5 V; bad shapes, bad formulas and bad
// input samples give bounded output; a shape change on a settled input
// announces the new value; points are read the same under any locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <numbers>
#include <limits>
#include <string>
#include <vector>

#include "modules/synth_fixture.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/modules/synth/bits.h"
#include "qx_vst/modules/synth/ug_wave_shaper.h"

using namespace qx;
using namespace qx::test;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A ramp of inputs from -6 V to +6 V, one per sample (in units of 10 V).
std::vector<float> Ramp(int32_t n)
{
    std::vector<float> v((size_t)n);
    for (int32_t i = 0; i < n; ++i)
        v[(size_t)i] = -0.6f + 1.2f * (float)i / (float)(n - 1);
    return v;
}

void SetShape(ug_base* m, const std::wstring& text)
{
    const std::u16string units = ToUtf16(text);
    m->AddPinDataEvent(m->master->getSampleClock(), ug_wave_shaper::PN_SHAPE, DT_TEXT, units.data(),
                       (int32_t)units.size() * 2);
}

// Plays `in` through a shaper of the given id and shape text; returns what came out.
std::vector<float> Shape(const wchar_t* id, const std::wstring& shape, const std::vector<float>& in)
{
    // The shape arrives after the pin defaults, a block of zeros in.
    constexpr int32_t kLead = 128;
    std::vector<float> played((size_t)kLead, 0.0f);
    played.insert(played.end(), in.begin(), in.end());
    SynthGraph g;
    ug_base* m = g.make(id);
    g.player(m, ug_wave_shaper::PN_SIGNAL_IN, played);
    Tap* out = g.tap(m, ug_wave_shaper::PN_SIGNAL_OUT);
    const InternalPin* pins =
        std::wstring(id) == L"WaveShaper" ? ug_wave_shaper::kPins : ug_wave_shaper2::kPins;
    g.defaults(m, pins, ug_wave_shaper::PN_COUNT);
    g.start();
    g.run(kLead);
    SetShape(m, shape);
    g.run((int32_t)in.size());
    return std::vector<float>(out->heard.begin() + kLead, out->heard.end());
}

// The expected curve of a polyline through (x, y) volts, linear between points.
float Polyline(const std::vector<std::pair<float, float>>& pts, float volts)
{
    if (volts <= pts.front().first)
        return pts.front().second;
    for (size_t k = 0; k + 1 < pts.size(); ++k)
        if (volts <= pts[k + 1].first)
        {
            const float t = (volts - pts[k].first) / (pts[k + 1].first - pts[k].first);
            return pts[k].second + t * (pts[k + 1].second - pts[k].second);
        }
    return pts.back().second;
}

} // namespace

TEST(WaveShaper, IdentityCurvePassesMinusFiveToFiveVolts)
{
    const std::vector<float> in = Ramp(1200);
    const std::vector<float> out = Shape(L"WaveShaper", ug_wave_shaper::kDefaultShape, in);
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i)
    {
        const float v = in[i] * 10.0f;
        if (v > -5.0f && v < 5.0f)
            EXPECT_NEAR(out[i] * 10.0f, v, 0.01f) << v; // within 10 mV
        else
            EXPECT_NEAR(out[i] * 10.0f, v < 0 ? -5.0f : 5.0f, 0.01f) << v; // the end entries
    }
}

TEST(WaveShaper, DrawnCurvesFollowTheirPolyline)
{
    // A folded curve, a step and a gentle S, each with 11 points at whole volts.
    const std::vector<std::vector<std::pair<float, float>>> curves = {
        {{-5, 0}, {-4, 5}, {-3, 0}, {-2, -5}, {-1, 0}, {0, 5}, {1, 0}, {2, -5}, {3, 0}, {4, 5}, {5, 0}},
        {{-5, -2}, {-4, -2}, {-3, -2}, {-2, -2}, {-1, -2}, {0, -2}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}},
        {{-5, -5},
         {-4, -4.5f},
         {-3, -3.5f},
         {-2, -2.5f},
         {-1, -1.2f},
         {0, 0},
         {1, 1.2f},
         {2, 2.5f},
         {3, 3.5f},
         {4, 4.5f},
         {5, 5}},
    };
    const std::vector<float> in = Ramp(1200);
    for (const auto& pts : curves)
    {
        std::wstring text;
        for (const auto& [x, y] : pts)
            text += L"(" + std::to_wstring(x) + L"," + std::to_wstring(y) + L")";
        const std::vector<float> out = Shape(L"WaveShaper", text, in);
        for (size_t i = 0; i < in.size(); ++i)
        {
            const float v = in[i] * 10.0f;
            // Away from the kinks the table is exact to float rounding.
            if (std::fabs(v - std::round(v)) > 0.05f && std::fabs(v) < 5.0f)
            {
                EXPECT_NEAR(out[i] * 10.0f, Polyline(pts, v), 0.005f) << v;
            }
            EXPECT_TRUE(std::isfinite(out[i]));
        }
    }
}

TEST(WaveShaper, MalformedShapesGiveBoundedOutput)
{
    const std::vector<float> in = Ramp(600);
    std::wstring many;
    for (int i = 0; i < 10000; ++i)
        many += L"(0.0,1.0)";
    struct Case
    {
        std::wstring shape;
        float volts; // expected everywhere, or NaN when only boundedness is checked
    };
    const Case cases[] = {
        {L"", 0.0f}, // no points: entries no segment reaches read 0
        {L")(", 0.0f},
        {L"((((", 0.0f},
        {L"(1,2", 0.0f},      // no closing parenthesis
        {L"(1)(2)(3)", 0.0f}, // groups without their comma are no points
        {L"(nan,inf)(inf,nan)(-inf,1e38)(1e38,-1e38)", kNaN},
        {L"(5,1e30)(-5,-1e30)(0,0)", kNaN},
        {L"(-5,2)(-5,2)(-5,2)(-5,2)(-5,2)(-5,2)(-5,2)(-5,2)(-5,2)(-5,2)(5,2)", 2.0f},
        {many, kNaN}, // 10,000 points: the first 11 are read
        {L"(\u00e9,\u20ac)(-5,\u0661)", kNaN},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.shape.substr(0, 60));
        const std::vector<float> out = Shape(L"WaveShaper", c.shape, in);
        ASSERT_EQ(out.size(), in.size());
        for (size_t i = 0; i < out.size(); ++i)
        {
            ASSERT_TRUE(std::isfinite(out[i])) << i;
            ASSERT_LE(std::fabs(out[i]), 3e30f) << i;
            if (!std::isnan(c.volts) && std::fabs(in[i]) < 0.49f)
            {
                ASSERT_NEAR(out[i] * 10.0f, c.volts, 1e-4f) << in[i];
            }
        }
    }
}

TEST(WaveShaper, PointsAreReadTheSameUnderADecimalCommaLocale)
{
    const std::wstring text = L"(-5,-2.5)(-4,-2.5)(-3,-2.5)(-2,-2.5)(-1,-2.5)(0,-2.5)(1,-2.5)"
                              L"(2,-2.5)(3,-2.5)(4,-2.5)(5,-2.5)";
    CurvePoint p[11];
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    const bool comma = std::setlocale(LC_ALL, "de_DE.utf8") || std::setlocale(LC_ALL, "de_DE.UTF-8");
    ASSERT_EQ(parseCurvePoints(p, 11, text), 11);
    const std::vector<float> out = Shape(L"WaveShaper", text, {0.1f, -0.3f});
    std::setlocale(LC_ALL, saved.c_str());
    if (!comma)
        GTEST_SKIP() << "no decimal-comma locale installed";
    EXPECT_FLOAT_EQ(p[0].x, 0.0f);
    EXPECT_FLOAT_EQ(p[0].y, 75.0f); // (5 - (-2.5)) * 10
    EXPECT_FLOAT_EQ(p[10].x, 100.0f);
    for (float y : out)
        EXPECT_NEAR(y * 10.0f, -2.5f, 1e-4f);
}

TEST(WaveShaper, ParseCurvePointsKeepsOrderAndCapacity)
{
    std::vector<CurvePoint> all;
    parseCurvePoints(all, L"(0,0)x(1 , 2)(,)(3,4)");
    ASSERT_EQ(all.size(), 4u);
    EXPECT_FLOAT_EQ(all[1].x, 60.0f);
    EXPECT_FLOAT_EQ(all[1].y, 30.0f);
    EXPECT_FLOAT_EQ(all[2].x, 50.0f); // empty numbers read 0
    EXPECT_FLOAT_EQ(all[2].y, 50.0f);
    CurvePoint two[2];
    EXPECT_EQ(parseCurvePoints(two, 2, L"(0,0)(1,1)(2,2)"), 2);
    EXPECT_EQ(parseCurvePoints(two, 0, L"(0,0)"), 0);
}

TEST(WaveShaper2, DefaultFormulaIsASoftCurve)
{
    const std::vector<float> in = {0.0f, 0.5f, -0.5f, 0.25f, 1.0f, -1.0f};
    const std::vector<float> out = Shape(L"WaveShaper2", ug_wave_shaper2::kDefaultFormula, in);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_NEAR(out[0], 0.0f, 1e-6f);
    EXPECT_NEAR(out[1] * 10.0f, 5.0f * std::sin(5.0 / std::numbers::pi), 1e-4f); // about +5 V
    EXPECT_NEAR(out[2] * 10.0f, -5.0f * std::sin(5.0 / std::numbers::pi), 1e-4f);
    EXPECT_NEAR(out[3] * 10.0f, 5.0f * std::sin(2.5 / std::numbers::pi), 2e-3f);
    EXPECT_FLOAT_EQ(out[4], out[1]); // beyond +-5 V: entries 512 and 0
    EXPECT_FLOAT_EQ(out[5], out[2]);
}

TEST(WaveShaper2, FailingOrUnboundedFormulasGiveBoundedOutput)
{
    const std::vector<float> in = Ramp(600);
    struct Case
    {
        std::wstring formula;
        float atZero; // volts at 0 V in; NaN: only bounded
    };
    const Case cases[] = {
        {L"1/0", 0.0f}, // division by zero everywhere
        {L"y*2", 0.0f}, // undefined variable
        {L"", 0.0f},
        {L"sin(", 0.0f},
        {L"x/x", 0.0f},                    // fails at 0 V only
        {L"log(x)", 0.0f},                 // NaN below 0 V, -inf at 0 V: both stored as 0
        {L"exp(1000*x)", 1.0f},            // inf above 0 V
        {L"10^40*x", 0.0f},                // huge: held so that interpolation cannot overflow
        {L"X*2", 0.0f},                    // lower-cased: x
        {std::wstring(10000, L'1'), 0.0f}, // 10,000 characters: refused whole
        {L"x\u00b2", 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(WStringToUtf8(c.formula.substr(0, 40)));
        const std::vector<float> out = Shape(L"WaveShaper2", c.formula, in);
        for (size_t i = 0; i < out.size(); ++i)
        {
            ASSERT_TRUE(std::isfinite(out[i])) << in[i];
            ASSERT_LE(std::fabs(out[i]), 3e30f) << in[i];
        }
        const std::vector<float> zero = Shape(L"WaveShaper2", c.formula, {0.0f});
        EXPECT_NEAR(zero[0] * 10.0f, c.atZero, 1e-6f);
    }
    // A formula defined everywhere but a single point passes elsewhere.
    const std::vector<float> two = Shape(L"WaveShaper2", L"x*2/2", {0.2f, -0.3f});
    EXPECT_NEAR(two[0], 0.2f, 1e-6f);
    EXPECT_NEAR(two[1], -0.3f, 1e-6f);
}

TEST(WaveShaper, BadInputSamplesReadTheTableEnds)
{
    for (const wchar_t* id : {L"WaveShaper", L"WaveShaper2"})
    {
        SCOPED_TRACE(WStringToUtf8(id));
        const std::wstring shape = std::wstring(id) == L"WaveShaper"
                                       ? std::wstring(ug_wave_shaper::kDefaultShape)
                                       : std::wstring(L"x");
        const std::vector<float> in = {kNaN, kInf, -kInf, 1e30f, -1e30f, -0.0f, 0.5f, -0.5f};
        const std::vector<float> out = Shape(id, shape, in);
        ASSERT_EQ(out.size(), in.size());
        EXPECT_NEAR(out[0], 0.0f, 1e-6f); // NaN reads as 0 V
        EXPECT_NEAR(out[1] * 10.0f, 5.0f, 0.01f);
        EXPECT_NEAR(out[2] * 10.0f, -5.0f, 0.01f);
        EXPECT_EQ(out[3], out[1]);
        EXPECT_EQ(out[4], out[2]);
        EXPECT_NEAR(out[5], 0.0f, 1e-6f);
        EXPECT_EQ(out[6], out[1]);
        EXPECT_EQ(out[7], out[2]);
    }
}

TEST(WaveShaper, EverySpanReadsAsTheOneSampleLookup)
{
    // Spans of every length and offset (four samples at a time, then the
    // rest one by one) give each sample exactly what the one-sample read
    // gives, bit for bit, for the table's ends, its last step, NaN of
    // either sign, infinities, zeros of either sign, denormals and noise.
    const float below = std::nextafter(0.5f, 0.0f), under = std::nextafter(-0.5f, -1.0f);
    const std::vector<float> special = {kNaN,   -kNaN,  kInf,   -kInf, 1e30f,   -1e30f, 0.0f,
                                        -0.0f,  0.5f,   -0.5f,  below, under,   1e-40f, -1e-40f,
                                        0.499f, -0.49f, 0.001f, 0.25f, -0.125f, 0.3f,   -0.7f};
    std::vector<float> in;
    uint32_t seed = 11;
    for (int32_t i = 0; i < 600; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        in.push_back(i % 3 == 0 ? special[(seed >> 8) % special.size()]
                                : (float)(seed >> 8) / 16777216.0f * 1.4f - 0.7f);
    }
    const struct
    {
        const wchar_t* id;
        const wchar_t* shape;
    } cases[] = {
        {L"WaveShaper", L"(-5,-5)(-4,-4.8)(-3,-4.2)(-2,-3)(-1,-1.6)(0,0)(1,1.6)(2,3)(3,4.2)(4,4.8)(5,5)"},
        {L"WaveShaper", L"(-5,0)(-4,5)(-3,0)(-2,-5)(-1,0)(0,5)(1,0)(2,-5)(3,0)(4,5)(5,0)"},
        {L"WaveShaper2", L"5 * sin(x/PI)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(WStringToUtf8(c.shape));
        constexpr int32_t kLead = 128;
        std::vector<float> played((size_t)kLead, 0.0f);
        played.insert(played.end(), in.begin(), in.end());
        SynthGraph g;
        auto* m = static_cast<ug_wave_shaper*>(g.make(c.id));
        g.player(m, ug_wave_shaper::PN_SIGNAL_IN, played);
        Tap* out = g.tap(m, ug_wave_shaper::PN_SIGNAL_OUT);
        g.defaults(m, std::wstring(c.id) == L"WaveShaper" ? ug_wave_shaper::kPins : ug_wave_shaper2::kPins,
                   ug_wave_shaper::PN_COUNT);
        g.start();
        g.run(kLead);
        SetShape(m, c.shape);
        const int32_t calls[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 17, 31, 128};
        for (size_t k = 0, done = 0; done < in.size(); ++k)
        {
            const int32_t n = std::min(calls[k % std::size(calls)], (int32_t)(in.size() - done));
            g.master.Run(n);
            done += (size_t)n;
        }
        ASSERT_EQ(out->heard.size(), played.size());
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(toBits(out->heard[kLead + i]), toBits(ShapeLookup(m->entries(), in[i])))
                << "sample " << i << " in " << in[i];
    }
}

TEST(WaveShaper, ShapeChangeOnASettledInputIsAnnouncedAtItsSample)
{
    for (const wchar_t* id : {L"WaveShaper", L"WaveShaper2"})
    {
        SCOPED_TRACE(WStringToUtf8(id));
        SynthGraph g;
        ug_base* m = g.make(id);
        TestSource* src = g.constant(m, ug_wave_shaper::PN_SIGNAL_IN, 0.2f); // 2 V
        Tap* out = g.tap(m, ug_wave_shaper::PN_SIGNAL_OUT);
        g.defaults(m, std::wstring(id) == L"WaveShaper" ? ug_wave_shaper::kPins : ug_wave_shaper2::kPins,
                   ug_wave_shaper::PN_COUNT);
        g.start();
        g.run(128);
        SetShape(m, std::wstring(id) == L"WaveShaper" ? std::wstring(ug_wave_shaper::kDefaultShape)
                                                      : std::wstring(L"x"));
        g.run(4096);
        EXPECT_TRUE(m->isIdle()); // a settled input: the module sleeps
        EXPECT_NEAR(out->heard.back(), 0.2f, 1e-3f);
        const size_t statesBefore = out->states.size();
        const int64_t at = g.master.getSampleClock() + 37;
        const std::wstring inverted =
            std::wstring(id) == L"WaveShaper"
                ? L"(-5,5)(-4,4)(-3,3)(-2,2)(-1,1)(0,0)(1,-1)(2,-2)(3,-3)(4,-4)(5,-5)"
                : L"-x";
        const std::u16string units = ToUtf16(inverted);
        m->AddPinDataEvent(at, ug_wave_shaper::PN_SHAPE, DT_TEXT, units.data(), (int32_t)units.size() * 2);
        const size_t heardBefore = out->heard.size();
        g.run(4096);
        ASSERT_GT(out->states.size(), statesBefore);
        EXPECT_EQ(out->states.back().first, at);
        EXPECT_EQ(out->states.back().second, ST_STATIC);
        EXPECT_NEAR(out->heard.back(), -0.2f, 1e-3f);
        EXPECT_NEAR(out->heard[heardBefore + 36], 0.2f, 1e-3f); // the old value up to the change
        EXPECT_TRUE(m->isIdle());
        (void)src;
    }
}
