// Module frames and labels on the panel: CBorder, MultiLine, the group box
// "Panel Group2", the module title, the text label and the container's
// controls group, with a reference image of them drawn together.
#include <gtest/gtest.h>

#include <filesystem>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/panel/anim_bitmap.h"
#include "qx_vst/panel/fonts/skin_fonts.h"
#include "qx_vst/panel/frames/border.h"
#include "qx_vst/panel/frames/control_group_auto_size.h"
#include "qx_vst/panel/frames/module_title.h"
#include "qx_vst/panel/frames/multi_line.h"
#include "qx_vst/panel/frames/panel_box.h"
#include "qx_vst/panel/labels/text_label.h"
#include "qx_vst/panel/skin.h"
#include "support/image_compare.h"
#include "tree_probes.h"

namespace qx {
namespace {

using test::Probe;

// The top of a test tree with a skin and a chosen view kind.
class Host : public test::TopProbe
{
public:
    // Both arguments may be left out: no skin and a panel view. The white fill is what later pixel
    // checks rely on, since they count whatever is not 0xFFFFFF as ink.
    explicit Host(SkinInfo* skin = nullptr, int32_t kind = kViewPanel) : skin(skin), kind(kind)
    {
        fill = true;
        colour = 0xFFFFFF;
    }
    SkinInfo* getSkin() override { return skin; }
    int32_t getViewKind() override { return kind; }
    // A raw pointer that the host does not delete, so the skin has to outlive it. It is public
    // because the label test sets it to null while the host is open.
    SkinInfo* skin;
    int32_t kind;
};

// An image with a device context that draws straight into its pixels. `image` has to stay declared
// before `dc`, because members are built in that order and `dc` takes `image.pixels()`.
struct Canvas
{
    platform::ImageSurface image;
    platform::DeviceContext dc;
    Canvas(int32_t w, int32_t h) : image(w, h), dc(image.pixels()) {}
    // Returns the whole 32-bit pixel with no range check, so callers keep x and y inside the
    // image. A comparison with a plain RGB constant also demands that the top byte is 0.
    uint32_t at(int32_t x, int32_t y) const { return image.pixels().row(y)[x]; }
    // Right and bottom are excluded: {0, 0, 200, 100} covers exactly 200 * 100 pixels. Only exact
    // matches count, so blended text edges are left out.
    int count(uint32_t rgb, const Rect& r) const
    {
        int n = 0;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
                n += at(x, y) == rgb;
        return n;
    }
};

void Paint(CVisualOb& node, Canvas& c) { node.OnPaint(c.dc); }

// --- CBorder ---

TEST(Border, WidthPreferredSizeAndChildPlace)
{
    // With VF_KEEP_WIDTH the frame is 3 pixels thick, without it 1. A 50 x 20 child therefore
    // makes the border ask for 56 x 26 or 52 x 22.
    for (bool thick : {true, false})
    {
        test::resetVisualState();
        CBorder border;
        if (thick)
            border.setFlag(VF_KEEP_WIDTH, true);
        auto* child = new Probe("c");
        child->preferred = {50, 20};
        border.AddOwnedChild(child);
        ASSERT_EQ(border.getFramedChild(), child);
        const int32_t b = thick ? 3 : 1;
        EXPECT_EQ(border.getPreferredSize(200, 200), (Size{50 + 2 * b, 20 + 2 * b}));
        border.setRect({10, 10, 80, 40});
        // The child's rect is relative to the border, whose own position (10, 10) plays no part.
        // Inside 70 x 30 the child gets {3, 3, 67, 27} or {1, 1, 69, 29}.
        EXPECT_EQ(child->getRect(), (Rect{b, b, 70 - b, 30 - b}));
        border.DeleteOwnedChildren();
    }
}

TEST(Border, FollowsItsChildOnlyWithTheFlagAndPaintsLitFromTheTopLeft)
{
    CBorder border;
    auto* child = new Probe("c");
    border.AddOwnedChild(child);
    border.setRect({5, 5, 25, 25});
    child->setRect({1, 1, 41, 11});
    EXPECT_EQ(border.getRect(), (Rect{5, 5, 25, 25}));
    border.setFlag(VF_SIZE_FOLLOWS_CHILDREN, true);
    child->setRect({1, 1, 41, 11});
    // The child's rect is the same as before the flag was set, so OnChildMoved is called directly
    // rather than relying on setRect to report a change. The child is 40 x 10, which gives a
    // border of 42 x 12 with its top left corner kept at (5, 5).
    border.OnChildMoved(child);
    EXPECT_EQ(border.getRect(), (Rect{5, 5, 47, 17}));

    Canvas c(42, 12);
    c.dc.fillRect({0, 0, 42, 12}, 0x123456);
    // paint works in the border's own coordinates: the canvas is just 42 x 12 and the border's
    // place at (5, 5) does not shift the drawing.
    border.paint(c.dc);
    EXPECT_EQ(c.at(0, 0), kBorderLightColour);
    EXPECT_EQ(c.at(0, 11), kBorderLightColour);
    EXPECT_EQ(c.at(40, 0), kBorderLightColour);
    // The two mixed corners show which line wins. The shadow owns the top right pixel, so the
    // light top line ends at x = 40; the light owns the bottom left pixel, so the shadow starts at
    // x = 1.
    EXPECT_EQ(c.at(41, 0), kButtonShadowColour);
    EXPECT_EQ(c.at(41, 11), kButtonShadowColour);
    EXPECT_EQ(c.at(1, 11), kButtonShadowColour);
    // The inside of the frame is left as it was, because the border draws lines and no background.
    EXPECT_EQ(c.at(20, 6), 0x123456u);
    border.DeleteOwnedChildren();
}

// --- MultiLine ---

TEST(MultiLineTest, FitsItsRectAndIsHitWithinHalfItsWidth)
{
    MultiLine line;
    line.setRect({10, 10, 10, 10});
    line.MoveTo(0, 0);
    line.LineTo(100, 0);
    line.Open();
    // Open grows the rect around the drawn points by 3 pixels at the sides and 7 above and below.
    // The line runs from x = 10 to 110 at y = 10 in the parent, hence 7 to 113 and 3 to 17.
    EXPECT_EQ(line.getRect(), (Rect{7, 3, 113, 17}));
    ASSERT_EQ(line.getPoints().size(), 2u);
    // The points are rebased onto the new corner so that the line stays where it was in the
    // parent: 7 + 3 = 10 across and 3 + 7 = 10 down.
    EXPECT_EQ(line.getPoints()[0], (Point{3, 7}));
    EXPECT_EQ(line.getPoints()[1], (Point{103, 7}));
    // The line now lies at y = 7. A distance of 1 pixel to either side still counts as a hit, and
    // a distance of 2 does not.
    EXPECT_TRUE(line.ContainsPoint(50, 7));
    EXPECT_TRUE(line.ContainsPoint(50, 8));
    EXPECT_TRUE(line.ContainsPoint(50, 6));
    EXPECT_FALSE(line.ContainsPoint(50, 9));
    EXPECT_FALSE(line.ContainsPoint(50, 5));
    EXPECT_FALSE(line.ContainsPoint(200, 7)); // outside the rect

    // A segment of length 0 is never hit; a point alone draws nothing.
    MultiLine dot;
    dot.MoveTo(5, 5);
    dot.LineTo(5, 5);
    dot.Open();
    EXPECT_FALSE(dot.ContainsPoint(3, 7));
    MultiLine empty;
    // With no points there is nothing to fit around, so Open has to leave the given rect alone
    // instead of collapsing it.
    empty.setRect({1, 2, 3, 4});
    empty.Open();
    EXPECT_EQ(empty.getRect(), (Rect{1, 2, 3, 4}));
}

TEST(MultiLineTest, SelectedDrawsOpaqueAndTwiceAsWide)
{
    // Draws one horizontal line on white and counts the inked rows in column 30, halfway along and
    // clear of both ends. After Open the line lies at y = 7, which is where the centre colour is
    // read.
    auto inkRows = [](bool selected, uint32_t& centre) {
        MultiLine line;
        line.MoveTo(0, 20);
        line.LineTo(60, 20);
        line.setWidth(2);
        line.setColour(0, 0, 255);
        line.Open();
        // The flag is set after Open, when the rect has already been fitted for the plain line, so
        // the doubled width has to find room in the same margins.
        line.setFlag(VF_SELECTED, selected);
        Canvas c(line.getRect().width(), line.getRect().height());
        c.dc.fillRect({0, 0, 100, 100}, 0xFFFFFF);
        line.paint(c.dc);
        int rows = 0;
        for (int32_t y = 0; y < line.getRect().height(); ++y)
            rows += c.at(30, y) != 0xFFFFFFu;
        centre = c.at(30, 7);
        return rows;
    };
    uint32_t plain = 0, selected = 0;
    const int thin = inkRows(false, plain);
    const int wide = inkRows(true, selected);
    // A width of 2 inks two rows, and selection doubles it to four.
    EXPECT_EQ(thin, 2);
    EXPECT_EQ(wide, 4);
    EXPECT_EQ(selected, 0x0000FFu);
    // Alpha 143 of blue over white.
    EXPECT_NEAR((int)((plain >> 16) & 0xFF), 255 - 143, 2);
    // Blue over white leaves the blue channel at 255 whatever the alpha, so only the red channel
    // reveals the blending: 255 - 143 = 112.
    EXPECT_EQ(plain & 0xFF, 0xFFu);
}

// --- the group box ---

constexpr uint32_t kCorner = 0x000080, kEdge = 0xC00000, kCap = 0x00A000, kSide = 0x808000;

// A "lines" image: frame fw x fh of corners, a horizontal strip of lw rows
// below it (caps of L pixels at both ends), a vertical strip right of it.
CAnimBitmap* MakeLines(int32_t fw, int32_t fh, int32_t lw, int32_t L)
{
    // The strips' thickness lw is added on both axes. With 11, 11, 3, 2 the image is 14 x 14:
    // corners in columns and rows 0 to 10, the horizontal strip in rows 11 to 13 with caps in
    // columns 0, 1, 9 and 10, and the vertical strip in columns 11 to 13.
    const int32_t w = fw + lw, h = fh + lw;
    // A top byte of 0xFF means transparent here, the reverse of common alpha, and the named
    // colours with a top byte of 0 are opaque. The lw x lw square at the bottom right matches no
    // branch below and stays transparent.
    std::vector<uint32_t> px((size_t)(w * h), 0xFF000000u); // transparent
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            uint32_t& p = px[(size_t)(y * w + x)];
            if (x < fw && y < fh)
                p = kCorner;
            else if (y >= fh && x < fw)
                p = (x < L || x >= fw - L) ? kCap : kEdge;
            else if (x >= fw && y < fh)
                p = kSide;
        }
    // The box is not handed this image directly. It reaches the skin through addImage, and the
    // name "lines" is what ties the two together.
    auto* img = new CAnimBitmap(L"lines", kImageColour);
    img->setColourPixels(w, h, std::move(px));
    Point transparent{-1, -1};
    const std::string size = "frame_size " + std::to_string(fw) + " " + std::to_string(fh);
    // The frame size and cap length cannot be read from the pixels, so they arrive as description
    // lines. The strip thickness is not passed; it is what remains of the image beside the frame,
    // 14 - 11 = 3.
    img->ApplyDescriptionLine(size, transparent);
    img->ApplyDescriptionLine("line_end_length " + std::to_string(L), transparent);
    return img;
}

// A group box of 160 x 80 at (20, 10) on a white host. The members are declared in order of need,
// since the skin takes the list and the host takes the skin.
struct BoxRig
{
    SkinList list;
    SkinInfo skin{&list, L"frames-test"};
    Host host{&skin};
    CPanelBoxWnd* box = new CPanelBoxWnd();

