// Skin images: the gamma tables, the three blends with their integer
// formulas, clipping, Windows bitmaps with a mask file or a colour key,
// PNG in every colour type and bit depth read as colour and as coverage,
// the archive's image records by version, and bad files and records.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <memory>
#include <vector>

#include "panel/skin_test_files.h"
#include "support/temp_folder.h"
#include "qx_vst/panel/anim_bitmap.h"
#include "qx_vst/panel/png_image.h"
#include "qx_vst/panel/skin_bitmap.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/image/image_decode.h"
#include "support/png_chunks.h"
#include "support/project_writer.h"

using namespace qx;
using namespace qx::test;

namespace {

// One source pixel drawn over one destination pixel.
uint32_t Blend(uint32_t source, uint32_t destination, bool gamma)
{
    // The top byte of a colour pixel is T, the share of the destination that shows through: 0 is
    // opaque and 255 leaves the destination alone. With a 1 x 1 image on a 1 x 1 surface nothing
    // is clipped, so a wrong value points at the blend itself.
    CSkinBitmap image(L"one");
    image.setColourPixels(1, 1, {source});
    platform::ImageSurface surface(1, 1);
    surface.pixels().row(0)[0] = destination;
    // The context draws straight into the surface's pixels, which is why the result can be read
    // back from the surface after the draw.
    platform::DeviceContext dc(surface.pixels());
    if (gamma)
        image.DrawFrameGamma(dc, 0, 0, 1, 1, 0, 0);
    else
        image.DrawFrame(dc, 0, 0, 1, 1, 0, 0);
    return surface.pixels().row(0)[0];
}

// The tinted counterpart of Blend: the image holds one coverage byte and the colour comes with the
// call. Coverage runs the opposite way to T, so 255 paints the full colour and 0 keeps the
// destination. The destination and the result have red in the third byte, unlike colorRef, so a
// tint of 0x0000FF at full coverage gives 0xFF0000.
uint32_t Tint(uint8_t coverage, uint32_t colorRef, uint32_t destination)
{
    CSkinBitmap image(L"one", kImageCoverage);
    image.setCoveragePixels(1, 1, {coverage});
    platform::ImageSurface surface(1, 1);
    surface.pixels().row(0)[0] = destination;
    platform::DeviceContext dc(surface.pixels());
    image.DrawTinted(dc, 0, 0, 1, 1, 0, 0, colorRef);
    return surface.pixels().row(0)[0];
}

} // namespace

TEST(GammaTables, TheLinearAndMidpointEntriesAndTheLevelSearch)
{
    InitGammaTables();
    const int32_t* linear = GammaLinearTable();
    const int32_t* mid = GammaMidpointTable();
    EXPECT_EQ(linear[0], 0);
    // The linear scale ends at 16384. Level 128 is half of 255 but stands for 3597, about 22
    // percent of that scale, which is what makes the gamma blends differ from the plain ones.
    EXPECT_EQ(linear[128], 3597);
    EXPECT_EQ(linear[255], 16384);
    EXPECT_EQ(mid[0], 0);
    EXPECT_EQ(mid[1], 0); // both first entries round to 0
    for (int j = 1; j < 256; ++j)
    {
        EXPECT_LE(linear[j - 1], linear[j]);
        // Entry j is the border between levels j - 1 and j. The sum of the neighbours is halved as
        // an integer, so an odd sum loses its half.
        EXPECT_EQ(mid[j], (linear[j - 1] + linear[j]) / 2);
    }
    // Every level's own linear value finds the level again, where the
    // table rises (the darkest levels share their rounded values).
    int rising = 0;
    for (int j = 1; j < 256; ++j)
        if (linear[j] > linear[j - 1])
        {
            EXPECT_EQ(GammaToLevel(linear[j]), j) << j;
            ++rising;
        }
    // Guards the loop above against passing by skipping: of its 255 steps at least 241 must rise,
    // so no more than 14 levels may share the value of the level before them.
    EXPECT_GT(rising, 240);
    EXPECT_EQ(GammaToLevel(0), 0);
    // Input outside 0 to 16384 is held to the end levels: -5 gives 0, and 1048576 gives 255.
    EXPECT_EQ(GammaToLevel(-5), 0);
    EXPECT_EQ(GammaToLevel(1 << 20), 255);
    // 8224 is the linear value of an even mix of black and white. The gamma and tint examples
    // below reach the same number, so a wrong level here explains failures there.
    EXPECT_EQ(GammaToLevel(8224), 186);
}

TEST(SkinBlends, ThePartsIntegerExamples)
{
    struct Case
    {
        const char* what;
        // The source carries T in its top byte; the destination and the expected result leave that
        // byte 0, because the whole 32-bit value is compared.
        uint32_t source, destination;
        bool gamma;
        uint32_t expected;
    };
    // The plain results fit S + floor((D - S) * T / 256) for each channel. T 254 with S 255 over D
    // 0 is 255 + floor(-253.007) = 255 - 254 = 1, where cutting toward zero would give 2. T 255
    // has to be a case of its own: for S 0x12 over D 0x65 the formula gives 0x64, but the
    // destination must stay 0x65.
    const Case cases[] = {
        {"opaque replaces, T byte 0", 0x00123456, 0xFFFFFF, false, 0x123456},
        {"fully transparent keeps", 0xFF123456, 0x654321, false, 0x654321},
        {"T 1 black over white moves less than a level", 0x01000000, 0xFFFFFF, false, 0x000000},
        {"T 1 grey over white", 0x01808080, 0xFFFFFF, false, 0x808080},
        {"T 254 red 255 over 0 gives 1", 0xFEFF0000, 0x000000, false, 0x010000},
        {"T 254 black over white leaves almost white", 0xFE000000, 0xFFFFFF, false, 0xFDFDFD},
        {"T 128 black over white", 0x80000000, 0xFFFFFF, false, 0x7F7F7F},
        {"T 128 white over black: the product floors", 0x80FFFFFF, 0x000000, false, 0x7F7F7F},
        {"gamma opaque replaces", 0x00123456, 0xFFFFFF, true, 0x123456},
        {"gamma transparent keeps", 0xFF123456, 0x654321, true, 0x654321},
        {"gamma T 128 black over white is level 186", 0x80000000, 0xFFFFFF, true, 0xBABABA},
    };
    // The case's text is printed with a mismatch, since the hexadecimal values alone do not tell
    // which rule broke.
    for (const Case& c : cases)
        EXPECT_EQ(Blend(c.source, c.destination, c.gamma), c.expected) << c.what;
}

