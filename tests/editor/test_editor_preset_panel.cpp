// The preset panel of a project whose root holds a "QX Patch Automator",
// through the effect's entry in a real X11 window: the project's structure
// view (opened as a view over the editor's panel) shows the root's box with
// its preset panel; a click on the triangle and a program chosen from the
// list change the host's current program and the rendered level; a click on
// EDIT opens the root's panel view over the panel, whose scroll bar's
// arrow, held, steps on under the injected clock.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "editor/controls_project.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/project/quillex_doc.h"
#include "qx_vst/panel/context_menu.h"
#include "qx_vst/panel/group.h"
#include "qx_vst/panel/preset_panel.h"
#include "qx_vst/panel/view_frame.h"
#include "qx_vst/platform/menu/popup_menu.h"
#include "qx_vst/platform/timer/ui_clock.h"
#include "support/image_compare.h"
#include "support/project_builder.h"
// Xlib's macros last.
#include "editor/project_editor_rig.h"

using namespace qx;
using namespace qx::host;
using namespace qx::test;

namespace {

constexpr int32_t kWidth = 320, kHeight = 200;
constexpr int32_t kPrograms = 8;
constexpr int32_t kBlock = 256;

// A 1 kHz tone at the level of a knob whose parameter stores program p as
// p + 1 volts; the root holds the patch automator, so its 8 programs are
// the host's.
std::vector<uint8_t> PresetProject()
{
    const int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE;
    ProjectBuilder p;
    const int out = p.boundary(0, OUT, AUDIO).second;
    const int automator = p.add(L"QX Patch Automator", {{IN, DT_ENUM, L"-1"}, {IN, DT_MIDI, L""}}, 0, "CUG2");
    p.modules[(size_t)automator].tail = [](ProjectWriter& w) { w.cug2Tail({10, 10, 10, 10}); };
    const int tone = p.add(L"1 KHz Tone", {{OUT, AUDIO, L""}});
    const int level = p.add(L"Level Adj", {{IN, AUDIO, L"8"}, {IN, AUDIO, L"8"}, {OUT, AUDIO, L"0"}});
    const int knob = p.add(L"Slider", SliderModulePins(L"3"));
    p.modules[(size_t)knob].name = L"Volume";
    PlaceOnPanel(p, knob, "Ctl_Slider", {40, 40, 40 + kKnobSize, 40 + kKnobSize + 14});
    BindSliderParameter(p, knob, L"Volume", 1.0f);
    for (int program = 1; program < kPrograms; ++program)
        p.parameters.back().programValues.push_back((float)program + 1.0f);
    // A knob far below the panel's bottom: a view of the panel scrolls.
    const int spare = p.add(L"Slider", SliderModulePins(L"3"));
    p.modules[(size_t)spare].name = L"Spare";
    PlaceOnPanel(p, spare, "Ctl_Slider", {200, 300, 200 + kKnobSize, 300 + kKnobSize + 14});
    BindSliderParameter(p, spare, L"Spare", 0.0f);
    p.wire(tone, 0, level, 0);
    p.wire(knob, 6, level, 1);
    p.connect(p.plug(level, 2), out);
    p.modules[0].name = L"Strings";

    ProjectFileHeader header;
    header.pluginId = L"QxPp";
    header.panelWidth = kWidth;
    header.panelHeight = kHeight;
    header.programCount = kPrograms;
    SkinRecord skin;
    skin.images.push_back(SolidStrip(L"knob_med", kKnobSize, kKnobSize, kKnobFrames, &KnobFrameColour, 0));
    skin.fonts = [](ProjectWriter& w) {
        SkinFontRecord tty;
        tty.category = L"tty";
        tty.face = L"Arial";
        tty.size = 10;
        tty.textColour = 0x00105010; // dark green on the box's grey
        SkinFontRecord title;
        title.category = L"control_label";
        title.face = L"Arial";
        title.size = 11;
        title.textColour = 0x00E0E0E0;
        w.fontCategories({tty, title});
    };
    header.skins.push_back(skin);
    return WriteProjectFile(header, p);
}

// Output 0's RMS over `blocks` blocks rendered now.
float Rms(ProjectPlugin& plugin, int blocks)
{
    Buffers out(2, kBlock);
    double sum = 0;
    for (int b = 0; b < blocks; ++b)
    {
        plugin.replacing(out, kBlock);
        for (float v : out.channels[0])
            sum += (double)v * v;
    }
    return (float)std::sqrt(sum / (double)(blocks * kBlock));
}

class PresetPanelEditor : public ProjectEditorTest
{
protected:
    void SetUp() override
    {
        OpenEditor(PresetProject(), [](ProjectPlugin& p) {
            p.dispatch(vst2::effSetSampleRate, 0, 0, nullptr, 44100.0f);
            p.dispatch(vst2::effSetBlockSize, 0, kBlock);
        });
        if (IsSkipped() || HasFatalFailure())
            return;
        doc = plugin->vst->getApp().getDocument();
        root = doc->findRootContainer();
        ASSERT_TRUE(root);
        ASSERT_TRUE(root->holdsPatchAutomator());
    }
    platform::WindowHost* host() { return editor->getView().getWindowHost(); }
    PresetPanelVisual* presetOf(CVisualOb* tree)
    {
        const std::vector<PresetPanelVisual*> found = FindAllVisuals<PresetPanelVisual>(tree);
        return found.empty() ? nullptr : found.front();
    }
    // Item k of the list open now, in the window.
    Point itemCentre(int32_t k)
    {
        const platform::PopupMenuState state = platform::getPopupMenuState(host());
        const platform::PopupLayout layout = platform::LayoutPopupMenu(getContextMenuBuilder().popupMenu());
        if (state.levels.empty() || (size_t)k >= layout.items.size())
            return {-1, -1};
        const Rect item = layout.items[(size_t)k].offset(state.levels[0].left, state.levels[0].top);
        return {item.left + item.width() / 2, item.top + item.height() / 2};
    }

