#include "qx_vst/platform/file_io/read_source.h"

#include <atomic>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::file_io {

namespace {
std::atomic<FileCallHook> gHook{nullptr};

void Tell(const char* operation)
{
    if (FileCallHook h = gHook.load(std::memory_order_acquire))
        h(operation);
}

class FileSource : public ReadSource
{
public:
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { ::close(fd_); }
    uint64_t size() const override { return size_; }
    bool ReadAt(uint64_t offset, void* into, size_t n) override
    {
        Tell("read");
        if (offset > size_ || n > size_ - offset)
            return false;
        auto* p = static_cast<uint8_t*>(into);
        while (n > 0)
        {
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

class StreamSource : public ReadSource
{
public:
    StreamSource(std::istream& s, std::streamoff start, uint64_t size) : s_(s), start_(start), size_(size) {}
    uint64_t size() const override { return size_; }
    bool ReadAt(uint64_t offset, void* into, size_t n) override
    {
        Tell("read");
        if (offset > size_ || n > size_ - offset)
            return false;
        s_.clear();
        if (!s_.seekg(start_ + (std::streamoff)offset))
            return false;
        s_.read(static_cast<char*>(into), (std::streamsize)n);
        return (size_t)s_.gcount() == n;
    }

private:
    std::istream& s_;
    std::streamoff start_;
    uint64_t size_;
};

class MemorySource : public ReadSource
{
public:
    MemorySource(const uint8_t* bytes, size_t n) : bytes_(bytes), size_(n) {}
    uint64_t size() const override { return size_; }
    bool ReadAt(uint64_t offset, void* into, size_t n) override
    {
        if (offset > size_ || n > size_ - offset)
            return false;
        if (n)
            std::memcpy(into, bytes_ + offset, n);
        return true;
    }

private:
    const uint8_t* bytes_;
    uint64_t size_;
};
} // namespace

std::unique_ptr<ReadSource> OpenReadSource(const std::string& path)
{
    Tell("open");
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

std::unique_ptr<ReadSource> StreamReadSource(std::istream& stream)
{
    Tell("open");
    stream.clear();
    const std::streamoff start = stream.tellg();
    if (start < 0 || !stream.seekg(0, std::ios::end))
        return nullptr;
    const std::streamoff end = stream.tellg();
    stream.seekg(start);
    if (end < start || !stream)
        return nullptr;
    return std::make_unique<StreamSource>(stream, start, (uint64_t)(end - start));
}

std::unique_ptr<ReadSource> MemoryReadSource(const uint8_t* bytes, size_t n)
{
    return std::make_unique<MemorySource>(bytes, bytes ? n : 0);
}

void SetFileCallHook(FileCallHook hook) { gHook.store(hook, std::memory_order_release); }

void TellFileCall(const char* operation) { Tell(operation); }

} // namespace qx::file_io
