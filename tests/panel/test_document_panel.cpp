// The panel built from the document: a frame per module at its stored rect
// with its title (or three blanks), modules that draw their own face or show
// on a switch, a sub-patch's controls on its parent's panel, and the GUI
// pins of test visuals linked along the wires: directly between two panel
// visuals, through a converter or a splitter to a module without one.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/gui/gui_converters.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/panel/container_panel.h"
#include "qx_vst/panel/document_panel.h"
#include "qx_vst/panel/frames/border.h"
#include "qx_vst/panel/frames/control_group_auto_size.h"
#include "qx_vst/panel/frames/module_title.h"
#include "qx_vst/panel/context_menu.h"
#include "qx_vst/panel/patch_automation_decorator.h"
#include "qx_vst/panel/preset_panel.h"
#include "qx_vst/panel/view_frame.h"
#include "qx_vst/panel/views.h"
#include "qx_vst/platform/menu/popup_menu.h"
#include "qx_vst/registry/module_info.h"
#include "panel/tree_probes.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr uint32_t UI = IO_UI_COMMUNICATION;
constexpr uint32_t SDK2 = IO_SDK2_GUI_PIN | IO_UI_COMMUNICATION;

struct PinSpec
{
    int32_t id;
    const wchar_t* name;
    int32_t direction, datatype;
    const wchar_t* defaultText;
    uint32_t flags;
};

// Descriptions live until the process ends: documents keep plain pointers.
Module_Info* Describe(const wchar_t* id, uint32_t typeFlags, const std::vector<PinSpec>& pins)
{
    static std::vector<std::unique_ptr<Module_Info>> kept;
    auto* info = kept.emplace_back(std::make_unique<Module_Info>(std::wstring(id))).get();
    info->addFlags(typeFlags);
    for (const PinSpec& p : pins)
        info->AddGuiPin(new InterfaceObject(
            p.id, InternalPin{p.name, p.direction, p.datatype, p.defaultText, L"", p.flags, L""}));
    return info;
}

Module_Info* SliderInfo(const wchar_t* showTitle = L"1")
{
    static std::map<std::wstring, Module_Info*> made;
    Module_Info*& info = made[showTitle ? showTitle : L"none"];
    if (!info)
    {
        std::vector<PinSpec> pins{{0, L"In", DR_IN, DT_FLOAT, L"0", UI},
                                  {1, L"Out", DR_OUT, DT_FLOAT, L"", UI}};
        if (showTitle)
            pins.push_back({2, L"Show Title On Panel", DR_IN, DT_BOOL, showTitle, UI});
        info = Describe(L"Test Slider", MI_DISPLAY_ON_PANEL | MI_DISPLAY_ON_STRUCTURE, pins);
    }
    return info;
}

Module_Info* SwitchedInfo(const wchar_t* show)
{
    static std::map<std::wstring, Module_Info*> made;
    Module_Info*& info = made[show];
    if (!info)
        info = Describe(L"Test Switched", MI_DISPLAY_ON_PANEL | MI_PANEL_PIN_SWITCH,
                        {{0, L"Show On Panel", DR_IN, DT_BOOL, show, UI}});
    return info;
}

// A module of the older interface that has no panel visual: its GUI plugs
// carry GUI values of their own.
Module_Info* SinkInfo()
{
    static Module_Info* info = Describe(L"Test Sink", MI_DISPLAY_ON_STRUCTURE,
                                        {{0, L"Out", DR_OUT, DT_FLOAT, L"2.5", SDK2},
                                         {1, L"In", DR_IN, DT_FLOAT, L"", SDK2},
                                         {2, L"Flag", DR_IN, DT_BOOL, L"", SDK2}});
    return info;
}

Module_Info* ContainerInfo(const wchar_t* onParent)
{
    static std::map<std::wstring, Module_Info*> made;
    Module_Info*& info = made[onParent];
    if (!info)
        info = Describe(L"Test Container", MI_DISPLAY_ON_PANEL | MI_DISPLAY_ON_STRUCTURE,
                        {{0, L"Controls on Parent", DR_OUT, DT_BOOL, L"", UI},
                         {1, L"Controls on Module", DR_IN, DT_BOOL, L"0", UI},
                         {2, L"Controls on Parent", DR_IN, DT_BOOL, onParent, UI}});
    return info;
}

// A test visual with GUI pins: records which pin changed.
class PinFace : public CPaintObject, public HasGuiPins
{
public:
    explicit PinFace(CDocOb* doc) : CPaintObject(doc) {}
    Size getPreferredSize(int32_t, int32_t) override
    {
        storedSize_ = {40, 20};
        return storedSize_;
    }
    void OnGuiPinValueChanged(int index, int) override { heard.push_back(index); }

    float read(int index)
    {
        IGuiPin* p = findPin(index);
        if (!p)
            return -1.0f;
        void* data = nullptr;
        int32_t size = 0;
        p->getValueRaw(&data, &size, 0);
        float v = 0.0f;
        std::memcpy(&v, data, std::min<int32_t>(size, 4));
        std::free(data);
        return v;
    }
    void write(int index, float v) { findPin(index)->setValueRaw(&v, 4, 0); }

