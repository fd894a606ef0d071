#include "qx_vst/platform/dynlib/dynamic_library.h"

#include "qx_vst/platform/file_io/system_path.h"
#include "qx_vst/platform/win32/system_error_win.h"

#include <windows.h>

namespace qx {

bool DynamicLibrary::open(const std::string& path)
{
    close();
    error_.clear();
    if (path.empty())
    {
        error_ = "no library path given";
        return false;
    }
    // A full path, so the loader's search order is never used; the library's
    // own dependencies are looked for beside it.
    const std::wstring given = file_io::WidePath(path);
    DWORD need = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    std::wstring full(need ? need : 1, L'\0');
    need = need ? GetFullPathNameW(given.c_str(), (DWORD)full.size(), full.data(), nullptr) : 0;
    if (need == 0 || need >= full.size())
    {
        error_ = "cannot load " + path + ": " + win32::LastErrorText();
        return false;
    }
    full.resize(need);
    path_ = file_io::Utf8FromWide(full);
    // No "cannot find the DLL" box from the system: the error is ours to report.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    handle_ = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD code = GetLastError();
    SetErrorMode(previous);
    if (!handle_)
    {
        error_ = path_ + ": " + win32::SystemErrorText(code);
        return false;
    }
    return true;
}

void DynamicLibrary::close()
{
    if (handle_)
    {
        FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = nullptr;
    }
}

void* DynamicLibrary::symbol(const char* name)
{
    error_.clear();
    if (!handle_ || !name)
    {
        error_ = "no library is open";
        return nullptr;
    }
    FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
    if (!address)
    {
        error_ = std::string("symbol ") + name + " not found";
        return nullptr;
    }
    // A forwarded export lands in another module: keep only what this
    // library itself defines.
    HMODULE owner = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &owner) ||
        owner != static_cast<HMODULE>(handle_))
    {
        error_ = std::string("symbol ") + name + " is not defined in " + path_;
        return nullptr;
    }
    return reinterpret_cast<void*>(address);
}

} // namespace qx
