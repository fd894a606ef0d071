/*
 * Checks, creates and replaces files through a folder held open as a descriptor, so the look at a
 * name, the open and the rename act in the same folder even if its path changes meanwhile. The
 * calls that take a path first let ParentFolder::Open resolve it to a folder descriptor and a
 * leaf, then judge the leaf with LookAtName and its content with CheckOpenFile. HoldsBytes and
 * PutFile take a folder and a plain name instead, and do not ask for a file kind. errno is saved
 * around cleanup calls so that the caller reads the error that mattered. The only state shared
 * between calls is the atomic counter behind PutFile's temporary names.
 */
#include "qx_vst/platform/file_io/guarded_write.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qx_vst/platform/file_io/folder_walk.h"
#include "qx_vst/platform/file_io/guarded_write_names.h"
#include "qx_vst/platform/file_io/read_source.h"

namespace qx::file_io {

namespace {

// What lies at the folder's leaf now, without following a link there.
// `missing` is set when nothing does.
WriteRefusal LookAtName(const ParentFolder& at, bool& missing)
{
    missing = false;
    struct stat st
    {
    };
    if (::fstatat(at.fd(), at.leaf().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    {
        if (S_ISLNK(st.st_mode))
            return WriteRefusal::Link;
        return S_ISREG(st.st_mode) ? WriteRefusal::None : WriteRefusal::NotAFile;
    }
    if (errno != ENOENT)
        return RefusalOf(errno);
    // A free name is no refusal: callers get None here and must read `missing` to tell it from a
    // regular file.
    missing = true;
    return WriteRefusal::None;
}

// An open file may be replaced: regular, and empty or of the kind.
WriteRefusal CheckOpenFile(int fd, FileKind kind)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        return WriteRefusal::Failed;
    if (!S_ISREG(st.st_mode))
        return WriteRefusal::NotAFile;
    if (st.st_size == 0)
        return WriteRefusal::None;
    // Twelve bytes are enough for the longest test, "RIFF" at 0 and "WAVE" at 8. A shorter file
    // gives a smaller n, so one holding only "MTh" is of another kind. pread leaves the file
    // position at 0, where a later stream starts writing.
    uint8_t head[12] = {};
    ssize_t n;
    do
        n = ::pread(fd, head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return WriteRefusal::Failed;
    return IsOfKind(kind, head, (size_t)n) ? WriteRefusal::None : WriteRefusal::OtherKind;
}

// A missing name passes. For an existing one the verdict comes from the opened descriptor, so a
// name exchanged after the look is still judged by what was really opened.
WriteRefusal CheckReplaceableAt(const ParentFolder& at, FileKind kind)
{
    bool missing = false;
    const WriteRefusal why = LookAtName(at, missing);
    if (why != WriteRefusal::None || missing)
        return why;
    const int fd =
        ::openat(at.fd(), at.leaf().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return RefusalOf(errno);
    const WriteRefusal r = CheckOpenFile(fd, kind);
    // close may overwrite errno, which explains a Failed result.
    const int e = errno;
    ::close(fd);
    errno = e;
    return r;
}

// Opened without following a link, without blocking on a pipe and without
// becoming anybody's terminal.
constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// A folder opened as named, closed with the object.
struct OpenFolder
{
    int fd;
    explicit OpenFolder(const std::string& path)
        : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~OpenFolder()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// One write may take only part of the bytes, so the loop advances by what was accepted. A result
// of 0 counts as failure, since retrying it could loop forever. With n at 0 nothing is written and
// the result is true.
bool WriteAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0)
    {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

} // namespace

std::FILE* OpenToReplace(const std::string& path, FileKind kind, WriteRefusal& why,
                         const std::string& dataFolder)
{
    ParentFolder at;
    why = at.Open(path, dataFolder);
    if (why != WriteRefusal::None)
        return nullptr;
    bool missing = false;
    why = LookAtName(at, missing);
    if (why != WriteRefusal::None)
        return nullptr;
    TellFileCall("create");
    // There is no O_TRUNC here, because the content must survive until its kind has been checked.
    // Reading is asked for as well as writing, since CheckOpenFile reads the first bytes through
    // this descriptor. O_CREAT covers a name that is missing or vanished after the look.
    const int fd = ::openat(at.fd(), at.leaf().c_str(), O_RDWR | O_CREAT | kOpenFlags, kFileMode);
    if (fd < 0)
    {
        why = RefusalOf(errno);
        return nullptr;
    }
    why = CheckOpenFile(fd, kind);
    // The old content goes only once the file is known to be one of ours.
    if (why == WriteRefusal::None && ::ftruncate(fd, 0) != 0)
        why = WriteRefusal::Failed;
    if (why == WriteRefusal::None)
    {
        // Non-blocking mode was needed only for the open; the stream's writes should block as
        // usual.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            why = WriteRefusal::Failed;
    }
    // fdopen does not truncate, whatever the mode, so the ftruncate above is what empties the
    // file. On success the stream owns the descriptor; on failure it is still ours to close.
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

WriteRefusal CheckReplaceable(const std::string& path, FileKind kind, const std::string& dataFolder)
{
    ParentFolder at;
    const WriteRefusal why = at.Open(path, dataFolder);
    return why != WriteRefusal::None ? why : CheckReplaceableAt(at, kind);
}

std::FILE* CreateNew(const std::string& path, WriteRefusal& why, const std::string& dataFolder)
{
    ParentFolder at;
    why = at.Open(path, dataFolder);
    if (why != WriteRefusal::None)
        return nullptr;
    TellFileCall("create");
    // O_EXCL makes the test for a free name and the creation one step, and fails on a dangling
    // link too.
    const int fd =
        ::openat(at.fd(), at.leaf().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0)
    {
        const int e = errno;
        // A taken name is reported as Failed, and callers recognise it by errno EEXIST.
        why = e == EEXIST ? WriteRefusal::Failed : RefusalOf(e);
        errno = e;
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f)
    {
        // The file was made by this call, so it is removed again and the name is left free.
        const int e = errno;
        ::close(fd);
        ::unlinkat(at.fd(), at.leaf().c_str(), 0);
        why = WriteRefusal::Failed;
        errno = e;
    }
    return f;
}

WriteRefusal MoveIntoPlace(const std::string& temp, const std::string& path, FileKind kind,
                           const std::string& dataFolder)
{
    ParentFolder at;
    const WriteRefusal reached = at.Open(path, dataFolder);
    if (reached != WriteRefusal::None)
        return reached;
    // The temporary lies in the same folder: both are named from it.
    const size_t slash = temp.find_last_of('/');
    // The slash stays with the folder: "/d/a.tmp" splits into "/d/" and "a.tmp". The folders are
    // compared as text, so another spelling of the same folder is refused with EXDEV.
    const std::string tempFolder = slash == std::string::npos ? std::string() : temp.substr(0, slash + 1);
    const std::string tempLeaf = slash == std::string::npos ? temp : temp.substr(slash + 1);
    if (tempFolder != at.folderText() || !IsPlainName(tempLeaf))
    {
        errno = EXDEV;
        return WriteRefusal::Failed;
    }
    const int dir = at.fd();
    // Twice at most: a name taken between the look and the move is looked at again.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        bool missing = false;
        const WriteRefusal why = LookAtName(at, missing);
        if (why != WriteRefusal::None)
            return why;
        if (missing)
        {
            // RENAME_NOREPLACE lets the move succeed only while the name is still free. EEXIST
            // means somebody took it, and the next round judges what now lies there.
            if (::renameat2(dir, tempLeaf.c_str(), dir, at.leaf().c_str(), RENAME_NOREPLACE) == 0)
                return WriteRefusal::None;
            if (errno == EEXIST)
                continue;
            if (errno != EINVAL && errno != ENOSYS)
                return RefusalOf(errno);
            // A file system without the no-replace move: a new link fails
            // on a taken name just as well.
            if (::linkat(dir, tempLeaf.c_str(), dir, at.leaf().c_str(), 0) == 0)
            {
                ::unlinkat(dir, tempLeaf.c_str(), 0);
                // The content is already in place under the new name, so the result does not
                // depend on removing the old one.
                return WriteRefusal::None;
            }
            if (errno == EEXIST)
                continue;
            return RefusalOf(errno);
        }
        // The name is taken, so the file there must be empty or of the kind before the plain
        // rename replaces it.
        const WriteRefusal r = CheckReplaceableAt(at, kind);
        if (r != WriteRefusal::None)
            return r;
        if (::renameat(dir, tempLeaf.c_str(), dir, at.leaf().c_str()) == 0)
            return WriteRefusal::None;
        return RefusalOf(errno);
    }
    // Reached only when both rounds found the name free and then lost it.
    errno = EEXIST;
    return WriteRefusal::Failed;
}

bool HoldsBytes(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes)
{
    if (!IsPlainName(name))
        return false;
    OpenFolder dir(folder);
    if (dir.fd < 0)
        return false;
    const int fd = ::openat(dir.fd, name.c_str(), O_RDONLY | kOpenFlags);
    if (fd < 0)
        return false;
    struct stat st
    {
    };
    // Comparing the size first avoids reading a file that cannot match. For empty `bytes` the loop
    // never runs, and an empty regular file is a match.
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (uint64_t)st.st_size == bytes.size();
    uint8_t buffer[65536];
    for (size_t at = 0; same && at < bytes.size();)
    {
        const ssize_t n = ::pread(fd, buffer, std::min(sizeof buffer, bytes.size() - at), (off_t)at);
        if (n < 0 && errno == EINTR)
            continue;
        // Reading 0 bytes before the end means the file shrank after the size was taken, which
        // counts as different. 70000 bytes are compared in pieces of at most 65536, so full reads
        // take 65536 and then 4464.
        same = n > 0 && std::memcmp(buffer, bytes.data() + at, (size_t)n) == 0;
        at += n > 0 ? (size_t)n : 0;
    }
    ::close(fd);
    return same;
}

WriteRefusal PutFile(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes)
{
    if (!IsPlainName(name))
    {
        errno = EINVAL;
        return WriteRefusal::NotAFile;
    }
    OpenFolder dir(folder);
    if (dir.fd < 0)
        return RefusalOf(errno);
    const long limit = ::fpathconf(dir.fd, _PC_NAME_MAX);
    // 255 stands in when the system reports no limit or the query fails.
    const size_t maxName = limit > 0 ? (size_t)limit : 255;
    if (name.size() > maxName)
    {
        errno = ENAMETOOLONG;
        return WriteRefusal::TooLong;
    }
    // Unique between instances and processes writing at once; the name's
    // start is kept as far as the ending leaves room.
    static std::atomic<uint32_t> counter{0};
    int fd = -1;
    std::string temp;
    // Each try draws a new counter value, so a leftover file with the same name only costs one
    // attempt. Any error but EEXIST would come back on a retry and ends the loop.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        const std::string ending =
            ".~" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1) + 1) + ".tmp";
        // With a limit of 255 and the ending ".~1234-1.tmp" (12 bytes), a 250-byte name is cut to
        // at most 243 bytes, so the result still fits.
        temp = CutUtf8(name, maxName > ending.size() ? maxName - ending.size() : 0) + ending;
        TellFileCall("create");
        fd = ::openat(dir.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return RefusalOf(errno);
    const bool written = WriteAll(fd, bytes.data(), bytes.size());
    const int writeError = errno;
    // close comes first in the condition so that it runs even after a failed write. Its own
    // failure counts too, as some file systems report write errors only then.
    if (::close(fd) != 0 || !written)
    {
        const int e = written ? errno : writeError;
        ::unlinkat(dir.fd, temp.c_str(), 0);
        errno = e;
        return WriteRefusal::Failed;
    }
    // The rename swaps the complete file in at once, so a reader finds the old content or the new,
    // never a half-written file. It replaces a link at the name itself and leaves the link's
    // target alone.
    if (::renameat(dir.fd, temp.c_str(), dir.fd, name.c_str()) != 0)
    {
        const int e = errno;
        ::unlinkat(dir.fd, temp.c_str(), 0);
        errno = e;
        return RefusalOf(e);
    }
    return WriteRefusal::None;
}

} // namespace qx::file_io
