// Virtual windows: the tree, geometry, invalidation, focus, capture and
// messages. Their host is in window_host.cpp, scroll bars in scroll_bar.cpp,
// tool tips in tool_tip.cpp. No native calls.
#include "qx_vst/platform/window/window.h"

#include <algorithm>

#include "qx_vst/platform/window/window_internal.h"

namespace qx::platform {

// Links windows into a tree of plain pointers that own nothing: Create enters a window in its
// parent's list, Destroy takes it out, and a non-null host_ is what makes a window exist. Rects
// are relative to the parent, so moving one window carries its whole subtree along. Changes to
// place or order mark areas invalid in the host, which paints them later. Focus and capture are
// kept in the host, one holder each, and windows only ask for them.
Window::~Window() { Destroy(); }

bool Window::Create(Window* parent, const Rect& rect, uint32_t style, int32_t id)
{
    if (parent == nullptr || parent == this)
        return false;
    // Allows a window to be created again. It comes before the parent check, so when that check
    // fails the old window is already gone.
    Destroy();
    if (!parent->exists())
        return false; // also when the parent was one of our own children
    host_ = parent->host_;
    parent_ = parent;
    rect_ = rect;
    style_ = style | WS_CHILD;
    id_ = id;
    // Scroll ranges set before Create are lost here, so set them afterwards.
    bars_[0] = bars_[1] = ScrollInfo{};
    parent->children_.insert(parent->children_.begin(), this); // new windows start on top
    host_->invalidateWindow(this);
    return true;
}

bool Window::CreateTop(WindowHost& host, uint32_t style)
{
    // A host has one top window; another is refused before anything changes, while the same one
    // may be created again.
    if (host.top_ != nullptr && host.top_ != this)
        return false;
    Destroy();
    host_ = &host;
    parent_ = nullptr;
    rect_ = {0, 0, host.surface_.width, host.surface_.height};
    style_ = style & ~WS_CHILD;
    id_ = 0;
    bars_[0] = bars_[1] = ScrollInfo{};
    host.top_ = this;
    host.invalidateWindow(this);
    return true;
}

void Window::Destroy()
{
    if (host_ == nullptr)
        return;
    WindowHost* host = host_;
    // Must come while the parent links are intact, since the screen position is summed through
    // them.
    host->invalidateWindow(this); // what it covered shows again
    // Each child's Destroy erases it from this list, so the loop takes the front until none is
    // left; an iterator would be invalidated.
    while (!children_.empty())
        children_.front()->Destroy();
    host->forgetWindow(this);
    removeFromParent();
    if (host->top_ == this)
        host->top_ = nullptr;
    host_ = nullptr;
    parent_ = nullptr;
}

void Window::removeFromParent()
{
    if (parent_ == nullptr)
        return;
    auto& list = parent_->children_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

Rect Window::getClientRect() const
{
    int32_t w = std::max(0, rect_.width());
    int32_t h = std::max(0, rect_.height());
    if (isScrollBarVisible(SB_VERT))
        w = std::max(0, w - kBar);
    if (isScrollBarVisible(SB_HORZ))
        h = std::max(0, h - kBar);
    return {0, 0, w, h};
}

// Bars sit at the right and bottom, so client and window origins coincide. With a top window at
// (0, 0), a child at (10, 20) and its child at (5, 5), the point (1, 1) becomes (16, 26).
Point Window::clientToScreen(Point p) const
{
    for (const Window* w = this; w; w = w->parent_)
        p = p + w->rect_.topLeft();
    return p;
}

Point Window::screenToClient(Point p) const
{
    const Point o = clientToScreen({0, 0});
    return p - o;
}

void Window::MoveWindow(const Rect& rect)
{
    if (host_ == nullptr)
    {
        rect_ = rect;
        return;
    }
    // Marks the old place, and the call after the change marks the new one.
    host_->invalidateWindow(this);
    rect_ = rect;
    host_->invalidateWindow(this);
}

void Window::OffsetWindow(int32_t dx, int32_t dy) { MoveWindow(rect_.offset(dx, dy)); }

void Window::BringToTop()
{
    if (parent_ == nullptr)
        return;
    auto& list = parent_->children_;
    auto it = std::find(list.begin(), list.end(), this);
    // Moves this window to the front and keeps the others in order: A, B, C with C raised becomes
    // C, A, B.
    std::rotate(list.begin(), it, it + 1);
    host_->invalidateWindow(this);
}

void Window::SendToBottom()
{
    if (parent_ == nullptr)
        return;
    auto& list = parent_->children_;
    auto it = std::find(list.begin(), list.end(), this);
    std::rotate(it, it + 1, list.end());
    host_->invalidateWindow(this);
}

Window* Window::ChildWindowFromPoint(Point client)
{
    if (!getClientRect().contains(client))
        return this;
    // Front to back, so the topmost sibling wins and those beneath it are not tried. A hidden
    // child is skipped together with its subtree.
    for (Window* c : children_)
    {
        if (!(c->style_ & WS_VISIBLE) || !c->rect_.contains(client))
            continue;
        const Point q = client - c->rect_.topLeft();
        return c->getClientRect().contains(q) ? c->ChildWindowFromPoint(q) : c;
    }
    return this;
}

void Window::InvalidateRect(const Rect* client, bool /*erase*/)
{
    if (host_ == nullptr || !IsShown(this))
        return;
    const Rect cr = getClientRect();
    const Rect r = client ? client->intersect(cr) : cr; // an inverted rect is empty
    if (r.isEmpty())
        return;
    const Point o = clientToScreen({0, 0});
    host_->InvalidateScreen(r.offset(o.x, o.y).intersect(host_->visibleClient(this)));
}

// Paints every invalid area of the host, not just this window's.
void Window::UpdateWindow()
{
    if (host_)
        host_->PaintInvalid();
}

void Window::ScrollWindow(int32_t dx, int32_t dy)
{
    if (host_ == nullptr || (dx == 0 && dy == 0))
        return;
    // Child windows move with the content, as the system's scroll does.
    // The whole client area is repainted rather than its pixels moved:
    // overlays and overlapping siblings in the back buffer would move too.
    for (Window* c : children_)
        c->rect_ = c->rect_.offset(dx, dy);
    // One call covers the children's old and new places, as they are clipped to this client area.
    InvalidateRect(nullptr);
}

void Window::SetFocus()
{
    if (host_)
        host_->setFocusWindow(this);
}

bool Window::hasFocus() const { return host_ != nullptr && host_->focus_ == this; }

void Window::SetCapture()
{
    if (host_)
        host_->setCaptureWindow(this);
}

bool Window::hasCapture() const { return host_ != nullptr && host_->capture_ == this; }

void Window::ReleaseCapture(WindowHost* host)
{
    if (host)
        host->setCaptureWindow(nullptr);
}

void Window::DefaultHandling(WindowMessage& msg)
{
    // The parent's own handler runs, so the wheel climbs until a window keeps it or the top is
    // reached. Its point is in screen coordinates and needs no conversion on the way.
    if ((msg.type == MessageType::MouseWheel || msg.type == MessageType::MouseHWheel) && parent_)
        parent_->HandleMessage(msg);
}

void Window::PostCommand(int32_t id)
{
    if (host_)
        host_->posted_.emplace_back(this, id);
}
} // namespace qx::platform
