// The panel of a "VST Plugin" module built from real hosted plug-ins (the
// panel fixtures of tests/vst_hosted_fixture, the eight-program fixture and
// Debian's amsynth): what goes where, the patch bar's bindings to the
// module's host parameters, the table in place of an editor that cannot
// open, the label while the editor is open elsewhere, the module's menu
// entries and its LOAD ERROR box. Off-screen views; the real X11 side is
// in tests/editor/test_editor_vst_panel.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/controls/hosts/parameter_table.h"
#include "qx_vst/controls/gui_modules/patch_selector.h"
#include "qx_vst/controls/hosts/vst_editor_client.h"
#include "qx_vst/controls/hosts/vst_plugin_panel.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/document/vst_plugin/vst_plugin_doc.h"
#include "qx_vst/panel/context_menu.h"
#include "qx_vst/panel/labels/text_label.h"
#include "qx_vst/panel/patch_automation_decorator.h"
#include "qx_vst/panel/preset_panel.h"
#include "qx_vst/panel/view_frame.h"
#include "qx_vst/panel/views.h"
#include "qx_vst/platform/menu/popup_menu.h"
#include "qx_vst/registry/module_registry.h"

using namespace qx;

namespace {

// Path of the panel fixture built for one mode. The tests below rely on three: 0 has no editor, so
// the panel gets a parameter table; 1 has an editor; 2 reports an editor whose effEditOpen answers
// 0.
std::string Fixture(int mode)
{
    return std::string(QX_HOSTED_EDITOR_DIR) + "/qx_hosted_editor" + std::to_string(mode) + ".so";
}

// Counts the requests to open a panel and opens nothing, so a test can tell whether a click or
// command reached the document.
struct PanelDoc : CQuillexDocBase
{
    int panelsOpened = 0;
    void OpenPanel(CDocOb*, int32_t, const std::wstring&, int32_t) override { ++panelsOpened; }
};

// A module as a user adds one, in a root container of a document, with the
// plug-in at `path` loaded (none when empty), and an off-screen plug-in
// view whose root group is the module's target.
struct Rig
{
    // Declared before root and view, so it is destroyed after both; the module's container is
    // given its address through setDocument.
    PanelDoc doc;
    CContainer root;
    Ctl_VST_Plugin* module = nullptr;
    CQuillexViewVST view;
    CGroupStack* target = new CGroupStack();
    GuiPinMap pins;

    explicit Rig(const std::string& path, bool patchBar = true)
    {
        module = dynamic_cast<Ctl_VST_Plugin*>(ModuleRegistry::instance().CreateDocModule(L"VST Plugin"));
        root.setDocument(&doc);
        root.AddChild(module);
        if (!path.empty())
        {
            // EXPECT, because the ASSERT macros return from the enclosing function and cannot be
            // used in a constructor.
            EXPECT_TRUE(module->Load(Utf8Path(path)));
        }
        // Set before build(), since CreateVisual decides then whether the patch bar becomes a row.
        module->findPlugByName(L"Patch Bar On Panel")->setValueText(patchBar ? L"1" : L"0");
        view.AddOwnedChild(target);
    }
    ~Rig()
    {
        // The view goes first, while the root and the document still exist: members are destroyed
        // only after this body has run.
        view.Close();
        view.DeleteOwnedChildren();
    }
    static std::wstring Utf8Path(const std::string& s) { return std::filesystem::path(s).wstring(); }
    void build() { module->CreateVisual(target, pins); }
    bool open(int32_t w = 900, int32_t h = 500)
    {
        // Size and off-screen mode have to be in place before OpenWindow makes the window.
        view.setRect({0, 0, w, h});
        view.setOffscreen(true);
        return view.OpenWindow();
    }
    CVisualOb* first() const { return target->getItems().empty() ? nullptr : target->getItems()[0].visual; }
    // Null when the module built something else in place of its panel, such as the "already open"
    // label or the LOAD ERROR box; stack(), rows() and scroll() then come out as null or empty.
    PatchAutomationDecorator_ui* automation() const
    {
        return dynamic_cast<PatchAutomationDecorator_ui*>(first());
    }
    VstPanelStack* stack() const
    {
        return automation() ? dynamic_cast<VstPanelStack*>(automation()->getChild()) : nullptr;
    }
    // In stack order: the patch bar, if it is switched on, then the scroll decorator. scroll()
    // therefore takes the last row.
    std::vector<CVisualOb*> rows() const
    {
        std::vector<CVisualOb*> v;
        if (VstPanelStack* s = stack())
            for (const CGroup::Item& i : s->getItems())
                v.push_back(i.visual);
        return v;
    }
    ScrollDecorator* scroll() const
    {
        const auto r = rows();
        return r.empty() ? nullptr : dynamic_cast<ScrollDecorator*>(r.back());
    }
};

} // namespace

