#include "qx_vst/platform/file_io/exclusive_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qx::file_io {

std::FILE* CreateNewForWriting(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f)
    {
        const int e = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = e;
    }
    return f;
}

} // namespace qx::file_io
