#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "qx_vst/platform/menu/popup_menu.h"
#include "qx_vst/platform/window/window.h"

using namespace qx::platform;

namespace {

// A window that records the commands and mouse presses it receives.
class Recorder : public Window
{
public:
    std::vector<int32_t> commands;
    int32_t presses = 0;
    int32_t releases = 0;
    int32_t contextMenus = 0;

    void HandleMessage(WindowMessage& msg) override
    {
        if (msg.type == MessageType::Command)
            commands.push_back(msg.code);
        else if (msg.type == MessageType::LButtonDown || msg.type == MessageType::RButtonDown)
            ++presses;
        else if (msg.type == MessageType::LButtonUp || msg.type == MessageType::RButtonUp)
            ++releases;
        else if (msg.type == MessageType::ContextMenu)
            ++contextMenus;
        else if (msg.type == MessageType::Paint && msg.dc)
            msg.dc->fillRect(getClientRect(), kBackground);
        else
            DefaultHandling(msg);
    }

    static constexpr uint32_t kBackground = Rgb(0x20, 0x40, 0x60);
};

struct MenuRig
{
    std::unique_ptr<WindowHost> host;
    Recorder top;

    explicit MenuRig(Size size = {400, 300}) : host(WindowHost::CreateOffscreen(size))
    {
        top.CreateTop(*host);
        host->Pump();
    }
    ~MenuRig() { CloseAllPopupMenus(); }

    PopupMenuState state() const { return getPopupMenuState(host.get()); }
    bool open() const { return isPopupMenuOpen(host.get()); }

    // The screen centre of an item of an open level.
    Point itemCentre(int32_t level, const PopupMenu& menu, int32_t item) const
    {
        PopupLayout layout = LayoutPopupMenu(menu);
        Rect r = layout.items[item].offset(state().levels[level].left, state().levels[level].top);
        return {r.left + r.width() / 2, r.top + r.height() / 2};
    }
    void click(Point p, int32_t button = 1)
    {
        host->InjectButton(button, true, p, 0);
        host->InjectButton(button, false, p, 0);
        host->Pump();
    }
    void key(uint32_t vk)
    {
        host->InjectKey(true, vk, 0, 0);
        host->InjectKey(false, vk, 0, 0);
        host->Pump();
    }
};

// 1 "One", separator, 2 "Two" greyed, 3 "Three" checked, submenu "More" (11, 12), 4 "Four".
PopupMenu sampleMenu()
{
    PopupMenu menu;
    menu.AppendItem(1, L"One");
    menu.AppendSeparator();
    menu.AppendItem(2, L"Two", MF_GRAYED | MF_DISABLED);
    menu.AppendItem(3, L"Three", MF_CHECKED);
    auto sub = std::make_unique<PopupMenu>();
    sub->AppendItem(11, L"Eleven");
    sub->AppendItem(12, L"Twelve");
    menu.AppendSubMenu(std::move(sub), L"More");
    menu.AppendItem(4, L"Four");
    return menu;
}

} // namespace

TEST(PopupMenu, ItemsKeepTheirFlagsIdsAndSubmenus)
{
    PopupMenu menu = sampleMenu();
    ASSERT_EQ(menu.itemCount(), 6);
    EXPECT_EQ(menu.itemFlags(1), MF_SEPARATOR);
    EXPECT_EQ(menu.itemFlags(2), MF_GRAYED | MF_DISABLED);
    EXPECT_EQ(menu.itemFlags(3), MF_CHECKED);
    EXPECT_EQ(menu.itemFlags(4), MF_POPUP);
    EXPECT_EQ(menu.itemId(5), 4);
    EXPECT_EQ(menu.itemText(4), L"More");
    ASSERT_NE(menu.subMenu(4), nullptr);
    EXPECT_EQ(menu.subMenu(4)->itemId(1), 12);
    EXPECT_EQ(menu.itemFlags(99), 0u);
    EXPECT_EQ(menu.subMenu(-1), nullptr);
    // Only enabled text items are commands.
    std::vector<bool> selectable;
    for (int32_t i = 0; i < menu.itemCount(); ++i)
        selectable.push_back(menu.isSelectable(i));
    EXPECT_EQ(selectable, (std::vector<bool>{true, false, false, true, false, true}));

    // A copy owns submenus of its own.
    PopupMenu copy = menu;
    menu.Clear();
    ASSERT_NE(copy.subMenu(4), nullptr);
    EXPECT_EQ(copy.subMenu(4)->itemText(0), L"Eleven");
}

