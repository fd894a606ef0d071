// Real panel controls of a written project, in the plug-in (its editor
// opened off-screen through the entry, painted on the host's idle calls):
// 100 "Slider" controls on an 800 x 600 panel (knobs with readouts, small
// knobs, horizontal sliders and buttons from a skin the project carries).
// Timed interleaved in one run:
// - one knob's change (its patch parameter set on the GUI side, as a panel
//   move does, then one idle call paints what it invalidated),
// - the whole panel invalidated and repainted on one idle call,
// - a plain cairo fill of 800 x 600 (the baseline of the stand-in benchmark).
// Then the latency from a panel move to the changed sound: the parameter set
// on the GUI side between two blocks, and the blocks rendered until the
// level it drives is heard, over several moves.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "editor/control_skin.h"
#include "editor/controls_project.h"
#include "cairo_fill.h"
#include "interleaved.h"
#include "qx_vst/controls/widgets/slider_combo.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/panel/views.h"
#include "qx_vst/shell/qx_vst_editor.h"
#include "qx_vst/shell/qx_vst_effect.h"
#include "tools/qx_editor_core.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kWidth = 800, kHeight = 600, kColumns = 10, kRows = 10;
constexpr int32_t kCellW = kWidth / kColumns, kCellH = kHeight / kRows;
constexpr int32_t kBlock = 256;
// Appearances in turn: knob with readout, small knob, horizontal slider with
// readout, momentary button.
constexpr int32_t kAppearances[] = {3, 7, 2, 4};

std::vector<uint8_t> HundredControls()
{
    const int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE;
    ProjectBuilder p;
    const int out = p.boundary(0, OUT, AUDIO).second;
    for (int k = 0; k < kColumns * kRows; ++k)
    {
        const int32_t appearance = kAppearances[k % 4];
        const std::wstring text = std::to_wstring(appearance);
        const int s = p.add(L"Slider", SliderModulePins(text.c_str()));
        if (appearance == 3 || appearance == 2)
            p.plugs[(size_t)p.plug(s, 10)].pin.defaultText = L"1"; // readout
        const std::wstring name = L"Knob " + std::to_wstring(k);
        p.modules[(size_t)s].name = name;
        const int32_t x = (k % kColumns) * kCellW + 4, y = (k / kColumns) * kCellH + 2;
        PlaceOnPanel(p, s, "Ctl_Slider", {x, y, x + kCellW - 8, y + kCellH - 4});
        BindSliderParameter(p, s, name, 3.0f);
        if (k == 0)
        {
            // The first knob sets the level of a tone on the output.
            const int tone = p.add(L"1 KHz Tone", {{OUT, AUDIO, L""}});
            const int level = p.add(L"Level Adj", {{IN, AUDIO, L"8"}, {IN, AUDIO, L"8"}, {OUT, AUDIO, L"0"}});
            p.wire(tone, 0, level, 0);
            p.wire(s, 6, level, 1);
            p.connect(p.plug(level, 2), out);
        }
    }
    ProjectFileHeader header;
    header.panelWidth = kWidth;
    header.panelHeight = kHeight;
    header.skins.push_back(ControlsSkin());
    return WriteProjectFile(header, p);
}

vst2::VstIntPtr Host(vst2::AEffect*, int32_t opcode, int32_t, vst2::VstIntPtr, void*, float)
{
    return opcode == vst2::audioMasterVersion ? 2400 : 0;
}

// The plug-in in this process, so the bench reaches the GUI-side parameter
// a panel move sets; the editor and the blocks go through the entry.
struct Plugin
{
    bool failed = false;
    QxVst* vst = nullptr;
    vst2::AEffect* effect = nullptr;
    PatchParameter_base* knob = nullptr;
    explicit Plugin(const std::vector<uint8_t>& project)
    {
        vst = new QxVst(&Host, project, failed, "/opt/plugins/panel_controls_bench.so");
        if (failed)
            return;
        effect = vst->getAeffect();
        dispatch(vst2::effOpen);
        for (CDocOb* child : vst->getRootContainer()->getChildren())
            if (auto* s = dynamic_cast<Ctl_Slider*>(child); s && s->getName() == L"Knob 0")
                knob = s->getPatchManager() ? s->getPatchManager()->getParameter(s, 0) : nullptr;
    }
    ~Plugin()
    {
        if (effect)
            dispatch(vst2::effClose); // deletes the effect
        else
            delete vst;
    }
    vst2::VstIntPtr dispatch(int32_t op, int32_t index = 0, vst2::VstIntPtr value = 0, void* ptr = nullptr,
                             float opt = 0.0f)
    {
        return effect->dispatcher(effect, op, index, value, ptr, opt);
    }
    void idle() { dispatch(vst2::effEditIdle); }
};

struct Results
{
    std::optional<bench::Interleaved> timing;
    std::string error;
    std::vector<int> latencyBlocks;
} results;

