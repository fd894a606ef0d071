/*
 * Draws an attached text inside a box, wrapped anew at every paint, and opens an editor on the
 * same variables. A mouse release or Enter leads to BeginEdit, which adds a CMyEdit2 as owned
 * child and attaches its controls to the label's variables. Text edited there therefore needs no
 * copying back: a changed control reaches OnControlValueChanged, which asks for a repaint. The
 * preferred size comes from a fixed sample, not from the text.
 */
#include "qx_vst/panel/labels/text_label2.h"

#include <algorithm>

#include "qx_vst/document/objects/doc_ob.h"
#include "qx_vst/panel/fonts/skin_fonts.h"
#include "qx_vst/panel/subcontrols/edit_box.h"

namespace qx {

// The result has at least one line, since even an empty text gives one empty string. The width is
// ignored when multiLine is false.
std::vector<std::wstring> WrapLabelText(const std::wstring& text, int32_t width, bool multiLine,
                                        const std::function<int32_t(const std::wstring&)>& measure)
{
    std::vector<std::wstring> lines;
    if (!multiLine)
    {
        // One line: line breaks are not drawn.
        std::wstring one;
        // Breaks are dropped without a space in their place: "a\nb" becomes "ab".
        for (wchar_t c : text)
            if (c != L'\r' && c != L'\n')
                one += c;
        lines.push_back(one);
        return lines;
    }
    std::wstring paragraph;
    auto wrap = [&](const std::wstring& p) {
        std::wstring line;
        size_t i = 0;
        // The test is <= so that an empty paragraph still runs once and yields an empty line,
        // which keeps blank lines visible. A trailing space gives a last empty word in the same
        // way.
        while (i <= p.size())
        {
            const size_t space = p.find(L' ', i);
            const size_t end = space == std::wstring::npos ? p.size() : space;
            const std::wstring word = p.substr(i, end - i);
            const std::wstring candidate = line.empty() ? word : line + L' ' + word;
            // A candidate exactly as wide as the box still fits. With 10 pixels per character and
            // width 70, "one two three" keeps "one two" (70), finds the whole text too wide (130),
            // and so gives "one two" and "three".
            if (!line.empty() && measure(candidate) > width)
            {
                lines.push_back(line);
                line = word; // a word wider than a line stands alone
            }
            else
            {
                line = candidate;
            }
            if (space == std::wstring::npos)
                break;
            i = space + 1;
        }
        lines.push_back(line);
    };
    for (size_t i = 0; i < text.size(); ++i)
    {
        const wchar_t c = text[i];
        if (c == L'\r' || c == L'\n')
        {
            // Skips the second half of "\r\n", which would otherwise count as another break and
            // add an empty line.
            if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')
                ++i;
            wrap(paragraph);
            paragraph.clear();
            continue;
        }
        paragraph += c;
    }
    // The last paragraph has no break after it, so it is wrapped here. A text ending in a break
    // gets a final empty line: "a\n" gives "a" and "".
    wrap(paragraph);
    return lines;
}

CMyTextLabel2::CMyTextLabel2() : style_(this), text_(this), multiLine_(this)
{
    flags_ = VF_KEEP_WIDTH | VF_FILL | VF_KEEP_HEIGHT | 0x80 | VF_OWNED;
}

// Must run in this destructor: by the time a base destructor runs, editor_ is gone and virtual
// calls no longer reach this class's createChildIterator.
CMyTextLabel2::~CMyTextLabel2() { DeleteOwnedChildren(); }

CMyEdit2* CMyTextLabel2::getEditor() const { return dynamic_cast<CMyEdit2*>(editor_); }

Size CMyTextLabel2::getMinimumSize()
{
    std::shared_ptr<const platform::FontFace> face =
        FontCache::Instance().getFont(FontInfoByNumber(getSkin(), style_.getValue()));
    platform::TextMetrics m{};
    // The sample sets the size, so typing a longer text does not make the label grow. Without a
    // face the measured size is 0 by 0.
    if (face)
        m = face->measure(L"8888.8");
    Size s{m.width, m.height()};
    // Room for the 3 pixel margin that paint leaves on each side.
    if (getViewKind() == kViewPanel)
        s = {s.cx + 6, s.cy + 6};
    return s;
}

Size CMyTextLabel2::getPreferredSize(int32_t maxWidth, int32_t /*maxHeight*/)
{
    Size s = getMinimumSize();
    if (flags_ & (VF_KEEP_WIDTH | VF_KEEP_HEIGHT))
    {
        // The floor of 10 wins over the maximum: with maxWidth 5 the width is still 10. The height
        // has the floor only.
        s.cx = std::max(10, std::min(s.cx, maxWidth));
        s.cy = std::max(10, s.cy);
    }
    storedSize_ = s;
    return s;
}

void CMyTextLabel2::paint(platform::DeviceContext& dc)
{
    const SkinFontSelector font = SkinFontSelector::SelectByNumber(getSkin(), style_.getValue());
    const Rect c = getClientRect();
    const Rect box{c.left + 3, c.top + 3, c.right - 3, c.bottom - 3};
    // A negative background colour means none, and whatever lies behind the label stays visible.
    if (font.info && font.info->backgroundColour >= 0)
        dc.fillRect(box, platform::PixelFromColorRef((uint32_t)font.info->backgroundColour));
    if (!font.font || box.isEmpty())
        return;
    const platform::FontFace& face = *font.font;
    const int32_t flags = font.info ? font.info->flags : 0;
    // Wrapping measures with the face that draws the lines, so the breaks match what appears.
    const auto lines = WrapLabelText(text_.getValue(), box.width(), multiLine_.getValue(),
                                     [&](const std::wstring& t) { return face.measure(t).width; });
    platform::TextAlign align = platform::TextAlign::Left;
    int32_t x = box.left;
    if (flags & kFontCentred)
    {
        align = platform::TextAlign::Centre;
        x = box.left + box.width() / 2;
    }
    else if (flags & kFontRight)
    {
        align = platform::TextAlign::Right;
        x = box.right;
    }
    const int32_t lh = std::max(1, face.height());
    const uint32_t rgb = platform::PixelFromColorRef(font.textColour);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        // A line is drawn if its top lies inside the box, even when its lower part does not fit.
        // With a box 40 high and lines of 16, the tops 0, 16 and 32 are drawn and 48 stops the
        // loop.
        const int32_t y = box.top + (int32_t)i * lh;
        if (y >= box.bottom)
            break;
        dc.drawTextLine(lines[i], {x, y}, face, rgb, align, &box);
    }
}

