#pragma once
// A module library of the older interface opened as the plug-in opens one,
// and what a user can check of the file from outside.
#include "qx_vst/platform/dynlib/dynamic_library.h"
#include "sdk/qx_sdk2/qx_sdk2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace qx::sdk2::test {

// A fixture that opens one library and finds its two entries.
struct ModuleLibraryTest : ::testing::Test
{
    DynamicLibrary library;
    QXGetModuleProperties properties = nullptr;
    QXMakeModule make = nullptr;

    void openLibrary(const std::string& path)
    {
        ASSERT_TRUE(library.open(path)) << library.error();
        properties = library.function<QXGetModuleProperties>("getModuleProperties");
        make = library.function<QXMakeModule>("makeModule");
        ASSERT_NE(properties, nullptr);
        ASSERT_NE(make, nullptr);
    }

    // Index 0 describes this type, with an about text; the record is returned
    // for further checks.
    QXModuleProperties expectType(const char* name, const char* id, int32_t flags, int32_t guiFlags,
                                  int32_t version)
    {
        QXModuleProperties p{};
        EXPECT_EQ(properties(0, &p), 1);
        EXPECT_STREQ(p.name, name);
        EXPECT_STREQ(p.id, id);
        EXPECT_TRUE(p.about && std::strlen(p.about) > 0);
        EXPECT_EQ(p.flags, flags);
        EXPECT_EQ(p.gui_flags, guiFlags);
        EXPECT_EQ(p.sdk_version, version);
        return p;
    }
};

#if defined(_WIN32)
// The names a DLL exports: its export directory's name table, read from the
// file (no nm under Wine). Empty when the file is not a PE image.
inline std::set<std::string> DefinedDynamicSymbols(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return {};
    std::string image;
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        image.append(chunk, n);
    std::fclose(f);
    auto u16 = [&](size_t at) {
        return at + 2 <= image.size() ? (uint32_t)(uint8_t)image[at] | (uint32_t)(uint8_t)image[at + 1] << 8
                                      : 0u;
    };
    auto u32 = [&](size_t at) { return at + 4 <= image.size() ? u16(at) | u16(at + 2) << 16 : 0u; };
    const size_t pe = u32(0x3c);
    if (image.compare(0, 2, "MZ") != 0 || image.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
        return {};
    const size_t optional = pe + 24, sections = optional + u16(pe + 20), count = u16(pe + 6);
    if (u16(optional) != 0x20b) // PE32+
        return {};
    const uint32_t exportRva = u32(optional + 112);
    // A virtual address to its place in the file, through the section holding it.
    auto offset = [&](uint32_t rva) -> size_t {
        for (size_t s = 0; s < count; ++s)
        {
            const size_t h = sections + s * 40;
            const uint32_t va = u32(h + 12), size = std::max(u32(h + 8), u32(h + 16)), raw = u32(h + 20);
            if (rva >= va && rva < va + size)
                return raw + (rva - va);
        }
        return image.size();
    };
    std::set<std::string> names;
    if (exportRva == 0)
        return names;
    const size_t dir = offset(exportRva);
    const uint32_t nameCount = u32(dir + 24);
    const size_t table = offset(u32(dir + 32));
    for (uint32_t i = 0; i < nameCount && table + 4 * i + 4 <= image.size(); ++i)
    {
        const size_t at = offset(u32(table + 4 * i));
        if (at < image.size())
            names.insert(std::string(image.c_str() + at));
    }
    return names;
}
#else
// The names a shared object defines in its dynamic symbol table, read with
// the system's nm, as a user checking the file would.

// Empty when nm cannot read the file.
inline std::set<std::string> DefinedDynamicSymbols(const std::string& path)
{
    const std::string command = "nm -D --defined-only '" + path + "' 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    if (!out)
        return {};
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, out))
    {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const size_t space = text.find_last_of(' ');
        const std::string name = space == std::string::npos ? text : text.substr(space + 1);
        // Version nodes of the version script are not entries.
        const size_t type = space == std::string::npos ? 0 : text.find_last_of(' ', space - 1);
        if (type != std::string::npos && text.substr(type + 1, 1) == "A")
            continue;
        names.insert(name);
    }
    if (pclose(out) != 0)
        return {};
    return names;
}
#endif

} // namespace qx::sdk2::test
