/*
 * Gives each node of a visual tree its default behaviour: finding the node under a point, moving
 * focus, capture and selection, ordering children, and opening, closing and deleting subtrees.
 * Questions a node can't answer, and clicks it doesn't use, climb through parent_ until an
 * override or the root deals with them. Children are reached through the iterator that
 * createChildIterator returns, so a node with a list and a node with a single child share the same
 * code. Focus, capture, key grab, menu target and click time are kept once per process, not per
 * tree, and a dying node takes itself out of them.
 */
#include "qx_vst/panel/visual_ob.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "qx_vst/document/objects/doc_ob.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/panel/group.h"
#include "qx_vst/panel/wnd_ob.h"
#include "qx_vst/platform/timer/ui_clock.h"
#include "qx_vst/platform/window/window.h"

namespace qx {

namespace {

// These pointers own nothing. ~CVisualOb clears the ones that name the dying node, so a new
// pointer to a node added here needs the same treatment there.
struct VisualState
{
    CVisualOb* focus = nullptr;
    CVisualOb* capture = nullptr;
    CVisualOb* keyGrab = nullptr;
    CVisualOb* menuTarget = nullptr;
    Point grab{};
    uint32_t lastClick = 0;
    // No single press yet: the clock's first 200 ms must not read as a double click.
    bool anyClick = false;
    bool dragMoved = false;
    bool selectOnRelease = false;
};

// A function-local static is built at first use, so it is ready even for nodes made during static
// initialisation.
VisualState& state()
{
    static VisualState s;
    return s;
}

using Iter = std::unique_ptr<it_visual_ob>;

// Returns a copy, so a caller can reorder or remove children while looping. It doesn't keep them
// alive: a loop that deletes nodes must collect again, as DeleteOwnedChildren does.
std::vector<CVisualOb*> collectChildren(CVisualOb& node)
{
    std::vector<CVisualOb*> out;
    Iter it(node.createChildIterator());
    for (it->First(); !it->IsDone(); it->Next())
        out.push_back(it->CurrentItem());
    return out;
}

// Down to a multiple of g, toward minus infinity.
int32_t snapDown(int32_t v, int32_t g)
{
    // Division cuts toward zero, so negative values are first moved down by g - 1. With g 8, -5
    // becomes -12 and gives -8, -8 becomes -15 and stays -8, and 13 gives 8. g must be at least 1.
    if (v < 0)
        v += 1 - g;
    return v / g * g;
}

} // namespace

// --- iterators ---

void it_visual_ob_list::Next()
{
    if (!IsDone())
        ++cur_;
}

CVisualOb* it_visual_ob_list::RemoveCurrent()
{
    if (IsDone())
        return nullptr;
    CVisualOb* c = *cur_;
    // The cursor moves on to the following child. The removed one is unlinked and returned, not
    // deleted.
    cur_ = list_.erase(cur_);
    return c;
}

bool it_visual_ob_list::Find(CVisualOb* child)
{
    // Leaves the cursor on the child, which RemoveCurrent and the insert calls then work from, or
    // at the end if it isn't there.
    cur_ = std::find(list_.begin(), list_.end(), child);
    return !IsDone();
}

void it_visual_ob_list::InsertBefore(CVisualOb* child) { list_.insert(cur_, child); }

void it_visual_ob_list::InsertAfter(CVisualOb* child)
{
    // The end position has no next one, so a finished iterator appends.
    if (IsDone())
        list_.push_back(child);
    else
        list_.insert(std::next(cur_), child);
}

void it_visual_ob_list::Last() { cur_ = list_.empty() ? list_.end() : std::prev(list_.end()); }

void it_visual_ob_list::Prev()
{
    if (IsDone())
        return;
    // Stepping back from the first child goes to the end position, so that a backward loop stops
    // on IsDone() like a forward one.
    cur_ = cur_ == list_.begin() ? list_.end() : std::prev(cur_);
}

CVisualOb* it_visual_ob_single::RemoveCurrent()
{
    if (IsDone())
        return nullptr;
    CVisualOb* c = field_;
    field_ = nullptr;
    // Marked done so that a loop doesn't go on to read the emptied field.
    done_ = true;
    return c;
}

bool it_visual_ob_single::Find(CVisualOb* child)
{
    done_ = child == nullptr || child != field_;
    return !done_;
}

// --- process-wide state ---

CVisualOb* CVisualOb::getFocusObject() { return state().focus; }
// A plain write that tells no one; SetFocus is the call that informs the old holder and the
// ancestors.
void CVisualOb::setFocusObject(CVisualOb* node) { state().focus = node; }
CVisualOb* CVisualOb::getCaptureObject() { return state().capture; }
void CVisualOb::setCaptureObject(CVisualOb* node) { state().capture = node; }
CVisualOb* CVisualOb::getKeyGrabObject() { return state().keyGrab; }
void CVisualOb::setKeyGrabObject(CVisualOb* node) { state().keyGrab = node; }
CVisualOb* CVisualOb::getContextMenuTarget() { return state().menuTarget; }
void CVisualOb::setContextMenuTarget(CVisualOb* node) { state().menuTarget = node; }
Point CVisualOb::getGrabPoint() { return state().grab; }
void CVisualOb::setGrabPoint(Point p) { state().grab = p; }
uint32_t CVisualOb::getLastClickTime() { return state().lastClick; }
void CVisualOb::setLastClickTime(uint32_t ms)
{
    state().lastClick = ms;
    // A separate flag, because 0 is a valid clock value and can't stand for no click.
    state().anyClick = true;
}
bool CVisualOb::getDragMoved() { return state().dragMoved; }
void CVisualOb::setDragMoved(bool moved) { state().dragMoved = moved; }
bool CVisualOb::getSelectOnRelease() { return state().selectOnRelease; }
void CVisualOb::setSelectOnRelease(bool on) { state().selectOnRelease = on; }

// --- lifetime ---

CVisualOb::CVisualOb(CDocOb* docObject) : docObject_(docObject) {}

// Children are not deleted here: virtual calls no longer reach the derived class's iterator, so
// the classes that hold owned children delete them in their own destructors.
CVisualOb::~CVisualOb()
{
    // A child dying before its parent must not stay in the parent's list.
    if (parent_)
        parent_->RemoveChild(this);
    // The object would otherwise go on notifying a dead node.
    if (docObject_)
        static_cast<Notifier*>(docObject_)->Detach(this);
    VisualState& s = state();
    if (s.focus == this)
        s.focus = nullptr;
    if (s.keyGrab == this)
        s.keyGrab = nullptr;
    if (s.capture == this)
        s.capture = nullptr;
    // A menu command arriving after the node died must find no target.
    if (s.menuTarget == this)
        s.menuTarget = nullptr;
}

void CVisualOb::OnNotify(Notifier* source, int code, void* data)
{
    switch (code)
    {
    case NOTIFY_GOING_AWAY:
    {
        if (source)
            source->Detach(this);
        const bool ours = docObject_ && source == static_cast<Notifier*>(docObject_);
        if (ours)
        {
            // The object is being destroyed: never reach it again.
            docObject_ = nullptr;
            if (parent_)
                parent_->RemoveAndDelete(this); // this node is gone afterwards
        }
        break;
    }
    case NOTIFY_SELECTION: setSelected(data != nullptr); break;
    case NOTIFY_BRING_TO_FRONT:
    case NOTIFY_SEND_TO_BACK:
    {
        // The data is the address of a document object. The test for non-null keeps children
        // without an object from matching a null address, and closed children are left where they
        // are.
        std::vector<CVisualOb*> hits;
        for (CVisualOb* c : collectChildren(*this))
            if (c->isOpen() && static_cast<void*>(c->getDocObject()) == data && data)
                hits.push_back(c);
        for (CVisualOb* c : hits)
        {
            if (code == NOTIFY_BRING_TO_FRONT)
                c->BringToFront();
            else
                c->SendToBack();
        }
        break;
    }
    default: break;
    }
}

// --- tree queries ---

std::wstring CVisualOb::getHint()
{
    // Without the flag the climb ends here with an empty hint, even if the parent has one.
    if ((flags_ & VF_HINT_FROM_PARENT) && parent_)
        return parent_->getHint();
    return {};
}

// The next lookups climb in the same way: the nearest override answers, and a tree without one
// gives null, or 0 for the view kind.
SkinInfo* CVisualOb::getSkin() { return parent_ ? parent_->getSkin() : nullptr; }

platform::Window* CVisualOb::getHostWnd() { return parent_ ? parent_->getHostWnd() : nullptr; }

int32_t CVisualOb::getViewKind() { return parent_ ? parent_->getViewKind() : 0; }

CVisualOb* CVisualOb::getPatchAutomator() { return parent_ ? parent_->getPatchAutomator() : nullptr; }

ITopView* CVisualOb::getTopView() { return parent_ ? parent_->getTopView() : nullptr; }

// --- keys and focus ---

void CVisualOb::OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    CVisualOb* grab = state().keyGrab;
    // The test against this stops the grabbing node from calling itself without end when it uses
    // this default.
    if (grab && grab != this)
        grab->OnKeyDown(key, repeat, flags);
}

