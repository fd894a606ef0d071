// Virtual windows and their host: the tree, geometry, invalid areas,
// painting, input routing, scroll bars and tool tips. No native calls: the
// X11 and off-screen hosts only supply events and take finished pixels.
#include "qx_vst/platform/window/window.h"

#include <algorithm>
#include <limits>
#include <new>

#include "qx_vst/platform/timer/ui_clock.h"
#include "qx_vst/platform/window/host_internal.h"

namespace qx::platform {
namespace {

constexpr int32_t kBar = 16;            // scroll-bar thickness
constexpr size_t kMaxInvalidRects = 8;  // above this the invalid area becomes one rect
constexpr int32_t kMinThumb = 8;

constexpr uint32_t kBarTrack = Rgb(0xE8, 0xE8, 0xE8);
constexpr uint32_t kBarButton = Rgb(0xC8, 0xC8, 0xC8);
constexpr uint32_t kBarFrame = Rgb(0x80, 0x80, 0x80);
constexpr uint32_t kBarGlyph = Rgb(0x30, 0x30, 0x30);
constexpr uint32_t kBarThumb = Rgb(0xA8, 0xA8, 0xA8);
constexpr uint32_t kTipBack = Rgb(0xFF, 0xFF, 0xE1);
constexpr uint32_t kTipInk = Rgb(0, 0, 0);
constexpr int32_t kTipPad = 4;

int32_t ClampToInt(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The largest position a bar takes (the system's clamp: max less page - 1).
int32_t MaxPos(const ScrollInfo& s)
{
    return ClampToInt(std::max<int64_t>(s.min, int64_t{s.max} - std::max(s.page - 1, 0)));
}

bool IsShown(const Window* w)
{
    for (; w; w = w->getParent())
        if (!(w->getStyle() & WS_VISIBLE))
            return false;
    return true;
}

// A bar's parts along its axis, from the bar's start.
struct BarLayout
{
    int32_t length = 0;
    int32_t arrow = 0;
    bool hasThumb = false;
    int32_t thumbStart = 0;
    int32_t thumbLength = 0;
    int32_t track() const { return length - 2 * arrow; }
};

BarLayout LayoutBar(const ScrollInfo& s, int32_t length)
{
    BarLayout l;
    l.length = std::max(0, length);
    l.arrow = std::min(kBar, l.length / 2);
    const int32_t track = l.track();
    const int64_t range = int64_t{s.max} - s.min + 1;
    if (track < kMinThumb || range <= 0)
        return l;
    l.hasThumb = true;
    int64_t thumb = s.page > 0 ? int64_t{track} * s.page / range : kBar;
    l.thumbLength = static_cast<int32_t>(std::clamp<int64_t>(thumb, kMinThumb, track));
    const int64_t span = int64_t{MaxPos(s)} - s.min;
    const int64_t room = track - l.thumbLength;
    const int64_t at = std::clamp<int64_t>(int64_t{s.pos} - s.min, 0, std::max<int64_t>(span, 0));
    l.thumbStart = l.arrow + static_cast<int32_t>(span > 0 ? room * at / span : 0);
    return l;
}

int32_t PosFromThumb(const ScrollInfo& s, const BarLayout& l, int32_t thumbStart)
{
    const int64_t room = l.track() - l.thumbLength;
    const int64_t span = int64_t{MaxPos(s)} - s.min;
    if (room <= 0 || span <= 0)
        return s.min;
    const int64_t off = std::clamp<int64_t>(thumbStart - l.arrow, 0, room);
    return ClampToInt(s.min + (off * span + room / 2) / room);
}

// A pointer to a window that becomes null when the window is destroyed
// while a message handler runs.
class Watch
{
public:
    Watch(std::vector<Window**>& list, Window* w) : list_(list), w_(w) { list_.push_back(&w_); }
    ~Watch() { list_.erase(std::find(list_.begin(), list_.end(), &w_)); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    Window* get() const { return w_; }

private:
    std::vector<Window**>& list_;
    Window* w_;
};

// Integer arrow glyph in a bar button: a small filled triangle.
void DrawArrow(DeviceContext& dc, const Rect& box, int32_t direction)
{
    // direction 0 up, 1 down, 2 left, 3 right
    const int32_t cx = box.left + box.width() / 2;
    const int32_t cy = box.top + box.height() / 2;
    const int32_t n = std::min(4, std::max(1, std::min(box.width(), box.height()) / 4));
    for (int32_t i = 0; i < n; ++i)
    {
        switch (direction)
        {
        case 0:
            dc.fillRect({cx - i - 1, cy - n / 2 + i, cx + i, cy - n / 2 + i + 1}, kBarGlyph);
            break;
        case 1:
            dc.fillRect({cx - i - 1, cy + n / 2 - i, cx + i, cy + n / 2 - i + 1}, kBarGlyph);
            break;
        case 2:
            dc.fillRect({cx - n / 2 + i, cy - i - 1, cx - n / 2 + i + 1, cy + i}, kBarGlyph);
            break;
        default:
            dc.fillRect({cx + n / 2 - i, cy - i - 1, cx + n / 2 - i + 1, cy + i}, kBarGlyph);
            break;
        }
    }
}

void DrawButton(DeviceContext& dc, const Rect& r, int32_t direction)
{
    dc.fillRect(r, kBarButton);
    dc.frameRect(r, kBarFrame);
    DrawArrow(dc, r, direction);
}

} // namespace

// ---- host-private state ----

struct BarTrack
{
    Window* window = nullptr;
    int32_t bar = SB_VERT;
    bool thumb = false;
    int32_t grabOffset = 0; // pointer distance from the thumb's start
    int32_t trackPos = 0;
    // A held arrow steps again: first after kArrowFirstRepeatMs, then
    // every kArrowRepeatMs, while the pointer stays on it.
    int32_t arrowCode = -1; // SB_LINEUP or SB_LINEDOWN; -1 for no arrow
    uint32_t lastStep = 0;
    bool repeating = false;
};

struct TipState
{
    Window* owner = nullptr;      // the window whose hit test found the tool
    Window* toolWindow = nullptr; // the window the tool's rect is in
    intptr_t id = -1;
    Rect screenRect{};
    uint32_t since = 0;
    bool due = false;
    bool shown = false;
};

class TipOverlay final : public Overlay
{
public:
    Rect OverlayRect() const override { return rect; }
    void PaintOverlay(DeviceContext& dc) override
    {
        const Rect box{0, 0, rect.width(), rect.height()};
        dc.fillRect(box, kTipBack);
        dc.frameRect(box, kTipInk);
        for (size_t i = 0; i < lines.size(); ++i)
        {
            const int32_t top = kTipPad + static_cast<int32_t>(i) * lineHeight;
            dc.drawText(lines[i], {kTipPad, top, box.right - kTipPad, top + lineHeight}, font,
                        kTipInk);
        }
    }

    Rect rect{};
    std::vector<std::wstring> lines;
    FontRequest font;
    int32_t lineHeight = 0;
};

struct WindowHost::State
{
    std::vector<Window**> watches;
    BarTrack bar;
    TipState tip;
    TipOverlay tipOverlay;
    bool painting = false;
};

// ---- Window ----

Window::~Window() { Destroy(); }

bool Window::Create(Window* parent, const Rect& rect, uint32_t style, int32_t id)
{
    if (parent == nullptr || parent == this)
        return false;
    Destroy();
    if (!parent->exists())
        return false; // also when the parent was one of our own children
    host_ = parent->host_;
    parent_ = parent;
    rect_ = rect;
    style_ = style | WS_CHILD;
    id_ = id;
    bars_[0] = bars_[1] = ScrollInfo{};
    parent->children_.insert(parent->children_.begin(), this); // new windows start on top
    host_->invalidateWindow(this);
    return true;
}

bool Window::CreateTop(WindowHost& host, uint32_t style)
{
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
    host->invalidateWindow(this); // what it covered shows again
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

void Window::SetScrollInfo(int32_t bar, const ScrollInfo& info, bool redraw)
{
    if (bar != SB_HORZ && bar != SB_VERT)
        return;
    const bool wasVisible = isScrollBarVisible(bar);
    ScrollInfo s = info;
    const int64_t range = std::max<int64_t>(0, int64_t{s.max} - s.min + 1);
    s.page = ClampToInt(std::clamp<int64_t>(s.page, 0, range));
    s.pos = std::clamp(s.pos, s.min, MaxPos(s));
    bars_[bar] = s;
    if (host_ == nullptr)
        return;
    if (wasVisible != isScrollBarVisible(bar))
        host_->invalidateWindow(this); // the client area changed size
    else if (redraw)
        host_->invalidateBar(this, bar);
}

ScrollInfo Window::GetScrollInfo(int32_t bar) const
{
    return (bar == SB_HORZ || bar == SB_VERT) ? bars_[bar] : ScrollInfo{};
}

void Window::SetScrollPos(int32_t bar, int32_t pos, bool redraw)
{
    if (bar != SB_HORZ && bar != SB_VERT)
        return;
    ScrollInfo s = bars_[bar];
    s.pos = pos;
    SetScrollInfo(bar, s, redraw);
}

int32_t Window::GetScrollPos(int32_t bar) const { return GetScrollInfo(bar).pos; }

int32_t Window::GetScrollLimit(int32_t bar) const
{
    const ScrollInfo s = GetScrollInfo(bar);
    return ClampToInt(std::max<int64_t>(s.min, int64_t{s.max} - s.page + 1));
}

bool Window::isScrollBarVisible(int32_t bar) const
{
    if (bar != SB_HORZ && bar != SB_VERT)
        return false;
    if (!(style_ & (bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL)))
        return false;
    const ScrollInfo& s = bars_[bar];
    // As the system hides a bar whose page covers the whole range.
    return s.max > s.min && int64_t{s.page} <= int64_t{s.max} - s.min;
}

void Window::DefaultHandling(WindowMessage& msg)
{
    if ((msg.type == MessageType::MouseWheel || msg.type == MessageType::MouseHWheel) && parent_)
        parent_->HandleMessage(msg);
}

void Window::PostCommand(int32_t id)
{
    if (host_)
        host_->posted_.emplace_back(this, id);
}

Rect Window::barRect(int32_t bar) const
{
    const int32_t w = std::max(0, rect_.width());
    const int32_t h = std::max(0, rect_.height());
    const bool v = isScrollBarVisible(SB_VERT);
    const bool hz = isScrollBarVisible(SB_HORZ);
    if (bar == SB_VERT)
        return v ? Rect{std::max(0, w - kBar), 0, w, hz ? std::max(0, h - kBar) : h} : Rect{};
    return hz ? Rect{0, std::max(0, h - kBar), v ? std::max(0, w - kBar) : w, h} : Rect{};
}

// ---- WindowHost ----

WindowHost::WindowHost(const PixelSurface& surface)
    : surface_(surface), state_(std::make_unique<State>())
{
}

WindowHost::~WindowHost()
{
    DropNativeChildren();
    if (filter_)
    {
        InputFilter* f = filter_;
        filter_ = nullptr;
        f->FilterCancelled();
    }
    overlays_.clear();
    if (top_)
        top_->Destroy(); // every window inside becomes window-less
}

Point WindowHost::windowOrigin(const Window* w) const
{
    return w->parent_ ? w->parent_->clientToScreen(w->rect_.topLeft()) : w->rect_.topLeft();
}

Rect WindowHost::surfaceRect() const { return {0, 0, surface_.width, surface_.height}; }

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

Rect WindowHost::visibleWindow(const Window* w) const
{
    if (!IsShown(w))
        return {};
    const Point o = windowOrigin(w);
    const Rect r = w->rect_.movedTo(o.x, o.y);
    return r.intersect(w->parent_ ? visibleClient(w->parent_) : surfaceRect());
}

void WindowHost::invalidateWindow(const Window* w)
{
    InvalidateScreen(visibleWindow(w));
}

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
    SyncNativeChildren();
}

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
    Rect where = rect_;
    if (here)
    {
        const Point o = host_->windowOrigin(&follows_);
        where = follows_.getWindowRect().movedTo(o.x, o.y);
    }
    const bool show = !visible.isEmpty() && !where.isEmpty() && where.intersect(host_->coveredRect()).isEmpty();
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
    rects.swap(invalid_);
    for (const Rect& r : rects)
    {
        if (top_ && IsShown(top_))
            paintWindow(top_, r);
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
            dc.setViewportOrg(orect.topLeft());
            dc.setClipDevice(part);
            o->PaintOverlay(dc);
        }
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
        Watch watch(state_->watches, w);
        w->HandleMessage(m);
        if (watch.get() == nullptr)
            return;
    }
    if (w->isScrollBarVisible(SB_VERT) || w->isScrollBarVisible(SB_HORZ))
    {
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

void WindowHost::paintScrollBars(const Window& w, DeviceContext& dc)
{
    for (int32_t bar : {SB_VERT, SB_HORZ})
    {
        if (!w.isScrollBarVisible(bar))
            continue;
        const Rect r = w.barRect(bar);
        dc.fillRect(r, kBarTrack);
        const bool vert = bar == SB_VERT;
        const BarLayout l = LayoutBar(w.bars_[bar], vert ? r.height() : r.width());
        auto part = [&](int32_t from, int32_t to) {
            return vert ? Rect{r.left, r.top + from, r.right, r.top + to}
                        : Rect{r.left + from, r.top, r.left + to, r.bottom};
        };
        DrawButton(dc, part(0, l.arrow), vert ? 0 : 2);
        DrawButton(dc, part(l.length - l.arrow, l.length), vert ? 1 : 3);
        if (l.hasThumb)
        {
            const Rect t = part(l.thumbStart, l.thumbStart + l.thumbLength);
            dc.fillRect(t, kBarThumb);
            dc.frameRect(t, kBarFrame);
        }
    }
    if (w.isScrollBarVisible(SB_VERT) && w.isScrollBarVisible(SB_HORZ))
    {
        const Rect v = w.barRect(SB_VERT);
        const Rect h = w.barRect(SB_HORZ);
        dc.fillRect({v.left, h.top, v.right, h.bottom}, kBarButton);
    }
}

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
        p = p - next->rect_.topLeft();
        w = next;
    }
}

void WindowHost::send(Window* w, WindowMessage& m) { w->HandleMessage(m); }

void WindowHost::forgetWindow(Window* w)
{
    if (focus_ == w)
        focus_ = nullptr;
    if (capture_ == w)
    {
        capture_ = nullptr;
        if (state_->bar.window == nullptr)
            GrabPointer(false);
    }
    if (state_->bar.window == w)
    {
        state_->bar = BarTrack{};
        if (capture_ == nullptr)
            GrabPointer(false);
    }
    posted_.erase(std::remove_if(posted_.begin(), posted_.end(),
                                 [w](const auto& p) { return p.first == w; }),
                  posted_.end());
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
    Watch old(state_->watches, focus_);
    Watch next(state_->watches, w);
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
    m.point = target->screenToClient(screen);
    m.keyFlags = keyFlags;
    Watch watch(state_->watches, target);
    send(target, m);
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
    const uint32_t bit = button == 1 ? MK_LBUTTON : button == 2 ? MK_MBUTTON
                                                 : button == 3 ? MK_RBUTTON : 0;
    if (bit == 0)
        return;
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
    m.point = screen;
    m.keyFlags = flags;
    send(target, m);
}

void WindowHost::InjectMotion(Point screen, uint32_t modifiers)
{
    modifiers_ = modifiers & (MK_SHIFT | MK_CONTROL);
    cursor_ = screen;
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
    focus_ = nullptr;
    WindowMessage m;
    m.type = MessageType::KillFocus;
    send(old, m);
}

void WindowHost::InjectCaptureLost()
{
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
    filter_ = filter;
    cancelToolTip();
    if (old)
        old->FilterCancelled();
}

void WindowHost::addOverlay(Overlay* overlay)
{
    if (overlay == nullptr)
        return;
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
    InvalidateScreen(overlay->OverlayRect());
}

// ---- scroll bars ----

void WindowHost::sendScroll(Window* w, int32_t bar, int32_t code, int32_t pos)
{
    WindowMessage m;
    m.type = bar == SB_VERT ? MessageType::VScroll : MessageType::HScroll;
    m.code = code;
    m.pos = pos;
    m.fromControl = false;
    send(w, m);
}

void WindowHost::beginBarTracking(Window* w, Point screen)
{
    const Point o = windowOrigin(w);
    const Point p = screen - o;
    int32_t bar = -1;
    int32_t along = 0;
    for (int32_t b : {SB_VERT, SB_HORZ})
    {
        const Rect r = w->barRect(b);
        if (w->isScrollBarVisible(b) && r.contains(p))
        {
            bar = b;
            along = b == SB_VERT ? p.y - r.top : p.x - r.left;
            break;
        }
    }
    if (bar < 0)
        return; // the corner between two bars
    const Rect r = w->barRect(bar);
    const ScrollInfo& s = w->bars_[bar];
    const BarLayout l = LayoutBar(s, bar == SB_VERT ? r.height() : r.width());
    BarTrack t;
    t.window = w;
    t.bar = bar;
    int32_t code = SB_ENDSCROLL;
    if (along < l.arrow)
        code = SB_LINEUP;
    else if (along >= l.length - l.arrow)
        code = SB_LINEDOWN;
    else if (!l.hasThumb)
        code = SB_ENDSCROLL; // a track without a thumb does nothing
    else if (along < l.thumbStart)
        code = SB_PAGEUP;
    else if (along >= l.thumbStart + l.thumbLength)
        code = SB_PAGEDOWN;
    else
    {
        t.thumb = true;
        t.grabOffset = along - l.thumbStart;
        t.trackPos = s.pos;
    }
    if (code == SB_LINEUP || code == SB_LINEDOWN)
    {
        t.arrowCode = code;
        t.lastStep = UiTimeMs();
    }
    state_->bar = t;
    if (capture_ == nullptr)
        GrabPointer(true);
    if (!t.thumb && code != SB_ENDSCROLL)
        sendScroll(w, bar, code, s.pos);
}

void WindowHost::repeatBarArrow()
{
    BarTrack& t = state_->bar;
    if (t.window == nullptr || t.arrowCode < 0)
        return;
    Window* w = t.window;
    if (!w->isScrollBarVisible(t.bar))
        return;
    const uint32_t due = t.repeating ? kArrowRepeatMs : kArrowFirstRepeatMs;
    const uint32_t now = UiTimeMs();
    if (now - t.lastStep < due) // wraps as the clock does
        return;
    // Only while the pointer is on the arrow that was pressed.
    const Rect r = w->barRect(t.bar);
    const BarLayout l = LayoutBar(w->bars_[t.bar], t.bar == SB_VERT ? r.height() : r.width());
    const Point p = cursor_ - windowOrigin(w);
    const int32_t along = t.bar == SB_VERT ? p.y - r.top : p.x - r.left;
    const bool across = t.bar == SB_VERT ? (p.x >= r.left && p.x < r.right) : (p.y >= r.top && p.y < r.bottom);
    const bool onArrow = across && (t.arrowCode == SB_LINEUP ? (along >= 0 && along < l.arrow)
                                                             : (along >= l.length - l.arrow && along < l.length));
    if (!onArrow)
        return;
    // One step per pump however late it comes, as timer ticks do not pile up.
    t.lastStep = now;
    t.repeating = true;
    sendScroll(w, t.bar, t.arrowCode, w->bars_[t.bar].pos);
}

void WindowHost::trackBar(Point screen)
{
    BarTrack& t = state_->bar;
    if (!t.thumb)
        return;
    Window* w = t.window;
    const Rect r = w->barRect(t.bar);
    if (r.isEmpty())
        return;
    const Point p = screen - windowOrigin(w);
    const ScrollInfo& s = w->bars_[t.bar];
    const BarLayout l = LayoutBar(s, t.bar == SB_VERT ? r.height() : r.width());
    const int32_t along = t.bar == SB_VERT ? p.y - r.top : p.x - r.left;
    const int32_t pos = PosFromThumb(s, l, along - t.grabOffset);
    if (pos == t.trackPos)
        return;
    t.trackPos = pos;
    sendScroll(w, t.bar, SB_THUMBTRACK, pos);
}

void WindowHost::endBarTracking()
{
    const BarTrack t = state_->bar;
    state_->bar = BarTrack{};
    if (capture_ == nullptr)
        GrabPointer(false);
    if (t.window == nullptr)
        return;
    Watch w(state_->watches, t.window);
    if (t.thumb)
        sendScroll(w.get(), t.bar, SB_THUMBPOSITION, t.trackPos);
    if (w.get())
        sendScroll(w.get(), t.bar, SB_ENDSCROLL, 0);
}

// ---- tool tips ----

void WindowHost::updateToolTip()
{
    TipState& t = state_->tip;
    if (buttons_ != 0 || capture_ || filter_)
    {
        cancelToolTip();
        return;
    }
    bool inClient = false;
    Window* w = windowAt(cursor_, inClient);
    while (w && !w->toolTipsEnabled())
        w = w->parent_;
    intptr_t id = -1;
    ToolInfo info;
    if (w && inClient)
    {
        info.window = w;
        Watch watch(state_->watches, w);
        id = w->OnToolHitTest(w->screenToClient(cursor_), info);
        if (watch.get() == nullptr)
            id = -1;
    }
    if (id == -1)
    {
        hideToolTip();
        t = TipState{};
        return;
    }
    Window* tw = info.window && info.window->exists() ? info.window : w;
    const Point o = tw->clientToScreen({0, 0});
    const Rect sr = info.rect.offset(o.x, o.y);
    if (w != t.owner || id != t.id || tw != t.toolWindow)
    {
        // Another tool: the old tip goes and the delay starts again.
        hideToolTip();
        t = TipState{};
        t.owner = w;
        t.toolWindow = tw;
        t.id = id;
        t.screenRect = sr;
        t.since = UiTimeMs();
        t.due = true;
        return;
    }
    t.screenRect = sr;
    if (!sr.contains(cursor_))
    {
        hideToolTip();
        t.due = false;
    }
}

void WindowHost::showDueToolTip()
{
    TipState& t = state_->tip;
    if (!t.due || t.shown || t.owner == nullptr)
        return;
    const uint32_t waited = UiTimeMs() - t.since; // wraps as the clock does
    if (waited < static_cast<uint32_t>(std::max(0, toolTipDelayMs_)))
        return;
    t.due = false;
    std::wstring text;
    Watch owner(state_->watches, t.owner);
    const bool handled = t.owner->OnToolText(text);
    if (owner.get() == nullptr || !handled || text.empty())
        return;
    showToolTip(text);
}

void WindowHost::showToolTip(const std::wstring& text)
{
    TipOverlay& tip = state_->tipOverlay;
    tip.lines.clear();
    const TextMetrics m = DeviceContext::measureText(L"Ag", tip.font);
    tip.lineHeight = std::max(1, m.height());
    const int32_t maxWidth = std::max(1, maxTipWidth_);
    int32_t widest = 0;
    // Words wrap at the widest line; a newline always breaks; a word wider
    // than a line stands alone and is cut at the box.
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring para = text.substr(start, end - start);
        std::wstring line;
        size_t i = 0;
        while (i <= para.size())
        {
            size_t j = para.find(L' ', i);
            if (j == std::wstring::npos)
                j = para.size();
            const std::wstring word = para.substr(i, j - i);
            const std::wstring tryLine = line.empty() ? word : line + L' ' + word;
            if (!line.empty() && DeviceContext::measureText(tryLine, tip.font).width > maxWidth)
            {
                widest = std::max(widest, DeviceContext::measureText(line, tip.font).width);
                tip.lines.push_back(line);
                line = word;
            }
            else
                line = tryLine;
            i = j + 1;
        }
        widest = std::max(widest, DeviceContext::measureText(line, tip.font).width);
        tip.lines.push_back(line);
        start = end + 1;
    }
    widest = std::min(widest, maxWidth);
    const int32_t w = widest + 2 * kTipPad;
    const int32_t h = static_cast<int32_t>(tip.lines.size()) * tip.lineHeight + 2 * kTipPad;
    // Below and right of the pointer, kept inside the surface.
    int32_t x = cursor_.x + 8;
    int32_t y = cursor_.y + 20;
    if (x + w > surface_.width)
        x = surface_.width - w;
    if (y + h > surface_.height)
        y = cursor_.y - h - 2;
    x = std::max(0, x);
    y = std::max(0, y);
    hideToolTip();
    tip.rect = {x, y, x + w, y + h};
    tipText_ = text;
    state_->tip.shown = true;
    addOverlay(&tip);
}

void WindowHost::hideToolTip()
{
    if (!state_->tip.shown)
        return;
    state_->tip.shown = false;
    tipText_.clear();
    removeOverlay(&state_->tipOverlay);
}

void WindowHost::cancelToolTip()
{
    hideToolTip();
    state_->tip.due = false; // the same tool shows no tip again until the pointer leaves it
}

// ---- shared by the hosts ----

Size ClampHostSize(Size size)
{
    // The native window's limit; an empty panel still gets one pixel.
    return {std::clamp(size.cx, 1, kMaxHostSide), std::clamp(size.cy, 1, kMaxHostSide)};
}

std::unique_ptr<uint32_t[]> AllocateBackBuffer(Size size)
{
    const int64_t n = int64_t{size.cx} * size.cy;
    if (size.cx <= 0 || size.cy <= 0 || n > kMaxBackBufferPixels)
        return nullptr;
    return std::unique_ptr<uint32_t[]>(new (std::nothrow) uint32_t[static_cast<size_t>(n)]());
}

} // namespace qx::platform
