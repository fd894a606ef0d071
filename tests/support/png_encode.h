/*
 * Turns a picture held as plain sample values into the bytes of a complete PNG. EncodePng packs
 * the samples at the bit depth and puts out header, palette, transparency and image data in that
 * order; one build adds the chunks itself through PngChunks, the other leaves compression and
 * interlacing to libpng. EncodeArgbPng unpacks 32-bit pixels into a PngPicture and goes through
 * the same encoder, and WriteFileBytes puts such bytes on disk. A sample list shorter than the
 * picture is read as if filled up with zeros.
 */
#pragma once
// PNG files written by the tests in any colour type and bit depth, for the
// runtime to read (the runtime itself writes none). Header-only; its users
// link libpng. Windows has no libpng: there the same files are put together
// chunk by chunk (support/png_chunks.h), pixels stored uncompressed.
#ifdef _WIN32
#include "support/png_chunks.h"
// The values go unchanged into the IHDR chunk, so they must be the PNG standard's own: 1 for
// palette, 2 for colour and 4 for alpha added up, which makes colour with alpha 6.
#define PNG_COLOR_TYPE_GRAY 0
#define PNG_COLOR_TYPE_RGB 2
#define PNG_COLOR_TYPE_PALETTE 3
#define PNG_COLOR_TYPE_GRAY_ALPHA 4
#define PNG_COLOR_TYPE_RGB_ALPHA 6
#else
#include <png.h>
#endif

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace qx::test {

// Left at its defaults, this is one RGBA pixel which, having no samples, encodes as transparent
// black.
struct PngPicture
{
    int32_t width = 1, height = 1;
    int colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    // Below 8 several samples share a byte; 8 takes a sample's low byte, 16 both bytes.
    int bitDepth = 8;
    // Row-major samples, channels of a pixel together (grey, grey+alpha,
    // R G B, R G B A, or palette indices), each at the bit depth's scale.
    std::vector<uint16_t> samples;
    // Red, green, blue; an empty list writes no PLTE chunk.
    std::vector<std::array<uint8_t, 3>> palette; // palette images
    // Runs from the first palette entry on; by the PNG standard entries past its end are opaque.
    std::vector<uint8_t> paletteAlpha;           // tRNS of a palette image
    // At the bit depth's scale, like the samples. Negative means none, because 0 is a valid grey.
    int32_t transparentGrey = -1;                // tRNS of a grey image
    bool interlaced = false;
};

// Samples per pixel, which sets both the stride through the samples and the size of a packed row.
inline int PngChannels(int colourType)
{
    switch (colourType)
    {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1; // palette
    }
}

inline std::vector<uint8_t> EncodePng(const PngPicture& picture)
#ifdef _WIN32
{
    const int channels = PngChannels(picture.colourType);
    // Rows of the pixels (x0 + k * dx, y) packed at the bit depth.
    auto row = [&](int32_t y, int32_t x0, int32_t dx) {
        std::vector<uint8_t> out;
        // Counts the packed bits of this row alone, so each row starts on a fresh byte, as PNG
        // requires.
        int bits = 0;
        for (int32_t x = x0; x < picture.width; x += dx)
            for (int c = 0; c < channels; ++c)
            {
                // Computed in size_t so that a large picture does not overflow 32 bits.
                const size_t k = (static_cast<size_t>(y) * picture.width + x) * channels + c;
                const uint16_t v = k < picture.samples.size() ? picture.samples[k] : 0;
                // PNG keeps 16-bit samples high byte first.
                if (picture.bitDepth == 16)
                    out.insert(out.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
                else if (picture.bitDepth == 8)
                    out.push_back(static_cast<uint8_t>(v));
                else
                {
                    if (bits % 8 == 0)
                        out.push_back(0);
                    // The first sample takes the highest bits. At depth 2 the third one finds bits
                    // at 4 and is shifted by 8 - 2 - 4 = 2. The mask keeps a sample that is too
                    // large out of its neighbours.
                    out.back() |= static_cast<uint8_t>((v & ((1 << picture.bitDepth) - 1))
                                                       << (8 - picture.bitDepth - bits % 8));
                    bits += picture.bitDepth;
                }
            }
        return out;
    };
    std::vector<std::vector<uint8_t>> rows;
    if (!picture.interlaced)
        for (int32_t y = 0; y < picture.height; ++y)
            rows.push_back(row(y, 0, 1));
    else
    {
        // Adam7's seven passes, each of its own rows; an empty pass has none.
        static const int pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        // An entry holds first x, first y, step in x and step in y. In a 5 x 5 picture the second
        // pass is the single pixel (4, 0). At width 4 it is skipped, because PngChunks::data would
        // give even a row without pixels its filter byte.
        for (const auto& p : pass)
            if (p[0] < picture.width)
                for (int32_t y = p[1]; y < picture.height; y += p[3])
                    rows.push_back(row(y, p[0], p[2]));
    }
    PngChunks png;
    png.header(static_cast<uint32_t>(picture.width), static_cast<uint32_t>(picture.height), picture.bitDepth,
               picture.colourType, picture.interlaced ? 1 : 0);
    // PLTE must precede tRNS, and both must precede the image data.
    if (!picture.palette.empty())
    {
        std::vector<uint8_t> d;
        for (const auto& c : picture.palette)
            d.insert(d.end(), c.begin(), c.end());
        png.chunk("PLTE", d);
    }
    if (!picture.paletteAlpha.empty())
        png.chunk("tRNS", picture.paletteAlpha);
    // The grey takes two bytes at every bit depth, high byte first.
    if (picture.transparentGrey >= 0)
        png.chunk("tRNS", {static_cast<uint8_t>(picture.transparentGrey >> 8),
                           static_cast<uint8_t>(picture.transparentGrey)});
    return png.data(rows).end().bytes;
}
#else
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const int channels = PngChannels(picture.colourType);
    // Rounded up to whole bytes: at depth 1, 5 grey pixels take (5 + 7) / 8 = 1 byte and 9 take 2.
    const size_t rowBytes = (static_cast<size_t>(picture.width) * channels * picture.bitDepth + 7) / 8;
    // Must start as zeros, since samples below 8 bits are or-ed in.
    std::vector<uint8_t> rows(rowBytes * static_cast<size_t>(picture.height), 0);
    for (int32_t y = 0; y < picture.height; ++y)
    {
        uint8_t* row = rows.data() + static_cast<size_t>(y) * rowBytes;
        for (int32_t i = 0; i < picture.width * channels; ++i)
        {
            const size_t k = static_cast<size_t>(y) * picture.width * channels + i;
            const uint16_t v = k < picture.samples.size() ? picture.samples[k] : 0;
            if (picture.bitDepth == 16)
            {
                row[2 * i] = static_cast<uint8_t>(v >> 8);
                row[2 * i + 1] = static_cast<uint8_t>(v);
            }
            else if (picture.bitDepth == 8)
                row[i] = static_cast<uint8_t>(v);
            else
            {
                // At depth 4 sample 3 starts at bit 12, so it goes to byte 1 with a shift of 8 - 4
                // - 4 = 0.
                const int bit = i * picture.bitDepth;
                row[bit / 8] |= static_cast<uint8_t>((v & ((1 << picture.bitDepth) - 1))
                                                     << (8 - picture.bitDepth - bit % 8));
            }
        }
    }
    // libpng reports errors by jumping back to this point; the caller then gets an empty vector.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // Output is appended to the vector piece by piece; there is nothing to flush, hence the null
    // callback.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t n) {
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + n);
        },
        nullptr);
    // The rows are handed over whole even for an interlaced picture, as png_write_png splits them
    // into passes itself.
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height),
                 picture.bitDepth, picture.colourType,
                 picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> pal;
    for (const auto& c : picture.palette)
        pal.push_back({c[0], c[1], c[2]});
    if (!pal.empty())
        png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
    if (!picture.paletteAlpha.empty())
        png_set_tRNS(png, info, picture.paletteAlpha.data(), static_cast<int>(picture.paletteAlpha.size()),
                     nullptr);
    if (picture.transparentGrey >= 0)
    {
        png_color_16 t{};
        t.gray = static_cast<png_uint_16>(picture.transparentGrey);
        png_set_tRNS(png, info, nullptr, 0, &t);
    }
    // libpng keeps these pointers and does not copy the pixels, so both vectors must stay alive
    // and unchanged until png_write_png is done.
    std::vector<png_bytep> pointers;
    for (int32_t y = 0; y < picture.height; ++y)
        pointers.push_back(rows.data() + static_cast<size_t>(y) * rowBytes);
    png_set_rows(png, info, pointers.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}
#endif

// An 8-bit RGBA PNG of 0xAARRGGBB values (alpha as PNG keeps it).
inline std::vector<uint8_t> EncodeArgbPng(int32_t width, int32_t height, const std::vector<uint32_t>& argb)
{
    PngPicture picture;
    picture.width = width;
    picture.height = height;
    picture.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    // Reordered to R, G, B, A: 0x80FF0010 becomes 0xFF, 0x00, 0x10, 0x80.
    for (uint32_t p : argb)
        picture.samples.insert(picture.samples.end(),
                               {static_cast<uint16_t>((p >> 16) & 0xFF),
                                static_cast<uint16_t>((p >> 8) & 0xFF), static_cast<uint16_t>(p & 0xFF),
                                static_cast<uint16_t>(p >> 24)});
    return EncodePng(picture);
}

// Replaces an existing file. If the path cannot be opened, the write does nothing and the result
// is false.
inline bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

} // namespace qx::test
