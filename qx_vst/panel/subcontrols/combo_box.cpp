/*
 * Shows the chosen entry of an enum list in a field and drops the full list as an overlay on the
 * window host. The list pin's text is parsed into items_, the value pin selects curSel_ among
 * them, and a user's choice goes back through ChooseItem, which writes the value pin. While
 * dropped, the list is also the host's input filter, so it handles keys and clicks before the
 * field does, and the field holds the capture to get the wheel. The list keeps no copy of the
 * entries but indexes its owner's items_, so it must be closed before they are rebuilt.
 */
#include "qx_vst/panel/subcontrols/combo_box.h"

#include <algorithm>
#include <cwctype>

#include "qx_vst/engine/text/enum_list.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/panel/context_menu.h"
#include "qx_vst/panel/fonts/skin_fonts.h"

namespace qx {

namespace {

using platform::MessageType;
using platform::WindowMessage;

constexpr int32_t kArrowWidth = 17;
constexpr uint32_t kListFramePixel = 0x646464;
constexpr int32_t kWheelRows = 3;
// Function key codes are consecutive, so F4 is F1 plus 3.
constexpr uint32_t VK_F4 = platform::VK_F1 + 3;

} // namespace

// --- ComboDropList ---

int32_t ComboDropList::visibleRows() const
{
    // The 2 is the frame's top and bottom line: a list 98 high with rows of 16 shows 96 / 16 = 6.
    // Close leaves rect_ as it was, so a closed list still tells the size it last had, and one
    // that was never opened gives 0.
    return std::max(0, (rect_.height() - 2) / std::max(1, rowHeight_));
}

void ComboDropList::Open(platform::WindowHost& host, const Rect& field, int32_t rowHeight)
{
    Close();
    const int32_t count = (int32_t)owner_.items_.size();
    rowHeight_ = std::max(1, rowHeight);
    // As many whole rows as fit the drop height, but no more than there are entries and at least
    // one. With rows of 16, (100 - 2) / 16 gives 6; three entries make it 3.
    const int32_t rows = std::clamp((kComboDropHeight - 2) / rowHeight_, 1, std::max(1, count));
    const int32_t height = rows * rowHeight_ + 2;
    const Size s = host.size();
    int32_t top = field.bottom;
    // Above the field when it would leave the surface below and fits above.
    if (top + height > s.cy && field.top - height >= 0)
        top = field.top - height;
    // Shifts the list left when its right edge would leave the surface: a field 120 wide at x 100
    // on a surface of 200 gives 80. The left edge wins when the field is wider than the surface.
    int32_t left = std::min(field.left, s.cx - field.width());
    left = std::max(0, left);
    rect_ = {left, top, left + std::max(1, field.width()), top + height};
    highlight_ = owner_.curSel_;
    top_ = 0;
    // Brings the current choice into view as the bottom row: entry 8 with 6 rows gives a top of 3.
    // It needs rect_ and rowHeight_ already set, because scrollTo clamps with visibleRows().
    scrollTo(highlight_ - rows + 1 > 0 ? highlight_ - rows + 1 : 0);
    pressInside_ = false;
    host_ = &host;
    host.addOverlay(this);
    host.setInputFilter(this);
}

void ComboDropList::Close()
{
    if (!host_)
        return;
    platform::WindowHost* host = host_;
    // Cleared before the calls below, because giving up the capture can bring the owner's
    // CaptureChanged handler back here; that nested call then returns at once. It also makes
    // closing a closed list harmless.
    host_ = nullptr;
    host->removeOverlay(this);
    // A filter that has replaced this one in the meantime is left in place.
    if (host->inputFilter() == this)
        host->setInputFilter(nullptr);
    if (owner_.hasWindow() && owner_.hasCapture())
        platform::Window::ReleaseCapture(host);
    owner_.Invalidate();
}

void ComboDropList::invalidate()
{
    if (host_)
        host_->InvalidateScreen(rect_);
}

void ComboDropList::scrollTo(int32_t top)
{
    const int32_t count = (int32_t)owner_.items_.size();
    // The last entry never rises above the bottom row: 10 entries in 6 rows allow tops 0 to 4, and
    // a list that fits stays at 0.
    top_ = std::clamp(top, 0, std::max(0, count - visibleRows()));
    invalidate();
}

// Moves the highlight and scrolls just far enough to show it: with top 0 and 6 rows, going to
// entry 6 makes the top 1. Callers may pass an index beyond either end, such as one before the
// first; it is clamped, not wrapped.
void ComboDropList::setHighlight(int32_t index)
{
    const int32_t count = (int32_t)owner_.items_.size();
    if (count == 0)
        return;
    index = std::clamp(index, 0, count - 1);
    highlight_ = index;
    if (index < top_)
        scrollTo(index);
    else if (index >= top_ + visibleRows())
        scrollTo(index - visibleRows() + 1);
    invalidate();
}

// The entry under a point, or -1 outside the list or below the last entry. The clamp makes the
// frame's bottom line count as the last row: in a list 98 high with rows of 16, offset 97 gives
// row 6, which becomes 5.
int32_t ComboDropList::itemAt(Point screen) const
{
    if (!rect_.contains(screen))
        return -1;
    const int32_t row = (screen.y - rect_.top - 1) / rowHeight_;
    const int32_t index = top_ + std::clamp(row, 0, std::max(0, visibleRows() - 1));
    return index < (int32_t)owner_.items_.size() ? index : -1;
}

void ComboDropList::PaintOverlay(platform::DeviceContext& dc)
{
    const Rect r = rect_.movedTo(0, 0);
    dc.fillRect(r, kWindowPixel);
    dc.frameRect(r, kListFramePixel);
    std::shared_ptr<const platform::FontFace> face = FontCache::Instance().getFont(owner_.fontInfo());
    const int32_t rows = visibleRows();
    const int32_t count = (int32_t)owner_.items_.size();
    const Rect inner{1, 1, r.right - 1, r.bottom - 1};
    const bool scrolls = count > rows;
    // Leaves 4 pixels on the right for the 3-pixel scroll bar and a gap.
    const int32_t textRight = scrolls ? inner.right - 4 : inner.right;
    for (int32_t i = 0; i < rows && top_ + i < count; ++i)
    {
        const int32_t index = top_ + i;
        const Rect row{inner.left, inner.top + i * rowHeight_, textRight, inner.top + (i + 1) * rowHeight_};
        const bool lit = index == highlight_;
        if (lit)
            dc.fillRect(row, kSelectionPixel);
        if (face)
        {
            const int32_t y = row.top + (rowHeight_ - face->height()) / 2;
            dc.drawTextLine(owner_.items_[(size_t)index].text, {row.left + 2, y}, *face,
                            lit ? kSelectedTextPixel : kWindowTextPixel, platform::TextAlign::Left, &row);
        }
    }
    if (scrolls)
    {
        // A thin bar showing which part of the list is in view.
        const int32_t track = inner.height();
        // The bar's share of the track equals the visible share of the entries. For 10 entries, 6
        // rows and a track of 96 it is 57 high; at the last top, 4, it starts at 1 + 39 = 40 and
        // ends exactly at the inner bottom, 97.
        const int32_t h = std::max(4, (int32_t)((int64_t)track * rows / count));
        const int32_t y = inner.top + (int32_t)((int64_t)(track - h) * top_ / std::max(1, count - rows));
        dc.fillRect({inner.right - 3, inner.top, inner.right, inner.bottom}, kFacePixel);
        dc.fillRect({inner.right - 3, y, inner.right, y + h}, kShadowPixel);
    }
}

bool ComboDropList::FilterMouse(platform::MessageType type, Point screen, uint32_t /*keyFlags*/)
{
    // The owner can lose its window while the list is still registered; the list then withdraws
    // and lets the message pass.
    if (!owner_.hasWindow())
    {
        Close();
        return false;
    }
    switch (type)
    {
    case MessageType::LButtonDown:
    case MessageType::RButtonDown:
        if (rect_.contains(screen))
        {
            // A press only moves the highlight; the choice is made on release, so the pointer can
            // still slide to another entry.
            pressInside_ = true;
            if (int32_t i = itemAt(screen); i >= 0)
                setHighlight(i);
            return true;
        }
        // A press anywhere else closes the list and does nothing more.
        Close();
        // Swallowing the press matters on the field itself: its own handler toggles the list and
        // would drop it again at once.
        return true;
    case MessageType::MouseMove:
        if (int32_t i = itemAt(screen); i >= 0 && i != highlight_)
            setHighlight(i);
        return true;
    case MessageType::LButtonUp:
    case MessageType::RButtonUp:
    {
        pressInside_ = false;
        const int32_t i = itemAt(screen);
        if (i < 0)
            return true; // the release of the click that opened the list
        // Closed before the choice is written, since the write can run handlers that refill the
        // entries this list draws from.
        Close();
        owner_.ChooseItem(i);
        return true;
    }
    case MessageType::MouseWheel:
    case MessageType::MouseHWheel: return false; // reaches the combo box through its capture, with its delta
    default: return true;
    }
}

bool ComboDropList::FilterKey(platform::MessageType type, uint32_t key, uint32_t /*flags*/)
{
    if (!owner_.hasWindow())
    {
        Close();
        return false;
    }
    // Tab (9) passes on to the field, which handles it in its Char case; other characters are
    // swallowed, so typing does not select by first letter while the list is down.
    if (type == MessageType::Char)
        return key != 9;
    if (type != MessageType::KeyDown)
        return key != platform::VK_TAB;
    const int32_t rows = std::max(1, visibleRows());
    switch (key)
    {
    // Here the arrows only move the highlight, and the value pin is written on Enter or Tab. In
    // the closed field, OnKey chooses at once.
    case platform::VK_UP:
    case platform::VK_LEFT: setHighlight(highlight_ < 0 ? 0 : highlight_ - 1); return true;
    case platform::VK_DOWN:
    case platform::VK_RIGHT: setHighlight(highlight_ + 1); return true;
    // A page is one row less than the view, so one row stays in common: with 6 rows, Page Down
    // takes entry 2 to 7.
    case platform::VK_PRIOR: setHighlight(highlight_ - rows + 1); return true;
    case platform::VK_NEXT: setHighlight(highlight_ + rows - 1); return true;
    case platform::VK_HOME: setHighlight(0); return true;
    case platform::VK_END: setHighlight((int32_t)owner_.items_.size() - 1); return true;
    case platform::VK_RETURN:
    {
        const int32_t chosen = highlight_;
        Close();
        if (chosen >= 0)
            owner_.ChooseItem(chosen);
        return true;
    }
    case platform::VK_TAB:
        // The list closes with the highlighted choice and the focus moves on.
        {
            const int32_t chosen = highlight_;
            Close();
            if (chosen >= 0)
                owner_.ChooseItem(chosen);
            // Not swallowed, so the same key press still reaches the field after the choice is
            // made.
            return false;
        }
    case platform::VK_ESCAPE:
    // Leaves without a choice: the highlight is dropped and the pin keeps its value.
    case VK_F4: Close(); return true;
    default: return true;
    }
}

void ComboDropList::FilterCancelled() { Close(); }

// --- CMyComboBox3 ---

bool CMyComboBox3::getPinDescription(int index, std::wstring& name, int32_t& datatype)
{
    switch (index)
    {
    case kPinValue:
        name = L"Value";
        datatype = DT_INT;
        return true;
    case kPinList:
        name = L"List of Values";
        datatype = DT_TEXT;
        return true;
    case kPinStyle:
        name = L"Style";
        datatype = DT_TEXT;
        return true;
    default: return false;
    }
}

CMyComboBox3::CMyComboBox3() : drop_(*this)
{
    using Self = CMyComboBox3;
    flags_ = VF_FILL_ROW | VF_FOCUSABLE;
    // Only the value and list pins act on a change. The rest have no handler and are read when
    // needed: the style at Open, the menu items when a menu is built, the hint when asked for.
    value_.Connect(this, kPinValue, new GuiPinUpdateDelegate_A<Self>(this, &Self::OnValuePin));
    list_.Connect(this, kPinList, new GuiPinUpdateDelegate_A<Self>(this, &Self::OnListPin));
    style_.Connect(this, kPinStyle, nullptr);
    menuItems_.Connect(this, kPinMenuItems, nullptr);
    menuSelection_.Connect(this, kPinMenuSelection, nullptr);
    hint_.Connect(this, kPinHint, nullptr);
}

// Done while the owner is still whole, because closing the list uses the owner's window and
// capture. The list's own destructor then finds it closed.
CMyComboBox3::~CMyComboBox3() { drop_.Close(); }

const SkinFontInfo& CMyComboBox3::fontInfo()
{
    return FontInfoOf(getSkin(), isOpen() || hasWindow() ? openedStyle_ : style_.getValue());
}

void CMyComboBox3::Open()
{
    // Read before the window is made, because fontInfo() switches to openedStyle_ as soon as there
    // is a window.
    openedStyle_ = style_.getValue();
    if (!CreateControlWindow(kChildStyle | platform::WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST))
        return;
    BringToTop();
    // The entries come first, since SelectValue searches them.
    FillList();
    SelectValue();
    setFlag(VF_HAS_TIP, true);
    CVisualOb::Open();
    EnableToolTips(true);
}

void CMyComboBox3::Close()
{
    drop_.Close();
    CSubControl::Close();
}

Size CMyComboBox3::getPreferredSize(int32_t maxWidth, int32_t maxHeight)
{
    std::shared_ptr<const platform::FontFace> face =
        FontCache::Instance().getFont(FontInfoOf(getSkin(), style_.getValue()));
    platform::TextMetrics m{};
    if (face)
        m = face->measure(L"8888.8");
    return clampSize(m.width, m.height() + 4 * kSystemEdge, maxWidth, maxHeight, 4, 4);
}

void CMyComboBox3::FillList()
{
    // The list's highlight and top row are indices into the old entries, so it cannot stay open
    // across a refill. curSel_ is stale afterwards until SelectValue runs, which is why the
    // callers run both.
    drop_.Close();
    items_.clear();
    EnumListIterator it(list_.getValue());
    for (it.First(); !it.isDone() && items_.size() < kComboMaxItems; it.Next())
        items_.push_back({it.entryText(), it.value()});
}

// Finds the entry for the pin's value; with duplicates the first one wins. A value that is not
// listed shows the first entry but leaves the pin alone: with values 5, 10 and 20, a pin at 7
// shows 5 and stays 7. An empty list gives -1.
void CMyComboBox3::SelectValue()
{
    const int32_t v = value_.getValue();
    curSel_ = items_.empty() ? -1 : 0;
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].value == v)
        {
            curSel_ = (int32_t)i;
            break;
        }
    Invalidate();
}

