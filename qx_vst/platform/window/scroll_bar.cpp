// Scroll bars: a window's bar ranges and positions, their layout, painting
// and the host's tracking of a press on them (arrows that repeat, pages, the
// thumb dragged). No native calls.
#include <algorithm>
#include <limits>

#include "qx_vst/platform/timer/ui_clock.h"
#include "qx_vst/platform/window/window.h"
#include "qx_vst/platform/window/window_internal.h"

namespace qx::platform {
namespace {

// Keeps each bar as plain numbers in its window and works out where its arrows and thumb lie
// afresh whenever it is painted, pressed or dragged, so no layout can go stale. A press stores a
// track record in the host's state; pointer moves and arrow repeats read and update it until the
// release clears it. Tracking moves no position itself: it sends scroll messages, and the bar
// moves when the window answers with SetScrollInfo or SetScrollPos. Window code runs inside those
// sends, so the record is brought up to date before each of them.
constexpr int32_t kMinThumb = 8;

constexpr uint32_t kBarTrack = Rgb(0xE8, 0xE8, 0xE8);
constexpr uint32_t kBarButton = Rgb(0xC8, 0xC8, 0xC8);
constexpr uint32_t kBarFrame = Rgb(0x80, 0x80, 0x80);
constexpr uint32_t kBarGlyph = Rgb(0x30, 0x30, 0x30);
constexpr uint32_t kBarThumb = Rgb(0xA8, 0xA8, 0xA8);

// Saturates rather than wraps, so ranges near the int32_t limits stay ordered.
int32_t ClampToInt(int64_t v)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The largest position a bar takes (the system's clamp: max less page - 1).
int32_t MaxPos(const ScrollInfo& s)
{
    // With 0 to 99 and a page of 10 this is 90; pages of 0 and 1 both give max. The result is at
    // least min, which SetScrollInfo needs for valid clamp bounds.
    return ClampToInt(std::max<int64_t>(s.min, int64_t{s.max} - std::max(s.page - 1, 0)));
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

// Example: a track of 168 with range 0 to 99, page 10 and pos 45 gives a thumb of 168 * 10 / 100 =
// 16, room 152 and span 90, so the thumb starts 152 * 45 / 90 = 76 past the arrow. Without a thumb
// its start and length stay 0.
BarLayout LayoutBar(const ScrollInfo& s, int32_t length)
{
    BarLayout l;
    l.length = std::max(0, length);
    // A bar too short for two full arrows is shared between them, which leaves a track of 0 or 1.
    l.arrow = std::min(kBar, l.length / 2);
    const int32_t track = l.track();
    const int64_t range = int64_t{s.max} - s.min + 1;
    // This also keeps the thumb clamp below valid, as its lower bound kMinThumb must not exceed
    // track.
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

// The inverse of LayoutBar's thumb placement; adding half of room rounds to the nearest position.
// With room 152 and span 90, a thumb 77 past the arrow gives (77 * 90 + 76) / 152 = 46. Offsets
// past either end of the track are held to that end.
int32_t PosFromThumb(const ScrollInfo& s, const BarLayout& l, int32_t thumbStart)
{
    const int64_t room = l.track() - l.thumbLength;
    const int64_t span = int64_t{MaxPos(s)} - s.min;
    if (room <= 0 || span <= 0)
        return s.min;
    const int64_t off = std::clamp<int64_t>(thumbStart - l.arrow, 0, room);
    return ClampToInt(s.min + (off * span + room / 2) / room);
}

// Integer arrow glyph in a bar button: a small filled triangle.
void DrawArrow(DeviceContext& dc, const Rect& box, int32_t direction)
{
    // direction 0 up, 1 down, 2 left, 3 right
    const int32_t cx = box.left + box.width() / 2;
    const int32_t cy = box.top + box.height() / 2;
    // A quarter of the shorter side, held to 1 to 4: a 16 by 16 button gives strips of 1, 3, 5 and
    // 7 pixels.
    const int32_t n = std::min(4, std::max(1, std::min(box.width(), box.height()) / 4));
    for (int32_t i = 0; i < n; ++i)
    {
        // Strip 0 is the tip; each later one lies a pixel further from it and is two pixels
        // longer.
        switch (direction)
        {
        case 0: dc.fillRect({cx - i - 1, cy - n / 2 + i, cx + i, cy - n / 2 + i + 1}, kBarGlyph); break;
        case 1: dc.fillRect({cx - i - 1, cy + n / 2 - i, cx + i, cy + n / 2 - i + 1}, kBarGlyph); break;
        case 2: dc.fillRect({cx - n / 2 + i, cy - i - 1, cx - n / 2 + i + 1, cy + i}, kBarGlyph); break;
        default: dc.fillRect({cx + n / 2 - i, cy - i - 1, cx + n / 2 - i + 1, cy + i}, kBarGlyph); break;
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

// ---- Window ----

void Window::SetScrollInfo(int32_t bar, const ScrollInfo& info, bool redraw)
{
    if (bar != SB_HORZ && bar != SB_VERT)
        return;
    // Read before bars_ changes, since visibility depends on the stored range and page.
    const bool wasVisible = isScrollBarVisible(bar);
    ScrollInfo s = info;
    const int64_t range = std::max<int64_t>(0, int64_t{s.max} - s.min + 1);
    // The page is clamped before the position because MaxPos reads it. An inverted range has a
    // size of 0 and so forces the page to 0.
    s.page = ClampToInt(std::clamp<int64_t>(s.page, 0, range));
    s.pos = std::clamp(s.pos, s.min, MaxPos(s));
    bars_[bar] = s;
    if (host_ == nullptr)
        return;
    // A bar that appears or vanishes repaints the whole window even when redraw is false; redraw
    // only decides about the bar itself.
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
    // For 0 to 99 a page of 99 still shows the bar and a page of 100 hides it. A default
    // ScrollInfo, 0 to 0, is hidden too.
    const ScrollInfo& s = bars_[bar];
    // As the system hides a bar whose page covers the whole range.
    return s.max > s.min && int64_t{s.page} <= int64_t{s.max} - s.min;
}

// When both bars show, each stops kBar short of the shared corner, so they never overlap. A hidden
// bar gives an empty rect, which trackBar relies on.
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
        // Turns distances along the bar into a rect, so one layout serves both directions.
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
    // At the press SB_ENDSCROLL only marks that there is nothing to send; the real one goes out
    // from endBarTracking.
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
        // Remembers where inside the thumb the press landed, so the thumb does not jump to put its
        // start under the pointer.
        t.grabOffset = along - l.thumbStart;
        // Starting from the current position means a click without a drag sends no SB_THUMBTRACK
        // and reports this same position on release.
        t.trackPos = s.pos;
    }
    if (code == SB_LINEUP || code == SB_LINEDOWN)
    {
        // Arrows alone set this, so a press on the track pages once and does not repeat.
        t.arrowCode = code;
        t.lastStep = UiTimeMs();
    }
    // Stored before the first message, so a handler that runs inside sendScroll already finds the
    // press recorded.
    state_->bar = t;
    if (capture_ == nullptr)
        GrabPointer(true);
    if (!t.thumb && code != SB_ENDSCROLL)
        sendScroll(w, bar, code, s.pos);
}

void WindowHost::repeatBarArrow()
{
    BarTrack& t = state_->bar;
    // No arrow is a negative code, because SB_LINEUP is 0.
    if (t.window == nullptr || t.arrowCode < 0)
        return;
    Window* w = t.window;
    if (!w->isScrollBarVisible(t.bar))
        return;
    // A press at 1000 ms steps again at 1400 at the earliest. If that step comes at 1400 and the
    // next call at 1470, one step is sent and the following one is due at 1520.
    const uint32_t due = t.repeating ? kArrowRepeatMs : kArrowFirstRepeatMs;
    const uint32_t now = UiTimeMs();
    if (now - t.lastStep < due) // wraps as the clock does
        return;
    // Only while the pointer is on the arrow that was pressed.
    const Rect r = w->barRect(t.bar);
    // Measured again on each step, as the handler may have changed the range or the window's size
    // since the press.
    const BarLayout l = LayoutBar(w->bars_[t.bar], t.bar == SB_VERT ? r.height() : r.width());
    const Point p = cursor_ - windowOrigin(w);
    const int32_t along = t.bar == SB_VERT ? p.y - r.top : p.x - r.left;
    const bool across = t.bar == SB_VERT ? (p.x >= r.left && p.x < r.right) : (p.y >= r.top && p.y < r.bottom);
    const bool onArrow =
        across && (t.arrowCode == SB_LINEUP ? (along >= 0 && along < l.arrow)
                                            : (along >= l.length - l.arrow && along < l.length));
    // lastStep is left alone, so a pointer that returns to the arrow after the interval has passed
    // steps at once.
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
    // The bar was hidden during the drag; the track record stays, so dragging resumes if it shows
    // again.
    if (r.isEmpty())
        return;
    const Point p = screen - windowOrigin(w);
    const ScrollInfo& s = w->bars_[t.bar];
    const BarLayout l = LayoutBar(s, t.bar == SB_VERT ? r.height() : r.width());
    const int32_t along = t.bar == SB_VERT ? p.y - r.top : p.x - r.left;
    const int32_t pos = PosFromThumb(s, l, along - t.grabOffset);
    // Several pixels can map to one position, and only a change is worth a message.
    if (pos == t.trackPos)
        return;
    // Kept for the release, where endBarTracking sends it as the final SB_THUMBPOSITION.
    t.trackPos = pos;
    sendScroll(w, t.bar, SB_THUMBTRACK, pos);
}

void WindowHost::endBarTracking()
{
    // Works from a copy and clears the record first, so handlers of the closing messages see no
    // press in progress.
    const BarTrack t = state_->bar;
    state_->bar = BarTrack{};
    if (capture_ == nullptr)
        GrabPointer(false);
    if (t.window == nullptr)
        return;
    // The SB_THUMBPOSITION handler may destroy the window; the watch then yields null and
    // SB_ENDSCROLL is skipped.
    Watch w(state_->watches, t.window);
    if (t.thumb)
        sendScroll(w.get(), t.bar, SB_THUMBPOSITION, t.trackPos);
    if (w.get())
        sendScroll(w.get(), t.bar, SB_ENDSCROLL, 0);
}
} // namespace qx::platform
