// "ZRV_FQ_G" on a packed project's panel, played through the plug-in's VST 2
// entry with the editor in a real X11 window: its float pins are wired to
// knobs ("Slider" modules) the way a user wires GUI pins, its int pins
// (type, on/off, colours, widths) carry the defaults a user types into the
// module's properties. The curve is drawn where the cookbook formulas put
// it, follows a knob turned through XTest, a band stored off leaves its part
// of the curve on the 0 dB axis, and the sound stays the synth's alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "editor/controls_project.h"
#include "support/image_compare.h"
#include "support/keep_mapped.h"
#include "support/signal_measures.h"
#include "tools/qx_editor_core.h"
#include "tools/qx_host_core.h"
// Xlib's macros last.
#include "editor/editor_rig.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;
namespace vst2 = qx::vst2;

namespace {

constexpr int32_t kPanelWidth = 300, kPanelHeight = 240;
// The display's panel rectangle; it asks for 200 x 200.
constexpr int32_t kEqLeft = 10, kEqTop = 10, kEqSize = 200;
constexpr uint32_t kBack = 0x000040, kLine = 0xFFFF00;
constexpr int32_t FLOAT = qx::DT_FLOAT, INT = qx::DT_INT;

std::string Runtime()
{
    return fs::canonical("/proc/self/exe").parent_path().parent_path().string() + "/qx_vst/shell/qx_vst.so";
}

// One band as the project stores it in its pins' defaults (band 0's float
// pins come from knobs).
struct BandSetting
{
    float freq = 1000.0f, width = 1.0f, gain = 0.0f;
    int32_t type = 4, on = 0;
};

struct EqProject
{
    std::vector<BandSetting> bands{BandSetting{1000.0f, 1.0f, 9.0f, 4, 1}};
    // The ranges of the knobs on band 0's frequency, bandwidth and gain.
    float freqLo = 20.0f, freqHi = 20020.0f;
    float widthLo = 0.0f, widthHi = 4.0f;
    float gainLo = -12.0f, gainHi = 12.0f;
    std::wstring sampleRate = L"44100";
    int32_t lineWidth = 2, diffusion = 0, axis = 1, backAlpha = 255, showPhase = 0;
    // Band 0's stored defaults other than its knobs' values.
    bool knobDefaultsDiffer = false;
};

// The display module's 43 pins in its own order: per band FREQ, Q, GAIN
// (float), TYPE, ON/OFF (int); the colour and width ints; SAMPLERATE.
std::vector<BuilderPin> DisplayPins(const EqProject& e)
{
    std::vector<BuilderPin> pins;
    for (int k = 0; k < 6; ++k)
    {
        BandSetting b = k < (int)e.bands.size() ? e.bands[(size_t)k] : BandSetting{};
        if (k == 0 && e.knobDefaultsDiffer)
            b = {3000.0f, 3.0f, -6.0f, b.type, b.on};
        pins.push_back({qx::DR_IN, FLOAT, std::to_wstring(b.freq)});
        pins.push_back({qx::DR_IN, FLOAT, std::to_wstring(b.width)});
        pins.push_back({qx::DR_IN, FLOAT, std::to_wstring(b.gain)});
        pins.push_back({qx::DR_IN, INT, std::to_wstring(b.type)});
        pins.push_back({qx::DR_IN, INT, std::to_wstring(b.on)});
    }
    const int32_t style[12] = {(int32_t)(kBack >> 16),
                               (int32_t)(kBack >> 8 & 0xFF),
                               (int32_t)(kBack & 0xFF),
                               e.backAlpha,
                               (int32_t)(kLine >> 16),
                               (int32_t)(kLine >> 8 & 0xFF),
                               (int32_t)(kLine & 0xFF),
                               255,
                               e.lineWidth,
                               e.diffusion,
                               e.axis,
                               e.showPhase};
    for (int32_t v : style)
        pins.push_back({qx::DR_IN, INT, std::to_wstring(v)});
    pins.push_back({qx::DR_IN, FLOAT, e.sampleRate});
    return pins;
}

constexpr std::array<int32_t, 4> KnobRect(int k)
{
    return {240, 20 + 70 * k, 240 + kKnobSize, 20 + 70 * k + kKnobSize};
}

std::vector<uint8_t> EqProjectFile(const EqProject& e)
{
    ProjectBuilder p = DemoSynth();
    const int eq = p.addSdk2Gui(L"ZRV_FQ_G", DisplayPins(e));
    // Its title takes the rectangle's top 14 pixels.
    PlaceOnPanel(p, eq, "CPlugin2", {kEqLeft, kEqTop, kEqLeft + kEqSize, kEqTop + 14 + kEqSize});
    {
        const struct
        {
            const wchar_t* name;
            int pin;
            float lo, hi, value;
        } knobs[3] = {{L"Freq", 0, e.freqLo, e.freqHi, e.bands[0].freq},
                      {L"Width", 1, e.widthLo, e.widthHi, e.bands[0].width},
                      {L"Gain", 2, e.gainLo, e.gainHi, e.bands[0].gain}};
        for (int k = 0; k < 3; ++k)
        {
            const int slider = p.add(L"Slider", SliderModulePins(L"3"));
            p.modules[(size_t)slider].name = knobs[k].name;
            PlaceOnPanel(p, slider, "Ctl_Slider", KnobRect(k));
            BindSliderParameter(p, slider, knobs[k].name, knobs[k].value);
            p.parameters.back().minimum = knobs[k].lo;
            p.parameters.back().maximum = knobs[k].hi;
            // The knob's GUI value ("patchValue" out) to the band's pin.
            p.sdk2GuiPlug(p.plug(slider, 13));
            p.wire(slider, 13, eq, knobs[k].pin);
        }
    }
    ProjectFileHeader header;
    header.pluginId = L"QxEq";
    header.panelWidth = kPanelWidth;
    header.panelHeight = kPanelHeight;
    SkinRecord skin;
    skin.images.push_back(SolidStrip(L"knob_med", kKnobSize, kKnobSize, kKnobFrames, &KnobFrameColour, 0));
    header.skins.push_back(skin);
    std::ifstream f(fs::path(QX_QXM_DIR) / "ZRV_FQ_G.qxm", std::ios::binary);
    header.embeddedFiles.push_back({L"ZRV_FQ_G.qxm", {std::istreambuf_iterator<char>(f), {}}});
    return WriteProjectFile(header, p);
}

// The textbook peak / shelf responses in dB, with complex arithmetic, apart
// from the library's own evaluation; the design is held where the library
// holds it (1 Hz .. 0.499 fs, 0.001 .. 12 octaves, +-240 dB).
double BandDb(const BandSetting& b, double f, double fs)
{
    const double f0 = std::clamp<double>(b.freq, 1.0, 0.499 * fs);
    const double bw = std::clamp<double>(b.width, 0.001, 12.0);
    const double g = std::clamp<double>(b.gain, -240.0, 240.0);
    const double w0 = 2 * std::numbers::pi * f0 / fs, c = std::cos(w0);
    const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * bw * w0 / std::sin(w0));
    const double A = std::pow(10.0, g / 40);
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    if (b.type == 4)
        b0 = 1 + alpha * A, b1 = -2 * c, b2 = 1 - alpha * A, a0 = 1 + alpha / A, a1 = -2 * c,
        a2 = 1 - alpha / A;
    else if (b.type == 6)
    {
        const double s = 2 * std::sqrt(A) * alpha;
        b0 = A * ((A + 1) + (A - 1) * c + s), b1 = -2 * A * ((A - 1) + (A + 1) * c);
        b2 = A * ((A + 1) + (A - 1) * c - s), a0 = (A + 1) - (A - 1) * c + s;
        a1 = 2 * ((A - 1) - (A + 1) * c), a2 = (A + 1) - (A - 1) * c - s;
    }
    const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * f / fs);
    const std::complex<double> h = (b0 + b1 * z + b2 * z * z) / (a0 + a1 * z + a2 * z * z);
    return std::clamp(20 * std::log10(std::abs(h)), -300.0, 300.0);
}