void CMyComboBox3::OnValuePin() { SelectValue(); }

void CMyComboBox3::OnListPin()
{
    FillList();
    SelectValue();
}

void CMyComboBox3::ChooseItem(int32_t index)
{
    if (index < 0 || index >= (int32_t)items_.size())
        return;
    curSel_ = index;
    Invalidate();
    // The write may move the focus; a popup list must not go meanwhile.
    const bool close = closeOnKillFocus_;
    closeOnKillFocus_ = false;
    value_.setValue(items_[(size_t)index].value);
    // Asked after the write, because handlers run by it can close this box.
    if (hasWindow())
        platform::Window::SetFocus();
    closeOnKillFocus_ = close;
}

void CMyComboBox3::ShowDropDown(bool show)
{
    if (!show)
    {
        drop_.Close();
        return;
    }
    if (drop_.isOpen() || !hasWindow() || items_.empty())
        return;
    platform::WindowHost* host = getWnd().getHost();
    if (!host)
        return;
    std::shared_ptr<const platform::FontFace> face = FontCache::Instance().getFont(fontInfo());
    const Rect c = getClientRect();
    const Point o = getWnd().clientToScreen({0, 0});
    // The list is placed on the host's surface, so the field goes over in screen coordinates. A
    // row is the font's height plus 2, or 16 without a font.
    drop_.Open(*host, c.offset(o.x, o.y), (face ? face->height() : 14) + 2);
    // The wheel reaches the list through the capture.
    platform::Window::SetCapture();
    Invalidate();
}

