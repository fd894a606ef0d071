/*
 * Holds the checks and opens that guarded writing rests on. Parent::Open splits a path and, below
 * a data folder, walks each folder on the way; LookAt then judges the name itself, and
 * OpenNoFollow opens it and judges it again on the handle. System errors pass through RefusalOf,
 * which gives the refusal and sets errno together. StreamOf finally turns an open handle into a C
 * stream that owns it.
 */
#include "qx_vst/platform/file_io/win_file_win.h"

#include "qx_vst/platform/file_io/system_path.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>

namespace qx::file_io::win {

int ErrnoOf(DWORD code)
{
    switch (code)
    {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_DIRECTORY: return ENOTDIR;
    // Codes without a case of their own become EIO, so a failure still leaves errno set.
    default: return EIO;
    }
}

WriteRefusal RefusalOf(DWORD code)
{
    errno = ErrnoOf(code);
    switch (code)
    {
    // A missing file counts as a missing folder here, so a caller for whom an absent file is fine
    // must catch that code first, as LookAt does.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY: return WriteRefusal::NoFolder;
    case ERROR_FILENAME_EXCED_RANGE: return WriteRefusal::TooLong;
    default: return WriteRefusal::Failed;
    }
}

namespace {
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Whether `path` lies below `folder` as text; `rest` is what follows it.
bool Below(const std::wstring& path, const std::wstring& folder, std::wstring& rest)
{
    if (folder.empty())
        return false;
    // The closing separator keeps "C:\Data" from matching "C:\Database\x". Folder "c:\data" and
    // path "C:\Data\a\b.wav" give the rest "a\b.wav".
    std::wstring prefix = folder;
    if (!IsSeparator(prefix.back()))
        prefix += L'\\';
    if (path.size() <= prefix.size() || _wcsnicmp(path.c_str(), prefix.c_str(), prefix.size()) != 0)
        return false;
    rest = path.substr(prefix.size());
    return true;
}

bool IsFolder(const std::wstring& path)
{
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
} // namespace

WriteRefusal Parent::Open(const std::string& path, const std::string& dataFolder)
{
    folder.clear();
    leaf.clear();
    // The wide calls stop at a NUL, so a path holding one would be checked as one name and opened
    // as another.
    if (path.empty() || path.find('\0') != std::string::npos)
    {
        errno = ENOENT;
        return WriteRefusal::Failed;
    }
    const std::wstring wide = WidePath(path);
    const size_t slash = wide.find_last_of(L"\\");
    // The folder keeps its backslash: "C:\out\a.wav" splits into "C:\out\" and "a.wav". A bare
    // "a.wav" leaves the folder empty, meaning the current one.
    leaf = slash == std::wstring::npos ? wide : wide.substr(slash + 1);
    folder = slash == std::wstring::npos ? std::wstring() : wide.substr(0, slash + 1);
    // A colon in the leaf would name a stream inside a file ("a.wav:x") or a drive-relative path
    // ("C:a.wav").
    if (leaf.empty() || leaf == L"." || leaf == L".." || leaf.find(L':') != std::wstring::npos)
    {
        errno = EISDIR;
        return WriteRefusal::NotAFile;
    }
    std::wstring rest;
    const std::wstring data = dataFolder.empty() ? std::wstring() : WidePath(dataFolder);
    // Outside the data folder it is enough that the folder exists; links on the way are not
    // examined.
    if (!Below(wide, data, rest))
    {
        if (!folder.empty() && !IsFolder(folder))
        {
            errno = ENOENT;
            return WriteRefusal::NoFolder;
        }
        return WriteRefusal::None;
    }
    if (!IsFolder(data))
    {
        errno = ENOENT;
        return WriteRefusal::NoFolder;
    }
    // Every folder between the data folder and the leaf, one at a time.
    std::wstring at = data;
    if (!IsSeparator(at.back()))
        at += L'\\';
    size_t start = 0;
    // Only parts followed by a backslash are walked: "a\b\c.wav" checks a, then a\b, and leaves
    // c.wav to LookAt.
    for (size_t end; (end = rest.find(L'\\', start)) != std::wstring::npos; start = end + 1)
    {
        const std::wstring part = rest.substr(start, end - start);
        if (part.empty() || part == L".")
            continue;
        // Refused even where the path would come back inside, as Below has compared only the text.
        if (part == L"..")
        {
            errno = EPERM;
            return WriteRefusal::LeavesFolder;
        }
        at += part;
        const DWORD a = GetFileAttributesW(at.c_str());
        if (a == INVALID_FILE_ATTRIBUTES)
            return RefusalOf(GetLastError() == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : GetLastError());
        // Tested before the directory bit, because a junction or folder link carries both.
        if (a & FILE_ATTRIBUTE_REPARSE_POINT)
        {
            errno = ELOOP;
            return WriteRefusal::LinkedFolder;
        }
        if (!(a & FILE_ATTRIBUTE_DIRECTORY))
        {
            errno = ENOTDIR;
            return WriteRefusal::NoFolder;
        }
        at += L'\\';
    }
    return WriteRefusal::None;
}

WriteRefusal LookAt(const std::wstring& path, bool& missing)
{
    missing = false;
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
    {
        const DWORD e = GetLastError();
        // Only the last name may be absent. A missing folder gives ERROR_PATH_NOT_FOUND and is
        // refused.
        if (e == ERROR_FILE_NOT_FOUND)
        {
            missing = true;
            return WriteRefusal::None;
        }
        return RefusalOf(e);
    }
    // The attributes are those of the link, not its target. A link to a folder has both bits, so
    // this test comes first to report Link.
    if (a & FILE_ATTRIBUTE_REPARSE_POINT)
    {
        errno = ELOOP;
        return WriteRefusal::Link;
    }
    if (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
    {
        errno = EISDIR;
        return WriteRefusal::NotAFile;
    }
    return WriteRefusal::None;
}

// While the handle is open others may read the file but not open it for writing or deleting, so
// what the caller checks stays true until it is closed. A link is opened as itself, not followed,
// so that it can be recognised below.
HANDLE OpenNoFollow(const std::wstring& path, DWORD access, DWORD disposition, WriteRefusal& why)
{
    why = WriteRefusal::None;
    // Not inherited by processes started later (no security attributes).
    HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
    {
        const DWORD e = GetLastError();
        why = RefusalOf(e);
        // Opening a folder this way fails with access denied, so a second look tells it from a
        // file that is really barred. errno stays EACCES.
        if (e == ERROR_ACCESS_DENIED && IsFolder(path))
            why = WriteRefusal::NotAFile;
        return INVALID_HANDLE_VALUE;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // Asked of the handle, not the path, so a name swapped after LookAt is still caught.
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
    {
        // info starts zeroed, so when it was never filled in the answer is NotAFile.
        why = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? WriteRefusal::Link
                                                                     : WriteRefusal::NotAFile;
        errno = why == WriteRefusal::Link ? ELOOP : EISDIR;
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

std::FILE* StreamOf(HANDLE file, const char* mode)
{
    // From here the descriptor owns the handle, so later failures use _close and not CloseHandle.
    // Once _fdopen succeeds, fclose releases all three.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
    if (fd < 0)
    {
        CloseHandle(file);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, mode);
    if (!f)
        _close(fd);
    return f;
}

} // namespace qx::file_io::win
