/*
 * Holds the menu model, lays out items, places and paints menus, and tracks input. TrackPopupMenu
 * copies the model into a MenuTracker, whose levels_ runs from the top menu down to the deepest
 * open submenu; each level is laid out, placed and added to the host as an overlay. The host's
 * input filter calls then move the highlight, open and close levels, and end in Close, which posts
 * a chosen id to the owner. The trackers() list keeps each tracker alive; the host gets only raw
 * pointers.
 */
#include "qx_vst/platform/menu/popup_menu.h"

#include <algorithm>

#include "qx_vst/platform/draw/device_context.h"
#include "qx_vst/platform/window/window.h"

namespace qx::platform {

// ---------------------------------------------------------------- the model

PopupMenu::PopupMenu(const PopupMenu& other) { *this = other; }

// Deep copy: each submenu is cloned through the copy constructor, which comes back here for the
// next depth.
PopupMenu& PopupMenu::operator=(const PopupMenu& other)
{
    if (this == &other)
        return *this;
    // Built aside and moved in at the end, so a throwing allocation leaves this menu unchanged,
    // and `other` may even be a submenu of this menu, which dies only once it has been copied.
    std::vector<Item> copy;
    copy.reserve(other.items_.size());
    for (const Item& item : other.items_)
    {
        Item c;
        c.flags = item.flags;
        c.id = item.id;
        c.text = item.text;
        if (item.subMenu)
            c.subMenu = std::make_unique<PopupMenu>(*item.subMenu);
        copy.push_back(std::move(c));
    }
    items_ = std::move(copy);
    return *this;
}

void PopupMenu::AppendItem(int32_t id, const std::wstring& text, uint32_t flags)
{
    Item item;
    // The two kind bits are stripped so that a text item can't pass for a separator or for a
    // header without a submenu.
    item.flags = flags & ~(MF_POPUP | MF_SEPARATOR);
    item.id = id;
    item.text = text;
    items_.push_back(std::move(item));
}

void PopupMenu::AppendSeparator(uint32_t flags)
{
    Item item;
    // Of the caller's flags only the column break means something for a separator; its id stays 0
    // and its text empty.
    item.flags = MF_SEPARATOR | (flags & MF_MENUBARBREAK);
    items_.push_back(std::move(item));
}

PopupMenu* PopupMenu::AppendSubMenu(std::unique_ptr<PopupMenu> subMenu, const std::wstring& text,
                                    uint32_t flags)
{
    Item item;
    item.flags = (flags & ~MF_SEPARATOR) | MF_POPUP;
    item.text = text;
    item.subMenu = subMenu ? std::move(subMenu) : std::make_unique<PopupMenu>();
    // Taken before the item is moved away. It points to the heap object, so it stays valid when
    // items_ grows, until the item itself is destroyed.
    PopupMenu* owned = item.subMenu.get();
    items_.push_back(std::move(item));
    return owned;
}

uint32_t PopupMenu::itemFlags(int32_t pos) const
{
    return pos >= 0 && pos < itemCount() ? items_[pos].flags : 0;
}

int32_t PopupMenu::itemId(int32_t pos) const { return pos >= 0 && pos < itemCount() ? items_[pos].id : 0; }

std::wstring PopupMenu::itemText(int32_t pos) const
{
    return pos >= 0 && pos < itemCount() ? items_[pos].text : std::wstring();
}

PopupMenu* PopupMenu::subMenu(int32_t pos) const
{
    return pos >= 0 && pos < itemCount() ? items_[pos].subMenu.get() : nullptr;
}

bool PopupMenu::isSelectable(int32_t pos) const
{
    if (pos < 0 || pos >= itemCount())
        return false;
    // Checked items and column starters stay selectable: flags 0x8 | 0x20 = 0x28 share no bit with
    // the mask 0x813.
    return (items_[pos].flags & (MF_SEPARATOR | MF_POPUP | MF_GRAYED | MF_DISABLED)) == 0;
}

namespace {

// Items the highlight may rest on: enabled text items and enabled submenus.
bool isHighlightable(const PopupMenu& menu, int32_t pos)
{
    uint32_t f = menu.itemFlags(pos);
    // The range test is needed because itemFlags answers 0 for a bad position, which would look
    // like an enabled text item.
    return pos >= 0 && pos < menu.itemCount() && (f & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) == 0;
}

// A header with an empty submenu can be highlighted but never opens, so tracking shows no empty
// level.
bool opensSubMenu(const PopupMenu& menu, int32_t pos)
{
    const PopupMenu* sub = menu.subMenu(pos);
    return isHighlightable(menu, pos) && sub && sub->itemCount() > 0;
}

FontRequest menuFont()
{
    FontRequest font;
    font.pixelSize = PopupMetrics::kFontPixels;
    return font;
}

// The shown text: '&' marks a mnemonic ("&&" is one '&'); a tab splits the
// text from its right-aligned accelerator.
struct ShownText
{
    std::wstring left, right;
};

// "&Open\tCtrl+O" gives left "Open" and right "Ctrl+O". A lone '&' is dropped, also at the end of
// the text; only the first tab splits, and later ones stay in the right part.
ShownText shownText(const std::wstring& text)
{
    ShownText out;
    std::wstring* part = &out.left;
    for (size_t i = 0; i < text.size(); ++i)
    {
        wchar_t c = text[i];
        if (c == L'&')
        {
            if (i + 1 < text.size() && text[i + 1] == L'&')
            {
                part->push_back(L'&');
                ++i;
            }
            continue;
        }
        if (c == L'\t' && part == &out.left)
        {
            part = &out.right;
            continue;
        }
        part->push_back(c);
    }
    return out;
}

} // namespace

// --------------------------------------------------------------- the layout

int32_t PopupLayout::itemAt(Point menu) const
{
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].contains(menu))
            return static_cast<int32_t>(i);
    return -1;
}