    std::vector<int> heard;
};

// A panel module whose content is one PinFace.
class FaceModule : public CUG
{
public:
    FaceModule(Module_Info* info, DocRect rect) : CUG(info), rect_(rect) {}
    DocRect getRect(int32_t kind) const override { return kind == kViewPanel ? rect_ : CUG::getRect(kind); }
    void CreateVisual(CVisualOb* target, GuiPinMap& pins) override
    {
        face = new PinFace(this);
        ++builds;
        target->AddOwnedChild(face);
        qx::AttachGuiPins(*this, target, face, pins);
    }
    PinFace* face = nullptr;
    int builds = 0;

private:
    DocRect rect_;
};

class SubPatch : public CContainer
{
public:
    SubPatch(Module_Info* info, DocRect rect) : CContainer(info), rect_(rect) {}
    DocRect getRect(int32_t kind) const override
    {
        return kind == kViewPanel ? rect_ : CContainer::getRect(kind);
    }

private:
    DocRect rect_;
};

std::vector<CVisualOb*> Children(CVisualOb* node)
{
    std::vector<CVisualOb*> out;
    std::unique_ptr<it_visual_ob> it(node->createChildIterator());
    for (it->First(); !it->IsDone(); it->Next())
        out.push_back(it->CurrentItem());
    return out;
}

template <typename T> std::vector<T*> Find(CVisualOb* node)
{
    std::vector<T*> out;
    for (CVisualOb* c : Children(node))
        if (auto* t = dynamic_cast<T*>(c))
            out.push_back(t);
    return out;
}

// Every visual of type T below a node, depth first.
template <typename T> std::vector<T*> FindDeep(CVisualOb* node)
{
    std::vector<T*> out;
    for (CVisualOb* c : Children(node))
    {
        if (auto* t = dynamic_cast<T*>(c))
            out.push_back(t);
        for (T* d : FindDeep<T>(c))
            out.push_back(d);
    }
    return out;
}

// A document that records the panels its objects ask it to open.
struct PanelsDoc : CQuillexDocBase
{
    struct Opened
    {
        CDocOb* object;
        int32_t kind;
        std::wstring title;
    };
    void OpenPanel(CDocOb* object, int32_t kind, const std::wstring& title, int32_t) override
    {
        opened.push_back({object, kind, title});
    }
    std::vector<Opened> opened;
};

struct Rig
{
    PanelsDoc doc;
    CContainer root;
    CQuillexViewVST view;

    Rig()
    {
        resetVisualState();
        root.setDocument(&doc);
        doc.getRegistry().RegisterNew(&root);
        root.Activate(false);
    }
    ~Rig() { close(); }
    template <typename M> M* add(M* m, CContainer* in = nullptr)
    {
        (in ? in : &root)->AddChild(m);
        doc.getRegistry().RegisterNew(m);
        m->Activate(false);
        return m;
    }
    FaceModule* slider(DocRect r, const wchar_t* showTitle = L"1", CContainer* in = nullptr)
    {
        return add(new FaceModule(SliderInfo(showTitle), r), in);
    }
    // As a module joins a document in use: given its place and its handle
    // first, then announced by its container.
    FaceModule* liveSlider(DocRect r, CContainer* in)
    {
        auto* m = new FaceModule(SliderInfo(L"1"), r);
        m->setParent(in);
        m->Activate(false);
        in->AddChild(m);
        return m;
    }
    void wire(CUG* a, int32_t outId, CUG* b, int32_t inId, CContainer* in = nullptr)
    {
        (in ? in : &root)->ConnectPlugs(a->findPlugById(outId), b->findPlugById(inId));
    }
    CMyView* build()
    {
        close();
        view.setDocObject(&root);
        BuildContainerPanel(root, view);
        auto* automation = static_cast<PatchAutomationDecorator_ui*>(view.getPanelRoot());
        return Find<CMyView>(automation->getChild()).at(0);
    }
    void close()
    {
        view.Close();
        view.DeleteOwnedChildren();
    }
};

// The module's frame on a view and what is in it.
control_frame_grab* FrameOf(CVisualOb* view, CDocOb* module)
{
    for (auto* f : Find<control_frame_grab>(view))
        if (f->getDocObject() == module)
            return f;
    return nullptr;
}

} // namespace