void CVisualOb::OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags)
{
    CVisualOb* grab = state().keyGrab;
    if (grab && grab != this)
        grab->OnKeyUp(key, repeat, flags);
}

void CVisualOb::SetCapture()
{
    // Ancestors go first, so each one's write to the shared pointer is replaced by the next and
    // the node that asked ends up as the holder.
    if (parent_)
        parent_->SetCapture();
    state().capture = this;
}

void CVisualOb::OnKillFocus() { state().focus = nullptr; }

void CVisualOb::SetFocus()
{
    VisualState& s = state();
    // Asking again for the node that has the focus does nothing, not even for its window, which is
    // why FocusNext handles that case itself.
    if (s.focus == this)
        return;
    if (s.focus)
        s.focus->OnKillFocus();
    s.focus = this;
    if (parent_)
        parent_->OnFocusChanged();
}

void CVisualOb::OnFocusChanged()
{
    if (parent_)
        parent_->OnFocusChanged();
}

void CVisualOb::PassUp()
{
    if (parent_)
        parent_->PassUp();
}

platform::WindowHost* CVisualOb::findWindowHost()
{
    platform::Window* w = getHostWnd();
    // A tree without a view still lives in some window: the nearest one's host.
    if (!w)
    {
        // findParentWnd starts at the parent, so the node's own window is tried first.
        CWndOb* own = wndOb_ ? wndOb_ : findParentWnd();
        w = own ? &own->getWnd() : nullptr;
    }
    return w ? w->getHost() : nullptr;
}