void CMyComboBox3::AddContextMenuItems(ContextMenuBuilder& builder, int32_t x, int32_t y)
{
    CVisualOb::AddContextMenuItems(builder, x, y);
    EnumListIterator it(menuItems_.getValue());
    size_t n = 0;
    for (it.First(); !it.isDone() && n < kComboMaxItems; it.Next(), ++n)
        builder.AddVisualItem(this, it.value(), it.entryText(), 101, MENU_ITEM);
}

void CMyComboBox3::OnContextMenuCommand(int32_t id, int32_t x, int32_t y)
{
    if (id >= kComboMenuFirst && id <= kComboMenuLast)
    {
        // The pin takes the id's offset and goes straight back to 0, so picking the same entry
        // twice counts as two changes: id 41304 writes 3, then 0.
        menuSelection_.setValue(id - kComboMenuFirst);
        menuSelection_.setValue(0);
        return;
    }
    CVisualOb::OnContextMenuCommand(id, x, y);
}

void CMyComboBox3::OnKey(uint32_t key)
{
    const int32_t last = (int32_t)items_.size() - 1;
    if (last < 0)
        return;
    // A page is the number of rows the list last showed, or 5 if it was never dropped.
    const int32_t rows = std::max(1, drop_.visibleRows() > 0 ? drop_.visibleRows() : 5);
    switch (key)
    {
    case platform::VK_UP:
    case platform::VK_LEFT: ChooseItem(std::max(0, curSel_ - 1)); break;
    case platform::VK_DOWN:
    case platform::VK_RIGHT: ChooseItem(std::min(last, curSel_ + 1)); break;
    case platform::VK_PRIOR: ChooseItem(std::max(0, curSel_ - rows)); break;
    case platform::VK_NEXT: ChooseItem(std::min(last, curSel_ + rows)); break;
    case platform::VK_HOME: ChooseItem(0); break;
    case platform::VK_END: ChooseItem(last); break;
    case VK_F4: ShowDropDown(!drop_.isOpen()); break;
    default: break;
    }
}

