// The envelope editor's own window on an off-screen panel: a press on a
// point, a drag and a release through the window host move the point and
// write the text; a press and drag off the points pans. A right-click shows
// the segment menu before the entries of the nodes above, and a chosen
// entry edits the point and its text; other owner-drawn faces keep passing
// their right-clicks up.
#include <gtest/gtest.h>

#include "panel/subcontrol_rig.h"
#include "qx_vst/controls/editors/envelope_editor.h"
#include "qx_vst/panel/context_menu.h"
#include "qx_vst/panel/owner_drawn.h"
#include "qx_vst/platform/menu/popup_menu.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {
namespace {

class EnvelopePanel : public test::SubControlRig
{
};

TEST_F(EnvelopePanel, DragsAPointThroughItsWindow)
{
    CDocOb* made = ModuleRegistry::instance().getModuleInfo(L"Multistage Env")->CreateDocObject();
    std::unique_ptr<Ctl_Env_Edit> env(dynamic_cast<Ctl_Env_Edit*>(made));
    ASSERT_TRUE(env);
    env->Activate(false);
    CVisualOb* v = static_cast<hasOwnerDrawn&>(*env).CreateVisual(root);
    ASSERT_NE(v, nullptr);
    v->setRect({10, 10, 310, 110}); // 300 x 100
    open();
    v->Open();
    host->Pump();
    // The sustain point (0.4 s, 0.8) sits at (40, 10) in the window: its
    // square's left edge is green.
    EXPECT_EQ(pixel(10 + 40 - 3, 10 + 10), 0x00FF00u);
    press({10 + 40, 10 + 10});
    EXPECT_EQ(env->selected(), 1);
    move({10 + 60, 10 + 30});
    release({10 + 60, 10 + 30});
    EXPECT_NEAR(env->points()[1].time, 0.6f, 1e-5);
    EXPECT_NEAR(env->points()[1].level, 0.4f, 1e-5);
    EXPECT_EQ(env->getValueAsText(-1), L"(0.1,1)S(0.6,0.4)(1,0)");
    // Off the points: the view pans with the pointer.
    press({10 + 200, 10 + 90});
    move({10 + 190, 10 + 90});
    release({10 + 190, 10 + 90});
    EXPECT_NEAR(env->getOffset(), -10.0f * 3.0f / 300.0f, 1e-5);
    root->RemoveAndDelete(v);
}

} // namespace
} // namespace qx

namespace qx {
namespace {

// A panel node under the editors that adds an entry of its own and hears
// its commands.
class EntryNode : public test::Probe
{
public:
    EntryNode() : test::Probe("entries") {}
    ~EntryNode() override { DeleteOwnedChildren(); }
    void AddContextMenuItems(ContextMenuBuilder& builder, int32_t x, int32_t y) override
    {
        builder.AddVisualItem(this, 1, L"Node Entry", 200, MENU_ITEM);
        test::Probe::AddContextMenuItems(builder, x, y);
    }
    void OnContextMenuCommand(int32_t id, int32_t, int32_t) override { commands.push_back(id); }
    std::vector<int32_t> commands;
};

// An owner-drawn face without entries of its own.
class PlainFace : public hasOwnerDrawn
{
public:
    PlainFace() : hasOwnerDrawn(&notifier, false) {}
    Notifier notifier;
};

class EnvelopeMenu : public test::SubControlRig
{
protected:
    void SetUp() override
    {
        test::SubControlRig::SetUp();
        CDocOb* made = ModuleRegistry::instance().getModuleInfo(L"Multistage Env")->CreateDocObject();
        env.reset(dynamic_cast<Ctl_Env_Edit*>(made));
        ASSERT_TRUE(env);
        env->Activate(false);
        node = add(new EntryNode(), {0, 0, 320, 200});
        CVisualOb* v = static_cast<hasOwnerDrawn&>(*env).CreateVisual(node);
        ASSERT_NE(v, nullptr);
        v->setRect({10, 10, 310, 110}); // 300 x 100: 100 pixels a second, the zero line at y 60
        plain = face.CreateVisual(node);
        plain->setRect({10, 150, 110, 190});
        open();
    }
    void TearDown() override
    {
        platform::CloseAllPopupMenus();
        CVisualOb::setContextMenuTarget(nullptr);
        root->RemoveAndDelete(node);
        test::SubControlRig::TearDown();
    }
    void rightClick(Point p)
    {
        host->InjectMotion(p, 0);
        host->InjectButton(3, true, p, 0);
        host->InjectButton(3, false, p, 0);
        host->Pump();
    }
    // The open menu's items, a checked one marked "*", separators "-".
    std::vector<std::wstring> shown()
    {
        std::vector<std::wstring> out;
        if (!platform::isPopupMenuOpen(host))
            return out;
        const platform::PopupMenu& menu = getContextMenuBuilder().popupMenu();
        for (int32_t i = 0; i < menu.itemCount(); ++i)
            out.push_back((menu.itemFlags(i) & platform::MF_SEPARATOR)
                              ? L"-"
                              : menu.itemText(i) + ((menu.itemFlags(i) & platform::MF_CHECKED) ? L"*" : L""));
        return out;
    }
    // Chooses an item of the open menu with the mouse, as a user does.
    void choose(int32_t item)
    {
        platform::PopupMenuState s = platform::getPopupMenuState(host);
        ASSERT_FALSE(s.levels.empty());
        const platform::PopupLayout layout = platform::LayoutPopupMenu(getContextMenuBuilder().popupMenu());
        const Rect r = layout.items[(size_t)item].offset(s.levels[0].left, s.levels[0].top);
        const Point c{r.left + 3, r.top + r.height() / 2};
        host->InjectMotion(c, 0);
        host->InjectButton(1, true, c, 0);
        host->InjectButton(1, false, c, 0);
        host->Pump();
        host->Pump();
    }