TEST(PopupMenu, FortyItemsWithABreakAfter32LayOutAsTwoColumns)
{
    PopupMenu menu;
    for (int32_t i = 0; i < 40; ++i)
        menu.AppendItem(100 + i, L"Item " + std::to_wstring(i), i == 32 ? MF_MENUBARBREAK : 0);
    PopupLayout layout = LayoutPopupMenu(menu);
    ASSERT_EQ(layout.columns, 2);
    int32_t inFirst = 0;
    for (int32_t i = 0; i < 40; ++i)
        inFirst += layout.itemColumn[i] == 0;
    EXPECT_EQ(inFirst, 32);
    // The second column starts at the top, right of the first.
    EXPECT_EQ(layout.items[32].top, layout.items[0].top);
    EXPECT_GT(layout.items[32].left, layout.items[31].right);
    EXPECT_EQ(layout.items[39].top, layout.items[32].top + 7 * PopupMetrics::kItemHeight);
    EXPECT_EQ(layout.size.cy, 32 * PopupMetrics::kItemHeight + 2 * PopupMetrics::kBorder);
    EXPECT_EQ(layout.itemAt({layout.items[35].left + 1, layout.items[35].top + 1}), 35);

    // Shown, the second column's items are chosen like the first's.
    MenuRig rig({800, 700});
    ASSERT_TRUE(TrackPopupMenu(menu, {0, 0}, &rig.top));
    EXPECT_EQ(rig.state().levels[0].size(), layout.size);
    rig.click(rig.itemCentre(0, menu, 37));
    EXPECT_EQ(rig.top.commands, (std::vector<int32_t>{137}));
}

TEST(PopupMenu, AMouseClickChoosesAndPostsTheCommand)
{
    MenuRig rig;
    PopupMenu menu = sampleMenu();
    ASSERT_TRUE(TrackPopupMenu(menu, {30, 20}, &rig.top));
    EXPECT_TRUE(rig.open());
    EXPECT_EQ(rig.state().levels[0].topLeft(), (Point{30, 20}));
    menu.Clear(); // the shown menu is a copy

    Point three = rig.itemCentre(0, sampleMenu(), 3);
    rig.host->InjectButton(1, true, three, 0);
    rig.host->InjectButton(1, false, three, 0);
    EXPECT_TRUE(rig.top.commands.empty()); // posted, not sent
    rig.host->Pump();
    EXPECT_EQ(rig.top.commands, (std::vector<int32_t>{3}));
    EXPECT_FALSE(rig.open());
    EXPECT_EQ(rig.top.presses, 0); // the menu took the click
    EXPECT_EQ(rig.host->inputFilter(), nullptr);

    // The right button chooses too.
    ASSERT_TRUE(TrackPopupMenu(sampleMenu(), {30, 20}, &rig.top));
    rig.click(rig.itemCentre(0, sampleMenu(), 5), 3);
    EXPECT_EQ(rig.top.commands, (std::vector<int32_t>{3, 4}));
}

TEST(PopupMenu, KeysMoveOverSeparatorsAndGreyedItemsAndEnterChooses)
{
    // Each row: the keys pressed after opening, the highlight then, the command Enter posts.
    struct Case
    {
        std::vector<uint32_t> keys;
        int32_t highlight;
        int32_t command; // 0: Enter posts nothing
    };
    const Case cases[] = {
        {{VK_DOWN}, 0, 1},
        {{VK_DOWN, VK_DOWN}, 3, 3}, // over the separator and "Two"
        {{VK_DOWN, VK_DOWN, VK_UP}, 0, 1},
        {{VK_UP}, 5, 4},                     // from nothing up: the last
        {{VK_DOWN, VK_UP}, 5, 4},            // wraps
        {{VK_UP, VK_DOWN}, 0, 1},            // wraps the other way
        {{VK_DOWN, VK_DOWN, VK_DOWN}, 4, 0}, // "More": Enter opens it
        {{VK_DOWN, VK_DOWN, VK_DOWN, VK_RIGHT, VK_DOWN}, 4, 12},
    };
    for (const Case& c : cases)
    {
        MenuRig rig;
        ASSERT_TRUE(TrackPopupMenu(sampleMenu(), {10, 10}, &rig.top));
        for (uint32_t k : c.keys)
            rig.key(k);
        EXPECT_EQ(rig.state().highlights[0], c.highlight) << c.keys.size();
        rig.key(VK_RETURN);
        if (c.command)
        {
            EXPECT_EQ(rig.top.commands, (std::vector<int32_t>{c.command})) << c.keys.size();
            EXPECT_FALSE(rig.open());
        }
        else
        {
            EXPECT_TRUE(rig.top.commands.empty());
            EXPECT_EQ(rig.state().levels.size(), 2u);
        }
    }
}

