/*
 * Decodes a PNG through libpng into colour or coverage pixels. Both entry points test the
 * signature, let MakeReader build the libpng structures, attach a memory or file source and hand
 * over to Decode. Decode has ReadHeader set up the conversion to 8-bit samples, allocates the
 * arrays, has ReadRows fill the raw rows and ends in PngConvertRows. The limits and the source
 * must be in place before ReadHeader, where libpng starts reading. PngReader owns the libpng
 * structures and the file until the entry point returns.
 */
#include "qx_vst/platform/gui_libraries/png_api_posix.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "qx_vst/platform/file_io/system_path.h"
#include "qx_vst/platform/image/image_decode.h"

namespace qx::platform {

namespace {

// libpng reports through these: quiet (bad skin files are common and not
// the user's business), and the error jumps back to the reader's setjmp.
void QuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void QuietWarning(png_structp, png_const_charp) {}

struct MemorySource
{
    const uint8_t* data;
    size_t size;
    size_t position;
};

void ReadFromMemory(png_structp png, png_bytep out, size_t count)
{
    auto* src = static_cast<MemorySource*>(png_get_io_ptr(png));
    // position never passes size, so the subtraction cannot wrap. png_error jumps away, so the
    // copy below runs only when count bytes are left.
    if (!src || count > src->size - src->position)
        png_error(png, "read past the end of the block");
    std::memcpy(out, src->data + src->position, count);
    src->position += count;
}

// Frees the libpng structures (and closes the file) on every way out.
struct PngReader
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    FILE* file = nullptr;
    ~PngReader()
    {
        // info is still null when creating it failed, and png must be freed all the same.
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (file)
            std::fclose(file);
    }
};

struct Header
{
    png_uint_32 width = 0, height = 0;
    int colourType = 0;
    size_t rowBytes = 0;
};

// The setjmp calls live in functions whose frames hold no object with a
// destructor, so a long jump out of libpng skips nothing.
bool ReadHeader(png_structp png, png_infop info, Header& h)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    png_uint_32 w = 0, hh = 0;
    int depth = 0, type = 0;
    png_get_IHDR(png, info, &w, &hh, &depth, &type, nullptr, nullptr, nullptr);
    // Refused before the rows are set up; libpng has read only up to the image data here.
    if (int64_t{w} * int64_t{hh} > kMaxImagePixels)
        return false;
    // STRIP_16, PACKING, EXPAND, BGR and INVERT_ALPHA, as png_read_png would.
    png_set_strip_16(png);
    png_set_packing(png);
    // Turns palette entries into colour, short grey samples into 8 bits and tRNS into an alpha
    // channel, so the colour types left are 0, 2, 4 and 6.
    png_set_expand(png);
    png_set_bgr(png);
    png_set_invert_alpha(png);
    png_set_interlace_handling(png);
    // From here the getters describe the converted rows: a palette image 10 pixels wide reports 30
    // bytes a row, or 40 with tRNS.
    png_read_update_info(png, info);
    h.width = png_get_image_width(png, info);
    h.height = png_get_image_height(png, info);
    h.colourType = png_get_color_type(png, info);
    h.rowBytes = png_get_rowbytes(png, info);
    return true;
}

bool ReadRows(png_structp png, png_infop info, png_bytepp rows)
{
    // Set again because the jump point from ReadHeader ended when that function returned. A
    // failure lands here and returns normally, so the vectors in Decode are still destroyed.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

PngResult Decode(PngReader& r, bool coverage, PngImage& out)
{
    Header h;
    if (!ReadHeader(r.png, r.info, h))
        return PngResult::Failed;
    const int64_t pixels = int64_t{h.width} * int64_t{h.height};
    // One to four bytes a pixel is what PngConvertRows reads. With at most 2^24 pixels this also
    // holds the raw rows to 64 MiB.
    if (h.width == 0 || h.height == 0 || pixels > kMaxImagePixels || h.rowBytes < size_t{h.width} ||
        h.rowBytes > size_t{h.width} * 4)
        return PngResult::Failed;
    std::vector<uint8_t> storage;
    std::vector<png_bytep> rows;
    try
    {
        storage.resize(h.rowBytes * h.height);
        rows.resize(h.height);
        if (coverage)
            out.coverage.resize(static_cast<size_t>(pixels));
        else
            out.colour.resize(static_cast<size_t>(pixels));
    }
    catch (const std::bad_alloc&)
    {
        out = PngImage();
        return PngResult::OutOfMemory;
    }
    // The row pointers lead into storage, which must not be resized after this.
    for (png_uint_32 y = 0; y < h.height; ++y)
        rows[y] = storage.data() + size_t{y} * h.rowBytes;
    if (!ReadRows(r.png, r.info, rows.data()))
    {
        // The output array already has its full size here, so it is emptied to keep the promise of
        // no pixels on failure.
        out = PngImage();
        return PngResult::Failed;
    }
    out.width = static_cast<int32_t>(h.width);
    out.height = static_cast<int32_t>(h.height);
    PngConvertRows(rows.data(), out.width, out.height, h.colourType, out, coverage);
    return PngResult::Ok;
}

bool MakeReader(PngReader& r)
{
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &QuietError, &QuietWarning);
    if (!r.png)
        return false;
    r.info = png_create_info_struct(r.png);
    if (!r.info)
        return false;
    // libpng applies these when it reads the header, so a side over the limit fails inside
    // ReadHeader.
    png_set_user_limits(r.png, kMaxImageSide, kMaxImageSide);
    // Ancillary chunks (text, profiles) may not take more than this.
    png_set_chunk_malloc_max(r.png, 8u << 20);
    return true;
}

} // namespace