TEST(DocumentPanel, EachModuleGetsAFrameAtItsRectWithItsTitleAboveItsContent)
{
    Rig r;
    FaceModule* a = r.slider({10, 10, 50, 30});
    a->setName(L"Cutoff");
    FaceModule* b = r.slider({100, 10, 140, 30}, L"0");
    FaceModule* c = r.slider({200, 10, 240, 30}, nullptr); // no title plug: no title
    CUG* sink = r.add(new CUG(SinkInfo()));                // not on panels
    a->setSelected(true, false);
    CMyView* panel = r.build();

    ASSERT_EQ(Find<control_frame_grab>(panel).size(), 3u);
    EXPECT_EQ(Children(panel).size(), 3u);
    EXPECT_EQ(FrameOf(panel, sink), nullptr);
    control_frame_grab* fa = FrameOf(panel, a);
    ASSERT_TRUE(fa);
    EXPECT_EQ(fa->getRect(), (Rect{2, 2, 58, 38}));
    EXPECT_TRUE(fa->isSelected());
    EXPECT_FALSE(FrameOf(panel, b)->isSelected());
    EXPECT_FALSE(fa->getFlags() & VF_FILL); // only inside a controls group

    // The title stack: flags 0x81100, the title then the content.
    auto* stack = dynamic_cast<CGroupStack*>(fa->getFramedChild());
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->getFlags() & 0x81100u, 0x81100u);
    std::vector<CVisualOb*> rows = Children(stack);
    ASSERT_EQ(rows.size(), 2u);
    auto* title = dynamic_cast<CUGWndTitle*>(rows[0]);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->getText(), L"Cutoff");
    EXPECT_EQ(title->getFontCategory(), L"control_label");
    EXPECT_TRUE(title->getFlags() & VF_NO_HIT);
    EXPECT_TRUE(title->getStyle() & LS_TRANSPARENT);
    EXPECT_TRUE(title->getStyle() & LS_CENTRED);
    EXPECT_EQ(rows[1], a->face);
    a->setName(L"Resonance"); // the title follows the module's name
    EXPECT_EQ(title->getText(), L"Resonance");

    // "Show Title On Panel" at "0": three blanks in the title's place.
    std::vector<CVisualOb*> brows = Children(FrameOf(panel, b)->getFramedChild());
    ASSERT_EQ(brows.size(), 2u);
    EXPECT_EQ(dynamic_cast<CUGWndTitle*>(brows[0]), nullptr);
    auto* blank = dynamic_cast<CMyTextLabel*>(brows[0]);
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->getText(), L"   ");
    EXPECT_TRUE(blank->getFlags() & VF_NO_HIT);
    EXPECT_TRUE(blank->getStyle() & LS_TRANSPARENT);

    // Without the plug and without a shown title: the content in the frame.
    EXPECT_EQ(FrameOf(panel, c)->getFramedChild(), c->face);

    // Every visual's pins are in the top view's map.
    EXPECT_EQ(r.view.getGuiPinMap().size(), 3u);
    EXPECT_EQ(r.view.getGuiPinMap().at(a->getHandle()), static_cast<HasGuiPins*>(a->face));
}

TEST(DocumentPanel, ModulesOnASwitchShowOnlyWhenItReadsOneAndAreFramedOnlyInAControlsGroup)
{
    Rig r;
    auto* on = r.add(new FaceModule(SwitchedInfo(L"1"), {10, 10, 50, 30}));
    auto* off = r.add(new FaceModule(SwitchedInfo(L"0"), {60, 10, 90, 30}));
    CMyView* panel = r.build();
    ASSERT_TRUE(on->face);
    EXPECT_EQ(on->face->getParent(), panel); // no frame on an ordinary panel
    EXPECT_EQ(FrameOf(panel, on), nullptr);
    EXPECT_EQ(off->face, nullptr); // nothing at all
    EXPECT_EQ(Children(panel).size(), 1u);

    // Inside a sub-patch's controls group: framed, the frame filling (flag 16).
    auto* sub = r.add(new SubPatch(ContainerInfo(L"1"), {0, 100, 200, 200}));
    auto* inner = r.add(new FaceModule(SwitchedInfo(L"1"), {5, 5, 45, 25}), sub);
    auto* slider = r.slider({50, 5, 90, 25}, L"1", sub);
    panel = r.build();
    control_frame_grab* subFrame = FrameOf(panel, sub);
    ASSERT_TRUE(subFrame);
    auto* group = dynamic_cast<control_group_auto_size*>(subFrame->getFramedChild());
    ASSERT_TRUE(group);
    EXPECT_TRUE(group->getFlags() & VF_CENTRE_H);
    control_frame_grab* innerFrame = FrameOf(group, inner);
    ASSERT_TRUE(innerFrame);
    EXPECT_TRUE(innerFrame->getFlags() & VF_FILL);
    EXPECT_EQ(innerFrame->getFramedChild(), inner->face); // no title stack
    EXPECT_TRUE(FrameOf(group, slider)->getFlags() & VF_FILL);
}

