// One repaint of each self-drawn editor against the 30 frames per second
// budget (33.3 ms): the formula wave shaper 400 pixels wide (one fresh
// evaluation per column), an envelope of 1000 points and the spectrum
// display on both scales. The sides are timed interleaved; each prints the
// median time per paint with its spread and its share of a frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "interleaved.h"
#include "qx_vst/controls/editors/envelope_editor.h"
#include "qx_vst/controls/editors/spectrum_display.h"
#include "qx_vst/controls/editors/wave_shape_editors.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/platform/draw/device_context.h"
#include "qx_vst/registry/module_registry.h"

using namespace qx;

namespace {

// In seconds, the unit SecondsOf returns.
constexpr double kFrameBudget = 1.0 / 30.0;

// Creates the document object for a module type and hands it to the caller, activated, as a T. The
// result is null if the object is missing or of another class.
template <typename T> std::unique_ptr<T> Make(const wchar_t* type)
{
    CDocOb* made = ModuleRegistry::instance().getModuleInfo(type)->CreateDocObject();
    // The cast gives null for a null object too, so one test covers both cases, and deleting null
    // does nothing.
    auto* t = dynamic_cast<T*>(made);
    if (!t)
    {
        delete made;
        return nullptr;
    }
    t->Activate(false);
    return std::unique_ptr<T>(t);
}

std::optional<bench::Interleaved> timing;

void BM_SelfDrawnRepaints(benchmark::State& state)
{
    auto formula = Make<Ctl_WaveShape2>(L"WaveShaper2");
    auto envelope = Make<Ctl_Env_Edit>(L"Multistage Env");
    auto spectrum = Make<Ctl_FreqAn>(L"Freq Analyser");
    if (!formula || !envelope || !spectrum)
    {
        state.SkipWithError("a document class is not installed");
        return;
    }
    // Point i is written as (i * 0.0029, sin(i * 0.05)); point 1 reads (0.002900,0.049979). The
    // points run to 2.8971 and make about eight waves.
    std::wstring text;
    for (int i = 0; i < 1000; ++i)
        text += L"(" + std::to_wstring(i * 0.0029) + L"," + std::to_wstring(std::sin(i * 0.05)) + L")";
    envelope->setValueFromText(-1, text);
    // A shorter list would make the paint cheaper than the label says.
    if (envelope->points().size() != 1000)
        state.SkipWithError("the envelope did not take 1000 points");
    // A peak of -10 at entry 10 that falls off on both sides towards -60; four entries away it is
    // about -41.6.
    for (int i = 0; i < Ctl_FreqAn::kLinearEntries; ++i)
        spectrum->linear()[(size_t)i] = -60.0f + 50.0f * std::exp(-std::fabs(i - 10.0f) / 4.0f);
    // The same shape, wider, round entry 300: -10 at the peak, about -41.6 at entries 280 and 320.
    for (int i = 0; i < Ctl_FreqAn::kBandEntries; ++i)
        spectrum->band()[(size_t)i] = -60.0f + 50.0f * std::exp(-std::fabs(i - 300.0f) / 20.0f);
    CPlug4* scale = spectrum->findPlugByName(L"Freq Scale");

    platform::ImageSurface shaperSurface(400, 400), envelopeSurface(400, 100), spectrumSurface(400, 150);
    // Each paint makes its own device context and clears the surface first, so both are part of
    // the measured time.
    auto paint = [](platform::ImageSurface& s, auto& face) {
        platform::DeviceContext dc(s.pixels());
        dc.fillRect({0, 0, s.width(), s.height()}, 0);
        face.paintAt(dc, s.width(), s.height(), nullptr);
    };
    // The last two sides share one editor and one surface and differ only in the scale pin. Each
    // therefore brings a function that sets the pin, kept apart from the paint; without it, a side
    // would draw with the scale the other left behind.
    for (auto _ : state)
        timing.emplace(std::vector<bench::Side>{
            {"formula wave shaper, 400 x 400", nullptr, [&](int) { paint(shaperSurface, *formula); }},
            {"envelope of 1000 points, 400 x 100", nullptr, [&](int) { paint(envelopeSurface, *envelope); }},
            {"spectrum, linear, 400 x 150", [&](int) { scale->setValueText(L"0"); },
             [&](int) { paint(spectrumSurface, *spectrum); }},
            {"spectrum, logarithmic, 400 x 150", [&](int) { scale->setValueText(L"1"); },
             [&](int) { paint(spectrumSurface, *spectrum); }},
        });
    // A median of 3.33 ms comes out as about 10 percent.
    for (size_t k = 0; k < 4; ++k)
        state.counters["frame_pct_" + std::to_string(k)] = timing->SecondsOf(k).median / kFrameBudget * 100.0;
}
BENCHMARK(BM_SelfDrawnRepaints)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (timing)
        for (size_t k = 0; k < 4; ++k)
        {
            const bench::Spread s = timing->SecondsOf(k);
            // Both figures come from the same seconds with different factors, 1e3 for milliseconds
            // and 3000 for percent of a frame: 0.005 s prints as 5.000 ms and 15.00 %.
            std::printf("%s: ms per paint %s; share of a 30 fps frame %s %%\n", timing->name(k).c_str(),
                        timing->Describe(s, 1e3, "%.3f").c_str(),
                        timing->Describe(s, 100.0 / kFrameBudget, "%.2f").c_str());
        }
    return 0;
}
