// The Windows form of the tools' PNG files: written through GDI+'s PNG
// encoder into memory and then to the file, read through the platform's
// GDI+ decoder (platform/image), with the messages of the libpng form.
#include "tools/png_io.h"

#include "qx_vst/platform/file_io/system_path.h"
#include "qx_vst/platform/image/png_gdiplus_win.h"
#include "qx_vst/platform/win32/gdiplus_session_win.h"

#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

namespace qx::png {

namespace {

namespace gp = Gdiplus::DllExports;

void SetError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

std::string SystemError(const char* what, const std::string& path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Asks GDI+ twice: first for the count and total byte size, then for the list itself. The size
// covers the ImageCodecInfo entries and the strings their pointers lead to, so one byte buffer
// holds both and the CLSID has to be copied out before the buffer goes.
bool PngEncoder(CLSID& clsid)
{
    UINT count = 0, bytes = 0;
    if (gp::GdipGetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0)
        return false;
    std::vector<uint8_t> buffer(bytes);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    if (gp::GdipGetImageEncoders(count, bytes, codecs) != Gdiplus::Ok)
        return false;
    for (UINT i = 0; i < count; ++i)
        if (codecs[i].MimeType && std::wcscmp(codecs[i].MimeType, L"image/png") == 0)
        {
            clsid = codecs[i].Clsid;
            return true;
        }
    return false;
}

// The PNG file's bytes; false with the reason in `why`.
bool Encode(const platform::PixelSurface& image, bool alpha, std::vector<uint8_t>& out, std::string& why)
{
    if (!win32::GdiplusReady())
    {
        why = "GDI+ cannot be started";
        return false;
    }
    // Looked up only after GdiplusReady(), since GDI+ calls fail until the library has been
    // started.
    CLSID png{};
    if (!PngEncoder(png))
    {
        why = "GDI+ has no PNG encoder";
        return false;
    }
    // The pixels as they are: 0x00RRGGBB (the top byte unused) or
    // 0xAARRGGBB with straight alpha, GDI+'s own two layouts.
    Gdiplus::GpBitmap* bitmap = nullptr;
    // The bitmap is laid over the caller's pixels without copying them, so they have to stay alive
    // until GdipDisposeImage. The surface counts its stride in words and GDI+ in bytes: a stride
    // of 128 words is passed as 512.
    Gdiplus::Status status = gp::GdipCreateBitmapFromScan0(image.width, image.height, image.stride * 4,
                                                           alpha ? PixelFormat32bppARGB : PixelFormat32bppRGB,
                                                           reinterpret_cast<BYTE*>(image.pixels), &bitmap);
    if (status != Gdiplus::Ok)
    {
        why = win32::GdiplusStatusText(status);
        return false;
    }
    IStream* stream = nullptr;
    // TRUE makes the stream own its memory block and free it on the last Release, so the bytes are
    // copied out before that call.
    if (CreateStreamOnHGlobal(nullptr, TRUE, &stream) != S_OK || !stream)
    {
        gp::GdipDisposeImage(bitmap);
        why = "out of memory";
        return false;
    }
    status = gp::GdipSaveImageToStream(bitmap, stream, &png, nullptr);
    gp::GdipDisposeImage(bitmap);
    bool ok = status == Gdiplus::Ok;
    if (!ok)
        why = win32::GdiplusStatusText(status);
    HGLOBAL block = nullptr;
    STATSTG stat{};
    // The length comes from Stat, because the global block behind the stream may be larger than
    // what was written. STATFLAG_NONAME leaves out the name, which would otherwise have to be
    // freed here.
    if (ok && (stream->Stat(&stat, STATFLAG_NONAME) != S_OK || GetHGlobalFromStream(stream, &block) != S_OK))
    {
        why = "cannot read the encoded stream";
        ok = false;
    }
    if (ok)
    {
        const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
        if (bytes)
        {
            out.assign(bytes, bytes + stat.cbSize.QuadPart);
            GlobalUnlock(block);
        }
        else
        {
            why = "cannot read the encoded stream";
            ok = false;
        }
    }
    stream->Release();
    return ok;
}

bool WriteFile(const std::string& path, const platform::PixelSurface& image, bool alpha, std::string* error)
{
    // The stride is in words and may exceed the width for padded rows; a smaller one would make
    // rows overlap.
    if (image.isNull() || image.stride < image.width)
    {
        SetError(error, "cannot write " + path + ": the image is empty");
        return false;
    }
    std::vector<uint8_t> bytes;
    std::string why;
    // The whole PNG is built in memory before the file is opened, so a failed encoding leaves a
    // file already at this path untouched.
    if (!Encode(image, alpha, bytes, why))
    {
        SetError(error, "cannot write " + path + ": " + why);
        return false;
    }
    FILE* file = file_io::OpenFile(path, "wb");
    if (!file)
    {
        SetError(error, SystemError("cannot create", path));
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Taken at once, as the fclose below may change errno.
    if (!ok)
        why = std::strerror(errno);
    // fclose writes out what is still buffered, so a full disk may show only here. It stands first
    // in the condition to run in either case; `ok` then keeps an earlier reason from being
    // replaced.
    if (std::fclose(file) != 0 && ok)
    {
        why = std::strerror(errno);
        ok = false;
    }
    if (!ok)
    {
        std::error_code ignored;
        // Comes after fclose, since Windows normally refuses to delete a file that is still open.
        // The error_code form does not throw, and the write's own reason is the one reported.
        std::filesystem::remove(file_io::SystemPath(path), ignored);
        SetError(error, "cannot write " + path + ": " + why);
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
    // Emptied first, so that each failing return below leaves the outputs empty.
    pixels.clear();
    width = height = 0;
    FILE* file = file_io::OpenFile(path, "rb");
    if (!file)
    {
        SetError(error, SystemError("cannot open", path));
        return false;
    }
    // Opened only to learn from errno why a file cannot be opened; the read below goes by path
    // again.
    std::fclose(file);
    std::vector<uint8_t> bytes;
    // Far more than any image within the pixel limit needs.
    if (!platform::ReadWholeFile(path, bytes, size_t{1} << 30))
    {
        SetError(error, path + ": read error");
        return false;
    }
    platform::PngImage image;
    std::string why;
    if (platform::win32::DecodePng(bytes.data(), bytes.size(), false, kMaxPngPixels, image, why) !=
        platform::PngResult::Ok)
    {
        SetError(error, path + ": " + why);
        return false;
    }
    pixels = std::move(image.colour);
    // Clears the top byte: 0x80FF0000 becomes 0x00FF0000.
    for (uint32_t& p : pixels)
        p &= 0x00FFFFFFu;
    width = image.width;
    height = image.height;
    return true;
}

} // namespace qx::png