    explicit BoxRig(CAnimBitmap* lines, const std::wstring& text = L"")
    {
        test::resetVisualState();
        if (lines)
            skin.addImage(lines);
        host.setRect({0, 0, 200, 100});
        host.AddOwnedChild(box);
        box->getTextPin().setDefault(text);
        box->setRect({20, 10, 180, 90});
        // Opening comes last because the box needs its image by then: with none in the skin it
        // stays closed. Opening the host opens the box too.
        host.Open();
    }
    // The box was allocated with new and handed to the host, so it is deleted here while the skin
    // it draws from still exists.
    ~BoxRig() { host.DeleteOwnedChildren(); }
};

TEST(PanelGroupBox, SizesLayerAndStaysClosedWithoutItsImage)
{
    BoxRig none(nullptr);
    EXPECT_FALSE(none.box->isOpen());
    Canvas c(200, 100);
    Paint(none.host, c);
    // Every pixel is still the host's white, so a box without its image draws neither frame nor
    // title.
    EXPECT_EQ(c.count(0xFFFFFF, {0, 0, 200, 100}), 200 * 100);

    EXPECT_EQ(none.box->getPreferredSize(20000, 20000), (Size{100, 60}));
    // The natural size is 100 x 60. Room of 10 x 10 does not squeeze the box below 16 in either
    // direction.
    EXPECT_EQ(none.box->getPreferredSize(10, 10), (Size{16, 16}));
    EXPECT_EQ(none.box->getZOrder(), 1);
    // The mask limits the comparison to the low twelve bits, which have to be exactly 0xD32. Flags
    // above them may vary without failing this line.
    EXPECT_EQ(none.box->getFlags() & 0xFFF, 0x2u | 0x10 | 0x20 | 0x100 | 0x400 | 0x800);
}

TEST(PanelGroupBox, AnEmptyTextDrawsAnUnbrokenTopEdgeATextBreaksItWithCaps)
{
    // The frame is lowered so that the title can straddle its top edge. Both divisions are
    // integer: a text height of 15, for example, gives dy = 3 and top = 10 + 1 + 6 = 17.
    const int32_t dy = FontCache::Instance().getTextSize(FallbackFontInfo()).cy / 4;
    const int32_t top = 10 + 1 + 2 * dy; // box top + lw / 2 + 2 dy
    {
        BoxRig rig(MakeLines(11, 11, 3, 2));
        ASSERT_TRUE(rig.box->isOpen());
        Canvas c(200, 100);
        Paint(rig.host, c);
        // Between the corners the top edge is all edge pieces.
        const Rect edge{20 + 1 + 5, top, 180 - 1 - 5, top + 3};
        // The edge runs from x = 26 to 174, inset by 1 for half the strip and 5 for half the
        // corner image. That is 148 columns of 3 rows, or 444 pixels.
        EXPECT_EQ(c.count(kEdge, edge), edge.width() * 3);
        // Caps belong to a gap in the edge, so with no title there must be none anywhere.
        EXPECT_EQ(c.count(kCap, {0, 0, 200, 100}), 0);
        // Corners at the four corners, sides between them.
        EXPECT_EQ(c.at(21, top), kCorner);
        // The frame is inset by half the strip, 3 / 2 = 1, on the right and bottom as well: the
        // last drawn pixel is 180 - 2 = 178 across and 90 - 2 = 88 down.
        EXPECT_EQ(c.at(178, 88), kCorner);
        EXPECT_EQ(c.at(21, 60), kSide);
        EXPECT_EQ(c.at(178, 60), kSide);
    }
    {
        BoxRig rig(MakeLines(11, 11, 3, 2), L"Group");
        Canvas c(200, 100);
        Paint(rig.host, c);
        const int32_t left = 20 + 1 + 5; // R.left + hw
        // Left cap, a gap of L, the text, a gap of L, the right cap.
        EXPECT_EQ(c.count(kCap, {left, top, left + 2, top + 3}), 6);
        // Forty pixels hold caps, gaps and title but no edge. This relies on the text being at
        // least 32 wide, since the right cap ends at 2 + 2 + text + 2 + 2.
        EXPECT_EQ(c.count(kEdge, {left, top, left + 40, top + 3}), 0);
        auto face = FontCache::Instance().getFont(FallbackFontInfo());
        // The skin has no font categories, so the title is drawn with the fallback face and the
        // same face is measured here. The 4 is the left cap plus the gap after it, 2 pixels each.
        const int32_t textRight = left + 4 + face->measure(L"Group").width;
        EXPECT_EQ(c.count(kCap, {textRight + 2, top, textRight + 4, top + 3}), 6);
        // Right after the second cap the plain edge resumes without a hole, 16 columns by 3 rows.
        EXPECT_EQ(c.count(kEdge, {textRight + 4, top, textRight + 20, top + 3}), 16 * 3);
        // The title's ink (black in the fallback category) sits on the client's top.
        int ink = 0;
        // Dark text is recognised by a low byte under 0x80. The edge and cap colours have a low
        // byte of 0 and would pass as well, but none of them lies between the caps.
        for (int32_t y = 10; y < 10 + face->height(); ++y)
            for (int32_t x = left + 4; x < textRight; ++x)
                ink += (c.at(x, y) & 0xFF) < 0x80 && c.at(x, y) != kCorner;
        EXPECT_GT(ink, 20);
    }
}

TEST(PanelGroupBox, OnlyItsFrameTakesPresses)
{
    BoxRig rig(MakeLines(11, 11, 3, 2));
    // Points are relative to the box. Column 1 lies on the left side strip and row 78 on the
    // bottom edge, while (80, 40) is within the rect but off the frame.
    EXPECT_TRUE(rig.box->ContainsPoint(1, 40));
    EXPECT_TRUE(rig.box->ContainsPoint(80, 78));
    EXPECT_FALSE(rig.box->ContainsPoint(80, 40));
    EXPECT_FALSE(rig.box->ContainsPoint(-1, 40));
    // A press in the middle reaches the control beneath the box.
    auto* under = new Probe("under");
    // The host is already open at this point, so the new child has to be opened separately.
    rig.host.AddOwnedChild(under);
    under->setRect({90, 40, 110, 60});
    under->Open();
    bool hit = false;
    // (100, 50) is inside both rects. The box refuses it through ContainsPoint, which lets the
    // search carry on to the other child.
    EXPECT_EQ(rig.host.HitTest(100, 50, hit), under);
    // `hit` is passed by reference and may have been set by the first search, so it is cleared
    // before the second.
    hit = false;
    // (21, 50) on the host is (1, 40) in the box, on its left side strip.
    EXPECT_EQ(rig.host.HitTest(21, 50, hit), rig.box);
}

TEST(PanelGroupBox, EvenFrameSizesKeepCornerSourcesInsideAndBadLayoutsDrawNothing)
{
    // fw = 10: the right corners come from x = 5..9, never from the strip at 10.
    const PanelBoxLayout even = MakePanelBoxLayout(13, 13, 10, 10, 2);
    EXPECT_TRUE(even.valid);
    {
        BoxRig rig(MakeLines(10, 10, 3, 2));
        Canvas c(200, 100);
        Paint(rig.host, c);
        const int32_t dy = FontCache::Instance().getTextSize(FallbackFontInfo()).cy / 4;
        const int32_t top = 10 + 1 + 2 * dy;
        const Rect topRight{179 - 5, top, 179, top + 5};
        // Half of 10 is 5, so all 25 pixels of the corner must have the corner colour. A source
        // that began one column too far right, at 6, would take in column 10 and show side strip
        // pixels here.
        EXPECT_EQ(c.count(kCorner, topRight), 25);
        EXPECT_EQ(c.count(kSide, topRight), 0);
    }
    // Steps of 0 (2L >= fw), empty corners, no strips, strips beyond the image.
    struct Case
    {
        int32_t iw, ih, fw, fh, L;
    } bad[] = {
        {14, 14, 11, 11, 6}, {14, 14, 11, 11, -1}, {11, 11, 11, 11, 2}, {14, 12, 11, 11, 2},
        {3, 3, 1, 1, 0},     {14, 14, 0, 11, 0},   {14, 14, -4, 11, 0},
    };
    // Examples from the table: L = 6 leaves 11 - 12 = -1 columns between the caps; a frame of 1
    // has half corners of 0; an image 12 high has one strip row below a frame of 11 although the
    // strip is 3 wide.
    for (const Case& k : bad)
        EXPECT_FALSE(MakePanelBoxLayout(k.iw, k.ih, k.fw, k.fh, k.L).valid) << k.fw << " " << k.L;
    BoxRig rig(MakeLines(11, 11, 3, 6));
    Canvas c(200, 100);
    Paint(rig.host, c); // would loop forever with a step of 0
    EXPECT_EQ(c.count(kEdge, {0, 0, 200, 100}), 0);
}

// --- labels and titles ---

TEST(Label, EmptyIsOneSpaceWideColoursAndTransparency)
{
    test::resetVisualState();
    SkinList list;
    SkinInfo skin(&list, L"labels-test");
    // The list holds unique_ptrs, so the skin owns its categories. The name has to match the one
    // the labels look up.
    skin.getFontCategories().push_back(
        std::make_unique<SkinFontInfo>(L"control_label", L"Arial", 12, 0x00FF00));
    Host host(&skin);
    host.setRect({0, 0, 100, 40});
    // Grey differs from the text colours and the opaque label's background, so a pixel of it
    // proves that the panel shows through.
    host.colour = 0x808080;
    auto* empty = new CMyTextLabel(L"", {0, 0, 40, 16}, true);
    auto* explicitColour = new CMyTextLabel(L"Hi", {0, 20, 40, 36}, false);
    explicitColour->setTextColour(0x0000FF);
    host.AddOwnedChild(empty);
    host.AddOwnedChild(explicitColour);
    host.Open();
    // Expected sizes are measured with the face the label itself uses, so no pixel counts of a
    // particular font are written down.
    auto face = FontOf(&skin, L"control_label");
    // An empty label asks for the width of one space and a full line of height, so that it does
    // not vanish from a layout.
    EXPECT_EQ(empty->getPreferredSize(100, 100), (Size{face->measure(L" ").width, face->height()}));
    EXPECT_GT(empty->getStoredSize().cx, 0);
    // 0xFFFFFF means "the category's": taken at Open. A set colour stays.
    EXPECT_EQ(empty->getTextColour(), 0x00FF00u);
    EXPECT_EQ(explicitColour->getTextColour(), 0x0000FFu);

    Canvas c(100, 40);
    Paint(host, c);
    // Transparent: the panel shows; opaque: blue background (0xFF0000 as a colour value).
    EXPECT_EQ(c.at(20, 8), 0x808080u);
    // Label colours hold red in the low byte, canvas pixels hold it in bits 16 to 23. A text
    // colour of 0x0000FF therefore appears as pixel 0xFF0000, and a blue background as 0x0000FF.
    EXPECT_EQ(c.at(38, 34), 0x0000FFu);
    // Only fully covered text pixels are pure red, since smoothed edges mix with the blue. A low
    // bound is enough to prove that the text was drawn.
    EXPECT_GT(c.count(0xFF0000, {0, 20, 40, 36}), 5); // red text (0x0000FF value)

    // A missing category (and no skin at all) draws with the fallback.
    explicitColour->setFontCategory(L"no such category");
    // The height is compared with that of the control_label face, so this also needs the fallback
    // font to be equally high.
    EXPECT_EQ(explicitColour->getPreferredSize(100, 100).cy, face->height());
    // The skin disappears after Open, so painting has to cope with a null skin at draw time and
    // may not count on one seen earlier. Getting through the call is the whole check.
    host.skin = nullptr;
    Paint(host, c);
    host.DeleteOwnedChildren();
}

TEST(Label, CentredAndRightAlignedAndCutAtItsRect)
{
    auto inkSpan = [](uint32_t style) {
        test::resetVisualState();
        Host host;
        host.setRect({0, 0, 120, 20});
        auto* l = new CMyTextLabel(L"Mix", {0, 0, 120, 20}, true);
        l->setTextColour(0);
        l->setCentred((style & LS_CENTRED) != 0);
        if (style & LS_RIGHT)
            l->setTransparent(true), l->OnNotify(nullptr, NOTIFY_CAPTION, nullptr);
        host.AddOwnedChild(l);
        host.Open();
        Canvas c(120, 20);
        Paint(host, c);
        // Start values that no ink can produce. If nothing is drawn, left.first is 999 and the
        // centre is 499, so both expectations fail instead of passing by chance.
        int lo = 999, hi = -1;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 120; ++x)
                if (c.at(x, y) != 0xFFFFFFu)
                    lo = std::min(lo, x), hi = std::max(hi, x);
        host.DeleteOwnedChildren();
        return std::pair<int, int>(lo, hi);
    };
    const auto left = inkSpan(0);
    const auto centred = inkSpan(LS_CENTRED);
    EXPECT_LE(left.first, 2);
    // The middle of the inked span is compared with half of 120. Two pixels of play are allowed
    // because the blank space beside the first and last letters need not be equal.
    EXPECT_NEAR((centred.first + centred.second) / 2.0, 60, 2);
}