bool CVisualOb::isShiftDown()
{
    platform::WindowHost* host = findWindowHost();
    // Without a host, shift counts as up, and a tab then moves forward.
    return host && host->isShiftDown();
}

void CVisualOb::HandleTabKey(uint32_t ch)
{
    // Tab (9) goes back when shift is held; Enter (13) goes forward either way.
    if (ch == 9)
        FocusNext(!isShiftDown());
    else if (ch == 13)
        FocusNext(true);
}

// Looks among the siblings for the nearest tab index beyond the node's own. If there is none, it
// repeats the search one level up while the parent has an index, and wraps round at the last level
// reached. Siblings 0, 1 and 3: forward from 1 gives 3, forward from 3 wraps to 0, and backward
// from 0 wraps to 3.
void CVisualOb::FocusNext(bool forward)
{
    CVisualOb* n = this;
    CVisualOb* wrap = nullptr;
    for (;;)
    {
        CVisualOb* best = nullptr;
        // Reset at each level, so that the wrap target comes from the level where the climb
        // stopped.
        wrap = nullptr;
        const int32_t own = n->tabIndex_;
        int32_t bestIndex = forward ? 9999999 : -1;
        int32_t wrapIndex = forward ? 9999999 : -1;
        if (n->parent_)
        {
            for (CVisualOb* c : collectChildren(*n->parent_))
            {
                const int32_t t = c->tabIndex_;
                // A negative index takes a node out of the tab order.
                if (t < 0)
                    continue;
                if (forward)
                {
                    // Strictly greater, so a sibling with the same index as the node is passed
                    // over.
                    if (t > own && t < bestIndex)
                    {
                        best = c;
                        bestIndex = t;
                    }
                    if (t < wrapIndex)
                    {
                        wrap = c;
                        wrapIndex = t;
                    }
                }
                else
                {
                    if (t < own && t > bestIndex)
                    {
                        best = c;
                        bestIndex = t;
                    }
                    if (t > wrapIndex)
                    {
                        wrap = c;
                        wrapIndex = t;
                    }
                }
            }
        }
        if (best)
        {
            best->SetFocus();
            return;
        }
        if (n->parent_ && n->parent_->tabIndex_ >= 0)
        {
            n = n->parent_;
            continue;
        }
        break;
    }
    CWndOb* window = n->findParentWnd();
    if (wrap)
    {
        // Focus set again on the same node must still reach its window.
        if (wrap == state().focus && window)
            window->SetFocus();
        wrap->SetFocus();
    }
    else if (window)
    {
        window->SetFocus();
    }
}

