/*
 * Opens a regular file by path and reads any range of it through one descriptor, which the source
 * owns and closes. The size is taken once at opening, and ReadAt checks every range against it,
 * even if the file changes later.
 */
#include "qx_vst/platform/file_io/read_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::file_io {

namespace {
class FileSource : public ReadSource
{
public:
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { ::close(fd_); }
    uint64_t size() const override { return size_; }
    bool ReadAt(uint64_t offset, void* into, size_t n) override
    {
        TellFileCall("read");
        // Written as a subtraction because offset + n could wrap around and pass.
        if (offset > size_ || n > size_ - offset)
            return false;
        auto* p = static_cast<uint8_t*>(into);
        while (n > 0)
        {
            // pread leaves the descriptor's position alone and may return less than asked, so the
            // loop goes on from where it stopped.
            const ssize_t got = ::pread(fd_, p, n, (off_t)offset);
            if (got <= 0)
                return false; // a short file (shrunk while read) or an error
            p += got;
            n -= (size_t)got;
            offset += (uint64_t)got;
        }
        return true;
    }

private:
    int fd_;
    uint64_t size_;
};
} // namespace

std::unique_ptr<ReadSource> OpenReadSource(const std::string& path)
{
    TellFileCall("open");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st = {};
    // Only plain files: a folder or a device has no size to walk.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FileSource>(fd, (uint64_t)st.st_size);
}

} // namespace qx::file_io
