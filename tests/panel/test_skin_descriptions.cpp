// Animation descriptions: the ".txt" beside an image file (keys, values by
// first letter, comments, short statements, junk and huge numbers) and the
// frame geometry fixed after the image loads.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "panel/skin_test_files.h"
#include "support/temp_folder.h"
#include "qx_vst/panel/anim_bitmap.h"

using namespace qx;
using namespace qx::test;

namespace {

// An image of w x h beside a description, loaded.
struct Described
{
    // Writes an opaque black image and loads it. An empty description writes no text file at all,
    // which is how the tests get an image without one.
    Described(int32_t w, int32_t h, const std::string& description, const std::string& txtName = "img.txt")
    {
        dir.write("img.png", EncodeArgbPng(w, h, std::vector<uint32_t>((size_t)w * h, 0xFF000000)));
        if (!description.empty())
            dir.writeText(txtName, description);
        failed = image.LoadAnimation(dir.wstr() + L"/img.png");
    }
    TempFolder dir;
    CAnimBitmap image{L"img"};
    // Follows LoadAnimation, which returns true on failure.
    bool failed = true;
};

} // namespace

// A frame is cut to the image and negative sizes become 0. The last frame is the number of whole
// frames in the height less one: 100 / 33 = 3 gives 2, and the pixel row left over belongs to no
// frame. A height of 0 gives last frame 0 and must not be divided by.
TEST(SkinDescriptions, FrameSizesAgainstTheImage)
{
    struct Case
    {
        const char* text;
        int32_t w, h;
        int32_t frameW, frameH, last;
    };
    const Case cases[] = {
        {"frame_size 40 40\n", 40, 2000, 40, 40, 49},
        {"frame_size 64 64\n", 48, 128, 48, 64, 1},
        {"frame_size 40 0\n", 40, 100, 40, 0, 0},
        {"frame_size -5 -7\n", 40, 100, 0, 0, 0},
        {"frame_size 40 3000\n", 40, 100, 40, 100, 0},
        {"frame_size 40 33\n", 40, 100, 40, 33, 2},
        {"", 30, 90, 30, 90, 0},                                     // no description: the whole image
        {"frame_size 40\n", 30, 90, 30, 90, 0},                      // one value: ignored
        {"frame_size 99999999999999999999 12\n", 30, 90, 30, 12, 6}, // saturated, then cut
    };
    for (const Case& c : cases)
    {
        // A new folder and image for each case, so nothing carries over from the description
        // before.
        Described d(c.w, c.h, c.text);
        ASSERT_FALSE(d.failed) << c.text;
        EXPECT_EQ(d.image.getFrameWidth(), c.frameW) << c.text;
        EXPECT_EQ(d.image.getFrameHeight(), c.frameH) << c.text;
        EXPECT_EQ(d.image.getLastFrame(), c.last) << c.text;
    }
}