TEST(DocumentPanel, ASubPatchShowsItsControlsOnItsParentOnlyWhenAskedOrWired)
{
    Rig r;
    auto* quiet = r.add(new SubPatch(ContainerInfo(L"0"), {0, 0, 100, 60}));
    FaceModule* hidden = r.slider({5, 5, 45, 25}, L"1", quiet);
    CMyView* panel = r.build();
    EXPECT_EQ(FrameOf(panel, quiet), nullptr);
    EXPECT_EQ(hidden->face, nullptr);
    EXPECT_TRUE(Children(panel).empty());

    // Wiring its "Controls on Parent" output to anything shows them, framed.
    CUG* sink = r.add(new CUG(SinkInfo()));
    r.wire(quiet, 0, sink, 2);
    panel = r.build();
    control_frame_grab* frame = FrameOf(panel, quiet);
    ASSERT_TRUE(frame);
    auto* group = dynamic_cast<control_group_auto_size*>(frame->getFramedChild());
    ASSERT_TRUE(group);
    ASSERT_TRUE(hidden->face);
    EXPECT_TRUE(FrameOf(group, hidden));
    // The container's own GUI plugs got pins on the group.
    EXPECT_EQ(r.view.getGuiPinMap().count(quiet->getHandle()), 1u);
    EXPECT_EQ(r.view.getGuiPinMap().count(hidden->getHandle()), 1u);

    // Its input "Controls on Parent" reading "1" shows them too.
    auto* asked = r.add(new SubPatch(ContainerInfo(L"1"), {200, 0, 300, 60}));
    r.slider({5, 5, 45, 25}, L"1", asked);
    panel = r.build();
    EXPECT_TRUE(FrameOf(panel, asked));
}

TEST(DocumentPanel, AnOpenSubPatchGroupBuildsAddedModulesAndTidiesRemovedAndChangedOnes)
{
    Rig r;
    auto* sub = r.add(new SubPatch(ContainerInfo(L"1"), {0, 100, 200, 200}));
    sub->setControlsOnParent(true);
    FaceModule* first = r.slider({10, 10, 50, 30}, L"1", sub);
    CMyView* panel = r.build();
    r.view.setRect({0, 0, 400, 300});
    r.view.setOffscreen(true);
    ASSERT_TRUE(r.view.OpenWindow());
    auto* group = dynamic_cast<control_group_auto_size*>(FrameOf(panel, sub)->getFramedChild());
    ASSERT_TRUE(group);
    ASSERT_TRUE(group->isOpen());
    const Size before = group->getRect().size();

    // 17: built in the group, framed as its other modules, opened, fitted.
    FaceModule* added = r.liveSlider({100, 40, 140, 60}, sub);
    control_frame_grab* frame = FrameOf(group, added);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(added->face);
    EXPECT_TRUE(frame->isOpen());
    EXPECT_TRUE(frame->getFlags() & VF_FILL);
    EXPECT_EQ(frame->getRect(), (Rect{92, 32, 148, 68 + 14})) << "its stored place, its title above";
    EXPECT_GT(group->getRect().width(), before.cx);
    EXPECT_EQ(r.view.getGuiPinMap().at(added->getHandle()), static_cast<HasGuiPins*>(added->face));

    // 25: rebuilt in its place in the order.
    ASSERT_EQ(added->builds, 1);
    static_cast<Notifier*>(sub)->NotifyAll(NOTIFY_CHILD_CHANGED, added);
    ASSERT_EQ(added->builds, 2);
    EXPECT_EQ(Find<control_frame_grab>(group).size(), 2u);
    EXPECT_EQ(Find<control_frame_grab>(group).back()->getDocObject(), added) << "kept after the first";
    EXPECT_TRUE(FrameOf(group, added)->isOpen());
    EXPECT_EQ(r.view.getGuiPinMap().at(added->getHandle()), static_cast<HasGuiPins*>(added->face));

    // 18: the module's frame goes, and its pins leave the panel's map.
    const int32_t handle = added->getHandle();
    added->Delete();
    EXPECT_EQ(Find<control_frame_grab>(group).size(), 1u);
    EXPECT_EQ(r.view.getGuiPinMap().count(handle), 0u);
    EXPECT_EQ(group->getRect().size(), before);
    EXPECT_TRUE(FrameOf(group, first));

    // While the group is hidden a new module's controls go where the others are.
    group->getParentFlagPin().setValue(false, nullptr);
    ASSERT_FALSE(group->isShown());
    FaceModule* late = r.liveSlider({10, 40, 50, 60}, sub);
    ASSERT_TRUE(FrameOf(group, late));
    EXPECT_GE(FrameOf(group, late)->getRect().left, kHiddenOffset);
    EXPECT_EQ(group->getRect().size(), before) << "the hidden group keeps its size";
    group->getParentFlagPin().setValue(true, nullptr);
    EXPECT_EQ(FrameOf(group, late)->getRect().left, 2);
    EXPECT_GT(group->getRect().height(), before.cy);
    r.close();
}