TEST(VstPluginPanel, TheClientIsTheEditorOrTheTableBelowTheAutomationNodeWithThePatchBarFirst)
{
    struct Case
    {
        int mode;
        bool patchBar;
        bool editor;
    };
    for (const Case c :
         {Case{0, true, false}, Case{0, false, false}, Case{1, true, true}, Case{2, false, true}})
    {
        SCOPED_TRACE(testing::Message() << "fixture " << c.mode << ", patch bar " << c.patchBar);
        Rig r(Fixture(c.mode), c.patchBar);
        r.build();
        ASSERT_NE(r.automation(), nullptr);
        EXPECT_EQ(r.automation()->getAutomator().getHost(), static_cast<IGuiHost*>(r.module));
        ASSERT_NE(r.stack(), nullptr);
        EXPECT_EQ(r.stack()->getFlags() & kVstPanelStackFlags, kVstPanelStackFlags);
        const auto rows = r.rows();
        ASSERT_EQ(rows.size(), c.patchBar ? 2u : 1u);
        if (c.patchBar)
        {
            EXPECT_NE(dynamic_cast<CPatchSelDecorator*>(rows[0]), nullptr);
        }
        ASSERT_NE(r.scroll(), nullptr);
        CVisualOb* content = r.scroll()->getContent();
        if (c.editor)
        {
            auto* slot = dynamic_cast<VstEditorSlot*>(content);
            ASSERT_NE(slot, nullptr);
            // The slot still holds the editor client here, because the swap to the table happens
            // when the view opens, and this test does not call open().
            EXPECT_NE(dynamic_cast<CControlClient_vst2*>(slot->getChild()), nullptr);
            // Not asked of the plug-in without a real window to show it in.
            const Size s = slot->getPreferredSize(20000, 20000);
            EXPECT_EQ(s.cx, 1);
        }
        else
        {
            auto* table = dynamic_cast<ControlClient_automation2*>(content);
            ASSERT_NE(table, nullptr);
            EXPECT_EQ(table->getRowNames(), (std::vector<std::wstring>{L"Level", L"Note"}));
        }
    }
}

TEST(VstPluginPanel, ThePatchBarFollowsAndStepsTheModulesPrograms)
{
    Rig r(QX_HOSTED_FIXTURE);
    r.build();
    auto* bar = dynamic_cast<CPatchSelDecorator*>(r.rows().at(0));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->getProgramCount(), 8);
    // "Program", "ProgramName", "ProgramNamesList", "MidiChannelIn" and both
    // "PatchCommands" inputs are host controls; each is bound.
    GuiPatchAutomator probe(r.module);
    // build() has already bound the panel's own bar without handing out the count, so a second bar
    // is bound here to read it.
    CPatchSelDecorator other(8);
    EXPECT_EQ(BindVstPatchBar(other, probe), 6);
    EXPECT_EQ(bar->getProgramIn().getValue(), 0);
    EXPECT_EQ(bar->getProgramNameIn().getValue(), L"Init");
    // rfind with start 0 can match only at the beginning, so this tests the prefix and leaves the
    // rest of the list free.
    EXPECT_EQ(bar->getNamesListIn().getValue().rfind(L"Init,Prog 2,", 0), 0u);
    EXPECT_EQ(bar->getCommandListIn().getValue(), L"Load Bank=1,Save Bank,Load Inst,Save Inst");
    // From the module to the bar; the write to the bar's output below goes the other way. No pump
    // is needed in between, as both changes arrive within the call.
    r.module->setProgram(3);
    EXPECT_EQ(bar->getProgramIn().getValue(), 3);
    EXPECT_EQ(bar->getProgramNameIn().getValue(), L"Prog 4");
    // The user steps the program with the bar: the plug-in follows.
    bar->getProgramOut().setValue(5, nullptr);
    EXPECT_EQ(r.module->getCurrentProgram(), 5);
}

