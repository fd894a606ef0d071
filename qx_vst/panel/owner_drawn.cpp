/*
 * Connects an owner that draws and reacts with the visuals that stand for it on a panel.
 * CreateVisual makes a windowed or painted visual, gives it to the parent and attaches it to the
 * owner's notifier; from then on the visual passes its events to the owner through owner_.
 * OwnerLink holds what both kinds share, including the step that clears owner_ when the notifier
 * goes away, which is why each use of owner_ tests it for null. Button and key events go to the
 * owner first and then to the base class, while mouse moves stop at the owner.
 */
#include "qx_vst/panel/owner_drawn.h"

#include <algorithm>

namespace qx {

namespace {
// Deletes nothing: the children only lose their parent pointer, so none is left pointing at a
// visual that is being destroyed.
void ForgetChildren(std::list<CVisualOb*>& children)
{
    for (CVisualOb* c : children)
        c->setParent(nullptr);
    children.clear();
}
} // namespace

CVisualOb* hasOwnerDrawn::CreateVisual(CVisualOb* parent)
{
    if (!parent)
        return nullptr;
    // One of the two flags on the parent is enough for the visual to get both.
    const bool keepSize = (parent->getFlags() & (VF_KEEP_WIDTH | VF_KEEP_HEIGHT)) != 0;
    // The casts give both branches one type, which the conditional operator needs. windowed_ is
    // read only here, so setWindowed affects visuals made later, not existing ones.
    CVisualOb* visual = windowed_ ? static_cast<CVisualOb*>(new CMyOwnerDrawn(this, keepSize))
                                  : static_cast<CVisualOb*>(new CMyOwnerDrawn2(this, keepSize));
    parent->AddOwnedChild(visual);
    visual->setFlag(VF_ERASE_ON_MOVE, true);
    if (notifier_)
        notifier_->Attach(visual);
    // Called last, so the owner's hook finds the visual already placed under its parent and
    // attached to the notifier.
    OnVisualCreated(visual);
    return visual;
}

Size OwnerLink::OwnerPreferredSize(int32_t maxWidth, int32_t maxHeight) const
{
    // Stands when the owner is gone or leaves the size untouched.
    Size s{100, 100};
    if (owner_)
        owner_->getPreferredSize(s);
    // The lower limit is applied last and wins: 100 by 100 offered 60 by 0 gives 60 by 1.
    return {std::max(1, std::min(s.cx, maxWidth)), std::max(1, std::min(s.cy, maxHeight))};
}

// An owner with menu entries clears VF_MENU_TO_PARENT, so that the menu request stops at the
// visual and AddOwnerMenuItems can add them.
uint32_t OwnerLink::VisualFlags(bool keepSize) const
{
    uint32_t flags = kOwnerDrawnFlags | (keepSize ? VF_KEEP_WIDTH | VF_KEEP_HEIGHT : 0u);
    if (owner_ && owner_->offersContextMenu())
        flags &= ~VF_MENU_TO_PARENT;
    return flags;
}

void OwnerLink::AddOwnerMenuItems(CVisualOb* self, ContextMenuBuilder& builder, int32_t x, int32_t y)
{
    if (owner_ && owner_->offersContextMenu())
        owner_->AddContextMenuItems(self, builder, x, y);
    // The qualified name bypasses virtual dispatch. A plain call would reach the visual's
    // override, which calls this method again without end.
    self->CVisualOb::AddContextMenuItems(builder, x, y);
}

void OwnerLink::ForgetOwnerOn(Notifier* source, int code)
{
    // The owner part dies before the notifier's going-away notice: nothing
    // may reach it afterwards.
    if (code == NOTIFY_GOING_AWAY && source && source == notifier_)
    {
        owner_ = nullptr;
        notifier_ = nullptr;
    }
}

void OwnerLink::DetachFromOwner(Notifiable* self)
{
    if (notifier_)
        notifier_->Detach(self);
}

// --- CMyOwnerDrawn ---

CMyOwnerDrawn::CMyOwnerDrawn(hasOwnerDrawn* owner, bool keepSize) : OwnerLink(owner)
{
    setFlag(VisualFlags(keepSize), true);
}

CMyOwnerDrawn::~CMyOwnerDrawn()
{
    // Detached first, so the notifier keeps no pointer to a destroyed visual. After a going-away
    // notice this does nothing.
    DetachFromOwner(this);
    ForgetChildren(children_);
}

void CMyOwnerDrawn::OnNotify(Notifier* source, int code, void* data)
{
    if (code == NOTIFY_REPAINT)
    {
        // Before its window exists there is nothing to repaint.
        if (hasWindow())
            platform::Window::InvalidateRect(nullptr, false);
        return;
    }
    // Has to come before the base call, since no member may be touched once the node is deleted.
    ForgetOwnerOn(source, code);
    CWndOb::OnNotify(source, code, data); // NOTIFY_GOING_AWAY may delete this node
}

void CMyOwnerDrawn::OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    // The owner cannot swallow the key: the base class handles it afterwards in any case. The
    // owner must therefore not delete the visual inside this call.
    if (owner_)
        owner_->OnKeyDown(this, key, repeat, flags);
    CWndOb::OnKeyDown(key, repeat, flags);
}

