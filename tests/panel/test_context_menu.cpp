#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/document/objects/doc_ob.h"
#include "qx_vst/panel/context_menu.h"
#include "qx_vst/panel/visual_ob.h"
#include "qx_vst/platform/menu/popup_menu.h"
#include "qx_vst/platform/window/window.h"

using namespace qx;
using platform::MessageType;
using platform::PopupMenu;
using platform::WindowHost;

namespace {

struct Received
{
    std::string who;
    int32_t id;
    Point at;
    bool operator==(const Received&) const = default;
};

void PrintTo(const Received& r, std::ostream* os)
{
    *os << r.who << " " << r.id << " (" << r.at.x << ", " << r.at.y << ")";
}

// A painted node with children, recording what the menu asks of it. Its
// entries are given as (id, text, group, kind, own id) rows.
class MenuNode : public CVisualOb
{
public:
    struct Add
    {
        int32_t id;
        std::wstring text;
        int32_t group;
        int32_t kind;
        bool ownId = false;
    };

    MenuNode(std::string name, Rect rect, std::vector<Received>* log) : name_(std::move(name)), log_(log)
    {
        rect_ = rect;
    }
    Rect getClientRect() override { return {0, 0, rect_.width(), rect_.height()}; }
    it_visual_ob* createChildIterator() override { return new it_visual_ob_list(children_); }

    void AddContextMenuItems(ContextMenuBuilder& builder, int32_t x, int32_t y) override
    {
        asked.push_back({x, y});
        for (const Add& a : adds)
        {
            if (a.ownId)
                builder.AddCommand(this, a.id, a.text, a.group, a.kind);
            else
                builder.AddVisualItem(this, a.id, a.text, a.group, a.kind);
        }
        CVisualOb::AddContextMenuItems(builder, x, y);
    }
    void OnContextMenuCommand(int32_t id, int32_t x, int32_t y) override
    {
        log_->push_back({name_, id, {x, y}});
    }

    std::vector<Add> adds;
    std::vector<Point> asked;

private:
    std::list<CVisualOb*> children_;
    std::string name_;
    std::vector<Received>* log_;
};

// The top of a test tree: answers its window and view kind 128.
class TopNode : public MenuNode
{
public:
    using MenuNode::MenuNode;
    platform::Window* getHostWnd() override { return window; }
    int32_t getViewKind() override { return kViewPanel; }
    platform::Window* window = nullptr;
};

// Stands in for a view's window: context-menu messages build the menu,
// menu commands are delivered to the tree.
class ViewWindow : public platform::Window
{
public:
    explicit ViewWindow(CVisualOb& node) : node_(node) {}
    void HandleMessage(platform::WindowMessage& msg) override
    {
        if (msg.type == MessageType::ContextMenu)
            ShowViewContextMenu(node_, *this, msg.point);
        else if (msg.type == MessageType::Command && isViewMenuCommand(msg.code))
            OnCommandRange(node_, msg.code);
        else
            DefaultHandling(msg);
    }

private:
    CVisualOb& node_;
};

class RecordingDoc : public CDocOb
{
public:
    void OnCommand(int32_t view, int32_t command, int32_t x, int32_t y) override
    {
        commands.push_back({view, command, x, y});
    }
    std::vector<std::array<int32_t, 4>> commands;
};

// A 400 x 300 off-screen editor: the top node, a panel at (50, 40) and a
// control in it at (20, 30).
struct MenuTree
{
    std::vector<Received> log;
    std::unique_ptr<WindowHost> host = WindowHost::CreateOffscreen({400, 300});
    TopNode top{"top", {0, 0, 400, 300}, &log};
    MenuNode panel{"panel", {50, 40, 250, 200}, &log};
    MenuNode control{"control", {20, 30, 120, 100}, &log};
    ViewWindow window{top};

    MenuTree()
    {
        top.AddChild(&panel);
        panel.AddChild(&control);
        window.CreateTop(*host);
        top.window = &window;
        host->Pump();
    }
    ~MenuTree()
    {
        platform::CloseAllPopupMenus();
        panel.RemoveChild(&control);
        top.RemoveChild(&panel);
        CVisualOb::setContextMenuTarget(nullptr);
        CVisualOb::setFocusObject(nullptr);
        CVisualOb::setCaptureObject(nullptr);
    }

