/*
 * Reads, checks and writes a resource directory that sits at the end of a file, laid out as image,
 * payloads, table, trailer. Reading goes backwards: the trailer locates the table, and the table's
 * entries locate the payloads, which are fetched only on load by opening the file again. Writing
 * reads the input's directory first, builds the complete new file in memory and then puts it in
 * place by a rename. The writer must emit fields at exactly the offsets the reader uses.
 */
#include "qx_vst/platform/resource/resource_directory.h"

#include "qx_vst/platform/file_io/system_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace qx::resource {

namespace {

// Little-endian whatever the host's byte order, and without alignment needs: bytes 01 02 00 00
// give 513.
uint32_t get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t get64(const uint8_t* p)
{
    return static_cast<uint64_t>(get32(p)) | static_cast<uint64_t>(get32(p + 4)) << 32;
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put64(std::vector<uint8_t>& out, uint64_t v)
{
    put32(out, static_cast<uint32_t>(v));
    put32(out, static_cast<uint32_t>(v >> 32));
}

std::ifstream openForReading(const std::string& path, uint64_t& fileSize)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(file_io::SystemPath(path), ec);
    if (ec)
        throw ResourceError("cannot read " + path + ": " + ec.message());
    std::ifstream in(file_io::SystemPath(path), std::ios::binary);
    if (!in)
        throw ResourceError("cannot open " + path);
    fileSize = size;
    return in;
}

// A short read counts as failure, so dst is completely filled whenever this returns.
void readAt(std::ifstream& in, const std::string& path, uint64_t offset, uint8_t* dst, size_t size)
{
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(size));
    if (!in || static_cast<size_t>(in.gcount()) != size)
        throw ResourceError("cannot read " + path + " at offset " + std::to_string(offset));
}

bool validType(const std::string& type)
{
    // The limit leaves room for a closing zero in the 8-byte field: 7 characters pass, 8 do not.
    if (type.empty() || type.size() >= kTypeSize)
        return false;
    // Space and DEL are refused too. Bytes from 0x80 up fail either way: as negative values where
    // char is signed, as values above 0x7E where it is not.
    for (char c : type)
        if (c < 0x21 || c > 0x7E)
            return false;
    return true;
}

} // namespace

ResourceDirectory ResourceDirectory::read(const std::string& path)
{
    ResourceDirectory dir;
    dir.path_ = path;
    uint64_t fileSize = 0;
    std::ifstream in = openForReading(path, fileSize);
    // Until a directory is accepted the whole file counts as image, so WriteResources copies a
    // plain library in full.
    dir.imageSize_ = fileSize;
    if (fileSize < kTrailerSize)
        return dir;

    uint8_t trailer[kTrailerSize];
    readAt(in, path, fileSize - kTrailerSize, trailer, kTrailerSize);
    if (std::memcmp(trailer, kTrailerMagic, sizeof kTrailerMagic) != 0)
        return dir;

    const std::string bad = "damaged resource directory in " + path + ": ";
    const uint32_t version = get32(trailer + 8);
    const uint32_t count = get32(trailer + 12);
    const uint64_t tableOffset = get64(trailer + 16);
    const uint64_t imageSize = get64(trailer + 24);
    if (version != kDirectoryVersion)
        throw ResourceError(bad + "unknown version " + std::to_string(version));
    if (count > kMaxEntries)
        throw ResourceError(bad + "entry count " + std::to_string(count) + " is too large");
    // The table must fill the gap before the trailer exactly. With 1000 bytes and 2 entries,
    // tableEnd is 968 and tableOffset must be 904. The first comparison keeps the unsigned
    // subtraction from wrapping.
    const uint64_t tableEnd = fileSize - kTrailerSize;
    if (tableOffset > tableEnd || tableEnd - tableOffset != uint64_t{count} * kEntrySize)
        throw ResourceError(bad + "the table does not end at the trailer");
    if (imageSize > tableOffset)
        throw ResourceError(bad + "the image size lies beyond the table");

    // The entry limit checked above bounds this allocation at 4096 * 32 = 131072 bytes.
    std::vector<uint8_t> table(static_cast<size_t>(count) * kEntrySize);
    if (!table.empty())
        readAt(in, path, tableOffset, table.data(), table.size());
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t* e = table.data() + static_cast<size_t>(i) * kEntrySize;
        ResourceEntry entry;
        const char* type = reinterpret_cast<const char*>(e);
        // A field with no zero byte yields 8 characters, which validType then refuses.
        entry.type.assign(type, strnlen(type, kTypeSize));
        entry.id = get32(e + 8);
        entry.offset = get64(e + 16);
        entry.size = get64(e + 24);
        const std::string which =
            "entry " + std::to_string(i) + " (" + entry.type + " " + std::to_string(entry.id) + ") ";
        if (!validType(entry.type))
            throw ResourceError(bad + which + "has no valid type");
        // Both checks avoid overflow: offset <= tableOffset holds before the subtraction.
        if (entry.offset < imageSize || entry.offset > tableOffset || entry.size > tableOffset - entry.offset)
            throw ResourceError(bad + which + "lies outside the payload area");
        dir.entries_.push_back(std::move(entry));
    }
    // Set only after every entry has passed; from here imageSize_ means the library alone and no
    // longer the whole file.
    dir.present_ = true;
    dir.imageSize_ = imageSize;
    return dir;
}

