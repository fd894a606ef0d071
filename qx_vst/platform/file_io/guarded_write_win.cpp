/*
 * Creates and replaces files under guard: OpenToReplace, CheckReplaceable and MoveIntoPlace accept
 * an existing file only when it is empty or its first bytes match the wanted kind. For these and
 * CreateNew, win::Parent first splits and checks the path; win::LookAt and win::OpenNoFollow then
 * keep links and folders from being taken for files. PutFile works from a folder and a plain name
 * instead, writes a temporary beside the target and moves it over whatever file is there, with no
 * kind check. Refusals come back as WriteRefusal, with errno set for the detail.
 */
#include "qx_vst/platform/file_io/guarded_write.h"

#include "qx_vst/platform/file_io/guarded_write_names.h"
#include "qx_vst/platform/file_io/read_source.h"
#include "qx_vst/platform/file_io/system_path.h"
#include "qx_vst/platform/file_io/win_file_win.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace qx::file_io {

namespace {

// An open file may be replaced: empty or of the kind.
WriteRefusal CheckOpenFile(HANDLE h, FileKind kind)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size))
        return win::RefusalOf(GetLastError());
    // An empty file has no content to lose, so it passes without a kind.
    if (size.QuadPart == 0)
        return WriteRefusal::None;
    // The zeroed OVERLAPPED reads from offset 0 wherever the file pointer stands. A file under 12
    // bytes gives a smaller n, and IsOfKind is told that count rather than 12.
    uint8_t head[12] = {};
    OVERLAPPED at{};
    DWORD n = 0;
    if (!ReadFile(h, head, sizeof head, &n, &at))
        return win::RefusalOf(GetLastError());
    return IsOfKind(kind, head, n) ? WriteRefusal::None : WriteRefusal::OtherKind;
}

// A missing name counts as replaceable. The handle is closed before returning, so the answer holds
// for that moment only.
WriteRefusal CheckReplaceableAt(const win::Parent& at, FileKind kind)
{
    bool missing = false;
    WriteRefusal why = win::LookAt(at.full(), missing);
    if (why != WriteRefusal::None || missing)
        return why;
    HANDLE h = win::OpenNoFollow(at.full(), GENERIC_READ, OPEN_EXISTING, why);
    if (h == INVALID_HANDLE_VALUE)
        return why;
    why = CheckOpenFile(h, kind);
    CloseHandle(h);
    return why;
}

bool WriteAll(HANDLE h, const uint8_t* p, size_t n)
{
    while (n > 0)
    {
        // WriteFile counts in a DWORD, so large buffers go in pieces of at most 1 GiB: 2.5 GiB is
        // asked for as 1, 1 and 0.5 GiB.
        const DWORD ask = n > 0x40000000u ? 0x40000000u : (DWORD)n;
        DWORD done = 0;
        // A write that succeeds with zero bytes is a failure too; otherwise the loop would never
        // end.
        if (!WriteFile(h, p, ask, &done, nullptr) || done == 0)
            return false;
        p += done;
        n -= done;
    }
    return true;
}

std::wstring InFolder(const std::string& folder, const std::string& name)
{
    // An empty folder means the current one: "" and "a.wav" give ".\a.wav". WidePath has already
    // turned '/' into '\', so only the backslash is tested for.
    std::wstring path = WidePath(folder.empty() ? std::string(".") : folder);
    if (path.back() != L'\\')
        path += L'\\';
    return path + WidePath(name);
}

} // namespace

std::FILE* OpenToReplace(const std::string& path, FileKind kind, WriteRefusal& why,
                         const std::string& dataFolder)
{
    win::Parent at;
    why = at.Open(path, dataFolder);
    if (why != WriteRefusal::None)
        return nullptr;
    bool missing = false;
    // The look comes before the open because OPEN_ALWAYS would create a missing name. Whether it
    // is missing does not matter here: a file just created is empty and passes CheckOpenFile.
    why = win::LookAt(at.full(), missing);
    if (why != WriteRefusal::None)
        return nullptr;
    TellFileCall("create");
    // OPEN_ALWAYS leaves existing content whole, and read access lets the kind be checked on the
    // same handle that is later cut and written.
    HANDLE h = win::OpenNoFollow(at.full(), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, why);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    why = CheckOpenFile(h, kind);
    // The old content goes only once the file is known to be one of ours.
    LARGE_INTEGER zero{};
    // SetEndOfFile cuts at the file pointer, which the header read has moved on. Without the
    // rewind up to 12 old bytes would stay in front.
    if (why == WriteRefusal::None && (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)))
    {
        // Taken before CloseHandle, which may overwrite the last error.
        errno = win::ErrnoOf(GetLastError());
        why = WriteRefusal::Failed;
    }
    if (why != WriteRefusal::None)
    {
        CloseHandle(h);
        return nullptr;
    }
    // StreamOf takes over the handle, closing it even when it fails, so there is no CloseHandle
    // here.
    std::FILE* f = win::StreamOf(h, "wb");
    if (!f)
        why = WriteRefusal::Failed;
    return f;
}