    static constexpr Point kOverControl{50 + 20 + 5, 40 + 30 + 7};

    void rightClick(Point screen)
    {
        host->InjectButton(3, true, screen, 0);
        host->InjectButton(3, false, screen, 0);
        host->Pump();
    }
    void key(uint32_t vk)
    {
        host->InjectKey(true, vk, 0, 0);
        host->InjectKey(false, vk, 0, 0);
        host->Pump();
    }
    bool menuOpen() { return platform::isPopupMenuOpen(host.get()); }
    // Chooses an item of the open top-level menu with the mouse; the
    // command is delivered on the next pump.
    void choose(int32_t item, bool pump = true)
    {
        platform::PopupMenuState s = platform::getPopupMenuState(host.get());
        ASSERT_FALSE(s.levels.empty());
        platform::PopupLayout layout = platform::LayoutPopupMenu(getContextMenuBuilder().popupMenu());
        Rect r = layout.items[item].offset(s.levels[0].left, s.levels[0].top);
        Point c{r.left + 3, r.top + r.height() / 2};
        host->InjectButton(1, true, c, 0);
        host->InjectButton(1, false, c, 0);
        if (pump)
            host->Pump();
    }
};

// The ids and flags of a built popup, separators as id -1.
std::vector<std::pair<int32_t, uint32_t>> shape(const PopupMenu& menu)
{
    std::vector<std::pair<int32_t, uint32_t>> out;
    for (int32_t i = 0; i < menu.itemCount(); ++i)
        out.push_back({(menu.itemFlags(i) & platform::MF_SEPARATOR) ? -1 : menu.itemId(i), menu.itemFlags(i)});
    return out;
}

} // namespace

TEST(ContextMenuBuilder, GroupsSortStablyWithSeparatorsBetweenThemOnTheTopLevel)
{
    std::vector<Received> log;
    MenuNode node("n", {0, 0, 10, 10}, &log);
    ContextMenuBuilder& b = getContextMenuBuilder();
    b.Clear();
    EXPECT_EQ(b.getViewKind(), 256);
    b.AddVisualItem(&node, 0, L"late A", 200, MENU_ITEM);
    b.AddVisualItem(&node, 1, L"early A", 10, MENU_ITEM);
    b.AddVisualItem(&node, 2, L"late B", 200, MENU_ITEM);
    b.AddVisualItem(&node, 3, L"early B", 10, MENU_ITEM);
    b.BuildPopup();
    const PopupMenu& m = b.popupMenu();
    ASSERT_EQ(m.itemCount(), 5);
    EXPECT_EQ(m.itemText(0), L"early A");
    EXPECT_EQ(m.itemText(1), L"early B");
    EXPECT_EQ(m.itemFlags(2), platform::MF_SEPARATOR);
    EXPECT_EQ(m.itemText(3), L"late A");
    EXPECT_EQ(m.itemText(4), L"late B");
    // Numbers follow the sorted positions.
    EXPECT_EQ(shape(m), (std::vector<std::pair<int32_t, uint32_t>>{
                            {41301, 0}, {41302, 0}, {-1, platform::MF_SEPARATOR}, {41303, 0}, {41304, 0}}));

    // Kinds: checked, greyed, an own id, a separator entry, a submenu whose
    // own group change puts no separator into it, and an unknown kind that
    // still takes its number.
    b.Clear();
    b.AddVisualItem(&node, 0, L"plain", 1, MENU_ITEM);
    b.AddVisualItem(&node, 0, L"checked", 1, MENU_CHECKED);
    b.AddVisualItem(&node, 0, L"greyed", 1, MENU_GREYED);
    b.AddCommand(&node, 34923, L"own", 1, MENU_ITEM);
    b.AddVisualItem(&node, 0, L"", 1, MENU_SEPARATOR);
    b.AddVisualItem(&node, 0, L"More", 1, MENU_SUBMENU_BEGIN);
    b.AddVisualItem(&node, 0, L"inner", 1, MENU_ITEM);
    b.AddVisualItem(&node, 0, L"inner 2", 2, MENU_ITEM);
    b.AddVisualItem(&node, 0, L"", 2, MENU_SUBMENU_END);
    b.AddVisualItem(&node, 0, L"odd", 2, 9);
    b.AddVisualItem(&node, 0, L"after", 2, MENU_ITEM);
    b.BuildPopup();
    using F = std::vector<std::pair<int32_t, uint32_t>>;
    const uint32_t grey = platform::MF_GRAYED | platform::MF_DISABLED;
    EXPECT_EQ(shape(m), (F{{41301, 0},
                           {41302, platform::MF_CHECKED},
                           {41303, grey},
                           {34923, 0},
                           {-1, platform::MF_SEPARATOR},
                           {0, platform::MF_POPUP},
                           {-1, platform::MF_SEPARATOR}, // group 2 began inside the submenu
                           {41311, 0}}));
    ASSERT_NE(m.subMenu(5), nullptr);
    EXPECT_EQ(shape(*m.subMenu(5)), (F{{41307, 0}, {41308, 0}}));
    EXPECT_EQ(b.findEntry(34923), 3);
    EXPECT_EQ(b.findEntry(41307), 6);
    EXPECT_EQ(b.findEntry(42300), 999);
    EXPECT_EQ(b.findEntry(34924), -1);
}

