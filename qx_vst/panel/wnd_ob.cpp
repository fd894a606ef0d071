/*
 * Binds a node of the visual tree to a platform window. Geometry, repaint, capture and focus calls
 * on the node are passed to the window while one exists; without it, most do only their tree part
 * or nothing. In the other direction, window input enters through the Dispatch methods, which pick
 * a target node from the process-wide capture or focus pointer before falling back on hit testing
 * or this node. Children's coordinates include the scroll offset while client coordinates do not,
 * so nearly every conversion adds or subtracts it.
 */
#include "qx_vst/panel/wnd_ob.h"

#include <algorithm>

#include "qx_vst/panel/paint_object.h"
#include "qx_vst/panel/shared_tile.h"

namespace qx {

CWndOb::CWndOb(platform::Window& self, CDocOb* docObject) : CVisualOb(docObject), wnd_(&self)
{
    wndOb_ = this;
    // Paired with RemoveUser in the destructor, so each live object counts as one user of the tile
    // that PaintTiled draws through.
    SharedTile::AddUser();
}

CWndOb::~CWndOb() { SharedTile::RemoveUser(); }

Point CWndOb::mapToWindow(int32_t x, int32_t y)
{
    if (!hasWindow())
        return CVisualOb::mapToWindow(x, y);
    const Point origin = wnd_->clientToScreen({0, 0});
    const Point s = getScrollOffset();
    return {origin.x + x - s.x, origin.y + y - s.y};
}

void CWndOb::SetCapture()
{
    if (hasWindow())
        wnd_->SetCapture();
    setCaptureObject(this);
}

void CWndOb::Invalidate(int32_t erase)
{
    // Only the low byte of erase counts: 0x100 repaints without erasing.
    if (hasWindow())
        wnd_->InvalidateRect(nullptr, (erase & 0xFF) != 0);
}

void CWndOb::RaiseWindows()
{
    if (hasWindow())
        wnd_->BringToTop();
}

void CWndOb::LowerWindows()
{
    if (hasWindow())
        wnd_->SendToBottom();
}

void CWndOb::SetFocus()
{
    CVisualOb::SetFocus();
    if (hasWindow())
        wnd_->SetFocus();
}

void CWndOb::OffsetChildren(int32_t dx, int32_t dy)
{
    if (hasWindow())
        wnd_->OffsetWindow(dx, dy);
}

void CWndOb::Close()
{
    CVisualOb::Close();
    if (hasWindow())
        wnd_->Destroy();
}

// Shifts rect_ from the parent's coordinates to the client area of the nearest windowed ancestor.
// With the parent at {10, 100} in a host scrolled by {0, 40}, the offset is {10, 60}, so a rect at
// {5, 5} lands at {15, 65}.
Rect CWndOb::getRectInHostWindow()
{
    Rect r = rect_;
    if (!parent_)
        return r;
    CWndOb* host = findParentWnd();
    if (!host)
        return r;
    const Point s = host->getScrollOffset();
    const Point off = parent_->mapPointTo(host, {-s.x, -s.y});
    return r.offset(off.x, off.y);
}

void CWndOb::setRect(const Rect& rect)
{
    // Must come first: getRectInHostWindow below works from the stored rect_, not from the
    // argument.
    CVisualOb::setRect(rect);
    if (!hasWindow())
        return;
    Rect r = getRectInHostWindow();
    // The client area gets the requested size; the scroll bars lie outside it.
    if (wnd_->isScrollBarVisible(platform::SB_VERT))
        r.right += platform::Window::VerticalScrollBarWidth();
    if (wnd_->isScrollBarVisible(platform::SB_HORZ))
        r.bottom += platform::Window::HorizontalScrollBarHeight();
    wnd_->MoveWindow(r);
    if (flags_ & VF_ERASE_ON_MOVE)
        wnd_->InvalidateRect(nullptr, true);
}

Rect CWndOb::getClientRect()
{
    if (hasWindow())
        return wnd_->getClientRect();
    return rect_.movedTo(0, 0);
}

void CWndOb::InvalidateRect(const Rect& rect)
{
    // A closed node drops the request here, whereas Invalidate checks only for a window.
    if (!isOpen() || !hasWindow())
        return;
    const Point s = getScrollOffset();
    const Rect r = rect.offset(-s.x, -s.y);
    wnd_->InvalidateRect(&r, false);
}

void CWndOb::PaintTiled(platform::DeviceContext& target)
{
    // The target is always 32 bits per pixel: no palette is ever needed.
    const Rect clip = target.getClipBox();
    const platform::PixelSurface* tile = SharedTile::pixels();
    if (clip.isEmpty() || !tile)
        return;
    constexpr int32_t T = SharedTile::kSize;
    platform::DeviceContext mem(*tile);
    const Point saved = mem.getViewportOrg();
    // Rounds down to a multiple of 4, negatives included: 10 becomes 8 and -5 becomes -8. Tiles
    // may therefore start slightly before the clip box, which the max calls in part allow for.
    const int32_t left = clip.left & ~3;
    const int32_t top = clip.top & ~3;
    for (int32_t y = top; y < clip.bottom; y += T)
    {
        for (int32_t x = left; x < clip.right; x += T)
        {
            // Puts logical point (x, y) on the tile's first pixel, so children paint in their
            // usual coordinates and the blit can use x, y for both source and target.
            mem.setViewportOrg({saved.x - x, saved.y - y});
            const int32_t w = std::min(clip.right - x, T);
            const int32_t h = std::min(clip.bottom - y, T);
            // Intersecting can only shrink a clip; without the reset, each tile would also be
            // limited by the previous one's area.
            mem.resetClip();
            const Rect part{std::max(clip.left, x), std::max(clip.top, y), x + w, y + h};
            mem.intersectClipDevice(part.offset(saved.x - x, saved.y - y));
            PaintChildrenOf(*this, mem);
            target.bitBlt(x, y, w, h, mem, x, y);
            mem.setViewportOrg(saved);
        }
    }
}

intptr_t CWndOb::OnToolHitTest(Point client, platform::ToolInfo& info)
{
    bool hit = false;
    // HitTest takes the point relative to the visible top-left, so no scroll offset is added.
    CVisualOb* node = HitTest(client.x, client.y, hit);
    if (!node || !(node->getFlags() & VF_HAS_TIP))
        return -1;
    // The node's rect in this window's client coordinates.
    const Point s = getScrollOffset();
    const Point o = node->mapPointTo(this, {0, 0});
    const Size size = node->getRect().size();
    Rect r{o.x - s.x, o.y - s.y, o.x - s.x + size.cx, o.y - s.y + size.cy};
    if (!r.contains(client))
        return -1;
    info.flags |= 0x80000000u | 0x8000u;
    CWndOb* own = node->asWndOb();
    if (own && own != this && own->hasWindow())
    {
        info.window = &own->getWnd();
        // The rect must be relative to info.window; a node with its own window therefore starts at
        // 0, 0.
        r = r.movedTo(0, 0);
    }
    else
    {
        info.window = wnd_;
    }
    info.rect = r;
    info.id = -2;
    info.textCallback = true;
    return reinterpret_cast<intptr_t>(node);
}

// Finds the node afresh from the cursor instead of relying on OnToolHitTest's result. False means
// no window, no host or a cursor outside the client area; a spot without a tip yields true with
// empty text.
bool CWndOb::OnNeedText(std::wstring& text)
{
    if (!hasWindow() || !wnd_->getHost())
        return false;
    platform::WindowHost* host = wnd_->getHost();
    const Point c = wnd_->screenToClient(host->cursor());
    if (!wnd_->getClientRect().contains(c))
        return false;
    bool hit = false;
    CVisualOb* node = HitTest(c.x, c.y, hit);
    if (!node || !(node->getFlags() & VF_HAS_TIP))
    {
        text.clear();
        return true;
    }
    // Long hints wrap onto several lines. Set on every request: a
    // remembered host could be a new one at a freed one's address.
    host->setMaxTipWidth(128);
    text = node->getHint();
    return true;
}

void CWndOb::FocusWindow()
{
    if (hasWindow() && !wnd_->hasFocus())
        wnd_->SetFocus();
}

void CWndOb::DispatchMouseMove(uint32_t keyFlags, int32_t x, int32_t y)
{
    // A captured node gets the move even when the pointer is outside it.
    CVisualOb* target = getCaptureObject();
    if (!target)
    {
        bool hit = false;
        target = HitTest(x, y, hit);
    }
    if (!target)
        return;
    // Mapping starts from scrolled coordinates, unlike the hit test: client y 30 with a scroll of
    // 50 is passed on as 80.
    const Point s = getScrollOffset();
    const Point p = mapPointTo(target, {x + s.x, y + s.y});
    target->OnMouseMove(keyFlags, p.x, p.y);
}

void CWndOb::DispatchLButtonUp(uint32_t keyFlags, int32_t x, int32_t y)
{
    CVisualOb* target = getCaptureObject();
    if (!target)
    {
        bool hit = false;
        target = HitTest(x, y, hit);
    }
    if (!target)
        return;
    const Point s = getScrollOffset();
    const Point p = mapPointTo(target, {x + s.x, y + s.y});
    target->OnLButtonUp(keyFlags, p.x, p.y);
}

// Ends a press by sending the capturing node a release at 0, 0 with no key flags; nothing happens
// when no node holds the capture.
void CWndOb::CancelPress()
{
    if (CVisualOb* c = getCaptureObject())
        c->OnLButtonUp(0, 0, 0);
}

void CWndOb::DispatchKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    if (CVisualOb* f = getFocusObject())
        f->OnKeyDown(key, repeat, flags);
    else
        OnKeyDown(key, repeat, flags);
}

} // namespace qx
