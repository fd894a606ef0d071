// Font faces of the platform on every system (fontconfig and FreeType on
// Linux, GDI on Windows): the face's cell, widths and the drawn line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "qx_vst/platform/draw/device_context.h"
#include "qx_vst/platform/font/font_face.h"

using namespace qx::platform;

namespace {

constexpr uint32_t kWhite = 0x00FFFFFF;

FaceRequest Arial(int32_t px)
{
    FaceRequest r;
    r.family = "Arial";
    r.pixelHeight = px;
    return r;
}

struct Sheet
{
    ImageSurface image{120, 40};
    DeviceContext dc{image.pixels()};
    Sheet() { dc.fillRect({0, 0, 120, 40}, kWhite); }
    uint32_t at(int32_t x, int32_t y) const { return image.pixels().row(y)[x]; }
    // Bounds of the pixels that are not white; empty when none.
    Rect ink() const
    {
        Rect r{120, 40, 0, 0};
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 120; ++x)
                if (at(x, y) != kWhite)
                    r = Rect{std::min(r.left, x), std::min(r.top, y), std::max(r.right, x + 1),
                             std::max(r.bottom, y + 1)};
        return r.isEmpty() ? Rect{} : r;
    }
};

} // namespace

TEST(FontFaces, ACellAboutItsSizeAndWidthsThatGrowWithTextSizeAndWeight)
{
    const auto face = FontFace::Create(Arial(16));
    ASSERT_TRUE(face);
    EXPECT_FALSE(face->family().empty());
    EXPECT_EQ(face->pixelHeight(), 16);
    // The character height is the size; the cell adds the internal leading.
    EXPECT_GE(face->height(), 16);
    EXPECT_LE(face->height(), 22);
    EXPECT_GT(face->ascent(), face->descent());
    EXPECT_EQ(face->measure(L"").width, 0);
    EXPECT_LT(face->measure(L"ii").width, face->measure(L"iiWW").width);
    EXPECT_EQ(face->measure(L"x").height(), face->height());
    const auto big = FontFace::Create(Arial(32));
    ASSERT_TRUE(big);
    EXPECT_GT(big->measure(L"Level").width, face->measure(L"Level").width * 3 / 2);
    FaceRequest bold = Arial(16);
    bold.bold = true;
    EXPECT_GE(FontFace::Create(bold)->measure(L"Bold text").width, face->measure(L"Bold text").width);
    // A family that is not installed falls back on a face of its kind.
    FaceRequest missing = Arial(16);
    missing.family = "No Such Face Zq";
    missing.generic = FontGeneric::Modern;
    const auto mono = FontFace::Create(missing);
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->measure(L"iiii").width, mono->measure(L"WWWW").width);
    for (int32_t px : {0, -3, 5000})
    {
        const auto clamped = FontFace::Create(Arial(px));
        ASSERT_TRUE(clamped);
        EXPECT_EQ(clamped->pixelHeight(), std::clamp(px, 1, 1024));
    }
}

TEST(FontFaces, ALineIsDrawnInItsCellUnderlinedWhenAskedAndCut)
{
    const auto face = FontFace::Create(Arial(16));
    ASSERT_TRUE(face);
    Sheet plain;
    plain.dc.drawTextLine(L"Tone", {10, 5}, *face, 0);
    const Rect ink = plain.ink();
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left, 9);
    EXPECT_GE(ink.top, 5);
    EXPECT_LE(ink.bottom, 5 + face->height());
    EXPECT_LE(ink.right, 10 + face->measure(L"Tone").width + 2);
    // Grey anti-aliasing: grey levels, never colour fringes. (Windows keeps
    // small sizes of faces whose grid-fitting table asks for it bi-level,
    // so the grey levels are looked for at a large size.)
    const auto large = FontFace::Create(Arial(30));
    ASSERT_TRUE(large);
    Sheet big;
    big.dc.drawTextLine(L"Tone", {2, 2}, *large, 0);
    for (const Sheet* sheet : {&plain, &big})
    {
        bool grey = false;
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 120; ++x)
            {
                const uint32_t p = sheet->at(x, y);
                ASSERT_EQ(p >> 24, 0u);
                ASSERT_EQ((p >> 16) & 0xFF, p & 0xFF) << x << "," << y;
                ASSERT_EQ((p >> 8) & 0xFF, p & 0xFF) << x << "," << y;
                grey |= (p & 0xFF) != 0 && (p & 0xFF) != 0xFF;
            }
        if (sheet == &big)
        {
            EXPECT_TRUE(grey);
        }
    }

    FaceRequest underlined = Arial(16);
    underlined.underline = true;
    const auto under = FontFace::Create(underlined);
    ASSERT_TRUE(under && under->underline());
    Sheet lined;
    lined.dc.drawTextLine(L"Tone", {10, 5}, *under, 0);
    // One row below the baseline is dark right across the text.
    const int32_t below = 5 + under->ascent() + under->underlineOffset() - 1;
    int32_t dark = 0;
    for (int32_t y = below - 1; y <= below + 1; ++y)
    {
        int32_t row = 0;
        for (int32_t x = 12; x < 10 + under->measure(L"Tone").width - 2; ++x)
            row += (lined.at(x, y) & 0xFF) < 0x80;
        dark = std::max(dark, row);
    }
    EXPECT_GE(dark, under->measure(L"Tone").width - 6);

    // Centred and right-aligned about at.x; cut by the cut box.
    Sheet centred;
    centred.dc.drawTextLine(L"Tone", {60, 5}, *face, 0, TextAlign::Centre);
    EXPECT_NEAR((centred.ink().left + centred.ink().right) / 2.0, 60, 3);
    Sheet right;
    right.dc.drawTextLine(L"Tone", {100, 5}, *face, 0, TextAlign::Right);
    // The ink ends within the last glyph's side bearing of at.x.
    EXPECT_LE(right.ink().right, 101);
    EXPECT_GE(right.ink().right, 96);
    Sheet cut;
    const Rect box{10, 5, 25, 40};
    cut.dc.drawTextLine(L"Tone", {10, 5}, *face, 0, TextAlign::Left, &box);
    EXPECT_FALSE(cut.ink().isEmpty());
    EXPECT_LE(cut.ink().right, 25);
}

TEST(FontFaces, InstalledFamiliesAreSortedAndIncludeTheChosenFace)
{
    const std::vector<std::string> families = InstalledFontFamilies();
    ASSERT_FALSE(families.empty());
    EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));
    EXPECT_EQ(std::adjacent_find(families.begin(), families.end()), families.end());
    const auto face = FontFace::Create(Arial(12));
    ASSERT_TRUE(face);
    EXPECT_NE(std::find(families.begin(), families.end(), face->family()), families.end()) << face->family();
}
