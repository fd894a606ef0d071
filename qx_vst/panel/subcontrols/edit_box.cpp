/*
 * Implements text boxes drawn by the panel itself: a shared base does the editing, scrolling and
 * painting, and three boxes on top of it differ in where their text comes from and goes to. Mouse,
 * keys and characters become calls on edit_, which holds the text, caret and selection; an edit
 * that changes something sets modified_. Typing alone writes nothing back: the text leaves through
 * Commit when the focus is lost or the box closes with modified_ set. In the other direction, a
 * change of the value replaces the text and clears modified_, so it wins over typing not yet
 * committed.
 */
#include "qx_vst/panel/subcontrols/edit_box.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <unordered_map>

#include "qx_vst/document/objects/doc_ob.h"
#include "qx_vst/document/gui/generic_parameter.h"
#include "qx_vst/panel/fonts/skin_fonts.h"

namespace qx {

namespace {

using platform::MessageType;
using platform::WindowMessage;

// The text's left edge inside the border and the 1-pixel margin.
constexpr int32_t kTextLeft = 2;

// x of every position of the text within its line (the x resets after a
// '\n'). The face's advances are whole pixels and cairo's text path does
// not kern, so a line's width is the sum of its characters'.
std::vector<int32_t> CaretPositions(const std::wstring& text, const platform::FontFace* face)
{
    // Entry i is the x before character i, and one more entry gives the end of the text, so a
    // line's width is the entry at its end. With 6-pixel characters, "ab", a line break and "cd"
    // give 0, 6, 12, 0, 6, 12. Without a font all are 0.
    std::vector<int32_t> xs(text.size() + 1, 0);
    // Each different character is measured once per call, which keeps long texts cheap.
    std::unordered_map<wchar_t, int32_t> advance;
    int32_t x = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const wchar_t c = text[i];
        if (c == L'\n')
            x = 0;
        else if (face)
        {
            auto it = advance.find(c);
            if (it == advance.end())
                it = advance.emplace(c, face->measure(std::wstring(1, c)).width).first;
            x += it->second;
        }
        xs[i + 1] = x;
    }
    return xs;
}

// True only when the text starts with something that reads as a number but is not finite, such as
// "nan" or "1e999", which overflows to infinity. Text with no number at all gives false.
bool ParsesToNonFinite(const std::wstring& text)
{
    const wchar_t* s = text.c_str();
    wchar_t* end = nullptr;
    const double v = std::wcstod(s, &end);
    return end != s && !std::isfinite(v);
}

} // namespace

// --- CMyEditBase ---

CMyEditBase::CMyEditBase(bool multiLine) : edit_(multiLine) {}

void CMyEditBase::setWindowText(const std::wstring& text)
{
    // Leaves modified_ alone: a caller that loads the text from the value clears it itself, or the
    // box would commit text nobody typed.
    edit_.setText(text);
    scrollX_ = 0;
    scrollLine_ = 0;
    Invalidate();
}

void CMyEditBase::setReadOnly(bool on)
{
    setFlag(VF_GREYED, on);
    Invalidate();
}

Size CMyEditBase::getMinimumSize()
{
    // A width of -1 stands for the box's default; other negative numbers become 0. With 10
    // characters and a cell 7 wide, the result is 10 * 7 + 2 = 72.
    const int32_t chars = std::clamp(widthChars_ != -1 ? widthChars_ : defaultChars(), 0, 4096);
    const Size cell = FontCache::Instance().getTextSize(fontInfo());
    return {std::min<int32_t>(chars * cell.cx + 2, 32767), cell.cy};
}

bool CMyEditBase::OpenEditWindow(uint32_t style)
{
    // The read-only style is fixed when the window is made; later changes through setReadOnly act
    // through the flag alone.
    if (!CreateControlWindow(style | (isReadOnly() ? ES_READONLY : 0)))
        return false;
    EnableToolTips(true);
    return true;
}

void CMyEditBase::Close()
{
    // A box that goes while it holds typed text keeps it: the system tells
    // a focused window it loses the focus before destroying it.
    if (modified_ && hasWindow())
    {
        // Cleared before the write, so that a focus loss while the window closes finds nothing to
        // commit a second time. The text must go out before CSubControl::Close takes the window
        // down.
        modified_ = false;
        Commit();
    }
    CSubControl::Close();
}

void CMyEditBase::changed()
{
    modified_ = true; // EN_CHANGE
    keepCaretVisible();
    Invalidate();
}

