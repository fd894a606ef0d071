/*
 * Writes PNG files with the tools' writer, straight through libpng and as edited bytes, then
 * checks what the tools' reader makes of them. The files live in a temporary folder that goes away
 * with its object. A colour pattern computed from the coordinates serves as both input and
 * expected result, so no reference pictures are needed. For a bad file the reader has to return
 * false, clear its outputs and name the path. The last test covers the image comparison, which
 * saves a render that does not match and removes it again on a match.
 */
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/image_compare.h"
#include "tools/png_io.h"

using namespace qx;
namespace fs = std::filesystem;

namespace {

// A temporary folder for one test, removed with its contents at the end of the scope, also when an
// ASSERT returns early. The process id and a running number keep parallel processes and several
// folders in one process apart.
class PngDir
{
public:
    PngDir()
    {
        path = fs::temp_directory_path() /
               ("qx_png_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(path);
    }
    ~PngDir() { fs::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
    fs::path path;
    static inline int counter = 0;
};

// Reads the whole file without newline translation. A file that cannot be opened gives an empty
// vector, which the size check in the calling test catches.
std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Replaces an existing file. Binary mode keeps bytes that look like line ends unchanged.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Red follows x, green follows y and blue mixes both, so swapped channels, shifted columns and
// flipped rows each change the result.
uint32_t Pattern(int32_t x, int32_t y)
{
    return platform::Rgb(static_cast<uint32_t>(x * 7), static_cast<uint32_t>(y * 11),
                         static_cast<uint32_t>((x ^ y) * 5));
}

// A PNG of any colour type written straight through libpng, so the reader
// meets files it did not write. `sample(x, y, channel)` gives each sample.
template <typename Sample>
void WriteRawPng(const std::string& path, int w, int h, int colourType, int depth, bool interlaced,
                 Sample sample, const std::vector<png_color>& palette = {},
                 const std::vector<png_byte>& trns = {})
{
    FILE* f = std::fopen(path.c_str(), "wb");
    // An ASSERT returns from this helper alone, not from the test that called it; the caller goes
    // on and meets the problem when it reads the file.
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler given, libpng reports a failure by jumping back to this point with a
    // value other than 0. It has to be set before the first call that can fail, and this branch
    // releases the struct and the file.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        FAIL() << "libpng failed writing the fixture";
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, depth, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Palette and transparency have to be set before png_write_info, which writes these chunks
    // ahead of the image data.
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (!trns.empty())
        png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
    png_write_info(png, info);
    // PNG stores 16-bit samples with the high byte first, so the swap is what a little-endian host
    // needs. Like the packing below, it is set after png_write_info and before the first row.
    if (depth == 16)
        png_set_swap(png); // rows below are in host order
    if (depth < 8)
        png_set_packing(png); // one sample per byte below
    // libpng derives the count from the colour type: 1 for grey and palette, 2 for grey with
    // alpha, 3 for RGB, 4 for RGBA. A 9 x 5 RGB image at 16 bits thus takes 9 * 5 * 3 * 2 = 270
    // bytes.
    const int channels = png_get_channels(png, info);
    const int bytesPerSample = depth == 16 ? 2 : 1;
    std::vector<png_byte> image(static_cast<size_t>(w) * h * channels * bytesPerSample);
    std::vector<png_bytep> rows(h);
    for (int y = 0; y < h; ++y)
    {
        // The row pointers point into the image buffer, which therefore must not be resized before
        // the write is done.
        rows[y] = image.data() + static_cast<size_t>(y) * w * channels * bytesPerSample;
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
            {
                const unsigned v = sample(x, y, c);
                if (depth == 16)
                    reinterpret_cast<uint16_t*>(rows[y])[x * channels + c] = static_cast<uint16_t>(v);
                else
                    rows[y][x * channels + c] = static_cast<png_byte>(v);
            }
    }
    // Writes the whole image at once because an interlaced file goes over the rows in several
    // passes; this call makes all of them from the row pointers.
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

} // namespace

TEST(PngIo, RoundTripThroughLibpngIsExactAndKeepsRowsTopDown)
{
    PngDir dir;
    // A surface whose stride is wider than its rows and whose unused byte is set.
    const int32_t w = 37, h = 23, stride = 42;
    std::vector<uint32_t> buffer(static_cast<size_t>(stride) * h, 0xDEADBEEF);
    const platform::PixelSurface surface{buffer.data(), w, h, stride};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            surface.row(y)[x] = 0xAB000000u | Pattern(x, y);
    std::string error;
    ASSERT_TRUE(png::WritePng(dir.file("a.png"), surface, &error)) << error;

    std::vector<uint32_t> back;
    int32_t bw = 0, bh = 0;
    ASSERT_TRUE(png::ReadPng(dir.file("a.png"), back, bw, bh, &error)) << error;
    ASSERT_EQ(bw, w);
    ASSERT_EQ(bh, h);
    // These two pixels differ in green, so an upside-down image fails here with a clearer message
    // than the full comparison below.
    EXPECT_EQ(back[0], Pattern(0, 0)); // first row is the top row
    EXPECT_EQ(back[static_cast<size_t>(h - 1) * w], Pattern(0, h - 1));
    // The comparison leaves the top byte out, so the 0xAB set above does not count as a difference
    // from the RGB image read back.
    const test::ImageDifference d = test::CompareImages(surface, test::SurfaceOf(back, bw, bh));
    EXPECT_TRUE(d.sameSize);
    EXPECT_EQ(d.differing, 0);

    // Read by libpng itself: an 8-bit RGB image of that size.
    FILE* f = std::fopen(dir.file("a.png").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The first return is 0 and runs the reading block; an error inside libpng comes back here
    // with another value and takes the else branch. Both ways meet at the cleanup below.
    if (!setjmp(png_jmpbuf(png)))
    {
        png_init_io(png, f);
        png_read_info(png, info);
        EXPECT_EQ(png_get_image_width(png, info), static_cast<png_uint_32>(w));
        EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGB);
        EXPECT_EQ(png_get_bit_depth(png, info), 8);
    }
    else
        ADD_FAILURE() << "libpng could not read the written file";
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
}

TEST(PngIo, ReadsEveryColourTypeAsRgbWithAlphaDropped)
{
    PngDir dir;
    const int w = 9, h = 5;
    const std::vector<png_color> palette{{10, 20, 30}, {200, 100, 50}, {0, 255, 0}, {255, 255, 255}};
    // One file to write and the pixels to expect: `sample` gives the raw value for x, y and
    // channel as stored in the file, `expected` the RGB colour the reader should return for x, y.
    struct Case
    {
        const char* name;
        int colourType, depth;
        bool interlaced;
        std::function<unsigned(int, int, int)> sample;
        std::function<uint32_t(int, int)> expected;
        std::vector<png_byte> trns;
    };
    // The largest value is 8 * 25 + 4 * 3 = 212, so nothing wraps within the 9 x 5 image.
    auto grey = [](int x, int y) { return static_cast<uint32_t>((x * 25 + y * 3) & 0xFF); };
    auto g3 = [](uint32_t v) { return platform::Rgb(v, v, v); };
    // Channels 0, 1, 2 shift by 16, 8, 0 and give red, green, blue. Channel 3 would make the shift
    // negative, so the RGBA case answers for alpha itself.
    auto channel = [](int x, int y, int c) { return (Pattern(x, y) >> (16 - 8 * c)) & 0xFF; };
    // The 16-bit samples are an 8-bit value times 257, which repeats the byte: 0x12 becomes
    // 0x1212. The reduction to 8 bits is then exact whichever way it is done. The alpha values 17
    // and 0 would show in the colours if the reader blended or premultiplied instead of dropping
    // alpha.
    const Case cases[] = {
        {"grey 8",
         PNG_COLOR_TYPE_GRAY,
         8,
         false,
         [&](int x, int y, int) { return grey(x, y); },
         [&](int x, int y) { return g3(grey(x, y)); },
         {}},
        {"grey 1",
         PNG_COLOR_TYPE_GRAY,
         1,
         false,
         [](int x, int y, int) { return unsigned((x + y) & 1); },
         [&](int x, int y) { return g3((x + y) & 1 ? 255 : 0); },
         {}},
        {"grey 16",
         PNG_COLOR_TYPE_GRAY,
         16,
         false,
         [&](int x, int y, int) { return grey(x, y) * 257; },
         [&](int x, int y) { return g3(grey(x, y)); },
         {}},
        {"grey alpha",
         PNG_COLOR_TYPE_GRAY_ALPHA,
         8,
         false,
         [&](int x, int y, int c) { return c ? 17u : grey(x, y); },
         [&](int x, int y) { return g3(grey(x, y)); },
         {}},
        {"rgba 8",
         PNG_COLOR_TYPE_RGBA,
         8,
         false,
         [&](int x, int y, int c) { return c == 3 ? 0u : channel(x, y, c); },
         Pattern,
         {}},
        {"rgb 16",
         PNG_COLOR_TYPE_RGB,
         16,
         false,
         [&](int x, int y, int c) { return channel(x, y, c) * 257; },
         Pattern,
         {}},
        {"rgb interlaced", PNG_COLOR_TYPE_RGB, 8, true, channel, Pattern, {}},
        {"palette 4 with tRNS",
         PNG_COLOR_TYPE_PALETTE,
         4,
         false,
         [](int x, int y, int) { return unsigned((x + 2 * y) % 4); },
         [&](int x, int y) {
             // The same index formula as in the sample function, looked up in the palette. Colour
             // 0 is fully transparent through tRNS and still expected as 10, 20, 30.
             const png_color& p = palette[(x + 2 * y) % 4];
             return platform::Rgb(p.red, p.green, p.blue);
         },
         {0, 128}},
    };
    for (const Case& c : cases)
    {
        const std::string path = dir.file(std::string(c.name) + ".png");
        // The palette goes to palette files alone, since a grey PNG must not contain a PLTE chunk.
        WriteRawPng(path, w, h, c.colourType, c.depth, c.interlaced, c.sample,
                    c.colourType == PNG_COLOR_TYPE_PALETTE ? palette : std::vector<png_color>{}, c.trns);
        std::vector<uint32_t> px;
        int32_t rw = 0, rh = 0;
        std::string error;
        ASSERT_TRUE(png::ReadPng(path, px, rw, rh, &error)) << c.name << ": " << error;
        ASSERT_EQ(rw, w);
        ASSERT_EQ(rh, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(px[static_cast<size_t>(y) * w + x], c.expected(x, y))
                    << c.name << " at " << x << "," << y;
    }
}

namespace {

// A PNG whose IHDR claims another size, its CRC made right again.
std::vector<uint8_t> WithSize(std::vector<uint8_t> bytes, uint32_t w, uint32_t h)
{
    // Signature (8), IHDR length (4), "IHDR" (4), then width and height.
    for (int i = 0; i < 4; ++i)
    {
        // PNG numbers have the high byte first: 40000 is 0x00009C40 and is stored as 00 00 9C 40.
        bytes[16 + i] = static_cast<uint8_t>(w >> (24 - 8 * i));
        bytes[20 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
    }
    // The CRC covers the chunk type and its data, 4 + 13 = 17 bytes from offset 12, but not the
    // length. If the old value stayed, the reader could refuse the file for its checksum and the
    // size limits would not be tested.
    const uLong crc = crc32(0, bytes.data() + 12, 17);
    for (int i = 0; i < 4; ++i)
        bytes[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return bytes;
}

} // namespace

TEST(PngIo, BadFilesGiveFalseWithAClearError)
{
    PngDir dir;
    platform::ImageSurface image(40, 30);
    platform::DeviceContext dc(image.pixels());
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x)
            dc.setPixel(x, y, Pattern(x, y));
    ASSERT_TRUE(png::WritePng(dir.file("good.png"), image.pixels()));
    const std::vector<uint8_t> good = ReadBytes(dir.file("good.png"));
    // Signature, header chunk, the framing of one data chunk and the end chunk take 33 + 12 + 12 =
    // 57 bytes, so a longer file has image data, and the cuts below fall where their names say.
    ASSERT_GT(good.size(), 60u);

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* errorHas;
    };
    std::vector<uint8_t> badCrc = good;
    badCrc[good.size() / 2] ^= 0x55; // inside the image data
    // The cuts end after the 8-byte signature, inside the header, right after it (8 + 25 = 33) and
    // before the 12-byte end chunk. 40000 fails on the width alone, while 20000 x 20000 passes
    // that check and fails on its 400 million pixels.
    std::vector<Case> cases = {
        {"empty", {}, "not a PNG"},
        {"garbage", std::vector<uint8_t>(100, 0x42), "not a PNG"},
        {"signature only", {good.begin(), good.begin() + 8}, "truncated"},
        {"cut in IHDR", {good.begin(), good.begin() + 20}, "truncated"},
        {"cut after IHDR", {good.begin(), good.begin() + 33}, "truncated"},
        {"cut in image data", {good.begin(), good.begin() + static_cast<long>(good.size() / 2)}, "truncated"},
        {"no IEND", {good.begin(), good.end() - 12}, "truncated"},
        {"bad crc", badCrc, ""},
        {"too wide", WithSize(good, 40000, 30), "width"},
        {"too many pixels", WithSize(good, 20000, 20000), "too large"},
        {"zero width", WithSize(good, 0, 30), "zero"},
    };
    for (const Case& c : cases)
    {
        const std::string path = dir.file(std::string(c.name) + ".png");
        WriteBytes(path, c.bytes);
        // Values that a successful read of these files could not leave behind; a failed read has
        // to clear all three.
        std::vector<uint32_t> px{1, 2, 3};
        int32_t w = 5, h = 5;
        std::string error;
        EXPECT_FALSE(png::ReadPng(path, px, w, h, &error)) << c.name;
        EXPECT_NE(error.find(path), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.errorHas), std::string::npos) << c.name << ": " << error;
        // The path alone is not enough: some text giving the reason has to come with it.
        EXPECT_GT(error.size(), path.size() + 3) << c.name << ": " << error;
        EXPECT_TRUE(px.empty()) << c.name;
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
        // The error argument is optional, so each failure path also has to work without a string
        // to write to.
        EXPECT_FALSE(png::ReadPng(path, px, w, h)) << c.name; // no error text wanted
    }
    std::vector<uint32_t> px;
    int32_t w = 0, h = 0;
    std::string error;
    EXPECT_FALSE(png::ReadPng(dir.file("missing.png"), px, w, h, &error));
    EXPECT_NE(error.find("missing.png"), std::string::npos) << error;
    EXPECT_FALSE(png::ReadPng(dir.path.string(), px, w, h, &error)); // a directory
}

TEST(PngIo, WriteFailuresLeaveNoFile)
{
    PngDir dir;
    platform::ImageSurface image(4, 4);
    std::string error;
    EXPECT_FALSE(png::WritePng(dir.file("no/such/dir/x.png"), image.pixels(), &error));
    EXPECT_NE(error.find("x.png"), std::string::npos) << error;
    // An image without pixels is refused, and no file of size 0 is left where a later step might
    // take it for a result.
    platform::ImageSurface none(0, 0);
    EXPECT_FALSE(png::WritePng(dir.file("empty.png"), none.pixels(), &error));
    EXPECT_FALSE(fs::exists(dir.file("empty.png")));
    // On Linux this device opens normally and then fails each write for lack of space, so the
    // error appears after the file was opened. Where it does not exist, the check is skipped.
    if (fs::exists("/dev/full"))
    {
        // The disk fills up while writing.
        EXPECT_FALSE(png::WritePng("/dev/full", image.pixels(), &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(ImageCompare, CountsDifferencesAndSavesRendersThatDoNotMatch)
{
    PngDir dir;
    const int32_t w = 20, h = 10;
    // Both images have 200 pixels. The second starts as a copy, so the three edits below are the
    // sole differences.
    std::vector<uint32_t> a(w * h), b;
    for (int32_t i = 0; i < w * h; ++i)
        a[i] = Pattern(i % w, i / w);
    b = a;
    // The blue value at x = 3, y = 0 is 3 * 5 = 15, and 15 ^ 3 = 12, exactly the tolerance of 3
    // used below.
    b[3] ^= 0x000003;                                                   // blue off by 3
    // Index 50 is x = 10, y = 2 with green 22. Flipping the top bit gives 150, which is 128 away;
    // the mask keeps red and blue.
    b[50] = (b[50] & 0x00FF00FF) | (((b[50] >> 8) & 0xFF) ^ 0x80) << 8; // green off by 128
    b[51] |= 0xFF000000;                                                // the unused byte takes no part

    // Two pixels differ, but a difference equal to the tolerance is still within it, so only the
    // green one counts as over. The share is 1 / 200 = 0.005.
    test::ImageDifference d = test::CompareImages(test::SurfaceOf(a, w, h), test::SurfaceOf(b, w, h), 3);
    EXPECT_TRUE(d.sameSize);
    EXPECT_EQ(d.pixels, w * h);
    EXPECT_EQ(d.differing, 2);
    EXPECT_EQ(d.overTolerance, 1);
    EXPECT_EQ(d.largest, 128);
    EXPECT_DOUBLE_EQ(d.shareOverTolerance(), 1.0 / (w * h));
    // Width and height are swapped, so the pixel count is equal and the shape alone has to tell
    // the images apart.
    EXPECT_FALSE(test::CompareImages(test::SurfaceOf(a, w, h), test::SurfaceOf(a, h, w)).sameSize);

    // Against a reference file: missing, equal, within and beyond tolerance.
    const std::string name = "image_compare_selftest_" + std::to_string(::getpid());
    // The process id in the name keeps test runs going on at the same time from deleting each
    // other's saved render.
    const std::string saved = test::ImageDiffPath(name);
    const std::string ref = dir.file("ref.png");
    // Removes a leftover first, so the file found below must come from this call.
    fs::remove(saved);
    // A missing reference counts as a mismatch, and the render is saved so that it can be looked
    // at.
    EXPECT_FALSE(test::MatchesReference(name, test::SurfaceOf(a, w, h), ref));
    EXPECT_TRUE(fs::exists(saved)) << saved;

    ASSERT_TRUE(png::WritePng(ref, test::SurfaceOf(a, w, h)));
    EXPECT_TRUE(test::MatchesReference(name, test::SurfaceOf(a, w, h), ref));
    EXPECT_FALSE(fs::exists(saved)) << "a match removes the old render";

    EXPECT_FALSE(test::MatchesReference(name, test::SurfaceOf(b, w, h), ref));
    EXPECT_TRUE(fs::exists(saved));
    std::vector<uint32_t> back;
    int32_t bw = 0, bh = 0;
    ASSERT_TRUE(png::ReadPng(saved, back, bw, bh));
    EXPECT_EQ(test::CompareImages(test::SurfaceOf(back, bw, bh), test::SurfaceOf(b, w, h)).differing, 0)
        << "the saved render is the actual image";
    // The three limits are the tolerance per channel, the share of pixels allowed over it and the
    // largest difference allowed. The share 0.005 is within 0.01 and 128 is within 255, so this
    // passes; a limit of 100 fails on the difference and a share of 0.0 on the one pixel over
    // tolerance.
    EXPECT_TRUE(test::MatchesReference(name, test::SurfaceOf(b, w, h), ref, {3, 0.01, 255}));
    EXPECT_FALSE(test::MatchesReference(name, test::SurfaceOf(b, w, h), ref, {3, 0.01, 100}));
    EXPECT_FALSE(test::MatchesReference(name, test::SurfaceOf(b, w, h), ref, {3, 0.0, 255}));
    EXPECT_FALSE(test::MatchesReference(name, test::SurfaceOf(a, h, w), ref)); // other size
    // The failed matches above leave a saved render outside the temporary folder, so it has to be
    // removed by hand.
    fs::remove(saved);
}
