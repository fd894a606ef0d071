/*
 * Lays out the panel's visuals and keeps them in step with the document. Grid groups work in two
 * passes: getPreferredSize asks the children and squeezes the stretch row and column, then setRect
 * measures again from the stored sizes and places the children in group coordinates. Views listen
 * to their container and turn its notices into children built, dropped or reopened; a dropped
 * child's pin owners leave the top view's map first. The frame passes size and selection down to
 * its one child and follows that child's own size changes.
 */
#include "qx_vst/panel/group.h"

#include <algorithm>
#include <memory>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/doc_ob.h"
#include "qx_vst/document/gui/gui_pins.h"
#include "qx_vst/panel/document_panel.h"

namespace qx {

namespace {

// Only ever lengthens the vector: index 3 on two entries makes four, the new ones 0. A negative
// index does nothing.
void growTo(std::vector<int32_t>& v, int32_t index)
{
    if (index >= 0 && static_cast<size_t>(index) >= v.size())
        v.resize(static_cast<size_t>(index) + 1, 0);
}

// The child with the lowest tab index (the highest with Shift) takes the
// focus; false when no child is in the tab order.
bool focusChildByTab(CVisualOb& node, const std::list<CVisualOb*>& children)
{
    const bool last = node.isShiftDown();
    CVisualOb* best = nullptr;
    for (CVisualOb* c : children)
    {
        const int32_t t = c->getTabIndex();
        if (t < 0)
            continue;
        // The strict comparison lets the first child in the list win a tie. Tab indices 2, -1, 0,
        // 2 give the child with 0, or with Shift the first of the two with 2.
        if (!best || (last ? t > best->getTabIndex() : t < best->getTabIndex()))
            best = c;
    }
    if (!best)
        return false;
    best->SetFocus();
    return true;
}

// The top view's pin map must not keep the pin owners of visuals that go.
void forgetGuiPinsOf(CVisualOb& view, CVisualOb* going)
{
    ITopView* top = going ? view.getTopView() : nullptr;
    if (!top)
        return;
    std::vector<HasGuiPins*> owners;
    // The whole subtree is walked, since a visual deep inside the one that goes may own pins too.
    std::vector<CVisualOb*> todo{going};
    while (!todo.empty())
    {
        CVisualOb* v = todo.back();
        todo.pop_back();
        if (auto* owner = dynamic_cast<HasGuiPins*>(v))
            owners.push_back(owner);
        std::unique_ptr<it_visual_ob> it(v->createChildIterator());
        for (it->First(); !it->IsDone(); it->Next())
            if (CVisualOb* c = it->CurrentItem())
                todo.push_back(c);
    }
    GuiPinMap& map = top->getGuiPinMap();
    // One owner can stand under several keys, so the full map is scanned; erase hands back the
    // next valid position.
    for (auto it = map.begin(); it != map.end();)
        it = std::find(owners.begin(), owners.end(), it->second) != owners.end() ? map.erase(it)
                                                                                 : std::next(it);
}

// A visual of the view leaves it; deleted only when the view owns it.
void dropChild(CVisualOb& view, CVisualOb* child)
{
    // This must come first, while the child and its subtree are still alive to be walked and cast.
    forgetGuiPinsOf(view, child);
    if (child->getFlags() & VF_OWNED)
    {
        view.RemoveAndDelete(child);
        return;
    }
    child->Close();
    view.RemoveChild(child);
}

// Children of a dying node must not point back at it.
void orphan(const std::list<CVisualOb*>& children)
{
    // Only the back pointer is cleared; the children are not deleted here.
    for (CVisualOb* c : children)
        if (c->getParent())
            c->setParent(nullptr);
}

} // namespace

// --- CGroup ---

CGroup::CGroup(CDocOb* docObject) : CPaintObject(docObject)
{
    flags_ = VF_MENU_TO_PARENT | VF_SIZE_FOLLOWS_CHILDREN;
}

CGroup::~CGroup() { orphan(children_); }

CVisualOb* CGroup::AddItem(CVisualOb* visual, int32_t row, int32_t column)
{
    if (!visual || row < 0 || column < 0)
        return nullptr;
    // The qualified call is needed: CGroupStack::AddChild itself calls AddItem, so a virtual call
    // would recurse without end.
    CVisualOb::AddChild(visual);
    items_.push_back({visual, row, column});
    highestRow_ = std::max(highestRow_, row);
    return visual;
}

void CGroup::InsertItemFirst(CVisualOb* visual)
{
    if (!visual)
        return;
    CVisualOb::AddChild(visual);
    for (Item& item : items_)
        ++item.row;
    items_.insert(items_.begin(), Item{visual, 0, 0});
    // The rows moved down by one: so does the highest, or a stack's next
    // child would share the last row.
    highestRow_ = std::max(highestRow_ + 1, 0);
}

void CGroup::setSpacing(int32_t columnSpacing, int32_t rowSpacing)
{
    columnSpacing_ = columnSpacing;
    rowSpacing_ = rowSpacing;
}

void CGroup::setDrawLines(bool rows, bool columns)
{
    drawRowLines_ = rows;
    drawColumnLines_ = columns;
}

// highestRow_ is left as it is, so a stack's next child still gets a row below every remaining
// item.
void CGroup::removeItemsOf(CVisualOb* visual, bool firstOnly)
{
    for (auto it = items_.begin(); it != items_.end();)
    {
        if (it->visual == visual)
        {
            it = items_.erase(it);
            if (firstOnly)
                return;
        }
        else
        {
            ++it;
        }
    }
}

void CGroup::OnNotify(Notifier* source, int code, void* data)
{
    CPaintObject::OnNotify(source, code, data);
    if (code != NOTIFY_GOING_AWAY || !source)
        return;
    // The notifier may be half destroyed: compare addresses only.
    for (CVisualOb* c : children_)
    {
        if (dynamic_cast<Notifier*>(c) != source)
            continue;
        removeItemsOf(c, true);
        // A child going away must not stay in the list either.
        children_.remove(c);
        // The removal has invalidated the loop's position in children_, so the walk has to end
        // here.
        return;
    }
}

void CGroup::RemoveChild(CVisualOb* child)
{
    CPaintObject::RemoveChild(child);
    // Every item of the child goes, because a leftover one would have the next layout call a
    // visual that has left the group.
    removeItemsOf(child, false);
}

void CGroup::SetFocus()
{
    if (!focusChildByTab(*this, children_))
        CPaintObject::SetFocus();
}

// Each row takes the height of its tallest item and each column the width of its widest: heights
// 20 and 30 in one row give 30. When several items carry a fill flag, the last one in items_
// decides the stretch row or column.
void CGroup::measure(bool ask, int32_t maxWidth, int32_t maxHeight)
{
    rowHeights_.clear();
    if (!keepColumnWidths_)
        columnWidths_.clear();
    stretchRow_ = -1;
    stretchColumn_ = -1;
    for (const Item& item : items_)
    {
        CVisualOb* v = item.visual;
        const uint32_t f = v->getFlags();
        // With kept widths there is no stretch column, and a column whose width was not set counts
        // as 0.
        if ((f & VF_FILL) && !keepColumnWidths_)
            stretchColumn_ = item.column;
        if (f & VF_FILL_ROW)
            stretchRow_ = item.row;
        const Size s = ask ? v->getPreferredSize(maxWidth, maxHeight) : v->getStoredSize();
        growTo(rowHeights_, item.row);
        growTo(columnWidths_, item.column);
        rowHeights_[item.row] = std::max(rowHeights_[item.row], s.cy);
        if (!keepColumnWidths_)
            columnWidths_[item.column] = std::max(columnWidths_[item.column], s.cx);
    }
}

// The totals count one gap after every row and column, the last included. The limits are met only
// by squeezing the stretch row and column, and only as far as their items allow, so the result can
// exceed them.
Size CGroup::getPreferredSize(int32_t maxWidth, int32_t maxHeight)
{
    measure(true, maxWidth, maxHeight);
    int32_t totalH = 0, totalW = 0;
    for (int32_t h : rowHeights_)
        totalH += h + rowSpacing_;
    for (int32_t w : columnWidths_)
        totalW += w + columnSpacing_;
    storedSize_ = {totalW, totalH};
    if (totalH > maxHeight && stretchRow_ >= 0)
    {
        // Rows of 20 and 100 with gaps of 4 total 128; under a limit of 100 the stretch row of 100
        // gets 100 + 100 - 128 = 72. If an item there still needs 80, e becomes 80 and the total
        // 108.
        int32_t e = maxHeight + rowHeights_[stretchRow_] - totalH;
        for (const Item& item : items_)
            if (item.row == stretchRow_)
                e = std::max(e, item.visual->getPreferredSize(columnWidths_[item.column], e).cy);
        totalH += e - rowHeights_[stretchRow_];
        rowHeights_[stretchRow_] = e;
    }
    if (totalW > maxWidth && stretchColumn_ >= 0)
    {
        // Columns come second because their items are asked with the row heights already squeezed.
        int32_t f = maxWidth + columnWidths_[stretchColumn_] - totalW;
        for (const Item& item : items_)
            if (item.column == stretchColumn_)
                f = std::max(f, item.visual->getPreferredSize(f, rowHeights_[item.row]).cx);
        totalW += f - columnWidths_[stretchColumn_];
        columnWidths_[stretchColumn_] = f;
    }
    storedSize_ = {totalW, totalH};
    return storedSize_;
}

void CGroup::setRect(const Rect& rect)
{
    // Children are placed relative to the group, so a move without a change of size needs no new
    // layout.
    if (rect.size() == rect_.size())
    {
        CPaintObject::setRect(rect);
        return;
    }
    // The limits are unused when not asking. The children's stored sizes must be current, so
    // getPreferredSize has to have run before.
    measure(false, 0, 0);
    int32_t usedW = 0, usedH = 0;
    for (int32_t w : columnWidths_)
        usedW += w + columnSpacing_;
    for (int32_t h : rowHeights_)
        usedH += h + rowSpacing_;
    const int32_t extraW = rect.width() - usedW;
    const int32_t extraH = rect.height() - usedH;
    // A narrower group shrinks its columns to nothing, never below.
    if (extraW != 0)
    {
        // A single column takes the whole difference even without a stretch item: width 50 with a
        // gap of 2 in a rect of 80 becomes 50 + 28 = 78.
        if (columnWidths_.size() == 1)
            columnWidths_[0] = std::max(0, columnWidths_[0] + extraW);
        else if (stretchColumn_ >= 0)
            columnWidths_[stretchColumn_] = std::max(0, columnWidths_[stretchColumn_] + extraW);
    }
    if (extraH != 0 && stretchRow_ >= 0)
        rowHeights_[stretchRow_] = std::max(0, rowHeights_[stretchRow_] + extraH);

    // While this is set OnChildMoved returns at once, so the setRect calls below cannot start a
    // nested layout.
    layingOut_ = true;
    for (const Item& item : items_)
    {
        CVisualOb* v = item.visual;
        const uint32_t f = v->getFlags();
        const Size s = v->getStoredSize();
        const int32_t colW = columnWidths_[item.column];
        const int32_t rowH = rowHeights_[item.row];
        int32_t x = 0, y = 0, w = s.cx, h = s.cy;
        // An item that does not fill keeps its stored size, at the left unless VF_CENTRE_H is set
        // but centred vertically by default: 20 high in a row of 30 gives y = 5. The loops below
        // then add the preceding columns and rows with their gaps.
        if (f & VF_FILL)
            w = colW;
        else if (f & VF_CENTRE_H)
            x = (colW - w) / 2;
        if (f & VF_FILL_ROW)
            h = rowH;
        else
            y = (rowH - h) / 2;
        for (int32_t c = 0; c < item.column; ++c)
            x += columnWidths_[c] + columnSpacing_;
        for (int32_t r = 0; r < item.row; ++r)
            y += rowHeights_[r] + rowSpacing_;
        v->setRect({x, y, x + w, y + h});
    }
    layingOut_ = false;
    CPaintObject::setRect(rect);
}

void CGroup::OnChildMoved(CVisualOb* /*child*/)
{
    if (!(flags_ & VF_SIZE_FOLLOWS_CHILDREN) || layingOut_)
        return;
    // The top left corner stays and the size is worked out anew; a group that measures under 20000
    // is not squeezed.
    const Size s = getPreferredSize(20000, 20000);
    setRect({rect_.left, rect_.top, rect_.left + s.cx, rect_.top + s.cy});
}

void CGroup::paint(platform::DeviceContext& dc)
{
    if (!drawRowLines_ && !drawColumnLines_)
        return;
    const int32_t width = rect_.width();
    const int32_t height = rect_.height();
    if (drawRowLines_)
    {
        // Starting half a gap early puts each line in the middle of a gap: heights 20 and 30 with
        // gaps of 4 give lines at -2 + 24 = 22 and 22 + 34 = 56. The last row gets a line too.
        int32_t y = -(rowSpacing_ / 2);
        for (int32_t h : rowHeights_)
        {
            y += h + rowSpacing_;
            dc.line({0, y}, {width, y}, kGroupLineColour);
        }
    }
    if (drawColumnLines_)
    {
        int32_t x = -(columnSpacing_ / 2);
        for (int32_t w : columnWidths_)
        {
            x += columnSpacing_ + w;
            dc.line({x, 0}, {x, height}, kGroupLineColour);
        }
    }
}

// highestRow_ starts at -1, so the first child lands in row 0.
void CGroupStack::AddChild(CVisualOb* child) { AddItem(child, highestRow_ + 1, 0); }

void CTableGroup::setColumnWidth(int32_t column, int32_t width)
{
    if (column < 0)
        return;
    growTo(columnWidths_, column);
    columnWidths_[column] = width;
}

// --- GroupLoose ---

void GroupLoose::SetFocus()
{
    if (!focusChildByTab(*this, children_))
        CPaintObject::SetFocus();
}

// The group's own size does not affect the children: each keeps its top left corner and gets its
// stored size again. The loop runs on a copy, so it holds even if a child's setRect alters
// children_.
void GroupLoose::setRect(const Rect& rect)
{
    CPaintObject::setRect(rect);
    const std::list<CVisualOb*> kids = children_;
    for (CVisualOb* c : kids)
    {
        const Rect r = c->getRect();
        const Size s = c->getStoredSize();
        c->setRect({r.left, r.top, r.left + s.cx, r.top + s.cy});
    }
}

Size GroupLoose::getPreferredSize(int32_t maxWidth, int32_t maxHeight)
{
    // The results are ignored; the call is there to refresh the stored sizes that getMinimumSize
    // reads.
    for (CVisualOb* c : children_)
        c->getPreferredSize(maxWidth, maxHeight);
    storedSize_ = getMinimumSize();
    return storedSize_;
}

// Measures from the group's origin to the farthest right and bottom edge: a child at left 10 with
// a stored width of 30 asks for 40.
Size GroupLoose::getMinimumSize()
{
    Size s{0, 0};
    for (CVisualOb* c : children_)
    {
        const Rect r = c->getRect();
        const Size st = c->getStoredSize();
        s.cx = std::max(s.cx, r.left + st.cx);
        s.cy = std::max(s.cy, r.top + st.cy);
    }
    return s;
}

// --- CMyView_base ---

namespace {
// One setting shared by all views.
bool gridFlag = false;
}

void CMyView_base::setGridFlag(bool on) { gridFlag = on; }
bool CMyView_base::getGridFlag() { return gridFlag; }

CMyView_base::CMyView_base(CContainer* container, CDocOb* docObject)
    : CPaintObject(docObject), container_(container)
{
    if (container_)
        static_cast<Notifier*>(container_)->Attach(this);
}

// container_ is already null if the container went away first, so a dead notifier is not called.
CMyView_base::~CMyView_base()
{
    if (container_)
        static_cast<Notifier*>(container_)->Detach(this);
    orphan(children_);
}

void CMyView_base::BuildVisualsFor(CDocOb* object) { BuildDocumentVisuals(*this, container_, object); }

int32_t CMyView_base::getGridSize() { return gridFlag ? 8 : 1; }

CVisualOb* CMyView_base::childShowing(CDocOb* object)
{
    for (CVisualOb* c : children_)
        if (c->getDocObject() == object)
            return c;
    return nullptr;
}

void CMyView_base::childAdded(CDocOb* object)
{
    if (!object || (object->getTypeFlags() & 0x4000))
        return;
    BuildVisualsFor(object);
    // A closed view leaves the sizing to Open, which goes through all children.
    if (!isOpen())
        return;
    const std::list<CVisualOb*> kids = children_;
    for (CVisualOb* c : kids)
    {
        // Any child still closed in an open view is taken as new, so this covers several visuals
        // built for one object.
        if (c->isOpen())
            continue;
        const Rect r = c->getRect();
        const Size s = c->getPreferredSize(20000, 20000);
        const Rect placed{r.left, r.top, r.left + s.cx, r.top + s.cy};
        // The test looks at the rect from before sizing: only an object without a stored place has
        // its new one written back to the document.
        if (r.isEmpty())
            if (CDocOb* doc = c->getDocObject())
                doc->setRect(getViewKind(), DocRect{placed.left, placed.top, placed.right, placed.bottom});
        c->setRect(placed);
        c->Open();
    }
}

void CMyView_base::OnNotify(Notifier* source, int code, void* data)
{
    // Used only by the child codes; other codes hand the raw data on to the base class.
    CDocOb* object = static_cast<CDocOb*>(data);
    switch (code)
    {
    case NOTIFY_CHILD_ADDED:
        if (container_ && source == static_cast<Notifier*>(container_))
            childAdded(object);
        return;
    case NOTIFY_CHILD_REMOVED:
        if (CVisualOb* c = childShowing(object))
            dropChild(*this, c);
        return;
    case NOTIFY_REFRESH:
    {
        const std::list<CVisualOb*> kids = children_;
        for (CVisualOb* c : kids)
        {
            if (!c->isOpen())
                continue;
            // Closing and reopening makes each open child run its Open again; closed ones stay
            // closed.
            c->Close();
            c->Open();
        }
        Invalidate();
        return;
    }
    case NOTIFY_CHILD_CHANGED:
    {
        // Remembers the predecessor so that the rebuilt visual regains its place: with A, B, C and
        // B changed, before is A and the fresh B goes between A and C.
        CVisualOb* before = nullptr;
        CVisualOb* old = nullptr;
        for (CVisualOb* c : children_)
        {
            if (c->getDocObject() == object)
            {
                old = c;
                break;
            }
            before = c;
        }
        if (old)
            dropChild(*this, old);
        childAdded(object);
        if (before && object)
        {
            CVisualOb* fresh = childShowing(object);
            // Looked up again because dropping and building may have changed the list. Removing
            // fresh leaves this iterator valid, as it points at another element.
            auto at = std::find(children_.begin(), children_.end(), before);
            if (fresh && at != children_.end())
            {
                children_.remove(fresh);
                children_.insert(std::next(at), fresh);
            }
        }
        return;
    }
    case NOTIFY_GOING_AWAY:
        if (container_ && source == static_cast<Notifier*>(container_))
            container_ = nullptr;
        break;
    default: break;
    }
    CPaintObject::OnNotify(source, code, data);
}

void CMyView_base::OnChildClicked(CVisualOb* child, uint32_t focusRequest, int32_t /*extra*/)
{
    // Any bit in the low byte asks for focus, which falls to the view itself when the child cannot
    // take it.
    if (focusRequest & 0xFF)
    {
        if (child && child->isFocusable())
            child->SetFocus();
        else
            SetFocus();
    }
    setDragMoved(false);
}

void CMyView_base::OnChildReleased(CVisualOb* child)
{
    CDocOb* doc = child ? child->getDocObject() : nullptr;
    const bool pending = getSelectOnRelease();
    // One press asks for one exclusive selection at most.
    setSelectOnRelease(false);
    // The selected state is kept and only made exclusive, and not at all once the press has become
    // a drag.
    if (doc && pending && !getDragMoved())
        doc->setSelected(doc->isSelected(), true);
}

// Settles every child's rect before the base class opens, using the view's own width, so the
// view's rect must be set beforehand.
void CMyView_base::Open()
{
    const int32_t viewWidth = rect_.width();
    for (auto it = children_.rbegin(); it != children_.rend(); ++it)
    {
        CVisualOb* c = *it;
        Rect r = c->getRect();
        if (r.isEmpty())
        {
            const Size s = c->getPreferredSize(20000, 20000);
            r = {r.left, r.top, r.left + s.cx, r.top + s.cy};
        }
        else
        {
            const Size s = c->getPreferredSize(r.width(), r.height());
            const uint32_t f = c->getFlags();
            // A child is never left smaller than it prefers, and only a keep flag lets it stay
            // larger: 200 x 40 with a preferred 100 x 60 and VF_KEEP_WIDTH becomes 200 x 60.
            if (r.width() < s.cx || (r.width() > s.cx && !(f & VF_KEEP_WIDTH)))
                r.right = r.left + s.cx;
            if (r.height() < s.cy || (r.height() > s.cy && !(f & VF_KEEP_HEIGHT)))
                r.bottom = r.top + s.cy;
        }
        if (c->getFlags() & VF_FILL)
            r.right = r.left + viewWidth + 16;
        c->setRect(r);
    }
    CPaintObject::Open();
}

// --- control_group ---

control_group::control_group(CContainer* container, CDocOb* docObject) : CMyView_base(container, docObject)
{
    // Ownership makes a parent view delete this group when it drops it.
    flags_ |= VF_OWNED;
}

void control_group::SetFocus()
{
    if (!focusChildByTab(*this, children_))
        CPaintObject::SetFocus();
}

// Unlike GroupLoose, this adds up from the children's minimum sizes, not their stored ones.
Size control_group::getMinimumSize()
{
    Size s{0, 0};
    for (CVisualOb* c : children_)
    {
        const Rect r = c->getRect();
        const Size m = c->getMinimumSize();
        s.cx = std::max(s.cx, r.left + m.cx);
        s.cy = std::max(s.cy, r.top + m.cy);
    }
    return s;
}

// --- control_frame_grab ---

control_frame_grab::control_frame_grab(CDocOb* docObject, const Rect& rect) : CPaintObject(docObject)
{
    flags_ = VF_OWNED | VF_MOVES_WITH_SELECTION | VF_REPAINT_ON_SELECT;
    // A child rect of 10, 10, 50, 30 gives a frame of 2, 2, 58, 38.
    rect_ = rect.inflate(kMargin, kMargin);
}

control_frame_grab::~control_frame_grab()
{
    if (child_)
        child_->setParent(nullptr);
}

void control_frame_grab::setSelected(bool selected)
{
    CPaintObject::setSelected(selected);
    if (child_)
        child_->setSelected(selected);
}

void control_frame_grab::setRect(const Rect& rect)
{
    CPaintObject::setRect(rect);
    // The child's rect is relative to the frame: a frame of 116 x 76 holds a child of 100 x 60 at
    // 8, 8.
    if (child_)
        child_->setRect({kMargin, kMargin, rect.width() - kMargin, rect.height() - kMargin});
}

Size control_frame_grab::getPreferredSize(int32_t /*maxWidth*/, int32_t /*maxHeight*/)
{
    Size s{0, 0};
    if (child_)
    {
        const uint32_t cf = child_->getFlags();
        // The frame takes over the child's keep flags, so a view sizing the frame treats it as it
        // would the child.
        setFlag(VF_KEEP_WIDTH, (cf & VF_KEEP_WIDTH) != 0);
        setFlag(VF_KEEP_HEIGHT, (cf & VF_KEEP_HEIGHT) != 0);
        s = child_->getPreferredSize(20000, 20000);
        if (docObject_)
        {
            const DocRect d = docObject_->getRect(getViewKind());
            // The document's rect excludes the margin: a preferred 100 x 60 with VF_KEEP_WIDTH and
            // a stored width of 200 gives 200 + 16 by 60 + 16, or 216 x 76.
            if ((flags_ & VF_KEEP_WIDTH) && d[2] - d[0] > 0)
                s.cx = d[2] - d[0];
            if ((flags_ & VF_KEEP_HEIGHT) && d[3] - d[1] > 0)
                s.cy = d[3] - d[1];
        }
    }
    storedSize_ = {s.cx + 2 * kMargin, s.cy + 2 * kMargin};
    return storedSize_;
}

void control_frame_grab::OnChildMoved(CVisualOb* child)
{
    if (!child)
        return;
    const Rect g = child->getRect().inflate(kMargin, kMargin);
    int32_t w = g.width(), h = g.height();
    // With either keep flag the frame may only grow, in both directions; otherwise it fits the
    // child exactly.
    if (child->getFlags() & (VF_KEEP_WIDTH | VF_KEEP_HEIGHT))
    {
        w = std::max(rect_.width(), w);
        h = std::max(rect_.height(), h);
    }
    const Rect r{rect_.left, rect_.top, rect_.left + w, rect_.top + h};
    // The base setRect is called on purpose, since the frame's own would set the child's rect
    // again from inside the child's move.
    if (r != rect_)
        CPaintObject::setRect(r);
}

} // namespace qx