// Applies one character to the text. Backspace is 8, and Enter (13) makes a line break only in a
// multi-line box; other control characters are dropped. Halves of surrogate pairs are refused,
// since one alone is no character. When nothing changed, such as a backspace that finds nothing to
// delete, modified_ stays as it was.
void CMyEditBase::TypeIntoWindow(uint32_t ch)
{
    if (isReadOnly())
        return;
    bool done = false;
    if (ch == 8)
        done = edit_.backspace();
    else if (ch == 13 && edit_.isMultiLine())
        done = edit_.insert(L"\n");
    else if (ch >= 32 && !(ch >= 0xD800 && ch <= 0xDFFF))
        done = edit_.insert(std::wstring(1, (wchar_t)ch));
    if (done)
        changed();
}

void CMyEditBase::OnKey(uint32_t key)
{
    platform::WindowHost* host = getWnd().getHost();
    // Without a host, both modifiers count as not pressed.
    const bool shift = host && host->isShiftDown();
    const bool control = host && host->isControlDown();
    switch (key)
    {
    case platform::VK_LEFT: edit_.left(shift); break;
    case platform::VK_RIGHT: edit_.right(shift); break;
    case platform::VK_UP: edit_.up(shift); break;
    case platform::VK_DOWN: edit_.down(shift); break;
    // A single-line box has no line to tell apart from the whole text, so plain Home and End act
    // there as with Ctrl.
    case platform::VK_HOME: edit_.home(shift, control || !edit_.isMultiLine()); break;
    case platform::VK_END: edit_.end(shift, control || !edit_.isMultiLine()); break;
    case platform::VK_DELETE:
        if (!isReadOnly() && edit_.deleteForward())
        {
            changed();
            // changed() has already scrolled and repainted.
            return;
        }
        break;
    default: return;
    }
    keepCaretVisible();
    Invalidate();
}

void CMyEditBase::OnFocusLost()
{
    dragging_ = false;
    LoseTreeFocus();
    if (modified_)
    {
        // Cleared first, because Commit can change the value and bring its new text back into this
        // box while the call is still running.
        modified_ = false;
        Commit();
    }
    Invalidate();
    if (closeOnKillFocus_)
        RemoveLater();
}

void CMyEditBase::OnMessage(WindowMessage& msg)
{
    switch (msg.type)
    {
    case MessageType::Paint:
        if (msg.dc)
            paint(*msg.dc);
        return;
    case MessageType::LButtonDown:
    {
        // The system's part: the focus (which selects all), then the caret
        // at the click; Shift extends the selection.
        platform::Window::SetFocus();
        platform::WindowHost* host = getWnd().getHost();
        edit_.moveTo(indexAt(msg.point), host && host->isShiftDown());
        dragging_ = true;
        // With the capture, moves outside the box still arrive, so a selection can be dragged past
        // the edge and the text scrolls along.
        platform::Window::SetCapture();
        keepCaretVisible();
        Invalidate();
        RequestFocus(1);
        return;
    }
    case MessageType::MouseMove:
        if (dragging_)
        {
            edit_.moveTo(indexAt(msg.point), true);
            keepCaretVisible();
            Invalidate();
        }
        return;
    case MessageType::LButtonUp:
        if (dragging_)
        {
            // Cleared before the capture is given up, so the drag is over whatever that call sets
            // off.
            dragging_ = false;
            if (hasCapture())
                platform::Window::ReleaseCapture(getWnd().getHost());
        }
        return;
    case MessageType::CaptureChanged: dragging_ = false; return;
    case MessageType::KeyDown: OnKey(msg.key); return;
    case MessageType::Char: OnTyped(msg.key); return;
    case MessageType::SetFocus:
        CWndOb::SetFocus();
        edit_.selectAll();
        keepCaretVisible();
        Invalidate();
        return;
    case MessageType::KillFocus: OnFocusLost(); return;
    default: DefaultHandling(msg); return;
    }
}