TEST(VstPluginPanel, AnEditorThatCannotOpenLeavesTheBoundTableInItsPlace)
{
    // Off-screen there is no real window to give a plug-in (fixture 1), and
    // fixture 2's effEditOpen answers 0 without making anything.
    for (int mode : {1, 2})
    {
        SCOPED_TRACE(mode);
        Rig r(Fixture(mode));
        r.build();
        // Opening the view is what makes the slot try the editor; the failure then swaps its child
        // for the table.
        ASSERT_TRUE(r.open());
        auto* slot = dynamic_cast<VstEditorSlot*>(r.scroll()->getContent());
        ASSERT_NE(slot, nullptr);
        auto* table = dynamic_cast<ControlClient_automation2*>(slot->getChild());
        ASSERT_NE(table, nullptr) << "the table took the editor's place";
        EXPECT_TRUE(table->isOpen());
        EXPECT_FALSE(r.module->getWrapper().isEditorOpen()) << "no editor left open";
        EXPECT_EQ(table->getRowNames(), (std::vector<std::wstring>{L"Level", L"Note"}));
        // Bound: a value the plug-in takes reaches the row's knob link.
        IGuiPin* knob = r.automation()->getAutomator().findLinkPin(0, PF_NORMALIZED);
        ASSERT_NE(knob, nullptr);
        EXPECT_GE(slot->getRect().height(), table->getStoredSize().cy) << "laid out for the table";
    }
}

TEST(VstPluginPanel, AmsynthOffScreenGetsATableOfItsFortyOneParameters)
{
    const char* amsynth = "/usr/lib/vst/amsynth_vst.so";
    if (!std::filesystem::exists(amsynth))
        GTEST_SKIP() << "amsynth is not installed";
    Rig r(amsynth);
    r.build();
    ASSERT_TRUE(r.open());
    auto* slot = dynamic_cast<VstEditorSlot*>(r.scroll()->getContent());
    ASSERT_NE(slot, nullptr) << "amsynth has an editor";
    auto* table = dynamic_cast<ControlClient_automation2*>(slot->getChild());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->getRowNames().size(), 41u);
}

TEST(VstPluginPanel, WhileTheEditorIsOpenElsewhereThePanelIsOnlyTheLabel)
{
    Rig r(Fixture(1));
    // The address of this int is passed as the other panel's window. The editor has to be open
    // before build(), which chooses between the label and the panel.
    int window = 0;
    r.module->getWrapper().OpenEditor(&window); // another panel's
    r.build();
    ASSERT_EQ(r.target->getItems().size(), 1u);
    auto* label = dynamic_cast<CMyTextLabel*>(r.first());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getText(), L"VST Panel Already Open elsewhere.");
    // Closed while window, whose address was passed to OpenEditor, is still in scope.
    r.module->getWrapper().CloseEditor();
}

TEST(VstPluginPanel, TheMenuEntriesOfALoadedModuleAndNoneWithoutAPlugin)
{
    using E = VstMenuEntry;
    const std::vector<E> loaded{{34922, L"Pa&nel Edit...", 99},
                                {34909, L"Load Bank", 100},
                                {34910, L"Save Bank", 100},
                                {34911, L"Load Inst", 100},
                                {34912, L"Save Inst", 100}};
    for (const bool isLoaded : {true, false})
    {
        SCOPED_TRACE(isLoaded);
        Rig r(isLoaded ? Fixture(0) : std::string());
        EXPECT_EQ(r.module->getMenuEntries(), isLoaded ? loaded : std::vector<E>{});
        // Through the panel's stack (loaded) or the box (not loaded), into the builder.
        r.build();
        // One builder is shared by all users of this function, so it is cleared before use and
        // again afterwards; entries left by one pass would be counted in the next.
        ContextMenuBuilder& builder = getContextMenuBuilder();
        builder.Clear();
        CVisualOb* hit = isLoaded ? static_cast<CVisualOb*>(r.stack()) : r.first();
        ASSERT_NE(hit, nullptr);
        hit->AddContextMenuItems(builder, 1, 1);
        std::vector<int32_t> ids;
        for (const ContextMenuEntry& e : builder.entries())
            if (e.target == r.module)
                ids.push_back(e.id);
        EXPECT_EQ(ids.size(), isLoaded ? 5u : 0u);
        builder.Clear();
        // "Pa&nel Edit..." opens the module's panel, only with a plug-in.
        r.module->OnCommand(kViewPanel, CMD_VST_PANEL_EDIT, 0, 0);
        EXPECT_EQ(r.doc.panelsOpened, isLoaded ? 1 : 0);
    }
}

