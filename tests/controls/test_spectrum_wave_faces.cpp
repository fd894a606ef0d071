// The spectrum display (grid lines by rate and scale, decibel steps, values
// off the scale, "srte", the curve of a real "Freq Analyser" twin in a loaded
// project) and the wave-shape editors (the default line, drag limits, 11 and
// 5 items, the readout, formulas good, bad, long and dividing by zero).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qx_vst/controls/editors/spectrum_display.h"
#include "qx_vst/controls/editors/wave_shape_editors.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/modules/control/ug_freq_anal.h"
#include "qx_vst/modules/synth/ug_wave_shaper.h"
#include "qx_vst/platform/draw/device_context.h"
#include "qx_vst/registry/module_registry.h"
#include "support/activate_root.h"
#include "support/project_builder.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr uint32_t kGreen = platform::Rgb(0, 255, 0);

// Creates the document object through the registry entry of the type, so a test also covers which
// class is registered for it. The caller owns the result. A class other than T is reported,
// deleted and returned as null, which the callers' ASSERT_TRUE turns into an early end of the
// test.
template <typename T> std::unique_ptr<T> Make(const wchar_t* type)
{
    CDocOb* made = ModuleRegistry::instance().getModuleInfo(type)->CreateDocObject();
    T* t = dynamic_cast<T*>(made);
    EXPECT_NE(t, nullptr) << "document class of " << type;
    if (!t)
    {
        delete made;
        return nullptr;
    }
    t->Activate(false);
    return std::unique_ptr<T>(t);
}

struct Canvas
{
    platform::ImageSurface surface;
    Canvas(int32_t w, int32_t h) : surface(w, h) {}
    uint32_t at(int32_t x, int32_t y) const { return surface.pixels().row(y)[x] & 0xFFFFFF; }
    // The topmost row of column x in that colour, or -1.
    int32_t top(int32_t x, uint32_t colour) const
    {
        // Row 0 is the top, so the first match going down is the highest one. With -1 a caller can
        // tell a curve below the display from one on the bottom row.
        for (int32_t y = 0; y < surface.height(); ++y)
            if (at(x, y) == colour)
                return y;
        return -1;
    }
};

// Hands a sample rate to OnGuiMessage as a 4-byte stream. It keeps no read position: a second Read
// would deliver the same bytes again, so one object serves one read of the rate.
struct RateMessage : my_input_stream
{
    int32_t rate;
    explicit RateMessage(int32_t r) : rate(r) {}
    void Read(void* d, int n) override { std::memcpy(d, &rate, (size_t)std::min(n, 4)); }
    bool canRead(int64_t bytes) override { return bytes <= 4; }
};

struct RepaintCounter : Notifiable
{
    int repaints = 0;
    void OnNotify(Notifier*, int code, void*) override { repaints += code == NOTIFY_REPAINT; }
};

} // namespace

TEST(SpectrumDisplay, GridLinesByRateAndScale)
{
    std::vector<int32_t> linear;
    for (int32_t f = 20000; f >= 1000; f -= 1000)
        linear.push_back(f);
    EXPECT_EQ(FreqAnGridFrequencies(44100, false), linear);
    EXPECT_TRUE(FreqAnGridFrequencies(8000, false).empty());
    EXPECT_TRUE(FreqAnGridFrequencies(0, false).empty());
    for (int32_t rate : {44100, 8000})
    {
        // The logarithmic grid is expected to be the same at both rates. Its 37 entries are 20
        // from 20000 to 1000, 9 from 900 to 100 and 8 from 90 to 20, so index 28 is 900 - 8 * 100
        // = 100 and index 29 starts the tens.
        const std::vector<int32_t> log = FreqAnGridFrequencies(rate, true);
        ASSERT_EQ(log.size(), 20u + 9u + 8u);
        EXPECT_EQ(log.front(), 20000);
        EXPECT_EQ(log[19], 1000);
        EXPECT_EQ(log[20], 900);
        EXPECT_EQ(log[28], 100);
        EXPECT_EQ(log[29], 90);
        EXPECT_EQ(log.back(), 20);
    }
    EXPECT_EQ(FreqAnDecibelStep(100), 20);
    EXPECT_EQ(FreqAnDecibelStep(101), 10);
    struct Label
    {
        int32_t f;
        const wchar_t* text;
    };
    for (const Label& l : {Label{20000, L"20k"}, Label{1500, L"1.5k"}, Label{1000, L"1k"},
                           Label{900, L"900.0"}, Label{20, L"20.0"}})
        EXPECT_EQ(FormatFreq(l.f), l.text);
}