// Each line is read alone against an image of 20 x 100, so a frame height of 100 means that the
// statement was ignored and 10 that it was taken.
TEST(SkinDescriptions, StatementsOneByOne)
{
    using Check = std::function<bool(const CAnimBitmap&)>;
    struct Case
    {
        const char* line;
        Check check;
    };
    // Several keys write the same value: "tiled" and "orientation" set the mouse response,
    // "segment" sets the same range as "handle_range", and "line_end_length" the same count as
    // "segment_count". A value is judged by its lower-case first letter, so "Slider" and "Yes"
    // leave what was there.
    const Case cases[] = {
        {"type Knob", [](const CAnimBitmap& i) { return i.getType() == kAnimKnob; }}, // case counts: unchanged
        {"type Slider", [](const CAnimBitmap& i) { return i.getType() == kAnimKnob; }},
        {"type slider", [](const CAnimBitmap& i) { return i.getType() == kAnimSlider; }},
        {"type bargraph", [](const CAnimBitmap& i) { return i.getType() == kAnimBarGraph; }},
        {"type button", [](const CAnimBitmap& i) { return i.getType() == kAnimButton; }},
        {"type animated", [](const CAnimBitmap& i) { return i.getType() == kAnimKnob; }},
        {"  type slider", [](const CAnimBitmap& i) { return i.getType() == kAnimKnob; }}, // indented: ignored
        {"mouse_response vertical", [](const CAnimBitmap& i) { return i.getMouseResponse() == 0; }},
        {"orientation horizontal", [](const CAnimBitmap& i) { return i.getMouseResponse() == 1; }},
        {"mouse_response rotary", [](const CAnimBitmap& i) { return i.getMouseResponse() == 3; }},
        {"mouse_response step", [](const CAnimBitmap& i) { return i.getMouseResponse() == 4; }},
        {"mouse_response click", [](const CAnimBitmap& i) { return i.getMouseResponse() == 2; }},
        {"tiled true", [](const CAnimBitmap& i) { return i.getMouseResponse() == 0; }},
        {"tiled fixed", [](const CAnimBitmap& i) { return i.getMouseResponse() == 1; }},
        {"tiled Yes", [](const CAnimBitmap& i) { return i.getMouseResponse() == -1; }},
        {"padding 1 2 3 4",
         [](const CAnimBitmap& i) {
             // The order is top, bottom, left, right. The width grows by 3 + 4 = 7 and the height
             // by 1 + 2 = 3, while the frame starts at (left, top) = (3, 1).
             return i.getPadTop() == 1 && i.getPadBottom() == 2 && i.getPadLeft() == 3 &&
                    i.getPadRight() == 4 &&
                    i.getFrameSizeWithPadding() == Size{i.getFrameWidth() + 7, i.getFrameHeight() + 3} &&
                    i.getFrameOrigin() == Point{3, 1};
         }},
        {"padding 1 2 3", [](const CAnimBitmap& i) { return i.getPadTop() == 0; }},
        // Paddings at the int32 limits: the size with them is held there too.
        {"padding 1 2 7777777770 0",
         [](const CAnimBitmap& i) {
             // 7777777770 is held at INT32_MAX on reading. Adding the frame width would then
             // overflow, so the sum is held as well, while the height still grows by its usual 3.
             return i.getPadLeft() == INT32_MAX &&
                    i.getFrameSizeWithPadding() == Size{INT32_MAX, i.getFrameHeight() + 3};
         }},
        {"padding -9999999999 -9999999999 -1 -1",
         [](const CAnimBitmap& i) {
             // The same at the lower end: top and bottom are both held at INT32_MIN and so is
             // their sum, while the width only loses 1 + 1.
             return i.getPadTop() == INT32_MIN &&
                    i.getFrameSizeWithPadding() == Size{i.getFrameWidth() - 2, INT32_MIN};
         }},
        {"handle_rect 1,2,3,4",
         [](const CAnimBitmap& i) {
             return i.getHandleRect() == Rect{1, 2, 3, 4};
         }},
        {"handle_range 5",
         [](const CAnimBitmap& i) { return i.getRangeStart() == 0 && i.getRangeEnd() == 50; }},
        {"handle_range 5 -6",
         [](const CAnimBitmap& i) { return i.getRangeStart() == 5 && i.getRangeEnd() == -6; }},
        {"segment 3 9", [](const CAnimBitmap& i) { return i.getRangeStart() == 3 && i.getRangeEnd() == 9; }},
        {"segment_count 12", [](const CAnimBitmap& i) { return i.getSegmentCount() == 12; }},
        {"line_end_length 2x", [](const CAnimBitmap& i) { return i.getSegmentCount() == 2; }},
        {"segment_count junk", [](const CAnimBitmap& i) { return i.getSegmentCount() == 0; }},
        {"segment_count -99999999999", [](const CAnimBitmap& i) { return i.getSegmentCount() == INT32_MIN; }},
        {"; frame_size 10 10", [](const CAnimBitmap& i) { return i.getFrameHeight() == 100; }},
        {"frame_size 10 10 ; note", [](const CAnimBitmap& i) { return i.getFrameHeight() == 10; }},
        {"frame_size 10 10 ;note", [](const CAnimBitmap& i) { return i.getFrameHeight() == 10; }},
        {"frame_size\t10 10",
         [](const CAnimBitmap& i) { return i.getFrameHeight() == 100; }}, // tab: no separator
        {"frame_size ,10 10",
         [](const CAnimBitmap& i) { return i.getFrameWidth() == 0 && i.getFrameHeight() == 10; }},
        {"FRAME_SIZE 10 10", [](const CAnimBitmap& i) { return i.getFrameHeight() == 100; }},
        {"unknown_key 1 2 3",
         [](const CAnimBitmap& i) { return i.getFrameHeight() == 100 && i.getType() == 1; }},
        {"frame_size 10 10\r", [](const CAnimBitmap& i) { return i.getFrameHeight() == 10; }},
    };
    for (const Case& c : cases)
    {
        // The newline is added here, so the last case, which ends in a carriage return, reads like
        // a line from a Windows text file.
        Described d(20, 100, std::string(c.line) + "\n");
        ASSERT_FALSE(d.failed) << c.line;
        EXPECT_TRUE(c.check(d.image)) << c.line;
    }
}

