/*
 * Splits a path into its folder and last component and leaves the folder open as a descriptor, so
 * a caller can work relative to it. A path below the data folder is walked one component at a
 * time; for others the folder part is opened in one call. Refusals also leave a reason in errno.
 */
#include "qx_vst/platform/file_io/folder_walk.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::file_io {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Whether `path` lies below `folder` (compared as text, the way names are
// placed in it); `rest` is what follows the folder.
bool Below(const std::string& path, const std::string& folder, std::string& rest)
{
    if (folder.empty())
        return false;
    std::string prefix = folder;
    // The slash keeps the match on whole names: with folder "/a/lib", "/a/lib/x/y" gives rest
    // "x/y", while "/a/library/y" is not below it.
    if (prefix.back() != '/')
        prefix += '/';
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return false;
    rest = path.substr(prefix.size());
    return true;
}

} // namespace

WriteRefusal RefusalOf(int e)
{
    switch (e)
    {
    case ELOOP: return WriteRefusal::Link; // O_NOFOLLOW met a link at the name
    case ENOENT:
    case ENOTDIR: return WriteRefusal::NoFolder;
    case EISDIR: return WriteRefusal::NotAFile;
    case ENAMETOOLONG: return WriteRefusal::TooLong;
    default: return WriteRefusal::Failed;
    }
}

ParentFolder::~ParentFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

WriteRefusal ParentFolder::Open(const std::string& path, const std::string& dataFolder)
{
    if (fd_ >= 0)
        ::close(fd_);
    // Reset before any early return, or the destructor would close the old descriptor a second
    // time.
    fd_ = -1;
    leaf_.clear();
    folder_.clear();
    // A NUL inside the string would cut the path short in the system calls.
    if (path.empty() || path.find('\0') != std::string::npos)
    {
        errno = ENOENT;
        return WriteRefusal::Failed;
    }
    const size_t slash = path.find_last_of('/');
    leaf_ = slash == std::string::npos ? path : path.substr(slash + 1);
    folder_ = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    if (leaf_.empty() || leaf_ == "." || leaf_ == "..")
    {
        errno = EISDIR;
        return WriteRefusal::NotAFile;
    }

    std::string rest;
    if (!Below(path, dataFolder, rest))
    {
        const int fd = ::open(folder_.empty() ? "." : folder_.c_str(), kFolderFlags);
        if (fd < 0)
            return RefusalOf(errno);
        fd_ = fd;
        return WriteRefusal::None;
    }

    int fd = ::open(dataFolder.c_str(), kFolderFlags);
    if (fd < 0)
        return RefusalOf(errno);
    // Every folder between the data folder and the leaf, one at a time.
    size_t start = 0;
    // The leaf has no slash after it, so it is never opened: "x/y/f" opens x, then y.
    for (size_t end; (end = rest.find('/', start)) != std::string::npos; start = end + 1)
    {
        const std::string part = rest.substr(start, end - start);
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
        {
            ::close(fd);
            errno = EPERM;
            return WriteRefusal::LeavesFolder;
        }
        // Opened relative to the descriptor already held, so swapping a folder higher up cannot
        // redirect the walk.
        const int next = ::openat(fd, part.c_str(), kFolderFlags | O_NOFOLLOW);
        if (next < 0)
        {
            const int e = errno;
            struct stat st
            {
            };
            // A link refused here may show as ENOTDIR, just like a plain file, so the entry itself
            // is examined to tell them apart.
            const bool link = (e == ENOTDIR || e == ELOOP) &&
                              ::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISLNK(st.st_mode);
            ::close(fd);
            errno = link ? ELOOP : e;
            return link ? WriteRefusal::LinkedFolder : RefusalOf(e);
        }
        ::close(fd);
        fd = next;
    }
    fd_ = fd;
    return WriteRefusal::None;
}

} // namespace qx::file_io
