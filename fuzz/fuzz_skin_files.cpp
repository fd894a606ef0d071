// Arbitrary bytes as the files of a skin folder, read as the panel reads
// them: the skin's "global.txt" (its font categories), an image file
// (PNG or Windows bitmap, by the first byte) with its description text and,
// beside a bitmap, its mask bitmap. The input holds the four files in that
// order, split at kSeparator; a file the input leaves out is not written.
// The image is asked for through the skin (the lookup, the description,
// the decoder from the file) and drawn, so frame and pixel sizes that
// disagree with the arrays show up as bad reads.
//
// Built a second time with QX_SKIN_FILE_SEEDS, the same file writes seeds:
// the repository's PNG images, bitmaps of every depth and header the
// decoder reads, descriptions and font files of every statement.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr char kSeparator[] = "\xFFQXS";
constexpr size_t kSeparatorSize = 4;

// First byte: bit 0 a bitmap (else a PNG), bit 1 coverage pixels, bit 2
// the image asked for by its file name with extension.
constexpr uint8_t kBitmap = 1, kCoverage = 2, kByFileName = 4;

} // namespace

#ifndef QX_SKIN_FILE_SEEDS

#include "qx_vst/panel/anim_bitmap.h"
#include "qx_vst/panel/fonts/skin_fonts.h"
#include "qx_vst/panel/skin.h"
#include "qx_vst/panel/skin_font_info.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/platform/draw/device_context.h"

using namespace qx;

namespace {

void Draw(const CAnimBitmap& image)
{
    platform::ImageSurface surface(24, 24);
    platform::DeviceContext dc(surface.pixels());
    const int32_t w = image.getWidth(), h = image.getHeight();
    const int32_t fw = image.getFrameWidth(), fh = image.getFrameHeight();
    if (fw < 0 || fh < 0 || fw > w || fh > h || image.getLastFrame() < 0 ||
        (fh > 0 && image.getLastFrame() * fh + fh > h))
        __builtin_trap();
    const int32_t frame = image.getLastFrame();
    image.DrawFrame(dc, -2, -1, fw, fh, 0, frame * fh);
    image.DrawFrameGamma(dc, 5, 3, fw + 4, fh, -1, 1);
    image.DrawTinted(dc, 0, 0, w, h, w / 2, h / 2, 0x00336699);
    (void)image.getPixel(w - 1, h - 1);
    (void)image.getCoverage(w - 1, h - 1);
    (void)image.getFrameSizeWithPadding();
}

void Write(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), (std::streamsize)bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One folder for the process; each input replaces its files.
    static const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("qx_fuzz_skin_files_" + std::to_string(::getpid()));
    static const std::filesystem::path skin = root / "skins" / "default";
    static const bool made = [] {
        InitGammaTables();
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(skin);
        std::atexit([] { std::filesystem::remove_all(root); });
        return true;
    }();
    (void)made;
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string_view parts[4];
    bool given[4] = {};
    for (int i = 0; i < 4 && (i == 0 || given[i - 1]); ++i)
    {
        const size_t at =
            i < 3 ? rest.find(std::string_view(kSeparator, kSeparatorSize)) : std::string_view::npos;
        parts[i] = rest.substr(0, at);
        given[i] = true;
        if (at == std::string_view::npos)
            break;
        rest.remove_prefix(at + kSeparatorSize);
    }
    const bool bitmap = mode & kBitmap;
    const std::string image = bitmap ? "knob.bmp" : "knob.png";
    const std::string names[4] = {"global.txt", "knob.txt", image, "knob_mask.bmp"};
    std::error_code ec;
    std::filesystem::remove(skin / (bitmap ? "knob.png" : "knob.bmp"), ec);
    for (int i = 0; i < 4; ++i)
        if (given[i])
            Write(skin / names[i], parts[i]);
        else
            std::filesystem::remove(skin / names[i], ec);