namespace {

Module_Info* AutomatorInfo()
{
    static Module_Info* info = Describe(L"QX Patch Automator", MI_DISPLAY_ON_PANEL, {});
    return info;
}

// A sub-patch holding a patch automator (so with its own programs), its
// box at `box` in the structure view.
SubPatch* WithPrograms(Rig& r, DocRect box, const wchar_t* onModule = L"0")
{
    static std::map<std::wstring, Module_Info*> made;
    Module_Info*& info = made[onModule];
    if (!info)
        info = Describe(L"Test Container", MI_DISPLAY_ON_PANEL | MI_DISPLAY_ON_STRUCTURE,
                        {{0, L"Controls on Parent", DR_OUT, DT_BOOL, L"", UI},
                         {1, L"Controls on Module", DR_IN, DT_BOOL, onModule, UI},
                         {2, L"Controls on Parent", DR_IN, DT_BOOL, L"0", UI}});
    auto* sub = new SubPatch(info, {0, 0, 0, 0});
    sub->AddChild(new CUG(AutomatorInfo()));
    r.add(sub);
    sub->setRect(kViewStructure, box);
    return sub;
}

// The structure view of the root in a view frame over the open panel.
struct StructureRig : Rig
{
    std::unique_ptr<CQuillexViewFrame> frame;
    void open()
    {
        build();
        view.setRect({0, 0, 600, 400});
        view.setOffscreen(true);
        ASSERT_TRUE(view.OpenWindow());
        frame = std::make_unique<CQuillexViewFrame>(&root, kViewStructure, L"Main");
        ASSERT_TRUE(frame->OpenIn(view));
        host()->Pump();
    }
    platform::WindowHost* host() { return view.getWindowHost(); }
    uint32_t pixel(Point screen) { return host()->surface().row(screen.y)[screen.x] & 0xFFFFFF; }
    PresetPanelVisual* presetOf(CDocOb* module)
    {
        for (PresetPanelVisual* v : FindDeep<PresetPanelVisual>(frame.get()))
            if (v->getModule() == module)
                return v;
        return nullptr;
    }
    void click(Point screen)
    {
        host()->InjectMotion(screen, 0);
        host()->InjectButton(1, true, screen, 0);
        host()->InjectButton(1, false, screen, 0);
        host()->Pump();
    }
    // Clicks item k of the open popup menu.
    void choose(int32_t k)
    {
        const platform::PopupMenuState state = platform::getPopupMenuState(host());
        ASSERT_FALSE(state.levels.empty()) << "no menu open";
        const platform::PopupLayout layout = platform::LayoutPopupMenu(getContextMenuBuilder().popupMenu());
        ASSERT_LT((size_t)k, layout.items.size());
        const Rect item = layout.items[(size_t)k].offset(state.levels[0].left, state.levels[0].top);
        click({item.left + item.width() / 2, item.top + item.height() / 2});
    }
    ~StructureRig()
    {
        frame.reset();
        close();
    }
};

} // namespace

TEST(PresetPanel, AContainerHoldingTheAutomatorShowsItInTheStructureViewInPlaceOfItsControls)
{
    StructureRig r;
    SubPatch* programs = WithPrograms(r, {20, 20, 200, 120});
    SubPatch* onModule = WithPrograms(r, {240, 20, 400, 120}, L"1");
    auto* plain = r.add(new SubPatch(ContainerInfo(L"0"), {0, 0, 0, 0}));
    plain->setRect(kViewStructure, {20, 200, 200, 300});
    ASSERT_TRUE(programs->getOwnPatchManager());
    programs->setName(L"Strings");
    r.open();

    PresetPanelVisual* preset = r.presetOf(programs);
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->getStoredSize(), (Size{128, 50}));
    // Under the box's title.
    auto* stack = dynamic_cast<CGroupStack*>(preset->getParent());
    ASSERT_TRUE(stack);
    ASSERT_EQ(Children(stack).size(), 2u);
    EXPECT_TRUE(dynamic_cast<CUGWndTitle*>(Children(stack)[0]));
    EXPECT_EQ(r.presetOf(onModule), nullptr) << "its controls show instead";
    EXPECT_EQ(FindDeep<control_group_auto_size>(r.frame.get()).size(), 1u);
    EXPECT_EQ(r.presetOf(plain), nullptr);

    // The triangle, outline and fill, right of the text.
    const Point o = preset->mapToWindow(0, 0);
    EXPECT_EQ(r.pixel(o + Point{118, 2}), kPresetTrianglePen);
    EXPECT_EQ(r.pixel(o + Point{126, 2}), kPresetTrianglePen);
    EXPECT_EQ(r.pixel(o + Point{122, 4}), kPresetTriangleBrush);
    EXPECT_EQ(r.pixel(o + Point{122, 6}), kPresetTrianglePen);
    EXPECT_NE(r.pixel(o + Point{121, 6}), kPresetTrianglePen);
    const DocRect edit = programs->getEditRect();
    EXPECT_EQ(edit[2], 126);
    EXPECT_EQ(edit[1], 20);
    EXPECT_GT(edit[2] - edit[0], 0) << "EDIT measured when painted";

    // The triangle opens the program list at it; a choice selects the program.
    r.click(o + Point{122, 3});
    ASSERT_TRUE(platform::isPopupMenuOpen(r.host()));
    const auto& entries = getContextMenuBuilder().entries();
    ASSERT_EQ(entries.size(), 128u);
    EXPECT_EQ(entries[0].text, L"1:Patch   1");
    EXPECT_EQ(entries[127].text, L"128:Patch 128");
    // At the triangle, kept on the surface (128 items are taller than it).
    const Size menuSize = platform::LayoutPopupMenu(getContextMenuBuilder().popupMenu()).size;
    EXPECT_EQ(platform::getPopupMenuState(r.host()).levels.at(0),
              platform::PlacePopup(o + Point{118, 2}, menuSize, r.host()->size()));
    r.choose(5);
    EXPECT_FALSE(platform::isPopupMenuOpen(r.host()));
    EXPECT_EQ(programs->getCurrentProgram(), 5);
    EXPECT_EQ(r.root.getCurrentProgram(), 0) << "the sub-patch's programs are its own";
    r.host()->Pump();
    EXPECT_EQ(programs->getPresetPanelText(), L"6 Patch   6");

    // EDIT opens the container's panel view, titled with its name.
    r.click(o + Point{edit[0] + 2, edit[1] + 2});
    EXPECT_FALSE(platform::isPopupMenuOpen(r.host()));
    ASSERT_EQ(r.doc.opened.size(), 1u);
    EXPECT_EQ(r.doc.opened[0].object, programs);
    EXPECT_EQ(r.doc.opened[0].kind, kViewPanel);
    EXPECT_EQ(r.doc.opened[0].title, L"Strings");
    // Elsewhere on the panel: nothing.
    r.click(o + Point{60, 40});
    EXPECT_FALSE(platform::isPopupMenuOpen(r.host()));
    EXPECT_EQ(r.doc.opened.size(), 1u);
}

