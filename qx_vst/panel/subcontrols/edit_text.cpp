/*
 * Keeps the text of an edit box as one flat string plus two indices, the caret and the anchor, and
 * turns key and mouse actions into changes of the three. New text enters through setText or
 * insert; both filter it with clean and cut it so that the whole stays within kMaxLength. Moves go
 * through moveTo or setSelection, which clamp to the text, and an edit leaves caret and anchor
 * equal. Lines are not stored: the line functions search or count '\n' afresh at each call.
 */
#include "qx_vst/panel/subcontrols/edit_text.h"

#include <algorithm>

namespace qx {

// "a\r\nb" becomes "a\nb" in a multi-line box and "ab" in a single-line one.
std::wstring EditText::clean(const std::wstring& s) const
{
    std::wstring out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i)
    {
        const wchar_t c = s[i];
        if (c == L'\r' || c == L'\n')
        {
            // One break for "\r\n"; a single line has none.
            if (c == L'\r' && i + 1 < s.size() && s[i + 1] == L'\n')
                ++i;
            if (multiLine_)
                out += L'\n';
            continue;
        }
        // Control characters and lone UTF-16 halves are not text.
        if ((c < 32 && c != L'\t') || (c >= 0xD800 && c <= 0xDFFF))
            continue;
        out += c;
    }
    return out;
}

void EditText::setText(const std::wstring& text)
{
    text_ = clean(text);
    if (text_.size() > kMaxLength)
        text_.resize(kMaxLength);
    caret_ = anchor_ = 0;
}

std::wstring EditText::selectedText() const
{
    return text_.substr(selectionStart(), selectionEnd() - selectionStart());
}

void EditText::setSelection(size_t anchor, size_t caret)
{
    anchor_ = std::min(anchor, text_.size());
    caret_ = std::min(caret, text_.size());
}

void EditText::moveTo(size_t pos, bool extend)
{
    caret_ = std::min(pos, text_.size());
    if (!extend)
        anchor_ = caret_;
}

bool EditText::insert(const std::wstring& s)
{
    std::wstring add = clean(s);
    const size_t a = selectionStart();
    const size_t b = selectionEnd();
    // The selected characters are about to go, so they count as free room: a full text with 10
    // characters selected still takes 10. The subtraction cannot wrap, since setText and insert
    // keep the text within kMaxLength.
    const size_t room = kMaxLength - (text_.size() - (b - a));
    if (add.size() > room)
        add.resize(room);
    // An empty insert still goes on when there is a selection; backspace and deleteForward rely on
    // this to remove it.
    if (add.empty() && a == b)
        return false;
    text_.replace(a, b - a, add);
    caret_ = anchor_ = a + add.size();
    return true;
}

bool EditText::backspace()
{
    if (hasSelection())
        return insert(L"");
    if (caret_ == 0)
        return false;
    text_.erase(caret_ - 1, 1);
    caret_ = anchor_ = caret_ - 1;
    return true;
}

bool EditText::deleteForward()
{
    if (hasSelection())
        return insert(L"");
    if (caret_ >= text_.size())
        return false;
    text_.erase(caret_, 1);
    return true;
}

void EditText::left(bool extend)
{
    if (!extend && hasSelection())
        moveTo(selectionStart(), false);
    else
        moveTo(caret_ > 0 ? caret_ - 1 : 0, extend);
}

void EditText::right(bool extend)
{
    if (!extend && hasSelection())
        moveTo(selectionEnd(), false);
    else
        moveTo(caret_ + 1, extend);
}

void EditText::home(bool extend, bool whole) { moveTo(whole ? 0 : lineStart(caret_), extend); }

void EditText::end(bool extend, bool whole) { moveTo(whole ? text_.size() : lineEnd(caret_), extend); }

void EditText::up(bool extend)
{
    if (!multiLine_)
        return;
    const size_t line = lineOf(caret_);
    if (line == 0)
    {
        moveTo(0, extend);
        return;
    }
    const size_t column = caret_ - lineStart(caret_);
    const size_t start = startOfLine(line - 1);
    moveTo(std::min(start + column, lineEnd(start)), extend);
}

void EditText::down(bool extend)
{
    if (!multiLine_)
        return;
    const size_t line = lineOf(caret_);
    if (line + 1 >= lineCount())
    {
        moveTo(text_.size(), extend);
        return;
    }
    // In "abcd\nxy" the caret at 4 has column 4; the lower line starts at 5 and ends at 7, so
    // min(9, 7) puts it at 7. The column is worked out from the caret each time, so going up again
    // lands at 2, not 4.
    const size_t column = caret_ - lineStart(caret_);
    const size_t start = startOfLine(line + 1);
    moveTo(std::min(start + column, lineEnd(start)), extend);
}

size_t EditText::lineCount() const { return 1 + (size_t)std::count(text_.begin(), text_.end(), L'\n'); }

size_t EditText::lineOf(size_t pos) const
{
    pos = std::min(pos, text_.size());
    return (size_t)std::count(text_.begin(), text_.begin() + (std::ptrdiff_t)pos, L'\n');
}

size_t EditText::lineStart(size_t pos) const
{
    pos = std::min(pos, text_.size());
    // The search starts before `pos`, so a caret standing on a '\n' belongs to the line which that
    // break ends: in "ab\ncd" position 2 gives 0 and position 3 gives 3. At 0, `pos - 1` would
    // wrap and search the whole text.
    const size_t nl = pos == 0 ? std::wstring::npos : text_.rfind(L'\n', pos - 1);
    return nl == std::wstring::npos ? 0 : nl + 1;
}

size_t EditText::lineEnd(size_t pos) const
{
    pos = std::min(pos, text_.size());
    const size_t nl = text_.find(L'\n', pos);
    return nl == std::wstring::npos ? text_.size() : nl;
}

size_t EditText::startOfLine(size_t line) const
{
    size_t pos = 0;
    for (size_t i = 0; i < line; ++i)
    {
        const size_t nl = text_.find(L'\n', pos);
        if (nl == std::wstring::npos)
            return text_.size();
        pos = nl + 1;
    }
    return pos;
}

} // namespace qx