WriteRefusal CheckReplaceable(const std::string& path, FileKind kind, const std::string& dataFolder)
{
    win::Parent at;
    const WriteRefusal why = at.Open(path, dataFolder);
    // Nothing stays open afterwards, so this is an early answer; OpenToReplace and MoveIntoPlace
    // check again for themselves.
    return why != WriteRefusal::None ? why : CheckReplaceableAt(at, kind);
}

std::FILE* CreateNew(const std::string& path, WriteRefusal& why, const std::string& dataFolder)
{
    win::Parent at;
    why = at.Open(path, dataFolder);
    if (why != WriteRefusal::None)
        return nullptr;
    TellFileCall("create");
    // CREATE_NEW makes the existence test and the creation one step, so no existing file can be
    // opened here.
    HANDLE h = win::OpenNoFollow(at.full(), GENERIC_WRITE, CREATE_NEW, why);
    if (h == INVALID_HANDLE_VALUE)
    {
        // A taken name is reported as Failed; EEXIST in errno tells it from other failures.
        if (errno == EEXIST)
            why = WriteRefusal::Failed;
        return nullptr;
    }
    std::FILE* f = win::StreamOf(h, "wb");
    if (!f)
    {
        // The file was made by this call and its handle is already closed, so it can be removed.
        // errno is kept across the cleanup to report why the stream failed.
        const int e = errno;
        DeleteFileW(at.full().c_str());
        why = WriteRefusal::Failed;
        errno = e;
    }
    return f;
}

// On a refusal the temporary is left where it is; removing it is up to the caller.
WriteRefusal MoveIntoPlace(const std::string& temp, const std::string& path, FileKind kind,
                           const std::string& dataFolder)
{
    win::Parent at;
    const WriteRefusal reached = at.Open(path, dataFolder);
    if (reached != WriteRefusal::None)
        return reached;
    // The temporary lies in the same folder.
    win::Parent from;
    // Folders are compared as text without regard to case: "C:\Out\" matches "c:\out\", but a
    // relative and a full spelling of one folder do not match and give EXDEV.
    if (from.Open(temp, {}) != WriteRefusal::None || _wcsicmp(from.folder.c_str(), at.folder.c_str()) != 0 ||
        from.leaf.find_first_of(L"\\/:") != std::wstring::npos)
    {
        errno = EXDEV;
        return WriteRefusal::Failed;
    }
    // Twice at most: a name taken between the look and the move is looked at again.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        bool missing = false;
        const WriteRefusal why = win::LookAt(at.full(), missing);
        if (why != WriteRefusal::None)
            return why;
        if (missing)
        {
            // Without MOVEFILE_REPLACE_EXISTING a name taken meanwhile fails.
            if (MoveFileExW(from.full().c_str(), at.full().c_str(), 0))
                return WriteRefusal::None;
            // Only a taken name goes round again, where LookAt sees the newcomer and it has to
            // pass the kind check before being replaced.
            const DWORD e = GetLastError();
            if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS)
                continue;
            return win::RefusalOf(e);
        }
        // The check closes its handle before the move. That handle shares reading only, so left
        // open it would block the replacement.
        const WriteRefusal r = CheckReplaceableAt(at, kind);
        if (r != WriteRefusal::None)
            return r;
        if (MoveFileExW(from.full().c_str(), at.full().c_str(), MOVEFILE_REPLACE_EXISTING))
            return WriteRefusal::None;
        return win::RefusalOf(GetLastError());
    }
    // Reached when the name looked free in both rounds and was taken before each move.
    errno = EEXIST;
    return WriteRefusal::Failed;
}