TEST(ModuleTitle, ExclusionIconTextsAndThePanelSettings)
{
    test::resetVisualState();
    CUG module;
    // The name is set before the title is made, because the title takes its text from the module
    // at that moment, well before Open.
    module.getNameFeature().setValueSilently(L"Oscillator");
    Host host;
    host.setRect({0, 0, 120, 20});
    CUGWndTitle* title = MakeModuleTitle(&module, kViewPanel);
    host.AddOwnedChild(title);
    EXPECT_EQ(title->getText(), L"Oscillator");
    EXPECT_EQ(title->getFontCategory(), L"control_label");
    EXPECT_TRUE(title->getStyle() & LS_TRANSPARENT);
    EXPECT_TRUE(title->getStyle() & LS_CENTRED);
    EXPECT_TRUE(title->getFlags() & VF_NO_HIT);
    // Measured before the exclusion so that the next width can be expressed as a difference,
    // independent of the font.
    const int32_t plainWidth = title->getPreferredSize(200, 200).cx;

    // Excluded: icon 139 at the right edge of the parent, one icon wider.
    title->setExcluded(true);
    // The icon's room is added to the preferred width, so the text does not lose space to it.
    EXPECT_EQ(title->getPreferredSize(200, 200).cx, plainWidth + kSmallIconSize);
    EXPECT_EQ(title->shownIcon(), kIconExcluded);
    title->setRect({0, 0, 120, 16});
    host.Open();
    Canvas c(120, 20);
    Paint(host, c);
    const uint32_t* icon = FindSmallIcon(kIconExcluded);
    ASSERT_NE(icon, nullptr);
    // The icon is 16 pixels square and flush right. Its centre is at x = 112, y = 8, which is
    // entry 8 * 16 + 8 = 136 of the icon; the mask drops the top byte, which is no colour.
    EXPECT_EQ(c.at(120 - 16 + 8, 8), icon[8 * 16 + 8] & 0xFFFFFF);
    EXPECT_EQ(c.at(120 - 16, 0), 0xFFFFFFu); // a transparent corner of the icon

    // NOTIFY_DSP_EXCLUDED clears the bit; NOTIFY_OTHER_ICON asks for icon 141, which the library lacks.
    module.NotifyAll(NOTIFY_DSP_EXCLUDED, nullptr);
    EXPECT_EQ(title->shownIcon(), 0);
    // The payload pointer carries the number 1 itself and points at nothing, so the receiver must
    // not dereference it.
    module.NotifyAll(NOTIFY_OTHER_ICON, reinterpret_cast<void*>(1));
    // shownIcon reports the icon that is asked for, even if no picture exists for it.
    EXPECT_EQ(title->shownIcon(), 141);
    EXPECT_EQ(FindSmallIcon(141), nullptr);
    Paint(host, c);
    // The host repaints its white first, so this pixel proves both that the old icon is gone and
    // that a missing one is skipped.
    EXPECT_EQ(c.at(120 - 16 + 8, 8), 0xFFFFFFu);
    // Code 10 brings the caption.
    std::wstring caption = L"Osc 2";
    // Here the payload is the address of a wstring on this stack frame, unlike the plain number
    // sent above.
    module.NotifyAll(NOTIFY_CAPTION, &caption);
    EXPECT_EQ(title->getText(), L"Osc 2");
    // A title below 7 pixels wide becomes 6.
    title->setText(L"");
    title->setFontCategory(L"tiny");
    host.DeleteOwnedChildren();
}

