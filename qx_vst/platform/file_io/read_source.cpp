// Streams and memory; a file by path is each system's own (read_source_posix.cpp,
// read_source_win.cpp).
#include "qx_vst/platform/file_io/read_source.h"

#include <atomic>
#include <cstring>

namespace qx::file_io {

namespace {
// One hook for the whole process. The release store and acquire load let a thread that sees the
// hook also see what was set up before it.
std::atomic<FileCallHook> gHook{nullptr};

void Tell(const char* operation)
{
    // Loaded once, so a hook cleared between the test and the call cannot lead to a null call.
    if (FileCallHook h = gHook.load(std::memory_order_acquire))
        h(operation);
}

class StreamSource : public ReadSource
{
public:
    StreamSource(std::istream& s, std::streamoff start, uint64_t size) : s_(s), start_(start), size_(size) {}
    uint64_t size() const override { return size_; }
    bool ReadAt(uint64_t offset, void* into, size_t n) override
    {
        Tell("read");
        // The first test keeps the subtraction from wrapping. With size 10 and offset 8, n of 3 is
        // more than the 2 left and is refused, while offset 10 with n of 0 passes.
        if (offset > size_ || n > size_ - offset)
            return false;
        // An earlier read that hit the end leaves the stream failed, and seekg would then refuse.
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
        // An empty source may hold a null pointer, which must not reach memcpy.
        if (n)
            std::memcpy(into, bytes_ + offset, n);
        return true;
    }

private:
    const uint8_t* bytes_;
    uint64_t size_;
};
} // namespace

std::unique_ptr<ReadSource> StreamReadSource(std::istream& stream)
{
    Tell("open");
    stream.clear();
    const std::streamoff start = stream.tellg();
    // tellg gives -1 on a stream that cannot seek.
    if (start < 0 || !stream.seekg(0, std::ios::end))
        return nullptr;
    const std::streamoff end = stream.tellg();
    // Puts the stream back where the caller had it after measuring the end.
    stream.seekg(start);
    if (end < start || !stream)
        return nullptr;
    return std::make_unique<StreamSource>(stream, start, (uint64_t)(end - start));
}

std::unique_ptr<ReadSource> MemoryReadSource(const uint8_t* bytes, size_t n)
{
    // A null pointer makes an empty source, whatever n says.
    return std::make_unique<MemorySource>(bytes, bytes ? n : 0);
}

void SetFileCallHook(FileCallHook hook) { gHook.store(hook, std::memory_order_release); }

void TellFileCall(const char* operation) { Tell(operation); }

} // namespace qx::file_io