TEST(ContextMenuBuilder, ColumnsHold32ItemsAndRestartInSubmenus)
{
    std::vector<Received> log;
    MenuNode node("n", {0, 0, 10, 10}, &log);
    ContextMenuBuilder& b = getContextMenuBuilder();
    auto breaks = [](const PopupMenu& m) {
        std::vector<int32_t> at;
        for (int32_t i = 0; i < m.itemCount(); ++i)
            if (m.itemFlags(i) & platform::MF_MENUBARBREAK)
                at.push_back(i);
        return at;
    };
    b.Clear();
    for (int32_t i = 0; i < 40; ++i)
        b.AddVisualItem(&node, i, L"item", 5, MENU_ITEM);
    b.BuildPopup();
    EXPECT_EQ(b.popupMenu().itemCount(), 40);
    EXPECT_EQ(breaks(b.popupMenu()), (std::vector<int32_t>{32}));
    EXPECT_EQ(platform::LayoutPopupMenu(b.popupMenu()).columns, 2);

    // 70 items: breaks before the 33rd and the 65th. A submenu counts its
    // own column, and the top level starts again after it.
    b.Clear();
    for (int32_t i = 0; i < 10; ++i)
        b.AddVisualItem(&node, i, L"top", 5, MENU_ITEM);
    b.AddVisualItem(&node, 0, L"sub", 5, MENU_SUBMENU_BEGIN);
    for (int32_t i = 0; i < 70; ++i)
        b.AddVisualItem(&node, i, L"in", 5, MENU_ITEM);
    b.AddVisualItem(&node, 0, L"", 5, MENU_SUBMENU_END);
    for (int32_t i = 0; i < 33; ++i)
        b.AddVisualItem(&node, i, L"top", 5, MENU_ITEM);
    b.BuildPopup();
    const PopupMenu& m = b.popupMenu();
    ASSERT_EQ(m.itemCount(), 44);
    EXPECT_EQ(breaks(*m.subMenu(10)), (std::vector<int32_t>{32, 64}));
    EXPECT_EQ(breaks(m), (std::vector<int32_t>{43})); // 11 + 32 after the submenu's end
}

