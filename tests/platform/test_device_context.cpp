/*
 * Checks drawing and clipping on small in-memory surfaces by comparing the resulting pixels with
 * sets, predicates or tagged sources. Canvas pairs a surface with a context over the same pixel
 * buffer, so calls go in through the context and results are read straight from the rows. Drawing
 * coordinates are logical and move with the viewport origin, while the clip is held in device
 * pixels. Integer operations are checked pixel for pixel; text and blended or stroked shapes are
 * checked by ink counts, positions and tolerances. The extreme coordinates check that arithmetic
 * near the 32-bit limits neither wraps nor runs for long.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <utility>

#include "qx_vst/platform/draw/device_context.h"

using namespace qx::platform;

namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
// The top byte is zero here and in kInk. The helpers compare whole 32-bit words, so a stray value
// in that byte counts as a wrong pixel even when the colour is right.
constexpr uint32_t kWhite = 0x00FFFFFF;
constexpr uint32_t kInk = 0x00123456;

// A small surface with its context, pre-filled white.
struct Canvas
{
    // The image must stay declared before the context: members are initialised in declaration
    // order, and dc is built from the image's pixels.
    ImageSurface image;
    DeviceContext dc;
    explicit Canvas(int32_t w = 16, int32_t h = 12) : image(w, h), dc(image.pixels())
    {
        // A new surface holds zeros, which is also the black that the text tests draw with.
        // Without this fill that ink could not be told from untouched pixels.
        dc.fillRect({0, 0, w, h}, kWhite);
    }
    // Reads by device coordinates, past the context's origin and clip, so x and y must lie on the
    // surface.
    uint32_t at(int32_t x, int32_t y) const { return image.pixels().row(y)[x]; }
    // Device pixels that differ from white.
    std::set<std::pair<int32_t, int32_t>> painted() const
    {
        std::set<std::pair<int32_t, int32_t>> s;
        for (int32_t y = 0; y < image.height(); ++y)
            for (int32_t x = 0; x < image.width(); ++x)
                if (at(x, y) != kWhite)
                    s.insert({x, y});
        return s;
    }
    // Every pixel is `inside` where pred holds and white elsewhere.
    void expectExactly(const std::function<bool(int32_t, int32_t)>& pred, uint32_t inside,
                       const std::string& what) const
    {
        // The post-increment runs only on a mismatch, so at most three pixels are reported per
        // call and a wholly wrong image does not flood the log.
        int wrong = 0;
        for (int32_t y = 0; y < image.height(); ++y)
            for (int32_t x = 0; x < image.width(); ++x)
                if (at(x, y) != (pred(x, y) ? inside : kWhite) && wrong++ < 3)
                    ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << std::hex << at(x, y);
    }
    bool anyHighByte() const
    {
        for (int32_t y = 0; y < image.height(); ++y)
            for (int32_t x = 0; x < image.width(); ++x)
                if (at(x, y) & 0xFF000000u)
                    return true;
        return false;
    }
};

using PixelSet = std::set<std::pair<int32_t, int32_t>>;

} // namespace

TEST(ImageSurface, ZeroFilledRowsTopDownAndNullWhenUnmakeable)
{
    ImageSurface s(7, 5);
    ASSERT_FALSE(s.pixels().isNull());
    EXPECT_EQ(s.width(), 7);
    EXPECT_EQ(s.height(), 5);
    EXPECT_GE(s.pixels().stride, 7);
    // The stride may exceed the width, so pixels are reached through row(y) and not by assuming
    // packed rows.
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 7; ++x)
            EXPECT_EQ(s.pixels().row(y)[x], 0u);
    // Row 2 is row(2): setPixel at (3, 2) lands at pixels[2 * stride + 3].
    DeviceContext dc(s.pixels());
    dc.setPixel(3, 2, kInk);
    EXPECT_EQ(s.pixels().pixels[2 * s.pixels().stride + 3], kInk);

    // Zero, negative and oversized dimensions must all give a null surface. 40000 x 4 has a small
    // area, so the length of one side alone has to be enough for refusal.
    for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-3, 4}, {4, -3}, {40000, 4}, {kMax, kMax}})
    {
        ImageSurface bad(w, h);
        EXPECT_TRUE(bad.pixels().isNull()) << w << " x " << h;
        // A context over nothing draws nothing and answers 0.
        DeviceContext none(bad.pixels());
        none.fillRect({0, 0, 10, 10}, kInk);
        none.setPixel(0, 0, kInk);
        none.line({0, 0}, {9, 9}, kInk);
        none.frameRect({0, 0, 4, 4}, kInk);
        none.fillPolygon({{0, 0}, {4, 0}, {4, 4}}, kInk);
        none.drawText(L"x", {0, 0, 10, 10}, FontRequest{}, kInk);
        // A blit has two surfaces, so the null one is tried as the destination here and as the
        // source on the next line.
        none.bitBlt(0, 0, 4, 4, dc, 0, 0);
        dc.bitBlt(0, 0, 4, 4, none, 0, 0);
        EXPECT_EQ(none.getPixel(0, 0), 0u);
        // With no surface the clip is empty, which is why rectVisible is false even for a
        // rectangle at the origin.
        EXPECT_TRUE(none.getClipDevice().isEmpty());
        EXPECT_FALSE(none.rectVisible({0, 0, 1, 1}));
    }
}

TEST(DeviceContext, FillRectIsExactAndClippedToTheSurface)
{
    struct Case
    {
        Rect r;
        Rect expected; // device pixels filled on a 16 x 12 surface
    };
    // Right and bottom are exclusive: {2, 3, 7, 9} fills columns 2 to 6 and rows 3 to 8. The last
    // case spans 2^32 - 1 in each direction, so a width taken in 32 bits would wrap to -1 and look
    // inverted. Clipping has to come before any such subtraction.
    const Case cases[] = {
        {{2, 3, 7, 9}, {2, 3, 7, 9}},
        {{-5, -4, 3, 2}, {0, 0, 3, 2}},
        {{10, 8, 40, 30}, {10, 8, 16, 12}},
        {{-10, -10, -1, -1}, {}},
        {{16, 0, 20, 12}, {}},
        {{7, 3, 2, 9}, {}}, // inverted: nothing
        {{2, 9, 7, 3}, {}},
        {{5, 5, 5, 9}, {}}, // empty
        {{kMin, kMin, kMax, kMax}, {0, 0, 16, 12}},
    };
    for (const Case& c : cases)
    {
        Canvas cv;
        cv.dc.fillRect(c.r, 0xFF000000u | kInk); // the unused byte is dropped
        cv.expectExactly(
            [&](int32_t x, int32_t y) {
                return c.expected.contains({x, y});
            },
            kInk,
            "fill " + std::to_string(c.r.left) + "," + std::to_string(c.r.top) + "," +
                std::to_string(c.r.right) + "," + std::to_string(c.r.bottom));
    }
}

TEST(DeviceContext, ViewportOriginMovesDrawingAndTheClipBox)
{
    Canvas cv;
    // The setter returns the origin it replaces, here the default (0, 0), so a caller can put it
    // back later.
    EXPECT_EQ(cv.dc.setViewportOrg({5, 3}), (Point{0, 0}));
    EXPECT_EQ(cv.dc.getViewportOrg(), (Point{5, 3}));
    cv.dc.fillRect({0, 0, 2, 2}, kInk);
    cv.expectExactly([](int32_t x, int32_t y) { return x >= 5 && x < 7 && y >= 3 && y < 5; }, kInk,
                     "fill at origin (5, 3)");
    // Reads go through the origin too: logical (0, 0) is device (5, 3), and (-5, -3) is device (0,
    // 0).
    EXPECT_EQ(cv.dc.getPixel(0, 0), kInk);
    EXPECT_EQ(cv.dc.getPixel(-5, -3), kWhite);
    EXPECT_EQ(cv.dc.getPixel(-6, 0), 0u); // outside the surface
    // 11 + 5 = 16 is one past the last column, so the answer is 0 and not white.
    EXPECT_EQ(cv.dc.getPixel(11, 0), 0u);

    // The clip box is the device clip less the origin.
    EXPECT_EQ(cv.dc.getClipBox(), (Rect{-5, -3, 11, 9}));
    cv.dc.setClipDevice({4, 2, 10, 8});
    // Device clip (4, 2, 10, 8) less origin (5, 3) gives (-1, -1, 5, 5).
    EXPECT_EQ(cv.dc.getClipBox(), (Rect{-1, -1, 5, 5}));
    EXPECT_EQ(cv.dc.offsetViewportOrg(-1, 2), (Point{5, 3}));
    EXPECT_EQ(cv.dc.getViewportOrg(), (Point{4, 5}));
    // Moving the origin leaves the clip where it was on the device; only its logical description
    // changes. With origin (4, 5), the same clip reads (0, -3, 6, 3).
    EXPECT_EQ(cv.dc.getClipBox(), (Rect{0, -3, 6, 3}));

    // A tile's origin: logical (128, 4) on the tile's top-left pixel.
    DeviceContext tile(cv.image.pixels());
    tile.setViewportOrg({-128, -4});
    // Taking away a negative origin adds to the box: 0 + 128 = 128 and 16 + 128 = 144 across, 0 +
    // 4 = 4 and 12 + 4 = 16 down.
    EXPECT_EQ(tile.getClipBox(), (Rect{128, 4, 144, 16}));
    // Huge offsets saturate instead of wrapping.
    tile.setViewportOrg({kMax, kMax});
    tile.offsetViewportOrg(kMax, kMax);
    EXPECT_EQ(tile.getViewportOrg(), (Point{kMax, kMax}));
    tile.fillRect({0, 0, 4, 4}, kInk); // a wrapped origin (-2, -2) would fill (0, 0, 2, 2)
    EXPECT_EQ(cv.at(0, 0), kWhite);
}

TEST(DeviceContext, ClipLimitsEveryDrawingCall)
{
    Canvas cv;
    cv.dc.setClipDevice({-4, -4, 6, 5}); // limited to the surface
    EXPECT_EQ(cv.dc.getClipDevice(), (Rect{0, 0, 6, 5}));
    // Narrows the current clip instead of replacing it: (0, 0, 6, 5) met with (3, 2, 30, 30)
    // leaves (3, 2, 6, 5).
    cv.dc.intersectClipDevice({3, 2, 30, 30});
    EXPECT_EQ(cv.dc.getClipDevice(), (Rect{3, 2, 6, 5}));
    // This fill already covers the whole clip, so the calls after it can change the picture only
    // by painting outside, which is what the check looks for.
    cv.dc.fillRect({0, 0, 16, 12}, kInk);
    cv.dc.line({0, 3}, {16, 3}, kInk);
    cv.dc.setPixel(0, 0, kInk);
    cv.dc.frameRect({0, 0, 16, 12}, kInk);
    cv.expectExactly([](int32_t x, int32_t y) { return x >= 3 && x < 6 && y >= 2 && y < 5; }, kInk,
                     "clip (3, 2, 6, 5)");

    // Inverted and negative clips are empty: nothing drawn at all.
    for (Rect bad : {Rect{8, 8, 2, 2}, Rect{-9, -9, -1, -1}, Rect{20, 0, 30, 12}})
    {
        Canvas c2;
        c2.dc.setClipDevice(bad);
        EXPECT_TRUE(c2.dc.getClipDevice().isEmpty());
        c2.dc.fillRect({0, 0, 16, 12}, kInk);
        c2.dc.line({0, 0}, {15, 11}, kInk);
        c2.dc.fillPolygon({{0, 0}, {16, 0}, {16, 12}, {0, 12}}, kInk);
        c2.dc.drawText(L"WWW", {0, 0, 16, 12}, FontRequest{}, kInk);
        EXPECT_TRUE(c2.painted().empty());
        EXPECT_FALSE(c2.dc.rectVisible({0, 0, 16, 12}));
    }
    // Goes back to the whole surface, not to the clip that was set before the last one.
    cv.dc.resetClip();
    EXPECT_EQ(cv.dc.getClipDevice(), (Rect{0, 0, 16, 12}));
}

TEST(DeviceContext, RectVisibleAgainstTheClipThroughTheOrigin)
{
    Canvas cv;
    cv.dc.setClipDevice({4, 4, 8, 8});
    cv.dc.setViewportOrg({2, 2}); // clip box (2, 2, 6, 6)
    struct Case
    {
        Rect r;
        bool visible;
    };
    // Visible means sharing at least one pixel with the clip box. {0, 0, 3, 3} shares just (2, 2),
    // while {6, 2, 9, 6} starts on the box's exclusive right edge and shares none.
    const Case cases[] = {
        {{0, 0, 3, 3}, true},
        {{0, 0, 2, 2}, false}, // touches the corner only
        {{5, 5, 9, 9}, true},
        {{6, 2, 9, 6}, false},
        {{3, 3, 4, 4}, true},
        {{5, 3, 3, 5}, false}, // inverted
        {{kMin, kMin, kMax, kMax}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cv.dc.rectVisible(c.r), c.visible)
            << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom;
}

TEST(DeviceContext, LinesLeaveOutTheirEndPoint)
{
    struct Case
    {
        Point a, b;
        PixelSet expected;
    };
    // The end point is left out in both directions, so reversing a line shifts its pixels by one:
    // (1, 2) to (5, 2) paints columns 1 to 4, the reverse paints 5 to 2. A line from a point to
    // itself therefore paints nothing.
    const Case cases[] = {
        {{1, 2}, {5, 2}, {{1, 2}, {2, 2}, {3, 2}, {4, 2}}},
        {{5, 2}, {1, 2}, {{5, 2}, {4, 2}, {3, 2}, {2, 2}}},
        {{3, 1}, {3, 4}, {{3, 1}, {3, 2}, {3, 3}}},
        {{3, 4}, {3, 1}, {{3, 4}, {3, 3}, {3, 2}}},
        {{0, 0}, {4, 4}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {{4, 0}, {0, 4}, {{4, 0}, {3, 1}, {2, 2}, {1, 3}}},
        {{6, 6}, {6, 6}, {}},
        {{-3, 1}, {3, 1}, {{0, 1}, {1, 1}, {2, 1}}}, // cut at the surface's left
        {{13, 10}, {20, 10}, {{13, 10}, {14, 10}, {15, 10}}},
    };
    for (const Case& c : cases)
    {
        Canvas cv;
        cv.dc.line(c.a, c.b, kInk);
        EXPECT_EQ(cv.painted(), c.expected)
            << "(" << c.a.x << ", " << c.a.y << ") to (" << c.b.x << ", " << c.b.y << ")";
    }
}

TEST(DeviceContext, SlopedLinesFollowTheTrueLineOnePixelPerStep)
{
    // All end points lie on the 16 x 12 surface, so no clipping lowers the pixel counts expected
    // below.
    for (auto [a, b] : {std::pair{Point{0, 0}, Point{15, 4}},
                        {Point{15, 11}, Point{1, 2}},
                        {Point{2, 11}, Point{5, 0}},
                        {Point{0, 7}, Point{13, 1}}})
    {
        Canvas cv;
        cv.dc.line(a, b, kInk);
        const PixelSet px = cv.painted();
        const int32_t dx = b.x - a.x, dy = b.y - a.y;
        // One pixel per step along the longer axis, with the end left out: (0, 0) to (15, 4) gives
        // 15 pixels.
        const int32_t n = std::max(std::abs(dx), std::abs(dy));
        EXPECT_EQ(px.size(), static_cast<size_t>(n));
        EXPECT_TRUE(px.count({a.x, a.y}));
        EXPECT_FALSE(px.count({b.x, b.y}));
        // For (0, 0) to (15, 4) at x = 8 the exact height is 8 * 4 / 15 = 2.13, so only y = 2 is
        // within half a pixel. Dividing by the longer delta also keeps the divisor away from zero.
        for (auto [x, y] : px)
        {
            // Distance along the shorter axis from the exact line at most 1/2.
            if (std::abs(dx) >= std::abs(dy))
                EXPECT_LE(std::abs(a.y + double(x - a.x) * dy / dx - y), 0.5 + 1e-9);
            else
                EXPECT_LE(std::abs(a.x + double(y - a.y) * dx / dy - x), 0.5 + 1e-9);
        }
    }
}

TEST(DeviceContext, HugeLinesCostOnlyTheirVisiblePartAndStayOnTheirPath)
{
    Canvas cv;
    cv.dc.setViewportOrg({3, 3});
    const auto start = std::chrono::steady_clock::now();
    // Both the length, 2^32 - 1, and the end point moved by the origin, kMax + 3, are too large
    // for 32 bits. Logical row 2 is device row 5, and logical column 4 below is device column 7.
    cv.dc.line({kMin, 2}, {kMax, 2}, kInk);
    cv.dc.line({4, kMax}, {4, kMin}, kInk);
    // Clipping must keep the slope of the full line. Cutting each coordinate separately without
    // regard to the other could move the line off the diagonal.
    cv.dc.line({kMin, kMin}, {kMax, kMax}, kInk); // the diagonal through the origin
    // A walk of 4e9 steps would take seconds; only the visible part is walked.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    cv.expectExactly([](int32_t x, int32_t y) { return y == 5 || x == 7 || x - 3 == y - 3; }, kInk,
                     "huge lines");
}

TEST(DeviceContext, FrameRectDrawsTheOutlineInsideTheRect)
{
    struct Case
    {
        Rect r;
        std::function<bool(int32_t, int32_t)> on;
    };
    // The right and bottom edges are the last pixels inside, columns 6 and rows 6 for {2, 3, 7,
    // 7}. When a side is one or two pixels long the edges meet and the frame is solid. For {-2,
    // -2, 4, 4} only the right and bottom edges reach the surface.
    const Case cases[] = {
        {{2, 3, 7, 7},
         [](int32_t x, int32_t y) {
             return x >= 2 && x < 7 && y >= 3 && y < 7 && (x == 2 || x == 6 || y == 3 || y == 6);
         }},
        {{4, 1, 5, 6}, [](int32_t x, int32_t y) { return x == 4 && y >= 1 && y < 6; }},
        {{1, 8, 9, 9}, [](int32_t x, int32_t y) { return y == 8 && x >= 1 && x < 9; }},
        {{3, 3, 5, 5}, [](int32_t x, int32_t y) { return x >= 3 && x < 5 && y >= 3 && y < 5; }},
        {{-2, -2, 4, 4}, [](int32_t x, int32_t y) { return (x == 3 && y < 4) || (y == 3 && x < 4); }},
        {{6, 6, 2, 2}, [](int32_t, int32_t) { return false; }},
        {{6, 6, 6, 9}, [](int32_t, int32_t) { return false; }},
    };
    for (const Case& c : cases)
    {
        Canvas cv;
        cv.dc.frameRect(c.r, kInk);
        cv.expectExactly(c.on, kInk, "frame " + std::to_string(c.r.left) + "," + std::to_string(c.r.top));
    }
}

namespace {

// A source whose pixel (x, y) holds a value naming it.
uint32_t Tag(int32_t x, int32_t y) { return Rgb(0x80, static_cast<uint32_t>(x), static_cast<uint32_t>(y)); }
// Writes through setPixel, so the context needs its default origin and clip at this point. Callers
// set those afterwards, or the tags would land elsewhere or be dropped.
void FillTags(DeviceContext& dc, int32_t w, int32_t h)
{
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            dc.setPixel(x, y, Tag(x, y));
}

} // namespace

TEST(DeviceContext, BitBltIsClippedByTheDestinationClipAndBothSurfaces)
{
    ImageSurface srcImage(10, 8);
    DeviceContext src(srcImage.pixels());
    FillTags(src, 10, 8);
    src.setViewportOrg({2, 1});      // logical (0, 0) is source pixel (2, 1)
    src.setClipDevice({0, 0, 1, 1}); // the source's clip takes no part

    struct Case
    {
        int32_t x, y, w, h, sx, sy;
        Rect destClip;
        Rect expected; // device pixels of the destination written
    };
    // Clipping one side must shift the other by the same amount. In the fifth case the source
    // starts at -4 + 2 = -2 and -3 + 1 = -2, so two columns and rows are skipped and writing
    // begins at (6, 6), not (4, 4). In the last case even x + w does not fit 32 bits.
    const Case cases[] = {
        {1, 1, 4, 3, 0, 0, {0, 0, 16, 12}, {1, 1, 5, 4}},
        {1, 1, 4, 3, 0, 0, {2, 2, 16, 12}, {2, 2, 5, 4}},       // destination clip
        {12, 9, 10, 10, 0, 0, {0, 0, 16, 12}, {12, 9, 16, 12}}, // destination surface
        {0, 0, 10, 10, 5, 4, {0, 0, 16, 12}, {0, 0, 3, 3}},     // source runs out at (10, 8)
        {4, 4, 5, 5, -4, -3, {0, 0, 16, 12}, {6, 6, 9, 9}},     // source starts at pixel (0, 0)
        {1, 1, -4, 3, 0, 0, {0, 0, 16, 12}, {}},
        {1, 1, 4, 0, 0, 0, {0, 0, 16, 12}, {}},
        {kMax, kMax, kMax, kMax, kMin, kMin, {0, 0, 16, 12}, {}},
    };
    for (const Case& c : cases)
    {
        Canvas cv;
        cv.dc.setClipDevice(c.destClip);
        cv.dc.bitBlt(c.x, c.y, c.w, c.h, src, c.sx, c.sy);
        int wrong = 0;
        for (int32_t y = 0; y < 12; ++y)
            for (int32_t x = 0; x < 16; ++x)
            {
                // Maps a destination pixel back to its source pixel, adding the source origin (2,
                // 1). The tag is worked out only inside the expected rectangle, so the huge
                // coordinates of the last case never enter this sum.
                const uint32_t want =
                    c.expected.contains({x, y}) ? Tag(x - c.x + c.sx + 2, y - c.y + c.sy + 1) : kWhite;
                if (cv.at(x, y) != want && wrong++ < 3)
                    ADD_FAILURE() << "blit to (" << c.x << ", " << c.y << "): pixel (" << x << ", " << y
                                  << ") is " << std::hex << cv.at(x, y) << " not " << want;
            }
    }
}

TEST(DeviceContext, BitBltWithOriginsAndWithinOneSurface)
{
    // A finished tile copied to the window: tile origin (-128, -4) and the
    // window's own clip keeping the rest off.
    ImageSurface tileImage(128, 128);
    DeviceContext tile(tileImage.pixels());
    FillTags(tile, 128, 128);
    ImageSurface windowImage(300, 140);
    DeviceContext window(windowImage.pixels());
    window.setClipDevice({130, 5, 300, 140});
    window.bitBlt(128, 4, 128, 128, tile, 0, 0);
    // This surface was not filled with white, so an unwritten pixel reads 0.
    EXPECT_EQ(window.getPixel(129, 5), 0u);
    EXPECT_EQ(window.getPixel(130, 4), 0u);
    // Device (130, 5) is (2, 1) from the blit's corner at (128, 4). The tile's last pixel lands at
    // 128 + 127 = 255 and 4 + 127 = 131.
    EXPECT_EQ(window.getPixel(130, 5), Tag(2, 1));
    EXPECT_EQ(window.getPixel(255, 131), Tag(127, 127));
    EXPECT_EQ(window.getPixel(256, 131), 0u);

    // Overlapping copies in one buffer, each way, as a scroll would do.
    for (auto [dx, dy] : {std::pair{0, 1}, {0, -1}, {1, 0}, {-1, 0}, {2, 3}, {-3, -2}})
    {
        ImageSurface img(14, 12);
        DeviceContext dc(img.pixels());
        FillTags(dc, 14, 12);
        // The 5 x 4 block overlaps its target, so the copying order matters: moving down by one
        // from the top row would overwrite row 5 before it was read and repeat row 4. Every shift
        // used stays inside 14 x 12, so clipping plays no part.
        dc.bitBlt(4 + dx, 4 + dy, 5, 4, dc, 4, 4);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 5; ++x)
                ASSERT_EQ(dc.getPixel(4 + dx + x, 4 + dy + y), Tag(4 + x, 4 + y))
                    << "shift " << dx << "," << dy << " at " << x << "," << y;
    }
}

namespace {

// All three channels must be below 160, so faint antialiased edges on white are not counted.
// painted() does count them, which makes it the stricter test for ink in the wrong place.
bool Dark(uint32_t p) { return ((p >> 16) & 0xFF) < 160 && ((p >> 8) & 0xFF) < 160 && (p & 0xFF) < 160; }
int DarkIn(const Canvas& cv, const Rect& r)
{
    int n = 0;
    // The rectangle is cut to the surface first, because at() needs coordinates that exist.
    for (int32_t y = std::max(r.top, 0); y < std::min(r.bottom, cv.image.height()); ++y)
        for (int32_t x = std::max(r.left, 0); x < std::min(r.right, cv.image.width()); ++x)
            n += Dark(cv.at(x, y));
    return n;
}
// Mean column of the dark pixels.
double InkCentre(const Canvas& cv)
{
    double sum = 0;
    int n = 0;
    for (int32_t y = 0; y < cv.image.height(); ++y)
        for (int32_t x = 0; x < cv.image.width(); ++x)
            if (Dark(cv.at(x, y)))
            {
                sum += x;
                ++n;
            }
    // -1 stands for no dark pixel at all, as no real column is negative, and it avoids a division
    // by zero.
    return n ? sum / n : -1;
}

} // namespace

TEST(DeviceContext, TextIsDrawnInsideItsBoxAndCutByBoxAndClip)
{
    const FontRequest font; // Liberation Sans, 12 px
    const Rect box{10, 5, 110, 25};
    {
        Canvas cv(160, 40);
        cv.dc.drawText(L"Hello, panel", box, font, 0);
        // A minimum count shows that text was drawn without tying the test to exact glyph shapes.
        EXPECT_GT(DarkIn(cv, box), 20);
        // Compares all changed pixels with those inside the box, so even a pale edge pixel outside
        // makes the counts differ.
        EXPECT_EQ(cv.painted().size(), [&] {
            size_t n = 0;
            for (auto [x, y] : cv.painted())
                n += box.contains({x, y});
            return n;
        }()) << "ink outside the box";
        EXPECT_FALSE(cv.anyHighByte());
    }
    {
        // Too long for its box: cut at the box's right.
        Canvas cv(160, 40);
        const Rect narrow{10, 5, 40, 25};
        cv.dc.drawText(L"WWWWWWWWWWWWWWW", narrow, font, 0);
        EXPECT_GT(DarkIn(cv, narrow), 20);
        EXPECT_EQ(DarkIn(cv, {40, 0, 160, 40}) + DarkIn(cv, {0, 0, 10, 40}), 0);
        for (auto [x, y] : cv.painted())
            ASSERT_TRUE(narrow.contains({x, y})) << x << "," << y;
    }
    {
        // Through an origin and cut by the clip at its middle.
        Canvas cv(160, 40);
        cv.dc.setViewportOrg({20, 10});
        cv.dc.setClipDevice({0, 0, 80, 40});
        cv.dc.drawText(L"Hello, panel, hello", {0, 0, 120, 20}, font, 0);
        // The box sits at (20, 10, 140, 30) on the device, and the clip ends it at column 80.
        EXPECT_GT(DarkIn(cv, {20, 10, 80, 30}), 20);
        for (auto [x, y] : cv.painted())
            ASSERT_TRUE((Rect{20, 10, 80, 30}.contains({x, y}))) << x << "," << y;
    }
}

TEST(DeviceContext, TextAlignmentAndVerticalCentring)
{
    const FontRequest font{"Liberation Sans", 14.0};
    const Rect box{0, 0, 200, 40};
    double centres[3];
    const TextAlign aligns[] = {TextAlign::Left, TextAlign::Centre, TextAlign::Right};
    for (int i = 0; i < 3; ++i)
    {
        Canvas cv(200, 40);
        cv.dc.drawText(L"Mid", box, font, 0, aligns[i]);
        centres[i] = InkCentre(cv);
        // The ink sits around the box's vertical middle.
        EXPECT_GT(DarkIn(cv, {0, 10, 200, 30}), 0);
        // The rows near the top and bottom must hold no dark pixels, so text placed at either edge
        // of the box fails even if some of it reaches the middle band.
        EXPECT_EQ(DarkIn(cv, {0, 0, 200, 8}) + DarkIn(cv, {0, 32, 200, 40}), 0);
    }
    // The measured width predicts where the ink should centre: w / 2 when left-aligned, 100 when
    // centred in 200, and 200 - w / 2 when right-aligned. The tolerance of 4 allows for blank
    // space beside the glyphs and uneven ink.
    const int32_t w = DeviceContext::measureText(L"Mid", font).width;
    EXPECT_NEAR(centres[0], w / 2.0, 4);
    EXPECT_NEAR(centres[1], 100, 4);
    EXPECT_NEAR(centres[2], 200 - w / 2.0, 4);
}

TEST(DeviceContext, MeasureTextGrowsWithTheText)
{
    const FontRequest font;
    const TextMetrics empty = DeviceContext::measureText(L"", font);
    // Width follows the text, but ascent and descent come from the font, so an empty string still
    // has a line height.
    EXPECT_EQ(empty.width, 0);
    EXPECT_GT(empty.ascent, 0);
    EXPECT_GT(empty.descent, 0);
    EXPECT_GE(empty.height(), 12);
    int32_t last = 0;
    // Each string must measure strictly wider than the one before, while the ascent stays the same
    // whichever letters are used.
    for (const wchar_t* t : {L"i", L"ii", L"iiW", L"iiWW", L"iiWW and more text"})
    {
        const TextMetrics m = DeviceContext::measureText(t, font);
        EXPECT_GT(m.width, last) << "\"" << std::string(t, t + wcslen(t)) << "\"";
        EXPECT_EQ(m.ascent, empty.ascent);
        last = m.width;
    }
    FontRequest big = font;
    big.pixelSize = 24;
    // Doubling the size should roughly double the width. Asking for more than 3/2 leaves room for
    // rounding and hinting.
    EXPECT_GT(DeviceContext::measureText(L"Text", big).width,
              DeviceContext::measureText(L"Text", font).width * 3 / 2);
    FontRequest bold = font;
    bold.bold = true;
    EXPECT_GE(DeviceContext::measureText(L"Bold text", bold).width,
              DeviceContext::measureText(L"Bold text", font).width);
    // Non-ASCII, beyond the BMP, surrogates and values outside Unicode.
    const std::wstring odd{L'\u00e9', L'\u20ac', static_cast<wchar_t>(0x1F600), static_cast<wchar_t>(0xD800),
                           static_cast<wchar_t>(0x7FFFFFFF)};
    // One character that cannot be encoded must not make the whole string measure as nothing.
    EXPECT_GT(DeviceContext::measureText(odd, font).width, 0);
    Canvas cv(80, 20);
    cv.dc.drawText(odd, {0, 0, 80, 20}, font, 0);
    // No result is compared for these sizes: zero, negative, not-a-number and huge values only
    // have to return without crashing.
    for (double bad : {0.0, -5.0, std::nan(""), 1e300})
    {
        FontRequest f = font;
        f.pixelSize = bad;
        DeviceContext::measureText(L"x", f);
        cv.dc.drawText(L"x", {0, 0, 80, 20}, f, 0);
    }
}

TEST(DeviceContext, PolygonsAndPolylinesThroughCairo)
{
    {
        // Pixel-aligned edges cover whole pixels: the fill is exact.
        Canvas cv;
        cv.dc.setViewportOrg({1, 1});
        // Polygon coordinates name pixel corners, not centres. With the origin added, x runs from
        // 2 to 7 and y from 2 to 6, covering columns 2 to 6 and rows 2 to 5 with no partly covered
        // edge.
        cv.dc.fillPolygon({{1, 1}, {6, 1}, {6, 5}, {1, 5}}, kInk);
        cv.expectExactly([](int32_t x, int32_t y) { return x >= 2 && x < 7 && y >= 2 && y < 6; }, kInk,
                         "square polygon");
        EXPECT_FALSE(cv.anyHighByte());
    }
    {
        // Half alpha blends halfway; the clip cuts it.
        Canvas cv;
        cv.dc.setClipDevice({0, 0, 4, 12});
        cv.dc.fillPolygon({{0, 0}, {16, 0}, {16, 12}, {0, 12}}, 0, 0.5);
        // Black at half alpha over 255 gives about 128, and rounding may differ by a step. The
        // value found here then serves as the expected colour, so the next check asks for one
        // uniform shade within the clip.
        const uint32_t p = cv.at(1, 1);
        EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), 128, 2);
        cv.expectExactly([](int32_t x, int32_t) { return x < 4; }, p, "clipped half alpha");
    }
    {
        Canvas cv(40, 40);
        cv.dc.strokePolyline({{5, 5}, {35, 5}, {35, 35}}, 3.0, 0);
        EXPECT_GT(DarkIn(cv, {3, 3, 38, 8}), 30);
        EXPECT_GT(DarkIn(cv, {32, 3, 38, 38}), 30);
        // The area below and left of the corner must stay empty: a closing edge from (35, 35) back
        // to (5, 5), or a filled path, would leave ink there.
        EXPECT_EQ(DarkIn(cv, {0, 10, 30, 40}), 0);
        EXPECT_FALSE(cv.anyHighByte());
    }
    {
        // Degenerate and non-finite input draws nothing.
        Canvas cv;
        const double nan = std::nan("");
        cv.dc.fillPolygon({{0, 0}, {5, 5}}, kInk);
        // One bad vertex rejects the whole shape; the remaining points are not drawn as a smaller
        // one.
        cv.dc.fillPolygon({{0, 0}, {nan, 5}, {5, 0}}, kInk);
        cv.dc.strokePolyline({{1, 1}}, 2, kInk);
        cv.dc.strokePolyline({{1, 1}, {9, 9}}, nan, kInk);
        cv.dc.strokePolyline({{1, 1}, {9, 9}}, -1, kInk);
        cv.dc.strokePolyline({{1, 1}, {1e300, 9}}, 1, kInk);
        // -1e7 is finite, so a finiteness check alone would let it through. Cairo's 24.8
        // fixed-point coordinates reach only about 8.4 million either way.
        cv.dc.fillPolygon({{1, 1}, {-1e7, 9}, {5, 5}}, kInk); // beyond cairo's fixed point
        EXPECT_TRUE(cv.painted().empty());
    }
}

TEST(DeviceContext, IntegerAndCairoDrawingMixInOneBuffer)
{
    // Integer writes after a cairo call, and cairo after integer writes, both
    // see each other's pixels.
    Canvas cv(20, 20);
    // The three layers overlap so that each pixel sampled below records a different history: red
    // then shade, red then blue then shade, and white then shade.
    cv.dc.fillPolygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 0x00FF0000);
    cv.dc.fillRect({5, 5, 15, 15}, 0x000000FF);
    cv.dc.fillPolygon({{0, 0}, {20, 0}, {20, 20}, {0, 20}}, 0x00000000, 0.5);
    EXPECT_NEAR(static_cast<int>((cv.at(2, 2) >> 16) & 0xFF), 128, 2);
    EXPECT_NEAR(static_cast<int>(cv.at(7, 7) & 0xFF), 128, 2);
    // No red left at (7, 7) shows that the integer fill replaced the earlier cairo pixels, and its
    // halved blue shows that the later cairo call read that fill.
    EXPECT_EQ((cv.at(7, 7) >> 16) & 0xFF, 0u);
    EXPECT_NEAR(static_cast<int>(cv.at(17, 17) & 0xFF), 128, 2);
}