// The text position nearest to a point. It repeats the layout of paint (border, alignment offset
// and scrolling); a change in one must be made in the other, or clicks land beside the character
// they hit.
size_t CMyEditBase::indexAt(Point client)
{
    const SkinFontInfo& info = fontInfo();
    std::shared_ptr<const platform::FontFace> face = FontCache::Instance().getFont(info);
    const std::vector<int32_t> xs = CaretPositions(edit_.text(), face.get());
    const int32_t lh = face ? std::max(1, face->height()) : 1;
    const Rect c = getClientRect();
    size_t line = 0;
    if (edit_.isMultiLine())
    {
        const int32_t row = client.y < 1 ? -1 : (client.y - 1) / lh;
        line = (size_t)std::max<int64_t>(0, (int64_t)scrollLine_ + row);
    }
    const size_t start = edit_.startOfLine(line);
    const size_t end = edit_.lineEnd(start);
    const int32_t width = xs[end];
    const int32_t room = c.width() - 2 * kTextLeft;
    int32_t offset = 0;
    // Alignment applies only while the line is narrower than the box; a longer line starts at the
    // left and scrolls.
    if (width < room && alignment() == ES_CENTER)
        offset = (room - width) / 2;
    else if (width < room && alignment() == ES_RIGHT)
        offset = room - width;
    const int32_t x = client.x - kTextLeft - offset + scrollX_;
    size_t best = start;
    for (size_t i = start; i <= end; ++i)
        if (std::abs(xs[i] - x) < std::abs(xs[best] - x))
            best = i;
    return best;
}

// Scrolls by the least amount that shows the caret, so it has to run after each change of text or
// caret. It also pulls the view back when the line has become shorter.
void CMyEditBase::keepCaretVisible()
{
    std::shared_ptr<const platform::FontFace> face = FontCache::Instance().getFont(fontInfo());
    const std::vector<int32_t> xs = CaretPositions(edit_.text(), face.get());
    const Rect c = getClientRect();
    const int32_t room = std::max(1, c.width() - 2 * kTextLeft);
    const int32_t caretX = xs[edit_.caret()];
    const int32_t lineWidth = xs[edit_.lineEnd(edit_.caret())];
    // The extra pixel is for the caret at the line's end. With a room of 96 and a line of 120, the
    // limit is 25, which puts the caret at 95, the last visible column.
    scrollX_ = std::clamp(scrollX_, 0, std::max(0, lineWidth - room + 1));
    if (caretX - scrollX_ >= room)
        scrollX_ = caretX - room + 1;
    if (caretX < scrollX_)
        scrollX_ = caretX;
    if (edit_.isMultiLine() && face)
    {
        const int32_t lh = std::max(1, face->height());
        const int32_t rows = std::max(1, (c.height() - 2) / lh);
        const int32_t line = (int32_t)edit_.lineOf(edit_.caret());
        if (line < scrollLine_)
            scrollLine_ = line;
        if (line >= scrollLine_ + rows)
            scrollLine_ = line - rows + 1;
    }
    else
    {
        scrollLine_ = 0;
    }
}

void CMyEditBase::paint(platform::DeviceContext& dc)
{
    const Rect c = getClientRect();
    dc.fillRect(c, isReadOnly() ? kFacePixel : kWindowPixel);
    dc.frameRect(c, kFramePixel);
    std::shared_ptr<const platform::FontFace> face = FontCache::Instance().getFont(fontInfo());
    if (!face)
        return;
    const Rect inner{c.left + 1, c.top + 1, c.right - 1, c.bottom - 1};
    const std::wstring& text = edit_.text();
    const std::vector<int32_t> xs = CaretPositions(text, face.get());
    const int32_t lh = std::max(1, face->height());
    const int32_t room = c.width() - 2 * kTextLeft;
    const bool focused = hasFocus() && !isRemovalPending();
    // Without the focus both ends are 0; the clamps below turn that into an empty run, so no
    // selection is drawn.
    const size_t selA = focused ? edit_.selectionStart() : 0;
    const size_t selB = focused ? edit_.selectionEnd() : 0;
    // Several lines start under the border, while a single line is centred in the height.
    const int32_t top = edit_.isMultiLine() ? 1 : (c.height() - lh) / 2;
    const size_t lines = edit_.lineCount();
    for (size_t line = (size_t)scrollLine_; line < lines; ++line)
    {
        const int32_t y = top + (int32_t)(line - (size_t)scrollLine_) * lh;
        if (y >= inner.bottom)
            break;
        const size_t start = edit_.startOfLine(line);
        const size_t end = edit_.lineEnd(start);
        const int32_t width = xs[end];
        int32_t offset = 0;
        if (width < room && alignment() == ES_CENTER)
            offset = (room - width) / 2;
        else if (width < room && alignment() == ES_RIGHT)
            offset = room - width;
        const int32_t x0 = kTextLeft + offset - scrollX_;
        // Only the characters inside the box are drawn (a huge text costs
        // what shows); each run at its own pen position.
        size_t first = start;
        // Stops at the first character whose right edge reaches the box, so one cut by the left
        // edge is still drawn. The test against the line's end comes first, because positions
        // restart at 0 on the next line.
        while (first < end && x0 + xs[first + 1] < inner.left)
            ++first;
        size_t last = first;
        while (last < end && x0 + xs[last] < inner.right)
            ++last;
        auto run = [&](size_t a, size_t b, bool selected) {
            if (a >= b)
                return;
            if (selected)
                dc.fillRect({x0 + xs[a], y, x0 + xs[b], y + lh}, kSelectionPixel);
            dc.drawTextLine(text.substr(a, b - a), {x0 + xs[a], y}, *face,
                            selected ? kSelectedTextPixel : kWindowTextPixel, platform::TextAlign::Left,
                            &inner);
        };
        // Cuts the selection to the visible part, which leaves up to three runs: before, inside
        // and after it. With characters 10 to 40 showing and 5 to 20 selected, the first run is
        // empty, 10 to 20 is lit and 20 to 40 is plain.
        const size_t a = std::clamp(selA, first, last);
        const size_t b = std::clamp(selB, first, last);
        run(first, a, false);
        run(a, b, true);
        run(b, last, false);
        // The end counts as part of the line, so a caret just before a line break is drawn here;
        // the position after the break belongs to the next line.
        if (focused && edit_.caret() >= start && edit_.caret() <= end)
        {
            const int32_t cx = x0 + xs[edit_.caret()];
            if (cx >= inner.left && cx < inner.right)
                dc.fillRect({cx, std::max(y, inner.top), cx + 1, std::min(y + lh, inner.bottom)},
                            kWindowTextPixel);
        }
    }
}

