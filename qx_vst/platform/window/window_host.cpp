// The window host: one native window's surface and the virtual windows in
// it; invalid areas, painting, posted commands, input routing, focus and
// capture, overlays and the native children that follow windows. No native
// calls: the X11 and off-screen hosts only supply events and take finished
// pixels.
#include <algorithm>
#include <new>

#include "qx_vst/platform/window/host_internal.h"
#include "qx_vst/platform/window/window.h"
#include "qx_vst/platform/window/window_internal.h"

namespace qx::platform {
namespace {

// Input enters through the Inject* calls, which may offer it to the filter, pick a window by
// capture, focus or hit test, and send that window a WindowMessage. Handlers mark areas through
// InvalidateScreen, and a later Pump turns them into pixels, after events and posted commands and
// before native children are moved. A handler may destroy windows while a call here is still
// running, so forgetWindow clears what the host holds about a window, and local Watch objects tell
// the running call that its target is gone.
constexpr size_t kMaxInvalidRects = 8; // above this the invalid area becomes one rect

} // namespace

// Consecutive motions with equal modifiers keep only the newest, so a fast pointer costs one hit
// test, not dozens. Another event in between stops the folding, which keeps clicks in order with
// movement: motion (1,1), motion (5,5), press, motion (6,6) becomes three records.
void AddInputRecord(std::vector<InputRecord>& records, const InputRecord& r)
{
    if (r.kind == InputRecord::kMotion && !records.empty() && records.back().kind == InputRecord::kMotion &&
        records.back().modifiers == r.modifiers)
        records.back() = r;
    else
        records.push_back(r);
}

void DeliverInputRecord(WindowHost& host, const InputRecord& r)
{
    switch (r.kind)
    {
    case InputRecord::kExpose: host.InvalidateScreen(r.rect); break;
    case InputRecord::kButton: host.InjectButton(r.button, r.press, r.point, r.modifiers); break;
    case InputRecord::kMotion: host.InjectMotion(r.point, r.modifiers); break;
    case InputRecord::kKey: host.InjectKey(r.press, r.key, r.character, r.modifiers); break;
    case InputRecord::kFocusLost: host.InjectFocusLost(); break;
    case InputRecord::kLeft: host.InjectPointerLeft(); break;
    case InputRecord::kCaptureLost: host.InjectCaptureLost(); break;
    }
}

// ---- WindowHost ----

WindowHost::WindowHost(const PixelSurface& surface) : surface_(surface), state_(std::make_unique<State>()) {}

WindowHost::~WindowHost()
{
    // Native children go before the windows they follow. A derived host may have dropped them
    // already while its connection was open; the list is then empty.
    DropNativeChildren();
    if (filter_)
    {
        InputFilter* f = filter_;
        // The member is cleared before the callback, so a filter that calls
        // setInputFilter(nullptr) from it returns early and is not cancelled twice.
        filter_ = nullptr;
        f->FilterCancelled();
    }
    overlays_.clear();
    if (top_)
        top_->Destroy(); // every window inside becomes window-less
}

Point WindowHost::windowOrigin(const Window* w) const
{
    // A child's rect_ is relative to its parent's client area, while the top window's is already
    // in surface coordinates.
    return w->parent_ ? w->parent_->clientToScreen(w->rect_.topLeft()) : w->rect_.topLeft();
}

Rect WindowHost::surfaceRect() const { return {0, 0, surface_.width, surface_.height}; }

// The client area is cut by the client area of each ancestor and by the surface, so the result is
// empty when any of them is hidden or scrolled out. Siblings in front are not subtracted.
Rect WindowHost::visibleClient(const Window* w) const
{
    if (!IsShown(w))
        return {};
    Rect r = surfaceRect();
    for (const Window* p = w; p; p = p->parent_)
    {
        const Point o = p->clientToScreen({0, 0});
        r = r.intersect(p->getClientRect().offset(o.x, o.y));
    }
    return r;
}

// Unlike visibleClient, this includes the window's own scroll bars; only the parent's client area
// and the surface cut it.
Rect WindowHost::visibleWindow(const Window* w) const
{
    if (!IsShown(w))
        return {};
    const Point o = windowOrigin(w);
    const Rect r = w->rect_.movedTo(o.x, o.y);
    return r.intersect(w->parent_ ? visibleClient(w->parent_) : surfaceRect());
}

void WindowHost::invalidateWindow(const Window* w) { InvalidateScreen(visibleWindow(w)); }

void WindowHost::invalidateBar(const Window* w, int32_t bar)
{
    const Point o = windowOrigin(w);
    InvalidateScreen(w->barRect(bar).offset(o.x, o.y).intersect(visibleWindow(w)));
}

void WindowHost::InvalidateScreen(const Rect& r)
{
    Rect c = r.intersect(surfaceRect());
    if (c.isEmpty())
        return;
    for (const Rect& e : invalid_)
        if (e.intersect(c) == c)
            return;
    // Overlapping rects merge, so every pixel is painted once.
    for (bool merged = true; merged;)
    {
        merged = false;
        for (size_t i = 0; i < invalid_.size(); ++i)
        {
            if (invalid_[i].intersects(c))
            {
                // The grown rect can reach one that was passed over before, so the search
                // restarts. With (0,20,10,30) and (15,0,30,25) listed, adding (5,0,20,10) first
                // joins the second to give (5,0,30,25), which now touches the first and ends as
                // (0,0,30,30).
                c = c.unite(invalid_[i]);
                invalid_.erase(invalid_.begin() + static_cast<std::ptrdiff_t>(i));
                merged = true;
                break;
            }
        }
    }
    invalid_.push_back(c);
    if (invalid_.size() > kMaxInvalidRects)
    {
        Rect all;
        for (const Rect& e : invalid_)
            all = all.unite(e);
        // One bounding rect keeps the list short and free of overlaps, at the price of repainting
        // the unchanged area between the parts.
        invalid_.assign(1, all);
    }
}

void WindowHost::Pump()
{
    DrainNativeEvents();
    // Only what was posted before this pump: a handler that posts again
    // waits for the next one.
    for (size_t n = posted_.size(); n > 0 && !posted_.empty(); --n)
    {
        // The entry is copied and removed before the call, because the handler may post again or
        // destroy windows, and forgetWindow then erases entries from this same queue. That is also
        // why the loop tests for an empty queue besides its count.
        auto [w, id] = posted_.front();
        posted_.pop_front();
        WindowMessage m;
        m.type = MessageType::Command;
        m.code = id;
        w->HandleMessage(m);
    }
    showDueToolTip();
    repeatBarArrow();
    PaintInvalid();
    // Children are placed after the handlers above have run, so they take the window positions
    // this pump ends with.
    SyncNativeChildren();
}

// A native child lies above the host's own pixels and would hide whatever is painted under it.
// Syncing here applies the new covered area at once instead of at the next Pump.
void WindowHost::setCoveredRect(const Rect& r)
{
    covered_ = r;
    SyncNativeChildren();
}

void WindowHost::SyncNativeChildren()
{
    for (size_t i = 0; i < nativeChildren_.size(); ++i)
        nativeChildren_[i]->Sync();
}

void WindowHost::DropNativeChildren()
{
    while (!nativeChildren_.empty())
    {
        NativeChildWindow* c = nativeChildren_.back();
        c->HostGone(); // unregisters
        // If HostGone left the child registered, it is taken out here so that the loop moves on.
        if (!nativeChildren_.empty() && nativeChildren_.back() == c)
            nativeChildren_.pop_back();
    }
}

// --- NativeChildWindow ---

NativeChildWindow::NativeChildWindow(WindowHost& host, const Window& follows, uintptr_t id)
    : host_(&host), follows_(follows), id_(id)
{
    host.nativeChildren_.push_back(this);
}

NativeChildWindow::~NativeChildWindow() { Unregister(); }

void NativeChildWindow::Unregister()
{
    // A null host_ makes repeated calls do nothing. X11NativeChild calls this itself, and the base
    // destructor calls it again.
    if (!host_)
        return;
    auto& list = host_->nativeChildren_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    host_ = nullptr;
}

void NativeChildWindow::Sync()
{
    if (!host_)
        return;
    // A window that no longer exists, or lives in another host, hides it.
    const bool here = follows_.exists() && follows_.getHost() == host_;
    const Rect visible = here ? host_->visibleWindow(&follows_) : Rect{};
    // When the followed window is gone the last rect stays in use, and the empty visible rect
    // below gets the child hidden.
    Rect where = rect_;
    if (here)
    {
        const Point o = host_->windowOrigin(&follows_);
        where = follows_.getWindowRect().movedTo(o.x, o.y);
    }
    // Showing is all or nothing: one visible pixel of the followed window shows the child at its
    // full rect, and any overlap with the covered rect hides it entirely.
    const bool show =
        !visible.isEmpty() && !where.isEmpty() && where.intersect(host_->coveredRect()).isEmpty();
    // Comparing with the last rect avoids native requests while nothing moves; placed_ lets the
    // first call through even if the rect equals the initial one. Moving comes before showing, so
    // the child appears in its new place.
    if (!placed_ || where != rect_)
    {
        if (!where.isEmpty())
            NativeMove(where);
        rect_ = where;
        placed_ = true;
    }
    if (show != shown_)
    {
        NativeShow(show);
        shown_ = show;
    }
}

void WindowHost::PaintInvalid()
{
    if (state_->painting)
        return; // a paint handler asking for an update
    if (surface_.isNull())
    {
        invalid_.clear();
        return;
    }
    state_->painting = true;
    std::vector<Rect> rects;
    // Areas that paint handlers invalidate land in the now empty list and wait for the next paint,
    // so this loop cannot grow while it runs.
    rects.swap(invalid_);
    for (const Rect& r : rects)
    {
        if (top_ && IsShown(top_))
            paintWindow(top_, r);
        // PaintOverlay may add or remove overlays, so the loop walks a copy and skips those no
        // longer registered. Later entries are painted over earlier ones.
        const std::vector<Overlay*> overlays = overlays_;
        for (Overlay* o : overlays)
        {
            if (std::find(overlays_.begin(), overlays_.end(), o) == overlays_.end())
                continue;
            const Rect orect = o->OverlayRect();
            const Rect part = orect.intersect(r);
            if (part.isEmpty())
                continue;
            DeviceContext dc(surface_);
            // The overlay draws with its own top-left corner as (0,0), clipped to the part of it
            // inside the dirty rect.
            dc.setViewportOrg(orect.topLeft());
            dc.setClipDevice(part);
            o->PaintOverlay(dc);
        }
        // The rect goes out only when windows and overlays are both in the buffer, so no
        // half-painted state is shown.
        PresentRect(r);
    }
    state_->painting = false;
}

void WindowHost::paintWindow(Window* w, const Rect& dirty)
{
    const Rect win = visibleWindow(w).intersect(dirty);
    if (win.isEmpty())
        return;
    const Point org = w->clientToScreen({0, 0});
    const Rect client = w->getClientRect().offset(org.x, org.y).intersect(win);
    if (!client.isEmpty())
    {
        DeviceContext dc(surface_);
        dc.setViewportOrg(org);
        dc.setClipDevice(client);
        WindowMessage m;
        m.type = MessageType::Paint;
        m.dc = &dc;
        // The Paint handler may destroy this window; the Watch then reads null and the rest, which
        // uses w, is skipped.
        Watch watch(state_->watches, w);
        w->HandleMessage(m);
        if (watch.get() == nullptr)
            return;
    }
    if (w->isScrollBarVisible(SB_VERT) || w->isScrollBarVisible(SB_HORZ))
    {
        // The bars need a second context because they lie outside the client area: its origin is
        // the window's corner and its clip the whole dirty part of the window.
        DeviceContext dc(surface_);
        dc.setViewportOrg(windowOrigin(w));
        dc.setClipDevice(win);
        paintScrollBars(*w, dc);
    }
    if (client.isEmpty())
        return;
    // Back of the z-order first, so the front child ends on top.
    const std::vector<Window*> kids(w->children_.rbegin(), w->children_.rend());
    for (Window* c : kids)
    {
        if (std::find(w->children_.begin(), w->children_.end(), c) == w->children_.end())
            continue; // destroyed by an earlier paint handler
        if (c->style_ & WS_VISIBLE)
            paintWindow(c, client);
    }
}

// Returns the deepest visible window under the point, or null outside the top window. A window
// returned with inClient false means the point is on its scroll bars, which callers use to start
// bar tracking.
Window* WindowHost::windowAt(Point screen, bool& inClient) const
{
    inClient = false;
    Window* w = top_;
    if (w == nullptr || !IsShown(w) || !w->rect_.contains(screen))
        return nullptr;
    Point p = screen - w->rect_.topLeft();
    for (;;)
    {
        if (!w->getClientRect().contains(p))
            return w; // on its scroll bars
        Window* next = nullptr;
        // The list runs from front to back, so the first hit is the window the user sees; painting
        // walks it in reverse.
        for (Window* c : w->children_)
        {
            if ((c->style_ & WS_VISIBLE) && c->rect_.contains(p))
            {
                next = c;
                break;
            }
        }
        if (next == nullptr)
        {
            inClient = true;
            return w;
        }
        // The point becomes relative to the child. With the top window at (10,10) and a child at
        // (30,20), screen point (50,40) is (40,30) in the top window and (10,10) in the child.
        p = p - next->rect_.topLeft();
        w = next;
    }
}

void WindowHost::send(Window* w, WindowMessage& m) { w->HandleMessage(m); }

// Must run before a window's memory goes away. It sends no KillFocus or CaptureChanged, since the
// window can no longer take messages.
void WindowHost::forgetWindow(Window* w)
{
    if (focus_ == w)
        focus_ = nullptr;
    if (capture_ == w)
    {
        capture_ = nullptr;
        // Capture and bar tracking share one native grab, so it is released only when neither
        // remains. If w held both, this test keeps the grab and the bar branch below releases it.
        if (state_->bar.window == nullptr)
            GrabPointer(false);
    }
    if (state_->bar.window == w)
    {
        state_->bar = BarTrack{};
        if (capture_ == nullptr)
            GrabPointer(false);
    }
    posted_.erase(std::remove_if(posted_.begin(), posted_.end(), [w](const auto& p) { return p.first == w; }),
                  posted_.end());
    // This is what makes Watch::get() return null in calls that are still on the stack.
    for (Window** slot : state_->watches)
        if (*slot == w)
            *slot = nullptr;
    TipState& t = state_->tip;
    if (t.owner == w || t.toolWindow == w)
    {
        hideToolTip();
        t = TipState{};
    }
}

void WindowHost::setFocusWindow(Window* w)
{
    // The keyboard is taken from the host application only for a click
    // inside: a panel that sets its focus on opening leaves it where it is.
    const bool native = w != nullptr && buttons_ != 0;
    if (w == focus_)
    {
        if (native)
            TakeNativeFocus();
        return;
    }
    // Both windows are watched because the KillFocus handler may destroy either one.
    Watch old(state_->watches, focus_);
    Watch next(state_->watches, w);
    // The new focus is stored before any message goes out, so a handler that asks for it sees the
    // new window.
    focus_ = w;
    if (native)
        TakeNativeFocus();
    if (old.get())
    {
        WindowMessage m;
        m.type = MessageType::KillFocus;
        m.other = w;
        send(old.get(), m);
    }
    // If the KillFocus handler moved the focus elsewhere, that nested call has already sent its
    // own messages, and a SetFocus here would reach a window without focus.
    if (next.get() && focus_ == next.get())
    {
        WindowMessage m;
        m.type = MessageType::SetFocus;
        m.other = old.get();
        send(next.get(), m);
    }
}

void WindowHost::setCaptureWindow(Window* w)
{
    if (w == capture_)
        return;
    Window* old = capture_;
    capture_ = w;
    // The native grab changes only when capture starts or ends; handing it from one window to
    // another keeps it. During bar tracking the bar already holds the grab, so it is left alone.
    if (state_->bar.window == nullptr && (old == nullptr) != (w == nullptr))
        GrabPointer(w != nullptr);
    if (old)
    {
        WindowMessage m;
        m.type = MessageType::CaptureChanged;
        m.other = w;
        send(old, m);
    }
}

void WindowHost::deliverMouse(MessageType type, Point screen, uint32_t keyFlags)
{
    Window* target = capture_;
    if (target == nullptr)
    {
        bool inClient = false;
        target = windowAt(screen, inClient);
        if (!inClient)
            return; // over no window, or over a scroll bar
    }
    WindowMessage m;
    m.type = type;
    // A capturing window also gets points outside itself, so these coordinates can be negative or
    // beyond its size.
    m.point = target->screenToClient(screen);
    m.keyFlags = keyFlags;
    Watch watch(state_->watches, target);
    send(target, m);
    // The menu request follows the right release only if the window survived it. Its point is in
    // screen coordinates, unlike that of the mouse message before it.
    if (type == MessageType::RButtonUp && watch.get())
    {
        WindowMessage c;
        c.type = MessageType::ContextMenu;
        c.point = screen;
        c.keyFlags = keyFlags;
        send(watch.get(), c);
    }
}

void WindowHost::InjectButton(int32_t button, bool press, Point screen, uint32_t modifiers)
{
    modifiers_ = modifiers & (MK_SHIFT | MK_CONTROL);
    cursor_ = screen;
    if (button >= 4 && button <= 7)
    {
        if (press) // the native layer reports a notch as a press and a release
            deliverWheel(button, screen);
        return;
    }
    const uint32_t bit = button == 1 ? MK_LBUTTON : button == 2 ? MK_MBUTTON : button == 3 ? MK_RBUTTON : 0;
    if (bit == 0)
        return;
    // The button state is updated before the filter and the bar can end the call, so it stays
    // right even when the event is swallowed. It also means a left press carries MK_LBUTTON in its
    // flags while the left release does not.
    if (press)
        buttons_ |= bit;
    else
        buttons_ &= ~bit;
    if (press)
        cancelToolTip();
    if (button == 2)
        return; // the panel has no middle-button messages
    if (state_->bar.window)
    {
        // The bar being operated owns the pointer until the left release.
        if (button == 1 && !press)
            endBarTracking();
        return;
    }
    const MessageType type = button == 1 ? (press ? MessageType::LButtonDown : MessageType::LButtonUp)
                                         : (press ? MessageType::RButtonDown : MessageType::RButtonUp);
    const uint32_t flags = buttons_ | modifiers_;
    if (filter_ && filter_->FilterMouse(type, screen, flags))
        return;
    // A capturing window takes clicks over scroll bars too, so bar tracking starts only without
    // capture, and only after the filter has let the press through.
    if (button == 1 && press && capture_ == nullptr)
    {
        bool inClient = false;
        Window* w = windowAt(screen, inClient);
        if (w && !inClient)
        {
            beginBarTracking(w, screen);
            return;
        }
    }
    deliverMouse(type, screen, flags);
}

void WindowHost::deliverWheel(int32_t button, Point screen)
{
    const bool vertical = button == 4 || button == 5;
    // Buttons 4 and 5 give +120 and -120 vertically; 6 and 7 give -120 and +120 horizontally.
    const int32_t delta = (button == 4 || button == 7) ? 120 : -120;
    const MessageType type = vertical ? MessageType::MouseWheel : MessageType::MouseHWheel;
    const uint32_t flags = buttons_ | modifiers_;
    if (filter_ && filter_->FilterMouse(type, screen, flags))
        return;
    Window* target = capture_;
    if (target == nullptr)
    {
        bool inClient = false;
        target = windowAt(screen, inClient); // the bar area counts: the wheel scrolls the window
        if (target == nullptr)
            return;
    }
    WindowMessage m;
    m.type = type;
    m.delta = delta;
    // Wheel messages carry the screen point, not a client point as deliverMouse sends.
    m.point = screen;
    m.keyFlags = flags;
    send(target, m);
}

void WindowHost::InjectMotion(Point screen, uint32_t modifiers)
{
    modifiers_ = modifiers & (MK_SHIFT | MK_CONTROL);
    cursor_ = screen;
    // A bar being dragged takes the motion before the filter sees it, and no window gets a
    // MouseMove.
    if (state_->bar.window)
    {
        trackBar(screen);
        return;
    }
    const uint32_t flags = buttons_ | modifiers_;
    if (filter_ && filter_->FilterMouse(MessageType::MouseMove, screen, flags))
    {
        cancelToolTip();
        return;
    }
    deliverMouse(MessageType::MouseMove, screen, flags);
    updateToolTip();
}

void WindowHost::InjectKey(bool press, uint32_t virtualKey, char16_t character, uint32_t modifiers)
{
    modifiers_ = modifiers & (MK_SHIFT | MK_CONTROL);
    // The native state is the one before the event; the modifier key itself counts at once.
    if (virtualKey == VK_SHIFT)
        modifiers_ = press ? (modifiers_ | MK_SHIFT) : (modifiers_ & ~MK_SHIFT);
    if (virtualKey == VK_CONTROL)
        modifiers_ = press ? (modifiers_ | MK_CONTROL) : (modifiers_ & ~MK_CONTROL);
    if (press)
        cancelToolTip();
    const MessageType type = press ? MessageType::KeyDown : MessageType::KeyUp;
    // The target is fixed before the filter and the KeyDown handler run, since either may move the
    // focus or destroy the window. Without a focus window, keys go to the top window.
    Watch target(state_->watches, focus_ ? focus_ : top_);
    if (virtualKey != 0)
    {
        if (filter_ && filter_->FilterKey(type, virtualKey, 0))
            return; // a swallowed press types nothing either
        if (target.get())
        {
            WindowMessage m;
            m.type = type;
            m.key = virtualKey;
            send(target.get(), m);
        }
    }
    if (!press || character == 0)
        return;
    if (filter_ && filter_->FilterKey(MessageType::Char, character, 0))
        return;
    // The character goes where its key went, as a translated message does.
    Window* to = target.get() ? target.get() : (focus_ ? focus_ : top_);
    // If the key handler destroyed its window, the character falls back to the current focus, then
    // to the top window, and is dropped when there is none.
    if (to)
    {
        WindowMessage m;
        m.type = MessageType::Char;
        m.key = character;
        send(to, m);
    }
}

void WindowHost::InjectFocusLost()
{
    if (focus_ == nullptr)
        return;
    Window* old = focus_;
    // Cleared before the message, so the handler already finds no focus window.
    focus_ = nullptr;
    WindowMessage m;
    m.type = MessageType::KillFocus;
    send(old, m);
}

void WindowHost::InjectCaptureLost()
{
    // Going through setCaptureWindow gives the old window its CaptureChanged. The X11 host clears
    // its grab flag first, so the release asked for there sends no request.
    if (capture_)
        setCaptureWindow(nullptr);
}

void WindowHost::InjectPointerLeft()
{
    hideToolTip();
    state_->tip = TipState{};
}

void WindowHost::setInputFilter(InputFilter* filter)
{
    if (filter == filter_)
        return;
    InputFilter* old = filter_;
    // The new filter is in place before the old one is told, so a callback that installs another
    // filter is not overwritten afterwards.
    filter_ = filter;
    cancelToolTip();
    if (old)
        old->FilterCancelled();
}

void WindowHost::addOverlay(Overlay* overlay)
{
    if (overlay == nullptr)
        return;
    // Adding an overlay again moves it to the end of the list, which puts it on top, without a
    // second entry.
    overlays_.erase(std::remove(overlays_.begin(), overlays_.end(), overlay), overlays_.end());
    overlays_.push_back(overlay);
    InvalidateScreen(overlay->OverlayRect());
}

void WindowHost::removeOverlay(Overlay* overlay)
{
    auto it = std::find(overlays_.begin(), overlays_.end(), overlay);
    if (it == overlays_.end())
        return;
    overlays_.erase(it);
    // The overlay is still asked for its rect here, so it must outlive this call and keep
    // reporting the area it last covered, or its pixels stay on screen.
    InvalidateScreen(overlay->OverlayRect());
}

// ---- shared by the hosts ----

Size ClampHostSize(Size size)
{
    // The native window's limit; an empty panel still gets one pixel.
    return {std::clamp(size.cx, 1, kMaxHostSide), std::clamp(size.cy, 1, kMaxHostSide)};
}

std::unique_ptr<uint32_t[]> AllocateBackBuffer(Size size)
{
    // The product is taken in 64 bits so that the limit is tested on the true count: 70000 by
    // 70000 is 4,900,000,000, more than 32 bits hold.
    const int64_t n = int64_t{size.cx} * size.cy;
    if (size.cx <= 0 || size.cy <= 0 || n > kMaxBackBufferPixels)
        return nullptr;
    // The trailing parentheses set every pixel to zero. Running out of memory yields null, as an
    // excessive size does, and CreateX11Child reports both as a panel that is too large.
    return std::unique_ptr<uint32_t[]>(new (std::nothrow) uint32_t[static_cast<size_t>(n)]());
}

} // namespace qx::platform
