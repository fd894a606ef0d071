// Skin PNG decoding on every system (libpng on Linux, GDI+ on Windows): the
// same files give the same pixels and the same refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qx_vst/platform/file_io/system_path.h"
#include "qx_vst/platform/image/image_decode.h"
#include "support/png_chunks.h"
#include "support/temp_folder.h"

using namespace qx;
using platform::PngImage;
using platform::PngResult;
using test::PngChunks;
using test::TempFolder;
namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<uint8_t>>;

// One file with the pixels expected from both decoding modes. Both arrays run row by row from the
// top, one entry per pixel, without padding.
struct PngCase
{
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t width, height;
    // The layout is 0xTTRRGGBB, where the top byte is 255 - alpha: an opaque pixel has 0 there and
    // a fully transparent one 0xFF.
    std::vector<uint32_t> colour;
    std::vector<uint8_t> coverage;
};

// Each row holds its packed sample bytes alone, so a 16 pixel wide RGB row at 8 bits is 48 bytes.
std::vector<uint8_t> Simple(uint32_t w, uint32_t h, int depth, int type, const Rows& rows)
{
    return PngChunks().header(w, h, depth, type).data(rows).end().bytes;
}

std::vector<PngCase> Cases()
{
    std::vector<PngCase> c;
    // Grey goes into all three channels and is the coverage as well; without alpha the top byte
    // stays 0.
    c.push_back({"grey 8",
                 Simple(3, 1, 8, 0, {{0x00, 0x80, 0xFF}}),
                 3,
                 1,
                 {0x000000, 0x808080, 0xFFFFFF},
                 {0x00, 0x80, 0xFF}});
    // Both bytes of each sample are equal, so 0x8080 gives 0x80 whether a decoder drops the low
    // byte or scales the value with rounding.
    c.push_back({"grey 16: the high byte",
                 Simple(2, 1, 16, 0, {{0x80, 0x80, 0x12, 0x12}}),
                 2,
                 1,
                 {0x808080, 0x121212},
                 {0x80, 0x12}});
    // 0xA0 is 1010 0000 in binary. The four pixels take the upper bits 1, 0, 1, 0 and the lower
    // four bits are row padding.
    c.push_back({"grey 1 bit scaled to 0 and 255",
                 Simple(4, 1, 1, 0, {{0xA0}}),
                 4,
                 1,
                 {0xFFFFFF, 0, 0xFFFFFF, 0},
                 {255, 0, 255, 0}});
    // The second pixel, 0x10 0x20 0x30, pins the channel: its coverage is 0x30. Four different
    // colours in a 2 x 2 image also show a flipped row order.
    c.push_back({"rgb 8, rows from the top: coverage is the blue sample",
                 Simple(2, 2, 8, 2, {{0xFF, 0, 0, 0x10, 0x20, 0x30}, {0, 0xFF, 0, 0, 0, 0xFF}}),
                 2,
                 2,
                 {0xFF0000, 0x102030, 0x00FF00, 0x0000FF},
                 {0x00, 0x30, 0x00, 0xFF}});
    c.push_back(
        {"rgb 16", Simple(1, 1, 16, 2, {{0xFF, 0xFF, 0x80, 0x80, 0x01, 0x01}}), 1, 1, {0xFF8001}, {0x01}});
    // Alpha 255, 0 and 0x80 become 0, 0xFF and 0x7F. The colour is not multiplied by alpha: the
    // transparent blue pixel keeps its 0xFF.
    c.push_back({"rgba 8: 255 - alpha on top, coverage the green sample",
                 Simple(3, 1, 8, 6, {{255, 0, 0, 255, 0, 0, 255, 0, 0x10, 0x20, 0x30, 0x80}}),
                 3,
                 1,
                 {0x00FF0000, 0xFF0000FF, 0x7F102030},
                 {0, 0, 0x20}});
    // Coverage is the grey sample, not the alpha: the second pixel has alpha 0 and still gives
    // 0x90.
    c.push_back({"grey-alpha 8",
                 Simple(2, 1, 8, 4, {{0x40, 255, 0x90, 0}}),
                 2,
                 1,
                 {0x00404040, 0xFF909090},
                 {0x40, 0x90}});
    // The tRNS chunk has two entries for three colours, and a palette entry past its end is
    // opaque. Alpha 0, 128 and 255 therefore give 0xFF, 0x7F and 0x00, and coverage is the green
    // sample as for RGBA.
    c.push_back({"palette 8 with tRNS: colour with alpha",
                 PngChunks()
                     .header(3, 1, 8, 3)
                     .chunk("PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255})
                     .chunk("tRNS", {0, 128})
                     .data({{0, 1, 2}})
                     .end()
                     .bytes,
                 3,
                 1,
                 {0xFFFF0000, 0x7F00FF00, 0x000000FF},
                 {0, 255, 0}});
    // 0xE4 is 11 10 01 00 in binary, so the indices run 3, 2, 1, 0 from the left. Without tRNS the
    // image counts as RGB, and coverage is the blue sample: 12, 9, 6, 3.
    c.push_back({"palette 2 bits without tRNS: opaque colour",
                 PngChunks()
                     .header(4, 1, 2, 3)
                     .chunk("PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
                     .data({{0xE4}})
                     .end()
                     .bytes,
                 4,
                 1,
                 {0x0A0B0C, 0x070809, 0x040506, 0x010203},
                 {12, 9, 6, 3}});
    // For grey images tRNS holds one 16-bit grey value, here 0x0020. Just the pixel equal to it
    // becomes transparent; its neighbour 0x21 stays opaque.
    c.push_back({"grey with a transparent grey gains alpha",
                 PngChunks().header(2, 1, 8, 0).chunk("tRNS", {0, 0x20}).data({{0x20, 0x21}}).end().bytes,
                 2,
                 1,
                 {0xFF202020, 0x00212121},
                 {0x20, 0x21}});
    // Chunks that do not make pixels change none: gamma is not applied,
    // text is skipped, a broken ancillary chunk is dropped.
    c.push_back({"rgb 8 with gamma, text and a broken ancillary chunk",
                 PngChunks()
                     .header(2, 1, 8, 2)
                     .chunk("gAMA", {0, 1, 0x86, 0xA0}) // 1.0
                     .chunk("tEXt", {'a', 0, 'b'})
                     .chunk("tEXt", {'c', 0, 'd'}, 0x1234)
                     .data({{0x80, 0x40, 0x20, 0x10, 0x20, 0x30}})
                     .chunk("quXx", {1, 2, 3})
                     .end()
                     .bytes,
                 2,
                 1,
                 {0x804020, 0x102030},
                 {0x20, 0x30}});
    return c;
}


} // namespace

TEST(PngDecode, EveryColourTypeAsColourAndAsCoverage)
{
    for (const PngCase& c : Cases())
    {
        PngImage colour, coverage;
        // A failure stops the test here, since the comparisons below would have no pixels to look
        // at.
        ASSERT_EQ(platform::DecodePngMemory(c.bytes.data(), c.bytes.size(), false, colour), PngResult::Ok)
            << c.what;
        EXPECT_EQ(colour.width, c.width) << c.what;
        EXPECT_EQ(colour.height, c.height) << c.what;
        EXPECT_EQ(colour.colour, c.colour) << c.what;
        // A decode fills one of the two arrays and leaves the other empty, so the mode decides
        // which one a caller may index.
        EXPECT_TRUE(colour.coverage.empty()) << c.what;
        ASSERT_EQ(platform::DecodePngMemory(c.bytes.data(), c.bytes.size(), true, coverage), PngResult::Ok)
            << c.what;
        EXPECT_EQ(coverage.coverage, c.coverage) << c.what;
        EXPECT_TRUE(coverage.colour.empty()) << c.what;
    }
}

TEST(PngDecode, BadFilesGiveNoPixelsAndNeverTakeTheMemoryTheyClaim)
{
    const Rows rows(16, std::vector<uint8_t>(16 * 3, 0x5A));
    const std::vector<uint8_t> good = Simple(16, 16, 8, 2, rows);
    // The header claims a large size while the data holds a single byte. At 4 bytes a pixel,
    // 100000 x 100000 would need 40 GB, so the size has to be refused from the header.
    auto huge = [](uint32_t w, uint32_t h) { return PngChunks().header(w, h, 8, 0).data({{0}}).end().bytes; };
    // 0x78 0x01 is a valid zlib header, but the next byte, 0xFF, selects the block type that
    // deflate reserves, so unpacking fails at the first block while the chunk itself is well
    // formed.
    std::vector<uint8_t> badZlib =
        PngChunks().header(2, 1, 8, 0).chunk("IDAT", {0x78, 0x01, 0xFF, 0xFF, 0xFF, 0x00, 0x13, 0x37}).end().bytes;
    // The cuts follow the file layout: 8 bytes of signature, then the header chunk, whose width
    // and height start at offset 16, so 20 bytes end between the two. The last 12 bytes are the
    // whole end chunk.
    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
        {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
        {"cut in the data", std::vector<uint8_t>(good.begin(), good.begin() + (long)good.size() / 2)},
        {"no end chunk", std::vector<uint8_t>(good.begin(), good.end() - 12)},
        {"wrong CRC of the data",
         [&] {
             std::vector<uint8_t> b = good;
             b[b.size() - 13] ^= 0x01; // the data chunk's CRC, before the 12-byte end chunk
             return b;
         }()},
        {"wrong CRC of the header",
         [&] {
             std::vector<uint8_t> b = good;
             // The header's CRC starts at 8 + 4 + 4 + 13 = 29: signature, length, chunk type and
             // header data.
             b[29] ^= 0x80;
             return b;
         }()},
        {"fewer rows than the header says", Simple(4, 4, 8, 0, {{1, 2, 3, 4}})},
        {"broken deflate data", badZlib},
        {"100000 x 100000", huge(100000, 100000)},
        {"40000 x 1: a side past the limit", huge(40000, 1)},
        {"5000 x 5000: past the pixel limit", huge(5000, 5000)},
        {"zero width", huge(0, 1)},
        {"rgb at 4 bits", Simple(2, 1, 4, 2, {{0, 0, 0}})},
        {"palette without PLTE", Simple(2, 1, 8, 3, {{0, 0}})},
        {"not a PNG", std::vector<uint8_t>(100, 'x')},
        {"a GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'}},
    };
    for (const auto& c : cases)
        for (bool coverage : {false, true})
        {
            PngImage out;
            // Old values are put in first, so the checks below prove that a failed decode clears
            // the output instead of leaving it as it was.
            out.width = 7;
            out.colour = {1};
            EXPECT_EQ(platform::DecodePngMemory(c.bytes.data(), c.bytes.size(), coverage, out),
                      PngResult::Failed)
                << c.what;
            EXPECT_TRUE(out.empty()) << c.what;
            EXPECT_EQ(out.width, 0) << c.what;
        }
    PngImage none;
    // A null pointer with size 0 is refused like an empty file.
    EXPECT_EQ(platform::DecodePngMemory(nullptr, 0, false, none), PngResult::Failed);
}

TEST(PngDecode, FilesByTheirUtf8PathInAFolderWithANonAsciiName)
{
    // The folder and file names hold UTF-8 bytes outside ASCII, so a path taken in another narrow
    // encoding would not find the file.
    TempFolder dir("qx_png_d\xc3\xa9\xe4\xb8\xad");
    const std::vector<uint8_t> png = Simple(2, 1, 8, 2, {{1, 2, 3, 4, 5, 6}});
    const std::string file = dir.write("Kn\xc3\xb6pfe.png", png);
    PngImage out;
    ASSERT_EQ(platform::DecodePngFile(file, false, out), PngResult::Ok);
    EXPECT_EQ(out.colour, (std::vector<uint32_t>{0x010203, 0x040506}));
    // The same output object is used again: the coverage decode has to replace the colour result,
    // and the failed one below has to clear the coverage.
    ASSERT_EQ(platform::DecodePngFile(file, true, out), PngResult::Ok);
    EXPECT_EQ(out.coverage, (std::vector<uint8_t>{3, 6}));
    // The 20 missing bytes are the 12-byte end chunk, the 4-byte CRC of the data chunk and the
    // last 4 bytes of its data.
    const std::string cut = dir.write("cut.png", std::vector<uint8_t>(png.begin(), png.end() - 20));
    EXPECT_EQ(platform::DecodePngFile(cut, false, out), PngResult::Failed);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(platform::DecodePngFile(file_io::Utf8Path(dir.path / "missing.png"), false, out),
              PngResult::Failed);
    EXPECT_EQ(platform::DecodePngFile(file_io::Utf8Path(dir.path), false, out), PngResult::Failed); // a folder
    EXPECT_TRUE(out.empty());
}