void CVisualOb::RequestFocus(int32_t extra)
{
    // Takes the same path as a click, so the nearest focusable node on the way up gets the focus.
    // A node without a parent does nothing.
    if (parent_)
        parent_->OnChildClicked(this, 1, extra);
}

void CVisualOb::ReleaseCapture()
{
    // Cleared before the window lets go: if that brings a capture-changed message, no holder is
    // left whose gesture could be ended twice.
    state().capture = nullptr;
    if (platform::WindowHost* host = findWindowHost())
        platform::Window::ReleaseCapture(host);
}

// --- geometry ---

Point CVisualOb::mapToWindow(int32_t x, int32_t y)
{
    if (!parent_)
        return {x, y};
    // The node's own offset is taken off, as x and y are in its unscrolled content. The root adds
    // neither its position nor its offset, so results are relative to the root.
    const Point s = getScrollOffset();
    return parent_->mapToWindow(x + rect_.left - s.x, y + rect_.top - s.y);
}

Point CVisualOb::mapPointTo(CVisualOb* other, Point p)
{
    if (!other || other == this)
        return p;
    // Both origins are taken in root coordinates, and their difference moves the point. From a
    // node at (10,20) to a sibling at (30,20), the point (25,5) becomes (5,5).
    return p + mapToWindow(0, 0) - other->mapToWindow(0, 0);
}

void CVisualOb::ScrollIntoView(CVisualOb* child)
{
    if (!child)
        return;
    const Rect c = getClientRect();
    const Rect r = child->getRect();
    // Moves the child, not a scroll position, by just enough to leave 8 units of it inside. With a
    // client width of 200 and a child at left 230, dx is -(230 - 200 + 8) = -38, which puts it at
    // 192.
    const int32_t dx = std::max(0, c.left - r.right + 8) - std::max(0, r.left - c.right + 8);
    const int32_t dy = std::max(0, c.top - r.bottom + 8) - std::max(0, r.top - c.bottom + 8);
    if (dx != 0 || dy != 0)
        child->setRect(r.offset(dx, dy));
}

CVisualOb* CVisualOb::HitTest(int32_t x, int32_t y, bool& hit)
{
    const Point s = getScrollOffset();
    // Children lie in scrolled content, so the offset is added for them; the test of the node
    // itself further down uses the plain point.
    const Point p{x + s.x, y + s.y};
    Iter it(createChildIterator());
    // The first match wins, and the list runs from high z-order to low, so the front child is
    // found first. A child outside whose rectangle the point falls is skipped with everything
    // below it.
    for (it->First(); !it->IsDone(); it->Next())
    {
        CVisualOb* c = it->CurrentItem();
        const Rect r = c->getRect();
        if (!r.contains(p))
            continue;
        if (CVisualOb* found = c->HitTest(p.x - r.left, p.y - r.top, hit))
            return found;
    }
    // VF_NO_HIT lets the point through the node itself, while its children can still be hit.
    if (ContainsPoint(x, y) && !(flags_ & VF_NO_HIT))
    {
        hit = true;
        return this;
    }
    return nullptr;
}

bool CVisualOb::ContainsPoint(int32_t x, int32_t y) { return getClientRect().contains({x, y}); }

void CVisualOb::SnapToGrid(int32_t dx, int32_t dy)
{
    int32_t g = parent_ ? parent_->getGridSize() : 1;
    if (g < 1)
        g = 1; // a broken grid must not divide by zero
    // The horizontal centre and the top edge go on the grid, not the left edge. With g 8, a node
    // from 10 to 30 has centre 20; dx 5 gives 25, snapped to 24, so it moves by 4.
    const int32_t centre = (rect_.left + rect_.right) / 2;
    const int32_t x = snapDown(centre + dx, g);
    const int32_t y = snapDown(rect_.top + dy, g);
    if (x == centre && y == rect_.top)
        return;
    // Set after the early return, so a drag too small to reach another grid position doesn't count
    // as moved.
    state().dragMoved = true;
    setRect(rect_.offset(x - centre, y - rect_.top));
}

void CVisualOb::setRect(const Rect& rect)
{
    // Also ends the chain of calls between setRect and OnChildMoved once nothing changes any more.
    if (rect == rect_)
        return;
    rect_ = rect;
    if (parent_)
        parent_->OnChildMoved(this);
}

