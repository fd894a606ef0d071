// The real "ZRV_FQ_G.qxm" (equaliser response display), opened as the
// plug-in opens a module library and driven through its exports: its pins
// set on a GUI host that keeps them, its paints read back as pixels. The
// expected levels come from an evaluation of the textbook biquads with
// complex arithmetic, written apart from the library.
#include "sdk2/fake_host.h"
#include "sdk2/module_library.h"
#include "support/image_compare.h"

#if !defined(_WIN32)
#include <cairo.h>
#endif
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qx::sdk2 {
namespace {

using test::FakeGuiHost;
using test::FakeGuiHostCallback;
using test::FakeHost;
using test::FakeHostCallback;

const std::string kLibrary = std::string(QX_QXM_DIR) + "/ZRV_FQ_G.qxm";

#if !defined(_WIN32)
// Cairo stays loaded as in the runtime, which draws with it too.
[[maybe_unused]] const int kCairoResident = cairo_version();
#endif

constexpr double kPi = std::numbers::pi;

struct BandSetting
{
    double frequency;
    double bandwidth; // octaves
    double gain;      // dB
    int32_t type;     // 0 LP, 1 HP, 2 BP, 3 notch, 4 peak, 5 low shelf, 6 high shelf
    int32_t on = 1;
};

// The level in dB of one cookbook biquad at f, evaluated as H(e^jw).
double BiquadLevel(const BandSetting& b, double fs, double f)
{
    const double w0 = 2 * kPi * b.frequency / fs;
    const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * b.bandwidth * w0 / std::sin(w0));
    const double cw = std::cos(w0);
    const bool shelfOrPeak = b.type >= 4;
    const double A = std::pow(10.0, b.gain / (shelfOrPeak ? 40 : 20));
    const double rootA = std::sqrt(A);
    std::complex<double> num[3], den[3];
    auto set = [&](double b0, double b1, double b2, double a0, double a1, double a2) {
        num[0] = b0, num[1] = b1, num[2] = b2, den[0] = a0, den[1] = a1, den[2] = a2;
    };
    switch (b.type)
    {
    case 0: set((1 - cw) / 2, 1 - cw, (1 - cw) / 2, 1 + alpha, -2 * cw, 1 - alpha); break;
    case 1: set((1 + cw) / 2, -(1 + cw), (1 + cw) / 2, 1 + alpha, -2 * cw, 1 - alpha); break;
    case 2: set(alpha, 0, -alpha, 1 + alpha, -2 * cw, 1 - alpha); break;
    case 3: set(1, -2 * cw, 1, 1 + alpha, -2 * cw, 1 - alpha); break;
    case 4: set(1 + alpha * A, -2 * cw, 1 - alpha * A, 1 + alpha / A, -2 * cw, 1 - alpha / A); break;
    case 5:
        set(A * ((A + 1) - (A - 1) * cw + 2 * rootA * alpha), 2 * A * ((A - 1) - (A + 1) * cw),
            A * ((A + 1) - (A - 1) * cw - 2 * rootA * alpha), (A + 1) + (A - 1) * cw + 2 * rootA * alpha,
            -2 * ((A - 1) + (A + 1) * cw), (A + 1) + (A - 1) * cw - 2 * rootA * alpha);
        break;
    default:
        set(A * ((A + 1) + (A - 1) * cw + 2 * rootA * alpha), -2 * A * ((A - 1) + (A + 1) * cw),
            A * ((A + 1) + (A - 1) * cw - 2 * rootA * alpha), (A + 1) - (A - 1) * cw + 2 * rootA * alpha,
            2 * ((A - 1) - (A + 1) * cw), (A + 1) - (A - 1) * cw - 2 * rootA * alpha);
        break;
    }
    const std::complex<double> z1 = std::polar(1.0, -2 * kPi * f / fs); // z^-1
    const std::complex<double> h =
        (num[0] + num[1] * z1 + num[2] * z1 * z1) / (den[0] + den[1] * z1 + den[2] * z1 * z1);
    return 20 * std::log10(std::abs(h));
}

double GridFrequency(int32_t i, int32_t n) { return 10000.0 * std::pow(2.0, 10.0 * i / n - 9.0); }

// The summed level of the bands that are on at a grid point.
double ExpectedLevel(const std::vector<BandSetting>& bands, double fs, double f)
{
    double sum = 0;
    for (const BandSetting& b : bands)
        if (b.on == 1)
            sum += BiquadLevel(b, fs, f);
    return sum;
}

struct EqDisplay : test::ModuleLibraryTest
{
    FakeGuiHost gui;

    void SetUp() override
    {
        openLibrary(kLibrary);
        // The host's GUI pins are the DSP object's declarations.
        FakeHost host;
        auto* dsp = static_cast<QXMod_struct_base2*>(make(0, kKindDsp, &FakeHostCallback, &host));
        ASSERT_NE(dsp, nullptr);
        for (int32_t i = 0;; ++i)
        {
            QXPinProperties p{};
            if (!dsp->dispatcher(dsp, QXD_PIN_PROPERTIES, i, 0, &p, 0))
                break;
            test::FakeGuiPin pin;
            pin.datatype = p.datatype;
            pin.direction = p.direction;
            pin.name = p.name;
            gui.pins.push_back(pin);
        }
        dsp->dispatcher(dsp, QXD_CLOSE, 0, 0, nullptr, 0);
        gui.block = static_cast<QXGUI_struct_base*>(make(0, kKindGui, &FakeGuiHostCallback, &gui));
        ASSERT_NE(gui.block, nullptr);
        gui.dispatch(QXG_INITIALISE, 0);
    }

    void TearDown() override
    {
        if (gui.block)
        {
            EXPECT_EQ(gui.dispatch(QXG_CLOSE), 1);
        }
    }

    // A wire or the panel writes a pin and the host reports it.
    void setFloat(int32_t pin, float v)
    {
        gui.pins.at(pin).f = v;
        gui.dispatch(QXG_PIN_CHANGED, pin);
    }
    void setInt(int32_t pin, int32_t v)
    {
        gui.pins.at(pin).i = v;
        gui.dispatch(QXG_PIN_CHANGED, pin);
    }

    void setBand(int32_t k, const BandSetting& b)
    {
        setFloat(5 * k, static_cast<float>(b.frequency));
        setFloat(5 * k + 1, static_cast<float>(b.bandwidth));
        setFloat(5 * k + 2, static_cast<float>(b.gain));
        setInt(5 * k + 3, b.type);
        setInt(5 * k + 4, b.on);
    }

    // Black background, a white opaque 1-pixel curve, nothing else.
    void plainStyle()
    {
        const int32_t values[12] = {0, 0, 0, 255, 255, 255, 255, 255, 1, 0, 0, 0};
        for (int32_t i = 0; i < 12; ++i)
            setInt(30 + i, values[i]);
    }

    // Paints a panel of w x h on a surface of its own size.
    std::vector<uint32_t> paint(int32_t w, int32_t h)
    {
        std::vector<uint32_t> pixels(static_cast<size_t>(std::max(w, 1)) * std::max(h, 1), 0u);
        QXPixelSurface surface{pixels.data(), w, h, w * 4, 0, 0, 0, 0, w, h};
        QXWndInfo info{w, h, nullptr};
        gui.dispatch(QXG_PAINT, reinterpret_cast<intptr_t>(&surface), 0, &info);
        return pixels;
    }
};

// The curve's row in a column: the centre of the green channel's ink.
// minInk: the least ink that counts as a line (a faint line leaves less).
std::optional<double> InkRow(const std::vector<uint32_t>& px, int32_t w, int32_t h, int32_t x,
                             double minInk = 64)
{
    double sum = 0, weighted = 0;
    for (int32_t y = 0; y < h; ++y)
    {
        const double g = (px[static_cast<size_t>(y) * w + x] >> 8) & 0xFF;
        sum += g;
        weighted += g * (y + 0.5);
    }
    if (sum < minInk)
        return std::nullopt;
    return weighted / sum;
}

double RowOfLevel(double db, int32_t h)
{
    const int32_t half = h / 2;
    return half - db / 12.0 * half;
}

TEST_F(EqDisplay, DescribesOneTypeAnd43GuiPins)
{
    QXModuleProperties p = expectType("ZRV_FQ_G", "ZRV_FQ_G", 512, 384, 2230);
    EXPECT_STREQ(p.about, "ZRV_FQ_G");
    QXModuleProperties none{};
    EXPECT_EQ(properties(1, &none), 0);
    EXPECT_EQ(none.sdk_version, 2230); // written before the index is tested
    FakeHost host;
    EXPECT_EQ(make(1, kKindDsp, &FakeHostCallback, &host), nullptr);
    EXPECT_EQ(make(0, 3, &FakeHostCallback, &host), nullptr);

    ASSERT_EQ(gui.pins.size(), 43u);
    const char* bandNames[5] = {"FREQ", "Q", "GAIN", "TYPE", "ON/OFF"};
    for (int32_t k = 0; k < 6; ++k)
        for (int32_t j = 0; j < 5; ++j)
        {
            EXPECT_EQ(gui.pins[5 * k + j].name, bandNames[j]);
            EXPECT_EQ(gui.pins[5 * k + j].datatype, j < 3 ? DT_FLOAT : DT_INT);
        }
    const char* rest[13] = {"BACK RED",        "BACK GREEN",          "BACK BLUE",     "BACK ALPHA",
                            "LINE RED",        "LINE GREEN",          "LINE BLUE",     "LINE ALPHA",
                            "LINE WIDTH (px)", "LINE DIFFUSION (px)", "X-AXIS W (px)", "SHOW PHASE",
                            "SAMPLERATE"};
    for (int32_t i = 0; i < 13; ++i)
    {
        EXPECT_EQ(gui.pins[30 + i].name, rest[i]);
        EXPECT_EQ(gui.pins[30 + i].datatype, i == 12 ? DT_FLOAT : DT_INT);
    }
    for (const test::FakeGuiPin& pin : gui.pins)
        EXPECT_EQ(pin.direction, DR_OUT);
}

TEST_F(EqDisplay, PinsAreGuiOnlyAndTheDspObjectSleeps)
{
    FakeHost host;
    host.pinCount = 43;
    auto* dsp = static_cast<QXMod_struct_base2*>(make(0, kKindDsp, &FakeHostCallback, &host));
    ASSERT_NE(dsp, nullptr);
    QXPinProperties p{};
    ASSERT_EQ(dsp->dispatcher(dsp, QXD_PIN_PROPERTIES, 42, 0, &p, 0), 1);
    EXPECT_EQ(p.flags, IO_UI_COMMUNICATION);
    EXPECT_EQ(p.variable, nullptr);
    EXPECT_EQ(p.defaultValue, nullptr);
    EXPECT_EQ(dsp->dispatcher(dsp, QXD_PIN_PROPERTIES, 43, 0, &p, 0), 0);
    dsp->dispatcher(dsp, QXD_OPEN, 0, 0, nullptr, 0);
    for (int i = 0; i < 3; ++i)
        dsp->process(dsp->object, 0, 64);
    EXPECT_EQ(host.count(QXH_SLEEP), 3);
    EXPECT_EQ(host.count(QXH_PIN_STATUS), 0);
    EXPECT_EQ(dsp->dispatcher(dsp, QXD_CLOSE, 0, 0, nullptr, 0), 1);
}

TEST_F(EqDisplay, AsksForItsPanelAndRedrawsOnlyWhileOpen)
{
    ASSERT_GE(gui.calls.size(), 4u);
    EXPECT_EQ(gui.calls[0].opcode, QXGH_SET_SIZE);
    EXPECT_EQ(gui.calls[0].index, 200);
    EXPECT_EQ(gui.calls[0].value, 200);
    EXPECT_EQ(gui.calls[1].opcode, QXGH_VISUAL_KIND);
    EXPECT_EQ(gui.calls[1].index, 0);
    EXPECT_EQ(gui.calls[2].opcode, QXGH_SET_FLAGS);
    EXPECT_EQ(gui.calls[2].index, 3);
    EXPECT_EQ(gui.calls[3].opcode, QXGH_IDLE_CALLS);
    EXPECT_EQ(gui.calls[3].index, 0);
    EXPECT_EQ(gui.dispatch(QXG_IDLE), 1);

    setInt(34, 200);
    EXPECT_EQ(gui.count(QXGH_REDRAW), 0);
    QXWndInfo info{200, 200, nullptr};
    gui.dispatch(QXG_WINDOW_OPEN, 0, 0, &info);
    EXPECT_EQ(gui.count(QXGH_REDRAW), 1);
    setFloat(0, 500.0f);
    setInt(42 - 1, 1);
    EXPECT_EQ(gui.count(QXGH_REDRAW), 3);
    gui.dispatch(QXG_WINDOW_CLOSE, 0, 0, &info);
    setFloat(0, 600.0f);
    EXPECT_EQ(gui.count(QXGH_REDRAW), 3);
}

struct CurveCase
{
    const char* name;
    std::vector<BandSetting> bands;
    float pinRate;     // 0: left unset
    double designRate; // what the bands are designed for
    int32_t width;
};

// The curve drawn in each column lies where the independent evaluation puts
// the summed level (the 240-pixel panel gives 0.1 dB a pixel).
TEST_F(EqDisplay, CurveFollowsTheSummedBiquadLevels)
{
    const std::vector<CurveCase> cases = {
        {"one peak", {{1000, 1, 6, 4}}, 0, 44100, 400},
        {"shelves", {{200, 1, 6, 5}, {5000, 1.5, -5, 6}}, 0, 44100, 400},
        {"pass filters", {{80, 1, 0, 1}, {12000, 2, 0, 0}}, 0, 44100, 400},
        {"band pass and a dip", {{1000, 5, 0, 2}, {300, 0.5, -4, 4}}, 0, 44100, 300},
        {"six bands, one off",
         {{60, 1, 3, 5},
          {250, 1, -3, 4},
          {1000, 0.7, 4, 4},
          {4000, 2, -2, 4},
          {9000, 1, 3, 6},
          {2000, 1, 9, 4, 0}},
         0,
         44100,
         1000},
        {"8000 designs for 11000", {{3000, 1, 6, 4}, {4500, 1, -6, 6}}, 8000, 11000, 400},
        {"96000", {{15000, 1, 6, 4}, {40, 1, 3, 5}}, 96000, 96000, 150},
    };
    const int32_t h = 240;
    for (const CurveCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        plainStyle();
        for (int32_t k = 0; k < 6; ++k)
            setBand(k, {1000, 1, 0, 4, 0});
        if (c.pinRate > 0)
            setFloat(42, c.pinRate);
        for (size_t k = 0; k < c.bands.size(); ++k)
            setBand(static_cast<int32_t>(k), c.bands[k]);
        const std::vector<uint32_t> px = paint(c.width, h);
        int checked = 0;
        for (int32_t x = 0; x < c.width; ++x)
        {
            const double want = RowOfLevel(ExpectedLevel(c.bands, c.designRate, GridFrequency(x, c.width)), h);
            const double before = RowOfLevel(
                ExpectedLevel(c.bands, c.designRate, GridFrequency(std::max(x - 1, 0), c.width)), h);
            const double after = RowOfLevel(
                ExpectedLevel(c.bands, c.designRate, GridFrequency(std::min(x + 1, c.width - 1), c.width)), h);
            // Columns where the curve is steep or near an edge spread their ink.
            if (want < 3 || want > h - 3 || std::abs(after - before) > 1.5 ||
                std::abs(after + before - 2 * want) > 0.3)
                continue;
            const std::optional<double> got = InkRow(px, c.width, h, x);
            ASSERT_TRUE(got) << "column " << x;
            EXPECT_NEAR(*got, want, 0.3) << "column " << x;
            ++checked;
        }
        EXPECT_GT(checked, c.width / 4);
        setFloat(42, 44100.0f);
    }
}

// A 400-point grid runs from 19.53125 Hz to 10000 * 2^0.975 Hz: narrow
// peaks centred there read their gain in the first and the last column.
TEST_F(EqDisplay, GridEndsAndPeakCentresReadTheGain)
{
    plainStyle();
    setBand(0, {19.53125, 0.3, 6, 4});
    setBand(1, {10000 * std::pow(2.0, 0.975), 0.3, 6, 4});
    const int32_t w = 400, h = 240;
    const std::vector<uint32_t> px = paint(w, h);
    for (int32_t x : {0, w - 1})
    {
        const std::optional<double> got = InkRow(px, w, h, x);
        ASSERT_TRUE(got);
        // The ink of an end column lies on one side of its point only; a
        // grid one step off would read 0.17 dB (1.7 rows) lower still.
        EXPECT_NEAR(*got, RowOfLevel(6.0, h), 1.0) << "column " << x;
    }
    // Between them, far from both, the curve is back on 0 dB.
    EXPECT_NEAR(*InkRow(px, w, h, w / 2), h / 2, 0.3);
}

TEST_F(EqDisplay, BandsOffOrFlatLieOnTheZeroAxis)
{
    plainStyle();
    const int32_t w = 400, h = 240;
    // Gains everywhere, every band switched off.
    for (int32_t k = 0; k < 6; ++k)
        setBand(k, {300.0 * (k + 1), 1, 9, k, 0});
    std::vector<uint32_t> px = paint(w, h);
    for (int32_t x = 0; x < w; ++x)
        ASSERT_NEAR(*InkRow(px, w, h, x), h / 2, 0.3) << x;
    // Peak bands with no gain, switched on.
    for (int32_t k = 0; k < 6; ++k)
        setBand(k, {300.0 * (k + 1), 1, 0, 4, 1});
    px = paint(w, h);
    for (int32_t x = 0; x < w; ++x)
        ASSERT_NEAR(*InkRow(px, w, h, x), h / 2, 0.3) << x;
}

TEST_F(EqDisplay, NotchCentreLeavesTheView)
{
    plainStyle();
    setBand(0, {1000, 1, 0, 3});
    const int32_t w = 400, h = 240;
    const std::vector<uint32_t> px = paint(w, h);
    const auto centre = static_cast<int32_t>(std::lround(w * (std::log2(1000.0 / 10000.0) + 9.0) / 10.0));
    // The three centre columns go to -150 dB: the curve runs down out of the
    // panel there (only its steep flanks pass the bottom rows).
    const uint32_t topHalfInk = [&] {
        uint32_t ink = 0;
        for (int32_t y = 0; y < h - 20; ++y)
            ink += (px[static_cast<size_t>(y) * w + centre] >> 8) & 0xFF;
        return ink;
    }();
    EXPECT_EQ(topHalfInk, 0u);
    EXPECT_NEAR(*InkRow(px, w, h, 20), h / 2, 0.3);
}

// The phase: the sum of the bands' phases (2/π times the angle of H at
// e^jw: the formula's −2/π meets angles of the polynomials in e^+jw),
// wrapped into [−1, 1], drawn H/2 + P · H/2; a band switched off adds none.
// The curve is drawn black on black here, so only the phase (the inverted
// colour, white at a quarter of the alpha) leaves ink.
TEST_F(EqDisplay, PhaseSumsTheBandsThatAreOn)
{
    const int32_t style[12] = {0, 0, 0, 255, 0, 0, 0, 255, 1, 0, 0, 1};
    for (int32_t i = 0; i < 12; ++i)
        setInt(30 + i, style[i]);
    const BandSetting on1{1000, 1, 6, 4}, on2{150, 2, 0, 1}, off{3000, 1, 9, 0, 0};
    setBand(0, on1);
    setBand(1, on2);
    setBand(2, off);
    const int32_t w = 400, h = 240;
    const std::vector<uint32_t> px = paint(w, h);
    auto expectedRow = [&](int32_t x) {
        double p = 0;
        for (const BandSetting& b : {on1, on2})
        {
            // The level's complex value again, for its angle.
            const double f = GridFrequency(x, w), fs = 44100;
            const double w0 = 2 * kPi * b.frequency / fs, cw = std::cos(w0);
            const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * b.bandwidth * w0 / std::sin(w0));
            const double A = std::pow(10.0, b.gain / 40);
            const std::complex<double> z1 = std::polar(1.0, -2 * kPi * f / fs);
            std::complex<double> h;
            if (b.type == 4)
                h = (1 + alpha * A - 2 * cw * z1 + (1 - alpha * A) * z1 * z1) /
                    (1 + alpha / A - 2 * cw * z1 + (1 - alpha / A) * z1 * z1);
            else // high pass
                h = ((1 + cw) / 2 - (1 + cw) * z1 + (1 + cw) / 2 * z1 * z1) /
                    (1 + alpha - 2 * cw * z1 + (1 - alpha) * z1 * z1);
            p += 2 / kPi * std::arg(h);
        }
        while (p > 1)
            p -= 2;
        while (p < -1)
            p += 2;
        return h / 2 + p * (h / 2);
    };
    int checked = 0;
    for (int32_t x = 1; x + 1 < w - 1; ++x)
    {
        const double want = expectedRow(x);
        if (std::abs(expectedRow(x + 1) - expectedRow(x - 1)) > 1.0 || want < 3 || want > h - 3)
            continue;
        const std::optional<double> got = InkRow(px, w, h, x, 16);
        ASSERT_TRUE(got) << "column " << x;
        EXPECT_NEAR(*got, want, 0.5) << "column " << x;
        ++checked;
    }
    EXPECT_GT(checked, w / 2);
}

