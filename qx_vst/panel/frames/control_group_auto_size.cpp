/*
 * Shows a container's controls inside another view while the children keep coordinates of their
 * own. contentOffset_ is the child coordinate lying at the group's top left corner, and painting
 * and invalidation both subtract it. Child changes lead to FitToChildren, which recomputes frame
 * and offset and then puts the group back at its remembered place. Pin changes lead to
 * OnVisibilityPin, which shifts the children by a fixed distance instead of closing them. Both
 * paths move children, so they share fitting_ as a guard: while it is set, FitToChildren returns
 * at once.
 */
#include "qx_vst/panel/frames/control_group_auto_size.h"

#include <algorithm>

#include "qx_vst/document/objects/container.h"

namespace qx {

namespace {

// Moves every child without the group refitting itself on the way.
void MoveChildren(std::list<CVisualOb*>& children, int32_t dx, int32_t dy)
{
    // Iterates over a copy, so that a change of the group's list during a move cannot upset the
    // loop.
    const std::list<CVisualOb*> copy = children;
    for (CVisualOb* c : copy)
        c->moveBy(dx, dy);
}

} // namespace

control_group_auto_size::control_group_auto_size(CContainer* container, Point rememberedPosition)
    : control_group(container), remembered_(rememberedPosition)
{
    flags_ |= VF_NO_HIT | VF_SIZE_FOLLOWS_CHILDREN;
    using Self = control_group_auto_size;
    parentFlagOut_.Connect(this, kPinParentFlagOut,
                           new GuiPinUpdateDelegate_A<Self>(this, &Self::OnParentFlagPin));
    onModule_.Connect(this, kPinOnModule, new GuiPinUpdateDelegate_A<Self>(this, &Self::OnVisibilityPin));
    onParent_.Connect(this, kPinOnParent, new GuiPinUpdateDelegate_A<Self>(this, &Self::OnVisibilityPin));
    // Declared for the module's pin list; the group does not read it.
    AddPin(kPinIgnoreProgramChange, &ignoreProgramChange_, false);
}

control_group_auto_size::~control_group_auto_size() = default;

void control_group_auto_size::UpdateVisibility()
{
    // The view kind comes from the parent. On a panel a bound parent flag takes precedence over
    // the plain pin, and a view that is neither panel nor structure hides the controls.
    const int32_t kind = parent_ ? parent_->getViewKind() : 0;
    if (kind == kViewPanel)
        shown_ = parentFlagBound_ ? parentFlagOut_.getValue() : onParent_.getValue();
    else if (kind == kViewStructure)
        shown_ = onModule_.getValue();
    else
        shown_ = false;
}

void control_group_auto_size::OnVisibilityPin()
{
    // Before Open the children have not been shifted yet; Open works out the first state itself.
    if (!isOpen())
        return;
    const bool before = shown_;
    UpdateVisibility();
    // Shifts must stay paired: hiding twice would put the controls 20000 pixels away, and showing
    // once would then leave them 10000 off.
    if (before == shown_)
        return;
    // Hidden controls go far off instead of closing: windowed sub-controls
    // then leave the window with them.
    fitting_ = true;
    if (shown_)
        MoveChildren(children_, -kHiddenOffset, -kHiddenOffset);
    else
        MoveChildren(children_, kHiddenOffset, kHiddenOffset);
    fitting_ = false;
    // Controls added while hidden count from now on.
    if (shown_)
        FitToChildren();
    Invalidate();
}

void control_group_auto_size::OnParentFlagPin()
{
    const bool on = parentFlagOut_.getValue();
    // Only a real change marks the document modified.
    if (container_ && container_->getControlsOnParent() != on)
        container_->setControlsOnParent(on);
    OnVisibilityPin();
}

void control_group_auto_size::Open()
{
    control_group::Open();
    // The fit comes first, while the controls are still at their real places. After the shift the
    // frame would be measured around the hidden positions.
    FitToChildren();
    UpdateVisibility();
    if (!shown_)
    {
        fitting_ = true;
        MoveChildren(children_, kHiddenOffset, kHiddenOffset);
        fitting_ = false;
        Invalidate();
    }
}

CVisualOb* control_group_auto_size::HitTest(int32_t x, int32_t y, bool& hit)
{
    if (!shown_)
        return nullptr;
    return control_group::HitTest(x, y, hit);
}

void control_group_auto_size::OnPaint(platform::DeviceContext& dc)
{
    if (!shown_)
        return;
    // Moves the origin so that the child coordinate contentOffset_ is drawn at the group's (0, 0);
    // the second call restores it for whoever paints next.
    dc.offsetViewportOrg(-contentOffset_.x, -contentOffset_.y);
    PaintChildren(dc);
    dc.offsetViewportOrg(contentOffset_.x, contentOffset_.y);
}

void control_group_auto_size::InvalidateRect(const Rect& rect)
{
    // Rects from children arrive in child coordinates and are converted to the group's here.
    // FitToChildren calls the base directly because its rect is converted already.
    CPaintObject::InvalidateRect(rect.offset(-contentOffset_.x, -contentOffset_.y));
}

Size control_group_auto_size::getPreferredSize(int32_t /*maxWidth*/, int32_t /*maxHeight*/)
{
    // Unites the children's positions with their preferred sizes, not their present ones. A union
    // of (100, 50) to (160, 90) loses 8 on each side, giving a size of 44 x 24 and an offset of
    // (108, 58).
    Rect u{};
    for (CVisualOb* c : children_)
    {
        const Rect r = c->getRect();
        const Size s = c->getPreferredSize(20000, 20000);
        u = u.unite({r.left, r.top, r.left + s.cx, r.top + s.cy});
    }
    contentOffset_ = u.topLeft();
    if (!u.isEmpty())
    {
        // The children are module frames: their margins lie outside the group.
        u = u.inflate(-kControlGroupMargin, -kControlGroupMargin);
        contentOffset_ = {contentOffset_.x + kControlGroupMargin, contentOffset_.y + kControlGroupMargin};
    }
    storedSize_ = {std::max(0, u.width()), std::max(0, u.height())};
    return storedSize_;
}

void control_group_auto_size::RemoveChild(CVisualOb* child)
{
    control_group::RemoveChild(child);
    FitToChildren();
}

void control_group_auto_size::OnChildMoved(CVisualOb* /*child*/) { FitToChildren(); }

void control_group_auto_size::FitToChildren()
{
    // Moving the group or its children can report back through OnChildMoved; the flag stops that
    // from starting a second fit inside this one.
    if (!isOpen() || fitting_)
        return;
    fitting_ = true;
    const Rect oldRect = rect_;
    const Point oldOffset = contentOffset_;
    Rect u{};
    for (CVisualOb* c : children_)
        u = u.unite(c->getRect());
    if (!u.isEmpty())
        u = u.inflate(-kControlGroupMargin, -kControlGroupMargin);
    contentOffset_ = u.isEmpty() ? Point{} : u.topLeft();
    // A union narrower than both margins together turns negative when inset, so each side is held
    // at 0.
    const Size size{std::max(0, u.width()), std::max(0, u.height())};
    const bool resized = size != oldRect.size();
    if (resized)
    {
        storedSize_ = size;
        CPaintObject::setRect({rect_.left, rect_.top, rect_.left + size.cx, rect_.top + size.cy});
    }
    CVisualOb* panel = parent_ ? parent_->findPanelView() : nullptr;
    // The group's own place: its content offset is no move.
    const Point p = parent_ ? parent_->mapPointTo(panel, rect_.topLeft()) : rect_.topLeft();
    // The first fit without a stored place adopts the present one and hands it to the container;
    // later fits return to it.
    if (remembered_.x == kPositionUnknown && remembered_.y == kPositionUnknown)
    {
        remembered_ = p;
        if (container_)
            container_->setControlsGroupPos(p.x, p.y);
    }
    else if (p != remembered_)
    {
        // Back to the remembered place, the controls where they were.
        const Point r = remembered_;
        // With (200, 100) remembered and the group at (230, 100), the offset gains (30, 0) and
        // `back` is (-30, 0). The notice makes a receiving group on a panel move its children by
        // (30, 0) and add `back` to its offset. The notice holds the address of a local, so
        // receivers must copy the distance during the call.
        contentOffset_ = contentOffset_ + (p - r);
        Point back = r - p;
        if (container_)
            container_->NotifyAll(NOTIFY_GROUP_MOVED, &back);
        // Climbs to the ancestor lying directly on the panel, so the frames around the group move
        // along with it. Without a panel above, nothing is moved.
        CVisualOb* below = this;
        while (below->getParent() && below->getParent() != panel)
            below = below->getParent();
        if (panel && below->getParent() == panel)
            below->moveBy(back.x, back.y);
    }
    fitting_ = false;
    // The old rect is expressed in the group's coordinates and joined with the new area, so that
    // space given up by shrinking is repainted too.
    if (resized || contentOffset_ != oldOffset)
        CPaintObject::InvalidateRect(oldRect.offset(-rect_.left, -rect_.top).unite(getClientRect()));
}

void control_group_auto_size::OnNotify(Notifier* source, int code, void* data)
{
    if (code == NOTIFY_GROUP_MOVED)
    {
        CVisualOb* panel = parent_ ? parent_->findPanelView() : nullptr;
        if (data && panel && panel->getViewKind() == kViewPanel)
        {
            const Point d = *static_cast<const Point*>(data);
            // The notice can arrive in the middle of FitToChildren, which has the flag set.
            // Restoring the earlier value, not false, keeps that outer fit guarded.
            const bool was = fitting_;
            fitting_ = true;
            MoveChildren(children_, -d.x, -d.y);
            fitting_ = was;
            contentOffset_ = contentOffset_ + d;
        }
        return;
    }
    if ((code == NOTIFY_CHILD_ADDED || code == NOTIFY_CHILD_CHANGED) && isOpen() && !shown_)
    {
        // A control built while the group is hidden goes where the others
        // are, and the group keeps its size until it shows again.
        const std::list<CVisualOb*> before = children_;
        // Comparing the child list before and after finds the newcomers. Only they are shifted,
        // since the older children are already at the hidden offset.
        const bool was = fitting_;
        fitting_ = true;
        control_group::OnNotify(source, code, data);
        const std::list<CVisualOb*> now = children_;
        for (CVisualOb* c : now)
            if (std::find(before.begin(), before.end(), c) == before.end())
                c->moveBy(kHiddenOffset, kHiddenOffset);
        fitting_ = was;
        return;
    }
    control_group::OnNotify(source, code, data);
}

} // namespace qx
