#pragma once
// The panel's context menu: a right click lets the node under the mouse and
// each of its ancestors add entries to the one process-wide builder, which
// sorts them into groups, numbers them, shows the popup at the mouse and
// routes the chosen command back to the visual or document object that
// added it. The views call ShowViewContextMenu on their window's
// context-menu message and OnCommandRange on its menu commands. GUI thread
// only; one menu is open at a time in the process.
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/platform/draw/geometry.h"
#include "qx_vst/platform/menu/popup_menu.h"

namespace qx {

namespace platform {
class Window;
}

class CDocOb;
class CVisualOb;

// Command numbers of entries without an own id: 41301 + the sorted position.
constexpr int32_t kMenuFirstNumber = 41301;
constexpr int32_t kMenuLastNumber = 42300;

// Kinds of entries.
enum MenuEntryKind : int32_t
{
    MENU_ITEM = 0,
    MENU_CHECKED = 1,
    MENU_SUBMENU_BEGIN = 2, // the text names the submenu
    MENU_SUBMENU_END = 3,
    MENU_SEPARATOR = 4,
    MENU_GREYED = 5,
};

class IContextMenuBuilder
{
public:
    // Sorts the entries, builds the popup and shows it at the screen point
    // (the window's host surface), owned by the window: the chosen command
    // reaches that window later as a Command message.
    virtual void Show(int32_t x, int32_t y, platform::Window* window) = 0;
    // Numbered by position; the visual gets id + 41301 back.
    virtual void AddVisualItem(CVisualOb* visual, int32_t id, const std::wstring& text, int32_t group,
                               int32_t kind) = 0;
    // The entry's own id is the command number; the object's OnCommand gets it.
    virtual void AddDocCommand(CDocOb* target, int32_t id, const std::wstring& text, int32_t group,
                               int32_t kind) = 0;
    // The entry's own id is the command number; the visual gets it back.
    virtual void AddCommand(CVisualOb* visual, int32_t id, const std::wstring& text, int32_t group,
                            int32_t kind) = 0;
    // 128 for panel views, 256 for structure views.
    virtual int32_t getViewKind() = 0;

protected:
    ~IContextMenuBuilder() = default; // never deleted through the interface
};

struct ContextMenuEntry
{
    int32_t group = 0;
    int32_t id = 0;
    std::wstring text;
    CDocOb* target = nullptr;    // gets CDocOb::OnCommand
    CVisualOb* visual = nullptr; // gets OnContextMenuCommand
    int32_t kind = MENU_ITEM;
    bool ownId = false;
};

class ContextMenuBuilder final : public IContextMenuBuilder
{
public:
    ContextMenuBuilder() = default;
    ContextMenuBuilder(const ContextMenuBuilder&) = delete;
    ContextMenuBuilder& operator=(const ContextMenuBuilder&) = delete;

    // --- IContextMenuBuilder ---
    void Show(int32_t x, int32_t y, platform::Window* window) override;
    void AddVisualItem(CVisualOb* visual, int32_t id, const std::wstring& text, int32_t group,
                       int32_t kind) override;
    void AddDocCommand(CDocOb* target, int32_t id, const std::wstring& text, int32_t group,
                       int32_t kind) override;
    void AddCommand(CVisualOb* visual, int32_t id, const std::wstring& text, int32_t group,
                    int32_t kind) override;
    int32_t getViewKind() override { return viewKind_; }

    // Deletes the entries, makes the view kind 256 and the popup empty; a
    // menu still open anywhere in the process is closed without a choice.
    void Clear();
    void setViewKind(int32_t kind) { viewKind_ = kind; }
    // 41301..42300: number - 41301 (even past the entries); any other
    // number: the first entry whose own id equals it; none: -1.
    int32_t findEntry(int32_t number) const;
    // Delivers the command of the entry at number - 41301 with the point.
    void HandleMenuId(int32_t number, int32_t x, int32_t y);
    // Delivers the command of the entry at the position; a document entry
    // gets the point (-1, -1).
    void Dispatch(int32_t position, int32_t x, int32_t y);

    // Sorts the entries and fills the popup, without showing it (part of Show).
    void BuildPopup();
    // In sorted order once the popup was built.
    const std::vector<ContextMenuEntry>& entries() const { return entries_; }
    const platform::PopupMenu& popupMenu() const { return popup_; }

private:
    void add(CVisualOb* visual, CDocOb* target, int32_t id, const std::wstring& text, int32_t group,
             int32_t kind, bool ownId);
    void deliver(int32_t position, int32_t x, int32_t y, bool realPoint);

    int32_t viewKind_ = 256;
    platform::PopupMenu popup_;
    std::vector<ContextMenuEntry> entries_;
};

// The process-wide builder, made on first use.
ContextMenuBuilder& getContextMenuBuilder();

// The menu command numbers a view hands to OnCommandRange (the envelope
// editor's segment commands 35057..35059 among them).
bool isViewMenuCommand(int32_t number);

// A view window's context-menu message: `windowNode` is the node of the
// window that got it, `screen` the point on the host's surface. Builds the
// menu of the node under the point (or its first ancestor that is not
// context-menu transparent) and shows it at the point. False when no menu
// shows: a capture object exists, no node is under the point, or nobody
// added an entry.
bool ShowViewContextMenu(CVisualOb& windowNode, platform::Window& window, platform::Point screen);

// A view's menu command: delivers it to the entry it names with the menu's
// point in the target's coordinates, then forgets the target. A number that
// matches no entry, or a command while no target is set, does nothing.
void OnCommandRange(CVisualOb& viewNode, int32_t number);

} // namespace qx