// Why the knob's change painted wrong; empty when it painted only its cell.
std::string CheckKnobRepaint(Plugin& plugin)
{
    host::PanelImage before, after;
    plugin.knob->setNormalized(0.2);
    plugin.idle();
    host::ReadPanelOffscreen(plugin.effect, before);
    plugin.knob->setNormalized(0.8);
    plugin.idle();
    host::ReadPanelOffscreen(plugin.effect, after);
    if (before.pixels.size() != (size_t)(kWidth * kHeight) || after.pixels.size() != before.pixels.size())
        return "no panel image";
    int inside = 0, outside = 0;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            if (before.pixels[(size_t)(y * kWidth + x)] != after.pixels[(size_t)(y * kWidth + x)])
                (x < kCellW && y < kCellH ? inside : outside)++;
    if (inside == 0)
        return "the knob's change painted nothing";
    if (outside != 0)
        return "the knob's change changed " + std::to_string(outside) + " pixels outside its cell";
    return {};
}

float Rms(const float* s, int32_t n)
{
    double sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += (double)s[i] * s[i];
    return (float)std::sqrt(sum / n);
}

// Blocks from a GUI-side change to the first block that plays it (1: the
// next block), for moves between two levels.
std::vector<int> MoveToSoundBlocks(Plugin& plugin)
{
    plugin.dispatch(vst2::effSetSampleRate, 0, 0, nullptr, 44100.0f);
    plugin.dispatch(vst2::effSetBlockSize, 0, kBlock);
    plugin.dispatch(vst2::effMainsChanged, 0, 1);
    std::vector<float> left(kBlock), right(kBlock);
    float* outs[2] = {left.data(), right.data()};
    float* ins[2] = {nullptr, nullptr};
    auto block = [&] {
        std::fill(left.begin(), left.end(), 0.0f);
        plugin.effect->processReplacing(plugin.effect, ins, outs, kBlock);
        plugin.idle(); // the GUI thread's turn between blocks
        return Rms(left.data(), kBlock);
    };
    std::vector<int> counts;
    double level = 0.3;
    for (int i = 0; i < 60; ++i) // settle
        block();
    for (int move = 0; move < 15; ++move)
    {
        float was = 0;
        for (int i = 0; i < 30; ++i) // past the ramp of the last move
            was = block();
        level = level == 0.3 ? 0.6 : 0.3;
        plugin.knob->setNormalized(level);
        int n = 0;
        for (n = 1; n <= 50; ++n)
            if (std::fabs(block() - was) > was * 0.001f)
                break;
        counts.push_back(n);
    }
    plugin.dispatch(vst2::effMainsChanged, 0, 0);
    return counts;
}

void BM_PanelControlRepaints(benchmark::State& state)
{
    Plugin plugin(HundredControls());
    std::string error;
    if (plugin.failed || !plugin.knob || !host::OpenPanelOffscreen(plugin.effect, error))
    {
        state.SkipWithError(("the packed panel did not open: " + error).c_str());
        for (auto _ : state)
        {
        }
        return;
    }
    results.error = CheckKnobRepaint(plugin);
    CQuillexViewVST& view = plugin.vst->getEditorObject()->getView();
    bench::CairoFill fill(kWidth, kHeight);
    for (auto _ : state)
        results.timing.emplace(std::vector<bench::Side>{
            {"one knob's change", nullptr,
             [&](int unit) {
                 plugin.knob->setNormalized(unit % 2 ? 0.25 : 0.75);
                 plugin.idle();
                 benchmark::ClobberMemory();
             }},
            {"whole panel", nullptr,
             [&](int) {
                 view.Invalidate();
                 plugin.idle();
                 benchmark::ClobberMemory();
             }},
            {"cairo fill", nullptr, [&](int) { fill.run(); }},
        });
    plugin.dispatch(vst2::effEditClose);
    results.latencyBlocks = MoveToSoundBlocks(plugin);
    if (!results.error.empty())
        state.SkipWithError(results.error.c_str());
    const bench::Interleaved& t = *results.timing;
    state.counters["knob_ms"] = t.SecondsOf(0).median * 1e3;
    state.counters["panel_ms"] = t.SecondsOf(1).median * 1e3;
    state.counters["panel_over_fill"] = t.Ratio(1, 2).median;
}
BENCHMARK(BM_PanelControlRepaints)->Iterations(1)->Unit(benchmark::kMillisecond);

void Print()
{
    if (!results.timing)
        return;
    const bench::Interleaved& t = *results.timing;
    std::printf("Real controls, 800 x 600, 100 sliders (knobs, small knobs, sliders, buttons, readouts):\n");
    std::printf("  one knob's change, painted on the next idle: %s ms\n",
                t.Describe(t.SecondsOf(0), 1e3).c_str());
    std::printf("  whole panel repainted on one idle: %s ms\n", t.Describe(t.SecondsOf(1), 1e3).c_str());
    std::printf("  plain cairo fill of 800 x 600: %s ms\n", t.Describe(t.SecondsOf(2), 1e3).c_str());
    std::printf("  one knob / whole panel: %s\n", t.Describe(t.Ratio(0, 1)).c_str());
    std::printf("  whole panel / cairo fill (the stand-ins' goal <= 3): %s%s\n",
                t.Describe(t.Ratio(1, 2)).c_str(),
                results.error.empty() ? "" : (" [" + results.error + "]").c_str());
    if (!results.latencyBlocks.empty())
    {
        std::vector<int> b = results.latencyBlocks;
        std::sort(b.begin(), b.end());
        std::printf(
            "  panel move to changed sound: median %d blocks of %d samples (range %d..%d, %zu moves; 1 = the "
            "next block)\n",
            b[b.size() / 2], kBlock, b.front(), b.back(), b.size());
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Print();
    benchmark::Shutdown();
    return 0;
}
