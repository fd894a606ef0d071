/*
 * Draws a titled group box by cutting corners, edge strips and line caps out of one skin image.
 * Open fetches the image and derives the layout from its sizes; paint works from both, so nothing
 * shows before Open has succeeded. Painting and hit testing lower the top edge by the same
 * font-based amount, which keeps the pressable band in step with the drawn line. Title changes
 * only ask for a repaint.
 */
#include "qx_vst/panel/frames/panel_box.h"

#include <algorithm>

#include "qx_vst/panel/anim_bitmap.h"
#include "qx_vst/panel/fonts/skin_fonts.h"
#include "qx_vst/panel/skin.h"

namespace qx {

struct CPanelBoxWnd::Lines
{
    ImageRef image;
};

// An image of 20 x 20 with a 16 x 16 frame and caps of 2 gives corners of 8, strips 4 thick and
// edge steps of 16 - 4 = 12; it is valid because 16 <= 20 - 4.
PanelBoxLayout MakePanelBoxLayout(int32_t imageWidth, int32_t imageHeight, int32_t frameWidth,
                                  int32_t frameHeight, int32_t lineEndLength)
{
    PanelBoxLayout l;
    l.fw = frameWidth;
    l.fh = frameHeight;
    l.hw = frameWidth / 2;
    l.hh = frameHeight / 2;
    l.lw = imageWidth - frameWidth;
    l.L = lineEndLength;
    // Every source part inside the image, and every edge step at least one
    // pixel (a zero step would never end the loop).
    l.valid = l.hw >= 1 && l.hh >= 1 && l.lw >= 1 && l.L >= 0 && l.fw - 2 * l.L >= 1 && l.fh - 2 * l.L >= 1 &&
              l.fh <= imageHeight - l.lw;
    return l;
}

CPanelBoxWnd::CPanelBoxWnd()
{
    flags_ = VF_KEEP_WIDTH | VF_FILL | VF_KEEP_HEIGHT | VF_OWNED | VF_REPAINT_ON_SELECT | VF_FILL_ROW;
    text_.Connect(this, 0, new GuiPinUpdateDelegate_C(this, 0));
}

// Defined here because unique_ptr needs the complete Lines type to delete it.
CPanelBoxWnd::~CPanelBoxWnd() = default;

std::wstring CPanelBoxWnd::getText() const { return text_.getValue(); }

void CPanelBoxWnd::Open()
{
    SkinInfo* skin = getSkin();
    auto lines = std::make_unique<Lines>();
    if (skin)
        lines->image = skin->getImageRef(L"lines", kImageColour);
    // The old image goes before the check, so reopening under a skin without one leaves nothing to
    // paint.
    lines_.reset();
    if (!lines->image)
        return; // no image, no box
    const CAnimBitmap& img = *lines->image.get();
    layout_ = MakePanelBoxLayout(img.getWidth(), img.getHeight(), img.getFrameWidth(), img.getFrameHeight(),
                                 img.getSegmentCount());
    lines_ = std::move(lines);
    CPaintObject::Open();
}

namespace {

int32_t QuarterFontHeight(SkinInfo* skin)
{
    return FontCache::Instance().getTextSize(FontInfoOf(skin, L"panel_group")).cy / 4;
}

} // namespace

void CPanelBoxWnd::paint(platform::DeviceContext& dc)
{
    if (!lines_ || !lines_->image || !layout_.valid)
        return;
    const CAnimBitmap& img = *lines_->image.get();
    const PanelBoxLayout& l = layout_;
    SkinInfo* skin = getSkin();
    const int32_t dy = QuarterFontHeight(skin);
    const int32_t i = l.lw / 2;
    const Rect c = getClientRect();
    const Rect R{c.left + i, c.top + i + 2 * dy, c.right - i, c.bottom - i};
    // Right and bottom corners are taken from the frame's far edge, so an
    // even frame size keeps them inside the corner area.
    const int32_t cx = l.fw - l.hw, cy = l.fh - l.hh;
    img.DrawFrame(dc, R.left, R.top, l.hw, l.hh, 0, 0);
    img.DrawFrame(dc, R.right - l.hw, R.top, l.hw, l.hh, cx, 0);
    img.DrawFrame(dc, R.left, R.bottom - l.hh, l.hw, l.hh, 0, cy);
    img.DrawFrame(dc, R.right - l.hw, R.bottom - l.hh, l.hw, l.hh, cx, cy);

    const int32_t edgeStep = l.fw - 2 * l.L;
    int32_t x = R.left + l.hw;
    const std::wstring text = getText();
    if (!text.empty())
    {
        // The title breaks the top edge: with R.left 0, hw 8 and L 2 the left cap covers 8 to 10,
        // the text starts at 12, and a title 30 wide puts the right cap at 44 and the rest of the
        // edge at 46.
        img.DrawFrame(dc, x, R.top, l.L, l.lw, l.fw - l.L, l.fh);
        const SkinFontSelector font(skin, L"panel_group");
        const int32_t textLeft = R.left + l.hw + 2 * l.L;
        int32_t textWidth = 0;
        if (font.font)
        {
            dc.drawTextLine(text, {textLeft, c.top}, *font.font, platform::PixelFromColorRef(font.textColour));
            textWidth = font.font->measure(text).width;
        }
        x = textLeft + textWidth + l.L;
        // The clamp keeps the cap off the right corner, while x itself stays unclamped, so an
        // overlong title leaves no top edge to draw.
        img.DrawFrame(dc, std::min(x, R.right - l.hw - l.L), R.top, l.L, l.lw, 0, l.fh);
        x += l.L;
    }
    // Source columns start at L to skip the caps, and min cuts the last piece off at the corner.
    for (; x < R.right - l.hw; x += edgeStep)
        img.DrawFrame(dc, x, R.top, std::min(edgeStep, R.right - l.hw - x), l.lw, l.L, l.fh);
    for (x = R.left + l.hw; x < R.right - l.hw; x += edgeStep)
        img.DrawFrame(dc, x, R.bottom - l.lw, std::min(edgeStep, R.right - l.hw - x), l.lw, l.L, l.fh);
    const int32_t sideStep = l.fh - 2 * l.L;
    for (int32_t y = R.top + l.hh; y < R.bottom - l.hh; y += sideStep)
    {
        const int32_t h = std::min(sideStep, R.bottom - l.hh - y);
        img.DrawFrame(dc, R.right - l.lw, y, l.lw, h, l.fw, l.L);
        img.DrawFrame(dc, R.left, y, l.lw, h, l.fw, l.L);
    }
}

bool CPanelBoxWnd::ContainsPoint(int32_t x, int32_t y)
{
    const Rect c = getClientRect();
    if (!c.contains({x, y}))
        return false;
    const int32_t dy = QuarterFontHeight(getSkin());
    // With strips 4 thick the band is 8 wide, and 2 * dy deeper at the top, where the title sits.
    const int32_t m = layout_.lw + 4;
    const Rect inner{c.left + m, c.top + m + 2 * dy, c.right - m, c.bottom - m};
    return !inner.contains({x, y});
}

Size CPanelBoxWnd::getPreferredSize(int32_t maxWidth, int32_t maxHeight)
{
    return clampSize(maxWidth, maxHeight, 100, 60, 16, 16);
}

void CPanelBoxWnd::OnNotify(Notifier* source, int code, void* data)
{
    if (code == NOTIFY_CAPTION)
    {
        Invalidate();
        return;
    }
    CPaintObject::OnNotify(source, code, data);
}

void CPanelBoxWnd::OnGuiPinValueChanged(int index, int /*voice*/)
{
    if (index == 0)
        Invalidate();
}

} // namespace qx
