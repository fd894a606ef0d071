/*
 * Keeps one temporary file open on an unshared handle, which the system deletes when the
 * destructor closes it. The constructor tries random names until one is new; if none can be made,
 * the handle stays -1 and write and read return false. Both start by moving the shared file
 * pointer to the beginning.
 */
#include "qx_vst/platform/file_io/private_temp_file.h"

#include "qx_vst/platform/file_io/system_path.h"

#include <random>

#include <windows.h>

namespace qx::file_io {

namespace {
// The value -1 is INVALID_HANDLE_VALUE as an integer, so the tests against -1 hold for handles
// too.
HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
} // namespace

PrivateTempFile::PrivateTempFile(const std::string& stem)
{
    wchar_t folder[MAX_PATH + 2] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    // With too small a buffer GetTempPathW returns the size it needs, so a large n is a failure as
    // well. The folder it gives ends in a backslash.
    if (n == 0 || n > MAX_PATH)
        return;
    std::random_device random;
    const std::wstring start = std::wstring(folder) + WidePath(stem) + L"-";
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        wchar_t tail[16];
        // Eight hex digits with leading zeros: 255 becomes "000000ff".
        swprintf(tail, 16, L"%08x", (unsigned)random());
        const std::wstring path = start + tail;
        // Made new (never an existing file), shared with nobody, not inherited.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE)
        {
            handle_ = reinterpret_cast<intptr_t>(h);
            path_ = Utf8FromWide(path);
            return;
        }
        // Another random name helps only when this one was taken.
        if (GetLastError() != ERROR_FILE_EXISTS)
            return;
    }
}

PrivateTempFile::~PrivateTempFile()
{
    if (handle_ != -1)
        CloseHandle(AsHandle(handle_)); // removes it: made to be deleted on close
}

bool PrivateTempFile::write(const std::vector<uint8_t>& bytes)
{
    if (handle_ == -1)
        return false;
    HANDLE h = AsHandle(handle_);
    LARGE_INTEGER zero{};
    // The end is set at the file pointer, so the rewind must come first to drop all the old
    // content.
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h))
        return false;
    size_t done = 0;
    while (done < bytes.size())
    {
        const size_t left = bytes.size() - done;
        DWORD n = 0;
        if (!WriteFile(h, bytes.data() + done, left > 0x40000000u ? 0x40000000u : (DWORD)left, &n, nullptr) ||
            n == 0)
            return false;
        done += n;
    }
    return true;
}

bool PrivateTempFile::read(std::vector<uint8_t>& bytes)
{
    bytes.clear();
    if (handle_ == -1)
        return false;
    HANDLE h = AsHandle(handle_);
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN))
        return false;
    uint8_t buffer[65536];
    for (;;)
    {
        DWORD n = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr))
            return false;
        // For a file, success with zero bytes means the end.
        if (n == 0)
            return true;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

} // namespace qx::file_io
