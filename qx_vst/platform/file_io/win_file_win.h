#pragma once
// Windows only, internal to file_io: files opened through the wide API with
// the rules of the guarded writers (no reparse point followed at the name or,
// below the data folder, on the way to it).
#include <cstdint>
#include <cstdio>
#include <string>

#include "qx_vst/platform/file_io/guarded_write.h"

#include <windows.h>

namespace qx::file_io::win {

// errno for a Windows error code (ENOENT, EEXIST, EACCES ...; EIO otherwise),
// so callers read failures the same way on every system.
int ErrnoOf(DWORD code);
WriteRefusal RefusalOf(DWORD code);

// The folder that holds a path's last component, checked as the POSIX form
// walks it; `folder` ends with '\' ("" for a bare name).
struct Parent
{
    std::wstring folder;
    std::wstring leaf;
    WriteRefusal Open(const std::string& path, const std::string& dataFolder);
    std::wstring full() const { return folder + leaf; }
};

// What lies at a name now, without following a reparse point there.
WriteRefusal LookAt(const std::wstring& path, bool& missing);
// A handle opened on the name itself, never through a reparse point; one
// that turns out to be a link, a folder or a device is closed and refused.
HANDLE OpenNoFollow(const std::wstring& path, DWORD access, DWORD disposition, WriteRefusal& why);
// The stream over an open handle; the handle is owned by the stream after.
std::FILE* StreamOf(HANDLE file, const char* mode);

} // namespace qx::file_io::win
