// A packed project's patch selector in a real X11 window: an "Image2"
// button whose "Mouse Down" is wired to the selector's "I" steps the
// plug-in's program on each click, as the host sees through its entry, and
// the parameters take the stored values of the program stepped to. A click
// past the last program leaves the selector's pins at the one kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "editor/controls_project.h"
#include "qx_vst/controls/patch_selector.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/shell/qx_vst_editor.h"
#include "qx_vst/panel/views.h"
#include "shell/shell_rig.h"
#include "support/project_builder.h"
#include "tools/qx_editor_core.h"
#include "tools/qx_host_core.h"
// Xlib's macros last.
#include "editor/editor_rig.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

constexpr int32_t IN = qx::DR_IN, OUT = qx::DR_OUT;
constexpr int32_t kButton = 24;

std::string BuildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path().string(); }

// A GUI plug of module m: the builder's plug k takes GUI pin `id`.
void GuiPlug(ProjectBuilder& p, int m, int k, int32_t id, const wchar_t* name, uint32_t flags)
{
    PinRecord& pin = p.plugs[(size_t)p.plug(m, k)].pin;
    pin.pinId = id;
    pin.name = name;
    pin.flags |= 0x400 | flags;
}

std::vector<uint8_t> SelectorProject()
{
    ProjectBuilder p = DemoSynth();
    // DSP pins 0 and 1, then GUI "Program" (0) and "I" (4).
    const int selector = p.add(L"QX Patch Automator", {{IN, qx::DT_ENUM, L"-1"},
                                                       {IN, qx::DT_MIDI, L""},
                                                       {IN, qx::DT_INT, L""},
                                                       {IN, qx::DT_BOOL, L""}},
                               0, "CUG2");
    p.modules[(size_t)selector].tail = [](ProjectWriter& w) { w.cug2Tail({10, 10, 10, 10}); };
    GuiPlug(p, selector, 2, 0, L"Program", 0x200100);
    GuiPlug(p, selector, 3, 4, L"I", 0x100);
    // "Image2": "Filename" (1) and "Mouse Down" out (5).
    const int button = p.add(L"Image2", {{IN, qx::DT_TEXT, L"knob_med"}, {OUT, qx::DT_BOOL, L""}}, 0, "CUG2");
    GuiPlug(p, button, 0, 1, L"Filename", 0x10);
    GuiPlug(p, button, 1, 5, L"Mouse Down", 0x100);
    p.modules[(size_t)button].tail = [](ProjectWriter& w) { w.cug2Tail({40, 40, 40 + kButton, 40 + kButton}); };
    p.wire(button, 1, selector, 3);
    // A slider whose parameter stores program p's value as p volts.
    const int slider = p.add(L"Slider", SliderModulePins(L"3"));
    p.modules[(size_t)slider].name = L"Level";
    PlaceOnPanel(p, slider, "Ctl_Slider", {120, 40, 120 + kButton, 40 + kButton});
    BindSliderParameter(p, slider, L"Level", 0.0f);
    for (int program = 1; program < 8; ++program)
        p.parameters.back().programValues.push_back((float)program);

    ProjectFileHeader header;
    header.pluginId = L"QxPs";
    header.panelWidth = 200;
    header.panelHeight = 120;
    header.programCount = 8;
    SkinRecord skin;
    skin.images.push_back(SolidStrip(L"knob_med", kButton, kButton, 2, &KnobFrameColour, 2)); // a push button
    header.skins.push_back(skin);
    return WriteProjectFile(header, p);
}

int32_t ParameterIndex(HostedPlugin& p, const std::string& name)
{
    for (int32_t i = 0; i < p.effect()->numParams; ++i)
    {
        char text[64] = {};
        p.dispatch(qx::vst2::effGetParamName, i, 0, text);
        if (name == text)
            return i;
    }
    return -1;
}

class PatchSelectorEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!x.display)
            GTEST_SKIP() << "no Xvfb display from the fixture";
    }
    TestDisplay x;
};

} // namespace

