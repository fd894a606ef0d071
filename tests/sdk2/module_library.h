#pragma once
// A module library of the older interface opened as the plug-in opens one,
// and what a user can check of the file from outside.
#include "qx_vst/platform/dynlib/dynamic_library.h"
#include "sdk/qx_sdk2/qx_sdk2.h"

#include <gtest/gtest.h>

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

} // namespace qx::sdk2::test