// Bad pins: the band is held inside 0 < f < fs/2 with a bandwidth above 0,
// and a pin that is no number switches it off. Another band keeps drawing
// either way, so a NaN reaching the drawing (which stops the whole curve)
// would show.
TEST_F(EqDisplay, BadBandPinsNeverStopTheCurve)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct BadCase
    {
        const char* name;
        float frequency, bandwidth, gain;
        int32_t type;
        bool off; // the bad band draws nothing
    };
    const BadCase cases[] = {
        {"0 Hz", 0, 1, 6, 4, false},
        {"negative frequency", -100, 1, 6, 5, false},
        {"above half the rate", 30000, 1, 6, 4, false},
        {"at half the rate", 22050, 1, 6, 6, false},
        {"bandwidth 0", 1000, 0, 6, 4, false},
        {"negative bandwidth", 1000, -2, 6, 0, false},
        {"huge bandwidth", 1000, 1e30f, 6, 4, false},
        {"huge gain", 15000, 1, 1e30f, 6, false},
        {"huge cut", 15000, 1, -1e30f, 6, false},
        {"NaN frequency", nan, 1, 6, 4, true},
        {"NaN bandwidth", 1000, nan, 6, 4, true},
        {"NaN gain", 1000, 1, nan, 4, true},
        {"infinite gain", 1000, 1, inf, 4, true},
        {"infinite frequency", inf, 1, 6, 4, true},
        {"unknown type", 1000, 1, 6, 9, false},
    };
    const int32_t w = 400, h = 240;
    const BandSetting other{200, 1, 3, 4};
    for (const BadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        plainStyle();
        setBand(1, other);
        setBand(0, {1000, 1, 0, 4, 1});
        setFloat(0, c.frequency);
        setFloat(1, c.bandwidth);
        setFloat(2, c.gain);
        setInt(3, c.type);
        const std::vector<uint32_t> px = paint(w, h);
        // The low end of the grid, where the other band keeps the curve in
        // view: a NaN anywhere in the path would leave it empty.
        const std::optional<double> low = InkRow(px, w, h, 0);
        ASSERT_TRUE(low);
        if (c.off)
        {
            for (int32_t x = 0; x < w; ++x)
            {
                const double want = RowOfLevel(ExpectedLevel({other}, 44100, GridFrequency(x, w)), h);
                ASSERT_NEAR(*InkRow(px, w, h, x), want, 0.3) << "column " << x;
            }
        }
    }
}