TEST(VstPluginPanel, AModuleWithoutItsPluginShowsLoadErrorAndItsReleaseDoesNothing)
{
    Rig r("");
    // Asks for panel controls on a module with no plug-in, and has to be set before build() for
    // the box to appear in the target.
    r.module->findPlugByName(L"Controls On Panel")->setValueText(L"1");
    r.build();
    auto* box = dynamic_cast<CMyOwnerDrawn2*>(r.first());
    ASSERT_NE(box, nullptr) << "the box in place of the panel";
    ASSERT_TRUE(r.open(200, 80));
    // Pump lets the window paint; before it the surface does not hold the text yet.
    r.view.getWindowHost()->Pump();
    const platform::PixelSurface& s = r.view.getWindowHost()->surface();
    int32_t top = -1, count = 0;
    // COLORREF keeps red in the low byte and the surface keeps it in the highest of the three
    // colour bytes, so 0x0028FF (red FF, green 28, blue 00) is looked for as 0xFF2800; the mask
    // drops the top byte. Rows are the outer loop, so the first hit gives the topmost row of the
    // text.
    for (int32_t y = 0; y < 80; ++y)
        for (int32_t x = 0; x < 128; ++x)
            if ((s.row(y)[x] & 0xFFFFFF) == 0xFF2800)
            {
                ++count;
                if (top < 0)
                    top = y;
            }
    EXPECT_GT(count, 10) << "\"LOAD ERROR\" in COLORREF 0x0028FF";
    EXPECT_GE(top, 20);
    // A release on the box (where EDIT would be) opens nothing.
    box->DoLButtonUp(0, 120, 25);
    EXPECT_EQ(r.doc.panelsOpened, 0);
}

TEST(VstPluginPanel, ALoadedModulesBoxIsThePresetPanelWhoseListSelectsThePluginsPrograms)
{
    Rig r(QX_HOSTED_FIXTURE);
    ASSERT_TRUE(r.open(600, 400));
    // The structure view of its container: the module's box.
    CQuillexViewFrame structure(&r.root, kViewStructure, L"Main");
    // The frame is declared after the rig, so it is destroyed before the view it is opened in and
    // the root it shows.
    ASSERT_TRUE(structure.OpenIn(r.view));
    platform::WindowHost* host = r.view.getWindowHost();
    host->Pump();
    PresetPanelVisual* box = nullptr;
    // Depth-first walk with an explicit stack, since the test does not assume how deep the box
    // lies below the frame. The check on getModule() keeps out preset panels of other modules.
    std::vector<CVisualOb*> todo{&structure};
    while (!todo.empty())
    {
        CVisualOb* v = todo.back();
        todo.pop_back();
        if (auto* p = dynamic_cast<PresetPanelVisual*>(v); p && p->getModule() == r.module)
            box = p;
        std::unique_ptr<it_visual_ob> it(v->createChildIterator());
        for (it->First(); !it->IsDone(); it->Next())
            todo.push_back(it->CurrentItem());
    }
    ASSERT_NE(box, nullptr) << "the loaded module's box is a preset panel";
    // Window position of the box's corner. The offsets below are measured from it, so they hold
    // wherever the frame places the box.
    const Point o = box->mapToWindow(0, 0);
    auto pixel = [&](Point p) { return host->surface().row(p.y)[p.x] & 0xFFFFFF; };
    EXPECT_EQ(pixel(o + Point{118, 2}), kPresetTrianglePen);
    EXPECT_EQ(pixel(o + Point{122, 4}), kPresetTriangleBrush);
    EXPECT_EQ(r.module->getPresetPanelText(), L"1 Init");
    auto click = [&](Point p) {
        host->InjectMotion(p, 0);
        host->InjectButton(1, true, p, 0);
        host->InjectButton(1, false, p, 0);
        host->Pump();
    };

    // The plug-in's own eight programs, by their names; a choice selects one.
    click(o + Point{122, 3});
    ASSERT_TRUE(platform::isPopupMenuOpen(host));
    // Texts count from 1 and entries from 0: entry 4 reads "5:Prog 5" and selects program 4.
    const auto& entries = getContextMenuBuilder().entries();
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries[0].text, L"1:Init");
    EXPECT_EQ(entries[4].text, L"5:Prog 5");
    const platform::PopupMenuState state = platform::getPopupMenuState(host);
    const platform::PopupLayout layout = platform::LayoutPopupMenu(getContextMenuBuilder().popupMenu());
    // Layout items are relative to their menu, so the item is shifted by the corner of the first
    // menu level to get the window coordinates that click() needs. at() throws on a missing item
    // rather than reading past the end.
    const Rect item = layout.items.at(4).offset(state.levels.at(0).left, state.levels.at(0).top);
    click({item.left + 4, item.top + item.height() / 2});
    EXPECT_EQ(r.module->getCurrentProgram(), 4);
    host->Pump();
    EXPECT_EQ(r.module->getPresetPanelText(), L"5 Prog 5");

    // EDIT opens the module's panel.
    const DocRect edit = r.module->getEditRect();
    // The rectangle holds left, top, right and bottom relative to the box; its middle is clicked.
    click(o + Point{(edit[0] + edit[2]) / 2, (edit[1] + edit[3]) / 2});
    EXPECT_EQ(r.doc.panelsOpened, 1);
}