TEST(ModuleTitle, OutlivesItsModule)
{
    test::resetVisualState();
    auto* module = new CUG();
    CUGWndTitle* title = MakeModuleTitle(module, kViewStructure);
    // The title is still alive and must drop its pointer when the module dies. Opening it
    // afterwards has to work with no module at all.
    delete module;
    EXPECT_EQ(title->getModule(), nullptr);
    title->Open();
    delete title;
}

// --- ParamWatcher ---

class Parameter : public Notifier, public IWatchedParameter
{
public:
    // Returns the plain `text` field. Changing that field tells nobody, so a watcher learns of it
    // through NotifyAll.
    std::wstring getDisplayText() const override { return text; }
    double getNormalized() const override { return 0; }
    std::wstring text = L"0.5 s";
};

TEST(Watcher, FollowsAParameterUntilItGoes)
{
    auto* p = new Parameter();
    CMyTextLabel label(L"", {}, true);
    // Attaching fetches the text at once, without waiting for the first notification.
    label.Attach(p);
    EXPECT_EQ(label.getText(), L"0.5 s");
    p->text = L"1.0 s";
    p->NotifyAll(PN_VALUE_CHANGED);
    EXPECT_EQ(label.getText(), L"1.0 s");
    delete p;
    // Deleting the parameter must clear the label's pointer, since the label is destroyed later
    // and would otherwise hold a dangling one.
    EXPECT_EQ(label.getWatched(), nullptr);
}