void CMyComboBox3::OnMessage(WindowMessage& msg)
{
    switch (msg.type)
    {
    case MessageType::Paint:
        if (msg.dc)
            paint(*msg.dc);
        return;
    case MessageType::LButtonDown:
        RequestFocus(1);
        if (hasWindow())
            platform::Window::SetFocus();
        ShowDropDown(!drop_.isOpen());
        return;
    case MessageType::KeyDown: OnKey(msg.key); return;
    case MessageType::Char:
    {
        // The next entry starting with the typed letter, as the list does.
        const uint32_t ch = msg.key;
        if (ch >= 32 && !items_.empty())
        {
            const size_t n = items_.size();
            // Starts after the current entry and wraps round, trying the current one last, so
            // repeating a letter steps through its matches. With 4 entries and entry 2 chosen, the
            // order is 3, 0, 1, 2.
            for (size_t k = 1; k <= n; ++k)
            {
                const size_t i = ((size_t)std::max(0, curSel_) + k) % n;
                const std::wstring& t = items_[i].text;
                if (!t.empty() && std::towlower((wint_t)t[0]) == std::towlower((wint_t)ch))
                {
                    ChooseItem((int32_t)i);
                    break;
                }
            }
        }
        HandleTabKey(ch);
        return;
    }
    case MessageType::MouseWheel:
        if (drop_.isOpen())
        {
            // A delta of 120 is one notch and moves the view 3 rows up, from top 5 to 2; a
            // negative delta moves it down. Anything under a full notch divides to 0.
            drop_.scrollTo(drop_.getTopItem() - (msg.delta / 120) * kWheelRows);
            return;
        }
        DefaultHandling(msg);
        return;
    case MessageType::CaptureChanged:
        // Another window took the pointer: the list cannot follow it.
        drop_.Close();
        return;
    case MessageType::SetFocus: Invalidate(); return;
    case MessageType::KillFocus:
        drop_.Close();
        LoseTreeFocus();
        Invalidate();
        if (closeOnKillFocus_)
            RemoveLater();
        return;
    default: DefaultHandling(msg); return;
    }
}