// Where the curve lies in column i of a W x H display: +12 dB at the top edge.
std::vector<double> CurveRows(const std::vector<BandSetting>& bands, int32_t W, int32_t H, double fs = 44100)
{
    std::vector<double> rows((size_t)W);
    for (int32_t i = 0; i < W; ++i)
    {
        const double f = 10000 * std::pow(2.0, 10.0 * i / W - 9);
        double s = 0;
        for (const BandSetting& b : bands)
            if (b.on == 1)
                s += BandDb(b, f, fs);
        rows[(size_t)i] = H / 2 - s / 12 * (H / 2);
    }
    return rows;
}

// The display's pixels in the editor window: the box of its background.
struct Display
{
    int32_t left = 0, top = 0, width = 0, height = 0;
    std::vector<uint32_t> px;
    uint32_t at(int32_t x, int32_t y) const { return px[(size_t)y * width + x]; }
    // The curve's ink in a column (the yellow line over the dark blue ground;
    // the white axis adds blue, which the line never does): its mean row,
    // -1 when the column holds none.
    double inkRow(int32_t x) const
    {
        double sum = 0, weight = 0;
        for (int32_t y = 0; y < height; ++y)
            if (const uint32_t p = at(x, y); (p & 0xFF) <= (kBack & 0xFF))
            {
                const double a = (double)(p >> 16 & 0xFF) / 255;
                sum += a * (y + 0.5);
                weight += a;
            }
        return weight > 0.5 ? sum / weight : -1;
    }
};