void CVisualOb::moveBy(int32_t dx, int32_t dy) { setRect(rect_.offset(dx, dy)); }

void CVisualOb::OnChildMoved(CVisualOb* child)
{
    if (!(flags_ & VF_SIZE_FOLLOWS_CHILDREN) || !child)
        return;
    // Takes over the size of the child that moved and keeps its own top left corner.
    const Size cs = child->getRect().size();
    const Rect r{rect_.left, rect_.top, rect_.left + cs.cx, rect_.top + cs.cy};
    // setRect tells the parent in turn.
    if (r != rect_)
        setRect(r);
}

Size CVisualOb::getPreferredSize(int32_t maxWidth, int32_t maxHeight)
{
    // The default wants no space itself, but measures the children so that their stored sizes are
    // up to date.
    for (CVisualOb* c : collectChildren(*this))
        c->getPreferredSize(maxWidth, maxHeight);
    storedSize_ = {0, 0};
    return storedSize_;
}

Size CVisualOb::getChildrenExtent()
{
    Rect u{};
    for (CVisualOb* c : collectChildren(*this))
        u = u.unite(c->getRect());
    // Measured from the origin, not from the leftmost child: one child at left 50 and 100 wide
    // gives a width of 150. Without children it is 0 by 0.
    return {u.right, u.bottom};
}

// Returns nothing and moves the children instead, so that the smallest left and top become 0.
// Children at (30,10) and (50,40) end at (0,0) and (20,30).
void CVisualOb::getChildrenOrigin()
{
    const std::vector<CVisualOb*> kids = collectChildren(*this);
    int32_t minX = 999, minY = 999;
    for (CVisualOb* c : kids)
    {
        minX = std::min(minX, c->getRect().left);
        minY = std::min(minY, c->getRect().top);
    }
    if (minX == 0 && minY == 0)
        return;
    for (CVisualOb* c : kids)
        c->moveBy(-minX, -minY);
}

Size CVisualOb::clampSize(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight,
                          int32_t minWidth, int32_t minHeight)
{
    // The upper bound is tested first. Unlike std::clamp, this stays defined when the minimum lies
    // above the maximum.
    auto clamp1 = [](int32_t v, int32_t lo, int32_t hi) { return v > hi ? hi : (v < lo ? lo : v); };
    storedSize_ = {clamp1(width, minWidth, maxWidth), clamp1(height, minHeight, maxHeight)};
    return storedSize_;
}

// --- mouse ---

void CVisualOb::ForwardToChildAt(int32_t x, int32_t y)
{
    const std::vector<CVisualOb*> kids = collectChildren(*this);
    // Selected children are brought into view before the search, and are then left out of it; the
    // first other child under the point gets the call.
    for (CVisualOb* c : kids)
        if (c->isSelected())
            ScrollIntoView(c);
    for (CVisualOb* c : kids)
    {
        if (c->isSelected())
            continue;
        const Rect r = c->getRect();
        if (c->ContainsPoint(x - r.left, y - r.top))
        {
            c->OnForwarded(this);
            return;
        }
    }
}

void CVisualOb::OnChildClicked(CVisualOb* child, uint32_t focusRequest, int32_t extra)
{
    // The low byte of focusRequest means the focus is still wanted. The first focusable node on
    // the way up takes it and clears the byte, so that ancestors don't take it away again; if none
    // does, the root takes it. The climb goes on either way, so that ancestors learn of the click.
    if ((focusRequest & 0xFF) && child && child->isFocusable())
    {
        child->SetFocus();
        focusRequest &= ~0xFFu;
    }
    if (parent_)
        parent_->OnChildClicked(this, focusRequest, extra);
    else if (focusRequest & 0xFF)
        SetFocus();
}

void CVisualOb::OnChildReleased(CVisualOb* /*child*/)
{
    if (parent_)
        parent_->OnChildReleased(this);
}

void CVisualOb::OnLButtonDown(uint32_t keyFlags, int32_t x, int32_t y)
{
    VisualState& s = state();
    const uint32_t now = platform::UiTimeMs();
    // The unsigned difference survives the clock's wrap.
    if (s.anyClick && now - s.lastClick < kDoubleClickMs)
    {
        OnLButtonDblClk(keyFlags, x, y);
        return;
    }
    s.lastClick = now;
    s.anyClick = true;
    if (parent_)
        parent_->OnChildClicked(this, 1, 1);
}