    std::unique_ptr<Ctl_Env_Edit> env;
    EntryNode* node = nullptr;
    PlainFace face;
    CVisualOb* plain = nullptr;
};

// The default envelope's points in the window: (0.1 s, 1.0), (0.4 s, 0.8)
// sustain, (1.0 s, 0).
constexpr Point kFirst{10 + 10, 10 + 1}, kSustain{10 + 40, 10 + 10}, kLast{10 + 100, 10 + 50};

TEST_F(EnvelopeMenu, TheSegmentMenuShowsOnThePointsWithTheNodesEntriesAfterIt)
{
    const std::vector<std::wstring> sep = {L"-", L"Node Entry"};
    auto with = [&](std::vector<std::wstring> v) {
        v.insert(v.end(), sep.begin(), sep.end());
        return v;
    };
    struct Case
    {
        Point at;
        std::vector<std::wstring> items;
        int32_t selected;
    };
    const Case cases[] = {
        {kFirst, with({L"Del Segment", L"Ins Segment", L"Sustain Seg"}), 0},
        {kSustain, with({L"Del Segment", L"Ins Segment", L"Sustain Seg*"}), 1},
        {kLast, with({L"Ins Segment", L"Sustain Seg"}), 2}, // the last point is never deleted
        {{10 + 200, 10 + 20}, {L"Node Entry"}, 2},          // off the points: the node's alone
    };
    for (const Case& c : cases)
    {
        rightClick(c.at);
        EXPECT_EQ(shown(), c.items) << c.at.x << "," << c.at.y;
        EXPECT_EQ(env->selected(), c.selected) << c.at.x << "," << c.at.y;
        platform::CloseAllPopupMenus();
    }
    // The node's entry still reaches the node through the editor's menu.
    rightClick({10 + 200, 10 + 20});
    choose(0);
    EXPECT_EQ(node->commands, std::vector<int32_t>{41301 + 1});
    EXPECT_EQ(env->getValueAsText(-1), kDefaultEnvelopeText);
}

TEST_F(EnvelopeMenu, AChosenEntryEditsThePointAndWritesTheText)
{
    rightClick(kFirst);
    choose(2); // "Sustain Seg"
    EXPECT_EQ(env->sustain(), 0);
    EXPECT_EQ(env->getValueAsText(-1), L"S(0.1,1)(0.4,0.8)(1,0)");
    rightClick(kFirst);
    EXPECT_EQ(shown()[2], L"Sustain Seg*");
    choose(0); // "Del Segment": the mark goes with its point
    EXPECT_EQ(env->getValueAsText(-1), L"(0.4,0.8)(1,0)");
    EXPECT_EQ(env->sustain(), -1);
    // "Ins Segment" on the last point: halfway to the one before.
    rightClick({10 + 100, 10 + 50});
    choose(0);
    EXPECT_EQ(env->getValueAsText(-1), L"(0.4,0.8)(0.7,0.4)(1,0)");
    EXPECT_TRUE(node->commands.empty());
}

TEST_F(EnvelopeMenu, OtherOwnerDrawnFacesStillPassTheRightClickToTheirParent)
{
    EXPECT_NE(plain->getFlags() & VF_MENU_TO_PARENT, 0u);
    rightClick({10 + 50, 150 + 20});
    EXPECT_EQ(shown(), std::vector<std::wstring>{L"Node Entry"});
    EXPECT_EQ(CVisualOb::getContextMenuTarget(), node);
}

} // namespace
} // namespace qx