// --- CMyEdit ---

CMyEdit::CMyEdit(int32_t datatype) : CMyEditBase(false), datatype_(datatype)
{
    flags_ = datatype == DT_TEXT ? (VF_FOCUSABLE | VF_FILL) : (VF_FOCUSABLE | VF_CENTRE_H);
}

const SkinFontInfo& CMyEdit::fontInfo() { return FontInfoOf(getSkin(), L"control_edit"); }

Size CMyEdit::getPreferredSize(int32_t /*maxWidth*/, int32_t /*maxHeight*/)
{
    Size s = getMinimumSize();
    if (getViewKind() == kViewStructure)
        s.cx = (s.cx + 2) & ~1;
    storedSize_ = s;
    return s;
}

void CMyEdit::Open()
{
    // Read-only is known before the window is made, so its style says it.
    OnMetaDataChanged();
    if (!OpenEditWindow(kChildStyle | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL))
        return;
    CVisualOb::Open();
    if (generic_parameter* p = generic_parameter::fromNotifier(getWatched()))
    {
        setWindowText(p->getValueText());
        modified_ = false;
    }
}

std::wstring CMyEdit::getHint()
{
    generic_parameter* p = generic_parameter::fromNotifier(getWatched());
    return p ? p->getHint() : std::wstring();
}

void CMyEdit::OnValueChanged()
{
    // Without a parameter the box keeps the text it has.
    if (generic_parameter* p = generic_parameter::fromNotifier(getWatched()))
    {
        setWindowText(p->getValueText());
        modified_ = false;
    }
}

void CMyEdit::OnMetaDataChanged()
{
    if (generic_parameter* p = generic_parameter::fromNotifier(getWatched()))
        setReadOnly(!p->isEditable());
}

void CMyEdit::Attach(Notifier* parameter)
{
    setFlag(VF_HAS_TIP, true);
    ParamWatcher::Attach(parameter);
    if (generic_parameter* p = generic_parameter::fromNotifier(parameter))
        datatype_ = p->getDatatype();
}

void CMyEdit::OnTyped(uint32_t ch)
{
    HandleTabKey(ch);
    // Enter and Tab never become text here; HandleTabKey has already had them.
    if (ch != 13 && ch != 9)
        TypeIntoWindow(ch);
}

void CMyEdit::Commit()
{
    generic_parameter* p = generic_parameter::fromNotifier(getWatched());
    if (!p)
        return;
    // A number the value cannot hold (NaN, infinity, 1e999) leaves the value
    // as it was; the box shows that value again.
    const bool numeric = datatype_ == DT_ENUM || datatype_ == DT_DOUBLE || datatype_ == DT_FLOAT;
    // Text that does not start with a number is not stopped here; setValueText decides what
    // becomes of it.
    if (numeric && ParsesToNonFinite(getWindowText()))
    {
        setWindowText(p->getValueText());
        return;
    }
    p->setValueText(getWindowText());
}

// --- CMyEdit2 ---

CMyEdit2::CMyEdit2() : CMyEditBase(false), text_(this), style_(this), multiLine_(this)
{
    flags_ = VF_FOCUSABLE | VF_FILL;
}

bool CMyEdit2::multiLineNow() const { return multiLine_.getValue(); }

