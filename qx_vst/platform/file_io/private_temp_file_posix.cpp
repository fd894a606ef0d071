/*
 * Keeps one temporary file open on a descriptor from construction to destruction. write and read
 * share its file position, so each goes back to the start first. When creation fails the handle
 * stays -1, and both then return false.
 */
#include "qx_vst/platform/file_io/private_temp_file.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::file_io {

PrivateTempFile::PrivateTempFile(const std::string& stem)
{
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    // mkostemp replaces the six X's inside name itself, so path_ is taken from it only afterwards.
    std::string name = ((ec ? std::filesystem::path("/tmp") : folder) / (stem + "-XXXXXX")).string();
    // mkstemp creates the file exclusively, mode 0600.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return;
    handle_ = fd;
    path_ = name;
}

PrivateTempFile::~PrivateTempFile()
{
    if (handle_ < 0)
        return;
    ::close((int)handle_);
    ::unlink(path_.c_str());
}

bool PrivateTempFile::write(const std::vector<uint8_t>& bytes)
{
    // Truncating does not move the position: after 100 bytes, a new write without the seek would
    // begin at 100 behind a gap of zeros.
    if (handle_ < 0 || ::ftruncate((int)handle_, 0) != 0 || ::lseek((int)handle_, 0, SEEK_SET) != 0)
        return false;
    size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = ::write((int)handle_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

bool PrivateTempFile::read(std::vector<uint8_t>& bytes)
{
    bytes.clear();
    if (handle_ < 0 || ::lseek((int)handle_, 0, SEEK_SET) != 0)
        return false;
    uint8_t buffer[65536];
    for (;;)
    {
        const ssize_t n = ::read((int)handle_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes read before the error stay in the vector; only true means it is complete.
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

} // namespace qx::file_io
