/*
 * Turns a parameter's normalised value into a thumb position and the user's mouse and key input
 * back into a value. Input goes through MoveTo, which updates pos_ and has OnScroll write the
 * parameter; a change of the parameter comes in through OnValueChanged, which updates pos_ and
 * writes nothing back. The layout is rebuilt from the client rect for painting and for each
 * message, so hit tests and drawing use the same geometry.
 */
#include "qx_vst/panel/subcontrols/track_bar.h"

#include <algorithm>
#include <cmath>

#include "qx_vst/document/gui/generic_parameter.h"

namespace qx {

namespace {
using platform::MessageType;
using platform::WindowMessage;
} // namespace

int32_t TrackBarPositionOf(double normalised)
{
    // The value arrives as the interface's float; NaN shows the bottom.
    const float x = std::isnan(normalised) ? 0.0f : (float)normalised;
    // Adding 0.5 and truncating rounds to the nearest position: 0.333 gives 67.2 and so 67. A
    // value of 0 gives 100.5, which the clamp brings to 100; clamping before the cast also keeps
    // large values within the integer's range.
    const double v = 100.0 - 100.0 * (double)x + 0.5;
    return (int32_t)std::clamp(v, 0.0, 100.0);
}

int32_t TrackBarLayout::yOf(int32_t pos) const
{
    // The extra 1 makes position 100 fall on the last row inside the margins. A client 56 high has
    // a span of 39, so positions 0, 50 and 100 lie at y 8, 27 and 47.
    const int32_t span = std::max(0, client.height() - 2 * kMargin - 1);
    return client.top + kMargin + (int32_t)((int64_t)span * std::clamp(pos, 0, 100) / 100);
}

int32_t TrackBarLayout::positionAt(int32_t y) const
{
    // Inverse of yOf, with rounding. For a span of 39, y 27 gives d = 19 and (3800 + 39) / 78 =
    // 49. Several positions can share a row on a short bar, so a drag may skip some. Without the
    // check below, a client too short for a channel would divide by zero.
    const int32_t span = client.height() - 2 * kMargin - 1;
    if (span <= 0)
        return 0;
    const int64_t d = (int64_t)y - client.top - kMargin;
    // Nearest position, halves away from the top.
    const int64_t pos = d < 0 ? 0 : (d * 200 + span) / (2 * (int64_t)span);
    return (int32_t)std::clamp<int64_t>(pos, 0, 100);
}

Rect TrackBarLayout::channel() const
{
    const int32_t cx = client.left + 4 + kThumbWidth / 2;
    return {cx - 2, client.top + kMargin - 2, cx + 2, client.bottom - kMargin + 2};
}

Rect TrackBarLayout::thumb(int32_t pos) const
{
    // The thumb reaches 5 pixels above its centre line. The margin of 8 is larger, so at position
    // 0 it covers rows 3 to 12 and stays inside the client.
    const int32_t y = yOf(pos);
    return {client.left + 4, y - kThumbHeight / 2, client.left + 4 + kThumbWidth,
            y - kThumbHeight / 2 + kThumbHeight};
}

CMySliderCtrl::CMySliderCtrl() { flags_ = VF_CENTRE_H; }

void CMySliderCtrl::Open()
{
    // The window has to exist before OnValueChanged, which does nothing without one.
    if (!CreateControlWindow(kChildStyle | TBS_VERT | TBS_AUTOTICKS))
        return;
    CVisualOb::Open();
    OnValueChanged();
}

Size CMySliderCtrl::getPreferredSize(int32_t /*maxWidth*/, int32_t /*maxHeight*/)
{
    storedSize_ = getMinimumSize();
    return storedSize_;
}

void CMySliderCtrl::OnValueChanged()
{
    if (!hasWindow())
        return;
    // Calling OnScroll from here would write the rounded position back: a value of 0.333 shows as
    // 67 and would become 0.33. With no parameter behind the watched notifier the thumb stays
    // where it is.
    if (generic_parameter* p = generic_parameter::fromNotifier(getWatched()))
    {
        const int32_t pos = TrackBarPositionOf(p->getNormalized());
        if (pos != pos_)
        {
            pos_ = pos;
            Invalidate();
        }
    }
}

void CMySliderCtrl::MoveTo(int32_t pos)
{
    pos = std::clamp(pos, 0, kRangeMax);
    // Pushing against an end, or a mouse move within one position, writes nothing to the
    // parameter.
    if (pos == pos_)
        return;
    // Set before OnScroll, which computes the value from pos_. A notification arriving during that
    // write also finds the new position.
    pos_ = pos;
    Invalidate();
    OnScroll();
}

void CMySliderCtrl::OnScroll()
{
    // Position 20 writes 0.8.
    if (generic_parameter* p = generic_parameter::fromNotifier(getWatched()))
        p->setNormalized((float)((kRangeMax - pos_) * 0.01));
}

void CMySliderCtrl::OnMessage(WindowMessage& msg)
{
    const TrackBarLayout layout(getClientRect());
    switch (msg.type)
    {
    case MessageType::Paint:
        if (msg.dc)
            paint(*msg.dc);
        return;
    case MessageType::LButtonDown:
        platform::Window::SetFocus();
        if (layout.thumb(pos_).contains(msg.point))
        {
            dragging_ = true;
            // Kept so the thumb doesn't jump to the pointer: a press 3 pixels below the centre
            // line stays 3 below it during the drag.
            grabOffset_ = msg.point.y - layout.yOf(pos_);
            platform::Window::SetCapture();
        }
        else
        {
            // A click on the channel moves a page towards it.
            MoveTo(msg.point.y < layout.yOf(pos_) ? pos_ - kPageSize : pos_ + kPageSize);
        }
        return;
    case MessageType::MouseMove:
        // Far outside the window the thumb stays at its end.
        if (dragging_)
            MoveTo(layout.positionAt(msg.point.y - grabOffset_));
        return;
    case MessageType::LButtonUp:
        if (dragging_)
        {
            // Cleared before the capture is released, so the drag is already over if
            // CaptureChanged follows.
            dragging_ = false;
            if (hasCapture())
                platform::Window::ReleaseCapture(getWnd().getHost());
        }
        return;
    // Losing the capture ends the drag and leaves the thumb at the position it had reached.
    case MessageType::CaptureChanged: dragging_ = false; return;
    case MessageType::KeyDown:
        switch (msg.key)
        {
        // Lower positions are higher on the bar, so Up and Left raise the value, and Home sets it
        // to its maximum.
        case platform::VK_UP:
        case platform::VK_LEFT: MoveTo(pos_ - 1); break;
        case platform::VK_DOWN:
        case platform::VK_RIGHT: MoveTo(pos_ + 1); break;
        case platform::VK_PRIOR: MoveTo(pos_ - kPageSize); break;
        case platform::VK_NEXT: MoveTo(pos_ + kPageSize); break;
        case platform::VK_HOME: MoveTo(0); break;
        case platform::VK_END: MoveTo(kRangeMax); break;
        default: break;
        }
        return;
    case MessageType::SetFocus:
        Invalidate();
        RequestFocus(0);
        return;
    case MessageType::KillFocus:
        LoseTreeFocus();
        Invalidate();
        return;
    default: DefaultHandling(msg); return;
    }
}

void CMySliderCtrl::paint(platform::DeviceContext& dc)
{
    const Rect c = getClientRect();
    const TrackBarLayout layout(c);
    dc.fillRect(c, kFacePixel);
    const Rect ch = layout.channel();
    dc.fillRect(ch, kWindowPixel);
    DrawButtonFrame(dc, ch, true);
    // The thumb's horizontal extent is the same at every position, so position 0 serves to place
    // the ticks beside it.
    const int32_t tickX = layout.thumb(0).right + 2;
    for (int32_t p = 0; p <= kRangeMax; p += kTickFrequency)
        dc.fillRect({tickX, layout.yOf(p), tickX + 3, layout.yOf(p) + 1}, kWindowTextPixel);
    const Rect t = layout.thumb(pos_);
    dc.fillRect(t, kFacePixel);
    DrawButtonFrame(dc, t, false);
    if (hasFocus())
        DrawFocusRect(dc, c);
}

} // namespace qx
