#pragma once
// A temporary file only this process can reach: made with a unique name in
// the system's temporary folder, readable and writable by its owner alone,
// and removed when the object goes. Any thread (one object per thread).
#include <cstdint>
#include <string>
#include <vector>

namespace qx::file_io {

class PrivateTempFile
{
public:
    // stem starts the file name; the rest of the name is random.
    explicit PrivateTempFile(const std::string& stem);
    ~PrivateTempFile();
    PrivateTempFile(const PrivateTempFile&) = delete;
    PrivateTempFile& operator=(const PrivateTempFile&) = delete;

    bool isOpen() const { return handle_ != -1; }
    const std::string& path() const { return path_; }
    // Replaces the whole content.
    bool write(const std::vector<uint8_t>& bytes);
    // The whole content.
    bool read(std::vector<uint8_t>& bytes);

private:
    intptr_t handle_ = -1; // a descriptor, or a Windows file handle
    std::string path_;
};

} // namespace qx::file_io
