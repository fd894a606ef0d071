// A full repaint of an 800 x 600 panel through the shared 128 x 128 tile:
// a background visual filling the clip box in the window colour and 100
// painted visuals in a 10 x 10 grid of 80 x 60 cells, each filling its
// face, framing it, drawing a pointer line, an anti-aliased knob polygon and
// a text label, all through CWndOb::PaintTiled into an 800 x 600 window
// image. Timed against a plain cairo fill of the same area, interleaved in
// one run. A second panel has the same visuals drawing only their integer
// parts (face, frame, pointer line): what the tile path itself costs. The
// painted image is checked first: the background, a face, a frame and some
// ink of every label must be where they belong.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cairo_fill.h"
#include "interleaved.h"
#include "qx_vst/panel/paint_object.h"
#include "qx_vst/panel/wnd_ob.h"
#include "qx_vst/platform/draw/device_context.h"

using namespace qx;
using platform::DeviceContext;
using platform::PointF;

namespace {

constexpr int32_t kWidth = 800, kHeight = 600;
constexpr int32_t kColumns = 10, kRows = 10;
constexpr int32_t kCellW = kWidth / kColumns, kCellH = kHeight / kRows;
constexpr uint32_t kFace = 0x00D8D8E0, kFrame = 0x00303040, kPointer = 0x00C02020;

// What the panel view does first: the clip box in the window colour.
class Background : public CPaintObject
{
public:
    void paint(DeviceContext& dc) override { dc.fillRect(dc.getClipBox(), platform::kWindowColour); }
    Rect getClientRect() override { return rect_.movedTo(0, 0); }
};

// A control-like visual: face, frame, pointer line, knob, label.
class Cell : public CPaintObject
{
public:
    Cell(int index, bool integerOnly)
        : label_(L"Knob " + std::to_wstring(index)), angle_(index * 0.37), integerOnly_(integerOnly)
    {
    }

