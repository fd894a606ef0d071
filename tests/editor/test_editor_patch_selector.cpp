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
#include "qx_vst/controls/gui_modules/patch_selector.h"
#include "support/patch_fixture.h"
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

constexpr int32_t kButton = 24;

std::string BuildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path().string(); }

std::vector<uint8_t> SelectorProject()
{
    // A push button: two solid frames.
    const ImageFolder skin({SolidStrip(L"knob_med", kButton, kButton, 2, &KnobFrameColour, 2)});
    return PatchFixture("patch_selector", skin.path);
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
    ASSERT_TRUE(IdleUntil(p.effect(), [&] {
        return host.capture(image) && KnobFrameOf(image.pixels[52 * 200 + 52]) >= 0;
    })) << "the button is not drawn";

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
    ASSERT_TRUE(IdleUntil(plugin.effect, [&] {
        return host.capture(image) && KnobFrameOf(image.pixels[52 * 200 + 52]) >= 0;
    })) << "the button is not drawn";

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