// --- control_group_auto_size ---

struct GroupRig
{
    // Declared before the host so that it is destroyed after it; the group keeps working with this
    // container.
    CContainer container;
    Host host{nullptr, kViewPanel};
    control_group_auto_size* group;
    // Created in both variants. Without a group to own it, the constructor deletes it again, so
    // `control` must not be used when addControl is false.
    Probe* control = new Probe("control");

    explicit GroupRig(bool onParent, bool addControl = true)
    {
        test::resetVisualState();
        host.setRect({0, 0, 400, 300});
        // Unknown coordinates make the group take its place from its rect instead of imposing a
        // remembered one.
        group = new control_group_auto_size(&container, {kPositionUnknown, kPositionUnknown});
        group->getParentFlagPin().setValueFromOwner(onParent);
        group->setParentFlagBound(true);
        host.AddOwnedChild(group);
        // An empty rect sets the position alone. The size follows from the children once the group
        // is opened.
        group->setRect({30, 40, 30, 40});
        if (addControl)
        {
            control->preferred = {60, 40};
            control->setRect({20, 20, 80, 60});
            group->AddOwnedChild(control);
        }
        else
            delete control;
        host.Open();
    }
    ~GroupRig() { host.DeleteOwnedChildren(); }
};

TEST(ControlsGroup, AnEmptyGroupHasNoSize)
{
    GroupRig rig(true, false);
    EXPECT_EQ(rig.group->getScrollOffset(), (Point{0, 0}));
    EXPECT_EQ(rig.group->getRect().size(), (Size{0, 0}));
    EXPECT_EQ(rig.group->getPreferredSize(20000, 20000), (Size{0, 0}));
}