TEST(ContextMenu, AVisualItemAtTheFifthPlaceIsNumbered41305AndGets41304)
{
    MenuTree t;
    t.panel.adds = {{0, L"p0", 10, MENU_ITEM}, {1, L"p1", 10, MENU_ITEM}};
    t.control.adds = {{7, L"c7", 5, MENU_ITEM}, {8, L"c8", 20, MENU_ITEM}, {3, L"c3", 20, MENU_ITEM}};
    t.rightClick(MenuTree::kOverControl);
    ASSERT_TRUE(t.menuOpen());
    // Sorted: c7 (5) | p0 p1 (10) | c8 c3 (20); c3 is the fifth entry.
    const PopupMenu& m = getContextMenuBuilder().popupMenu();
    ASSERT_EQ(m.itemCount(), 7);
    EXPECT_EQ(m.itemText(6), L"c3");
    EXPECT_EQ(m.itemId(6), 41305);
    EXPECT_EQ(CVisualOb::getContextMenuTarget(), &t.control);
    EXPECT_EQ(t.control.asked, (std::vector<Point>{{5, 7}}));
    EXPECT_EQ(t.panel.asked, (std::vector<Point>{{25, 37}})); // the default passes it up

    t.choose(6);
    EXPECT_FALSE(t.menuOpen());
    EXPECT_EQ(t.log, (std::vector<Received>{{"control", 3 + 41301, {5, 7}}}));
    EXPECT_EQ(CVisualOb::getContextMenuTarget(), nullptr);

    // An own-id entry gets its own id; an ancestor's entry gets the point
    // in the target's coordinates too.
    t.log.clear();
    t.panel.adds = {{34920, L"own", 10, MENU_ITEM, true}};
    t.control.adds = {};
    t.rightClick(MenuTree::kOverControl);
    t.choose(0);
    EXPECT_EQ(t.log, (std::vector<Received>{{"panel", 34920, {5, 7}}}));
}

TEST(ContextMenu, KeysChooseInSubmenusAndGreyedEntriesAreSkipped)
{
    MenuTree t;
    t.control.adds = {{1, L"greyed", 10, MENU_GREYED},      {2, L"checked", 10, MENU_CHECKED},
                      {0, L"More", 10, MENU_SUBMENU_BEGIN}, {4, L"inner", 10, MENU_ITEM},
                      {5, L"inner 2", 10, MENU_ITEM},       {0, L"", 10, MENU_SUBMENU_END}};
    t.rightClick(MenuTree::kOverControl);
    ASSERT_TRUE(t.menuOpen());
    const PopupMenu& m = getContextMenuBuilder().popupMenu();
    EXPECT_EQ(m.itemFlags(0), platform::MF_GRAYED | platform::MF_DISABLED);
    EXPECT_EQ(m.itemFlags(1), platform::MF_CHECKED);
    // Down skips the greyed entry; a click on it does nothing.
    t.key(platform::VK_DOWN);
    EXPECT_EQ(platform::getPopupMenuState(t.host.get()).highlights[0], 1);
    t.choose(0);
    EXPECT_TRUE(t.menuOpen());
    for (uint32_t k :
         {platform::VK_DOWN, platform::VK_DOWN, platform::VK_RIGHT, platform::VK_DOWN, platform::VK_RETURN})
        t.key(k);
    EXPECT_FALSE(t.menuOpen());
    EXPECT_EQ(t.log, (std::vector<Received>{{"control", 5 + 41301, {5, 7}}}));
}

TEST(ContextMenu, ATransparentNodeBuildsItsAncestorsMenuInTheAncestorsCoordinates)
{
    MenuTree t;
    t.control.setFlag(VF_MENU_TO_PARENT | VF_FOCUSABLE, true);
    t.control.adds = {{1, L"never", 10, MENU_ITEM}};
    t.panel.adds = {{2, L"panel", 10, MENU_ITEM}};
    t.rightClick(MenuTree::kOverControl);
    ASSERT_TRUE(t.menuOpen());
    EXPECT_TRUE(t.control.asked.empty());
    EXPECT_EQ(t.panel.asked, (std::vector<Point>{{25, 37}}));
    EXPECT_EQ(CVisualOb::getContextMenuTarget(), &t.panel);
    // The click gave the focus to the node under the mouse, as a left click would.
    EXPECT_EQ(CVisualOb::getFocusObject(), &t.control);
    EXPECT_EQ(getContextMenuBuilder().getViewKind(), kViewPanel);
    t.choose(0);
    EXPECT_EQ(t.log, (std::vector<Received>{{"panel", 2 + 41301, {25, 37}}}));
}