TEST(SpectrumDisplay, ValuesOffTheScaleAndTheRateMessage)
{
    auto fa = Make<Ctl_FreqAn>(L"Freq Analyser");
    ASSERT_TRUE(fa);
    Size s;
    fa->getPreferredSize(s);
    EXPECT_EQ(s, (Size{128, 50}));
    EXPECT_FALSE(fa->isWindowed());
    const int32_t w = 256, h = 75;
    // Nothing analysed yet (-100 dB everywhere): the linear curve lies below
    // the display, the logarithmic one on its bottom row.
    fa->findPlugByName(L"Freq Scale")->setValueText(L"1");
    ASSERT_TRUE(fa->isLogarithmic());
    {
        Canvas c(w, h);
        platform::DeviceContext dc(c.surface.pixels());
        fa->paintAt(dc, w, h, nullptr);
        for (int32_t x = 1; x < w - 1; x += 17)
            EXPECT_EQ(c.top(x, kGreen), h - 1) << x;
    }
    fa->findPlugByName(L"Freq Scale")->setValueText(L"0");
    ASSERT_FALSE(fa->isLogarithmic());
    {
        Canvas c(w, h);
        platform::DeviceContext dc(c.surface.pixels());
        fa->paintAt(dc, w, h, nullptr);
        for (int32_t x = 1; x < w - 1; x += 17)
            EXPECT_EQ(c.top(x, kGreen), -1) << x;
        // A 0 dB value draws 5 dB below the top: 5 pixels at h = 75.
        fa->linear()[100] = 0.0f;
        fa->linear()[101] = 0.0f;
        // At 256 pixels two bins share a column, as 512 pixels give each bin its own. Bins 100 and
        // 101 thus both land on column 50, and setting the pair gives the whole column 0 dB.
        fa->paintAt(dc, w, h, nullptr);
        EXPECT_EQ(c.top(50, kGreen), 5);
    }

    RepaintCounter counter;
    static_cast<CDocOb*>(fa.get())->Attach(&counter);
    // Takes the rate from the display itself, so the message is a repeat whatever the starting
    // rate is, and a repeat must not cause a repaint.
    RateMessage same(fa->getSampleRate());
    fa->OnGuiMessage(FourCC("srte"), same);
    EXPECT_EQ(counter.repaints, 0);
    RateMessage other(8000);
    fa->OnGuiMessage(FourCC("srte"), other);
    EXPECT_EQ(fa->getSampleRate(), 8000);
    EXPECT_EQ(counter.repaints, 1);
    // The counter is declared after fa and so is destroyed first. Without the Detach, fa would
    // still hold a pointer to it.
    static_cast<CDocOb*>(fa.get())->Detach(&counter);
}

TEST(SpectrumDisplay, DrawsTheCurveOfARealAnalyserTwin)
{
    // A 440 Hz sine into the analyser, in a written project.
    ProjectBuilder p;
    const int osc = p.add(L"Oscillator", OscillatorPins());
    const int fa =
        p.add(L"Freq Analyser", {{DR_IN, DT_FSAMPLE, L"0"}, {DR_IN, DT_ENUM, L"0"}}, 0, "Ctl_FreqAn");
    p.wire(osc, 3, fa, ug_freq_anal::PN_SIGNAL_IN);
    p.connect(p.plug(osc, 3), p.boundary(0, DR_OUT, DT_FSAMPLE).second);
    const int32_t version = kSelfDrawingRectVersion - 1;
    LoadedProject loaded(p.bytes(version), version, 44100.0f);
    ASSERT_NE(loaded.Generate(), nullptr);
    Ctl_FreqAn* display = nullptr;
    for (CDocOb* c : loaded.root->getChildren())
        if (auto* d = dynamic_cast<Ctl_FreqAn*>(c))
            display = d;
    ASSERT_NE(display, nullptr);
    ASSERT_NE(dynamic_cast<ug_freq_anal*>(display->getDspObject()), nullptr);
    std::vector<float> out(256);
    float* channels[1] = {out.data()};
    // 32 blocks of 256 make 8192 samples, eight times the 1024 in the peak formula below, so the
    // analyser has had whole windows to work on before the paint.
    for (int32_t done = 0; done < 8192; done += 256)
        loaded.RunBlock(256, channels, 1);
    // Linear, 512 pixels: a column per bin, the peak at 440 * 1024 / 44100.
    const int32_t w = 512, h = 75;
    Canvas c(w, h);
    platform::DeviceContext dc(c.surface.pixels());
    display->paintAt(dc, w, h, nullptr);
    // Column 0 is only a starting value. While it shows no green, the first column with a curve
    // replaces it; after that a smaller row wins, since smaller means higher on the display.
    int32_t best = 0;
    for (int32_t x = 1; x < 100; ++x)
        if (c.top(x, kGreen) >= 0 && (c.top(best, kGreen) < 0 || c.top(x, kGreen) < c.top(best, kGreen)))
            best = x;
    // 440 * 1024 / 44100 is about 10.2, and the tolerance of 1.5 accepts columns 9, 10 and 11.
    EXPECT_NEAR(best, 440.0 * 1024 / 44100, 1.5);
    EXPECT_LT(c.top(best, kGreen), 20); // near 0 dB
    loaded.root->clearDspObject();
}