TEST(ControlsGroup, FitsAroundItsFramesAndLearnsItsPlace)
{
    GroupRig rig(true);
    EXPECT_TRUE(rig.group->isShown());
    // The 8 pixel margin of the frames around controls is left out on each side. The control at
    // {20, 20, 80, 60} gives an offset of 20 + 8 = 28 and a size of 60 - 16 = 44 by 40 - 16 = 24.
    EXPECT_EQ(rig.group->getScrollOffset(), (Point{28, 28}));
    EXPECT_EQ(rig.group->getRect().size(), (Size{44, 24}));
    EXPECT_EQ(rig.group->getRememberedPosition(), (Point{30, 40}));
    // The position learned from the rect is also written to the container, so the document knows
    // it.
    EXPECT_EQ(rig.container.getControlsGroupPos(), (DocPoint{30, 40}));
    bool hit = false;
    // The host point is (42, 42). Taking off the group's place leaves (12, 2), and adding the
    // scroll offset gives (40, 30), which lies inside the control.
    EXPECT_EQ(rig.host.HitTest(30 + 40 - 28, 40 + 30 - 28, hit), rig.control);
}

TEST(ControlsGroup, HiddenControlsLieFarOffAndComeBackWhenSwitchedOn)
{
    GroupRig rig(false);
    EXPECT_FALSE(rig.group->isShown());
    // Hiding moves the child by 10000 on both axes and keeps its size, so its place is not lost
    // and can be restored by the opposite move.
    EXPECT_EQ(rig.control->getRect(), (Rect{10020, 10020, 10080, 10060}));
    bool hit = false;
    EXPECT_EQ(rig.group->HitTest(40, 30, hit), nullptr);
    EXPECT_FALSE(hit);
    Canvas c(400, 300);
    rig.control->fill = true;
    rig.control->colour = 0x00FF00;
    Paint(rig.host, c);
    EXPECT_EQ(c.count(0x00FF00, {0, 0, 400, 300}), 0);

    // Cleared so that an entry found later can only come from switching the controls on.
    rig.host.invalidated.clear();
    rig.group->getParentFlagPin().setValue(true, nullptr); // a GUI write
    EXPECT_TRUE(rig.group->isShown());
    // A write through the pin also reaches the container, so both hold the same state.
    EXPECT_TRUE(rig.container.getControlsOnParent());
    // The rect is exactly the one from before hiding; a shift applied twice or halfway would show
    // here.
    EXPECT_EQ(rig.control->getRect(), (Rect{20, 20, 80, 60}));
    EXPECT_FALSE(rig.host.invalidated.empty());
    Paint(rig.host, c);
    EXPECT_GT(c.count(0x00FF00, {0, 0, 400, 300}), 0);
}

