#pragma once
// The text, caret and selection of an edit box, without any window: what
// the keys and the mouse do to them. Positions are indices into the text
// (UTF-32 on Linux, so one index is one character); the selection runs
// between the anchor and the caret. Lines of a multi-line text are split
// at '\n'. GUI thread only.
#include <cstddef>
#include <string>

namespace qx {

class EditText
{
public:
    // Text beyond this many characters is cut, as the system's edit limits it.
    static constexpr size_t kMaxLength = 32767;

    explicit EditText(bool multiLine = false) : multiLine_(multiLine) {}

    // Replaces the text; "\r\n" and "\r" become '\n' (multi-line) or are
    // dropped (single line). The caret goes to the start, no selection.
    void setText(const std::wstring& text);
    const std::wstring& text() const { return text_; }
    size_t size() const { return text_.size(); }
    void setMultiLine(bool on) { multiLine_ = on; }
    bool isMultiLine() const { return multiLine_; }

    size_t caret() const { return caret_; }
    size_t anchor() const { return anchor_; }
    bool hasSelection() const { return caret_ != anchor_; }
    size_t selectionStart() const { return caret_ < anchor_ ? caret_ : anchor_; }
    size_t selectionEnd() const { return caret_ < anchor_ ? anchor_ : caret_; }
    std::wstring selectedText() const;
    // Both clamped to the text; npos means the end.
    void setSelection(size_t anchor, size_t caret);
    void selectAll() { setSelection(0, std::wstring::npos); }
    // The caret to `pos`; with `extend` the anchor stays.
    void moveTo(size_t pos, bool extend);

    // --- editing: true when the text changed ---
    // Replaces the selection by `s` (line breaks as in setText; characters
    // below 32 other than '\n' and '\t' are not inserted).
    bool insert(const std::wstring& s);
    bool backspace();
    bool deleteForward();

    // --- caret movement; `extend` keeps the anchor (Shift) ---
    // Without `extend` a selection collapses to its left or right end.
    void left(bool extend);
    void right(bool extend);
    // The start and end of the line (of the text when `whole`).
    void home(bool extend, bool whole = false);
    void end(bool extend, bool whole = false);
    // Multi-line only: the same column of the line above or below (or its end).
    void up(bool extend);
    void down(bool extend);

    // --- lines ---
    size_t lineCount() const;
    size_t lineOf(size_t pos) const;
    size_t lineStart(size_t pos) const;
    size_t lineEnd(size_t pos) const;
    // The start of line `line` (the end of the text past the last one).
    size_t startOfLine(size_t line) const;

private:
    std::wstring clean(const std::wstring& s) const;

    std::wstring text_;
    size_t caret_ = 0;
    size_t anchor_ = 0;
    bool multiLine_ = false;
};

} // namespace qx