void CMyComboBox3::paint(platform::DeviceContext& dc)
{
    const Rect c = getClientRect();
    dc.fillRect(c, kWindowPixel);
    dc.frameRect(c, kFramePixel);
    // In a box 100 wide the arrow covers 82 to 99. The max keeps its left edge inside the frame of
    // a very narrow box.
    const Rect arrow{std::max(c.left + 1, c.right - 1 - kArrowWidth), c.top + 1, c.right - 1, c.bottom - 1};
    dc.fillRect(arrow, kFacePixel);
    DrawButtonFrame(dc, arrow, drop_.isOpen());
    DrawDownArrow(dc, arrow, kWindowTextPixel);
    const Rect field{c.left + 2, c.top + 2, arrow.left - 1, c.bottom - 2};
    // While the list is down, it shows the highlight instead of the field.
    const bool lit = hasFocus() && !drop_.isOpen() && !isRemovalPending();
    if (lit)
        dc.fillRect(field, kSelectionPixel);
    // Covers an empty list (-1) and an index left over from a longer list; the field then stays
    // blank.
    if (curSel_ < 0 || curSel_ >= (int32_t)items_.size())
        return;
    std::shared_ptr<const platform::FontFace> face = FontCache::Instance().getFont(fontInfo());
    if (!face)
        return;
    const int32_t y = (c.height() - face->height()) / 2;
    dc.drawTextLine(items_[(size_t)curSel_].text, {field.left + 1, y}, *face,
                    lit ? kSelectedTextPixel : kWindowTextPixel, platform::TextAlign::Left, &field);
}

} // namespace qx