bool FindDisplay(const PanelImage& image, Display& d)
{
    int32_t l = image.width, t = image.height, r = -1, b = -1;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
            if ((image.pixels[(size_t)y * image.width + x] & 0xFFFFFF) == kBack)
                l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
    if (r < l + 50 || b < t + 50)
        return false;
    d = {l, t, r - l + 1, b - t + 1, {}};
    for (int32_t y = t; y <= b; ++y)
        for (int32_t x = l; x <= r; ++x)
            d.px.push_back(image.pixels[(size_t)y * image.width + x] & 0xFFFFFF);
    return true;
}

// Every column whose curve lies in view and runs flat enough to have one
// row shows its ink within a pixel of the formula's row; columns whose
// curve is out of view show none. The first mismatch, or "".
std::string CompareCurve(const Display& d, const std::vector<BandSetting>& bands)
{
    const std::vector<double> rows = CurveRows(bands, d.width, d.height);
    for (int32_t i = 1; i + 1 < d.width; ++i)
    {
        const double y = rows[(size_t)i], ink = d.inkRow(i);
        const bool flat = std::abs(rows[(size_t)i + 1] - rows[(size_t)i - 1]) < 1.5;
        if (y < -3 || y > d.height + 3)
        {
            if (ink >= 0)
                return "column " + std::to_string(i) + ": ink at " + std::to_string(ink) +
                       ", curve out of view at " + std::to_string(y);
        }
        else if (flat && y > 3 && y < d.height - 3 && std::abs(ink - y) > 1.0)
            return "column " + std::to_string(i) + ": ink at " + std::to_string(ink) + ", curve at " +
                   std::to_string(y);
    }
    return "";
}

// The column of the curve's highest ink.
int32_t PeakColumn(const Display& d)
{
    int32_t best = -1;
    double top = 1e9;
    for (int32_t i = 0; i < d.width; ++i)
        if (const double ink = d.inkRow(i); ink >= 0 && ink < top)
            top = ink, best = i;
    return best;
}

class EqDisplayPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!x.display)
            GTEST_SKIP() << "no Xvfb display from the fixture";
        // The display's library links cairo; unloaded with it, cairo would
        // take pixman, whose start-up blocks the leak checker then finds.
        KeepMappedToTheEnd("libcairo.so.2");
    }
    void TearDown() override
    {
        if (x.display)
            x.button(1, false);
        host.close();
    }
    // Packs the project, loads it and opens its editor; waits for the curve.
    void open(const EqProject& e)
    {
        project = e;
        packed = std::make_unique<PackedCopy>(Runtime(), EqProjectFile(e));
        ASSERT_TRUE(plugin.load(packed->path)) << plugin.error();
        std::string error;
        ASSERT_TRUE(host.open(plugin.effect(), XvfbDisplay(), error)) << error;
        ASSERT_TRUE(IdleUntil(plugin.effect(), [&] {
            return capture() && display.inkRow(display.width / 2) >= 0;
        })) << "the display shows no curve";
    }
    bool capture() { return host.capture(image) && FindDisplay(image, display); }
    // Drags a knob by dy pixels (up: negative) and lets go; the knob's value
    // as the host was told it, in the knob's range.
    float turn(int knob, int32_t dy, float lo, float hi, const char* name)
    {
        const std::array<int32_t, 4> r = KnobRect(knob);
        const int32_t cx = (r[0] + r[2]) / 2, cy = (r[1] + r[3]) / 2;
        const size_t before = plugin.automations().size();
        x.move(cx, cy);
        x.button(1, true);
        IdleUntil(
            plugin.effect(), [] { return false; }, 60);
        for (int32_t step = 1; step <= 8; ++step)
        {
            x.move(cx, cy + dy * step / 8);
            IdleUntil(
                plugin.effect(), [] { return false; }, 30);
        }
        x.button(1, false);
        IdleUntil(plugin.effect(), [&] { return plugin.automations().size() > before; });
        const int32_t index = plugin.parameterIndex(name);
        EXPECT_GE(index, 0) << name;
        if (index < 0)
            return lo;
        const float v = plugin.effect()->getParameter(plugin.effect(), index);
        return lo + v * (hi - lo);
    }
    // Idles until the curve matches the bands; the last mismatch otherwise.
    std::string settle(const std::vector<BandSetting>& bands)
    {
        std::string why = "no capture";
        IdleUntil(plugin.effect(), [&] { return capture() && (why = CompareCurve(display, bands)).empty(); });
        return why;
    }

    TestDisplay x;
    EqProject project;
    std::unique_ptr<PackedCopy> packed;
    HostedPlugin plugin;
    X11EditorWindow host;
    PanelImage image;
    Display display;
};

// Band 0 from its knobs (its stored defaults say otherwise: the wires win),
// band 1 a high shelf from its stored defaults alone, band 2 stored off.
EqProject ThreeBands()
{
    EqProject e;
    e.bands = {BandSetting{1000.0f, 1.0f, 9.0f, 4, 1}, BandSetting{6000.0f, 2.0f, 4.0f, 6, 1},
               BandSetting{150.0f, 1.0f, -8.0f, 4, 0}};
    return e;
}

} // namespace

TEST_F(EqDisplayPanel, TheCurveOnThePanelIsWhereTheFormulasPutItAndLooksAsItsReference)
{
    EqProject e = ThreeBands();
    e.knobDefaultsDiffer = true;
    open(e);
    EXPECT_EQ(display.width, kEqSize);
    EXPECT_EQ(display.height, kEqSize);
    EXPECT_EQ(settle(e.bands), "");
    // Band 0's peak: the column nearest 1000 Hz, 9 dB up.
    const int32_t peak = PeakColumn(display);
    EXPECT_NEAR(peak, kEqSize * (std::log2(1000.0 / 10000) + 9) / 10, 1.5);

    // The look, glow and phase included, against its reference.
    EqProject looks = e;
    looks.diffusion = 3;
    looks.showPhase = 1;
    host.close();
    open(looks);
    EXPECT_TRUE(MatchesReference("eq_display_panel", SurfaceOf(image.pixels, image.width, image.height),
                                 std::string(QX_SOURCE_DIR) + "/tests/editor/reference/eq_display_panel.png",
                                 ImageTolerance{8, 0.002, 255}));
}

