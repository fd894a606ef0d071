/*
 * Shows rows of text from top_ downwards and keeps the selection, the scroll position and the
 * scroll bar in step. Clicks and keys go through choose, which calls the change handler; code that
 * calls setCurSel directly moves the selection without it. Scrolling by keys, wheel or bar ends in
 * scrollTo, which limits top_, updates the bar and repaints. The row height comes from the font
 * face, and hit testing, paging and painting all build on it.
 */
#include "qx_vst/panel/subcontrols/list_box.h"

#include <algorithm>

#include "qx_vst/panel/subcontrols/sub_control.h"

namespace qx {

using platform::MessageType;
using platform::WindowMessage;

namespace {
constexpr int32_t kWheelRows = 3;
}

CListBox::CListBox(std::shared_ptr<const platform::FontFace> face) : face_(std::move(face)) {}

bool CListBox::CreateList(platform::Window* parent, const Rect& rect, int32_t id)
{
    if (!Create(parent, rect, kChildStyle | WS_TABSTOP | WS_BORDER | platform::WS_VSCROLL, id))
        return false;
    // Items may be set before the window exists, when updateBar does nothing, so the bar is
    // brought up to date here.
    updateBar();
    return true;
}

void CListBox::setItems(std::vector<std::wstring> items)
{
    items_ = std::move(items);
    selected_ = -1;
    top_ = 0;
    updateBar();
    InvalidateRect(nullptr);
}

std::wstring CListBox::item(int32_t index) const
{
    return index >= 0 && index < count() ? items_[(size_t)index] : std::wstring();
}

void CListBox::setCurSel(int32_t index)
{
    selected_ = index >= 0 && index < count() ? index : -1;
    if (selected_ >= 0)
        ensureVisible(selected_);
    InvalidateRect(nullptr);
}

// Never below 1, as visibleRows and the click handling divide by it.
int32_t CListBox::itemHeight() const { return face_ ? std::max(1, face_->height() + 1) : 14; }

// The 2 pixels are the frame above and below: a client height of 100 with rows of 14 gives 98 / 14
// = 7.
int32_t CListBox::visibleRows() const { return std::max(1, (getClientRect().height() - 2) / itemHeight()); }

void CListBox::choose(int32_t index)
{
    index = std::clamp(index, 0, count() - 1);
    if (count() == 0 || index == selected_)
        return;
    setCurSel(index);
    // Called last, so the handler already finds the new selection in place and scrolled into view.
    if (onChange_)
        onChange_(index);
}

void CListBox::scrollTo(int32_t top)
{
    // The last page stays full: 20 items with 7 visible rows allow a top of at most 13. Callers
    // can therefore pass values out of range, as SB_BOTTOM does with count().
    top = std::clamp(top, 0, std::max(0, count() - visibleRows()));
    if (top == top_)
        return;
    top_ = top;
    updateBar();
    InvalidateRect(nullptr);
}

// Scrolls no further than needed: with 7 rows shown from 0, index 9 makes 3 the new top and
// appears as the last row.
void CListBox::ensureVisible(int32_t index)
{
    if (index < top_)
        scrollTo(index);
    else if (index >= top_ + visibleRows())
        scrollTo(index - visibleRows() + 1);
}

void CListBox::updateBar()
{
    if (!exists())
        return;
    // A list that fits has an empty range, which hides the bar.
    const int32_t rows = visibleRows();
    platform::ScrollInfo info;
    if (count() > rows)
        info = {0, count() - 1, rows, top_};
    SetScrollInfo(platform::SB_VERT, info);
}

void CListBox::HandleMessage(WindowMessage& msg)
{
    switch (msg.type)
    {
    case MessageType::Paint:
        if (msg.dc)
            paint(*msg.dc);
        return;
    case MessageType::LButtonDown:
    {
        SetFocus();
        // The 1 is the top frame line: with rows of 14, y = 30 gives 29 / 14 = 2, the third row
        // shown.
        const int32_t row = (msg.point.y - 1) / itemHeight();
        if (row >= 0 && top_ + row < count())
            choose(top_ + row);
        return;
    }
    case MessageType::KeyDown:
    {
        // One row less than a full page, so a row of the old page stays in sight.
        const int32_t page = std::max(1, visibleRows() - 1);
        // With nothing selected, the up and down arrows pick the top visible row instead of
        // stepping from it.
        const int32_t at = selected_ < 0 ? top_ : selected_;
        switch (msg.key)
        {
        case platform::VK_UP: choose(selected_ < 0 ? at : at - 1); return;
        case platform::VK_DOWN: choose(selected_ < 0 ? at : at + 1); return;
        case platform::VK_PRIOR: choose(at - page); return;
        case platform::VK_NEXT: choose(at + page); return;
        case platform::VK_HOME: choose(0); return;
        case platform::VK_END: choose(count() - 1); return;
        default: break;
        }
        break;
    }
    // A delta of 120 moves the top up by 3 rows; a delta of 30 gives 90 / 120 = 0 and no movement.
    case MessageType::MouseWheel:
        // Rounded towards zero per message, as a notch is 120.
        scrollTo(top_ - msg.delta * kWheelRows / 120);
        return;
    case MessageType::VScroll:
        switch (msg.code)
        {
        case platform::SB_LINEUP: scrollTo(top_ - 1); return;
        case platform::SB_LINEDOWN: scrollTo(top_ + 1); return;
        case platform::SB_PAGEUP: scrollTo(top_ - visibleRows()); return;
        case platform::SB_PAGEDOWN: scrollTo(top_ + visibleRows()); return;
        case platform::SB_THUMBTRACK:
        case platform::SB_THUMBPOSITION: scrollTo(msg.pos); return;
        case platform::SB_TOP: scrollTo(0); return;
        case platform::SB_BOTTOM: scrollTo(count()); return;
        default: return;
        }
    // The focus rectangle of the selected row is drawn only with the focus, so both changes need a
    // repaint.
    case MessageType::SetFocus:
    case MessageType::KillFocus: InvalidateRect(nullptr); return;
    default: break;
    }
    DefaultHandling(msg);
}

void CListBox::paint(platform::DeviceContext& dc)
{
    const Rect c = getClientRect();
    dc.fillRect(c, kWindowPixel);
    dc.frameRect(c, kFramePixel);
    const int32_t h = itemHeight();
    const Rect inner{c.left + 1, c.top + 1, c.right - 1, c.bottom - 1};
    // Goes on to the bottom frame line, so a last row that fits only in part is drawn too, cut at
    // the inner edge, though visibleRows does not count it.
    for (int32_t i = top_, y = 1; i < count() && y < c.bottom - 1; ++i, y += h)
    {
        const Rect row{inner.left, y, inner.right, std::min(y + h, inner.bottom)};
        const bool sel = i == selected_;
        if (sel)
            dc.fillRect(row, kSelectionPixel);
        if (face_)
            dc.drawTextLine(items_[(size_t)i], {row.left + 2, y}, *face_,
                            sel ? kSelectedTextPixel : kWindowTextPixel, platform::TextAlign::Left, &row);
        if (sel && hasFocus())
            DrawFocusRect(dc, row);
    }
}

} // namespace qx