// Works in two passes, because a column's left edge depends on the text widths of the columns
// before it. An item, a separator and an item with short texts get the tops 2, 22 and 30; the last
// ends at 50, so the menu is 104 wide (2 + 20 + 60 + 20 + 2) and 52 high.
PopupLayout LayoutPopupMenu(const PopupMenu& menu)
{
    using M = PopupMetrics;
    PopupLayout layout;
    const int32_t n = menu.itemCount();
    layout.items.resize(n);
    layout.itemColumn.resize(n);
    // Without items there is no column, and the max_element below would have nothing to point to.
    if (n == 0)
    {
        layout.size = {2 * M::kBorder + M::kCheckWidth + M::kMinTextWidth + M::kArrowWidth, 2 * M::kBorder};
        return layout;
    }

    // Columns first: each item's column, its top and the widest text per column.
    std::vector<int32_t> textWidth;
    std::vector<int32_t> columnBottom;
    int32_t column = -1;
    int32_t y = M::kBorder;
    const FontRequest font = menuFont();
    for (int32_t i = 0; i < n; ++i)
    {
        uint32_t flags = menu.itemFlags(i);
        // The first item opens column 0 with or without the break flag, so a break on it leaves no
        // empty column in front.
        if (column < 0 || (flags & MF_MENUBARBREAK) != 0)
        {
            ++column;
            y = M::kBorder;
            textWidth.push_back(M::kMinTextWidth);
            columnBottom.push_back(M::kBorder);
        }
        int32_t h = (flags & MF_SEPARATOR) ? M::kSeparatorHeight : M::kItemHeight;
        // Left and right stay 0 until the second pass knows the column widths.
        layout.items[i] = {0, y, 0, y + h};
        layout.itemColumn[i] = column;
        if ((flags & MF_SEPARATOR) == 0)
        {
            ShownText t = shownText(menu.itemText(i));
            int32_t w = DeviceContext::measureText(t.left, font).width;
            // The accelerator adds a gap of 40 pixels plus its own width. The sum is taken per
            // item, so the widest single line sets the column, not the widest text plus the widest
            // accelerator.
            if (!t.right.empty())
                w += 2 * M::kCheckWidth + DeviceContext::measureText(t.right, font).width;
            textWidth[column] = std::max(textWidth[column], w);
        }
        y += h;
        columnBottom[column] = y;
    }
    layout.columns = column + 1;

    // Then each column's left edge; all columns share the menu's height.
    std::vector<int32_t> left(layout.columns);
    int32_t x = M::kBorder;
    for (int32_t c = 0; c < layout.columns; ++c)
    {
        left[c] = x;
        x += M::kCheckWidth + textWidth[c] + M::kArrowWidth;
        // The gap goes only between columns: two columns of minimum width start at 2 and 105, and
        // the menu is 207 wide.
        if (c + 1 < layout.columns)
            x += M::kColumnGap;
    }
    // Every item, separators included, gets the full width of its column, so the pointer hits it
    // beside its text too.
    for (int32_t i = 0; i < n; ++i)
    {
        int32_t c = layout.itemColumn[i];
        layout.items[i].left = left[c];
        layout.items[i].right = left[c] + M::kCheckWidth + textWidth[c] + M::kArrowWidth;
    }
    int32_t bottom = *std::max_element(columnBottom.begin(), columnBottom.end());
    layout.size = {x + M::kBorder, bottom + M::kBorder};
    return layout;
}

