// "Edit..." of a packed project's parameter, as a user reaches it: a right
// click on the knob, the menu's "Edit..." chosen with the keys, "Assign
// Controller" drawn in the editor, CC 3 picked in its lists and OK. The
// parameter then follows MIDI: a CC 3 rendered through the plug-in's entry
// moves it and the tone's level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <chrono>
#include <thread>

#include "editor/controls_project.h"
#include "editor/editor_rig.h"
#include "tools/qx_host_core.h"

using namespace qx::host;
using namespace qx::test;
namespace vst2 = qx::vst2;

namespace {

std::string Runtime()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string() +
           "/qx_vst/shell/qx_vst.so";
}

// A "Volume" knob on a tone's level, and the host's MIDI into the patch
// automator (what takes the parameters' MIDI automation).
std::vector<uint8_t> KnobProject()
{
    const int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE;
    ProjectBuilder p;
    const int automator = p.add(L"QX Patch Automator", {{IN, qx::DT_ENUM, L"-1"}, {IN, qx::DT_MIDI, L""}});
    p.connect(p.boundary(0, IN, qx::DT_MIDI).second, p.plug(automator, 1));
    const int out0 = p.boundary(0, OUT, AUDIO).second;
    const int tone = p.add(L"1 KHz Tone", {{OUT, AUDIO, L""}});
    const int level = p.add(L"Level Adj", {{IN, AUDIO, L"8"}, {IN, AUDIO, L"8"}, {OUT, AUDIO, L"0"}});
    const int slider = p.add(L"Slider", SliderModulePins(L"3"));
    p.modules[(size_t)slider].name = L"Volume";
    PlaceOnPanel(p, slider, "Ctl_Slider", ControlsLayout{}.knob);
    BindSliderParameter(p, slider, L"Volume", kStartVolts);
    p.wire(tone, 0, level, 0);
    p.wire(slider, 6, level, 1);
    p.connect(p.plug(level, 2), out0);
    ProjectFileHeader header;
    header.pluginId = L"QxAC";
    header.panelWidth = kControlsWidth;
    header.panelHeight = kControlsHeight;
    SkinRecord skin;
    skin.images.push_back(SolidStrip(L"knob_med", kKnobSize, kKnobSize, kKnobFrames, &KnobFrameColour, 0));
    header.skins.push_back(skin);
    return WriteProjectFile(header, p);
}

class AssignControllerEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!x.display)
            GTEST_SKIP() << "no Xvfb display from the fixture";
        packed = std::make_unique<PackedCopy>(Runtime(), KnobProject());
        ASSERT_TRUE(plugin.load(packed->path)) << plugin.error();
        parent = x.makeParent(kControlsWidth, kControlsHeight);
        ASSERT_EQ(plugin.dispatch(vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
        ASSERT_TRUE(IdleUntil(plugin.effect(), [&] {
            return count([](uint32_t p) { return KnobFrameOf(p) >= 0; }) > 0;
        })) << "the knob never showed";
    }
    void TearDown() override
    {
        if (!x.display)
            return;
        plugin.dispatch(vst2::effEditClose);
        if (parent)
            XDestroyWindow(x.display, parent);
        XSetInputFocus(x.display, PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync(x.display, False);
    }
    size_t count(bool (*match)(uint32_t))
    {
        const std::vector<uint32_t> px = x.capture(parent, kControlsWidth, kControlsHeight);
        return (size_t)std::count_if(px.begin(), px.end(), match);
    }
    void idle(int times)
    {
        for (int i = 0; i < times; ++i)
        {
            plugin.dispatch(vst2::effEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
    // Output 0's level over a render, the editor idled between blocks.
    float LevelWith(const std::vector<MidiAt>& events)
    {
        double sum = 0;
        int64_t n = 0;
        RenderBlocks(plugin, events, RenderSettings{44100.0, 256, 0.4},
                     [&](const float* const* out, int32_t, int32_t frames) {
                         for (int32_t i = 0; i < frames; ++i, ++n)
                             sum += (double)out[0][i] * out[0][i];
                         plugin.dispatch(vst2::effEditIdle);
                     });
        return n ? (float)std::sqrt(sum / (double)n) : 0.0f;
    }

    TestDisplay x;
    std::unique_ptr<PackedCopy> packed;
    HostedPlugin plugin;
    Window parent = 0;
};

bool IsDialogFace(uint32_t p) { return p == 0xF0F0F0; }

} // namespace

TEST_F(AssignControllerEditor, EditOpensItAndTheChosenControllerMovesTheParameterFromMidi)
{
    const int32_t index = plugin.parameterIndex("Volume");
    ASSERT_GE(index, 0);
    const float quiet = LevelWith({});
    ASSERT_GT(quiet, 0.01f);
    // A CC 3 before the choice moves nothing.
    MidiAt cc;
    cc.seconds = 0.01;
    cc.bytes[0] = 0xB0;
    cc.bytes[1] = 3;
    cc.bytes[2] = 127;
    EXPECT_NEAR(LevelWith({cc}), quiet, quiet * 0.01f);
    EXPECT_NEAR(plugin.effect()->getParameter(plugin.effect(), index), 0.3f, 1e-4f);

    // The knob's menu: "Edit..." is its last entry.
    x.click(40 + kKnobSize / 2, 40 + kKnobSize / 2 + 7, 3);
    idle(10);
    x.tap(XK_Up);
    idle(3);
    x.tap(XK_Return);
    ASSERT_TRUE(IdleUntil(plugin.effect(), [&] { return count(&IsDialogFace) > 10000; }))
        << "Assign Controller did not show";

    // The panel is smaller than the dialog: it sits at the top-left corner.
    // "CC" is the source list's second row; then the controller list's first
    // row, three down, and OK.
    x.click(48, 52 + 1 + 15 + 7);
    idle(5);
    x.click(200, 102 + 1 + 7);
    idle(5);
    x.tap(XK_Home);
    for (int i = 0; i < 3; ++i)
        x.tap(XK_Down);
    idle(5);
    x.tap(XK_Return);
    ASSERT_TRUE(IdleUntil(plugin.effect(), [&] { return count(&IsDialogFace) < 1000; }))
        << "the dialog stayed";

    const float loud = LevelWith({cc});
    // The host hears of the move through the editor's idle.
    EXPECT_TRUE(IdleUntil(plugin.effect(), [&] {
        return std::fabs(plugin.effect()->getParameter(plugin.effect(), index) - 1.0f) < 1e-3f;
    })) << plugin.effect()->getParameter(plugin.effect(), index);
    // 10 V against 3 V, most of the render after the ramp.
    EXPECT_GT(loud / quiet, 2.5f) << quiet << " -> " << loud;
}
