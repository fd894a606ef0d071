/*
 * Draws a shaded line around one child and keeps the two rectangles in step in both directions.
 * Sizes flow down through setRect, which insets the child by the border width, and up through
 * OnChildMoved, which grows the frame again around the child. Ctl_Wnd puts a document object
 * behind the same frame: its rect is read from and written to that object per view kind, and
 * notices from the object bring the frame up to date.
 */
#include "qx_vst/panel/frames/border.h"

#include "qx_vst/document/objects/doc_ob.h"

namespace qx {

namespace {

Rect ToRect(const DocRect& r) { return {r[0], r[1], r[2], r[3]}; }

} // namespace

CBorder::~CBorder()
{
    if (child_)
        child_->setParent(nullptr);
}

int32_t CBorder::getBorderWidth() const { return (flags_ & (VF_KEEP_WIDTH | VF_KEEP_HEIGHT)) ? 3 : 1; }

void CBorder::setRect(const Rect& rect)
{
    CPaintObject::setRect(rect);
    // The child's rect is in the border's own coordinates: a frame of 106 x 26 with width 3 gives
    // the child {3, 3, 103, 23}.
    const int32_t b = getBorderWidth();
    if (child_)
        child_->setRect({b, b, rect.width() - b, rect.height() - b});
}

Size CBorder::getPreferredSize(int32_t maxWidth, int32_t maxHeight)
{
    const int32_t b = getBorderWidth();
    Size s{};
    if (child_)
        s = child_->getPreferredSize(maxWidth - b, maxHeight - b);
    s = {s.cx + 2 * b, s.cy + 2 * b};
    storedSize_ = s;
    return s;
}

void CBorder::OnChildMoved(CVisualOb* child)
{
    if (!(flags_ & VF_SIZE_FOLLOWS_CHILDREN) || !child)
        return;
    const int32_t b = getBorderWidth();
    const Rect c = child->getRect();
    // The top left corner stays and only the size follows: a child of 100 x 20 with width 3 makes
    // the frame 106 x 26. The comparison below ends the exchange once the frame fits, since
    // setRect places the child again.
    const Rect r{rect_.left, rect_.top, rect_.left + c.width() + 2 * b, rect_.top + c.height() + 2 * b};
    if (r != rect_)
        setRect(r);
}

void CBorder::paintLines(platform::DeviceContext& dc)
{
    const Rect c = getClientRect();
    const int32_t w = c.width(), h = c.height();
    if (w <= 0 || h <= 0)
        return;
    // Lit from the top left: light left and top, shadow right and bottom.
    dc.line({0, h - 1}, {0, 0}, kBorderLightColour);
    dc.line({0, 0}, {w - 1, 0}, kBorderLightColour);
    dc.line({w - 1, 0}, {w - 1, h - 1}, kButtonShadowColour);
    dc.line({w - 1, h - 1}, {0, h - 1}, kButtonShadowColour);
}

void CBorder::paint(platform::DeviceContext& dc) { paintLines(dc); }

// --- Ctl_Wnd ---

Ctl_Wnd::Ctl_Wnd(CDocOb* module, const Rect& rect) : CBorder(module)
{
    flags_ = VF_OWNED | VF_MOVES_WITH_SELECTION | VF_REPAINT_ON_SELECT | VF_HAS_TIP | VF_SIZE_FOLLOWS_CHILDREN;
    rect_ = rect;
    if (module)
    {
        static_cast<Notifier*>(module)->Attach(this);
        // The object may have been selected before this attached to it, so the present state is
        // copied here.
        if (module->isSelected())
            flags_ |= VF_SELECTED;
    }
}

void Ctl_Wnd::OnNotify(Notifier* source, int code, void* data)
{
    if (code == NOTIFY_CAPTION)
        return;
    if (code == NOTIFY_RECT && docObject_ && source == static_cast<Notifier*>(docObject_) &&
        reinterpret_cast<intptr_t>(data) == getViewKind())
    {
        // The base version is called on purpose: the object already holds this rect, and the
        // override would write it back. The notice carries the view kind in its data pointer, so
        // changes for other views do not come here.
        CBorder::setRect(ToRect(docObject_->getRect(getViewKind())));
        return;
    }
    CPaintObject::OnNotify(source, code, data);
}

void Ctl_Wnd::paint(platform::DeviceContext& dc)
{
    dc.fillRect(getClientRect(), kButtonFaceColour);
    paintLines(dc);
}

Rect Ctl_Wnd::getRect() { return docObject_ ? ToRect(docObject_->getRect(getViewKind())) : rect_; }

void Ctl_Wnd::setRect(const Rect& rect)
{
    // The object is written first because getRect answers from it as long as there is one.
    if (docObject_)
        docObject_->setRect(getViewKind(), {rect.left, rect.top, rect.right, rect.bottom});
    CBorder::setRect(rect);
}

void Ctl_Wnd::OnLButtonDblClk(uint32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/)
{
    if (docObject_)
        docObject_->OpenView();
}

} // namespace qx