    SkinList& list = SkinList::instance();
    list.setSkinsFolder(Utf8ToWString((root / "skins").string() + "/"));
    SkinInfo* info = list.AddSkin(std::make_unique<SkinInfo>(&list, L"default"));
    for (const auto& category : info->getFontCategories())
    {
        const SkinFontInfo& found = FontInfoOf(info, category->category);
        (void)FaceRequestOf(found.face, found.size, found.flags & kFontSelectMask);
    }
    const int32_t kind = mode & kCoverage ? kImageCoverage : kImageColour;
    ImageRef img = info->getImageRef(mode & kByFileName ? Utf8ToWString(image) : L"knob", kind);
    if (img)
        Draw(*img.get());
    img = ImageRef();
    list.Clear();
    return 0;
}

#else // the seeds

#include "panel/skin_test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + (size_t)i] = (uint8_t)(v >> (8 * i));
}

// A bottom-up bitmap of `bits` per pixel with an info header of
// `headerSize` bytes (12: the core form), a palette of `colours` entries
// (0: the full one) for 8 bits and below, bit-field masks for
// compression 3 and 6, rows of a pattern.
Bytes Bitmap(int32_t width, int32_t height, uint32_t bits, uint32_t headerSize, uint32_t compression = 0,
             uint32_t colours = 0, bool topDown = false)
{
    const bool core = headerSize == 12;
    const uint32_t paletteEntries = bits <= 8 ? (colours ? colours : 1u << bits) : 0;
    const uint32_t masks = headerSize == 40 ? (compression == 3 ? 12 : compression == 6 ? 16 : 0) : 0;
    const uint32_t paletteAt = 14 + headerSize + masks;
    const uint32_t dataAt = paletteAt + paletteEntries * (core ? 3 : 4);
    const uint32_t rowBytes = (((uint32_t)width * bits + 31) / 32) * 4;
    Bytes b(dataAt + rowBytes * (uint32_t)height, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, (uint32_t)b.size());
    put32(b, 10, dataAt);
    put32(b, 14, headerSize);
    if (core)
    {
        put16(b, 18, (uint32_t)width);
        put16(b, 20, (uint32_t)height);
        put16(b, 22, 1);
        put16(b, 24, bits);
    }
    else
    {
        put32(b, 18, (uint32_t)width);
        put32(b, 22, (uint32_t)(topDown ? -height : height));
        put16(b, 26, 1);
        put16(b, 28, bits);
        put32(b, 30, compression);
        put32(b, 46, colours);
        if (compression == 3 || compression == 6)
        {
            const size_t m = 14 + 40;
            const bool five = bits == 16;
            put32(b, m, five ? 0xF800 : 0x00FF0000);
            put32(b, m + 4, five ? 0x07E0 : 0x0000FF00);
            put32(b, m + 8, five ? 0x001F : 0x000000FF);
            if (compression == 6 || headerSize > 52)
                put32(b, m + 12, five ? 0 : 0xFF000000);
        }
    }
    for (uint32_t i = 0; i < paletteEntries; ++i)
    {
        uint8_t* p = b.data() + paletteAt + i * (core ? 3 : 4);
        p[0] = (uint8_t)(i * 37), p[1] = (uint8_t)(i * 11), p[2] = (uint8_t)(255 - i);
    }
    for (size_t i = dataAt; i < b.size(); ++i)
        b[i] = (uint8_t)(i * 29 + 7);
    return b;
}