TEST(PresetPanel, BadNamesAndNumbersStayBoundedAndAContainerGoneTakesNothing)
{
    StructureRig r;
    SubPatch* programs = WithPrograms(r, {20, 20, 200, 120});
    CPatchManager* pm = programs->getOwnPatchManager();
    ASSERT_TRUE(pm);
    pm->setProgramName(L"", 0);
    pm->setProgramName(std::wstring(300, L'x'), 1);
    pm->setProgramName(std::wstring(L"a\tb\nc") + wchar_t(1) + L"d" + wchar_t(0x9B), 2);
    r.open();
    PresetPanelVisual* preset = r.presetOf(programs);
    ASSERT_TRUE(preset);
    EXPECT_EQ(programs->getPresetPanelText(), L"1 ");
    programs->setProgram(1);
    r.host()->Pump(); // painted with the long name: cut to the panel
    EXPECT_EQ(programs->getPresetPanelText(), L"2 " + std::wstring(CUG_with_patches::kPresetNameShown, L'x'));
    const auto menu = programs->getProgramMenu();
    ASSERT_EQ(menu.size(), 128u);
    EXPECT_EQ(menu[0].second, L"1:");
    EXPECT_EQ(menu[1].second.size(), 2 + CUG_with_patches::kPresetNameShown);
    EXPECT_EQ(menu[2].second, L"3:a b c d ");

    // A choice beyond the menu's programs, or past the module's, does nothing.
    preset->OnContextMenuCommand(CMD_SELECT_PROGRAM_0 + 128, 0, 0);
    EXPECT_EQ(programs->getCurrentProgram(), 1);

    // The container deleted while its list is open: the choice finds nobody.
    const Point o = preset->mapToWindow(0, 0);
    r.click(o + Point{122, 3});
    ASSERT_TRUE(platform::isPopupMenuOpen(r.host()));
    programs->Delete();
    EXPECT_EQ(r.presetOf(programs), nullptr);
    ASSERT_TRUE(platform::isPopupMenuOpen(r.host()));
    r.choose(7);
    EXPECT_FALSE(platform::isPopupMenuOpen(r.host()));
    EXPECT_EQ(r.root.getCurrentProgram(), 0);
}

