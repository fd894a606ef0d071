#pragma once
// Popup menus drawn by the project inside the editor's window. A PopupMenu
// is a plain list of items (text items with a command id, separators,
// submenus it owns); TrackPopupMenu shows a copy of it as overlays of the
// owner's host and takes all mouse and key input through the host's input
// filter until an item is chosen or the menu is dismissed. Tracking never
// blocks: the chosen command reaches the owner later as a Command message
// (Window::PostCommand, delivered on the host's next pump). GUI thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/platform/draw/geometry.h"

namespace qx::platform {

class DeviceContext;
class Window;
class WindowHost;

// Item flags (the system's menu flag values).
constexpr uint32_t MF_STRING = 0x0;
constexpr uint32_t MF_GRAYED = 0x1;
constexpr uint32_t MF_DISABLED = 0x2;
constexpr uint32_t MF_CHECKED = 0x8;
constexpr uint32_t MF_POPUP = 0x10;
constexpr uint32_t MF_MENUBARBREAK = 0x20; // the item starts a new column
constexpr uint32_t MF_SEPARATOR = 0x800;

class PopupMenu
{
public:
    struct Item
    {
        uint32_t flags = MF_STRING;
        int32_t id = 0;
        std::wstring text;
        std::unique_ptr<PopupMenu> subMenu; // with MF_POPUP
    };

    PopupMenu() = default;
    PopupMenu(const PopupMenu& other);
    PopupMenu& operator=(const PopupMenu& other);
    PopupMenu(PopupMenu&&) = default;
    PopupMenu& operator=(PopupMenu&&) = default;

    // A text item; `flags` may add MF_CHECKED, MF_GRAYED | MF_DISABLED and
    // MF_MENUBARBREAK.
    void AppendItem(int32_t id, const std::wstring& text, uint32_t flags = MF_STRING);
    void AppendSeparator(uint32_t flags = 0);
    // Takes the submenu over; answers it (still owned by this menu). A null
    // submenu becomes an empty one.
    PopupMenu* AppendSubMenu(std::unique_ptr<PopupMenu> subMenu, const std::wstring& text,
                             uint32_t flags = MF_STRING);
    void Clear() { items_.clear(); }

    int32_t itemCount() const { return static_cast<int32_t>(items_.size()); }
    // Out-of-range positions answer 0 / empty / null.
    uint32_t itemFlags(int32_t pos) const;
    int32_t itemId(int32_t pos) const;
    std::wstring itemText(int32_t pos) const;
    PopupMenu* subMenu(int32_t pos) const;
    const std::vector<Item>& items() const { return items_; }

    // Greyed or disabled items, separators and submenu headers are not
    // chosen as commands.
    bool isSelectable(int32_t pos) const;

private:
    std::vector<Item> items_;
};

// Where each item of a menu lies, relative to the menu's top-left.
struct PopupLayout
{
    Size size{};
    std::vector<Rect> items;         // one per item
    std::vector<int32_t> itemColumn; // the column of each item
    int32_t columns = 0;

    int32_t itemAt(Point menu) const; // -1: none
};

// Sizes of the drawn menus.
struct PopupMetrics
{
    static constexpr int32_t kItemHeight = 20;
    static constexpr int32_t kSeparatorHeight = 8;
    static constexpr int32_t kBorder = 2;      // frame and padding on every side
    static constexpr int32_t kCheckWidth = 20; // left of the text
    static constexpr int32_t kArrowWidth = 20; // right of the text
    static constexpr int32_t kMinTextWidth = 60;
    static constexpr int32_t kColumnGap = 3; // a 1-pixel line between two columns
    static constexpr double kFontPixels = 12.0;
};

PopupLayout LayoutPopupMenu(const PopupMenu& menu);

// Where a menu of `menuSize` opened at `at` lies in a surface of `surface`:
// flipped to the left or upward when it does not fit, moved so that it fits
// when flipping does not help, at 0 when it is bigger than the surface.
Rect PlacePopup(Point at, Size menuSize, Size surface);
// Where a submenu opened from the item `item` (screen) lies: to the right of
// the parent menu `parent`, else to its left, kept within the surface.
Rect PlaceSubMenu(const Rect& parent, const Rect& item, Size menuSize, Size surface);

// Paints a menu with its highlighted item (-1 for none) at the context's origin.
void PaintPopupMenu(DeviceContext& dc, const PopupMenu& menu, const PopupLayout& layout, int32_t highlight);

// Shows a copy of `menu` at `screen` (the owner host's surface coordinates)
// and returns at once. A menu already open on that host is closed first.
// False when the owner has no host or the menu has no items.
bool TrackPopupMenu(const PopupMenu& menu, Point screen, Window* owner);
bool isPopupMenuOpen(WindowHost* host);
// Closes the menu open on the host without a choice (nothing when none).
void ClosePopupMenus(WindowHost* host);
// Closes every open menu of the process without a choice.
void CloseAllPopupMenus();

// What the open menu of a host shows, for tests: the screen rect of each
// open level from the top-level menu down, and each level's highlighted item.
struct PopupMenuState
{
    std::vector<Rect> levels;
    std::vector<int32_t> highlights;
};
PopupMenuState getPopupMenuState(WindowHost* host);

} // namespace qx::platform