TEST_F(EqDisplay, SampleRateBelowTheFloorAndNaNRates)
{
    plainStyle();
    const BandSetting peak{3000, 1, 6, 4};
    setBand(0, peak);
    const int32_t w = 400, h = 240;
    auto expectRate = [&](double fs) {
        const std::vector<uint32_t> px = paint(w, h);
        for (int32_t x = 0; x < w; x += 7)
        {
            const double want = RowOfLevel(BiquadLevel(peak, fs, GridFrequency(x, w)), h);
            const double next = RowOfLevel(BiquadLevel(peak, fs, GridFrequency(x + 1, w)), h);
            if (std::abs(next - want) < 0.7)
            {
                ASSERT_NEAR(*InkRow(px, w, h, x), want, 0.3) << "column " << x;
            }
        }
    };
    setFloat(42, 8000.0f);
    expectRate(11000);
    setFloat(42, std::numeric_limits<float>::quiet_NaN());
    expectRate(11000); // a rate that is no number keeps the last one
    setFloat(42, 48000.0f);
    expectRate(48000);
}

// Panels 0 wide draw nothing; wider than the grid's 1000 points, the grid
// is stretched across the whole width.
TEST_F(EqDisplay, PanelWidthsZeroAndBeyondTheGrid)
{
    plainStyle();
    setBand(0, {1000, 1, 6, 4});
    setBand(1, {8000, 0.5, -4, 4});
    std::vector<uint32_t> none = paint(0, 240);
    EXPECT_EQ(none[0], 0u);
    none = paint(300, 0);
    EXPECT_EQ(none[0], 0u);

    const int32_t h = 240;
    const std::vector<uint32_t> narrow = paint(1000, h);
    const std::vector<uint32_t> wide = paint(5000, h);
    for (int32_t j = 0; j < 1000; j += 3)
    {
        const std::optional<double> a = InkRow(narrow, 1000, h, j);
        const std::optional<double> b =
            InkRow(wide, 5000, h, static_cast<int32_t>(std::lround(j * 4999.0 / 999.0)));
        ASSERT_TRUE(a && b) << j;
        EXPECT_NEAR(*b, *a, 0.5) << "grid point " << j;
    }
    for (int32_t x = 0; x < 5000; ++x)
        ASSERT_TRUE(InkRow(wide, 5000, h, x)) << "column " << x;
}