// Writes width entries for each row and checks no sizes, so the array asked for must already hold
// width x height.
void PngConvertRows(const uint8_t* const* rows, int32_t width, int32_t height, int colourType, PngImage& out,
                    bool coverage)
{
    const size_t w = static_cast<size_t>(width);
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* s = rows[y];
        if (coverage)
        {
            uint8_t* d = out.coverage.data() + static_cast<size_t>(y) * w;
            switch (colourType)
            {
            case PNG_COLOR_TYPE_GRAY: std::memcpy(d, s, w); break;
            case PNG_COLOR_TYPE_RGB: // blue, green, red: the blue sample
                for (size_t x = 0; x < w; ++x)
                    d[x] = s[3 * x];
                break;
            case PNG_COLOR_TYPE_RGB_ALPHA: // the green sample
                for (size_t x = 0; x < w; ++x)
                    d[x] = s[4 * x + 1];
                break;
            case PNG_COLOR_TYPE_GRAY_ALPHA: // the grey value, as for grey
                for (size_t x = 0; x < w; ++x)
                    d[x] = s[2 * x];
                break;
            default: std::memset(d, 0, w); break;
            }
            continue;
        }
        uint32_t* d = out.colour.data() + static_cast<size_t>(y) * w;
        switch (colourType)
        {
        case PNG_COLOR_TYPE_GRAY:
            // The product repeats the sample in three bytes: 0x80 gives 0x00808080, whose zero top
            // byte means opaque.
            for (size_t x = 0; x < w; ++x)
                d[x] = s[x] * 0x010101u;
            break;
        case PNG_COLOR_TYPE_RGB:
            // Bytes 0x10, 0x20, 0x30 in the row give 0x00302010.
            for (size_t x = 0; x < w; ++x)
                d[x] = (uint32_t{s[3 * x + 2]} << 16) | (uint32_t{s[3 * x + 1]} << 8) | s[3 * x];
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            // The fourth sample was inverted by libpng, so it goes to the top byte unchanged: full
            // alpha arrives as 0.
            for (size_t x = 0; x < w; ++x)
                d[x] = uint32_t{s[4 * x]} | (uint32_t{s[4 * x + 1]} << 8) | (uint32_t{s[4 * x + 2]} << 16) |
                       (uint32_t{s[4 * x + 3]} << 24);
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: // grey, then 255 - alpha
            // Grey 0x40 gives 0x00404040 when opaque and 0xFF404040 when fully transparent.
            for (size_t x = 0; x < w; ++x)
                d[x] = s[2 * x] * 0x010101u | (uint32_t{s[2 * x + 1]} << 24);
            break;
        default: std::memset(d, 0, w * 4); break;
        }
    }
}

PngResult DecodePngMemory(const uint8_t* data, size_t size, bool coverage, PngImage& out)
{
    out = PngImage();
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0)
        return PngResult::Failed;
    PngReader r;
    if (!MakeReader(r))
        return PngResult::Failed;
    // Starts at 0, so libpng reads the signature again itself. It keeps the address of src, which
    // must live until Decode returns.
    MemorySource src{data, size, 0};
    png_set_read_fn(r.png, &src, &ReadFromMemory);
    return Decode(r, coverage, out);
}

PngResult DecodePngFile(const std::string& path, bool coverage, PngImage& out)
{
    out = PngImage();
    PngReader r;
    // Held by r from the start, so each return below closes it.
    r.file = file_io::OpenFile(path, "rb");
    if (!r.file)
        return PngResult::Failed;
    uint8_t sig[8];
    if (std::fread(sig, 1, 8, r.file) != 8 || png_sig_cmp(sig, 0, 8) != 0)
        return PngResult::Failed;
    if (!MakeReader(r))
        return PngResult::Failed;
    png_init_io(r.png, r.file);
    // The eight signature bytes are already consumed from the file; without this libpng would look
    // for them at the first chunk and fail.
    png_set_sig_bytes(r.png, 8);
    return Decode(r, coverage, out);
}

} // namespace qx::platform