TEST(ContextMenu, DocumentCommandsGetTheRealPointOnlyThroughHandleMenuId)
{
    MenuTree t;
    RecordingDoc doc;
    struct DocAdder : MenuNode
    {
        using MenuNode::MenuNode;
        RecordingDoc* doc = nullptr;
        void AddContextMenuItems(ContextMenuBuilder& b, int32_t x, int32_t y) override
        {
            b.AddDocCommand(doc, 34930, L"doc", 10, MENU_ITEM);
            MenuNode::AddContextMenuItems(b, x, y);
        }
    };
    DocAdder adder("adder", {100, 100, 150, 150}, &t.log);
    adder.doc = &doc;
    t.panel.AddChild(&adder);
    const Point over{50 + 100 + 4, 40 + 100 + 6};

    // Chosen in the menu: its own id, through findEntry and Dispatch.
    t.rightClick(over);
    ASSERT_TRUE(t.menuOpen());
    EXPECT_EQ(getContextMenuBuilder().popupMenu().itemId(0), 34930);
    t.choose(0);
    ASSERT_EQ(doc.commands.size(), 1u);
    EXPECT_EQ(doc.commands[0], (std::array<int32_t, 4>{kViewPanel, 34930, -1, -1}));

    // Its position's number goes through HandleMenuId with the point.
    t.rightClick(over);
    platform::ClosePopupMenus(t.host.get());
    OnCommandRange(t.top, 41301);
    ASSERT_EQ(doc.commands.size(), 2u);
    EXPECT_EQ(doc.commands[1], (std::array<int32_t, 4>{kViewPanel, 34930, 4, 6}));
    // Numbers that match no entry do nothing and end the menu's target.
    t.rightClick(over);
    platform::ClosePopupMenus(t.host.get());
    for (int32_t n : {34931, 41302, 42300})
        OnCommandRange(t.top, n);
    EXPECT_EQ(doc.commands.size(), 2u);
    EXPECT_EQ(CVisualOb::getContextMenuTarget(), nullptr);
    t.panel.RemoveChild(&adder);
}

TEST(ContextMenu, ACommandForADeletedTargetDoesNothing)
{
    MenuTree t;
    auto doomed = std::make_unique<MenuNode>("doomed", Rect{150, 100, 190, 140}, &t.log);
    doomed->adds = {{1, L"one", 10, MENU_ITEM}};
    t.panel.AddChild(doomed.get());
    t.rightClick({50 + 150 + 5, 40 + 100 + 5});
    ASSERT_EQ(CVisualOb::getContextMenuTarget(), doomed.get());
    t.choose(0, false); // posted, not yet delivered
    t.panel.RemoveChild(doomed.get());
    doomed.reset();
    EXPECT_EQ(CVisualOb::getContextMenuTarget(), nullptr);
    t.host->Pump();
    OnCommandRange(t.top, 41301);
    EXPECT_TRUE(t.log.empty());

    // An entry whose visual is not on the target's path is never called (it
    // may be gone); one on the path is.
    MenuNode stranger("stranger", {0, 0, 5, 5}, &t.log);
    ContextMenuBuilder& b = getContextMenuBuilder();
    b.Clear();
    b.AddVisualItem(&stranger, 1, L"s", 0, MENU_ITEM);
    b.AddVisualItem(&t.panel, 2, L"p", 0, MENU_ITEM);
    CVisualOb::setContextMenuTarget(&t.control);
    b.HandleMenuId(41301, 0, 0);
    b.HandleMenuId(41302, 0, 0);
    EXPECT_EQ(t.log, (std::vector<Received>{{"panel", 41303, {0, 0}}}));
}