const SkinFontInfo& CMyEdit2::fontInfo() { return FontInfoByNumber(getSkin(), style_.getValue()); }

void CMyEdit2::Open()
{
    // Read once, so that the window style and edit_ agree; a later change of the setting waits for
    // the next Open.
    const bool multi = multiLineNow();
    edit_.setMultiLine(multi);
    const uint32_t style = multi ? (kChildStyle | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_AUTOVSCROLL |
                                    ES_MULTILINE | ES_WANTRETURN)
                                 : (kChildStyle | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL);
    if (!OpenEditWindow(style))
        return;
    CVisualOb::Open();
    setWindowText(text_.getValue());
    // Loading the text is no edit, so closing an untouched box writes nothing.
    modified_ = false;
}

bool CMyEdit2::getFeatureInfo(int32_t index, FeatureInfo& info)
{
    // Reset first, so fields a feature does not set hold their defaults. An index past the last
    // feature returns false.
    info = FeatureInfo();
    switch (index)
    {
    case 0:
        info.name = L"Text";
        info.datatype = DT_TEXT;
        info.flags = 1;
        return true;
    case 1:
        info.name = L"Style";
        info.datatype = DT_ENUM;
        info.listOrDefault = kFontStyleList;
        return true;
    default: return false;
    }
}

void CMyEdit2::OnControlValueChanged(generic_control* control)
{
    // Changes of the style and multi-line controls do not touch the text.
    if (control != &text_)
        return;
    // With no window there is nothing to refresh, and Open reads the value anyway.
    if (hasWindow())
        setWindowText(text_.getValue());
    modified_ = false;
}

void CMyEdit2::OnTyped(uint32_t ch)
{
    // Enter is text in a multi-line box and skips HandleTabKey; Tab still goes there and is never
    // typed.
    if (ch == 13 && edit_.isMultiLine())
    {
        TypeIntoWindow(ch);
        return;
    }
    HandleTabKey(ch);
    if (ch != 13 && ch != 9)
        TypeIntoWindow(ch);
}

void CMyEdit2::Commit() { text_.setValue(getWindowText()); }

// --- CMyEdit3 ---

CMyEdit3::CMyEdit3() : CMyEditBase(false), text_(this), category_(this), multiLine_(this)
{
    flags_ = VF_FOCUSABLE | VF_FILL;
}

const SkinFontInfo& CMyEdit3::fontInfo() { return FontInfoOf(getSkin(), category_.getValue()); }

// Centring wins when a font has both flags. Hit-testing and painting ask again each time, while
// the window style takes the answer given at Open.
uint32_t CMyEdit3::alignment()
{
    const int32_t f = fontInfo().flags;
    if (f & kFontCentred)
        return ES_CENTER;
    if (f & kFontRight)
        return ES_RIGHT;
    return 0;
}

Size CMyEdit3::getPreferredSize(int32_t maxWidth, int32_t maxHeight)
{
    std::shared_ptr<const platform::FontFace> face = FontCache::Instance().getFont(fontInfo());
    // Stays zero when there is no font, which leaves the smallest size clampSize allows.
    platform::TextMetrics m{};
    if (face)
        m = face->measure(L"8888.8");
    return clampSize(m.width, m.height() + 2 * kSystemEdge, maxWidth, maxHeight, 4, 4);
}

void CMyEdit3::Open()
{
    const bool multi = multiLine_.getValue();
    edit_.setMultiLine(multi);
    const uint32_t style = (multi ? (kChildStyle | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_AUTOVSCROLL |
                                     ES_MULTILINE | ES_WANTRETURN)
                                  : (kChildStyle | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL)) |
                           alignment();
    if (!OpenEditWindow(style))
        return;
    CVisualOb::Open();
    setWindowText(text_.getValue());
    modified_ = false;
    BringToTop();
}

void CMyEdit3::OnControlValueChanged(generic_control* control)
{
    // Only the text control reloads the box, and doing so drops typing not yet committed.
    if (control != &text_)
        return;
    if (hasWindow())
        setWindowText(text_.getValue());
    modified_ = false;
}

void CMyEdit3::OnTyped(uint32_t ch)
{
    if (ch == 13 && edit_.isMultiLine())
    {
        TypeIntoWindow(ch);
        return;
    }
    HandleTabKey(ch);
    if (ch != 13 && ch != 9)
        TypeIntoWindow(ch);
}

// The value may come straight back through OnControlValueChanged, which then loads it as
// unmodified text.
void CMyEdit3::Commit() { text_.setValue(getWindowText()); }

} // namespace qx
