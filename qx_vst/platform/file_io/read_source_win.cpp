#include "qx_vst/platform/file_io/read_source.h"

#include "qx_vst/platform/file_io/system_path.h"

#include <windows.h>

namespace qx::file_io {

namespace {
class FileSource : public ReadSource
{
public:
    FileSource(HANDLE file, uint64_t size) : file_(file), size_(size) {}
    ~FileSource() override { CloseHandle(file_); }
    uint64_t size() const override { return size_; }
    bool ReadAt(uint64_t offset, void* into, size_t n) override
    {
        TellFileCall("read");
        if (offset > size_ || n > size_ - offset)
            return false;
        auto* p = static_cast<uint8_t*>(into);
        while (n > 0)
        {
            // Reads at an offset, not at a shared file position.
            OVERLAPPED at{};
            at.Offset = (DWORD)(offset & 0xFFFFFFFFu);
            at.OffsetHigh = (DWORD)(offset >> 32);
            const DWORD ask = n > 0x40000000u ? 0x40000000u : (DWORD)n;
            DWORD got = 0;
            if (!ReadFile(file_, p, ask, &got, &at) || got == 0)
                return false; // a short file (shrunk while read) or an error
            p += got;
            n -= got;
            offset += got;
        }
        return true;
    }

private:
    HANDLE file_;
    uint64_t size_;
};
} // namespace

std::unique_ptr<ReadSource> OpenReadSource(const std::string& path)
{
    TellFileCall("open");
    // Not inherited by any process started later; others may read and even
    // replace the file meanwhile, as with an open descriptor elsewhere.
    HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    // Only plain files: a folder or a device has no size to walk.
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) || size.QuadPart < 0)
    {
        CloseHandle(file);
        return nullptr;
    }
    return std::make_unique<FileSource>(file, (uint64_t)size.QuadPart);
}

} // namespace qx::file_io
