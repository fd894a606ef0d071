// The Windows form: PNG through GDI+ from memory. The chunk structure is
// checked here first, as libpng checks it on the other systems (signature,
// lengths, CRCs of critical chunks, the header's sizes against the limits,
// an end chunk), and only the chunks that make the pixels go on to GDI+:
// gamma, colour profiles and text are left out, as libpng's transforms
// leave them unapplied. Windows bitmaps decode through bmp_decode.cpp, as
// on every system.
#include "qx_vst/platform/image/image_decode.h"
#include "qx_vst/platform/image/png_gdiplus_win.h"

#include "qx_vst/platform/win32/gdiplus_session_win.h"

#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

#include <array>
#include <string>
#include <cstring>
#include <new>

namespace qx::platform {

namespace gp = Gdiplus::DllExports;

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// A file larger than this is refused unread: the pixel limit keeps every
// image that passes it far smaller.
constexpr size_t kMaxFileBytes = size_t{512} << 20;

uint32_t Crc(const uint8_t* data, size_t size)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n)
        {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t Big32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool ValidDepth(int type, int depth)
{
    switch (type)
    {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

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
    if (!data || size < 8 || std::memcmp(data, kSignature, 8) != 0)
        return fail("not a PNG file");
    out.bytes.assign(data, data + 8);
    size_t at = 8;
    bool header = false, palette = false, pixels = false, transparency = false;
    int type = 0;
    for (;;)
    {
        if (size - at < 12)
            return fail("the file ends early (truncated)");
        const uint32_t length = Big32(data + at);
        if (length > 0x7FFFFFFFu)
            return fail("chunk length too large");
        if (length > size - at - 12)
            return fail("the file ends early (truncated)");
        const uint8_t* name = data + at + 4;
        const uint8_t* body = name + 4;
        for (int i = 0; i < 4; ++i)
            if (!((name[i] >= 'A' && name[i] <= 'Z') || (name[i] >= 'a' && name[i] <= 'z')))
                return fail("invalid chunk type");
        const bool critical = (name[0] & 0x20) == 0;
        const bool crcOk = Crc(name, size_t{length} + 4) == Big32(body + length);
        const size_t chunk = size_t{length} + 12;
        auto is = [&](const char* n) { return std::memcmp(name, n, 4) == 0; };
        const std::string chunkName(reinterpret_cast<const char*>(name), 4);
        if (!header && !is("IHDR"))
            return fail("missing IHDR before " + chunkName);
        if (critical && !crcOk)
            return fail(chunkName + ": CRC error");
        bool keep = critical;
        if (is("IHDR"))
        {
            if (header || length != 13)
                return fail("invalid IHDR");
            header = true;
            const uint32_t w = Big32(body), h = Big32(body + 4);
            const int depth = body[8];
            type = body[9];
            if (w == 0 || h == 0)
                return fail("image size is zero");
            if (w > uint32_t(kMaxImageSide) || h > uint32_t(kMaxImageSide))
                return fail("image size exceeds the limit of " + std::to_string(kMaxImageSide) +
                            " pixels a side (" + std::to_string(w) + "x" + std::to_string(h) + ")");
            if (int64_t{w} * h > maxPixels)
                return fail("image too large (" + std::to_string(w) + "x" + std::to_string(h) + ")");
            if (!ValidDepth(type, depth) || body[10] != 0 || body[11] != 0 || body[12] > 1)
                return fail("invalid IHDR: bit depth, colour type or method not allowed");
            out.width = static_cast<int32_t>(w);
            out.height = static_cast<int32_t>(h);
        }
        else if (is("PLTE"))
            palette = true;
        else if (is("IDAT"))
            pixels = true;
        else if (is("tRNS") && crcOk)
        {
            // A broken ancillary chunk is dropped, as libpng drops it.
            transparency = true;
            keep = true;
        }
        else if (critical && !is("IEND"))
            return fail(chunkName + ": unknown critical chunk");
        if (keep)
            out.bytes.insert(out.bytes.end(), data + at, data + at + chunk);
        at += chunk;
        if (is("IEND"))
            break;
    }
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