TEST(SkinBlends, TheGammaBlendMatchesTheLevelSearchForEveryWeight)
{
    // The drawing code looks levels up in a table made once; every result
    // must be the eight-step search's.
    const int32_t* linear = GammaLinearTable();
    // T starts at 1 and stays below 255, so the replacing and keeping cases are left to the
    // examples above. Sources go in steps of 17 from 0 to 255, and the destinations crowd the dark
    // and bright ends, where rounding matters most.
    for (int32_t t = 1; t < 255; t += 3)
        for (int32_t s = 0; s < 256; s += 17)
            for (int32_t d : {0, 1, 7, 64, 128, 200, 254, 255})
            {
                // T is scaled from 0..255 to a weight in 0..16384 with rounding. T 128 gives
                // (2097152 + 127) / 255 = 8224, so black over white has the linear value 16384 *
                // 8224 / 16384 = 8224, level 186.
                const int32_t w = (t * 16384 + 127) / 255;
                const int32_t l = linear[s] + (linear[d] - linear[s]) * w / 16384;
                const uint32_t level = (uint32_t)GammaToLevel(l);
                // Source and destination differ in green alone. Red and blue are 0 on both sides
                // and must come out 0, so the comparison with level << 8 also catches a channel
                // that leaks into another.
                const uint32_t got = Blend((uint32_t)t << 24 | (uint32_t)s << 8, (uint32_t)d << 8, true);
                // A fatal check, so a broken table stops at the first wrong combination instead of
                // printing thousands of them.
                ASSERT_EQ(got, level << 8) << "T " << t << " S " << s << " D " << d;
            }
}

TEST(SkinBlends, TintedCoverageAtFullNoneAndHalf)
{
    // The colour is a GDI value: red in the low byte.
    EXPECT_EQ(Tint(255, 0x0000FF, 0x000000), 0xFF0000u);
    // The reverse of the line above: a blue tint must land in the low byte, so a version that does
    // not swap red and blue fails both checks.
    EXPECT_EQ(Tint(255, 0xFF0000, 0x000000), 0x0000FFu);
    EXPECT_EQ(Tint(0, 0x0000FF, 0x123456), 0x123456u);
    // Half white over black: w = 8160, L = 16384 - 8160 = 8224, level 186.
    EXPECT_EQ(Tint(128, 0xFFFFFF, 0x000000), 0xBABABAu);
}

TEST(SkinBlends, ClippingToTheContextAndTheImage)
{
    // 20 x 4 image, each pixel's blue the column, green the row: opaque.
    std::vector<uint32_t> px;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 20; ++x)
            px.push_back((uint32_t)(y << 8) | (uint32_t)x);
    // A pixel's value is its own position, so a probe that fails shows which source pixel was
    // drawn in its place.
    CSkinBitmap image(L"strip");
    image.setColourPixels(20, 4, px);
    // The low byte is 0xEF, or 239, while image columns end at 19. No source pixel can be mistaken
    // for an untouched one.
    constexpr uint32_t kUntouched = 0xABCDEF;
    struct Case
    {
        const char* what;
        // The right and bottom edges are outside the rectangle: with a clip of {0, 0, 10, 3}
        // device pixel (9, 2) is drawn, and (10, 0) and (0, 3) are not.
        Rect clip;    // device pixels
        Point origin; // viewport origin
        // Destination corner, size and source corner, in the order DrawFrame takes them. The
        // destination corner is relative to the viewport origin, while the clip and the probes are
        // in device pixels.
        int32_t x, y, w, h, sx, sy;
        // expected source column and row at device pixels (dx, dy), -1: untouched
        std::vector<std::array<int32_t, 4>> probes;
    };
    // Cutting one side must move the other side along. With source column -2 and width 5, the two
    // missing columns are taken off the destination too, so columns 0 to 2 land at 2 to 4 and
    // device column 0 stays untouched. In the last case x + width is 2147485000, more than a
    // 32-bit signed integer holds, so the right edge must not wrap round to a negative number.
    const Case cases[] = {
        {"x = -5, width 20, clip left 0: 15 columns from source x + 5",
         {0, 0, 32, 8},
         {0, 0},
         -5,
         0,
         20,
         4,
         0,
         0,
         {{0, 0, 5, 0}, {14, 0, 19, 0}, {15, 0, -1, -1}}},
        {"above the clip: rows taken from the top",
         {0, 2, 32, 8},
         {0, 0},
         0,
         0,
         20,
         4,
         0,
         0,
         {{0, 1, -1, -1}, {0, 2, 0, 2}, {3, 3, 3, 3}}},
        {"cut at the clip's right and bottom",
         {0, 0, 10, 3},
         {0, 0},
         0,
         0,
         20,
         4,
         0,
         0,
         {{9, 2, 9, 2}, {10, 0, -1, -1}, {0, 3, -1, -1}}},
        {"viewport origin moves the destination",
         {0, 0, 32, 8},
         {4, 2},
         0,
         0,
         2,
         1,
         3,
         1,
         {{4, 2, 3, 1}, {5, 2, 4, 1}, {6, 2, -1, -1}, {0, 0, -1, -1}}},
        {"a source rectangle beyond the image is cut to it",
         {0, 0, 32, 8},
         {0, 0},
         0,
         0,
         30,
         10,
         15,
         2,
         {{4, 1, 19, 3}, {5, 0, -1, -1}, {0, 2, -1, -1}}},
        {"a negative source corner moves the destination",
         {0, 0, 32, 8},
         {0, 0},
         0,
         0,
         5,
         1,
         -2,
         0,
         {{0, 0, -1, -1}, {2, 0, 0, 0}, {4, 0, 2, 0}}},
        {"negative width draws nothing", {0, 0, 32, 8}, {0, 0}, 0, 0, -3, 4, 0, 0, {{0, 0, -1, -1}}},
        {"wholly left of the clip draws nothing",
         {10, 0, 32, 8},
         {0, 0},
         0,
         0,
         8,
         4,
         0,
         0,
         {{9, 0, -1, -1}, {10, 0, -1, -1}}},
        {"huge coordinates draw nothing", {0, 0, 32, 8}, {0, 0}, 2147483000, 0, 2000, 4, 0, 0, {{0, 0, -1, -1}}},
    };
    for (const Case& c : cases)
    {
        // A fresh surface for each case, filled with the marker, keeps pixels drawn by one case
        // from satisfying the probes of the next.
        platform::ImageSurface surface(32, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 32; ++x)
                surface.pixels().row(y)[x] = kUntouched;
        platform::DeviceContext dc(surface.pixels());
        dc.setClipDevice(c.clip);
        dc.setViewportOrg(c.origin);
        image.DrawFrame(dc, c.x, c.y, c.w, c.h, c.sx, c.sy);
        for (const auto& p : c.probes)
        {
            const uint32_t got = surface.pixels().row(p[1])[p[0]];
            // A negative source column alone marks a probe as untouched. Otherwise the expected
            // pixel is rebuilt from row and column just as the image was filled.
            const uint32_t want = p[2] < 0 ? kUntouched : (uint32_t)(p[3] << 8) | (uint32_t)p[2];
            EXPECT_EQ(got, want) << c.what << " at " << p[0] << "," << p[1];
        }
    }
}