namespace {

// One axis of a top-level menu's placement.
int32_t placeAxis(int32_t at, int32_t length, int32_t limit)
{
    if (length >= limit)
        return 0;
    if (at + length <= limit && at >= 0)
        return at;
    if (at - length >= 0 && at <= limit)
        return at - length; // flipped
    // The first test has ruled out length >= limit, so the upper bound is positive, as std::clamp
    // needs low <= high.
    return std::clamp(at, 0, limit - length);
}

} // namespace

Rect PlacePopup(Point at, Size menuSize, Size surface)
{
    int32_t x = placeAxis(at.x, menuSize.cx, surface.cx);
    int32_t y = placeAxis(at.y, menuSize.cy, surface.cy);
    return {x, y, x + menuSize.cx, y + menuSize.cy};
}

// With the parent at 10..114 and a submenu 104 wide, a surface of 300 puts it at 111, 3 pixels
// over the parent. On a surface of 200 the right side would end at 215 and the left side would
// start at -91, so it goes to 96, against the surface's right edge.
Rect PlaceSubMenu(const Rect& parent, const Rect& item, Size menuSize, Size surface)
{
    const int32_t overlap = PopupMetrics::kBorder + 1;
    int32_t x;
    if (menuSize.cx >= surface.cx)
        x = 0;
    else if (parent.right - overlap + menuSize.cx <= surface.cx)
        x = parent.right - overlap;
    else if (parent.left + overlap - menuSize.cx >= 0)
        x = parent.left + overlap - menuSize.cx;
    else
        x = surface.cx - menuSize.cx;
    // The first item lines up with the item that opened it; moved up to fit.
    int32_t y = item.top - PopupMetrics::kBorder;
    if (menuSize.cy >= surface.cy)
        y = 0;
    else
        y = std::clamp(y, 0, surface.cy - menuSize.cy);
    return {x, y, x + menuSize.cx, y + menuSize.cy};
}

// ----------------------------------------------------------------- painting

namespace {

constexpr uint32_t kMenuBack = Rgb(0xF0, 0xF0, 0xF0);
constexpr uint32_t kMenuFrame = Rgb(0x80, 0x80, 0x80);
constexpr uint32_t kMenuLine = Rgb(0xC8, 0xC8, 0xC8);
constexpr uint32_t kMenuText = Rgb(0x00, 0x00, 0x00);
constexpr uint32_t kMenuGreyText = Rgb(0x9A, 0x9A, 0x9A);
constexpr uint32_t kMenuHighlight = Rgb(0x33, 0x66, 0xCC);
constexpr uint32_t kMenuHighlightText = Rgb(0xFF, 0xFF, 0xFF);

} // namespace

