// A project whose sub-patch shows its controls on the root's panel, through
// the effect's entry in a real X11 window: a knob module added to the
// sub-patch while the editor is open (as the document adds a module: placed,
// given its handle, then announced by its container) appears in the
// sub-patch's controls group, moves its own parameter when dragged, is
// rebuilt in place when renamed, and goes when it is deleted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/controls_project.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/document/project/quillex_doc.h"
#include "qx_vst/panel/frames/control_group_auto_size.h"
#include "qx_vst/panel/views.h"
#include "qx_vst/registry/module_info.h"
#include "qx_vst/registry/module_registry.h"
#include "support/project_builder.h"
// Xlib's macros last.
#include "editor/project_editor_rig.h"

using namespace qx;
using namespace qx::host;
using namespace qx::test;

namespace {

constexpr int32_t kWidth = 320, kHeight = 200;

// The root's panel: the sub-patch's frame at (20, 20); inside, one knob.
std::vector<uint8_t> SubPatchProject()
{
    ProjectBuilder p;
    const int sub = p.controlsOnParentContainer({20, 20, 200, 120});
    p.modules[(size_t)sub].name = L"Voice";
    const int knob = p.add(L"Slider", SliderModulePins(L"1"), sub);
    p.modules[(size_t)knob].name = L"First";
    PlaceOnPanel(p, knob, "Ctl_Slider", {10, 10, 10 + kKnobSize, 10 + kKnobSize + 14});
    BindSliderParameter(p, knob, L"First", 2.0f);

    ProjectFileHeader header;
    header.pluginId = L"QxSm";
    header.panelWidth = kWidth;
    header.panelHeight = kHeight;
    SkinRecord skin;
    // A new "Slider" is a vertical slider: its strip in the knob's colours.
    skin.images.push_back(SolidStrip(L"vslider_med", kKnobSize, kKnobSize, kKnobFrames, &KnobFrameColour, 0));
    header.skins.push_back(skin);
    return WriteProjectFile(header, p);
}

class SubPatchEditor : public ProjectEditorTest
{
protected:
    void SetUp() override
    {
        OpenEditor(SubPatchProject());
        if (IsSkipped() || HasFatalFailure())
            return;
        root = plugin->vst->getApp().getDocument()->findRootContainer();
        ASSERT_TRUE(root);
        for (CDocOb* c : root->getChildren())
            if (auto* k = dynamic_cast<CContainer*>(c))
                sub = k;
        ASSERT_TRUE(sub);
    }
    void idle(int n)
    {
        for (int i = 0; i < n; ++i)
            window.idle();
    }
    int32_t frameAt(Point p)
    {
        PanelImage image;
        if (!window.capture(image) || p.x < 0 || p.y < 0 || p.x >= image.width || p.y >= image.height)
            return -1;
        return KnobFrameOf(image.pixels[(size_t)(p.y * image.width + p.x)]);
    }
    control_group_auto_size* group()
    {
        const auto groups = FindAllVisuals<control_group_auto_size>(&editor->getView());
        return groups.size() == 1 ? groups[0] : nullptr;
    }
    control_frame_grab* frameOf(CDocOb* module)
    {
        control_group_auto_size* g = group();
        for (control_frame_grab* f :
             g ? FindAllVisuals<control_frame_grab>(g) : std::vector<control_frame_grab*>{})
            if (f->getDocObject() == module)
                return f;
        return nullptr;
    }
    // The middle of the module's strip: below its title, in the window.
    Point knobCentre(CDocOb* module)
    {
        control_frame_grab* f = frameOf(module);
        if (!f)
            return {-1, -1};
        const Rect r = f->getRect();
        return f->getParent()->mapToWindow(r.left + r.width() / 2, r.bottom - 8 - kKnobSize / 2);
    }

    CContainer* root = nullptr;
    CContainer* sub = nullptr;
};

} // namespace

TEST_F(SubPatchEditor, AModuleAddedToTheSubPatchAppearsWorksIsRebuiltAndGoes)
{
    ASSERT_TRUE(group()) << "the sub-patch shows no controls on the panel";
    CUG* first = nullptr;
    for (CDocOb* c : sub->getChildren())
        if (c->getName() == L"First")
            first = dynamic_cast<CUG*>(c);
    ASSERT_TRUE(first);
    ASSERT_TRUE(idleUntil([&] { return frameAt(knobCentre(first)) >= 0; })) << "the first knob is not drawn";
    const Size before = group()->getRect().size();

    // Added as the document adds a module.
    Module_Info* slider = ModuleRegistry::instance().getModuleInfo(L"Slider");
    ASSERT_TRUE(slider);
    auto* added = dynamic_cast<CUG*>(slider->CreateDocObject());
    ASSERT_TRUE(added);
    added->setName(L"Added");
    added->setRect(kViewPanel, {80, 10, 80 + kKnobSize, 10 + kKnobSize + 14});
    added->setParent(sub);
    added->Activate(false);
    sub->AddChild(added);

    ASSERT_TRUE(frameOf(added)) << "no visuals for the added module";
    EXPECT_TRUE(frameOf(added)->isOpen());
    EXPECT_GT(group()->getRect().width(), before.cx) << "the group fits its new control";
    const Point at = knobCentre(added);
    ASSERT_TRUE(idleUntil([&] { return frameAt(at) >= 0; })) << "the added knob is not drawn";
    EXPECT_EQ(frameAt(at), 0) << "at its parameter's default";

    // It works: dragging it moves its own parameter and its frame.
    PatchParameter_base* p = root->getPatchManager()->getParameter(added, 0);
    ASSERT_TRUE(p);
    x.move(at.x, at.y);
    x.button(1, true);
    idle(3);
    x.move(at.x, at.y - 20);
    x.button(1, false);
    EXPECT_TRUE(idleUntil([&] { return frameAt(at) > 0; })) << "the dragged knob did not move";
    EXPECT_GT(p->getNormalized(-1, 0), 0.0f);

    // Renamed (NOTIFY_CHILD_CHANGED): rebuilt, still there and still working.
    added->setName(L"Renamed");
    ASSERT_TRUE(frameOf(added));
    EXPECT_TRUE(idleUntil([&] { return frameAt(at) > 0; }));

    // Deleted: its frame goes, the first knob stays.
    added->Delete();
    EXPECT_EQ(frameOf(added), nullptr);
    EXPECT_TRUE(idleUntil([&] { return frameAt(at) < 0; })) << "the deleted knob is still drawn";
    EXPECT_GE(frameAt(knobCentre(first)), 0);
    EXPECT_EQ(group()->getRect().size(), before);
}
