#include "qx_vst/platform/file_io/guarded_write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qx_vst/platform/file_io/read_source.h"

namespace qx::file_io {

namespace {

WriteRefusal FromErrno(int e)
{
    switch (e)
    {
    case ELOOP: return WriteRefusal::Link; // O_NOFOLLOW met a link at the name
    case ENOENT:
    case ENOTDIR: return WriteRefusal::NoFolder;
    case EISDIR: return WriteRefusal::NotAFile;
    default: return WriteRefusal::Failed;
    }
}

// What lies at the name now, without following a link there. `missing` is
// set when nothing does and the folder exists.
WriteRefusal LookAtName(const std::string& path, bool& missing)
{
    missing = false;
    if (path.empty() || path.find('\0') != std::string::npos)
    {
        errno = ENOENT;
        return WriteRefusal::Failed;
    }
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0)
    {
        if (S_ISLNK(st.st_mode))
            return WriteRefusal::Link;
        return S_ISREG(st.st_mode) ? WriteRefusal::None : WriteRefusal::NotAFile;
    }
    if (errno != ENOENT)
        return FromErrno(errno);
    // Nothing there: is it the file or its folder that is missing?
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    struct stat dir{};
    if (::stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
    {
        errno = ENOENT;
        return WriteRefusal::NoFolder;
    }
    missing = true;
    return WriteRefusal::None;
}

// An open file may be replaced: regular, and empty or of the kind.
WriteRefusal CheckOpenFile(int fd, FileKind kind)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return WriteRefusal::Failed;
    if (!S_ISREG(st.st_mode))
        return WriteRefusal::NotAFile;
    if (st.st_size == 0)
        return WriteRefusal::None;
    uint8_t head[12] = {};
    ssize_t n;
    do
        n = ::pread(fd, head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return WriteRefusal::Failed;
    return IsOfKind(kind, head, (size_t)n) ? WriteRefusal::None : WriteRefusal::OtherKind;
}

// Opened without following a link, without blocking on a pipe and without
// becoming anybody's terminal.
constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

} // namespace

bool IsOfKind(FileKind kind, const uint8_t* head, size_t n)
{
    if (!head)
        return false;
    switch (kind)
    {
    case FileKind::Wave:
        return n >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    case FileKind::StandardMidi: return n >= 4 && std::memcmp(head, "MThd", 4) == 0;
    case FileKind::ProgramFile: return n >= 4 && std::memcmp(head, "CcnK", 4) == 0;
    }
    return false;
}

std::FILE* OpenToReplace(const std::string& path, FileKind kind, WriteRefusal& why)
{
    bool missing = false;
    why = LookAtName(path, missing);
    if (why != WriteRefusal::None)
        return nullptr;
    TellFileCall("create");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0666);
    if (fd < 0)
    {
        why = FromErrno(errno);
        return nullptr;
    }
    why = CheckOpenFile(fd, kind);
    // The old content goes only once the file is known to be one of ours.
    if (why == WriteRefusal::None && ::ftruncate(fd, 0) != 0)
        why = WriteRefusal::Failed;
    if (why == WriteRefusal::None)
    {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            why = WriteRefusal::Failed;
    }
    std::FILE* f = why == WriteRefusal::None ? ::fdopen(fd, "wb") : nullptr;
    if (!f)
    {
        const int e = errno;
        ::close(fd);
        if (why == WriteRefusal::None)
            why = WriteRefusal::Failed;
        errno = e;
    }
    return f;
}

WriteRefusal CheckReplaceable(const std::string& path, FileKind kind)
{
    bool missing = false;
    const WriteRefusal why = LookAtName(path, missing);
    if (why != WriteRefusal::None || missing)
        return why;
    const int fd = ::open(path.c_str(), O_RDONLY | kOpenFlags);
    if (fd < 0)
        return FromErrno(errno);
    const WriteRefusal r = CheckOpenFile(fd, kind);
    const int e = errno;
    ::close(fd);
    errno = e;
    return r;
}

WriteRefusal MoveIntoPlace(const std::string& temp, const std::string& path, FileKind kind)
{
    // Twice at most: a name taken between the look and the move is looked at again.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        bool missing = false;
        const WriteRefusal why = LookAtName(path, missing);
        if (why != WriteRefusal::None)
            return why;
        if (missing)
        {
            if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
                return WriteRefusal::None;
            if (errno == EEXIST)
                continue;
            if (errno != EINVAL && errno != ENOSYS)
                return FromErrno(errno);
            // A file system without the no-replace move: a new link fails
            // on a taken name just as well.
            if (::link(temp.c_str(), path.c_str()) == 0)
            {
                ::unlink(temp.c_str());
                return WriteRefusal::None;
            }
            if (errno == EEXIST)
                continue;
            return FromErrno(errno);
        }
        const WriteRefusal r = CheckReplaceable(path, kind);
        if (r != WriteRefusal::None)
            return r;
        if (::rename(temp.c_str(), path.c_str()) == 0)
            return WriteRefusal::None;
        return FromErrno(errno);
    }
    errno = EEXIST;
    return WriteRefusal::Failed;
}

std::wstring RefusalText(WriteRefusal why, FileKind kind)
{
    const wchar_t* what = kind == FileKind::Wave           ? L"a WAV file"
                          : kind == FileKind::StandardMidi ? L"a MIDI file"
                                                           : L"a bank or program file";
    switch (why)
    {
    case WriteRefusal::Link: return L"the name is a link, which is not written through";
    case WriteRefusal::NotAFile: return L"the name is not a file";
    case WriteRefusal::OtherKind:
        return std::wstring(L"the file there is not ") + what + L" and was left as it is";
    case WriteRefusal::NoFolder: return L"its folder does not exist";
    default: return {};
    }
}

} // namespace qx::file_io