TEST(PopupMenu, GreyedItemsAndSeparatorsCannotBeChosen)
{
    MenuRig rig;
    ASSERT_TRUE(TrackPopupMenu(sampleMenu(), {10, 10}, &rig.top));
    for (int32_t item : {1, 2})
    {
        Point p = rig.itemCentre(0, sampleMenu(), item);
        rig.host->InjectMotion(p, 0);
        rig.click(p);
        EXPECT_TRUE(rig.open());
        EXPECT_EQ(rig.state().highlights[0], -1);
    }
    EXPECT_TRUE(rig.top.commands.empty());

    // A menu with nothing to choose: the keys find no item.
    PopupMenu grey;
    grey.AppendItem(7, L"Seven", MF_GRAYED);
    grey.AppendSeparator();
    ASSERT_TRUE(TrackPopupMenu(grey, {10, 10}, &rig.top));
    rig.key(VK_DOWN);
    rig.key(VK_RETURN);
    EXPECT_EQ(rig.state().highlights[0], -1);
    EXPECT_TRUE(rig.top.commands.empty());
}

TEST(PopupMenu, SubmenusOpenOnHoverAndByKeysAndRouteTheirIds)
{
    MenuRig rig;
    const PopupMenu menu = sampleMenu();
    ASSERT_TRUE(TrackPopupMenu(menu, {10, 10}, &rig.top));
    rig.host->InjectMotion(rig.itemCentre(0, menu, 4), 0);
    ASSERT_EQ(rig.state().levels.size(), 2u);
    Rect top = rig.state().levels[0];
    Rect sub = rig.state().levels[1];
    EXPECT_GE(sub.left, top.right - PopupMetrics::kBorder - 1); // beside its parent
    // Moving onto another item of the parent closes it; back on "More" opens it.
    rig.host->InjectMotion(rig.itemCentre(0, menu, 3), 0);
    EXPECT_EQ(rig.state().levels.size(), 1u);
    rig.host->InjectMotion(rig.itemCentre(0, menu, 4), 0);
    ASSERT_EQ(rig.state().levels.size(), 2u);
    rig.click(rig.itemCentre(1, *menu.subMenu(4), 0));
    EXPECT_EQ(rig.top.commands, (std::vector<int32_t>{11}));
    EXPECT_FALSE(rig.open());

    // Keys: Right opens with the first item lit, Left and Escape close only the submenu.
    ASSERT_TRUE(TrackPopupMenu(menu, {10, 10}, &rig.top));
    for (uint32_t k : {VK_DOWN, VK_DOWN, VK_DOWN, VK_RIGHT})
        rig.key(k);
    ASSERT_EQ(rig.state().levels.size(), 2u);
    EXPECT_EQ(rig.state().highlights[1], 0);
    rig.key(VK_LEFT);
    EXPECT_EQ(rig.state().levels.size(), 1u);
    EXPECT_EQ(rig.state().highlights[0], 4);
    rig.key(VK_RIGHT);
    rig.key(VK_ESCAPE);
    EXPECT_EQ(rig.state().levels.size(), 1u);
    EXPECT_TRUE(rig.open());
    rig.key(VK_ESCAPE);
    EXPECT_FALSE(rig.open());
    EXPECT_EQ(rig.top.commands, (std::vector<int32_t>{11}));
}