TEST(WaveShapeEditor, TheDefaultLineItsTextAndTheDragLimits)
{
    // Shape texts hold volts, points hold percent with y counted downwards: x = 50 + 10 * volts, y
    // = 50 - 10 * volts. Point k of the default line is (k - 5, k - 5) volts, which gives (10 * k,
    // 100 - 10 * k).
    std::array<ShapePoint, 11> pts{};
    ParseShapeText(ug_wave_shaper::kDefaultShape, pts);
    for (int k = 0; k < 11; ++k)
    {
        EXPECT_FLOAT_EQ(pts[(size_t)k].x, 10.0f * k);
        EXPECT_FLOAT_EQ(pts[(size_t)k].y, 100.0f - 10.0f * k);
    }
    EXPECT_EQ(WriteShapeText(pts), ug_wave_shaper::kDefaultShape);

    // 12 items fill 11 points; 5 items change points 0 to 4 only.
    std::wstring twelve;
    for (int k = 0; k < 12; ++k)
        twelve += L"(1.0,2.0)";
    // (1.0,2.0) becomes x = 50 + 10 = 60 and y = 50 - 20 = 30. The twelfth item has no point to go
    // to and is dropped.
    std::array<ShapePoint, 11> a{};
    ParseShapeText(twelve, a);
    EXPECT_FLOAT_EQ(a[10].x, 60.0f);
    EXPECT_FLOAT_EQ(a[10].y, 30.0f);
    std::array<ShapePoint, 11> b = pts;
    ParseShapeText(L"(0,0)(0,0)(0,0)(0,0)(0,0)", b);
    EXPECT_FLOAT_EQ(b[4].x, 50.0f);
    EXPECT_FLOAT_EQ(b[5].x, 50.0f);
    EXPECT_FLOAT_EQ(b[6].x, 60.0f);

    auto ws = Make<Ctl_WaveShape>(L"WaveShaper");
    ASSERT_TRUE(ws);
    // Activation reads the plug's default shape.
    EXPECT_EQ(ws->getShapeText(), ug_wave_shaper::kDefaultShape);
    EXPECT_FLOAT_EQ(ws->points()[10].x, 100.0f);
    const int32_t w = 100, h = 100;
    // On a 100 by 100 area a pixel is one percent. Point 5 starts at x = 50, so dx = 100 asks for
    // 50 + 50 = 100, but point 6 at 60 stops it at 59. Point 3 starts at y = 70, and dy = 400 asks
    // for 270, cut to 100.
    struct Drag
    {
        int32_t point, dx, dy;
        float x, y;
    };
    // Half the pointer's movement; ends only vertically; a neighbour stops
    // a point 1 percent short; y within 0..100.
    for (const Drag& d :
         {Drag{0, 50, -10, 0.0f, 95.0f}, Drag{10, -50, 10, 100.0f, 5.0f}, Drag{5, 100, 0, 59.0f, 50.0f},
          Drag{5, -200, 0, 41.0f, 50.0f}, Drag{3, 0, 400, 30.0f, 100.0f}})
    {
        SCOPED_TRACE(d.point);
        // Each case starts from the default line again, because the drag before it changed both
        // the points and the text.
        ws->setShapeText(ug_wave_shaper::kDefaultShape);
        const ShapePoint p = ws->points()[(size_t)d.point];
        const int32_t x = (int32_t)(p.x * w * 0.01f), y = (int32_t)(p.y * h * 0.01f);
        ASSERT_EQ(ws->HitTest(w, h, x, y), d.point);
        ws->PressAt(w, h, x, y);
        ASSERT_EQ(ws->getGrabbed(), d.point);
        ws->DragTo(w, h, x + d.dx, y + d.dy);
        EXPECT_NEAR(ws->points()[(size_t)d.point].x, d.x, 0.051f);
        EXPECT_NEAR(ws->points()[(size_t)d.point].y, d.y, 0.051f);
        ws->OnLButtonUp(nullptr, 0, 0, 0);
        EXPECT_EQ(ws->getGrabbed(), -1);
    }
    // Every move went into the text.
    EXPECT_NE(ws->getShapeText(), ug_wave_shaper::kDefaultShape);
}