// `layout` must come from LayoutPopupMenu for this same menu, since items are matched by position
// alone.
void PaintPopupMenu(DeviceContext& dc, const PopupMenu& menu, const PopupLayout& layout, int32_t highlight)
{
    using M = PopupMetrics;
    const Rect whole{0, 0, layout.size.cx, layout.size.cy};
    dc.fillRect(whole, kMenuBack);
    dc.frameRect(whole, kMenuFrame);

    // A line in the middle of the gap before every column but the first.
    for (int32_t i = 0; i < menu.itemCount(); ++i)
    {
        // Item 0 is in column 0, so the first test also keeps i - 1 from reaching -1.
        if (layout.itemColumn[i] == 0 || layout.itemColumn[i - 1] == layout.itemColumn[i])
            continue;
        // For a column starting at 105 the line is at 103, inside the gap that runs from 102 to
        // 105.
        int32_t x = layout.items[i].left - (M::kColumnGap + 1) / 2;
        dc.line({x, M::kBorder}, {x, layout.size.cy - M::kBorder}, kMenuLine);
    }

    const FontRequest font = menuFont();
    for (int32_t i = 0; i < menu.itemCount(); ++i)
    {
        const Rect& r = layout.items[i];
        const uint32_t flags = menu.itemFlags(i);
        if (flags & MF_SEPARATOR)
        {
            int32_t y = r.top + r.height() / 2;
            dc.line({r.left + 4, y}, {r.right - 4, y}, kMenuLine);
            continue;
        }
        const bool grey = (flags & (MF_GRAYED | MF_DISABLED)) != 0;
        // A grey item is never lit, even if the caller passes its position as `highlight`.
        const bool lit = i == highlight && !grey;
        if (lit)
            dc.fillRect(r, kMenuHighlight);
        const uint32_t ink = grey ? kMenuGreyText : lit ? kMenuHighlightText : kMenuText;

        ShownText t = shownText(menu.itemText(i));
        // Both texts are drawn in the same box, one from each end; the gap added in the layout
        // keeps them apart.
        Rect textBox{r.left + M::kCheckWidth, r.top, r.right - M::kArrowWidth, r.bottom};
        dc.drawText(t.left, textBox, font, ink, TextAlign::Left);
        if (!t.right.empty())
            dc.drawText(t.right, textBox, font, ink, TextAlign::Right);

        const double cy = r.top + r.height() / 2.0;
        if (flags & MF_CHECKED)
        {
            const double cx = r.left + M::kCheckWidth / 2.0;
            dc.strokePolyline({{cx - 4.5, cy}, {cx - 1.5, cy + 3.5}, {cx + 4.5, cy - 4.0}}, 1.6, ink);
        }
        if (flags & MF_POPUP)
        {
            const double ax = r.right - M::kArrowWidth / 2.0;
            dc.fillPolygon({{ax - 2.5, cy - 4.0}, {ax + 2.5, cy}, {ax - 2.5, cy + 4.0}}, ink);
        }
    }
}

// ----------------------------------------------------------------- tracking

namespace {

class MenuTracker;

// These references keep a tracker alive after TrackPopupMenu returns. Removing one from the list
// may destroy it, so methods that can lead there first take a `self` reference.
std::vector<std::shared_ptr<MenuTracker>>& trackers()
{
    static std::vector<std::shared_ptr<MenuTracker>> list;
    return list;
}

// One shown menu (the top level or an open submenu), drawn as an overlay.
struct MenuLevel : Overlay
{
    // Not owned: points to the tracker's menu_ or to a submenu inside it.
    const PopupMenu* menu = nullptr;
    PopupLayout layout;
    Rect rect{}; // screen
    int32_t highlight = -1;

    Rect OverlayRect() const override { return rect; }
    void PaintOverlay(DeviceContext& dc) override { PaintPopupMenu(dc, *menu, layout, highlight); }
    int32_t itemAt(Point screen) const { return layout.itemAt(screen - rect.topLeft()); }
    Rect itemRect(int32_t pos) const { return layout.items[pos].offset(rect.left, rect.top); }
};

// Goes from open, through an optional wait for a button release (holding_), to released, when it
// leaves the list. It must be owned by a shared_ptr, because its methods call shared_from_this.
// While open it has at least one level.
class MenuTracker : public InputFilter, public std::enable_shared_from_this<MenuTracker>
{
public:
    MenuTracker(const PopupMenu& menu, Window* owner) : host_(owner->getHost()), owner_(owner), menu_(menu) {}

    WindowHost* host() const { return host_; }
    bool isOpen() const { return open_; }