void Save(const std::string& dir, const std::string& name, uint8_t mode, const std::vector<std::string>& parts)
{
    std::ofstream f(dir + "/" + name, std::ios::binary);
    f.put((char)mode);
    for (size_t i = 0; i < parts.size(); ++i)
    {
        if (i)
            f.write(kSeparator, kSeparatorSize);
        f << parts[i];
    }
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string ReadFile(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: fuzz_skin_files_seeds FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::filesystem::path source = QX_SOURCE_DIR;
    const std::string fonts =
        "; the skin's fonts\n"
        "FONT_CATEGORY normal\nfont-family \"Liberation Sans\", Arial, sans-serif\nfont-size 11\n"
        "font-color #102030\nbackground-color 0x00FFEEDD\ntext-align c\nfont-weight bold\n"
        "FONT_CATEGORY 'Heading 1'\r\nfont-family serif\r\nfont-size 14\r\nfont-style italic\r\n"
        "text-decoration underline\r\nvertical-align middle\r\n"
        "FONT_CATEGORY control_label\nfont-family monospace\nfont-size -3\nfont-weight 300\ntext-align r\n"
        "FONT_CATEGORY\nfont-size 99999999999\nfont-color #GG\n";
    const std::string knob = "type knob\nframe_size 4, 3\nmouse_response rotary\nsegment 0 100\n"
                             "padding 1 2 3 4\nhandle_rect 0 0 4 3\ntransparent_pixel 0 0\n";
    const std::string slider = "type slider\r\nframe_size 2 8\r\norientation vertical\r\n"
                               "handle_range 1 7\r\nline_end_length 3 ; a comment\r\n";
    const std::string odd = "type bargraph\nframe_size 100000 -5\ntiled h\nsegment_count -1\n"
                            "frame_size\npadding -7 -7 -7 -7\nunknown 1 2\n\"type\" button\n";
    // The repository's own small PNG images, as colour and as coverage.
    int n = 0;
    for (const char* png :
         {"tests/editor/reference/sdk2_face.png", "tests/editor/reference/sdk3_face.png",
          "tests/editor/reference/skin_background_tiled.png", "tests/editor/reference/faces.png"})
    {
        const std::string bytes = ReadFile(source / png);
        if (bytes.empty())
            continue;
        Save(dir, "png_" + std::to_string(n), (uint8_t)(n & 1 ? kCoverage : 0), {fonts, knob, bytes});
        Save(dir, "png_named_" + std::to_string(n), kByFileName, {"", slider, bytes});
        ++n;
    }
    // Bitmaps of every depth and header the decoder takes.
    const struct
    {
        int32_t w, h;
        uint32_t bits, header, compression, colours;
        bool topDown;
    } kinds[] = {{4, 3, 24, 40, 0, 0, false},  {5, 3, 24, 40, 0, 0, true},   {9, 2, 1, 40, 0, 0, false},
                 {7, 3, 4, 40, 0, 5, false},   {6, 4, 8, 40, 0, 0, false},   {6, 4, 8, 12, 0, 0, false},
                 {3, 3, 16, 40, 0, 0, false},  {3, 3, 16, 40, 3, 0, false},  {2, 2, 32, 40, 0, 0, false},
                 {2, 2, 32, 40, 3, 0, true},   {2, 2, 32, 40, 6, 0, false},  {2, 2, 32, 56, 3, 0, false},
                 {2, 2, 24, 108, 0, 0, false}, {2, 2, 32, 124, 3, 0, false}, {3, 1, 24, 12, 0, 0, false}};
    n = 0;
    for (const auto& k : kinds)
    {
        const std::string image =
            Text(Bitmap(k.w, k.h, k.bits, k.header, k.compression, k.colours, k.topDown));
        const uint8_t mode =
            (uint8_t)(kBitmap | (n % 3 == 1 ? kCoverage : 0) | (n % 4 == 3 ? kByFileName : 0));
        Save(dir, "bmp_" + std::to_string(n), mode, {n % 2 ? fonts : "", n % 3 ? knob : odd, image});
        ++n;
    }
    // A bitmap with its mask, smaller than the image; and one keyed.
    const std::string image = Text(qx::test::Bmp24(4, 3, std::vector<uint32_t>(12, 0x336699)));
    const std::string mask = Text(qx::test::Bmp24(2, 2, {0x000000, 0xFFFFFF, 0x808080, 0x000000}));
    Save(dir, "bmp_masked", kBitmap, {fonts, knob, image, mask});
    Save(dir, "bmp_keyed", kBitmap, {"", "transparent_pixel 1 1\nframe_size 4 1\n", image});
    Save(dir, "fonts_only", 0, {fonts});
    return 0;
}

#endif