void CMyOwnerDrawn::OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags)
{
    if (owner_)
        owner_->OnKeyUp(this, key, repeat, flags);
    CWndOb::OnKeyUp(key, repeat, flags);
}

void CMyOwnerDrawn::Open()
{
    // The window is made once, and only if the host already has one. Otherwise opening goes on
    // without a window, and the owner is still told.
    if (!hasWindow())
        if (CWndOb* host = findParentWnd(); host && host->hasWindow())
            Create(&host->getWnd(), getRectInHostWindow(), kOwnerDrawnStyle, kOwnerDrawnWindowId);
    CWndOb::Open();
    if (owner_)
        owner_->OnVisualOpened(this);
}

void CMyOwnerDrawn::Close()
{
    // The reverse order of Open: the owner is told while the visual has not yet been closed.
    if (owner_)
        owner_->OnVisualClosed(this);
    CWndOb::Close();
}

Size CMyOwnerDrawn::getPreferredSize(int32_t maxWidth, int32_t maxHeight)
{
    storedSize_ = OwnerPreferredSize(maxWidth, maxHeight);
    return storedSize_;
}

void CMyOwnerDrawn::AddContextMenuItems(ContextMenuBuilder& builder, int32_t x, int32_t y)
{
    AddOwnerMenuItems(this, builder, x, y);
}

void CMyOwnerDrawn::HandleMessage(platform::WindowMessage& msg)
{
    using platform::MessageType;
    const Point p = msg.point;
    // Cases that return have dealt with the message completely; those that break, and unlisted
    // types, go on to DefaultHandling as well.
    switch (msg.type)
    {
    case MessageType::Paint:
        // The message counts as handled even without an owner, and then nothing is drawn.
        if (owner_ && msg.dc)
            owner_->paint(this, *msg.dc);
        return;
    case MessageType::LButtonDown:
        if (owner_)
            owner_->OnLButtonDown(this, msg.keyFlags, p.x, p.y);
        CWndOb::OnLButtonDown(msg.keyFlags, p.x, p.y);
        return;
    case MessageType::LButtonUp:
        if (owner_)
            owner_->OnLButtonUp(this, msg.keyFlags, p.x, p.y);
        CWndOb::OnLButtonUp(msg.keyFlags, p.x, p.y);
        return;
    case MessageType::MouseMove:
        // The owner's alone: no drag-to-move of the visual.
        if (owner_)
            owner_->OnMouseMove(this, msg.keyFlags, p.x, p.y);
        return;
    // Goes through the visual's own OnKeyDown, so keys from the window and direct calls reach the
    // owner by the same path.
    case MessageType::KeyDown: OnKeyDown(msg.key, msg.repeat, msg.flags); break;
    case MessageType::KeyUp: OnKeyUp(msg.key, msg.repeat, msg.flags); break;
    case MessageType::ContextMenu:
        // As a child window's default: the window it lives in builds the
        // menu of the node under the point (this one, or an ancestor).
        if (platform::Window* parent = platform::Window::getParent())
            parent->HandleMessage(msg);
        return;
    default: break;
    }
    DefaultHandling(msg);
}