TEST(SkinBitmaps, AColourKeyMakesEveryPixelOfThatColourTransparent)
{
    TempFolder dir;
    const uint32_t magenta = 0xFF00FF;
    const std::string path =
        dir.write("keyed.bmp", Bmp24(3, 2, {magenta, 0x102030, magenta, 0xFF00FE, magenta, 0x000000}));
    CSkinBitmap image(L"keyed");
    // Load returns true for failure, so success is checked with ASSERT_FALSE. The two numbers are
    // the position of the pixel whose colour becomes the key, not a colour: (0, 0) picks magenta
    // here.
    ASSERT_FALSE(image.Load(dir.wstr() + L"/keyed.bmp", 0, 0));
    EXPECT_EQ(image.getWidth(), 3);
    EXPECT_EQ(image.getHeight(), 2);
    // A keyed pixel loses its colour as well: it becomes T 255 over black, not T 255 over magenta.
    EXPECT_EQ(image.getPixel(0, 0), 0xFF000000u);
    EXPECT_EQ(image.getPixel(1, 0), 0x00102030u);
    EXPECT_EQ(image.getPixel(2, 0), 0xFF000000u);
    EXPECT_EQ(image.getPixel(0, 1), 0x00FF00FEu); // one level off the key: opaque
    EXPECT_EQ(image.getPixel(1, 1), 0xFF000000u);
    EXPECT_EQ(image.getPixel(2, 1), 0x00000000u);
    // Without a key every pixel is opaque; a key outside the image matches nothing.
    ASSERT_FALSE(image.Load(dir.wstr() + L"/keyed.bmp"));
    // The same object is loaded again, so the transparency from the keyed load must be gone. Plain
    // magenta with a top byte of 0 means opaque.
    EXPECT_EQ(image.getPixel(0, 0), magenta);
    ASSERT_FALSE(image.Load(dir.wstr() + L"/keyed.bmp", 7, 7));
    EXPECT_EQ(image.getPixel(0, 0), magenta);
}

TEST(SkinBitmaps, AMaskFileSmallerThanTheImageLeavesTheRestTransparent)
{
    TempFolder dir;
    dir.write("knob.bmp", Bmp24(4, 3, std::vector<uint32_t>(12, 0x336699)));
    // 2 x 2 mask, any case of its name: white transparent, black opaque, grey between.
    dir.write("Knob_Mask.BMP", Bmp24(2, 2, {0x000000, 0xFFFFFF, 0x808080, 0x000000}));
    CSkinBitmap image(L"knob");
    // The image has a single colour, so if the key at (0, 0) were applied, each pixel would read
    // 0xFF000000. The values below show the mask's bytes as T with the colour kept.
    ASSERT_FALSE(image.Load(dir.wstr() + L"/knob.bmp", 0, 0)); // the mask wins over a key
    EXPECT_EQ(image.getPixel(0, 0), 0x00336699u);
    EXPECT_EQ(image.getPixel(1, 0), 0xFF336699u);
    EXPECT_EQ(image.getPixel(0, 1), 0x80336699u);
    EXPECT_EQ(image.getPixel(1, 1), 0x00336699u);
    // One pixel to the right of the 2 x 2 mask, one below it and one past both of its edges. They
    // get T 255 but keep their colour.
    for (auto [x, y] : {std::pair{2, 0}, {3, 2}, {0, 2}})
        EXPECT_EQ(image.getPixel(x, y), 0xFF336699u) << x << "," << y;
}