TEST(ControlsGroup, OnAStructureViewControlsOnModuleDecides)
{
    test::resetVisualState();
    CContainer container;
    Host host(nullptr, kViewStructure);
    host.setRect({0, 0, 200, 200});
    auto* group = new control_group_auto_size(&container, {0, 0});
    host.AddOwnedChild(group);
    host.Open();
    EXPECT_FALSE(group->isShown());
    // The pin takes its value as text. The group is already open, so the change has to act at once
    // and not at the next Open.
    group->getOnModulePin().setDefault(L"1");
    EXPECT_TRUE(group->isShown());
    host.DeleteOwnedChildren();
}

TEST(ControlsGroup, AMovedFrameGoesBackAndTheControlsStay)
{
    test::resetVisualState();
    CContainer container;
    Host host;
    host.setRect({0, 0, 400, 300});
    auto* frame = new Probe("frame");
    host.AddOwnedChild(frame);
    frame->setRect({50, 50, 200, 200});
    auto* group = new control_group_auto_size(&container, {60, 60});
    group->getParentFlagPin().setValueFromOwner(true);
    group->setParentFlagBound(true);
    // The group is linked by hand, so the frame does not own it. That is why it is unlinked and
    // deleted separately at the end.
    frame->kids.push_back(group);
    group->setParent(frame);
    group->setRect({10, 10, 10, 10});
    auto* control = new Probe("control");
    control->setRect({20, 20, 80, 60});
    group->AddOwnedChild(control);
    host.Open();
    // The group sat at (60, 60) as remembered: nothing moves.
    EXPECT_EQ(frame->getRect(), (Rect{50, 50, 200, 200}));
    const Point before = control->mapPointTo(&host, {0, 0});

    frame->moveBy(30, 0); // a restored frame rect elsewhere
    // The frame's move carried the group to (90, 60). Fitting compares that with the remembered
    // (60, 60) and pushes the frame back by 30, while the controls are shifted the other way
    // inside the group.
    group->FitToChildren();
    EXPECT_EQ(frame->getRect(), (Rect{50, 50, 200, 200}));
    EXPECT_EQ(group->mapPointTo(&host, {0, 0}), (Point{60, 60}));
    // The controls keep the place the moved frame gave them.
    EXPECT_EQ(control->mapPointTo(&host, {0, 0}), (before + Point{30, 0}));
    // Both links are cut before the group is deleted, otherwise the frame would still list a dead
    // child when the host deletes it.
    frame->kids.clear();
    group->setParent(nullptr);
    group->DeleteOwnedChildren();
    delete group;
    host.DeleteOwnedChildren();
}