TEST(WaveShapeEditor, TheReadoutOfAGrabbedPoint)
{
    auto ws = Make<Ctl_WaveShape>(L"WaveShaper");
    ASSERT_TRUE(ws);
    // 37.6 -> -1.3 V (from its integer part 37), 20 -> 3.0 V, written together.
    ws->points()[4] = {37.6f, 20.0f};
    ws->PressAt(100, 100, 37, 20);
    ASSERT_EQ(ws->getGrabbed(), 4);
    EXPECT_EQ(ShapeReadout(ws->points()[4]), L"-1.33.0");
    // The text written keeps the fraction: -1.24 V prints as -1.2.
    EXPECT_NE(WriteShapeText(ws->points()).find(L"(-1.2,3.0)"), std::wstring::npos);
}

TEST(WaveShapeEditor, FormulasGoodBadLongAndDividingByZero)
{
    struct Case
    {
        std::wstring formula;
        double x, y;
    };
    std::wstring longFormula = L"x";
    // Gives 1 + 2 * 300 = 601 characters, well past the cut, so the result shows where the text
    // ends: uncut it would be 300 for x = 0.
    for (int i = 0; i < 300; ++i)
        longFormula += L"+1";
    for (const Case& c :
         {Case{L"x", 2.5, 2.5}, Case{L"5 * sin(x/PI)", 0.0, 0.0}, Case{L"", 3.0, 0.0},
          Case{L"x +* 2", 3.0, 0.0}, Case{L"1/0", 1.0, 0.0}, Case{L"x/(x-1)", 1.0, 0.0},
          Case{L"unknown(x)", 1.0, 0.0}, Case{L"sqrt(-1)", 1.0, 0.0}, Case{L"((((((((((x", 1.0, 0.0},
          // Cut at 199 characters: "x" and 99 "+1".
          Case{longFormula, 0.0, 99.0}})
    {
        SCOPED_TRACE(
            std::string(c.formula.begin(), c.formula.begin() + std::min<size_t>(c.formula.size(), 30)));
        // A formula that can't be parsed, names an unknown function or has no finite value must
        // give exactly 0. A NaN or infinity let through would fail here, as neither compares equal
        // to 0.
        EXPECT_DOUBLE_EQ(EvaluateShapeFormula(c.formula, c.x), c.y);
    }

    // "x" draws the rising diagonal of the 0.95 box; a bad formula the centre line.
    auto ws = Make<Ctl_WaveShape2>(L"WaveShaper2");
    ASSERT_TRUE(ws);
    EXPECT_TRUE(ws->isTitleShown());
    EXPECT_EQ(ws->getShapeText(), ug_wave_shaper2::kDefaultFormula);
    const int32_t w = 200, h = 200;
    for (const wchar_t* f : {L"x", L"1/0"})
    {
        ws->setShapeText(f);
        Canvas c(w, h);
        platform::DeviceContext dc(c.surface.pixels());
        ws->paintAt(dc, w, h, nullptr);
        // The centre column 100 is left out, since both curves pass through the same pixel there.
        for (int32_t x : {20, 60, 140, 180})
        {
            // The box spans 10 volts across 95 percent of the width. For x = 20, vx is 10 / 190 *
            // -80, about -4.21, and the row for "x" comes to 100 + 80 = 180.
            const double vx = 10.0 / (w * 0.95) * (x - w / 2);
            const int32_t y =
                std::wstring(f) == L"x" ? (int32_t)(h / 2 - vx * 0.2 * h * 0.95 * 0.5 + 0.5) : h / 2;
            EXPECT_EQ(c.at(x, y), kGreen) << x;
        }
    }
}
