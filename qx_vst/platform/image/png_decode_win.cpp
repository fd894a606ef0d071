// The Windows form: PNG through GDI+ from memory. The chunk structure is
// checked here first, as libpng checks it on the other systems (signature,
// lengths, CRCs of critical chunks, the header's sizes against the limits,
// an end chunk), and only the chunks that make the pixels go on to GDI+:
// gamma, colour profiles and text are left out, as libpng's transforms
// leave them unapplied. Windows bitmaps decode through bmp_decode.cpp, as
// on every system.
#include "qx_vst/platform/image/image_decode.h"
#include "qx_vst/platform/image/png_chunks.h"
#include "qx_vst/platform/image/png_gdiplus_win.h"

#include "qx_vst/platform/win32/gdiplus_session_win.h"

#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

#include <string>
#include <cstring>
#include <new>

namespace qx::platform {

namespace gp = Gdiplus::DllExports;

namespace {

// A file larger than this is refused unread: the pixel limit keeps every
// image that passes it far smaller.
constexpr size_t kMaxFileBytes = size_t{512} << 20;

struct Checked
{
    std::vector<uint8_t> bytes; // signature and the chunks GDI+ gets
    int32_t width = 0, height = 0;
    int colourType = 0; // after libpng's expansion: 0, 2, 4 or 6
};

// Walks the chunks; false for anything libpng would refuse, saying why.
bool Check(const uint8_t* data, size_t size, int64_t maxPixels, Checked& out, std::string& why)
{
    auto fail = [&](std::string text) {
        why = std::move(text);
        return false;
    };
    bool palette = false, pixels = false, transparency = false;
    int type = 0;
    const bool walked = WalkPngChunks(data, size, why, [&](const PngChunk& chunk) {
        if (chunk.start == data + 8)
            out.bytes.assign(data, data + 8);
        bool keep = chunk.critical;
        if (chunk.is("IHDR"))
        {
            PngHeader h;
            if (!ReadPngHeader(chunk, maxPixels, h, why))
                return false;
            type = h.colourType;
            out.width = h.width;
            out.height = h.height;
        }
        else if (chunk.is("PLTE"))
            palette = true;
        else if (chunk.is("IDAT"))
            pixels = true;
        else if (chunk.is("tRNS") && chunk.crcOk)
        {
            // A broken ancillary chunk is dropped, as libpng drops it.
            transparency = true;
            keep = true;
        }
        else if (chunk.critical && !chunk.is("IEND"))
            return fail(chunk.type() + ": unknown critical chunk");
        if (keep)
            out.bytes.insert(out.bytes.end(), chunk.start, chunk.start + chunk.size());
        return true;
    });
    if (!walked)
        return false;
    if (!pixels)
        return fail("no image data (IDAT)");
    if (type == 3 && !palette)
        return fail("missing PLTE");
    switch (type)
    {
    case 0: out.colourType = transparency ? 4 : 0; break;
    case 2:
    case 3: out.colourType = transparency ? 6 : 2; break;
    default: out.colourType = type; break;
    }
    return true;
}

// GDI+ objects released on every way out.
struct Decoding
{
    IStream* stream = nullptr;
    Gdiplus::GpBitmap* bitmap = nullptr;
    ~Decoding()
    {
        if (bitmap)
            gp::GdipDisposeImage(bitmap);
        if (stream)
            stream->Release();
    }
};

} // namespace

namespace win32 {

PngResult DecodePng(const uint8_t* data, size_t size, bool coverage, int64_t maxPixels, PngImage& out,
                    std::string& why)
{
    out = PngImage();
    why.clear();
    Checked png;
    try
    {
        if (!Check(data, size, maxPixels, png, why))
            return PngResult::Failed;
    }
    catch (const std::bad_alloc&)
    {
        why = "out of memory";
        return PngResult::OutOfMemory;
    }
    if (!qx::win32::GdiplusReady())
    {
        why = "GDI+ cannot be started";
        return PngResult::Failed;
    }
    Decoding d;
    d.stream = qx::win32::MemoryStream(png.bytes.data(), png.bytes.size());
    if (!d.stream)
    {
        why = "out of memory";
        return PngResult::OutOfMemory;
    }
    if (const auto status = gp::GdipCreateBitmapFromStream(d.stream, &d.bitmap);
        status != Gdiplus::Ok || !d.bitmap)
    {
        d.bitmap = nullptr;
        why = "cannot decode: " + qx::win32::GdiplusStatusText(status);
        return PngResult::Failed;
    }
    GUID format{};
    UINT w = 0, h = 0;
    if (gp::GdipGetImageRawFormat(d.bitmap, &format) != Gdiplus::Ok ||
        std::memcmp(&format, &Gdiplus::ImageFormatPNG, sizeof format) != 0 ||
        gp::GdipGetImageWidth(d.bitmap, &w) != Gdiplus::Ok ||
        gp::GdipGetImageHeight(d.bitmap, &h) != Gdiplus::Ok || w != UINT(png.width) || h != UINT(png.height))
    {
        why = "cannot decode: not read as the PNG it is";
        return PngResult::Failed;
    }
    const size_t count = static_cast<size_t>(png.width) * static_cast<size_t>(png.height);
    try
    {
        if (coverage)
            out.coverage.resize(count);
        else
            out.colour.resize(count);
    }
    catch (const std::bad_alloc&)
    {
        out = PngImage();
        why = "out of memory for " + std::to_string(png.width) + "x" + std::to_string(png.height) + " pixels";
        return PngResult::OutOfMemory;
    }
    // Straight (not premultiplied) alpha, bytes blue, green, red, alpha.
    const Gdiplus::GpRect all(0, 0, png.width, png.height);
    Gdiplus::BitmapData locked{};
    if (const auto status =
            gp::GdipBitmapLockBits(d.bitmap, &all, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &locked);
        status != Gdiplus::Ok)
    {
        out = PngImage();
        why = "cannot decode the image data: " + qx::win32::GdiplusStatusText(status);
        return PngResult::Failed;
    }
    const size_t width = static_cast<size_t>(png.width);
    for (int32_t y = 0; y < png.height; ++y)
    {
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.Scan0) +
                                                            static_cast<ptrdiff_t>(y) * locked.Stride);
        if (coverage)
        {
            uint8_t* to = out.coverage.data() + y * width;
            // Grey images give their grey value, colour ones their blue
            // sample, colour with alpha its green sample.
            const int shift = png.colourType == 6 ? 8 : 0;
            for (size_t x = 0; x < width; ++x)
                to[x] = static_cast<uint8_t>(row[x] >> shift);
        }
        else
        {
            uint32_t* to = out.colour.data() + y * width;
            for (size_t x = 0; x < width; ++x)
                to[x] = (row[x] & 0x00FFFFFFu) | ((0xFFu - (row[x] >> 24)) << 24);
        }
    }
    gp::GdipBitmapUnlockBits(d.bitmap, &locked);
    out.width = png.width;
    out.height = png.height;
    return PngResult::Ok;
}

} // namespace win32

PngResult DecodePngMemory(const uint8_t* data, size_t size, bool coverage, PngImage& out)
{
    std::string why;
    return win32::DecodePng(data, size, coverage, kMaxImagePixels, out, why);
}

PngResult DecodePngFile(const std::string& path, bool coverage, PngImage& out)
{
    out = PngImage();
    std::vector<uint8_t> bytes;
    try
    {
        if (!ReadWholeFile(path, bytes, kMaxFileBytes))
            return PngResult::Failed;
    }
    catch (const std::bad_alloc&)
    {
        return PngResult::OutOfMemory;
    }
    return DecodePngMemory(bytes.data(), bytes.size(), coverage, out);
}

} // namespace qx::platform
