// A hosted plug-in's parameter table following a change the plug-in makes:
// a packed project whose "VST Plugin" module hosts the panel fixture without
// an editor (tests/vst_hosted_fixture/editor_fixture.cpp, mode 0), its table
// on the panel, the editor opened off-screen through the entry. One unit is
// a 256-frame block carrying a note-on, on which the hosted plug-in sets its
// "Note" parameter and tells the host (audioMasterAutomate), then one
// effEditIdle, which repaints the row's knob: the time from the change to
// the row repainted. The other side is the same block and idle without a
// note. Timed interleaved, 9 rounds of at least 50 ms; prints both, their
// difference, and the budget of one frame at 30 frames per second.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "editor/controls_project.h"
#include "interleaved.h"
#include "qx_vst/engine/values/engine_types.h"
#include "support/project_builder.h"
#include "tools/qx_editor_core.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"
#include "vst_hosting/packed_vst_project.h"

namespace fs = std::filesystem;
using namespace qx;
using namespace qx::host;
using namespace qx::test;

namespace {

constexpr int32_t kBlock = 256;
constexpr double kBudgetSeconds = 1.0 / 30.0;

// MIDI in -> "VST Plugin" (its table on the panel) -> output.
std::vector<uint8_t> TableProject()
{
    ProjectBuilder p;
    VstPluginRecord r;
    r.file = L"panel_fixture.so";
    r.panelRect = {10, 10, 300, 200};
    const int m = p.addVstPlugin(r, 0, 1);
    p.plugs[(size_t)p.plug(m, 7)].pin.defaultText = L"1"; // Controls On Panel
    p.connect(p.boundary(0, DR_IN, DT_MIDI).second, p.plug(m, 0));
    p.connect(p.plug(m, 3), p.boundary(0, DR_OUT, DT_FSAMPLE).second);
    ProjectFileHeader h;
    h.pluginId = L"QxVt";
    h.panelWidth = 1000;
    h.panelHeight = 300;
    h.embeddedFiles.push_back({L"panel_fixture.so", FileBytes(QX_HOSTED_EDITOR0)});
    SkinRecord skin;
    skin.images.push_back(SolidStrip(L"knob_sm", 20, 20, kKnobFrames, &KnobFrameColour, 0));
    h.skins.push_back(skin);
    return WriteProjectFile(h, p);
}

// One block through the entry, with a note-on of `note` before it when note > 0.
struct Blocks
{
    explicit Blocks(HostedPlugin& p)
        : plugin(p), buffers((size_t)std::max(1, p.numInputs()) + (size_t)std::max(1, p.numOutputs()),
                             std::vector<float>((size_t)kBlock, 0.0f))
    {
        for (auto& b : buffers)
            pointers.push_back(b.data());
    }
    HostedPlugin& plugin;
    std::vector<std::vector<float>> buffers; // inputs, then outputs
    std::vector<float*> pointers;
    float sink = 0;
    void run(int note)
    {
        vst2::AEffect* e = plugin.effect();
        if (note > 0)
        {
            vst2::VstMidiEvent ev{};
            ev.type = vst2::kVstMidiType;
            ev.byteSize = (int32_t)sizeof ev;
            ev.midiData[0] = (char)0x90;
            ev.midiData[1] = (char)note;
            ev.midiData[2] = 90;
            struct
            {
                vst2::VstEvents head;
                vst2::VstEvent* more[1];
            } list{};
            list.head.numEvents = 1;
            list.head.events[0] = reinterpret_cast<vst2::VstEvent*>(&ev);
            e->dispatcher(e, vst2::effProcessEvents, 0, 0, &list.head, 0.0f);
        }
        float** ins = pointers.data();
        float** outs = ins + std::max(1, plugin.numInputs());
        e->processReplacing(e, ins, outs, kBlock);
        sink += outs[0][kBlock - 1];
        e->dispatcher(e, vst2::effEditIdle, 0, 0, nullptr, 0.0f);
    }
};

// Pixels of the table's knobs, for the check that a note moves one.
std::vector<uint32_t> KnobPixels(vst2::AEffect* effect)
{
    PanelImage image;
    std::vector<uint32_t> knobs;
    if (ReadPanelOffscreen(effect, image))
        for (uint32_t p : image.pixels)
            if (KnobFrameOf(p & 0xFFFFFF) >= 0)
                knobs.push_back(p);
    return knobs;
}

} // namespace

int main()
{
    const fs::path dir = fs::temp_directory_path() / ("qx_vst_panel_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string packed = (dir / "table_patch.so").string();
    qx::pack::PackProject(QX_RUNTIME, TableProject(), packed);
    int status = 0;
    {
        HostedPlugin plugin;
        std::string error;
        if (!plugin.load(packed) || !OpenPanelOffscreen(plugin.effect(), error))
        {
            std::printf("hosted table: the plug-in or its editor did not open (%s%s)\n",
                        plugin.error().c_str(), error.c_str());
            fs::remove_all(dir);
            return 1;
        }
        plugin.dispatch(vst2::effSetSampleRate, 0, 0, nullptr, 44100.0f);
        plugin.dispatch(vst2::effSetBlockSize, 0, kBlock);
        plugin.dispatch(vst2::effMainsChanged, 0, 1);
        plugin.dispatch(vst2::effStartProcess);
        Blocks blocks(plugin);
        blocks.run(0);
        const std::vector<uint32_t> before = KnobPixels(plugin.effect());
        blocks.run(100);
        if (before.empty() || KnobPixels(plugin.effect()) == before)
        {
            std::printf("hosted table: a note did not move the Note row's knob\n");
            status = 1;
        }
        int note = 0;
        qx::bench::Interleaved timing({{"change", nullptr, [&](int) { blocks.run(1 + (note++ % 126)); }},
                                       {"no change", nullptr, [&](int) { blocks.run(0); }}},
                                      9, 0.05);
        const qx::bench::Spread change = timing.SecondsOf(0), plain = timing.SecondsOf(1);
        std::vector<double> extra;
        for (size_t r = 0; r < timing.seconds[0].size(); ++r)
            extra.push_back(timing.seconds[0][r] - timing.seconds[1][r]);
        std::printf("hosted parameter change to its table row repainted (a block with the change, then one "
                    "idle), ms: %s\n",
                    timing.Describe(change, 1e3, "%.3f").c_str());
        std::printf("the same block and idle without a change, ms: %s\n",
                    timing.Describe(plain, 1e3, "%.3f").c_str());
        std::printf("the row's own share, ms: %s\n",
                    timing.Describe(qx::bench::Summarise(extra), 1e3, "%.3f").c_str());
        std::printf("budget (one frame at 30 fps): %.1f ms; median change / budget: %.4f\n",
                    kBudgetSeconds * 1e3, change.median / kBudgetSeconds);
        if (change.median > kBudgetSeconds)
            status = 1;
        plugin.dispatch(vst2::effEditClose);
        (void)blocks.sink;
    }
    fs::remove_all(dir);
    return status;
}