TEST(SkinBitmaps, CoverageFromABitmapAndTheMaskedCopy)
{
    TempFolder dir;
    dir.write("c.bmp", Bmp24(2, 1, {0xFF0000, 0xFFFFFF}));
    CSkinBitmap coverage(L"c", kImageCoverage);
    ASSERT_FALSE(coverage.Load(dir.wstr() + L"/c.bmp"));
    // The three channels are averaged: (255 + 0 + 0) / 3 = 85.
    EXPECT_EQ(coverage.getCoverage(0, 0), 85); // pure red
    EXPECT_EQ(coverage.getCoverage(1, 0), 255);
    // A coverage image holds no colour pixels, and asking it for one gives 0.
    EXPECT_EQ(coverage.getPixel(0, 0), 0u);

    CSkinBitmap colour(L"m");
    colour.setColourPixels(3, 1, {0x00112233, 0x01445566, 0xFF778899});
    // The masked copy does not exist until CreateMaskedBitmap is called; before that the surface
    // is null.
    EXPECT_TRUE(colour.getMaskedBitmap().isNull());
    colour.CreateMaskedBitmap();
    const platform::PixelSurface m = colour.getMaskedBitmap();
    ASSERT_FALSE(m.isNull());
    // Just the pixel with T 0 keeps its colour in the copy. T 1 is already enough to turn the next
    // one black.
    EXPECT_EQ(m.row(0)[0], 0x112233u);
    EXPECT_EQ(m.row(0)[1], 0u); // partly transparent turns black
    EXPECT_EQ(m.row(0)[2], 0u);
}