    CQuillexDocVST* doc = nullptr;
    CContainer* root = nullptr;
};

} // namespace

TEST_F(PresetPanelEditor, TheStructureViewShowsTheRootsPresetPanelWhoseListAndEditWork)
{
    Rms(*plugin, 20);
    const float first = Rms(*plugin, 16);
    ASSERT_GT(first, 0.01f) << "the tone does not sound";
    ASSERT_EQ(plugin->dispatch(vst2::effGetProgram), 0);

    CContainer* top = doc->getTopObject();
    ASSERT_TRUE(top);
    CQuillexViewFrame* structure = editor->OpenObjectView(top, kViewStructure, top->getName());
    ASSERT_TRUE(structure);
    PresetPanelVisual* preset = presetOf(structure);
    ASSERT_TRUE(preset) << "the root's box has no preset panel";
    ASSERT_EQ(preset->getModule(), root);
    const Point o = preset->mapToWindow(0, 0);
    ASSERT_TRUE(idleUntil([&] {
        return pixelAt(o + Point{122, 4}) == kPresetTriangleBrush;
    })) << "the triangle is not drawn";
    EXPECT_EQ(pixelAt(o + Point{118, 2}), kPresetTrianglePen);

    // The view as painted: the box, its title, the program and EDIT.
    PanelImage image;
    ASSERT_TRUE(window.capture(image));
    EXPECT_TRUE(MatchesReference("preset_panel", SurfaceOf(image.pixels, image.width, image.height),
                                 std::string(QX_SOURCE_DIR) + "/tests/editor/reference/preset_panel.png",
                                 ImageTolerance{8, 0.004, 255}));

    // The triangle opens the list of the host's programs; "4:..." selects program 3.
    x.click(o.x + 122, o.y + 3);
    ASSERT_TRUE(idleUntil([&] { return platform::isPopupMenuOpen(host()); })) << "no program list";
    ASSERT_EQ(getContextMenuBuilder().entries().size(), 128u);
    EXPECT_EQ(getContextMenuBuilder().entries()[3].text, L"4:Patch   4");
    const Point item = itemCentre(3);
    x.click(item.x, item.y);
    EXPECT_TRUE(idleUntil([&] { return plugin->dispatch(vst2::effGetProgram) == 3; }))
        << plugin->dispatch(vst2::effGetProgram);
    EXPECT_EQ(root->getCurrentProgram(), 3);
    Rms(*plugin, 30);
    const float fourth = Rms(*plugin, 16);
    EXPECT_NEAR(fourth / first, 4.0f, 0.05f) << first << " -> " << fourth;
    EXPECT_TRUE(idleUntil([&] { return root->getPresetPanelText() == L"4 Patch   4"; }));

    // EDIT opens the root's panel view over the editor's panel, titled with its name.
    const DocRect edit = root->getEditRect();
    ASSERT_GT(edit[2] - edit[0], 0);
    x.click(o.x + (edit[0] + edit[2]) / 2, o.y + (edit[1] + edit[3]) / 2);
    CQuillexViewFrame* panel = nullptr;
    EXPECT_TRUE(idleUntil([&] {
        for (const auto& f : editor->getViewFrames())
            if (f->getDocObject() == root && f->getViewKind() == kViewPanel)
                panel = f.get();
        return panel != nullptr;
    })) << "no panel view opened";
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->getTitle(), L"Strings");
    const Rect placed = panel->getWindowRect();
    EXPECT_TRUE(idleUntil([&] {
        return pixelAt({placed.right - 30, placed.top + 2}) == CQuillexViewFrame::kTitlePixel;
    }));
    // Its knob shows program 3's value (4 V of 10: frame 25).
    control_frame_grab* knobFrame = nullptr;
    {
        std::vector<CVisualOb*> todo{panel};
        while (!todo.empty())
        {
            CVisualOb* v = todo.back();
            todo.pop_back();
            if (auto* f = dynamic_cast<control_frame_grab*>(v);
                f && f->getDocObject() && f->getDocObject()->getName() == L"Volume")
                knobFrame = f;
            std::unique_ptr<it_visual_ob> it(v->createChildIterator());
            for (it->First(); !it->IsDone(); it->Next())
                todo.push_back(it->CurrentItem());
        }
    }
    ASSERT_TRUE(knobFrame);
    const Rect kr = knobFrame->getRect();
    const Point knob =
        knobFrame->getParent()->mapToWindow(kr.left + kr.width() / 2, kr.bottom - 8 - kKnobSize + 4);
    EXPECT_TRUE(idleUntil([&] { return KnobFrameOf(pixelAt(knob)) == 25; })) << KnobFrameOf(pixelAt(knob));

    // A held arrow of the view's scroll bar steps on: after 400 ms, then every 50 ms.
    ScrollDecorator* scroll = nullptr;
    {
        std::vector<CVisualOb*> todo{panel};
        while (!todo.empty() && !scroll)
        {
            CVisualOb* v = todo.back();
            todo.pop_back();
            scroll = dynamic_cast<ScrollDecorator*>(v);
            std::unique_ptr<it_visual_ob> it(v->createChildIterator());
            for (it->First(); !it->IsDone(); it->Next())
                todo.push_back(it->CurrentItem());
        }
    }
    ASSERT_TRUE(scroll);
    ASSERT_TRUE(scroll->isBarUsable(platform::SB_VERT));
    const Rect sw = scroll->getWindowRect();
    const Point arrow = scroll->getWnd().getParent()->clientToScreen(
        {sw.right - 8, sw.bottom - (scroll->isBarUsable(platform::SB_HORZ) ? 16 : 0) - 8});
    platform::SetUiTimeForTest(100000);
    const int32_t step = ScrollDecorator::kLineStep;
    x.move(arrow.x, arrow.y);
    x.button(1, true);
    EXPECT_TRUE(idleUntil([&] { return scroll->getScrollPos().y == step; })) << scroll->getScrollPos().y;
    for (int i = 0; i < 5; ++i)
        window.idle();
    EXPECT_EQ(scroll->getScrollPos().y, step) << "no repeat before 400 ms";
    platform::AdvanceUiTimeForTest(400);
    EXPECT_TRUE(idleUntil([&] { return scroll->getScrollPos().y == 2 * step; }));
    platform::AdvanceUiTimeForTest(50);
    EXPECT_TRUE(idleUntil([&] { return scroll->getScrollPos().y == 3 * step; }));
    x.button(1, false);
    for (int i = 0; i < 5; ++i)
        window.idle();
    platform::AdvanceUiTimeForTest(400);
    for (int i = 0; i < 5; ++i)
        window.idle();
    EXPECT_EQ(scroll->getScrollPos().y, 3 * step) << "released: it stops";
    platform::ReleaseUiTimeForTest();

    // Its close box closes it.
    const Rect box = panel->getCloseBoxRect();
    const Point close = panel->clientToScreen({box.left + 4, box.top + 4});
    x.click(close.x, close.y);
    EXPECT_TRUE(idleUntil([&] { return editor->getViewFrames().size() == 1; }));
    plugin->dispatch(vst2::effEditClose);
    EXPECT_TRUE(editor->getViewFrames().empty());
}