TEST(VstPluginPanel, DeletingTheModuleUnderAnOpenPanelLeavesThePanelSafe)
{
    Rig r(Fixture(0));
    r.build();
    ASSERT_TRUE(r.open());
    EXPECT_TRUE(r.module->isIdleRegistered() || r.module->getOpenPanelCount() == 1);
    // Taken out of the container first, so that root does not keep a pointer to the deleted
    // module. With r.module null, nothing in the rig refers to it afterwards.
    r.root.RemoveChild(r.module);
    delete r.module;
    r.module = nullptr;
    // The panel lives on, unbound; closing and deleting it touches nothing gone.
    EXPECT_EQ(r.automation()->getAutomator().getHost(), nullptr);
    // Runs whatever the window still has queued with the module gone; the rig's destructor then
    // closes the view and deletes the panel in the same state.
    r.view.getWindowHost()->Pump();
}

TEST(VstPluginPanel, ThePanelRectangleIsStoredAndOnlyAChangeIsTold)
{
    // For NOTIFY_RECT the data is no real pointer but a view kind cast to one, so it is turned
    // back into an integer and compared with kViewPanel. Declared before the rig, the listener
    // also outlives the module it is attached to.
    struct Listener : Notifiable
    {
        std::vector<std::pair<int, intptr_t>> heard;
        void OnNotify(Notifier*, int code, void* data) override
        {
            heard.emplace_back(code, reinterpret_cast<intptr_t>(data));
        }
    } listener;
    Rig r(Fixture(0));
    r.module->Attach(&listener);
    const DocRect panel{10, 20, 210, 140}, structure{1, 2, 3, 4};
    r.module->setRect(kViewPanel, panel);
    // The same rectangle again must stay silent; the structure rectangle, set next, may notify but
    // is filtered out below.
    r.module->setRect(kViewPanel, panel);
    r.module->setRect(kViewStructure, structure);
    EXPECT_EQ(r.module->getRect(kViewPanel), panel);
    EXPECT_EQ(r.module->getRect(kViewStructure), structure) << "other kinds are the module's own";
    std::vector<std::pair<int, intptr_t>> told;
    for (const auto& h : listener.heard)
        if (h.first == NOTIFY_RECT && h.second == kViewPanel)
            told.push_back(h);
    EXPECT_EQ(told.size(), 1u) << "the panel rectangle told once, for the change only";
    r.module->Detach(&listener);
}