TEST(SkinBitmaps, OtherBitmapDepthsAndTopDownRows)
{
    // 8 bits with a 2-entry palette, top-down (negative height), 3 x 2.
    std::vector<uint8_t> b(14 + 40 + 8 + 8, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = (uint8_t)(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    // The pixels begin right after the palette, at 62, which is also where the rows are copied.
    put32(10, 14 + 40 + 8);
    put32(14, 40);
    put32(18, 3);
    put32(22, (uint32_t)-2);
    b[26] = 1, b[28] = 8;
    put32(46, 2);          // colours used
    put32(54, 0x00102030); // palette 0: blue 0x30, green 0x20, red 0x10
    put32(58, 0x00A0B0C0);
    // Rows are padded to a multiple of 4 bytes, so the fourth byte of each is filler and must not
    // turn up as a pixel.
    const uint8_t rows[8] = {0, 1, 1, 0, 1, 0, 0, 0};
    std::copy(rows, rows + 8, b.begin() + 62);
    std::vector<uint32_t> px;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(platform::DecodeBmpMemory(b.data(), b.size(), px, w, h));
    ASSERT_EQ(w, 3);
    ASSERT_EQ(h, 2);
    // The first stored row comes out as row 0 because the height is negative. Read bottom-up, the
    // result would begin with 0xA0B0C0.
    EXPECT_EQ(px, (std::vector<uint32_t>{0x102030, 0xA0B0C0, 0xA0B0C0, 0xA0B0C0, 0x102030, 0x102030}));
}

TEST(SkinBitmaps, BadBitmapHeadersAreRefusedWithoutPixels)
{
    const std::vector<uint8_t> good = Bmp24(4, 4, std::vector<uint32_t>(16, 0x808080));
    // Copies the good file and overwrites bytes in place without growing it, so offset and patch
    // must fit in the file. The other bytes stay valid, which leaves the patched field as the
    // reason for a refusal.
    auto with = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + (long)at);
        return b;
    };
    auto le = [](uint32_t v) {
        return std::vector<uint8_t>{(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    };
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"not BM", with(0, {'X', 'M'})},
        {"header size 0", with(14, le(0))},
        {"header size beyond the file", with(14, le(100000))},
        {"two planes", with(26, {2, 0})},
        {"run-length compressed", with(30, le(1))},
        {"width 0", with(18, le(0))},
        {"width 100000", with(18, le(100000))},
        {"100000 x 100000", with(18,
                                 [&] {
                                     // Width and height sit next to each other at 18 and 22, so
                                     // one patch of 8 bytes sets both. Their product,
                                     // 10,000,000,000, does not fit in 32 bits and must not wrap
                                     // to a size that looks small.
                                     auto v = le(100000);
                                     auto u = le(100000);
                                     v.insert(v.end(), u.begin(), u.end());
                                     return v;
                                 }())},
        {"pixel data past the end", with(10, le(200))},
        {"truncated rows", std::vector<uint8_t>(good.begin(), good.end() - 10)},
        {"7 bits per pixel", with(28, {7, 0})},
        {"only the file header", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
    };
    TempFolder dir;
    for (const Case& c : cases)
    {
        // Pixels and size start with leftovers, so a refusal has to clear them and not merely
        // return false.
        std::vector<uint32_t> px{1, 2};
        int32_t w = 9, h = 9;
        EXPECT_FALSE(platform::DecodeBmpMemory(c.bytes.data(), c.bytes.size(), px, w, h)) << c.what;
        EXPECT_TRUE(px.empty()) << c.what;
        EXPECT_EQ(w, 0) << c.what;
        dir.write("bad.bmp", c.bytes);
        CSkinBitmap image(L"bad");
        // The image already holds a pixel. A failed Load must drop it, or a skin would go on
        // showing the old picture.
        image.setColourPixels(1, 1, {5});
        EXPECT_TRUE(image.Load(dir.wstr() + L"/bad.bmp")) << c.what;
        EXPECT_FALSE(image.hasPixels()) << c.what;
    }
    CSkinBitmap missing(L"missing");
    // A missing file is a failure whichever format its name suggests. That differs from a PNG
    // which exists but cannot be decoded, where Load reports no failure.
    EXPECT_TRUE(missing.Load(dir.wstr() + L"/none.bmp"));
    EXPECT_TRUE(missing.Load(dir.wstr() + L"/none.png"));
}

// ---- PNG ----

namespace {

struct PngCase
{
    const char* what;
    PngPicture picture;
    std::vector<uint32_t> colour;  // expected colour values
    std::vector<uint8_t> coverage; // expected coverage bytes
};

// Samples are listed row by row with the channels of a pixel side by side, in 16 bits so that one
// list serves each depth. An 8-bit RGBA picture of 3 x 1 therefore needs 12 samples.
PngPicture Picture(int type, int depth, int w, int h, std::vector<uint16_t> samples)
{
    PngPicture s;
    s.colourType = type;
    s.bitDepth = depth;
    s.width = w;
    s.height = h;
    s.samples = std::move(samples);
    return s;
}

std::vector<PngCase> PngMatrix()
{
    // PNG alpha is turned into T as 255 - alpha, so alpha 128 reads as 0x7F. Depths below 8 are
    // stretched: a 4-bit 3 becomes 3 * 17 = 0x33. Of 16 bits just the high byte is kept, without
    // rounding, so 0x12FF gives 0x12. Coverage comes from the grey value, from blue where there is
    // no alpha, and from green where there is.
    std::vector<PngCase> m;
    m.push_back(
        {"grey 8", Picture(PNG_COLOR_TYPE_GRAY, 8, 2, 1, {0x10, 0xF0}), {0x101010, 0xF0F0F0}, {0x10, 0xF0}});
    m.push_back({"grey 16: the high byte",
                 Picture(PNG_COLOR_TYPE_GRAY, 16, 2, 1, {0x12FF, 0xAB00}),
                 {0x121212, 0xABABAB},
                 {0x12, 0xAB}});
    m.push_back({"grey 1: scaled to 255",
                 Picture(PNG_COLOR_TYPE_GRAY, 1, 3, 1, {1, 0, 1}),
                 {0xFFFFFF, 0, 0xFFFFFF},
                 {255, 0, 255}});
    m.push_back(
        {"grey 4", Picture(PNG_COLOR_TYPE_GRAY, 4, 2, 1, {0x3, 0xF}), {0x333333, 0xFFFFFF}, {0x33, 0xFF}});
    m.push_back({"rgb 8: coverage is blue",
                 Picture(PNG_COLOR_TYPE_RGB, 8, 2, 1, {0x11, 0x22, 0x33, 0xFF, 0x00, 0x80}),
                 {0x112233, 0xFF0080},
                 {0x33, 0x80}});
    m.push_back(
        {"rgb 16", Picture(PNG_COLOR_TYPE_RGB, 16, 1, 1, {0x1234, 0x5678, 0x9ABC}), {0x12569A}, {0x9A}});
    m.push_back({"rgba 8: opaque red, transparent, half; coverage is green",
                 Picture(PNG_COLOR_TYPE_RGB_ALPHA, 8, 3, 1, {255, 0, 0, 255, 1, 2, 3, 0, 10, 20, 30, 128}),
                 {0x00FF0000, 0xFF010203, 0x7F0A141E},
                 {0, 2, 20}});
    m.push_back({"rgba 16",
                 Picture(PNG_COLOR_TYPE_RGB_ALPHA, 16, 1, 1, {0xFF00, 0x8000, 0x0100, 0xFFFF}),
                 {0x00FF8001},
                 {0x80}});
    m.push_back({"grey-alpha 8: grey with 255 - alpha",
                 Picture(PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, 1, {0x40, 255, 0x90, 0}),
                 {0x00404040, 0xFF909090},
                 {0x40, 0x90}});
    m.push_back({"grey-alpha 16",
                 Picture(PNG_COLOR_TYPE_GRAY_ALPHA, 16, 1, 1, {0x7700, 0x8000}),
                 {0x7F777777},
                 {0x77}});
    {
        // With transparency the palette counts as colour with alpha, so coverage comes from green:
        // red, green and blue give 0, 255, 0.
        PngPicture s = Picture(PNG_COLOR_TYPE_PALETTE, 8, 3, 1, {0, 1, 2});
        s.palette = {{{255, 0, 0}}, {{0, 255, 0}}, {{0, 0, 255}}};
        s.paletteAlpha = {0, 128}; // the third entry keeps 255
        m.push_back(
            {"palette 8 with tRNS: colour with alpha", s, {0xFFFF0000, 0x7F00FF00, 0x000000FF}, {0, 255, 0}});
    }
    {
        // Four 2-bit indexes share one byte. They run from 3 down to 0, so unpacking them from the
        // wrong end would reverse the picture. Without transparency, coverage is the blue of each
        // entry.
        PngPicture s = Picture(PNG_COLOR_TYPE_PALETTE, 2, 4, 1, {3, 2, 1, 0});
        s.palette = {{{1, 2, 3}}, {{4, 5, 6}}, {{7, 8, 9}}, {{10, 11, 12}}};
        m.push_back({"palette 2 without tRNS: opaque colour",
                     s,
                     {0x0A0B0C, 0x070809, 0x040506, 0x010203},
                     {12, 9, 6, 3}});
    }
    {
        PngPicture s = Picture(PNG_COLOR_TYPE_GRAY, 8, 2, 1, {0x20, 0x21});
        // The pixel equal to this value becomes T 255 and keeps its grey, while 0x21, one level
        // away, stays opaque. Coverage ignores the transparency.
        s.transparentGrey = 0x20;
        m.push_back({"grey with a transparent grey gains alpha", s, {0xFF202020, 0x00212121}, {0x20, 0x21}});
    }
    {
        // PNG interlacing works in 8 x 8 tiles, so 9 x 9 spills over into a second tile both ways.
        // The largest sample is 3 * 80 = 240, which still fits in a byte, and each pixel differs
        // from the others, so a misplaced one shows.
        PngPicture s = Picture(PNG_COLOR_TYPE_RGB, 8, 9, 9, {});
        for (int i = 0; i < 81; ++i)
            s.samples.insert(s.samples.end(), {(uint16_t)i, (uint16_t)(2 * i), (uint16_t)(3 * i)});
        s.interlaced = true;
        PngCase c{"interlaced rgb", s, {}, {}};
        for (int i = 0; i < 81; ++i)
        {
            c.colour.push_back((uint32_t)(i << 16 | (2 * i) << 8 | 3 * i));
            c.coverage.push_back((uint8_t)(3 * i));
        }
        m.push_back(c);
    }
    return m;
}

} // namespace

TEST(SkinPng, EveryColourTypeAndDepthReadAsColourAndAsCoverage)
{
    TempFolder dir;
    for (const PngCase& c : PngMatrix())
    {
        const std::vector<uint8_t> png = EncodePng(c.picture);
        // The reader returns 0 for unusable data too, so an encoder that failed has to be caught
        // here before it looks like a reader error.
        ASSERT_FALSE(png.empty()) << c.what;
        int32_t w = 0, h = 0;
        std::vector<uint32_t> colour;
        std::vector<uint8_t> coverage;
        // The type of the output vector selects the reading: 32-bit elements give colour with T,
        // bytes give coverage.
        EXPECT_EQ(PngReadMemory(png.data(), png.size(), w, h, colour), 0) << c.what;
        EXPECT_EQ(w, c.picture.width) << c.what;
        EXPECT_EQ(h, c.picture.height) << c.what;
        EXPECT_EQ(colour, c.colour) << c.what;
        EXPECT_EQ(PngReadMemory(png.data(), png.size(), w, h, coverage), 0) << c.what;
        EXPECT_EQ(coverage, c.coverage) << c.what;
        // The same from a file, through an image's Load, "PNG" in any case.
        dir.write("img.PNG", png);
        CSkinBitmap image(L"img");
        EXPECT_FALSE(image.Load(dir.wstr() + L"/img.PNG")) << c.what;
        EXPECT_EQ(image.colourPixels(), c.colour) << c.what;
        CSkinBitmap cov(L"img", kImageCoverage);
        EXPECT_FALSE(cov.Load(dir.wstr() + L"/img.PNG")) << c.what;
        EXPECT_EQ(cov.coveragePixels(), c.coverage) << c.what;
    }
}

TEST(SkinPng, TruncatedCorruptEmptyAndHugeFilesGiveNoPixels)
{
    const std::vector<uint8_t> good = EncodeArgbPng(16, 16, std::vector<uint32_t>(256, 0xFF336699));
    std::vector<uint8_t> corrupt = good;
    // A single byte in the middle is changed and the length stays the same, so the file still
    // looks complete from the outside.
    corrupt[corrupt.size() / 2] ^= 0x5A; // the image data's checksum fails
    std::vector<uint8_t> huge = EncodePng(Picture(PNG_COLOR_TYPE_GRAY, 8, 1, 1, {0}));
    // A header claiming a huge image, its checksum made right again.
    auto setBig = [](std::vector<uint8_t>& b, uint32_t w, uint32_t h) {
        for (int i = 0; i < 4; ++i)
        {
            b[16 + i] = (uint8_t)(w >> (24 - 8 * i));
            b[20 + i] = (uint8_t)(h >> (24 - 8 * i));
        }
        // The checksum covers the chunk's type and data but not its length. Without a correct one
        // the header would be refused for its checksum, and the size limits would never be
        // reached.
        const uLong crc = crc32(0, b.data() + 12, 17); // "IHDR" and its 13 bytes
        for (int i = 0; i < 4; ++i)
            b[29 + i] = (uint8_t)(crc >> (24 - 8 * i));
    };
    setBig(huge, 100000, 100000);
    std::vector<uint8_t> tall = EncodePng(Picture(PNG_COLOR_TYPE_GRAY, 8, 1, 1, {0}));
    setBig(tall, 5000, 5000); // within each side's limit, beyond the pixel cap
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
        {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
        {"cut in the data", std::vector<uint8_t>(good.begin(), good.begin() + (long)good.size() / 2)},
        {"no end chunk", std::vector<uint8_t>(good.begin(), good.end() - 12)},
        {"corrupt data", corrupt},
        {"100000 x 100000", huge},
        {"5000 x 5000", tall},
        {"not a PNG", std::vector<uint8_t>(100, 'x')},
    };
    TempFolder dir;
    for (const Case& c : cases)
    {
        int32_t w = 7, h = 7;
        std::vector<uint32_t> px{1};
        // The return value is 0 here as well, so callers must look at the pixels or the width to
        // learn whether anything was decoded.
        EXPECT_EQ(PngReadMemory(c.bytes.data(), c.bytes.size(), w, h, px), 0) << c.what;
        EXPECT_TRUE(px.empty()) << c.what;
        EXPECT_EQ(w, 0) << c.what;
        std::vector<uint8_t> cov{1};
        EXPECT_EQ(PngReadMemory(c.bytes.data(), c.bytes.size(), w, h, cov), 0) << c.what;
        EXPECT_TRUE(cov.empty()) << c.what;
        // A file that exists but does not decode loads "successfully" with no pixels.
        dir.write("bad.png", c.bytes);
        CSkinBitmap image(L"bad");
        EXPECT_FALSE(image.Load(dir.wstr() + L"/bad.png")) << c.what;
        EXPECT_FALSE(image.hasPixels()) << c.what;
    }
    int32_t w = 0, h = 0;
    std::vector<uint32_t> none;
    EXPECT_EQ(PngReadMemory(nullptr, 0, w, h, none), 0);
    EXPECT_TRUE(none.empty());
}

// ---- archive records ----

namespace {

SkinImageRecord PngRecord(int32_t w, int32_t h, uint32_t argb)
{
    SkinImageRecord r;
    r.name = L"knob";
    r.width = 1; // replaced by the PNG's size
    r.height = 1;
    // The colour is given as ARGB with ordinary alpha, 0xFF being opaque. Once read back it has T
    // instead, so 0xFF00FF00 becomes 0x0000FF00.
    r.png = EncodeArgbPng(w, h, std::vector<uint32_t>((size_t)w * h, argb));
    r.frameWidth = w;
    r.frameHeight = h;
    return r;
}

// Reads one image record (and, when asked, a second one after it).
std::unique_ptr<CAnimBitmap> ReadRecord(const ProjectWriter& w, std::unique_ptr<CAnimBitmap>* second = nullptr)
{
    // The archive must be given the version the writer used, because the version decides which
    // fields a record has. The second read starts where the first stopped, so a sound second
    // record proves that the first took exactly its own bytes.
    Archive ar(w.bytes());
    ar.setDocumentVersion(w.version());
    std::unique_ptr<CAnimBitmap> first(ar.ReadObjectAs<CAnimBitmap>());
    if (second)
        second->reset(ar.ReadObjectAs<CAnimBitmap>());
    return first;
}

} // namespace

TEST(SkinArchive, Version94960ReadsRawPixelsAnd94961APngBlock)
{
    ProjectWriter raw(94960);
    SkinImageRecord r;
    r.width = 2;
    r.height = 1;
    r.rawPixels = {0x00FF0000, 0x80000000};
    raw.skinImage(r);
    auto a = ReadRecord(raw);
    ASSERT_TRUE(a->hasPixels());
    EXPECT_EQ(a->getPixel(0, 0), 0x00FF0000u);
    // Raw pixels are stored with T already in the top byte and come back unchanged, unlike PNG
    // pixels, whose alpha is inverted.
    EXPECT_EQ(a->getPixel(1, 0), 0x80000000u);

    ProjectWriter png(94961);
    png.skinImage(PngRecord(3, 5, 0xFF00FF00));
    auto b = ReadRecord(png);
    ASSERT_TRUE(b->hasPixels());
    EXPECT_EQ(b->getWidth(), 3); // the PNG's size, not the stored 1 x 1
    EXPECT_EQ(b->getHeight(), 5);
    EXPECT_EQ(b->getPixel(2, 4), 0x0000FF00u);
    EXPECT_EQ(b->getKind(), kImageColour);
}

TEST(SkinArchive, KindAfter95162AndPaddingFrom95061)
{
    struct Case
    {
        int32_t version;
        int32_t storedKind;
        int32_t kind;
        bool padded;
    };
    // The versions sit on both sides of each border. A stored kind counts from 95163 on and is
    // read as 0 at 95162; the unknown kind 7 also falls back to 0. Padding is present at 95061 and
    // absent at 95060.
    for (const Case& c : {Case{95162, 1, 0, true}, Case{95163, 1, 1, true}, Case{95163, 7, 0, true},
                          Case{95060, 1, 0, false}, Case{95061, 0, 0, true}})
    {
        ProjectWriter w(c.version);
        SkinImageRecord r = PngRecord(4, 8, 0xFF808080);
        r.kind = c.storedKind;
        // The order is left, right, top, bottom. The four values differ, so two swapped sides are
        // noticed.
        r.padding = {3, 4, 1, 2};
        r.segmentCount = 9;
        r.mouseResponse = 3;
        r.rangeStart = 2;
        r.rangeEnd = 7;
        r.handleRect = {1, 2, 3, 4};
        r.frameWidth = 4;
        r.frameHeight = 4;
        r.lastFrame = 1;
        r.type = 0;
        w.skinImage(r);
        auto img = ReadRecord(w);
        EXPECT_EQ(img->getKind(), c.kind) << c.version;
        EXPECT_EQ(img->getPadLeft(), c.padded ? 3 : 0) << c.version;
        EXPECT_EQ(img->getPadRight(), c.padded ? 4 : 0) << c.version;
        EXPECT_EQ(img->getPadTop(), c.padded ? 1 : 0) << c.version;
        EXPECT_EQ(img->getPadBottom(), c.padded ? 2 : 0) << c.version;
        EXPECT_EQ(img->getSegmentCount(), 9);
        EXPECT_EQ(img->getMouseResponse(), 3);
        EXPECT_EQ(img->getRangeStart(), 2);
        EXPECT_EQ(img->getRangeEnd(), 7);
        EXPECT_EQ(img->getHandleRect(), (Rect{1, 2, 3, 4}));
        EXPECT_EQ(img->getFrameWidth(), 4);
        EXPECT_EQ(img->getLastFrame(), 1);
        EXPECT_EQ(img->getType(), 0);
        if (c.kind == kImageCoverage)
        {
            EXPECT_EQ(img->getCoverage(0, 0), 0x80); // the green sample
        }
    }
}

TEST(SkinArchive, BadRecordsGiveNoPixelsOrAnArchiveErrorAndNeverOverAllocate)
{
    // A PNG length shorter than the image data: no pixels, and the next record reads in step.
    {
        ProjectWriter w(120960);
        SkinImageRecord r = PngRecord(8, 8, 0xFF102030);
        // 30 bytes are more than the 12-byte end chunk, so the cut reaches into what comes before
        // it.
        r.png.resize(r.png.size() - 30);
        w.skinImage(r);
        w.skinImage(PngRecord(2, 2, 0xFF405060));
        std::unique_ptr<CAnimBitmap> second;
        auto first = ReadRecord(w, &second);
        EXPECT_FALSE(first->hasPixels());
        EXPECT_EQ(first->getFrameWidth(), 0); // never beyond the (empty) image
        ASSERT_TRUE(second && second->hasPixels());
        EXPECT_EQ(second->getPixel(1, 1), 0x00405060u);
    }
    // Lengths and counts beyond the bytes left end the read before any memory is taken.
    struct Case
    {
        const char* what;
        int32_t version;
        int32_t pngLength, rawCount;
    };
    // The version picks the block that is read: PNG at 120960, raw pixels at 94000. The -1 stands
    // in the field the version does not use. A raw count of 2^31 - 1 at 4 bytes each no longer
    // fits in 32 bits, so the comparison with the bytes left must not wrap.
    for (const Case& c :
         {Case{"PNG length 2^31 - 1", 120960, 0x7FFFFFFF, -1},
          Case{"PNG length past the end", 120960, 5000, -1},
          Case{"raw count 2^31 - 1", 94000, -1, 0x7FFFFFFF}, Case{"raw count past the end", 94000, -1, 100}})
    {
        ProjectWriter w(c.version);
        SkinImageRecord r = PngRecord(2, 2, 0xFF000000);
        r.pngLength = c.pngLength;
        r.rawCount = c.rawCount;
        r.rawPixels = {1, 2, 3, 4};
        r.width = r.height = 2;
        w.skinImage(r);
        try
        {
            ReadRecord(w);
            // Reached when the read comes back without an exception, which would otherwise pass
            // unnoticed.
            ADD_FAILURE() << c.what << ": read";
        }
        catch (const ArchiveException& e)
        {
            EXPECT_EQ(e.cause(), ArchiveException::Cause::EndOfFile) << c.what;
        }
    }
    // Counts that disagree with the stored size, negative lengths and huge
    // stored sizes: no pixels, still in step.
    struct Odd
    {
        const char* what;
        int32_t version, width, height, rawCount, pngLength;
    };
    for (const Odd& c :
         {Odd{"count below width x height", 94000, 4, 4, 4, -1},
          Odd{"count with a zero width", 94000, 0, 4, 4, -1}, Odd{"negative count", 94000, 2, 2, -4, -1},
          Odd{"huge stored size", 94000, 100000, 100000, 4, -1}, Odd{"zero PNG length", 120960, 2, 2, -1, 0}})
    {
        ProjectWriter w(c.version);
        SkinImageRecord r;
        r.width = c.width;
        r.height = c.height;
        // As many pixels are written as the count says, so the reader has to step over that count
        // and not width x height. In the first case these are 4 and 16. A negative count has no
        // pixels behind it and nothing to step over.
        r.rawPixels = c.rawCount > 0 ? std::vector<uint32_t>((size_t)c.rawCount, 7) : std::vector<uint32_t>{};
        r.rawCount = c.rawCount;
        r.pngLength = c.pngLength;
        w.skinImage(r);
        // The following record carries its pixel both raw and as PNG, so it works for either
        // version. T 0 in one and alpha 0xFF in the other both read as 0x00ABCDEF.
        SkinImageRecord next;
        next.width = next.height = 1;
        next.rawPixels = {0x00ABCDEF};
        next.png = EncodeArgbPng(1, 1, {0xFFABCDEF});
        w.skinImage(next);
        std::unique_ptr<CAnimBitmap> second;
        auto first = ReadRecord(w, &second);
        EXPECT_FALSE(first->hasPixels()) << c.what;
        ASSERT_TRUE(second) << c.what;
        EXPECT_EQ(second->getPixel(0, 0), 0x00ABCDEFu) << c.what;
    }
    // The record is only read.
    Archive store;
    CAnimBitmap image(L"x");
    EXPECT_THROW(image.Serialize(store), ArchiveException);
}

// A PNG block's size is known from its header before its pixels are wanted;
// a block the decoder refuses has no size from the start, so a panel never
// lays out an image that later turns out empty.
TEST(SkinArchive, ThePngSizeReadAheadIsTheDecodersAnswer)
{
    const std::vector<std::vector<uint8_t>> row = {{0x20, 0x40}};
    // Completes a chunk list with the image data and the end chunk, so such a case differs from a
    // valid file just by the chunks put before them.
    auto grey = [&](PngChunks png) { return png.data(row).end().bytes; };
    std::vector<uint8_t> hugeLength = PngChunks().header(2, 1, 8, 0).bytes;
    // The length field reads 0x80000000, one more than PNG allows. The 64 zero bytes added next
    // give the chunk some data, though far less than it claims.
    hugeLength.insert(hugeLength.end(), {0x80, 0, 0, 0, 't', 'E', 'X', 't'});
    hugeLength.resize(hugeLength.size() + 64);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> png;
        bool decodes;
    };
    // A lower-case first letter marks a PNG chunk as ancillary. That is why a bad checksum in tEXt
    // costs just that chunk, while the same fault in IDAT costs the image.
    const Case cases[] = {
        {"whole", grey(PngChunks().header(2, 1, 8, 0)), true},
        {"an ancillary chunk with a wrong checksum (dropped)",
         grey(PngChunks().header(2, 1, 8, 0).chunk("tEXt", {'a', 0, 'b'}, 1)), true},
        {"image data with a wrong checksum",
         PngChunks().header(2, 1, 8, 0).chunk("IDAT", {0x78}, 1).end().bytes, false},
        {"a chunk type that is not four letters", grey(PngChunks().header(2, 1, 8, 0).chunk("tE5t", {})),
         false},
        {"a header of 12 bytes", grey(PngChunks().chunk("IHDR", {0, 0, 0, 2, 0, 0, 0, 1, 8, 0, 0, 0})), false},
        {"bit depth 3", grey(PngChunks().header(2, 1, 3, 0)), false},
        {"a second header", grey(PngChunks().header(2, 1, 8, 0).header(4, 4, 8, 0)), false},
        {"a chunk length of 2^31", hugeLength, false},
        {"a chunk before the header", grey(PngChunks().chunk("tEXt", {'a', 0, 'b'}).header(2, 1, 8, 0)),
         false},
    };
    for (const Case& c : cases)
    {
        ProjectWriter w(120960);
        SkinImageRecord r;
        // The stored size is 1 x 1 and differs from both possible answers, 2 x 1 and 0 x 0, so a
        // size taken from the record instead of the PNG fails.
        r.width = r.height = 1;
        r.png = c.png;
        w.skinImage(r);
        auto image = ReadRecord(w);
        ASSERT_TRUE(image) << c.what;
        // The size is asked for before hasPixels, so it has to come from the read-ahead. Asking
        // for the pixels first could hide a read-ahead that disagrees with the decoder.
        const int32_t width = image->getWidth(), height = image->getHeight();
        EXPECT_EQ(image->hasPixels(), c.decodes) << c.what;
        EXPECT_EQ(width, c.decodes ? 2 : 0) << c.what;
        EXPECT_EQ(height, c.decodes ? 1 : 0) << c.what;
        EXPECT_EQ(image->getWidth(), width) << c.what << ": the same after the decode";
        EXPECT_EQ(image->getHeight(), height) << c.what;
    }
}
