/*
 * Draws windowless visuals into their host window's device context and routes their input.
 * Painting runs down the tree: OnPaint draws the node, then PaintChildrenOf moves the context's
 * origin to each open, visible child and calls its OnPaint. Repaint requests run upward, from
 * Invalidate to the parent's InvalidateRect, and a paint object on the way shifts the rect into
 * its own parent's coordinates. paintedRect_ is the area such a request names, so the methods that
 * move or open a node keep it current. Input reaches the On... methods, which hand it to virtual
 * Do... methods a subclass can replace.
 */
#include "qx_vst/panel/paint_object.h"

#include <memory>

#include "qx_vst/panel/wnd_ob.h"

namespace qx {

void PaintChildrenOf(CVisualOb& node, platform::DeviceContext& dc)
{
    std::unique_ptr<it_visual_ob> it(node.createChildIterator());
    for (it->Last(); !it->IsDone(); it->Prev())
    {
        CVisualOb* c = it->CurrentItem();
        if (!c->isOpen())
            continue;
        const Rect r = c->getRect();
        if (!dc.rectVisible(r))
            continue;
        const Point saved = dc.getViewportOrg();
        // Child rects are relative to the parent: under an origin of (100, 40), a child at left
        // 10, top 5 paints from (110, 45). The saved origin must return before the next sibling,
        // or the offsets would add up.
        dc.setViewportOrg({saved.x + r.left, saved.y + r.top});
        c->OnPaint(dc);
        dc.setViewportOrg(saved);
    }
}

void CPaintObject::DoKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    CVisualOb::OnKeyDown(key, repeat, flags);
}

void CPaintObject::DoKeyUp(uint32_t key, uint32_t repeat, uint32_t flags)
{
    CVisualOb::OnKeyUp(key, repeat, flags);
}

void CPaintObject::DoChar(uint32_t ch, uint32_t /*repeat*/, uint32_t /*flags*/) { HandleTabKey(ch); }

void CPaintObject::DoLButtonDown(uint32_t keyFlags, int32_t x, int32_t y)
{
    CVisualOb::OnLButtonDown(keyFlags, x, y);
}

void CPaintObject::DoLButtonUp(uint32_t keyFlags, int32_t x, int32_t y)
{
    CVisualOb::OnLButtonUp(keyFlags, x, y);
}

void CPaintObject::DoMouseMove(uint32_t keyFlags, int32_t x, int32_t y)
{
    CVisualOb::OnMouseMove(keyFlags, x, y);
}

void CPaintObject::OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) { DoKeyDown(key, repeat, flags); }
void CPaintObject::OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags) { DoKeyUp(key, repeat, flags); }
void CPaintObject::OnChar(uint32_t ch, uint32_t repeat, uint32_t flags) { DoChar(ch, repeat, flags); }
void CPaintObject::OnLButtonDown(uint32_t keyFlags, int32_t x, int32_t y) { DoLButtonDown(keyFlags, x, y); }
void CPaintObject::OnLButtonUp(uint32_t keyFlags, int32_t x, int32_t y) { DoLButtonUp(keyFlags, x, y); }
void CPaintObject::OnMouseMove(uint32_t keyFlags, int32_t x, int32_t y) { DoMouseMove(keyFlags, x, y); }
void CPaintObject::OnLButtonDblClk(uint32_t keyFlags, int32_t x, int32_t y)
{
    DoLButtonDblClk(keyFlags, x, y);
}

void CPaintObject::OnNotify(Notifier* source, int code, void* data)
{
    if (code == NOTIFY_SELECTION || code == NOTIFY_SELECTION_2)
    {
        // The old state is read before the base call, which may change it. Non-null data counts as
        // selected, so a repaint is asked for only when the state really flips and the node wants
        // it.
        const bool before = isSelected();
        CVisualOb::OnNotify(source, code, data);
        if (before != (data != nullptr) && (flags_ & VF_REPAINT_ON_SELECT))
            Invalidate();
        return;
    }
    // Code 8 may delete this node: nothing may follow the call.
    CVisualOb::OnNotify(source, code, data);
}

void CPaintObject::OnKillFocus() { setFocusObject(nullptr); }

void CPaintObject::Invalidate(int32_t /*erase*/)
{
    // paintedRect_ is already in parent coordinates, so no offset is added here, unlike in
    // InvalidateRect.
    if (parent_)
        parent_->InvalidateRect(paintedRect_);
}

void CPaintObject::OnPaint(platform::DeviceContext& dc)
{
    paint(dc);
    PaintChildren(dc);
}

void CPaintObject::BringToFront()
{
    CVisualOb::BringToFront();
    Invalidate();
}

void CPaintObject::SendToBack()
{
    CVisualOb::SendToBack();
    Invalidate();
}

void CPaintObject::SetFocus()
{
    CVisualOb* focus = getFocusObject();
    // A windowed sub-control held the system focus: the host window takes it back.
    if (focus != this && focus && focus->asWndOb())
        if (CWndOb* w = findParentWnd())
            w->FocusWindow();
    CVisualOb::SetFocus();
}

void CPaintObject::setSelected(bool selected)
{
    if (isSelected() == selected)
        return;
    CVisualOb::setSelected(selected);
    Invalidate();
}

void CPaintObject::Close()
{
    if (!isOpen())
        return;
    Invalidate();
    CVisualOb::Close();
}

void CPaintObject::Open()
{
    // This must precede Invalidate, which sends paintedRect_ to the parent; the node may have been
    // given its rect while closed.
    paintedRect_ = rect_;
    CVisualOb::Open();
    Invalidate();
}

void CPaintObject::setRect(const Rect& rect)
{
    if (rect == paintedRect_ && rect == rect_)
        return;
    // One request covers both the vacated and the new area: a move from {0, 0, 10, 10} to {20, 0,
    // 30, 10} repaints {0, 0, 30, 10}.
    const Rect both = paintedRect_.unite(rect);
    // The node's real previous place: the painted rect is empty until the node opens.
    const int32_t dx = rect.left - rect_.left;
    // Both offsets are taken before the base setRect receives the new rect. A pure resize gives 0
    // and 0 and leaves the children alone.
    const int32_t dy = rect.top - rect_.top;
    paintedRect_ = rect;
    CVisualOb::setRect(rect);
    if (dx != 0 || dy != 0)
    {
        std::unique_ptr<it_visual_ob> it(createChildIterator());
        for (it->First(); !it->IsDone(); it->Next())
            it->CurrentItem()->OffsetChildren(dx, dy);
    }
    if (isOpen() && parent_)
        parent_->InvalidateRect(both);
}

void CPaintObject::InvalidateRect(const Rect& rect)
{
    // The incoming rect is in this node's coordinates: left 3 in a node at left 10 reaches the
    // parent as 13. A closed node ends the climb.
    if (isOpen() && parent_)
        parent_->InvalidateRect(rect.offset(rect_.left, rect_.top));
}

} // namespace qx
