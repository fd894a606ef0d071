/*
 * Does the same two jobs with Win32 handles: the name is looked at, opened without following a
 * link, emptied, and only then turned into a C stream.
 */
#include "qx_vst/platform/file_io/file_worker.h"

#include "qx_vst/platform/file_io/read_source.h"
#include "qx_vst/platform/file_io/system_path.h"
#include "qx_vst/platform/file_io/win_file_win.h"

#include <cerrno>

namespace qx::file_io {

std::FILE* CreateForWriting(const std::string& path)
{
    if (path.empty())
    {
        errno = ENOENT;
        return nullptr;
    }
    TellFileCall("create");
    const std::wstring wide = WidePath(path);
    bool missing = false;
    if (win::LookAt(wide, missing) != WriteRefusal::None)
        return nullptr;
    WriteRefusal why = WriteRefusal::None;
    // OPEN_ALWAYS keeps what an existing file holds, so nothing is cut before the open has
    // succeeded.
    HANDLE h = win::OpenNoFollow(wide, GENERIC_WRITE, OPEN_ALWAYS, why);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    // A fresh handle stands at offset 0, so setting the end here empties the file.
    if (!SetEndOfFile(h))
    {
        errno = win::ErrnoOf(GetLastError());
        CloseHandle(h);
        return nullptr;
    }
    return win::StreamOf(h, "wb");
}

bool MakeFolder(const std::string& path)
{
    if (path.empty())
        return false;
    const std::wstring wide = WidePath(path);
    if (CreateDirectoryW(wide.c_str(), nullptr))
        return true;
    // Creation also fails when the name exists; the attributes tell a folder from a file.
    const DWORD a = GetFileAttributesW(wide.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace qx::file_io