void CVisualOb::OnLButtonUp(uint32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/)
{
    // A node that doesn't hold the capture leaves it alone, but the parent hears of the release in
    // both cases.
    if (state().capture == this)
        ReleaseCapture();
    if (parent_)
        parent_->OnChildReleased(this);
}

void CVisualOb::OnMouseMove(uint32_t /*keyFlags*/, int32_t x, int32_t y)
{
    if (state().capture != this)
        return;
    // The point is in this node's coordinates, so once the node has followed the mouse the
    // difference shrinks again, and what is left is the distance still to go. The grab point
    // therefore stays as it is during the drag.
    const Point d = Point{x, y} - state().grab;
    if (d.x == 0 && d.y == 0)
        return;
    if (CWndOb* w = findParentWnd())
        (void)w->getAutoScrollDelta();
    if (parent_)
        parent_->MoveSelectedBy(d.x, d.y);
}

void CVisualOb::MoveSelectedBy(int32_t dx, int32_t dy)
{
    // The whole selection moves by the same distance, but each child snaps to the grid by itself,
    // so distances between them can change slightly.
    for (CVisualOb* c : collectChildren(*this))
        if (c->isSelected() && (c->getFlags() & VF_MOVES_WITH_SELECTION))
            c->SnapToGrid(dx, dy);
    if (CQuillexDocBase* doc = getDocument())
        doc->SetModifiedFlag(true);
}

// --- children and z-order ---

void CVisualOb::AddChild(CVisualOb* child)
{
    if (!child)
        return;
    const int32_t key = child->getZOrder();
    Iter it(createChildIterator());
    bool placed = false;
    for (it->First(); !it->IsDone(); it->Next())
    {
        // The list runs from high to low, and a new child goes behind those of equal z-order:
        // adding 3 to 5, 3, 3, 1 puts it just before the 1.
        if (it->CurrentItem()->getZOrder() < key)
        {
            it->InsertBefore(child);
            placed = true;
            break;
        }
    }
    if (!placed)
        it->AddTail(child);
    // A single-child node may refuse the insertion; only a stored child gets a parent.
    if (it->Find(child))
        child->parent_ = this;
}

void CVisualOb::RemoveChild(CVisualOb* child)
{
    Iter it(createChildIterator());
    // Unlinks without deleting. Clearing parent_ also keeps the child's destructor from coming
    // back here.
    if (child && it->Find(child))
    {
        it->RemoveCurrent();
        child->parent_ = nullptr;
    }
}

void CVisualOb::RaiseChild(CVisualOb* child)
{
    Iter it(createChildIterator());
    if (!child || !it->Find(child))
        return;
    // Taken out first, so that the child isn't compared with itself; parent_ stays set, as it goes
    // back into the same list.
    it->RemoveCurrent();
    const int32_t key = child->getZOrder();
    for (it->First(); !it->IsDone(); it->Next())
    {
        // Goes ahead of its equals but not past a higher z-order. In A5, B3, C3, D1, raising C
        // gives A, C, B, D.
        if (it->CurrentItem()->getZOrder() <= key)
        {
            it->InsertBefore(child);
            return;
        }
    }
    it->AddTail(child);
}

void CVisualOb::LowerChild(CVisualOb* child)
{
    Iter it(createChildIterator());
    if (!child || !it->Find(child))
        return;
    it->RemoveCurrent();
    const int32_t key = child->getZOrder();
    // Walks from the back and stops behind the last child of equal or higher z-order: in A5, B3,
    // C3, D1, lowering B gives A, C, B, D.
    for (it->Last(); !it->IsDone(); it->Prev())
    {
        if (it->CurrentItem()->getZOrder() >= key)
        {
            it->InsertAfter(child);
            return;
        }
    }
    it->AddHead(child);
}

void CVisualOb::BringToFront()
{
    if (parent_)
        parent_->RaiseChild(this);
    // The list order governs hit testing; native windows have their own order and must be raised
    // separately.
    RaiseWindows();
}

void CVisualOb::SendToBack()
{
    if (parent_)
        parent_->LowerChild(this);
    LowerWindows();
}

void CVisualOb::RaiseWindows()
{
    // A plain node has no window to raise, so the call is passed down to descendants that may have
    // one.
    for (CVisualOb* c : collectChildren(*this))
        c->RaiseWindows();
}

void CVisualOb::LowerWindows()
{
    for (CVisualOb* c : collectChildren(*this))
        c->LowerWindows();
}

