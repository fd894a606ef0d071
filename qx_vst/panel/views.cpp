/*
 * Turns window messages into calls on a tree of visual nodes and paints that tree, for the
 * editor's top window, a container's panel with its background, and a scrolling child window. The
 * top view makes its window, measures and places the panel root, then opens the tree, so that
 * child windows find a host and a final rectangle; closing runs the other way round. Messages are
 * mapped from window points to node points and handed to the node under the mouse, the capture
 * holder or the focus node. The scrolling window keeps one offset that painting, hit testing and
 * mapping share, and reports each change to its content, which stores it in the container.
 */
#include "qx_vst/panel/views.h"

#include <algorithm>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/panel/context_menu.h"
#include "qx_vst/panel/dialog_stage.h"
#include "qx_vst/panel/document_panel.h"
#include "qx_vst/panel/skin.h"
#include "qx_vst/platform/menu/popup_menu.h"
#include "qx_vst/platform/message_box/message_service.h"

namespace qx {

using platform::MessageType;
using platform::Window;
using platform::WindowMessage;

namespace {

// The node a window point falls on, and the point in that node.
CVisualOb* NodeAt(CVisualOb& top, Point p, Point& inNode)
{
    // The answer is the returned pointer; the hit flag is needed for the call but not read. inNode
    // is written on a hit alone, so callers test the node first.
    bool hit = false;
    CVisualOb* node = top.HitTest(p.x, p.y, hit);
    if (node)
        inNode = top.mapPointTo(node, p);
    return node;
}

// Keys go to the focus object, or to the window's own node when nothing holds the focus.
CVisualOb& KeyTarget(CVisualOb& windowNode)
{
    CVisualOb* focus = CVisualOb::getFocusObject();
    return focus ? *focus : windowNode;
}

} // namespace

// --- CQuillexViewBase ---

CQuillexViewBase::CQuillexViewBase() = default;

CQuillexViewBase::~CQuillexViewBase()
{
    // The children go here, while virtual calls still reach this class's child iterator; in a base
    // destructor panelRoot_ would no longer be listed. The pin map outlives them and is emptied
    // last.
    DeleteOwnedChildren();
    pins_.clear();
}

void CQuillexViewBase::Close()
{
    // The tree closes while the pin map is still filled; clearing comes second.
    CWndOb::Close();
    pins_.clear();
}

// Answers from its own object because CVisualOb::getDocument asks the top view, which is this
// node: without the override the two would call each other without end.
CQuillexDocBase* CQuillexViewBase::getDocument() { return docObject_ ? docObject_->getDocument() : nullptr; }

// The qx:: is needed: inside the class the plain name finds this member, which hides the free
// function.
void CQuillexViewBase::OnCommandRange(int32_t number) { qx::OnCommandRange(*this, number); }

SkinInfo* CQuillexViewBase::getSkin() { return FindSkin(L"default"); }

// --- CQuillexViewVST ---

CQuillexViewVST::CQuillexViewVST()
{
    viewKind_ = kViewPanel;
    setFlag(VF_NO_SCROLL_WINDOW, true);
}

CQuillexViewVST::~CQuillexViewVST()
{
    // Closing needs host_, a member of this class, so it can't be left to the base destructor. The
    // base deletes owned children again and then finds none.
    Close();
    DeleteOwnedChildren();
}

// Calling it on an open view changes nothing and returns true. On failure host_ is empty again and
// error_ holds a text, so a later call can start afresh.
bool CQuillexViewVST::OpenWindow()
{
    if (isOpen())
        return true;
    error_.clear();
    const Rect r = CVisualOb::rect_;
    const platform::Size size{std::max(0, r.width()), std::max(0, r.height())};
    // An inverted rectangle counts as size 0. The off-screen image is made at least 1 by 1: a
    // width of 0 and a height of 300 give 1 by 300.
    if (offscreen_)
        host_ = platform::WindowHost::CreateOffscreen({std::max(1, size.cx), std::max(1, size.cy)});
    else
        host_ = platform::WindowHost::CreateChild(parentWindow_, size, error_);
    if (!host_)
    {
        // The general text is used where the host gave no reason of its own, which includes the
        // off-screen path, as that gets no error string.
        if (error_.empty())
            error_ = "the editor's window could not be made";
        return false;
    }
    if (!CreateTop(*host_, platform::WS_VISIBLE | platform::WS_CLIPCHILDREN))
    {
        host_.reset();
        error_ = "the editor's window could not be made";
        return false;
    }
    if (panelRoot_)
    {
        // Called for the sizes the nodes store while measuring, not for its result; placing them
        // afterwards may read those sizes, as ScrollDecorator::setRect does.
        panelRoot_->getPreferredSize(r.width(), r.height());
        panelRoot_->setRect(r);
    }
    // Named with its class on purpose: Open() here is OpenWindow(), and as the open flag is not
    // yet set, that would start over.
    CVisualOb::Open();
    EnableToolTips(true);
    host_->setMaxTipWidth(128);
    DialogStage::Attach(getDocument(), *this);
    InvalidateRect(nullptr);
    return true;
}

// May be called with no window, since the destructor calls it again after a normal close. Menus go
// while their host still exists, and host_ is released last because the window lives in it.
void CQuillexViewVST::Close()
{
    if (host_)
        platform::ClosePopupMenus(host_.get());
    // An open dialog goes first, applying nothing.
    DialogStage::Detach(*this);
    CQuillexViewBase::Close(); // closes the tree, then the window goes
    if (Window::exists())
        Window::Destroy();
    host_.reset();
}

void CQuillexViewVST::setRect(const Rect& rect)
{
    // The root fills the view, so it gets the same rectangle. It is placed before the view itself
    // changes size.
    if (panelRoot_)
        panelRoot_->setRect(rect);
    CWndOb::setRect(rect);
}

Size CQuillexViewVST::getMinimumSize()
{
    return panelRoot_ ? panelRoot_->getMinimumSize() : CVisualOb::getMinimumSize();
}

// A case that ends in return is finished here; one that ends in break also gets the window's
// default handling.
void CQuillexViewBase::HandleMessage(WindowMessage& msg)
{
    CVisualOb* focus = getFocusObject();
    switch (msg.type)
    {
    case MessageType::Paint:
        if (msg.dc)
            PaintTiled(*msg.dc);
        return;
    case MessageType::ContextMenu: ShowViewContextMenu(*this, *this, msg.point); return;
    case MessageType::Command:
        // Commands outside the view's menu range are dropped without default handling.
        if (isViewMenuCommand(msg.code))
            OnCommandRange(msg.code);
        return;
    case MessageType::LButtonDown:
    {
        Point p;
        if (CVisualOb* node = NodeAt(*this, msg.point, p))
            node->OnLButtonDown(msg.keyFlags, p.x, p.y);
        return;
    }
    case MessageType::LButtonUp: DispatchLButtonUp(msg.keyFlags, msg.point.x, msg.point.y); break;
    case MessageType::MouseMove: DispatchMouseMove(msg.keyFlags, msg.point.x, msg.point.y); return;
    case MessageType::KeyDown: KeyTarget(*this).OnKeyDown(msg.key, msg.repeat, msg.flags); break;
    case MessageType::KeyUp: KeyTarget(*this).OnKeyUp(msg.key, msg.repeat, msg.flags); break;
    case MessageType::Char:
        // Unlike the key cases there is no fallback to the view: a character without another focus
        // node gets default handling alone.
        if (focus && focus != this)
            focus->OnChar(msg.key, msg.repeat, msg.flags);
        break;
    case MessageType::CaptureChanged:
        // Taken away mid-press (a visual that let go itself holds nothing
        // by now): the holder ends its gesture as on a release.
        CancelPress();
        break;
    default: break;
    }
    DefaultHandling(msg);
}

// --- CMyView ---

CMyView::CMyView(CContainer* container) : CMyView_base(container)
{
    setFlag(VF_FILL | VF_OWNED | VF_FILL_ROW | VF_FOCUSABLE, true);
}

Size CMyView::getPreferredSize(int32_t, int32_t)
{
    // The children are measured for their stored sizes. The panel's own size is a fixed 7000 by
    // 7000 whatever they need and whatever limits are passed.
    for (CVisualOb* c : children_)
        c->getPreferredSize(20000, 20000);
    storedSize_ = {7000, 7000};
    return storedSize_;
}

SkinInfo* CMyView::getSkin()
{
    if (container_ && getViewKind() == kViewPanel)
        return FindSkin(container_->getSkinName());
    return CMyView_base::getSkin();
}

void CMyView::Open()
{
    // The image is loaded before the base opens the panel, so that a paint during or after opening
    // finds it.
    LoadBackground();
    CMyView_base::Open();
}

void CMyView::LoadBackground()
{
    if (getViewKind() != kViewPanel)
        return;
    // The old image is replaced even if the skin or its image is missing; paint() then fills with
    // plain colour. The masked bitmap is made here because paint() draws from that one.
    SkinInfo* skin = getSkin();
    background_ = ImageRef(skin ? skin->getImage(L"background", kImageColour) : nullptr);
    if (background_)
        background_->CreateMaskedBitmap();
}

namespace {

// x rounded down to a multiple of step (step > 0), for any sign of x.
int64_t FloorToStep(int64_t x, int64_t step)
{
    // The remainder takes the sign of x, so a negative one needs a further step down. With step
    // 32, 70 has remainder 6 and gives 64; -5 has remainder -5 and gives -5 + 5 - 32 = -32.
    const int64_t r = x % step;
    return r < 0 ? x - r - step : x - r;
}

} // namespace

void CMyView::paint(platform::DeviceContext& dc)
{
    if (!isOpen())
        return;
    const Rect clip = dc.getClipBox();
    const int32_t kind = getViewKind();
    const platform::PixelSurface image =
        background_ ? background_->getMaskedBitmap() : platform::PixelSurface{};
    // A frame of 0 or less draws no image; one larger than the image is
    // cut to it.
    const int32_t w = background_ ? std::min(background_->getFrameWidth(), image.width) : 0;
    const int32_t h = background_ ? std::min(background_->getFrameHeight(), image.height) : 0;
    if (image.isNull() || w <= 0 || h <= 0)
    {
        // Without a usable image, panel and structure views are black and other kinds get the
        // window colour.
        const uint32_t colour = (kind == kViewPanel || kind == kViewStructure) ? 0 : platform::kWindowColour;
        dc.fillRect(clip, colour);
        return;
    }
    platform::DeviceContext src(image);
    if (background_->getMouseResponse() == kMouseVertical) // "tiled" with a value beginning with t
    {
        // Rounded down, also left of or above 0, so the copies cover the clip box.
        for (int64_t y = FloorToStep(clip.top, h); y < clip.bottom; y += h)
            for (int64_t x = FloorToStep(clip.left, w); x < clip.right; x += w)
                dc.bitBlt(static_cast<int32_t>(x), static_cast<int32_t>(y), w, h, src, 0, 0);
        return;
    }
    // One copy at the origin, then the rest of the clip box is filled around it. For a 100 by 100
    // image and a clip of 300 by 200, the strip below takes the full width from y 100, and the one
    // to the right runs from x 100 down to y 100, so they don't overlap.
    dc.bitBlt(0, 0, w, h, src, 0, 0);
    const uint32_t window = platform::kWindowColour;
    if (h < clip.bottom)
        dc.fillRect({clip.left, h, clip.right, clip.bottom}, window);
    if (w < clip.right)
        dc.fillRect({w, 0, clip.right, h}, window);
    // Left of and above the image, where a scrolled panel may show.
    if (clip.left < 0)
        dc.fillRect({clip.left, 0, 0, h}, window);
    if (clip.top < 0)
        dc.fillRect({clip.left, clip.top, clip.right, 0}, window);
}

void CMyView::OnNotify(Notifier* source, int code, void* data)
{
    if (code == NOTIFY_SCROLL && data)
    {
        // The data is the Point that ScrollDecorator::setScrollPos passes. It is stored per view
        // kind, so panel and structure views keep separate positions.
        const auto* p = static_cast<const Point*>(data);
        if (container_)
            container_->setScrollPos(getViewKind(), p->x, p->y);
        return;
    }
    if (code == NOTIFY_REFRESH)
        LoadBackground();
    // Stays last: for NOTIFY_GOING_AWAY, CVisualOb's handler can delete this node.
    CMyView_base::OnNotify(source, code, data);
}

void CMyView::AddContextMenuItems(ContextMenuBuilder& builder, int32_t x, int32_t y)
{
    CMyView_base::AddContextMenuItems(builder, x, y);
    CQuillexDocBase* doc = getDocument();
    // A tree whose top has no document falls back to the container's. OnContextMenuCommand looks
    // it up in the same order, so the command reaches the document whose text made the item
    // appear.
    if (!doc && container_)
        doc = container_->getDocument();
    if (doc && !doc->getAboutText().empty())
        builder.AddCommand(this, kCommandAbout, L"About...", 200, 0);
}

void CMyView::OnContextMenuCommand(int32_t id, int32_t x, int32_t y)
{
    if (id != kCommandAbout)
    {
        CMyView_base::OnContextMenuCommand(id, x, y);
        return;
    }
    CQuillexDocBase* doc = getDocument();
    if (!doc && container_)
        doc = container_->getDocument();
    if (doc)
        doc->ShowAboutBox();
}

// --- ScrollDecorator ---

ScrollDecorator::ScrollDecorator() { setFlag(VF_FILL | VF_OWNED | VF_FILL_ROW, true); }

ScrollDecorator::~ScrollDecorator()
{
    // Closed and emptied here for the same reason as in the views: the iterator over content_
    // belongs to this class.
    CWndOb::Close();
    DeleteOwnedChildren();
}

void ScrollDecorator::setContent(CVisualOb* content)
{
    content_ = content;
    if (content_)
    {
        // The owned flag is what makes DeleteOwnedChildren delete the content along with this
        // window.
        content_->setFlag(VF_OWNED, true);
        content_->setParent(this);
    }
}

Size ScrollDecorator::scrolledSize()
{
    // A negative mode counts the content's stored size, mode 1 the visible area itself, and other
    // modes the far right and bottom edges of the content's children.
    if (!content_)
        return {};
    if (sizeMode_ < 0)
        return content_->getStoredSize();
    if (sizeMode_ == 1)
    {
        const Rect c = Window::exists() ? Window::getClientRect() : CVisualOb::rect_.movedTo(0, 0);
        return {c.width(), c.height()};
    }
    return content_->getChildrenExtent();
}

void ScrollDecorator::Open()
{
    // Without a host window, or if creation fails, the node stays closed. The window must exist
    // before CVisualOb::Open, as child windows are made inside it.
    CWndOb* host = findParentWnd();
    if (!host || !host->hasWindow())
        return;
    const uint32_t style = platform::WS_CHILD | platform::WS_VISIBLE | platform::WS_CLIPSIBLINGS |
                           platform::WS_HSCROLL | platform::WS_VSCROLL |
                           (getViewKind() == kViewPanel ? platform::WS_CLIPCHILDREN : 0);
    if (!Window::Create(&host->getWnd(), getRectInHostWindow(), style, 1))
        return;
    CVisualOb::Open();
    UpdateScrollBars();
    EnableToolTips(true);
}

void ScrollDecorator::setRect(const Rect& rect)
{
    if (content_)
    {
        // The content sits at the origin at its stored size; scrolling does not move its
        // rectangle. The bars come last because they are worked out from the new rect_.
        const Size s = content_->getStoredSize();
        content_->setRect({0, 0, s.cx, s.cy});
    }
    CWndOb::setRect(rect);
    UpdateScrollBars();
}

Size ScrollDecorator::getPreferredSize(int32_t maxWidth, int32_t maxHeight)
{
    const int32_t vb = Window::VerticalScrollBarWidth();
    const int32_t hb = Window::HorizontalScrollBarHeight();
    if (sizeMode_ == 3 && content_)
    {
        const Size p = content_->getPreferredSize(20000, 20000);
        constexpr int32_t kAppMax = 100000;
        int32_t w = std::min({p.cx, maxWidth, kAppMax});
        int32_t h = std::min({p.cy, maxHeight, kAppMax});
        // A cut width needs a horizontal bar, which costs height, and the height test then sees
        // the added bar. Content of 500 by 300 with limits 400 by 600 and hb 16 gives w 400, h
        // 316, and no vertical bar.
        if (w < p.cx)
            h += hb;
        if (h < p.cy)
            w += vb;
        storedSize_ = {w, h};
    }
    else
        storedSize_ = {vb, hb};
    return storedSize_;
}

void ScrollDecorator::UpdateScrollBars()
{
    const int32_t hb = Window::HorizontalScrollBarHeight();
    const int32_t vb = Window::VerticalScrollBarWidth();
    client_ = CVisualOb::rect_.movedTo(0, 0);
    const Size content = scrolledSize();
    hUsable_ = vUsable_ = true;
    const int32_t cw = client_.width(), ch = client_.height();
    if (content.cx > cw || content.cy > ch)
    {
        // An overflow no larger than a bar's thickness doesn't count. With cw 200, ch 300, both
        // bars 16 and content 210 by 500, the horizontal bar is off (216 >= 210) and the vertical
        // one stays on (316 < 500).
        if (cw + vb >= content.cx)
            hUsable_ = false;
        if (ch + hb >= content.cy)
            vUsable_ = false;
    }
    else
        hUsable_ = vUsable_ = false;
    // A scrolled window keeps its bar even if the content now fits, so the user can get back to 0.
    if (scroll_.x != 0)
        hUsable_ = true;
    if (scroll_.y != 0)
        vUsable_ = true;
    if (hUsable_)
        client_.bottom -= hb;
    if (vUsable_)
        client_.right -= vb;
    if (Window::exists())
    {
        // The range is a quarter longer than the overflow, and that quarter is the page. Content
        // 1000 wide over a client 600 wide gives ex 400, maximum 500 and page 100.
        const int32_t ex = content.cx - client_.width();
        const int32_t ey = content.cy - client_.height();
        platform::ScrollInfo h{0, ex + ex / 4, ex / 4, Window::GetScrollPos(platform::SB_HORZ)};
        platform::ScrollInfo v{0, ey + ey / 4, ey / 4, Window::GetScrollPos(platform::SB_VERT)};
        Window::SetScrollInfo(platform::SB_HORZ, h, true);
        Window::SetScrollInfo(platform::SB_VERT, v, true);
    }
    setScrollPos(std::max(0, scroll_.x), std::max(0, scroll_.y));
}

// Does not limit x or y; OnScroll and OnWheel do that before calling. Without a window the
// position is just stored.
void ScrollDecorator::setScrollPos(int32_t x, int32_t y)
{
    const Point old = scroll_;
    scroll_ = {x, y};
    if (Window::exists())
    {
        Window::SetScrollPos(platform::SB_HORZ, x, true);
        Window::SetScrollPos(platform::SB_VERT, y, true);
    }
    if (content_ && !(old == scroll_) && Window::exists())
    {
        // Pixels move against the scroll: going from y 30 to 40 shifts them by -10. The content
        // gets a pointer to a local copy, good for the length of the call.
        Window::ScrollWindow(old.x - x, old.y - y);
        Point data = scroll_;
        content_->OnNotify(nullptr, NOTIFY_SCROLL, &data);
    }
}

void ScrollDecorator::OnScroll(int32_t bar, int32_t code, int32_t position)
{
    if (!isBarUsable(bar) || !Window::exists())
        return;
    const platform::ScrollInfo info = Window::GetScrollInfo(bar);
    const int32_t limit = Window::GetScrollLimit(bar);
    const int32_t p = bar == platform::SB_HORZ ? scroll_.x : scroll_.y;
    int32_t step = 0;
    switch (code)
    {
    case platform::SB_LINEUP: step = -kLineStep; break;
    case platform::SB_LINEDOWN: step = kLineStep; break;
    case platform::SB_PAGEUP: step = limit - info.max; break;
    case platform::SB_PAGEDOWN: step = info.max - limit; break;
    // The thumb reports an absolute position, so the current one is taken off to get a step.
    case platform::SB_THUMBTRACK: step = position - p; break;
    default: step = 0; break;
    }
    // The inner max keeps the upper bound from falling below the lower, which std::clamp requires.
    // With limit 401 and position 395, a line step of 10 becomes 6.
    step = std::clamp(step, -p, std::max(-p, limit - p));
    if (step == 0)
        return;
    if (bar == platform::SB_HORZ)
        setScrollPos(p + step, scroll_.y);
    else
        setScrollPos(scroll_.x, p + step);
}

void ScrollDecorator::OnWheel(bool horizontal, int32_t delta)
{
    const int32_t bar = horizontal ? platform::SB_HORZ : platform::SB_VERT;
    if (!Window::exists())
        return;
    const int32_t limit = Window::GetScrollLimit(bar);
    const int32_t p = horizontal ? scroll_.x : scroll_.y;
    // A positive vertical delta scrolls up, towards 0, hence the sign change.
    int32_t step = horizontal ? delta : -delta;
    // One short of the bar's limit, unlike the bar's own arrows.
    step = std::clamp(step, -p, std::max(-p, limit - p - 1));
    if (step == 0)
        return;
    if (horizontal)
        setScrollPos(p + step, scroll_.y);
    else
        setScrollPos(scroll_.x, p + step);
}

void ScrollDecorator::HandleMessage(WindowMessage& msg)
{
    CVisualOb* focus = getFocusObject();
    switch (msg.type)
    {
    case MessageType::Paint:
        if (msg.dc)
        {
            // The origin is shifted so that nodes paint in content coordinates, and put back
            // because the context belongs to the caller.
            const Point old = msg.dc->offsetViewportOrg(-scroll_.x, -scroll_.y);
            PaintTiled(*msg.dc);
            msg.dc->setViewportOrg(old);
        }
        return;
    case MessageType::LButtonDown:
    {
        lastMouse_ = msg.point;
        bool hit = false;
        // Climbs from the hit node to the nearest one that wants clicks; if none does, the press
        // is dropped.
        for (CVisualOb* n = HitTest(msg.point.x, msg.point.y, hit); n; n = n->getParent())
        {
            if (!n->wantsMouseClicks())
                continue;
            // HitTest adds the scroll offset itself, but mapPointTo cancels it because both nodes'
            // origins contain it, so it is added by hand. With scroll 40, a press at y 10 and a
            // node at top 45, the node gets 50 - 45 = 5.
            const Point p = mapPointTo(n, {msg.point.x + scroll_.x, msg.point.y + scroll_.y});
            n->OnLButtonDown(msg.keyFlags, p.x, p.y);
            break;
        }
        return;
    }
    case MessageType::LButtonUp:
    {
        const Point sp{msg.point.x + scroll_.x, msg.point.y + scroll_.y};
        // The capture holder gets the release even if the mouse has left it, so that its gesture
        // can end.
        if (CVisualOb* cap = getCaptureObject())
        {
            const Point p = mapPointTo(cap, sp);
            cap->OnLButtonUp(msg.keyFlags, p.x, p.y);
        }
        else
        {
            bool hit = false;
            if (CVisualOb* n = HitTest(msg.point.x, msg.point.y, hit))
            {
                const Point p = mapPointTo(n, sp);
                n->OnLButtonUp(msg.keyFlags, p.x, p.y);
            }
        }
        break;
    }
    case MessageType::MouseMove:
        DefaultHandling(msg);
        lastMouse_ = msg.point;
        DispatchMouseMove(msg.keyFlags, msg.point.x, msg.point.y);
        return;
    case MessageType::Char:
        // A space (32) is not passed to the focus node and gets default handling alone.
        if (msg.key != 32 && focus && focus != this)
            focus->OnChar(msg.key, msg.repeat, msg.flags);
        break;
    case MessageType::KeyDown: DispatchKeyDown(msg.key, msg.repeat, msg.flags); break;
    case MessageType::KeyUp: KeyTarget(*this).OnKeyUp(msg.key, msg.repeat, msg.flags); break;
    case MessageType::ContextMenu: ShowViewContextMenu(*this, *this, msg.point); return;
    case MessageType::VScroll:
    case MessageType::HScroll:
        // Messages from a separate scroll control are not about this window's own bars.
        if (!msg.fromControl)
            OnScroll(msg.type == MessageType::HScroll ? platform::SB_HORZ : platform::SB_VERT, msg.code,
                     msg.pos);
        break;
    case MessageType::MouseWheel: OnWheel(false, msg.delta); return;
    case MessageType::MouseHWheel: OnWheel(true, msg.delta); return;
    case MessageType::KillFocus:
        DefaultHandling(msg);
        // Losing the focus mid-press ends the gesture, since the release may go to another window.
        CancelPress();
        return;
    default: break;
    }
    DefaultHandling(msg);
}

} // namespace qx