TEST(PopupMenu, StaysWithinTheHostNearItsEdges)
{
    const Size surface{400, 300};
    const Size menu{100, 80};
    struct Case
    {
        Point at;
        Point topLeft;
    };
    const Case cases[] = {
        {{10, 10}, {10, 10}},     {{350, 10}, {250, 10}}, // flipped left
        {{10, 260}, {10, 180}},                           // flipped up
        {{399, 299}, {299, 219}},                         // both
        {{50, 50}, {50, 50}},     {{-20, -5}, {0, 0}},    // off the surface: moved onto it
        {{450, 400}, {300, 220}},
    };
    for (const Case& c : cases)
    {
        Rect r = PlacePopup(c.at, menu, surface);
        EXPECT_EQ(r.topLeft(), c.topLeft) << c.at.x << "," << c.at.y;
        EXPECT_EQ(r.size(), menu);
    }
    // Bigger than the surface: at 0 on that axis.
    EXPECT_EQ(PlacePopup({200, 100}, {500, 80}, surface).topLeft(), (Point{0, 100}));
    EXPECT_EQ(PlacePopup({200, 100}, {100, 320}, surface).topLeft(), (Point{200, 0}));
    // A submenu that does not fit to the right opens to the left of its parent.
    Rect parent{300, 10, 390, 200};
    Rect sub = PlaceSubMenu(parent, {302, 50, 388, 70}, menu, surface);
    EXPECT_LE(sub.right, parent.left + PopupMetrics::kBorder + 1);
    EXPECT_EQ(sub.top, 50 - PopupMetrics::kBorder);
    EXPECT_EQ(PlaceSubMenu(parent, {302, 280, 388, 300}, menu, surface).bottom, 300);

    // Shown near the corner, every level lies within the host.
    MenuRig rig;
    const PopupMenu m = sampleMenu();
    ASSERT_TRUE(TrackPopupMenu(m, {395, 295}, &rig.top));
    rig.host->InjectMotion(rig.itemCentre(0, m, 4), 0);
    ASSERT_EQ(rig.state().levels.size(), 2u);
    const Rect whole{0, 0, 400, 300};
    for (const Rect& level : rig.state().levels)
        EXPECT_EQ(level.intersect(whole), level);
}

TEST(PopupMenu, EscapeOrAClickOutsideClosesWithoutACommand)
{
    MenuRig rig;
    ASSERT_TRUE(TrackPopupMenu(sampleMenu(), {10, 10}, &rig.top));
    rig.key(VK_DOWN);
    rig.key(VK_ESCAPE);
    EXPECT_FALSE(rig.open());

    // The click outside is swallowed, its release too (a right click opens no other menu).
    for (int32_t button : {1, 3})
    {
        ASSERT_TRUE(TrackPopupMenu(sampleMenu(), {10, 10}, &rig.top));
        rig.click({350, 250}, button);
        EXPECT_FALSE(rig.open());
        EXPECT_EQ(rig.top.presses + rig.top.releases + rig.top.contextMenus, 0);
    }
    EXPECT_EQ(rig.host->inputFilter(), nullptr);
    rig.click({350, 250}, 3);
    EXPECT_EQ(rig.top.presses, 1); // the next one is the window's again
    EXPECT_EQ(rig.top.contextMenus, 1);

    // Closed by the view, and replaced by a second menu on the same host.
    ASSERT_TRUE(TrackPopupMenu(sampleMenu(), {10, 10}, &rig.top));
    ClosePopupMenus(rig.host.get());
    EXPECT_FALSE(rig.open());
    ASSERT_TRUE(TrackPopupMenu(sampleMenu(), {10, 10}, &rig.top));
    PopupMenu other;
    other.AppendItem(99, L"Other");
    ASSERT_TRUE(TrackPopupMenu(other, {200, 100}, &rig.top));
    EXPECT_EQ(rig.state().levels.size(), 1u);
    rig.key(VK_DOWN);
    rig.key(VK_RETURN);
    rig.host->Pump();
    EXPECT_EQ(rig.top.commands, (std::vector<int32_t>{99}));

    // Nothing to show.
    EXPECT_FALSE(TrackPopupMenu(PopupMenu(), {10, 10}, &rig.top));
    EXPECT_FALSE(TrackPopupMenu(sampleMenu(), {10, 10}, nullptr));
    Recorder windowless;
    EXPECT_FALSE(TrackPopupMenu(sampleMenu(), {10, 10}, &windowless));
    EXPECT_TRUE(rig.top.commands.size() == 1);
}