TEST(ContextMenu, NoMenuWhileACaptureObjectExistsOrOverNoNode)
{
    MenuTree t;
    t.control.adds = {{1, L"one", 10, MENU_ITEM}};
    CVisualOb::setCaptureObject(&t.control);
    t.rightClick(MenuTree::kOverControl);
    EXPECT_FALSE(t.menuOpen());
    EXPECT_TRUE(t.control.asked.empty());
    CVisualOb::setCaptureObject(nullptr);

    // A top that is not hit-testable, clicked beside its children.
    t.top.setFlag(VF_NO_HIT, true);
    t.rightClick({10, 10});
    EXPECT_FALSE(t.menuOpen());
    EXPECT_EQ(CVisualOb::getContextMenuTarget(), nullptr);
    // Nobody adds an entry: nothing shows either.
    t.control.adds = {};
    t.rightClick(MenuTree::kOverControl);
    EXPECT_FALSE(t.menuOpen());

    // Escape leaves the target set until the next build.
    t.control.adds = {{1, L"one", 10, MENU_ITEM}};
    t.rightClick(MenuTree::kOverControl);
    ASSERT_TRUE(t.menuOpen());
    t.key(platform::VK_ESCAPE);
    EXPECT_FALSE(t.menuOpen());
    EXPECT_EQ(CVisualOb::getContextMenuTarget(), &t.control);
    EXPECT_TRUE(t.log.empty());
}

TEST(ContextMenu, ACommandArrivingAtAnotherEditorIsIgnored)
{
    MenuTree a;
    MenuTree b;
    a.control.adds = {{1, L"one", 10, MENU_ITEM}};
    a.rightClick(MenuTree::kOverControl);
    ASSERT_TRUE(a.menuOpen());
    // A build in the other editor closes the first menu.
    b.control.adds = {{2, L"two", 10, MENU_ITEM}};
    b.rightClick(MenuTree::kOverControl);
    EXPECT_FALSE(a.menuOpen());
    EXPECT_TRUE(b.menuOpen());
    OnCommandRange(a.top, 41301);
    EXPECT_TRUE(a.log.empty());
    EXPECT_TRUE(b.log.empty());
    b.choose(0);
    EXPECT_EQ(b.log, (std::vector<Received>{{"control", 2 + 41301, {5, 7}}}));
}

TEST(ContextMenu, AScrolledWindowsMenuFindsTheNodeAndPointUnderTheMouse)
{
    // The panel has a window of its own at (50, 40) scrolled by (10, 20);
    // the menu's command still goes to the view's window.
    struct ScrolledPanel : MenuNode
    {
        using MenuNode::MenuNode;
        Point getScrollOffset() const override { return {10, 20}; }
    };
    struct PanelWindow : platform::Window
    {
        CVisualOb* node = nullptr;
        void HandleMessage(platform::WindowMessage& msg) override
        {
            if (msg.type == MessageType::ContextMenu)
                ShowViewContextMenu(*node, *this, msg.point);
            else
                DefaultHandling(msg);
        }
    };
    std::vector<Received> log;
    auto host = WindowHost::CreateOffscreen({400, 300});
    TopNode top("top", {0, 0, 400, 300}, &log);
    ScrolledPanel panel("panel", {50, 40, 250, 200}, &log);
    MenuNode control("control", {20, 30, 120, 100}, &log);
    control.adds = {{4, L"four", 10, MENU_ITEM}};
    top.AddChild(&panel);
    panel.AddChild(&control);
    ViewWindow view(top);
    view.CreateTop(*host);
    top.window = &view;
    PanelWindow panelWindow;
    panelWindow.node = &panel;
    ASSERT_TRUE(panelWindow.Create(&view, {50, 40, 250, 200}, platform::WS_VISIBLE, 1));

    // The control shows at (50 + 20 - 10, 40 + 30 - 20).
    const Point over{60 + 5, 50 + 7};
    host->InjectButton(3, true, over, 0);
    host->InjectButton(3, false, over, 0);
    ASSERT_TRUE(platform::isPopupMenuOpen(host.get()));
    EXPECT_EQ(CVisualOb::getContextMenuTarget(), &control);
    EXPECT_EQ(control.asked, (std::vector<Point>{{5, 7}}));
    host->InjectKey(true, platform::VK_DOWN, 0, 0);
    host->InjectKey(true, platform::VK_RETURN, 0, 0);
    host->Pump();
    EXPECT_EQ(log, (std::vector<Received>{{"control", 4 + 41301, {5, 7}}}));
    panel.RemoveChild(&control);
    top.RemoveChild(&panel);
}
