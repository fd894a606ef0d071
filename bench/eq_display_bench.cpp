// The "ZRV_FQ_G" equaliser display: a repaint of a 1000-column panel with six
// bands on, glow and phase drawn, and a band's pin change followed by the
// repaint (what a knob drag costs), against the 30 frames per second budget
// (33.3 ms) and against a plain cairo fill of the same panel. The library is
// opened as the plug-in opens it and driven through its exports.
#include "cairo_fill.h"
#include "interleaved.h"
#include "qx_vst/platform/dynlib/dynamic_library.h"
#include "sdk2/fake_host.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace qx {
namespace {

using namespace sdk2;

constexpr int32_t kWidth = 1000, kHeight = 300;

// Members are destroyed in reverse order, so the library, declared first, stays loaded until the
// destructor body has sent the close message and the fake host is gone.
struct Display
{
    DynamicLibrary library;
    test::FakeGuiHost gui;
    std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t{kWidth} * kHeight, 0u);
    // Keeps a raw pointer into pixels, so pixels must be declared before it and never resized. A
    // row is 1000 * 4 = 4000 bytes.
    QXPixelSurface surface{pixels.data(), kWidth, kHeight, kWidth * 4, 0, 0, 0, 0, kWidth, kHeight};
    QXWndInfo info{kWidth, kHeight, nullptr};
    // Stays false when the library, its export or the block is missing, as the constructor then
    // returns early.
    bool ok = false;

    Display()
    {
        if (!library.open(std::string(QX_QXM_DIR) + "/ZRV_FQ_G.qxm"))
            return;
        auto make = library.function<QXMakeModule>("makeModule");
        if (!make)
            return;
        for (int32_t i = 0; i < 43; ++i)
        {
            test::FakeGuiPin pin;
            // Pins 0 to 29 are six groups of five, three floats then two integers; 30 to 41 are
            // integers and 42 is a float. Pin 12 has 12 % 5 = 2 and is a float, pin 13 an integer.
            pin.datatype = (i < 30 && i % 5 < 3) || i == 42 ? DT_FLOAT : DT_INT;
            gui.pins.push_back(pin);
        }
        gui.block = static_cast<QXGUI_struct_base*>(make(0, kKindGui, &test::FakeGuiHostCallback, &gui));
        if (!gui.block)
            return;
        gui.dispatch(QXG_INITIALISE, 0);
        const int32_t style[12] = {16, 24, 40, 255, 80, 220, 255, 230, 2, 4, 1, 1};
        for (int32_t i = 0; i < 12; ++i)
            setInt(30 + i, style[i]);
        const float bands[6][3] = {{60, 1, 4},    {250, 1.5f, -5}, {1200, 0.6f, 6},
                                   {3500, 1, -3}, {9000, 1, -4},   {15000, 1, 2}};
        const int32_t types[6] = {5, 4, 4, 4, 6, 4};
        // Band k owns pins 5k to 5k + 4: its three floats, its type and a final 1. Band 2 thus
        // puts 1200, 0.6 and 6 into pins 10, 11 and 12.
        for (int32_t k = 0; k < 6; ++k)
        {
            for (int32_t j = 0; j < 3; ++j)
                setFloat(5 * k + j, bands[k][j]);
            setInt(5 * k + 3, types[k]);
            setInt(5 * k + 4, 1);
        }
        paint(); // the first paint makes the 1000-point grid
        ok = true;
    }
    ~Display()
    {
        if (gui.block)
            gui.dispatch(QXG_CLOSE);
    }

    // The message carries just the pin's index, so the value has to be stored before it is sent.
    void setFloat(int32_t pin, float v)
    {
        gui.pins[pin].f = v;
        gui.dispatch(QXG_PIN_CHANGED, pin);
    }
    void setInt(int32_t pin, int32_t v)
    {
        gui.pins[pin].i = v;
        gui.dispatch(QXG_PIN_CHANGED, pin);
    }
    void paint()
    {
        gui.dispatch(QXG_PAINT, reinterpret_cast<intptr_t>(&surface), 0, &info);
        // Makes the compiler treat the painted pixels as observed, though nothing here reads them.
        benchmark::ClobberMemory();
    }
};

// Outlives the benchmark so that main can print it; stays empty if the benchmark was filtered out
// or skipped.
std::optional<bench::Interleaved> result;

void BM_RepaintAgainstBudget(benchmark::State& state)
{
    Display display;
    if (!display.ok)
    {
        state.SkipWithError("ZRV_FQ_G.qxm could not be opened");
        return;
    }
    bench::CairoFill fill(kWidth, kHeight);
    // Runs once, as Iterations(1) is set below; the repeated timing happens inside Interleaved.
    for (auto _ : state)
        result.emplace(
            std::vector<bench::Side>{
                {"repaint, 1000 columns, six bands", nullptr, [&](int) { display.paint(); }},
                {"gain pin change and repaint", nullptr,
                 [&](int unit) {
                     // Pin 12 is 5 * 2 + 2, the third float of band 2. Odd units set 6 and even
                     // ones 5, so consecutive units change the value.
                     display.setFloat(12, (unit & 1) ? 6.0f : 5.0f);
                     display.paint();
                 }},
                {"cairo fill of the same panel", nullptr, [&](int) { fill.run(); }},
            },
            11);
    if (result)
        state.counters["repaint_ms"] = result->SecondsOf(0).median * 1e3;
}
BENCHMARK(BM_RepaintAgainstBudget)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace qx

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (auto& r = qx::result)
    {
        const double budget = 1.0 / 30.0;
        for (size_t k = 0; k < 3; ++k)
            std::printf("%s: %s ms\n", r->name(k).c_str(), r->Describe(r->SecondsOf(k), 1e3, "%.3f").c_str());
        for (size_t k = 0; k < 2; ++k)
        {
            std::vector<double> share;
            // A repaint of 3.33 ms gives 0.1, printed as 10.00%.
            for (double s : r->seconds[k])
                share.push_back(s / budget);
            std::printf("%s / 30 fps budget: %s\n", r->name(k).c_str(),
                        r->Describe(qx::bench::Summarise(share), 100.0, "%.2f%%").c_str());
            std::printf("%s / cairo fill: %s\n", r->name(k).c_str(), r->Describe(r->Ratio(k, 2)).c_str());
        }
    }
    benchmark::Shutdown();
    return 0;
}