// The layers' colours: background, the white axis at alpha 20, the glow at
// half the line's alpha around the opaque curve.
TEST_F(EqDisplay, LayersTakeTheirColoursFromThePins)
{
    const int32_t w = 200, h = 200;
    const int32_t style[12] = {10, 20, 30, 255, 250, 100, 0, 254, 2, 6, 2, 0};
    for (int32_t i = 0; i < 12; ++i)
        setInt(30 + i, style[i]);
    const std::vector<uint32_t> px = paint(w, h);
    auto channel = [&](int32_t x, int32_t y, int shift) {
        return int((px[static_cast<size_t>(y) * w + x] >> shift) & 0xFF);
    };
    // A corner: the background, in the tile format (the top byte 0).
    EXPECT_EQ(px[0], 0x000A141Eu);
    // Flat curve on the axis: the centre rows are the line's colour.
    EXPECT_NEAR(channel(100, h / 2, 16), 250, 3);
    EXPECT_NEAR(channel(100, h / 2, 8), 100, 3);
    // Five rows off the centre: glow only (alpha 127 over the background).
    const double a = 127 / 255.0;
    EXPECT_NEAR(channel(100, h / 2 + 5, 16), 250 * a + 10 * (1 - a), 3);
    EXPECT_NEAR(channel(100, h / 2 + 5, 8), 100 * a + 20 * (1 - a), 3);
    // Beyond the glow: the background untouched.
    EXPECT_EQ(px[static_cast<size_t>(h / 2 + 20) * w + 100], 0x000A141Eu);
    // Colour pins use their low byte: 256 + 10 is 10.
    setInt(30, 266);
    EXPECT_EQ(paint(w, h)[0], 0x000A141Eu);
}

