#include "qx_vst/panel/context_menu.h"

#include <algorithm>

#include "qx_vst/document/objects/doc_ob.h"
#include "qx_vst/panel/visual_ob.h"
#include "qx_vst/platform/window/window.h"

namespace qx {

namespace {

constexpr int32_t kItemsPerColumn = 32;

bool inNumberRange(int32_t number) { return number >= kMenuFirstNumber && number <= kMenuLastNumber; }

// True when `visual` is `target` or one of its ancestors. Entries come from
// the target and the nodes above it; one that is not among them may have
// been deleted since the menu was built and is never called.
bool onTargetPath(const CVisualOb* visual, CVisualOb* target)
{
    for (CVisualOb* n = target; n; n = n->getParent())
        if (n == visual)
            return true;
    return false;
}

} // namespace

ContextMenuBuilder& getContextMenuBuilder()
{
    static ContextMenuBuilder builder;
    return builder;
}

void ContextMenuBuilder::Clear()
{
    // The open menu's command would be routed through the new entries.
    platform::CloseAllPopupMenus();
    entries_.clear();
    viewKind_ = 256;
    popup_ = platform::PopupMenu();
}

void ContextMenuBuilder::add(CVisualOb* visual, CDocOb* target, int32_t id, const std::wstring& text,
                             int32_t group, int32_t kind, bool ownId)
{
    ContextMenuEntry e;
    e.group = group;
    e.id = id;
    e.text = text;
    e.visual = visual;
    e.target = target;
    e.kind = kind;
    e.ownId = ownId;
    entries_.push_back(std::move(e));
}

void ContextMenuBuilder::AddVisualItem(CVisualOb* visual, int32_t id, const std::wstring& text, int32_t group,
                                       int32_t kind)
{
    add(visual, nullptr, id, text, group, kind, false);
}

void ContextMenuBuilder::AddDocCommand(CDocOb* target, int32_t id, const std::wstring& text, int32_t group,
                                       int32_t kind)
{
    add(nullptr, target, id, text, group, kind, true);
}

void ContextMenuBuilder::AddCommand(CVisualOb* visual, int32_t id, const std::wstring& text, int32_t group,
                                    int32_t kind)
{
    add(visual, nullptr, id, text, group, kind, true);
}

void ContextMenuBuilder::BuildPopup()
{
    using platform::PopupMenu;
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const ContextMenuEntry& a, const ContextMenuEntry& b) { return a.group < b.group; });
    popup_ = PopupMenu();
    PopupMenu* current = &popup_;
    std::vector<PopupMenu*> open; // submenus entered and not yet ended
    int32_t column = 0;
    int32_t previousGroup = -1;
    int32_t number = kMenuFirstNumber;
    for (const ContextMenuEntry& e : entries_)
    {
        const int32_t running = number++; // every entry takes a number
        if (e.group != previousGroup && current->itemCount() > 0)
            popup_.AppendSeparator(); // group separators only on the top level
        previousGroup = e.group;
        switch (e.kind)
        {
        case MENU_SUBMENU_BEGIN:
            current = current->AppendSubMenu(std::make_unique<PopupMenu>(), e.text);
            open.push_back(current);
            column = 0;
            break;
        case MENU_SUBMENU_END:
            if (!open.empty())
                open.pop_back();
            current = open.empty() ? &popup_ : open.back();
            column = 0;
            break;
        case MENU_SEPARATOR: current->AppendSeparator(); break;
        case MENU_ITEM:
        case MENU_CHECKED:
        case MENU_GREYED:
        {
            uint32_t flags = platform::MF_STRING;
            if (column == kItemsPerColumn)
            {
                flags |= platform::MF_MENUBARBREAK;
                column = 1;
            }
            else
            {
                ++column;
            }
            if (e.kind == MENU_GREYED)
                flags |= platform::MF_GRAYED | platform::MF_DISABLED;
            if (e.kind == MENU_CHECKED)
                flags |= platform::MF_CHECKED;
            // Past the numbered range a position has no command of its own.
            if (!e.ownId && !inNumberRange(running))
                flags |= platform::MF_GRAYED | platform::MF_DISABLED;
            current->AppendItem(e.ownId ? e.id : running, e.text, flags);
            break;
        }
        default: break; // unknown kinds show nothing but keep their number
        }
    }
}