const ResourceEntry* ResourceDirectory::find(const std::string& type, uint32_t id) const
{
    // read accepts repeated type and id pairs, and the first in table order wins. The pointer
    // refers into entries_, so it must not outlive this object.
    for (const ResourceEntry& e : entries_)
        if (e.type == type && e.id == id)
            return &e;
    return nullptr;
}

std::vector<uint8_t> ResourceDirectory::load(const ResourceEntry& entry) const
{
    uint64_t fileSize = 0;
    std::ifstream in = openForReading(path_, fileSize);
    // The file may have changed since the directory was read.
    if (entry.offset > fileSize || entry.size > fileSize - entry.offset)
        throw ResourceError("resource " + entry.type + " " + std::to_string(entry.id) +
                            " lies beyond the end of " + path_);
    std::vector<uint8_t> bytes(static_cast<size_t>(entry.size));
    if (!bytes.empty())
        readAt(in, path_, entry.offset, bytes.data(), bytes.size());
    return bytes;
}

std::optional<std::vector<uint8_t>> ResourceDirectory::load(const std::string& type, uint32_t id) const
{
    const ResourceEntry* e = find(type, id);
    if (!e)
        return std::nullopt;
    return load(*e);
}

void WriteResources(const std::string& input, const std::string& output,
                    const std::vector<NewResource>& resources)
{
    const ResourceDirectory existing = ResourceDirectory::read(input);

    // Kept resources first (in their order), then the new ones; a new one
    // replaces a kept one of the same type and id.
    std::vector<NewResource> all;
    // Holds the new resources only. It catches duplicates among them, and then tells which
    // existing entries are replaced and need not be loaded.
    std::map<std::pair<std::string, uint32_t>, bool> seen;
    for (const NewResource& r : resources)
    {
        if (!validType(r.type))
            throw ResourceError("resource type \"" + r.type + "\" must be 1 to 7 printable ASCII characters");
        if (!seen.emplace(std::make_pair(r.type, r.id), true).second)
            throw ResourceError("resource " + r.type + " " + std::to_string(r.id) + " is given twice");
    }
    if (existing.present())
        for (const ResourceEntry& e : existing.entries())
            if (!seen.count({e.type, e.id}))
                all.push_back({e.type, e.id, existing.load(e)});
    all.insert(all.end(), resources.begin(), resources.end());
    if (all.size() > kMaxEntries)
        throw ResourceError("too many resources");

    uint64_t inputSize = 0;
    std::ifstream in = openForReading(input, inputSize);
    // Stops short of the old payloads, table and trailer, so repeated packing does not pile up old
    // directories.
    const uint64_t imageSize = existing.imageSize();
    std::vector<uint8_t> out(static_cast<size_t>(imageSize));
    if (!out.empty())
        readAt(in, input, 0, out.data(), out.size());

    std::vector<uint8_t> table;
    for (const NewResource& r : all)
    {
        char type[kTypeSize] = {};
        // Fits because both sources were checked by validType, new ones above and kept ones in
        // read; at least one zero byte remains.
        std::memcpy(type, r.type.data(), r.type.size());
        table.insert(table.end(), type, type + kTypeSize);
        put32(table, r.id);
        // Fills bytes 12 to 15 of the entry, which read skips, so that the offset lands at byte
        // 16.
        put32(table, 0);
        // The size of out before the payload is appended is that payload's offset, so this must
        // come before the insert. An image of 1000 bytes with payloads of 10 and 5 gives offsets
        // 1000 and 1010, the table at 1015, the trailer at 1079 and a file of 1111 bytes.
        put64(table, out.size());
        put64(table, r.bytes.size());
        out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    }
    const uint64_t tableOffset = out.size();
    out.insert(out.end(), table.begin(), table.end());
    // Same order as read expects: magic at 0, version at 8, count at 12, table offset at 16, image
    // size at 24.
    out.insert(out.end(), kTrailerMagic, kTrailerMagic + sizeof kTrailerMagic);
    put32(out, kDirectoryVersion);
    put32(out, static_cast<uint32_t>(all.size()));
    put64(out, tableOffset);
    put64(out, imageSize);

    // Written beside the target and renamed, so a failed write leaves no half file.
    const std::string temp = output + ".part";
    {
        std::ofstream f(file_io::SystemPath(temp), std::ios::binary | std::ios::trunc);
        if (!f)
            throw ResourceError("cannot write " + temp);
        f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        // Closing flushes what is still buffered, so an error such as a full disk may show only
        // now; hence the check comes after it.
        f.close();
        if (!f)
        {
            std::error_code ignored;
            std::filesystem::remove(file_io::SystemPath(temp), ignored);
            throw ResourceError("cannot write " + temp);
        }
    }
    std::error_code ec;
    // The new file starts with default permissions; the input's are applied while it still has its
    // temporary name.
    std::filesystem::permissions(file_io::SystemPath(temp),
                                 std::filesystem::status(file_io::SystemPath(input)).permissions(), ec);
    std::filesystem::rename(file_io::SystemPath(temp), file_io::SystemPath(output), ec);
    if (ec)
    {
        std::error_code ignored;
        std::filesystem::remove(file_io::SystemPath(temp), ignored);
        throw ResourceError("cannot write " + output + ": " + ec.message());
    }
}

} // namespace qx::resource