// The description's name differs from the image's in case and must still be found. The second
// frame size replaces the first: 4 rows / 2 give 2 frames, where a height of 1 would have given 4.
TEST(SkinDescriptions, LaterStatementsWinAndTheTransparentPixelReachesABitmap)
{
    TempFolder dir;
    dir.write("strip.bmp",
              Bmp24(2, 4, {0x00FF00, 0x111111, 0x00FF00, 0x222222, 0x333333, 0x00FF00, 0x444444, 0x555555}));
    dir.writeText("Strip.TXT",
                  "frame_size 2 1\nframe_size 2 2\ntransparent_pixel 0 0\ntransparent_pixel 1\n");
    CAnimBitmap image(L"strip");
    ASSERT_FALSE(image.LoadAnimation(dir.wstr() + L"/strip.bmp"));
    EXPECT_EQ(image.getFrameHeight(), 2);
    EXPECT_EQ(image.getLastFrame(), 1);
    // Pixel (0, 0) names the key colour 0x00FF00, and the later statement with a single value does
    // not replace it. Pixels of that colour read as 0xFF000000 and the others keep a top byte of
    // 0, so here a set top byte marks the transparent ones.
    EXPECT_EQ(image.getPixel(0, 0), 0xFF000000u);
    EXPECT_EQ(image.getPixel(1, 0), 0x00111111u);
    EXPECT_EQ(image.getPixel(1, 2), 0xFF000000u);
}

TEST(SkinDescriptions, JunkLongLinesAndAMissingImage)
{
    // Binary junk, a line of 200000 characters and NULs change nothing but what they name.
    std::string junk(200000, 'x');
    junk += "\n";
    // The length is given because the text starts with a NUL, where a plain C string would end: 3
    // bytes of junk and 15 of statement. The junk in front spoils the key, so this frame size is
    // not taken.
    junk += std::string("\0\1\2frame_size 1 1\n", 18);
    junk += "frame_size 5 5\n";
    Described d(10, 20, junk);
    ASSERT_FALSE(d.failed);
    EXPECT_EQ(d.image.getFrameWidth(), 5);
    // 20 / 5 = 4 frames. This holds only if reading got past both the long line and the NUL to the
    // last statement.
    EXPECT_EQ(d.image.getLastFrame(), 3);
    // A failed image keeps what the description said, without pixels.
    TempFolder dir;
    dir.writeText("gone.txt", "segment_count 8\n");
    CAnimBitmap gone(L"gone");
    // "gone.bmp" is never written, so the load reports failure. The description is read all the
    // same, and its count of 8 is kept.
    EXPECT_TRUE(gone.LoadAnimation(dir.wstr() + L"/gone.bmp"));
    EXPECT_FALSE(gone.hasPixels());
    EXPECT_EQ(gone.getSegmentCount(), 8);
}