void CVisualOb::OffsetChildren(int32_t dx, int32_t dy)
{
    // Passes the call on and changes no rectangle here.
    for (CVisualOb* c : collectChildren(*this))
        c->OffsetChildren(dx, dy);
}

void CVisualOb::setFlag(uint32_t mask, bool on)
{
    if (on)
        flags_ |= mask;
    else
        flags_ &= ~mask;
}

void CVisualOb::AddOwnedChild(CVisualOb* child)
{
    if (!child)
        return;
    child->setFlag(VF_OWNED, true);
    AddChild(child);
}

void CVisualOb::DeleteOwnedChildren()
{
    for (;;)
    {
        CVisualOb* owned = nullptr;
        // Collected afresh after each deletion, because closing or deleting one child can remove
        // others and leave the copy stale. Children without the owned flag stay in the list.
        for (CVisualOb* c : collectChildren(*this))
        {
            if (c->getFlags() & VF_OWNED)
            {
                owned = c;
                break;
            }
        }
        if (!owned)
            return;
        RemoveAndDelete(owned);
    }
}

void CVisualOb::RemoveAndDelete(CVisualOb* child)
{
    if (!child)
        return;
    // The order matters: the child closes while it is still linked and can reach its window and
    // document through the parent, then its own children go while its iterator works, and it is
    // freed last.
    child->Close();
    child->DeleteOwnedChildren();
    RemoveChild(child);
    delete child;
}

// --- open and close ---

void CVisualOb::Close()
{
    // The flag goes last, so the children close under a node that still counts as open. A closed
    // node returns at once without visiting its children.
    if (!isOpen())
        return;
    for (CVisualOb* c : collectChildren(*this))
        c->Close();
    flags_ &= ~VF_OPEN;
}

void CVisualOb::Open()
{
    // The flag is set first, so the children open under an open parent; those already open are not
    // opened twice.
    flags_ |= VF_OPEN;
    for (CVisualOb* c : collectChildren(*this))
        if (!c->isOpen())
            c->Open();
}

// --- selection and menu ---

void CVisualOb::setSelected(bool selected)
{
    // Ends the loop with the document object, whose NOTIFY_SELECTION comes back to this method.
    // For the same reason the flag is set before the object is told.
    if (isSelected() == selected)
        return;
    setFlag(VF_SELECTED, selected);
    if (docObject_)
        docObject_->setSelected(selected, false);
}

void CVisualOb::AddContextMenuItems(ContextMenuBuilder& builder, int32_t x, int32_t y)
{
    if (!parent_)
        return;
    // Each level converts the point into the parent's coordinates before passing it up.
    const Point p = mapPointTo(parent_, {x, y});
    parent_->AddContextMenuItems(builder, p.x, p.y);
}

void CVisualOb::OnContextMenuCommand(int32_t id, int32_t x, int32_t y)
{
    // Ids from 35300 to 38300, both included, go to the parent even if this node has an object.
    // Other ids end at the nearest node with an object, which gets -1, -1 in place of the point.
    if (!docObject_ || (id >= 35300 && id <= 38300))
    {
        if (!parent_)
            return;
        const Point p = mapPointTo(parent_, {x, y});
        parent_->OnContextMenuCommand(id, p.x, p.y);
        return;
    }
    docObject_->OnCommand(getViewKind(), id, -1, -1);
}

// --- document ---

CQuillexDocBase* CVisualOb::getDocument()
{
    ITopView* top = getTopView();
    // A tree not yet attached to a top view has no document, so callers must expect null.
    return top ? top->getDocument() : nullptr;
}

int32_t CVisualOb::getParameterHandle() { return docObject_ ? docObject_->getHandle() : -1; }

CWndOb* CVisualOb::findParentWnd()
{
    // Starts at the parent, so a node that is itself a window gets the one around it.
    for (CVisualOb* p = parent_; p; p = p->parent_)
        if (p->wndOb_)
            return p->wndOb_;
    return nullptr;
}

CVisualOb* CVisualOb::findPanelView()
{
    CVisualOb* n = this;
    for (; n; n = n->parent_)
    {
        // The search includes the node itself. If no panel lies on the way up, the root is
        // returned, so the result is not null.
        if (dynamic_cast<CMyView_base*>(n))
            return n;
        if (!n->parent_)
            return n;
    }
    return n;
}

} // namespace qx