TEST_F(PatchSelectorEditor, AButtonWiredToIStepsTheHostsProgramOnEachClickUpToTheLast)
{
    PackedCopy packed(BuildDir() + "/qx_vst/shell/qx_vst.so", SelectorProject());
    HostedPlugin p;
    ASSERT_TRUE(p.load(packed.path)) << p.error();
    ASSERT_EQ(p.dispatch(qx::vst2::effGetProgram), 0);
    p.dispatch(qx::vst2::effSetProgram, 0, 5);
    ASSERT_EQ(p.dispatch(qx::vst2::effGetProgram), 5);
    const int32_t level = ParameterIndex(p, "Level");
    ASSERT_GE(level, 0);
    auto parameter = [&] { return p.effect()->getParameter(p.effect(), level); };
    EXPECT_NEAR(parameter(), 0.5f, 1e-4f);

    X11EditorWindow host;
    std::string error;
    ASSERT_TRUE(host.open(p.effect(), XvfbDisplay(), error)) << error;
    PanelImage image;
    ASSERT_TRUE(IdleUntil(p.effect(), [&] { return host.capture(image) && KnobFrameOf(image.pixels[52 * 200 + 52]) >= 0; }))
        << "the button is not drawn";

    x.click(52, 52);
    EXPECT_TRUE(IdleUntil(p.effect(), [&] { return p.dispatch(qx::vst2::effGetProgram) == 6; }))
        << p.dispatch(qx::vst2::effGetProgram);
    EXPECT_NEAR(parameter(), 0.6f, 1e-4f);
    x.click(52, 52);
    EXPECT_TRUE(IdleUntil(p.effect(), [&] { return p.dispatch(qx::vst2::effGetProgram) == 7; }));
    EXPECT_NEAR(parameter(), 0.7f, 1e-4f);
    // The plug-in has 8 programs: a click at the last asks for one it refuses.
    x.click(52, 52);
    for (int i = 0; i < 20; ++i)
        p.dispatch(qx::vst2::effEditIdle);
    EXPECT_EQ(p.dispatch(qx::vst2::effGetProgram), 7);
    EXPECT_NEAR(parameter(), 0.7f, 1e-4f);
    p.dispatch(qx::vst2::effEditClose);
}

TEST_F(PatchSelectorEditor, AProgramPastTheLastLeavesTheSelectorsPinsAtTheOneKept)
{
    ProjectPlugin plugin(SelectorProject());
    ASSERT_FALSE(plugin.failed);
    plugin.dispatch(qx::vst2::effSetProgram, 0, 6);
    X11EditorWindow host;
    std::string error;
    ASSERT_TRUE(host.open(plugin.effect, XvfbDisplay(), error)) << error;
    // The selector the panel built for the project's "QX Patch Automator".
    qx::CPatchSelDecorator* selector = nullptr;
    std::vector<qx::CVisualOb*> todo{&plugin.vst->getEditorObject()->getView()};
    while (!todo.empty() && !selector)
    {
        qx::CVisualOb* v = todo.back();
        todo.pop_back();
        selector = dynamic_cast<qx::CPatchSelDecorator*>(v);
        std::unique_ptr<qx::it_visual_ob> it(v->createChildIterator());
        for (it->First(); !it->IsDone(); it->Next())
            todo.push_back(it->CurrentItem());
    }
    ASSERT_TRUE(selector);
    EXPECT_EQ(selector->getProgramIn().getValue(), 6);
    PanelImage image;
    ASSERT_TRUE(IdleUntil(plugin.effect, [&] { return host.capture(image) && KnobFrameOf(image.pixels[52 * 200 + 52]) >= 0; }))
        << "the button is not drawn";

    x.click(52, 52);
    ASSERT_TRUE(IdleUntil(plugin.effect, [&] { return plugin.dispatch(qx::vst2::effGetProgram) == 7; }));
    EXPECT_EQ(selector->getProgramOut().getValue(), 7);
    // Program 8 is not the plug-in's: refused, and shown as refused nowhere.
    x.click(52, 52);
    for (int i = 0; i < 20; ++i)
        plugin.dispatch(qx::vst2::effEditIdle);
    EXPECT_EQ(plugin.dispatch(qx::vst2::effGetProgram), 7);
    EXPECT_EQ(selector->getProgramIn().getValue(), 7);
    EXPECT_EQ(selector->getProgramOut().getValue(), 7);
    // And the next click asks for 8 again, refused again.
    x.click(52, 52);
    for (int i = 0; i < 20; ++i)
        plugin.dispatch(qx::vst2::effEditIdle);
    EXPECT_EQ(selector->getProgramOut().getValue(), 7);
    plugin.dispatch(qx::vst2::effEditClose);
}
