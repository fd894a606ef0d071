/*
 * Writes pixel surfaces to PNG files, with or without alpha, and reads PNG files back as packed
 * RGB pixels, using libpng. A libpng error is stored in an ErrorSink and jumps back into the
 * helper that called setjmp, which returns false; the public functions' side owns the file and the
 * buffers, cleans up and words the error. Reading goes in two steps, header then image, because
 * the buffers can be sized only once the header has passed its limits.
 */
#include "tools/png_io.h"

#include "qx_vst/platform/gui_libraries/png_api_posix.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

namespace qx::png {

namespace {

// libpng reports through these: the message is kept and control goes back
// to the setjmp of the call in progress; nothing is printed.
struct ErrorSink
{
    // An empty message means libpng reported nothing, and Describe then uses its fallback.
    char message[256] = "";
    char warning[256] = ""; // the last one, often the reason for the error
};

void OnError(png_structp png, png_const_charp message)
{
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    if (sink)
        std::snprintf(sink->message, sizeof sink->message, "%s", message ? message : "error");
    // libpng does not allow its error handler to return, so control has to leave through the jump.
    png_longjmp(png, 1);
}

// Unlike OnError this returns and libpng carries on; a later warning replaces the earlier one.
void OnWarning(png_structp png, png_const_charp message)
{
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    if (sink)
        std::snprintf(sink->warning, sizeof sink->warning, "%s", message ? message : "");
}

// libpng's own reader calls every short read "Read Error".
void ReadFromFile(png_structp png, png_bytep data, size_t length)
{
    auto* file = static_cast<FILE*>(png_get_io_ptr(png));
    // A short read is either a device error or the end of the file, and ferror tells which.
    // png_error does not return.
    if (std::fread(data, 1, length, file) != length)
        png_error(png, std::ferror(file) ? "read error" : "the file ends early (truncated)");
}

// With message "a" and warning "b" the text is "a (b)".
std::string Describe(const ErrorSink& sink, const char* fallback)
{
    std::string text = sink.message[0] ? sink.message : fallback;
    if (sink.warning[0])
        text += std::string(" (") + sink.warning + ")";
    return text;
}

void SetError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// Reads errno, so it has to be called straight after the call that failed.
std::string SystemError(const char* what, const std::string& path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// The parts between setjmp and a possible longjmp hold only plain data, so
// the jump skips no destructor.
bool WriteRows(FILE* file, const platform::PixelSurface& image, bool alpha, png_bytep row, ErrorSink& sink)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnError, OnWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    // A later libpng error lands here a second time with a non-zero result and takes the same
    // clean-up path as a failed info struct.
    if (!info || setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int channels = alpha ? 4 : 3;
    for (int32_t y = 0; y < image.height; ++y)
    {
        const uint32_t* src = image.row(y);
        for (int32_t x = 0; x < image.width; ++x)
        {
            // Shifts pick the channels, so the byte order of the machine does not matter:
            // 0x80FF4020 is written as FF 40 20, then 80 if alpha is wanted.
            png_bytep to = row + channels * x;
            to[0] = static_cast<png_byte>(src[x] >> 16);
            to[1] = static_cast<png_byte>(src[x] >> 8);
            to[2] = static_cast<png_byte>(src[x]);
            if (alpha)
                to[3] = static_cast<png_byte>(src[x] >> 24);
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Kept by ReadPng across both reading steps, so the structs are freed in one place whichever step
// fails.
struct ReadState
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_uint_32 width = 0, height = 0;
};

// Reads the header and sets the conversions to 8-bit RGB; false on error.
bool ReadHeader(FILE* file, ReadState& s, ErrorSink& sink)
{
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, OnError, OnWarning);
    if (!s.png)
        return false;
    s.info = png_create_info_struct(s.png);
    if (!s.info || setjmp(png_jmpbuf(s.png)))
        return false;
    png_set_read_fn(s.png, file, ReadFromFile);
    // ReadPng has already consumed the eight signature bytes; without this libpng would look for
    // them in the data that follows.
    png_set_sig_bytes(s.png, 8);
    png_set_user_limits(s.png, kMaxPngSide, kMaxPngSide);
    png_read_info(s.png, s.info);
    s.width = png_get_image_width(s.png, s.info);
    s.height = png_get_image_height(s.png, s.info);
    // The side limits alone still allow a huge product. It is formed in 64 bits so that it cannot
    // wrap, and the error jumps to the setjmp above.
    if (int64_t{s.width} * s.height > kMaxPngPixels)
        png_error(s.png, "image too large");
    const int colour = png_get_color_type(s.png, s.info);
    png_set_expand(s.png); // palette, grey below 8 bits and tRNS
    png_set_strip_16(s.png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(s.png);
    // Comes with the expansion above, which can turn tRNS transparency into an alpha channel:
    // three bytes a pixel must remain.
    png_set_strip_alpha(s.png);
    png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    // ReadPng allocates exactly width * 3 bytes a row, so a longer row would write past its
    // buffer.
    if (png_get_rowbytes(s.png, s.info) != static_cast<size_t>(s.width) * 3)
        png_error(s.png, "unexpected row layout after conversion");
    return true;
}

bool ReadImage(ReadState& s, png_bytep* rows, ErrorSink& sink)
{
    (void)sink;
    // A new jump target is needed: the one set in ReadHeader died when that function returned.
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_read_image(s.png, rows);
    // Reads on to the end of the PNG, so a file cut off after its last row is an error too.
    png_read_end(s.png, nullptr);
    return true;
}

} // namespace

namespace {
bool WriteFile(const std::string& path, const platform::PixelSurface& image, bool alpha, std::string* error)
{
    // Checked before the file is opened, as opening for writing would empty an existing file of
    // that name.
    if (image.isNull() || image.stride < image.width)
    {
        SetError(error, "cannot write " + path + ": the image is empty");
        return false;
    }
    // Allocated out here and not in WriteRows, where a longjmp would skip the vector's destructor.
    std::vector<png_byte> row(static_cast<size_t>(image.width) * (alpha ? 4 : 3));
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
    {
        SetError(error, SystemError("cannot create", path));
        return false;
    }
    ErrorSink sink;
    bool ok = WriteRows(file, image, alpha, row.data(), sink);
    // Buffered data may reach the disk only at the close, so a full disk can show up here. An
    // earlier libpng error keeps its own message.
    if (std::fclose(file) != 0 && ok)
    {
        std::snprintf(sink.message, sizeof sink.message, "%s", std::strerror(errno));
        ok = false;
    }
    if (!ok)
    {
        // No half-written image stays behind.
        std::remove(path.c_str());
        SetError(error, "cannot write " + path + ": " + Describe(sink, "libpng failed"));
    }
    return ok;
}
} // namespace

bool WritePng(const std::string& path, const platform::PixelSurface& image, std::string* error)
{
    return WriteFile(path, image, false, error);
}

bool WriteArgbPng(const std::string& path, const platform::PixelSurface& image, std::string* error)
{
    return WriteFile(path, image, true, error);
}

bool ReadPng(const std::string& path, std::vector<uint32_t>& pixels, int32_t& width, int32_t& height,
             std::string* error)
{
    // Cleared first, so a failed read leaves no pixels and a size of zero.
    pixels.clear();
    width = height = 0;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
    {
        SetError(error, SystemError("cannot open", path));
        return false;
    }
    png_byte signature[8];
    if (std::fread(signature, 1, 8, file) != 8 || png_sig_cmp(signature, 0, 8) != 0)
    {
        std::fclose(file);
        SetError(error, path + ": not a PNG file");
        return false;
    }
    ErrorSink sink;
    ReadState state;
    bool ok = ReadHeader(file, state, sink);
    std::vector<png_byte> bytes;
    std::vector<png_bytep> rows;
    if (ok)
    {
        try
        {
            bytes.resize(static_cast<size_t>(state.width) * 3 * state.height);
            rows.resize(state.height);
            for (png_uint_32 y = 0; y < state.height; ++y)
                rows[y] = bytes.data() + static_cast<size_t>(y) * state.width * 3;
        }
        catch (const std::bad_alloc&)
        {
            // Turned into an ordinary error, so that the clean-up below still frees the libpng
            // structs and closes the file.
            std::snprintf(sink.message, sizeof sink.message, "out of memory for %ux%u pixels",
                          static_cast<unsigned>(state.width), static_cast<unsigned>(state.height));
            ok = false;
        }
    }
    if (ok)
        ok = ReadImage(state, rows.data(), sink);
    // Runs after success and failure alike; info may be missing if its creation failed.
    png_destroy_read_struct(&state.png, state.info ? &state.info : nullptr, nullptr);
    std::fclose(file);
    if (!ok)
    {
        SetError(error, path + ": " + Describe(sink, "cannot read the PNG"));
        return false;
    }
    pixels.resize(static_cast<size_t>(state.width) * state.height);
    // The bytes FF 40 20 become 0x00FF4020. The top byte stays zero, so alpha written by
    // WriteArgbPng does not come back.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (uint32_t{bytes[3 * i]} << 16) | (uint32_t{bytes[3 * i + 1]} << 8) | bytes[3 * i + 2];
    width = static_cast<int32_t>(state.width);
    height = static_cast<int32_t>(state.height);
    return true;
}

} // namespace qx::png