bool HoldsBytes(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes)
{
    if (!IsPlainName(name))
        return false;
    WriteRefusal why = WriteRefusal::None;
    HANDLE h = win::OpenNoFollow(InFolder(folder, name), GENERIC_READ, OPEN_EXISTING, why);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    // Sizes are compared first, so a different length is settled without reading. An empty file
    // against empty bytes is equal with no read at all.
    bool same = GetFileSizeEx(h, &size) && (uint64_t)size.QuadPart == bytes.size();
    uint8_t buffer[65536];
    for (size_t at = 0; same && at < bytes.size();)
    {
        DWORD n = 0;
        // Only the n bytes that arrived are compared, and the next round starts after them. A file
        // that shrinks meanwhile gives n == 0 and counts as different.
        same = ReadFile(h, buffer, (DWORD)std::min(sizeof buffer, bytes.size() - at), &n, nullptr) && n > 0 &&
               std::memcmp(buffer, bytes.data() + at, n) == 0;
        at += n;
    }
    CloseHandle(h);
    return same;
}

WriteRefusal PutFile(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes)
{
    if (!IsPlainName(name))
    {
        errno = EINVAL;
        return WriteRefusal::NotAFile;
    }
    const std::wstring dir = WidePath(folder.empty() ? std::string(".") : folder);
    const DWORD a = GetFileAttributesW(dir.c_str());
    // A plain file standing where the folder should be is treated as ERROR_DIRECTORY, so it also
    // ends as NoFolder, with ENOTDIR.
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY))
        return win::RefusalOf(a == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY);
    // A component holds at most 255 UTF-16 units.
    constexpr size_t kMaxUnits = 255;
    if (WidePath(name).size() > kMaxUnits)
    {
        errno = ENAMETOOLONG;
        return WriteRefusal::TooLong;
    }
    // Unique between instances and processes writing at once; the name's
    // start is kept as far as the ending leaves room.
    static std::atomic<uint32_t> counter{0};
    HANDLE h = INVALID_HANDLE_VALUE;
    std::string temp;
    WriteRefusal why = WriteRefusal::None;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt)
    {
        // Process 4321 with a first count of 1 gives ".~4321-1.tmp", 12 units, which leaves 243
        // for the start of the name. CutUtf8 is given that limit first; the loop then measures the
        // wide form, because the limit is in UTF-16 units.
        const std::string ending = ".~" + std::to_string(GetCurrentProcessId()) + "-" +
                                   std::to_string(counter.fetch_add(1) + 1) + ".tmp";
        std::string start = CutUtf8(name, kMaxUnits > ending.size() ? kMaxUnits - ending.size() : 0);
        while (!start.empty() && WidePath(start).size() + ending.size() > kMaxUnits)
            start = CutUtf8(start, start.size() - 1);
        temp = start + ending;
        TellFileCall("create");
        h = win::OpenNoFollow(InFolder(folder, temp), GENERIC_WRITE, CREATE_NEW, why);
        // Only a taken name is worth another number; other errors end the loop, with the reason in
        // why.
        if (h == INVALID_HANDLE_VALUE && errno != EEXIST)
            break;
    }
    if (h == INVALID_HANDLE_VALUE)
        return why;
    const std::wstring tempPath = InFolder(folder, temp);
    const bool written = WriteAll(h, bytes.data(), bytes.size());
    // Read before CloseHandle can overwrite it; it has meaning only when written is false.
    const DWORD writeError = GetLastError();
    // The handle is closed whether or not the write succeeded, since the file cannot be deleted or
    // moved by name while it is open. A failing close counts as a failed write.
    if (!CloseHandle(h) || !written)
    {
        const int e = win::ErrnoOf(written ? GetLastError() : writeError);
        DeleteFileW(tempPath.c_str());
        errno = e;
        return WriteRefusal::Failed;
    }
    // A link at the name is replaced, not followed; a folder there stays.
    bool missing = false;
    if (win::LookAt(InFolder(folder, name), missing) == WriteRefusal::NotAFile)
    {
        DeleteFileW(tempPath.c_str());
        return WriteRefusal::NotAFile;
    }
    if (!MoveFileExW(tempPath.c_str(), InFolder(folder, name).c_str(), MOVEFILE_REPLACE_EXISTING))
    {
        // Kept before the delete, which may set an error of its own.
        const DWORD e = GetLastError();
        DeleteFileW(tempPath.c_str());
        return win::RefusalOf(e);
    }
    return WriteRefusal::None;
}

} // namespace qx::file_io