// The visual paints inside its rectangle of a larger surface and within the
// clip only.
TEST_F(EqDisplay, PaintsOnlyInsideItsRectangleAndTheClip)
{
    plainStyle();
    const int32_t sw = 100, sh = 80;
    std::vector<uint32_t> px(sw * sh, 0x00123456u);
    QXPixelSurface surface{px.data(), sw, sh, sw * 4, 30, 20, 0, 0, 60, sh};
    QXWndInfo info{50, 40, nullptr};
    gui.dispatch(QXG_PAINT, reinterpret_cast<intptr_t>(&surface), 0, &info);
    for (int32_t y = 0; y < sh; ++y)
        for (int32_t x = 0; x < sw; ++x)
        {
            const bool inside = x >= 30 && x < 60 && y >= 20 && y < 60;
            if (!inside)
            {
                ASSERT_EQ(px[y * sw + x], 0x00123456u) << x << "," << y;
            }
            else
            {
                // Painted over by the opaque background, the top byte left 0.
                ASSERT_NE(px[y * sw + x], 0x00123456u) << x << "," << y;
                ASSERT_EQ(px[y * sw + x] >> 24, 0u) << x << "," << y;
            }
        }
    // A surface without pixels or with a short stride is left alone.
    QXPixelSurface bad{nullptr, sw, sh, sw * 4, 0, 0, 0, 0, sw, sh};
    gui.dispatch(QXG_PAINT, reinterpret_cast<intptr_t>(&bad), 0, &info);
    QXPixelSurface shortRows{px.data(), sw, sh, 8, 0, 0, 0, 0, sw, sh};
    gui.dispatch(QXG_PAINT, reinterpret_cast<intptr_t>(&shortRows), 0, &info);
    EXPECT_EQ(px[0], 0x00123456u);
}