    void paint(DeviceContext& dc) override
    {
        const Rect r = getClientRect();
        dc.fillRect(r.inflate(-2, -2), kFace);
        dc.frameRect(r.inflate(-2, -2), kFrame);
        const double cx = r.width() / 2.0, cy = 22, radius = 14;
        if (!integerOnly_)
        {
            std::vector<PointF> knob;
            for (int k = 0; k < 16; ++k)
            {
                const double a = k * (2 * M_PI / 16);
                knob.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
            }
            dc.fillPolygon(knob, 0x00606070);
        }
        dc.line({static_cast<int32_t>(cx), static_cast<int32_t>(cy)},
                {static_cast<int32_t>(cx + radius * std::cos(angle_)),
                 static_cast<int32_t>(cy + radius * std::sin(angle_))},
                kPointer);
        if (!integerOnly_)
            dc.drawText(label_, {4, 40, r.width() - 4, r.height() - 4}, font_, 0, platform::TextAlign::Centre);
    }

private:
    std::wstring label_;
    double angle_;
    bool integerOnly_;
    platform::FontRequest font_{"Liberation Sans", 11.0};
};

// The window part stays uncreated: PaintTiled needs only the tile.
class Panel : public WindowVisual<>
{
public:
    explicit Panel(bool integerOnly)
    {
        setRect({0, 0, kWidth, kHeight});
        background_.setRect({0, 0, kWidth, kHeight});
        for (int i = 0; i < kColumns * kRows; ++i)
        {
            cells_.push_back(std::make_unique<Cell>(i, integerOnly));
            const int32_t x = (i % kColumns) * kCellW, y = (i / kColumns) * kCellH;
            cells_.back()->setRect({x, y, x + kCellW, y + kCellH});
            kids_.push_back(cells_.back().get());
        }
        kids_.push_back(&background_); // last in the list is painted first
        Open();
    }
    ~Panel() override { kids_.clear(); }
    it_visual_ob* createChildIterator() override { return new it_visual_ob_list(kids_); }

private:
    Background background_;
    std::vector<std::unique_ptr<Cell>> cells_;
    std::list<CVisualOb*> kids_;
};

// Why the painted image is not what the visuals draw; empty when it is.
std::string Mismatch(const platform::ImageSurface& image, bool integerOnly)
{
    DeviceContext dc(image.pixels());
    auto at = [&](int32_t x, int32_t y) { return dc.getPixel(x, y); };
    for (int i = 0; i < kColumns * kRows; ++i)
    {
        const int32_t x = (i % kColumns) * kCellW, y = (i / kColumns) * kCellH;
        const std::string cell = "cell " + std::to_string(i);
        if (at(x, y) != platform::kWindowColour ||
            at(x + kCellW - 1, y + kCellH - 1) != platform::kWindowColour)
            return cell + ": no background at its corners";
        if (at(x + 2, y + 30) != kFrame || at(x + kCellW - 3, y + 2) != kFrame)
            return cell + ": frame missing";
        if (at(x + 5, y + 30) != kFace)
            return cell + ": face missing";
        int ink = 0;
        for (int32_t py = y + 40; py < y + kCellH - 4; ++py)
            for (int32_t px = x + 4; px < x + kCellW - 4; ++px)
                ink += (at(px, py) & 0xFF) < 100;
        if (!integerOnly && ink < 20)
            return cell + ": label missing";
    }
    return {};
}

struct Result
{
    std::optional<bench::Interleaved> timing;
    std::string error;
} full, integerOnly;

void Measure(benchmark::State& state, bool integer, Result& result)
{
    Panel panel(integer);
    platform::ImageSurface window(kWidth, kHeight);
    DeviceContext target(window.pixels());
    panel.PaintTiled(target);
    result.error = Mismatch(window, integer);

    bench::CairoFill fill(kWidth, kHeight);
    for (auto _ : state)
        result.timing.emplace(std::vector<bench::Side>{
            {"100 visuals through the tiles", nullptr,
             [&](int) {
                 panel.PaintTiled(target);
                 benchmark::ClobberMemory();
             }},
            {"cairo fill", nullptr, [&](int) { fill.run(); }},
        });
    if (!result.error.empty())
        state.SkipWithError(result.error.c_str());
    state.counters["repaint_ms"] = result.timing->SecondsOf(0).median * 1e3;
    state.counters["fill_ms"] = result.timing->SecondsOf(1).median * 1e3;
    state.counters["ratio"] = result.timing->Ratio(0, 1).median;
}

void BM_PanelRepaint(benchmark::State& state) { Measure(state, false, full); }
void BM_PanelRepaintIntegerParts(benchmark::State& state) { Measure(state, true, integerOnly); }
BENCHMARK(BM_PanelRepaint)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanelRepaintIntegerParts)->Iterations(1)->Unit(benchmark::kMillisecond);

void Print(const char* what, const Result& result)
{
    if (!result.timing)
        return;
    const bench::Interleaved& t = *result.timing;
    std::printf("%s: repaint, 800 x 600, 100 visuals, %d tiles: %s ms (goal <= 4)\n", what,
                ((kWidth + 127) / 128) * ((kHeight + 127) / 128),
                t.Describe(t.SecondsOf(0), 1e3, "%.3f").c_str());
    std::printf("%s: plain cairo fill of 800 x 600: %s ms\n", what,
                t.Describe(t.SecondsOf(1), 1e3, "%.3f").c_str());
    std::printf("%s: repaint / fill ratio (goal <= 3): %s%s\n", what, t.Describe(t.Ratio(0, 1)).c_str(),
                result.error.empty() ? "" : (" [" + result.error + "]").c_str());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Print("Full visuals (text, knob, face, frame, line)", full);
    Print("Integer parts only (face, frame, line)", integerOnly);
    benchmark::Shutdown();
    return 0;
}