TEST(PopupMenu, TheOwnerGoingAwayClosesTheMenu)
{
    // Destroyed, or deleted, while the menu is open: the menu closes and
    // nothing is posted to the gone window.
    for (bool deleteIt : {false, true})
    {
        MenuRig rig;
        auto owner = std::make_unique<Recorder>();
        ASSERT_TRUE(owner->Create(&rig.top, {0, 0, 200, 200}, WS_CHILD | WS_VISIBLE, 5));
        const PopupMenu menu = sampleMenu();
        ASSERT_TRUE(TrackPopupMenu(menu, {10, 10}, owner.get()));
        Point one = rig.itemCentre(0, menu, 0);
        if (deleteIt)
            owner.reset();
        else
            owner->Destroy();
        rig.host->InjectMotion(one, 0);
        rig.key(VK_RETURN);
        rig.click(one);
        EXPECT_FALSE(rig.open());
        EXPECT_EQ(rig.host->inputFilter(), nullptr);
        if (owner)
        {
            EXPECT_TRUE(owner->commands.empty());
        }
    }

    // The host going away with a menu open.
    {
        MenuRig rig;
        ASSERT_TRUE(TrackPopupMenu(sampleMenu(), {10, 10}, &rig.top));
        rig.key(VK_DOWN);
        WindowHost* gone = rig.host.get();
        rig.host.reset(); // its windows become window-less
        EXPECT_FALSE(rig.top.exists());
        EXPECT_FALSE(isPopupMenuOpen(gone));
        EXPECT_TRUE(getPopupMenuState(gone).levels.empty());
    }
}

TEST(PopupMenu, PaintsAboveTheWindowsAndRestoresThemWhenClosed)
{
    MenuRig rig;
    const PopupMenu menu = sampleMenu();
    const uint32_t back = Recorder::kBackground;
    ASSERT_EQ(rig.host->surface().row(50)[50], back);
    ASSERT_TRUE(TrackPopupMenu(menu, {40, 40}, &rig.top));
    rig.host->Pump();
    const Rect r = rig.state().levels[0];
    const PixelSurface& s = rig.host->surface();
    EXPECT_EQ(s.row(r.top)[r.left + 5], 0x808080u);     // the frame
    EXPECT_EQ(s.row(r.top + 3)[r.left + 5], 0xF0F0F0u); // the menu's face

    PopupLayout layout = LayoutPopupMenu(menu);
    auto countInk = [&](int32_t item, int32_t x0, int32_t x1) {
        Rect ir = layout.items[item].offset(r.left, r.top);
        int32_t n = 0;
        for (int32_t y = ir.top; y < ir.bottom; ++y)
            for (int32_t x = ir.left + x0; x < ir.left + x1; ++x)
                n += s.row(y)[x] != 0xF0F0F0u;
        return n;
    };
    // A check mark on "Three" only; text on every item.
    EXPECT_GT(countInk(3, 0, PopupMetrics::kCheckWidth), 5);
    EXPECT_EQ(countInk(0, 0, PopupMetrics::kCheckWidth), 0);
    EXPECT_GT(countInk(0, PopupMetrics::kCheckWidth, PopupMetrics::kCheckWidth + 30), 5);
    // The highlight follows the keys; greyed text is lighter than normal text.
    rig.key(VK_DOWN);
    Rect lit = layout.items[0].offset(r.left, r.top);
    EXPECT_EQ(s.row(lit.top + 1)[lit.left + 1], 0x3366CCu);
    auto darkest = [&](int32_t item) {
        Rect ir = layout.items[item].offset(r.left, r.top);
        uint32_t d = 255;
        for (int32_t y = ir.top; y < ir.bottom; ++y)
            for (int32_t x = ir.left; x < ir.right; ++x)
                d = std::min<uint32_t>(d, s.row(y)[x] & 0xFF);
        return d;
    };
    EXPECT_LT(darkest(5), 0x40u);
    EXPECT_GT(darkest(2), 0x80u);

    ClosePopupMenus(rig.host.get());
    rig.host->Pump();
    EXPECT_EQ(s.row(r.top)[r.left + 5], back);
    EXPECT_EQ(s.row(r.bottom - 1)[r.right - 1], back);
}
