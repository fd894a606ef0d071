/*
 * Keeps a text, a style word and two colours and draws them as one line. Changes to text, colours
 * or style are stored and followed by Invalidate; paint then reads them afresh and looks the font
 * up by category each time. Open settles the text colour from the skin, and getPreferredSize
 * measures with the same category font that paint uses.
 */
#include "qx_vst/panel/labels/text_label.h"

#include "qx_vst/panel/fonts/skin_fonts.h"

namespace qx {

CMyTextLabel::CMyTextLabel(const std::wstring& text, const Rect& rect, bool transparent)
{
    style_ = transparent ? LS_TRANSPARENT : 0;
    text_ = text;
    rect_ = rect;
}

void CMyTextLabel::OnNotify(Notifier* source, int code, void* data)
{
    CPaintObject::OnNotify(source, code, data);
    // Code 8 may have deleted this node; only 10 touches it afterwards.
    if (code == NOTIFY_CAPTION && data)
        setText(*static_cast<const std::wstring*>(data));
}

void CMyTextLabel::Open()
{
    // Once another colour is in place it stays, so a later font category changes the face only.
    // White set through setTextColour before Open equals the marker and is replaced too.
    if (textColour_ == kLabelCategoryColour)
        textColour_ = (uint32_t)FontInfoOf(getSkin(), category_).textColour & 0xFFFFFF;
    CPaintObject::Open();
}

Size CMyTextLabel::getPreferredSize(int32_t /*maxWidth*/, int32_t /*maxHeight*/)
{
    const SkinFontSelector font(getSkin(), category_);
    Size s{};
    // Without a font the size stays 0 by 0.
    if (font.font)
    {
        // An empty label keeps the width of one space, so it can be found.
        const platform::TextMetrics m = font.font->measure(text_.empty() ? L" " : text_);
        s = {m.width, m.height()};
    }
    storedSize_ = s;
    return s;
}

void CMyTextLabel::paint(platform::DeviceContext& dc)
{
    const SkinFontSelector font(getSkin(), category_);
    const Rect client = getClientRect();
    // Comes before the font test, so an opaque label still shows its background when no font is
    // found.
    if (!(style_ & LS_TRANSPARENT))
        dc.fillRect(client, platform::PixelFromColorRef(backgroundColour_));
    if (!font.font)
        return;
    platform::TextAlign align = platform::TextAlign::Left;
    int32_t x = 0;
    // x is the anchor for the alignment: a label 100 pixels wide centres at 50 and right-aligns at
    // 100. LS_CENTRED wins when both bits are set.
    if (style_ & LS_CENTRED)
    {
        align = platform::TextAlign::Centre;
        x = client.width() / 2;
    }
    else if (style_ & LS_RIGHT)
    {
        align = platform::TextAlign::Right;
        x = client.width();
    }
    dc.drawTextLine(text_, {x, 0}, *font.font, platform::PixelFromColorRef(textColour_), align, &client);
}

void CMyTextLabel::OnValueChanged()
{
    if (IWatchedParameter* p = getWatchedParameter())
        setText(p->getDisplayText());
}

void CMyTextLabel::setText(const std::wstring& text)
{
    text_ = text;
    Invalidate();
}

void CMyTextLabel::setBackgroundColour(uint32_t colour)
{
    backgroundColour_ = colour;
    Invalidate();
}

void CMyTextLabel::setTextColour(uint32_t colour)
{
    textColour_ = colour;
    Invalidate();
}

void CMyTextLabel::setStyleBit(uint32_t bit, bool on)
{
    style_ = on ? (style_ | bit) : (style_ & ~bit);
    Invalidate();
}

void CMyTextLabel::setCentred(bool on) { setStyleBit(LS_CENTRED, on); }

void CMyTextLabel::setTransparent(bool on) { setStyleBit(LS_TRANSPARENT, on); }

} // namespace qx