TEST_F(EqDisplayPanel, ABandSwitchedOffLeavesItsPartOfTheCurveOnTheZeroDbAxis)
{
    for (const int32_t on : {1, 0})
    {
        SCOPED_TRACE(on ? "band 2 on" : "band 2 off");
        EqProject e = ThreeBands();
        e.bands[2].on = on;
        open(e);
        EXPECT_EQ(settle(e.bands), "");
        // At 150 Hz band 2 dips 8 dB while on; off, the curve there is the
        // other bands' alone, as if band 2 were not there.
        std::vector<BandSetting> others = e.bands;
        others[2].on = 0;
        const int32_t column = (int32_t)std::lround(display.width * (std::log2(150.0 / 10000) + 9) / 10);
        const double alone = CurveRows(others, display.width, display.height)[(size_t)column];
        EXPECT_NEAR(std::abs(alone - display.height / 2), 0.0, 2.0) << "the others are near 0 dB there";
        EXPECT_NEAR(display.inkRow(column) - alone, on ? 8.0 / 12 * (display.height / 2) : 0.0, 1.0);
        host.close();
    }
}

TEST_F(EqDisplayPanel, TurningAKnobMovesThePeakWhereTheFormulasSay)
{
    open(ThreeBands());
    std::vector<BandSetting> bands = ThreeBands().bands;
    const double before = display.inkRow(PeakColumn(display));
    // The gain knob up: a higher peak, in the same column.
    bands[0].gain = turn(2, -20, project.gainLo, project.gainHi, "Gain");
    ASSERT_GT(bands[0].gain, 10.0f);
    EXPECT_EQ(settle(bands), "");
    EXPECT_LT(display.inkRow(PeakColumn(display)), before - 2);
    // The frequency knob up: the peak moves right, an octave a twentieth of the width.
    const int32_t column = PeakColumn(display);
    bands[0].freq = turn(0, -10, project.freqLo, project.freqHi, "Freq");
    ASSERT_GT(bands[0].freq, 1500.0f);
    EXPECT_EQ(settle(bands), "");
    EXPECT_NEAR(PeakColumn(display) - column, display.width * std::log2(bands[0].freq / 1000.0) / 10, 1.5);
    // The bandwidth knob down: a narrower peak, lower half a band away.
    const int32_t at = PeakColumn(display);
    const double wide = display.inkRow(at - 8);
    bands[0].width = turn(1, 30, project.widthLo, project.widthHi, "Width");
    ASSERT_LT(bands[0].width, 0.5f);
    EXPECT_EQ(settle(bands), "");
    EXPECT_EQ(PeakColumn(display), at);
    EXPECT_GT(display.inkRow(at - 8), wide + 5);
}

namespace {
std::vector<MidiAt> Chords(int notes)
{
    std::vector<MidiAt> played;
    for (int k = 0; k < notes; ++k)
    {
        MidiAt on;
        on.seconds = 0.05 + 0.02 * k;
        on.bytes[0] = 0x90;
        on.bytes[1] = (uint8_t)(52 + k);
        on.bytes[2] = 100;
        MidiAt off = on;
        off.seconds = 0.7 + 0.01 * k;
        off.bytes[0] = 0x80;
        played.push_back(on);
        played.push_back(off);
    }
    return played;
}

std::vector<float> Left(const std::vector<std::vector<float>>& channels)
{
    return channels.empty() ? std::vector<float>() : channels[0];
}
} // namespace

