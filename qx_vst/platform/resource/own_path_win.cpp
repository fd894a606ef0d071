/*
 * Finds the module that holds an address and returns its file path as UTF-8, empty on failure.
 */
#include "qx_vst/platform/resource/resource_directory.h"

#include "qx_vst/platform/file_io/system_path.h"

#include <windows.h>

namespace qx::resource {

std::string PathOfObjectContaining(const void* address)
{
    HMODULE module = nullptr;
    // UNCHANGED_REFCOUNT takes no reference on the module, so no FreeLibrary is owed.
    if (!address || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                            GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                        static_cast<LPCWSTR>(address), &module))
        return {};
    // Paths longer than MAX_PATH come back cut: grow until the whole path fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD n = GetModuleFileNameW(module, path.data(), (DWORD)path.size());
        if (n == 0)
            return {};
        // A cut path returns the buffer's full size, so only a smaller n means a whole one.
        if (n < path.size())
        {
            path.resize(n);
            return file_io::Utf8FromWide(path);
        }
        // The sizes double from 260 up to 33280, the last one tried.
        if (path.size() >= 32768)
            return {};
        path.resize(path.size() * 2);
    }
}

} // namespace qx::resource