    bool Start(Point screen)
    {
        // A hidden child of the owner: it loses its window when the owner's
        // goes, which tells the menu that nobody is left to get its command.
        if (!sentinel_.Create(owner_, Rect{}, WS_CHILD, 0))
            return false;
        open_ = true;
        auto level = std::make_unique<MenuLevel>();
        // The level shows the tracker's own copy, not the caller's menu.
        level->menu = &menu_;
        level->layout = LayoutPopupMenu(menu_);
        level->rect = PlacePopup(screen, level->layout.size, host_->size());
        showLevel(std::move(level));
        host_->setInputFilter(this);
        return true;
    }

    // Ends tracking; with `choose` the command goes to the owner. With
    // `holdRelease` the filter stays until the next button release, so that
    // the release of a dismissing click reaches no window either.
    void Close(bool choose = false, int32_t id = 0, bool holdRelease = false)
    {
        auto self = shared_from_this(); // the list below may hold the last reference
        if (!open_)
        {
            // Already closed but still waiting for a release: a plain Close gives up the wait,
            // while one that asks to hold lets it go on.
            if (holding_ && !holdRelease)
                releaseFilter();
            return;
        }
        // Cleared first, so that a call coming back into Close during the steps below takes the
        // early return.
        open_ = false;
        while (!levels_.empty())
            closeDeepest();
        // Must be read before the sentinel is destroyed on purpose, or the owner would always look
        // gone.
        const bool ownerAlive = sentinel_.exists() && host_->isAlive();
        sentinel_.Destroy();
        holding_ = holdRelease;
        if (!holding_)
            releaseFilter();
        // Posted last, when levels and filter are already settled. owner_ is a raw pointer and is
        // touched only if the sentinel showed that the owner still exists.
        if (choose && ownerAlive)
            owner_->PostCommand(id);
    }

    // Closes the menu when its owner went away; true while it stays open.
    bool CheckOwner()
    {
        // The owner is judged through the sentinel and the host, never by touching owner_, which
        // may dangle by now.
        if (open_ && !(sentinel_.exists() && host_->isAlive()))
            Close();
        return open_;
    }

    PopupMenuState State() const
    {
        PopupMenuState state;
        for (const auto& level : levels_)
        {
            state.levels.push_back(level->rect);
            state.highlights.push_back(level->highlight);
        }
        return state;
    }

    // --- InputFilter ---
    bool FilterMouse(MessageType type, Point screen, uint32_t /*keyFlags*/) override
    {
        auto self = shared_from_this();
        // After a dismissing click only the next release of either button is swallowed; moves and
        // presses already go to the windows.
        if (holding_)
        {
            if (type != MessageType::LButtonUp && type != MessageType::RButtonUp)
                return false;
            releaseFilter();
            return true;
        }
        if (!CheckOwner())
            return false; // the menu is gone: the input is the windows' again
        // Level -1 means outside all menus; item -1 with a valid level means the pointer is on a
        // border or in a column gap.
        int32_t level = levelAt(screen);
        int32_t item = level >= 0 ? levels_[level]->itemAt(screen) : -1;
        switch (type)
        {
        case MessageType::MouseMove:
            if (level >= 0)
                hover(level, item);
            else
                setHighlight(static_cast<int32_t>(levels_.size()) - 1, -1);
            break;
        case MessageType::LButtonDown:
        case MessageType::RButtonDown:
            if (level < 0)
                Close(false, 0, true); // the click outside only dismisses the menu
            else
                hover(level, item);
            break;
        // Commands fire on release, not on press. A release that hits no item leaves the menu
        // open, so the menu survives the release of a click that opened it elsewhere.
        case MessageType::LButtonUp:
        case MessageType::RButtonUp:
            if (level >= 0 && item >= 0)
                activate(level, item);
            break;
        default: break;
        }
        return true;
    }