void ContextMenuBuilder::Show(int32_t x, int32_t y, platform::Window* window)
{
    BuildPopup();
    if (window)
        platform::TrackPopupMenu(popup_, {x, y}, window);
}

int32_t ContextMenuBuilder::findEntry(int32_t number) const
{
    if (inNumberRange(number))
        return number - kMenuFirstNumber;
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].ownId && entries_[i].id == number)
            return static_cast<int32_t>(i);
    return -1;
}

void ContextMenuBuilder::HandleMenuId(int32_t number, int32_t x, int32_t y)
{
    if (inNumberRange(number))
        deliver(number - kMenuFirstNumber, x, y, true);
}

void ContextMenuBuilder::Dispatch(int32_t position, int32_t x, int32_t y) { deliver(position, x, y, false); }

void ContextMenuBuilder::deliver(int32_t position, int32_t x, int32_t y, bool realPoint)
{
    if (position < 0 || position >= static_cast<int32_t>(entries_.size()))
        return;
    const ContextMenuEntry e = entries_[position]; // the handler may rebuild the list
    if (e.visual)
    {
        if (onTargetPath(e.visual, CVisualOb::getContextMenuTarget()))
            e.visual->OnContextMenuCommand(e.ownId ? e.id : e.id + kMenuFirstNumber, x, y);
    }
    else if (e.target)
    {
        if (realPoint)
            e.target->OnCommand(viewKind_, e.id, x, y);
        else
            e.target->OnCommand(viewKind_, e.id, -1, -1);
    }
}

bool isViewMenuCommand(int32_t number)
{
    // 35057..35059: the envelope editor's segment commands, own ids of its
    // document entries; outside the ranges they could never be chosen.
    return (number >= 34909 && number <= 34912) || (number >= 34915 && number <= 34924) ||
           (number >= 34927 && number <= 35055) || (number >= 35057 && number <= 35059) ||
           inNumberRange(number);
}

bool ShowViewContextMenu(CVisualOb& windowNode, platform::Window& window, platform::Point screen)
{
    if (CVisualOb::getCaptureObject())
        return false;
    // The menu point in the window node's own coordinates; a scrolled
    // window's content lies shifted by its scroll position.
    const Point client = window.screenToClient(screen);
    const Point local = client + windowNode.getScrollOffset();
    // Stored in the tree's top node, whose view gets the command: the same
    // point when the window is the view's own.
    CVisualOb* top = &windowNode;
    while (top->getParent())
        top = top->getParent();
    CVisualOb::setGrabPoint(windowNode.mapPointTo(top, local));

    bool hit = false;
    CVisualOb* target = windowNode.HitTest(client.x, client.y, hit);
    if (!target)
        return false;
    CVisualOb::setContextMenuTarget(target);
    target->RequestFocus(0);
    while ((target->getFlags() & VF_MENU_TO_PARENT) != 0 && target->getParent())
        target = target->getParent();
    CVisualOb::setContextMenuTarget(target);

    const Point p = windowNode.mapPointTo(target, local);
    ContextMenuBuilder& builder = getContextMenuBuilder();
    builder.Clear();
    builder.setViewKind(windowNode.getViewKind());
    target->AddContextMenuItems(builder, p.x, p.y);
    platform::Window* host = target->getHostWnd();
    builder.Show(screen.x, screen.y, host);
    return host && host->getHost() && platform::isPopupMenuOpen(host->getHost());
}

void OnCommandRange(CVisualOb& viewNode, int32_t number)
{
    CVisualOb* target = CVisualOb::getContextMenuTarget();
    if (!target)
        return;
    // Another editor's tree: the menu was built there.
    if (target->getHostWnd() != viewNode.getHostWnd())
        return;
    const Point p = viewNode.mapPointTo(target, CVisualOb::getGrabPoint());
    ContextMenuBuilder& builder = getContextMenuBuilder();
    if (inNumberRange(number))
    {
        builder.HandleMenuId(number, p.x, p.y);
    }
    else
    {
        int32_t position = builder.findEntry(number);
        if (position >= 0)
            builder.Dispatch(position, p.x, p.y);
    }
    CVisualOb::setContextMenuTarget(nullptr);
}

} // namespace qx