// --- CMyOwnerDrawn2 ---

CMyOwnerDrawn2::CMyOwnerDrawn2(hasOwnerDrawn* owner, bool keepSize) : OwnerLink(owner)
{
    // Set in the body, because VisualFlags reads owner_, which the OwnerLink base has filled in by
    // then.
    setFlag(VisualFlags(keepSize), true);
}

CMyOwnerDrawn2::~CMyOwnerDrawn2()
{
    DetachFromOwner(this);
    ForgetChildren(children_);
}

void CMyOwnerDrawn2::OnNotify(Notifier* source, int code, void* data)
{
    if (code == NOTIFY_REPAINT)
    {
        // This kind has no window of its own, so the node's area is invalidated instead.
        Invalidate();
        return;
    }
    ForgetOwnerOn(source, code);
    CPaintObject::OnNotify(source, code, data); // NOTIFY_GOING_AWAY may delete this node
}

void CMyOwnerDrawn2::Open()
{
    // The base opens first, so the owner's hook sees an opened node; Close runs the other way
    // round.
    CPaintObject::Open();
    if (owner_)
        owner_->OnVisualOpened(this);
}

void CMyOwnerDrawn2::Close()
{
    if (owner_)
        owner_->OnVisualClosed(this);
    CPaintObject::Close();
}

Size CMyOwnerDrawn2::getPreferredSize(int32_t maxWidth, int32_t maxHeight)
{
    storedSize_ = OwnerPreferredSize(maxWidth, maxHeight);
    return storedSize_;
}

void CMyOwnerDrawn2::AddContextMenuItems(ContextMenuBuilder& builder, int32_t x, int32_t y)
{
    AddOwnerMenuItems(this, builder, x, y);
}

void CMyOwnerDrawn2::paint(platform::DeviceContext& dc)
{
    // Once the owner is forgotten the node stays in place but paints nothing.
    if (owner_)
        owner_->paint(this, dc);
}

void CMyOwnerDrawn2::DoLButtonDown(uint32_t keyFlags, int32_t x, int32_t y)
{
    if (owner_)
        owner_->OnLButtonDown(this, keyFlags, x, y);
    CPaintObject::DoLButtonDown(keyFlags, x, y);
}

void CMyOwnerDrawn2::DoLButtonUp(uint32_t keyFlags, int32_t x, int32_t y)
{
    if (owner_)
        owner_->OnLButtonUp(this, keyFlags, x, y);
    CPaintObject::DoLButtonUp(keyFlags, x, y);
}

void CMyOwnerDrawn2::DoMouseMove(uint32_t keyFlags, int32_t x, int32_t y)
{
    // The base class is left out on purpose, as in the windowed kind's MouseMove case, so its own
    // handling of moves does not run.
    if (owner_)
        owner_->OnMouseMove(this, keyFlags, x, y);
}

void CMyOwnerDrawn2::DoKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    // Same order as in CMyOwnerDrawn: the owner first, then the base, whatever the owner did with
    // the key.
    if (owner_)
        owner_->OnKeyDown(this, key, repeat, flags);
    CPaintObject::DoKeyDown(key, repeat, flags);
}

void CMyOwnerDrawn2::DoKeyUp(uint32_t key, uint32_t repeat, uint32_t flags)
{
    if (owner_)
        owner_->OnKeyUp(this, key, repeat, flags);
    CPaintObject::DoKeyUp(key, repeat, flags);
}

} // namespace qx