    bool FilterKey(MessageType type, uint32_t key, uint32_t /*flags*/) override
    {
        auto self = shared_from_this();
        // While waiting for a release, keys pass through to the windows.
        if (holding_ || !CheckOwner())
            return false;
        // Key messages other than presses are swallowed too, so no window sees the release of a
        // key whose press the menu took.
        if (type != MessageType::KeyDown)
            return true;
        // Keys act on the deepest level only. The index is valid because an open tracker keeps its
        // top level.
        const int32_t deepest = static_cast<int32_t>(levels_.size()) - 1;
        MenuLevel& active = *levels_[deepest];
        switch (key)
        {
        case VK_DOWN: setHighlight(deepest, step(*active.menu, active.highlight, +1)); break;
        case VK_UP: setHighlight(deepest, step(*active.menu, active.highlight, -1)); break;
        case VK_RIGHT:
            // With no highlight the position is -1, which opensSubMenu rejects.
            if (opensSubMenu(*active.menu, active.highlight))
                openSubMenu(deepest, active.highlight, true);
            break;
        case VK_LEFT:
            // On the top level the left key does nothing, whereas Escape closes the menu.
            if (deepest > 0)
                closeDeepest();
            break;
        case VK_ESCAPE:
            if (deepest > 0)
                closeDeepest();
            else
                Close();
            break;
        case VK_RETURN:
            if (active.highlight >= 0)
                activate(deepest, active.highlight, true);
            break;
        default: break;
        }
        return true;
    }

    // Also ends a pending wait for a release, as Close is called without holdRelease.
    void FilterCancelled() override { Close(); }

private:
    void releaseFilter()
    {
        holding_ = false;
        // The erase below may drop the list's reference, which could be the last; this one keeps
        // the object alive to the end of the method.
        auto self = shared_from_this();
        // Another filter may have been installed meanwhile, and it must not be removed.
        if (host_->inputFilter() == this)
            host_->setInputFilter(nullptr);
        auto& list = trackers();
        list.erase(std::remove(list.begin(), list.end(), self), list.end());
    }

    void showLevel(std::unique_ptr<MenuLevel> level)
    {
        // The host keeps the raw pointer. Moving the unique_ptr into levels_ does not move the
        // level itself, so the pointer stays good until closeDeepest takes it back.
        host_->addOverlay(level.get());
        host_->InvalidateScreen(level->rect);
        levels_.push_back(std::move(level));
    }

    // Needs at least one level. The overlay is removed and its area invalidated before pop_back
    // destroys the level that both calls use.
    void closeDeepest()
    {
        MenuLevel* level = levels_.back().get();
        host_->removeOverlay(level);
        host_->InvalidateScreen(level->rect);
        levels_.pop_back();
    }

    // Keeps levels 0 to `level`: with three levels open, closeBelow(0) closes level 2, then level
    // 1.
    void closeBelow(int32_t level)
    {
        while (static_cast<int32_t>(levels_.size()) > level + 1)
            closeDeepest();
    }

    // Searches from the deepest level up, because a submenu overlaps its parent and must win
    // there.
    int32_t levelAt(Point screen) const
    {
        for (int32_t i = static_cast<int32_t>(levels_.size()) - 1; i >= 0; --i)
            if (levels_[i]->rect.contains(screen))
                return i;
        return -1;
    }

    void setHighlight(int32_t level, int32_t item)
    {
        if (level < 0)
            return;
        MenuLevel& l = *levels_[level];
        // A separator, a grey item or -1 clears the highlight instead of leaving the old one.
        if (!isHighlightable(*l.menu, item))
            item = -1;
        if (l.highlight == item)
            return;
        // Only the item losing the highlight and the one gaining it are repainted.
        if (l.highlight >= 0)
            host_->InvalidateScreen(l.itemRect(l.highlight));
        l.highlight = item;
        if (item >= 0)
            host_->InvalidateScreen(l.itemRect(item));
    }

    // The next item the highlight may rest on, wrapping; -1 when there is none.
    static int32_t step(const PopupMenu& menu, int32_t from, int32_t dir)
    {
        const int32_t n = menu.itemCount();
        int32_t pos = from;
        for (int32_t tries = 0; tries < n; ++tries)
        {
            // With three items, down from 2 gives (2 + 1 + 3) % 3 = 0 and up from 0 gives 2; from
            // -1 the walk starts at the first or last item. After n tries it is back at `from`,
            // which is returned if it is the only usable item.
            pos = pos < 0 ? (dir > 0 ? 0 : n - 1) : (pos + dir + n) % n;
            if (isHighlightable(menu, pos))
                return pos;
        }
        return -1;
    }