// More notes than the synth has voices, the editor open and idled between
// blocks and a knob turned while they sound: the sound is the synth's alone,
// sample for sample, as without the display and its knobs.
TEST_F(EqDisplayPanel, TheSoundStaysTheSynthsWhileTheDisplayIsShownAndItsKnobsTurn)
{
    const RenderSettings settings{44100.0, 256, 1.2};
    PackedCopy plain(Runtime(), [] {
        ProjectBuilder p = DemoSynth();
        ProjectFileHeader h;
        h.pluginId = L"QxEq";
        return WriteProjectFile(h, p);
    }());
    HostedPlugin alone;
    ASSERT_TRUE(alone.load(plain.path)) << alone.error();
    const std::vector<float> expected = Left(Render(alone, Chords(12), settings));
    ASSERT_GT(Rms(expected), 0.01) << "the synth plays";

    open(ThreeBands());
    std::vector<float> heard;
    int blocks = 0;
    const std::array<int32_t, 4> r = KnobRect(2);
    const int32_t cx = (r[0] + r[2]) / 2, cy = (r[1] + r[3]) / 2;
    RenderBlocks(plugin, Chords(12), settings, [&](const float* const* out, int32_t count, int32_t n) {
        if (count > 0)
            heard.insert(heard.end(), out[0], out[0] + n);
        ++blocks;
        if (blocks == 20)
            x.move(cx, cy), x.button(1, true);
        else if (blocks > 20 && blocks < 60)
            x.move(cx, cy - (blocks - 20));
        else if (blocks == 60)
            x.button(1, false);
        plugin.dispatch(vst2::effEditIdle);
    });
    EXPECT_FALSE(plugin.automations().empty()) << "the knob did not turn";
    EXPECT_TRUE(IdleUntil(plugin.effect(), [&] {
        return capture() && display.inkRow(PeakColumn(display)) < 10.0;
    })) << "the turned gain did not reach the display";
    ASSERT_EQ(heard.size(), expected.size());
    EXPECT_EQ(heard, expected);
}

// Knobs whose ranges reach past what a band can be designed for: 0 Hz and
// above half the rate, no bandwidth, a thousand dB either way. Nothing
// crashes and the curve stays where the held design puts it: inside the
// view where it is in range, no ink where it left the view.
TEST_F(EqDisplayPanel, KnobsDrivenPastTheDesignsLimitsKeepTheCurveFinite)
{
    EqProject e = ThreeBands();
    e.freqLo = 0.0f, e.freqHi = 200000.0f;
    e.gainLo = -1000.0f, e.gainHi = 1000.0f;
    open(e);
    std::vector<BandSetting> bands = e.bands;
    EXPECT_EQ(settle(bands), "");
    const struct
    {
        const char* name;
        int knob;
        int32_t dy;
    } turns[] = {{"Gain", 2, -100}, {"Gain", 2, 250}, {"Width", 1, 60}, {"Freq", 0, 10}, {"Freq", 0, -40}};
    for (const auto& t : turns)
    {
        SCOPED_TRACE(std::string(t.name) + " by " + std::to_string(t.dy));
        float* field = t.knob == 0 ? &bands[0].freq : t.knob == 1 ? &bands[0].width : &bands[0].gain;
        const float lo = t.knob == 0 ? e.freqLo : t.knob == 1 ? e.widthLo : e.gainLo;
        const float hi = t.knob == 0 ? e.freqHi : t.knob == 1 ? e.widthHi : e.gainHi;
        *field = turn(t.knob, t.dy, lo, hi, t.name);
        EXPECT_EQ(settle(bands), "") << t.name << " at " << *field;
        EXPECT_EQ(display.width, kEqSize) << "the display still paints";
    }
    EXPECT_EQ(bands[0].gain, -1000.0f);
    EXPECT_EQ(bands[0].width, 0.0f);
    EXPECT_GT(bands[0].freq, 22050.0f);
}
