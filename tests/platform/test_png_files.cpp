// The tools' PNG files on every system (libpng on Linux, GDI+ on Windows).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qx_vst/platform/file_io/system_path.h"
#include "qx_vst/platform/image/image_decode.h"
#include "support/png_chunks.h"
#include "support/temp_folder.h"
#include "tools/png_io.h"

using namespace qx;
using test::PngChunks;
using test::TempFolder;
namespace fs = std::filesystem;

namespace {


} // namespace

// Each image is written once with alpha and once without, then read by both the tools' reader,
// which gives plain RGB, and the skin decoder, which reports transparency.
TEST(PngFiles, WrittenImagesReadBackExactlyWithAlphaKeptOrDropped)
{
    TempFolder dir("qx_png_files");
    platform::ImageSurface image(13, 7);
    const platform::PixelSurface& px = image.pixels();
    // Alpha grows with x from 0 in the first column to 12 * 19 = 228 in the last, so the image has
    // a fully transparent column and no opaque one. The colour channels reach at most 84, 66 and
    // 75, so none overflows its byte.
    for (int32_t y = 0; y < px.height; ++y)
        for (int32_t x = 0; x < px.width; ++x)
            px.row(y)[x] = (uint32_t(x * 19) << 24) | platform::Rgb(x * 7, y * 11, (x ^ y) * 5);
    for (bool alpha : {false, true})
    {
        const std::string path = dir.file(alpha ? "argb \xc3\xa9.png" : "rgb \xc3\xa9.png");
        std::string error;
        // Both writers get the same surface with alpha in its top byte; the RGB writer has to
        // leave that byte out.
        ASSERT_TRUE(alpha ? png::WriteArgbPng(path, px, &error) : png::WritePng(path, px, &error)) << error;
        std::vector<uint32_t> back;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(png::ReadPng(path, back, w, h, &error)) << error;
        ASSERT_EQ(w, 13);
        ASSERT_EQ(h, 7);
        // The skin decoder sees the alpha the ARGB writer kept (as 255 - alpha)
        // and an opaque image from the RGB writer.
        platform::PngImage skin;
        ASSERT_EQ(platform::DecodePngFile(path, false, skin), platform::PngResult::Ok);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                const uint32_t want = px.row(y)[x];
                // The reader returns 0 in the top byte for both files, so the alpha is masked out
                // of the expected value.
                ASSERT_EQ(back[size_t(y) * w + x], want & 0x00FFFFFFu) << x << "," << y;
                // The surface stores alpha itself and the decoder 255 - alpha: at x = 12 alpha 228
                // becomes 27, at x = 0 it becomes 255.
                const uint32_t t = alpha ? 255 - (want >> 24) : 0;
                // Fully transparent pixels keep no colour in every encoder.
                if (t != 255)
                    ASSERT_EQ(skin.colour[size_t(y) * w + x], (t << 24) | (want & 0x00FFFFFFu))
                        << x << "," << y;
                else
                    ASSERT_EQ(skin.colour[size_t(y) * w + x] >> 24, 255u);
            }
    }
}

TEST(PngFiles, FilesOfOtherWritersReadAsRgb)
{
    TempFolder dir("qx_png_files");
    // Index 0, red, is fully transparent through tRNS, yet it has to come back as 0xFF0000: the
    // reader drops alpha and keeps the colour. The indices 2, 1, 0 give blue, green, red.
    const std::string palette = dir.write("palette.png", PngChunks()
                                                             .header(3, 1, 8, 3)
                                                             .chunk("PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255})
                                                             .chunk("tRNS", {0})
                                                             .data({{2, 1, 0}})
                                                             .end()
                                                             .bytes);
    // Colour type 4 is grey with alpha. The first pixel has alpha 0 and the second full alpha, and
    // both keep their grey; 0x4040 becomes 0x40.
    const std::string grey16 = dir.write(
        "grey16.png",
        PngChunks().header(2, 1, 16, 4).data({{0x40, 0x40, 0, 0, 0xC0, 0xC0, 0xFF, 0xFF}}).end().bytes);
    std::vector<uint32_t> px;
    int32_t w = 0, h = 0;
    std::string error;
    ASSERT_TRUE(png::ReadPng(palette, px, w, h, &error)) << error;
    EXPECT_EQ(px, (std::vector<uint32_t>{0x0000FF, 0x00FF00, 0xFF0000}));
    ASSERT_TRUE(png::ReadPng(grey16, px, w, h, &error)) << error;
    EXPECT_EQ(px, (std::vector<uint32_t>{0x404040, 0xC0C0C0}));
}

TEST(PngFiles, BadFilesAndFailedWritesSayWhatAndWhere)
{
    TempFolder dir("qx_png_files");
    const std::vector<std::vector<uint8_t>> rows(8, std::vector<uint8_t>(8 * 3, 0x33));
    const std::vector<uint8_t> good = PngChunks().header(8, 8, 8, 2).data(rows).end().bytes;
    std::vector<uint8_t> crc = good;
    // This is the last byte of the data chunk's CRC: the end chunk takes the final 12 bytes. The
    // pixels stay intact, so the checksum is the sole reason to refuse the file.
    crc[crc.size() - 13] ^= 1;
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* says;
    } cases[] = {
        {"cut.png", std::vector<uint8_t>(good.begin(), good.begin() + (long)good.size() / 2), "truncated"},
        {"crc.png", crc, "CRC"},
        {"huge.png", PngChunks().header(30000, 30000, 8, 0).data({{0}}).end().bytes, ""},
        {"text.png", std::vector<uint8_t>(64, 'x'), "not a PNG"},
    };
    for (const auto& c : cases)
    {
        const std::string path = dir.write(c.name, c.bytes);
        // The outputs start out non-empty, so the checks below show that a failed read resets
        // them.
        std::vector<uint32_t> px{1};
        int32_t w = 1, h = 1;
        std::string error;
        EXPECT_FALSE(png::ReadPng(path, px, w, h, &error)) << c.name;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // The error has to be clearly longer than the path it contains, which means a reason
        // stands beside the file name.
        EXPECT_GT(error.size(), path.size() + 3) << error;
        EXPECT_TRUE(px.empty());
        EXPECT_EQ(w, 0);
    }
    std::vector<uint32_t> px;
    int32_t w = 0, h = 0;
    std::string error;
    EXPECT_FALSE(png::ReadPng(dir.file("missing.png"), px, w, h, &error));
    EXPECT_NE(error.find("missing.png"), std::string::npos) << error;

    platform::ImageSurface image(4, 4);
    // The writer does not create missing parent folders; it fails and names the file.
    EXPECT_FALSE(png::WritePng(dir.file("no/such/folder/x.png"), image.pixels(), &error));
    EXPECT_NE(error.find("x.png"), std::string::npos) << error;
    // A surface without pixels is refused, and the failed write leaves no empty file behind.
    platform::ImageSurface none(0, 0);
    EXPECT_FALSE(png::WritePng(dir.file("empty.png"), none.pixels(), &error));
    EXPECT_NE(error.find("empty"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(file_io::SystemPath(dir.file("empty.png"))));
}