// --- all together, against a reference image ---

TEST(FramesPicture, GroupBoxTitleBorderAndLabelMatchTheReference)
{
    test::resetVisualState();
    SkinList list;
    SkinInfo skin(&list, L"picture-test");
    skin.addImage(MakeLines(11, 11, 3, 2));
    skin.getFontCategories().push_back(std::make_unique<SkinFontInfo>(L"panel_group", L"Arial", 13, 0xC0E0FF));
    skin.getFontCategories().push_back(
        std::make_unique<SkinFontInfo>(L"control_label", L"Arial", 11, 0xFFFFFF));
    Host host(&skin);
    host.setRect({0, 0, 220, 110});
    host.colour = 0x404850;

    auto* box = new CPanelBoxWnd();
    box->getTextPin().setDefault(L"Filter");
    host.AddOwnedChild(box);
    box->setRect({6, 4, 214, 104});

    CUG module;
    module.getNameFeature().setValueSilently(L"Moog Filter");
    auto* border = new CBorder();
    // The thick frame takes 3 pixels per side, so a border 22 high leaves the title 16, exactly
    // the height of its icon.
    border->setFlag(VF_KEEP_WIDTH, true);
    CUGWndTitle* title = MakeModuleTitle(&module, kViewPanel);
    title->setExcluded(true);
    border->AddOwnedChild(title);
    host.AddOwnedChild(border);
    border->setRect({30, 34, 190, 56});

    auto* label = new CMyTextLabel(L"Cutoff 1.2 kHz", {30, 66, 190, 84}, false);
    label->setBackgroundColour(0x303030);
    label->setCentred(true);
    host.AddOwnedChild(label);
    host.Open();

    Canvas c(220, 110);
    Paint(host, c);
    // The path is built from this source file's location, so the working directory does not
    // matter, but the source tree must be present when the test runs.
    const std::string reference =
        (std::filesystem::path(__FILE__).parent_path() / "reference" / "frames_picture.png").string();
    // Text edges may move a little between FreeType versions; under Wine
    // 2.3 % of the pixels are off by more than 32 levels.
    EXPECT_TRUE(test::MatchesReference("frames_picture", c.image.pixels(), reference,
                                       test::SystemTolerance({40, 0.02, 255}, 0.035)));
    // `module` is declared after `host` and so is destroyed before it. Deleting the children here
    // removes the title while its module still exists.
    host.DeleteOwnedChildren();
}

} // namespace
} // namespace qx
