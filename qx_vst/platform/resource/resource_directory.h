#pragma once
// Resources appended to a shared object: the payloads, a table of
// type/id/offset/size and a fixed trailer at the very end of the file
// (docs/resource.md). The runtime reads its own file; the packer writes a copy
// of the runtime with resources added.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx::resource {

// A damaged directory or a file that cannot be read. The text says which.
class ResourceError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline constexpr char kTrailerMagic[8] = {'Q', 'X', 'R', 'E', 'S', 'D', 'I', 'R'};
inline constexpr uint32_t kDirectoryVersion = 1;
inline constexpr size_t kTrailerSize = 32;
inline constexpr size_t kEntrySize = 32;
inline constexpr size_t kTypeSize = 8; // type text, zero-padded, at most 7 characters
inline constexpr uint32_t kMaxEntries = 4096;

struct ResourceEntry
{
    std::string type;
    uint32_t id = 0;
    uint64_t offset = 0; // from the start of the file
    uint64_t size = 0;
};

struct NewResource
{
    std::string type;
    uint32_t id = 0;
    std::vector<uint8_t> bytes;
};

class ResourceDirectory
{
public:
    // Reads the directory at the end of `path`. A file without the trailer's
    // magic has no directory (present() false); a trailer or table that does
    // not fit the file throws ResourceError, as does a file that cannot be read.
    static ResourceDirectory read(const std::string& path);

    bool present() const { return present_; }
    // Bytes of the file before the first payload: the library itself.
    uint64_t imageSize() const { return imageSize_; }
    const std::vector<ResourceEntry>& entries() const { return entries_; }
    const ResourceEntry* find(const std::string& type, uint32_t id) const;
    // The payload of an entry of this directory, read again from the file.
    std::vector<uint8_t> load(const ResourceEntry& entry) const;
    // find + load; nullopt when there is no such resource.
    std::optional<std::vector<uint8_t>> load(const std::string& type, uint32_t id) const;

private:
    std::string path_;
    bool present_ = false;
    uint64_t imageSize_ = 0;
    std::vector<ResourceEntry> entries_;
};

// Writes `output` as the image of `input` (without any directory it already
// carries) followed by `resources` and their directory. An existing resource
// of the same type and id is replaced; the others are kept. Throws
// ResourceError on a bad type text, a duplicate or a file error.
void WriteResources(const std::string& input, const std::string& output,
                    const std::vector<NewResource>& resources);

// The path of the library (or executable) that holds `address`, as the
// system's loader knows it; empty when it cannot be found.
std::string PathOfObjectContaining(const void* address);

} // namespace qx::resource