// A known setting with every layer, the phase included, against its
// reference picture.
TEST_F(EqDisplay, KnownSettingMatchesItsReferencePicture)
{
    const int32_t style[12] = {16, 24, 40, 255, 80, 220, 255, 230, 2, 4, 1, 1};
    for (int32_t i = 0; i < 12; ++i)
        setInt(30 + i, style[i]);
    setBand(0, {60, 1, 4, 5});
    setBand(1, {250, 1.5, -5, 4});
    setBand(2, {1200, 0.6, 6, 4});
    setBand(3, {3500, 1, 0, 3});
    setBand(4, {9000, 1, -4, 6});
    setBand(5, {30, 1, 0, 1});
    const int32_t w = 400, h = 200;
    std::vector<uint32_t> px = paint(w, h);
    const platform::PixelSurface s{px.data(), w, h, w};
    EXPECT_TRUE(qx::test::MatchesReference(
        "zrv_fq_g_known", s, std::string(QX_SOURCE_DIR) + "/tests/sdk2/reference/zrv_fq_g_known.png",
        {.channel = 8, .maxShare = 0.002}));
}

#if !defined(_WIN32) // the ELF symbol table, read with nm
TEST(EqDisplayFile, DynamicSymbolTableHoldsExactlyTheTwoEntries)
{
    EXPECT_EQ(test::DefinedDynamicSymbols(kLibrary),
              (std::set<std::string>{"getModuleProperties", "makeModule"}));
}
#endif

} // namespace
} // namespace qx::sdk2