    void hover(int32_t level, int32_t item)
    {
        MenuLevel& l = *levels_[level];
        // Without this, each mouse move over the opened header would close its submenu and build
        // it again.
        if (level + 1 < static_cast<int32_t>(levels_.size()) && item == l.highlight)
            return; // over the item whose submenu is open
        closeBelow(level);
        setHighlight(level, item);
        if (opensSubMenu(*l.menu, item))
            openSubMenu(level, item, false);
    }

    // The caller must have checked opensSubMenu and highlighted `item` in the parent: hover and
    // activate take that highlight as the item whose submenu is open.
    void openSubMenu(int32_t level, int32_t item, bool fromKeys)
    {
        closeBelow(level);
        // Stays valid when showLevel grows levels_, because the vector holds pointers to the
        // levels.
        MenuLevel& parent = *levels_[level];
        auto sub = std::make_unique<MenuLevel>();
        sub->menu = parent.menu->subMenu(item);
        sub->layout = LayoutPopupMenu(*sub->menu);
        sub->rect = PlaceSubMenu(parent.rect, parent.itemRect(item), sub->layout.size, host_->size());
        showLevel(std::move(sub));
        // Opened by key, the submenu starts with its first usable item highlighted; opened by
        // mouse, it has none until the pointer reaches it.
        if (fromKeys)
            setHighlight(level + 1, step(*levels_[level + 1]->menu, -1, +1));
    }

    // Chooses a command or opens a submenu; grey items and separators do nothing, and the menu
    // stays open.
    void activate(int32_t level, int32_t item, bool fromKeys = false)
    {
        const PopupMenu& menu = *levels_[level]->menu;
        if (menu.isSelectable(item))
        {
            Close(true, menu.itemId(item));
            return;
        }
        // The press has usually opened the submenu through hover already, so the release must not
        // open it again.
        if (opensSubMenu(menu, item) &&
            !(level + 1 < static_cast<int32_t>(levels_.size()) && levels_[level]->highlight == item))
        {
            setHighlight(level, item);
            openSubMenu(level, item, fromKeys);
        }
    }

    WindowHost* host_;
    Window* owner_;
    PopupMenu menu_; // a copy: the caller may rebuild its menu while this one is open
    Window sentinel_;
    // Declared after menu_ and thus destroyed before it, as the levels point into that copy.
    std::vector<std::unique_ptr<MenuLevel>> levels_;
    bool open_ = false;
    bool holding_ = false; // closed, waiting for the dismissing click's release
};

// Returns a shared reference, so the caller can close the tracker even though closing takes it off
// the list. The first match is enough: TrackPopupMenu clears the host's old tracker before adding
// one.
std::shared_ptr<MenuTracker> trackerOf(WindowHost* host)
{
    for (const auto& t : trackers())
        if (t->host() == host)
            return t;
    return nullptr;
}

} // namespace

bool TrackPopupMenu(const PopupMenu& menu, Point screen, Window* owner)
{
    if (!owner || !owner->exists() || menu.itemCount() == 0)
        return false;
    WindowHost* host = owner->getHost();
    // Also ends an old tracker that is closed but still waiting for a release.
    ClosePopupMenus(host);
    auto tracker = std::make_shared<MenuTracker>(menu, owner);
    // Listed before Start, which hands the host a raw pointer to the tracker.
    trackers().push_back(tracker);
    // Fails when the sentinel can't be created; nothing has been shown by then, so taking the
    // tracker off the list is enough.
    if (!tracker->Start(screen))
    {
        auto& list = trackers();
        list.erase(std::remove(list.begin(), list.end(), tracker), list.end());
        return false;
    }
    return true;
}

// Not a pure query: a menu whose owner has gone is closed here. One that only waits for a release
// counts as closed.
bool isPopupMenuOpen(WindowHost* host)
{
    auto tracker = trackerOf(host);
    return tracker && tracker->CheckOwner();
}

void ClosePopupMenus(WindowHost* host)
{
    if (auto tracker = trackerOf(host))
        tracker->Close();
}

void CloseAllPopupMenus()
{
    auto list = trackers(); // closing edits the list
    for (const auto& t : list)
        t->Close();
}

PopupMenuState getPopupMenuState(WindowHost* host)
{
    auto tracker = trackerOf(host);
    return tracker && tracker->CheckOwner() ? tracker->State() : PopupMenuState{};
}

} // namespace qx::platform