TEST(ViewFrame, AnObjectsViewOpensOverThePanelInsideItAndClosesOnItsBoxOrWithItsObject)
{
    StructureRig r;
    auto* sub = r.add(new SubPatch(ContainerInfo(L"1"), {0, 0, 100, 60}));
    sub->setName(L"Voices");
    r.open();
    // The root's structure view, cut to the panel (its stored rect is 500 x 400).
    EXPECT_EQ(r.frame->getViewKind(), kViewStructure);
    EXPECT_EQ(r.frame->getWindowRect(), (Rect{0, 0, 500, 400}));
    EXPECT_EQ(r.pixel({300, 1}), CQuillexViewFrame::kTitlePixel);
    EXPECT_EQ(FindDeep<Ctl_Wnd>(r.frame.get()).size(), 1u);

    // The sub-patch's panel view: its stored rect, moved and cut to fit.
    sub->setScrollPos(kViewPanel, 0, 0);
    CQuillexViewFrame panel(sub, kViewPanel, L"Voices");
    ASSERT_TRUE(panel.OpenIn(r.view));
    EXPECT_EQ(panel.getWindowRect(), (Rect{30, 30, 530, 330}));
    EXPECT_EQ(panel.getTitle(), L"Voices");
    EXPECT_EQ(FindDeep<CMyView>(&panel).size(), 1u);

    // The close box: closed once the click is handled.
    const Rect box = panel.getCloseBoxRect();
    const Point at = panel.clientToScreen({box.left + 3, box.top + 3});
    r.click(at);
    EXPECT_TRUE(panel.isClosed());
    EXPECT_FALSE(panel.exists());

    // The object going closes its view at once.
    CQuillexViewFrame again(sub, kViewPanel, L"Voices");
    ASSERT_TRUE(again.OpenIn(r.view));
    sub->Delete();
    EXPECT_TRUE(again.isClosed());
    EXPECT_EQ(again.getDocObject(), nullptr);
    EXPECT_FALSE(again.exists());
    EXPECT_TRUE(FindDeep<Ctl_Wnd>(r.frame.get()).empty()) << "its box left the structure view";

    // One with programs and modules of its own: its view goes while they are
    // still there (they go with the container), and touches nothing gone.
    SubPatch* programs = WithPrograms(r, {20, 20, 200, 120});
    r.slider({10, 10, 50, 30}, L"1", programs);
    auto frame = std::make_unique<CQuillexViewFrame>(programs, kViewPanel, L"Strings");
    ASSERT_TRUE(frame->OpenIn(r.view));
    auto* node = dynamic_cast<PatchAutomationDecorator_ui*>(frame->getPanelRoot());
    ASSERT_TRUE(node);
    EXPECT_EQ(node->getAutomator().getHost(), static_cast<IGuiHost*>(programs->getOwnPatchManager()));
    EXPECT_EQ(Find<control_frame_grab>(FindDeep<CMyView>(frame.get()).at(0)).size(), 2u); // automator, slider
    programs->Delete();
    EXPECT_TRUE(frame->isClosed());
    EXPECT_EQ(frame->getPanelRoot(), nullptr);
    r.host()->Pump();
    frame.reset();
}

// A module with programs whose numbers are out of the usual range.
class OddPrograms : public CUG_with_patches
{
public:
    explicit OddPrograms(Module_Info* info) : CUG_with_patches(info) {}
    int32_t getCurrentProgram() override { return current; }
    int32_t getMaxPrograms() override { return count; }
    std::wstring getProgramName() override { return L"odd"; }
    std::wstring getProgramNameIndexed(int32_t n) override { return L"p" + std::to_wstring(n) + L",x"; }
    void setProgram(int32_t n) override { selected.push_back(n); }
    int32_t current = 500, count = 100000;
    std::vector<int32_t> selected;
};

TEST(PresetPanel, ProgramNumbersOutsideTheMenusRangeAreShownAndNeverSelected)
{
    Rig r;
    TopProbe top("top");
    OddPrograms odd(SinkInfo());
    PresetPanelVisual* v = AddPresetPanel(odd, &top);
    ASSERT_TRUE(v);
    EXPECT_EQ(odd.getPresetPanelText(), L"501 odd");
    const auto menu = odd.getProgramMenu();
    ASSERT_EQ(menu.size(), 128u) << "the menu's commands reach 128 programs";
    EXPECT_EQ(menu[1].second, L"2:p1,x") << "a comma in a name does not shift the numbers";
    v->OnContextMenuCommand(CMD_SELECT_PROGRAM_0 + 127, 0, 0);
    v->OnContextMenuCommand(CMD_SELECT_PROGRAM_0 + 128, 0, 0);
    v->OnContextMenuCommand(CMD_SELECT_PROGRAM_0 - 1, 0, 0);
    EXPECT_EQ(odd.selected, (std::vector<int32_t>{127}));
    odd.count = 3;
    v->OnContextMenuCommand(CMD_SELECT_PROGRAM_0 + 3, 0, 0);
    EXPECT_EQ(odd.selected.size(), 1u);
    odd.count = -5;
    EXPECT_TRUE(odd.getProgramMenu().empty());
    odd.current = -7;
    EXPECT_EQ(odd.getPresetPanelText(), L"-6 odd");
    top.DeleteOwnedChildren();
}

TEST(DocumentPanel, TwoPanelSlidersWiredOutputToInputStayInStepThroughTheirPins)
{
    Rig r;
    FaceModule* a = r.slider({10, 10, 50, 30});
    FaceModule* b = r.slider({100, 10, 140, 30});
    r.wire(a, 1, b, 0);
    r.build();
    a->face->heard.clear();
    b->face->heard.clear();
    a->face->write(1, 4.0f); // the first slider moves
    EXPECT_FLOAT_EQ(b->face->read(0), 4.0f);
    EXPECT_EQ(b->face->heard, (std::vector<int>{0}));
    b->face->write(0, 6.0f); // and the second one drags it along
    EXPECT_FLOAT_EQ(a->face->read(1), 6.0f);
    EXPECT_EQ(a->face->heard, (std::vector<int>{1}));
    // The input was linked: it does not keep its own default value.
    EXPECT_TRUE(dynamic_cast<generic_control*>(b->face->findPin(0))->getVariable() ==
                dynamic_cast<generic_feature*>(a->face->findPin(1)));
}

