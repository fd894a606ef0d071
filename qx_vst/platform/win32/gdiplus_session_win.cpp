#include "qx_vst/platform/win32/gdiplus_session_win.h"

#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

#include <cstring>

namespace qx::win32 {

bool GdiplusReady()
{
    // A function-local static: the first caller starts GDI+, any other
    // waits for it. The token is kept for the process's life.
    static const bool ready = [] {
        Gdiplus::GdiplusStartupInput input;
        ULONG_PTR token = 0;
        return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
    }();
    return ready;
}

IStream* MemoryStream(const uint8_t* data, size_t size)
{
    if (size > 0x7FFFFFFFu)
        return nullptr;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
    if (!block)
        return nullptr;
    if (void* to = GlobalLock(block))
    {
        if (size)
            std::memcpy(to, data, size);
        GlobalUnlock(block);
    }
    else
    {
        GlobalFree(block);
        return nullptr;
    }
    IStream* stream = nullptr;
    if (CreateStreamOnHGlobal(block, TRUE, &stream) != S_OK || !stream)
    {
        GlobalFree(block);
        return nullptr;
    }
    // The block is rounded up to the allocator's grain: the stream's end
    // is the data's.
    ULARGE_INTEGER end;
    end.QuadPart = size;
    stream->SetSize(end);
    return stream;
}

std::string GdiplusStatusText(int status)
{
    switch (status)
    {
    case Gdiplus::Ok: return "ok";
    case Gdiplus::GenericError: return "generic error";
    case Gdiplus::InvalidParameter: return "invalid parameter";
    case Gdiplus::OutOfMemory: return "out of memory";
    case Gdiplus::ObjectBusy: return "object busy";
    case Gdiplus::InsufficientBuffer: return "insufficient buffer";
    case Gdiplus::NotImplemented: return "not implemented";
    case Gdiplus::Win32Error: return "system error";
    case Gdiplus::WrongState: return "wrong state";
    case Gdiplus::Aborted: return "aborted";
    case Gdiplus::FileNotFound: return "file not found";
    case Gdiplus::ValueOverflow: return "value overflow";
    case Gdiplus::AccessDenied: return "access denied";
    case Gdiplus::UnknownImageFormat: return "unknown image format";
    case Gdiplus::GdiplusNotInitialized: return "GDI+ not started";
    default: break;
    }
    return "GDI+ status " + std::to_string(status);
}

} // namespace qx::win32
