/*
 * Checks a container format that appends typed, numbered resources to a library file, and the byte
 * scrambling kept beside it. The tests work on real files in a temporary folder: an image is
 * written, WriteResources copies it to a new file with the resources behind it,
 * ResourceDirectory::read parses that file, and load looks up an entry by type and id. The damage
 * tests start from one good packed file and overwrite single fields of its table or trailer, so
 * they depend on the exact byte layout. Scramble and Descramble are tested in memory only.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "qx_vst/platform/resource/resource_directory.h"
#include "qx_vst/platform/resource/scramble.h"
#include "support/temp_folder.h"

using namespace qx::resource;
namespace fs = std::filesystem;

using qx::test::TempFolder;

namespace {

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Replaces any earlier content, so the loops below can reuse one file name. The stream closes on
// return, which puts the bytes on disk before the next read.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    // Stream buffer iterators pass every byte through, whitespace included; the empty braces are
    // the end iterator.
    return {std::istreambuf_iterator<char>(f), {}};
}

// Stores the value lowest byte first, whatever the machine's byte order. There is no bounds check:
// at + 8 must not exceed the buffer's size.
void put64At(std::vector<uint8_t>& b, size_t at, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void put32At(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

TEST(ResourceDirectory, WrittenResourcesReadBackAndTheImageStaysIntact)
{
    TempFolder dir;
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the E
    // of ELF would join \x7f as 0x7FE.
    const std::vector<uint8_t> image = bytesOf("\x7f"
                                               "ELF pretend library image");
    writeFile(dir.file("lib.so"), image);
    EXPECT_FALSE(ResourceDirectory::read(dir.file("lib.so")).present());

    // The empty PNG resource is there to tell "present with no bytes" from "not found": load gives
    // an empty vector for the one and nullopt for the other.
    WriteResources(dir.file("lib.so"), dir.file("packed.so"),
                   {{"QX1", 165, bytesOf("project bytes")}, {"PNG", 7, {}}});
    const std::vector<uint8_t> packed = readFile(dir.file("packed.so"));
    ASSERT_GT(packed.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), packed.begin()));

    const ResourceDirectory d = ResourceDirectory::read(dir.file("packed.so"));
    ASSERT_TRUE(d.present());
    EXPECT_EQ(d.imageSize(), image.size());
    ASSERT_EQ(d.entries().size(), 2u);
    EXPECT_EQ(d.load("QX1", 165), bytesOf("project bytes"));
    EXPECT_EQ(d.load("PNG", 7), std::vector<uint8_t>{});
    EXPECT_EQ(d.load("QX1", 166), std::nullopt);
    EXPECT_EQ(d.load("QX2", 165), std::nullopt);

    // Packing a packed file again replaces a resource and keeps the others.
    WriteResources(dir.file("packed.so"), dir.file("repacked.so"), {{"QX1", 165, bytesOf("second project")}});
    const ResourceDirectory r = ResourceDirectory::read(dir.file("repacked.so"));
    // The size is still that of the bare image, so repacking must not count the earlier directory
    // as part of it.
    EXPECT_EQ(r.imageSize(), image.size());
    EXPECT_EQ(r.entries().size(), 2u);
    EXPECT_EQ(r.load("QX1", 165), bytesOf("second project"));
    EXPECT_TRUE(r.load("PNG", 7).has_value());
}

TEST(ResourceDirectory, WriterRefusesBadTypesAndDuplicates)
{
    TempFolder dir;
    writeFile(dir.file("lib.so"), bytesOf("image"));
    for (const std::string& type : std::vector<std::string>{"", "EIGHTCHR", "a b", "\x01"})
        EXPECT_THROW(WriteResources(dir.file("lib.so"), dir.file("o.so"), {{type, 1, {}}}), ResourceError)
            << type;
    EXPECT_THROW(WriteResources(dir.file("lib.so"), dir.file("o.so"), {{"QX1", 165, {}}, {"QX1", 165, {}}}),
                 ResourceError);
    EXPECT_THROW(WriteResources(dir.file("missing.so"), dir.file("o.so"), {{"QX1", 1, {}}}), ResourceError);
    // All the refused calls above share this output name, so one check shows that none of them
    // left a file behind.
    EXPECT_FALSE(fs::exists(dir.file("o.so")));
}

TEST(ResourceDirectory, DamagedDirectoriesAreClearErrors)
{
    TempFolder dir;
    writeFile(dir.file("lib.so"), bytesOf("library image bytes"));
    WriteResources(dir.file("lib.so"), dir.file("good.so"), {{"QX1", 165, bytesOf("payload")}});
    const std::vector<uint8_t> good = readFile(dir.file("good.so"));
    // The trailer is the last thing in the file and the table ends right before it. With a single
    // resource, that one entry is the whole table.
    const size_t trailer = good.size() - kTrailerSize;
    const size_t entry = trailer - kEntrySize;

    struct Case
    {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* expectedText;
    };
    // Each case pins the error text, and so the order of checks: a huge count must be reported as
    // too large before the table's extent is judged. In "size wraps" the size is 2^64 - 6, so an
    // offset of 19 plus it wraps round to 13, and a plain offset + size comparison would accept
    // it.
    const std::vector<Case> cases = {
        {"unknown version", [&](auto& b) { put32At(b, trailer + 8, 2); }, "unknown version"},
        {"huge count", [&](auto& b) { put32At(b, trailer + 12, 0xFFFFFFFFu); }, "too large"},
        {"count beyond table", [&](auto& b) { put32At(b, trailer + 12, 2); }, "table"},
        {"table beyond file", [&](auto& b) { put64At(b, trailer + 16, ~0ull); }, "table"},
        {"image beyond table", [&](auto& b) { put64At(b, trailer + 24, trailer); }, "image"},
        {"offset beyond table", [&](auto& b) { put64At(b, entry + 16, entry + 1); }, "outside"},
        {"size beyond table", [&](auto& b) { put64At(b, entry + 24, 1000); }, "outside"},
        {"size wraps", [&](auto& b) { put64At(b, entry + 24, ~0ull - 5); }, "outside"},
        {"offset in image", [&](auto& b) { put64At(b, entry + 16, 0); }, "outside"},
        {"empty type", [&](auto& b) { b[entry] = 0; }, "type"},
    };
    for (const Case& c : cases)
    {
        // A fresh copy each time keeps the damage to one field per case.
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        writeFile(dir.file("bad.so"), bytes);
        try
        {
            ResourceDirectory::read(dir.file("bad.so"));
            ADD_FAILURE() << c.name << ": no error";
        }
        catch (const ResourceError& e)
        {
            EXPECT_NE(std::string(e.what()).find(c.expectedText), std::string::npos)
                << c.name << ": " << e.what();
        }
    }

    // A file cut anywhere loses its trailer: no directory, never a crash.
    for (size_t n = 0; n < good.size(); ++n)
    {
        // Lengths run from 0 to one byte short of the full file. A truncated or empty file counts
        // as having no directory, while a missing one throws.
        writeFile(dir.file("cut.so"), {good.begin(), good.begin() + static_cast<long>(n)});
        EXPECT_FALSE(ResourceDirectory::read(dir.file("cut.so")).present()) << n;
    }
    EXPECT_THROW(ResourceDirectory::read(dir.file("no such file")), ResourceError);
}

TEST(ResourceDirectory, FindsTheFileOfTheRunningCode)
{
    // The address must lie in the test executable itself, so this holds only while WriteResources
    // is linked into it statically; from a shared library the path would be the library's.
    const std::string self = PathOfObjectContaining(reinterpret_cast<const void*>(&WriteResources));
    ASSERT_FALSE(self.empty());
#if defined(_WIN32)
    EXPECT_TRUE(fs::equivalent(self, ::testing::internal::GetArgvs()[0])) << self;
#else
    EXPECT_EQ(fs::canonical("/proc/self/exe").string(), self);
#endif
    EXPECT_EQ(PathOfObjectContaining(nullptr), "");
}

TEST(Scramble, RoundTripsAndChangesTheText)
{
    // For length 0 the vector's data() may be null, so both functions have to accept that with a
    // zero size.
    for (size_t n : {0u, 1u, 2u, 3u, 4u, 7u, 100u, 4097u})
    {
        std::vector<uint8_t> plain(n);
        for (size_t i = 0; i < n; ++i)
            plain[i] = static_cast<uint8_t>(i * 37 + 11);
        std::vector<uint8_t> b = plain;
        Scramble(b.data(), b.size());
        if (n > 0)
        {
            EXPECT_NE(b, plain);
        }
        Descramble(b.data(), b.size());
        EXPECT_EQ(b, plain) << n;
    }
    // The first byte is always visited, and the stored byte's bit picks the step.
    uint8_t two[4] = {0x00, 0x00, 0x00, 0x00};
    // On zero bytes a visited position ends up equal to the mask and a skipped one stays 0, so the
    // buffer shows which positions were visited.
    Scramble(two, 4);
    EXPECT_EQ(two[0], kScrambleMask);
    // Taking the step from the stored byte lets Descramble, which sees that byte before undoing
    // it, follow the same positions.
    const size_t step = (kScrambleMask & kScrambleStepBit) ? kScrambleStepIfSet : kScrambleStepIfClear;
    for (size_t i = 1; i < step && i < 4; ++i)
        EXPECT_EQ(two[i], 0x00) << i;
    if (step < 4)
    {
        EXPECT_EQ(two[step], kScrambleMask);
    }
}
