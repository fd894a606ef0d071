/*
 * Opens files for writing and makes folders through POSIX calls, reporting failure through the
 * return value.
 */
#include "qx_vst/platform/file_io/file_worker.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qx_vst/platform/file_io/folder_walk.h"
#include "qx_vst/platform/file_io/read_source.h"

namespace qx::file_io {

std::FILE* CreateForWriting(const std::string& path)
{
    if (path.empty())
    {
        errno = ENOENT;
        return nullptr;
    }
    TellFileCall("create");
    // O_NOFOLLOW checks the last component only; links among the parent folders are still
    // followed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0)
        return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f)
    {
        // close may overwrite errno, so fdopen's reason is kept across it.
        const int e = errno;
        ::close(fd);
        errno = e;
    }
    return f;
}

bool MakeFolder(const std::string& path)
{
    if (path.empty())
        return false;
    if (::mkdir(path.c_str(), kFolderMode) == 0)
        return true;
    struct stat st
    {
    };
    // EEXIST also comes for a plain file, so stat decides; a link to a folder counts as one.
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace qx::file_io