void CMyTextLabel2::DoChar(uint32_t ch, uint32_t repeat, uint32_t flags)
{
    if (ch == 13)
        BeginEdit();
    else
        CPaintObject::DoChar(ch, repeat, flags);
}

void CMyTextLabel2::DoLButtonDown(uint32_t keyFlags, int32_t x, int32_t y)
{
    // With the capture, the release comes here even when the pointer has left the label.
    SetCapture();
    CPaintObject::DoLButtonDown(keyFlags, x, y);
}

void CMyTextLabel2::DoLButtonUp(uint32_t /*keyFlags*/, int32_t x, int32_t y)
{
    if (getCaptureObject() != this)
        return;
    ReleaseCapture();
    // A press dragged off the label and released elsewhere opens nothing.
    if (getClientRect().contains({x, y}))
        BeginEdit();
}

void CMyTextLabel2::BeginEdit()
{
    if (editor_)
    {
        editor_->RequestFocus(0);
        return;
    }
    auto* editor = new CMyEdit2();
    // The editor is a child of the label, so its rect has the label's size but starts at 0, 0.
    editor->setRect(getRect().movedTo(0, 0));
    editor->setCloseOnKillFocus(true);
    // The editor edits the very values the label shows.
    if (generic_feature* v = text_.getVariable())
        editor->getTextControl().AttachTo(v);
    if (generic_feature* v = style_.getVariable())
        editor->getStyleControl().AttachTo(v);
    if (generic_feature* v = multiLine_.getVariable())
        editor->getMultiLineControl().AttachTo(v);
    AddOwnedChild(editor);
    editor->Open();
    if (!editor->hasWindow())
    {
        // No window to edit in (the label is not on an open panel).
        RemoveAndDelete(editor);
        return;
    }
    editor->RequestFocus(0);
}

bool CMyTextLabel2::getFeatureInfo(int32_t index, FeatureInfo& info)
{
    // Cleared first, so that nothing from an earlier index remains in fields a case does not set.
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
    case 2:
        info.name = L"Mode";
        info.datatype = DT_ENUM;
        info.listOrDefault = L"Normal,Read-Only";
        return true;
    case 3:
        info.name = L"Multiline";
        info.datatype = DT_BOOL;
        return true;
    default: return false;
    }
}

void CMyTextLabel2::OnControlValueChanged(generic_control* control)
{
    // A repaint is enough, because paint wraps the text and picks the font again. A change of
    // mode_ alters nothing that is drawn.
    if (control == &style_ || control == &text_ || control == &multiLine_)
        Invalidate();
}

} // namespace qx