TEST(DocumentPanel, AModuleWithoutAPanelVisualIsReachedThroughAConverterAndASplitter)
{
    Rig r;
    FaceModule* a = r.slider({10, 10, 50, 30});
    FaceModule* b = r.slider({100, 10, 140, 30});
    CUG* sink = r.add(new CUG(SinkInfo()));
    r.wire(sink, 0, a, 0); // the module's output feeds a panel input
    r.wire(a, 1, sink, 1); // two panel outputs feed one module input
    r.wire(b, 1, sink, 1);
    auto* sinkOut = dynamic_cast<variable_base<float, MetaData_ranged<float>>*>(
        static_cast<generic_feature*>(sink->findPlugById(0)->getVariable()));
    auto* sinkIn = dynamic_cast<control_std<float, MetaData_ranged<float>>*>(
        static_cast<generic_control*>(sink->findPlugById(1)->getControl()));
    ASSERT_TRUE(sinkOut && sinkIn);

    r.build();
    // Converter: the panel input shows the module's value and follows it.
    EXPECT_FLOAT_EQ(a->face->read(0), 2.5f);
    EXPECT_NE(dynamic_cast<in_gui_converter_base*>(
                  dynamic_cast<generic_control*>(a->face->findPin(0))->getVariable()),
              nullptr);
    a->face->heard.clear();
    sinkOut->setValueFromOwner(3.5f);
    EXPECT_FLOAT_EQ(a->face->read(0), 3.5f);
    EXPECT_EQ(a->face->heard, (std::vector<int>{0}));

    // Splitter: either panel output moves the other and the module input.
    auto* splitter = dynamic_cast<in_gui_splitter_base*>(sinkIn->getVariable());
    ASSERT_TRUE(splitter);
    EXPECT_EQ(splitter->getSourceCount(), 2u);
    a->face->write(1, 7.0f);
    EXPECT_FLOAT_EQ(b->face->read(1), 7.0f);
    EXPECT_FLOAT_EQ(sinkIn->getValue(), 7.0f);
    b->face->write(1, 1.0f);
    EXPECT_FLOAT_EQ(a->face->read(1), 1.0f);
    EXPECT_FLOAT_EQ(sinkIn->getValue(), 1.0f);

    // Closed and built again: the same splitter, the new pins only.
    for (int i = 0; i < 3; ++i)
        r.build();
    EXPECT_EQ(dynamic_cast<in_gui_splitter_base*>(sinkIn->getVariable()), splitter);
    EXPECT_EQ(splitter->getSourceCount(), 2u);
    a->face->write(1, 9.0f);
    EXPECT_FLOAT_EQ(b->face->read(1), 9.0f);
    EXPECT_FLOAT_EQ(sinkIn->getValue(), 9.0f);
    sinkOut->setValueFromOwner(4.5f);
    EXPECT_FLOAT_EQ(a->face->read(0), 4.5f);
    r.close();
    EXPECT_EQ(splitter->getSourceCount(), 0u);
}

TEST(DocumentPanel, UnwiredInputPinsTakeTheirPlugsValue)
{
    Rig r;
    FaceModule* a = r.slider({10, 10, 50, 30});
    a->findPlugById(0)->setDefault(L"3.25");
    r.build();
    EXPECT_FLOAT_EQ(a->face->read(0), 3.25f);
    auto* title = dynamic_cast<GuiPinIn<bool>*>(a->face->findPin(2));
    ASSERT_TRUE(title);
    EXPECT_TRUE(title->getValue()); // "Show Title On Panel" reads 1
}

TEST(DocumentPanel, TheStructureViewGivesEveryModuleABoxWithItsName)
{
    resetVisualState();
    CQuillexDocBase doc;
    CContainer root;
    root.setDocument(&doc);
    doc.getRegistry().RegisterNew(&root);
    root.Activate(false);
    auto* a = new FaceModule(SliderInfo(L"0"), {10, 10, 50, 30});
    auto* sink = new CUG(SinkInfo());
    for (CUG* m : {(CUG*)a, sink})
    {
        root.AddChild(m);
        doc.getRegistry().RegisterNew(m);
        m->Activate(false);
    }
    a->setName(L"Alpha");
    sink->setName(L"Sink");
    struct StructureTop : TopProbe
    {
        using TopProbe::TopProbe;
        int32_t getViewKind() override { return kViewStructure; }
    } top("top");
    auto* view = new CMyView(&root);
    top.AddOwnedChild(view);
    for (CDocOb* c : root.getChildren())
        view->BuildVisualsFor(c);
    std::vector<Ctl_Wnd*> boxes = Find<Ctl_Wnd>(view);
    ASSERT_EQ(boxes.size(), 2u);
    std::vector<std::wstring> names;
    for (Ctl_Wnd* box : boxes)
    {
        auto* stack = dynamic_cast<CGroupStack*>(box->getFramedChild());
        ASSERT_TRUE(stack);
        auto* title = dynamic_cast<CUGWndTitle*>(Children(stack).at(0));
        ASSERT_TRUE(title); // a shown title even where the panel has blanks
        names.push_back(title->getText());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Alpha", L"Sink"}));
    top.DeleteOwnedChildren();
}
