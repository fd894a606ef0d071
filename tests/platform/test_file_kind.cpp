// Which files may be handed to the desktop's opener: regular files nobody
// may run, links followed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "qx_vst/platform/file_io/file_kind.h"

namespace fs = std::filesystem;
using qx::file_io::IsPlainDataFile;

// Fills a scratch folder with one-byte files of chosen permissions and compares IsPlainDataFile's
// verdict on each with the expected one. The table of cases depends on the platform. The link
// checks reuse files which the table loop made, so they must come after it.
TEST(FileKind, OnlyARegularFileWithoutExecuteBitsIsPlainData)
{
    const fs::path dir = fs::path(::testing::TempDir()) / ("qx_file_kind_" + std::to_string(::getpid()));
    // A folder left by an earlier run with the same process id would make create_symlink throw on
    // names that already exist.
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    struct Case
    {
        const char* name;
        fs::perms perms;
        bool plain;
    };
    const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
#if defined(_WIN32)
    // No execute bits there: programs and scripts are known by their ending.
    const Case cases[] = {
        {"text.txt", rw, true}, {"tool.exe", rw, false}, {"run.bat", rw, false},
        {"run.cmd", rw, false}, {"old.com", rw, false},
    };
#else
    // One execute bit of any class is enough to fail: rw is 0640, so group_x becomes 0650.
    const Case cases[] = {
        {"text.txt", rw, true},
        {"owner_x", rw | fs::perms::owner_exec, false},
        {"group_x", rw | fs::perms::group_exec, false},
        {"others_x", rw | fs::perms::others_exec, false},
    };
#endif
    for (const Case& c : cases)
    {
        // The temporary stream closes at the end of this statement, so the byte is written before
        // the permissions change.
        std::ofstream(dir / c.name) << "x";
        fs::permissions(dir / c.name, c.perms);
        EXPECT_EQ(IsPlainDataFile((dir / c.name).string()), c.plain) << c.name;
    }
#if !defined(_WIN32) // mingw's std::filesystem makes no links under Wine
    fs::create_symlink(dir / "text.txt", dir / "to_text");
    fs::create_symlink(dir / "owner_x", dir / "to_owner_x");
    // create_symlink doesn't need its target to exist, and "missing" is never made.
    fs::create_symlink(dir / "missing", dir / "dangling");
    EXPECT_TRUE(IsPlainDataFile((dir / "to_text").string())) << "a link is followed";
    EXPECT_FALSE(IsPlainDataFile((dir / "to_owner_x").string()));
    EXPECT_FALSE(IsPlainDataFile((dir / "dangling").string()));
#endif
    EXPECT_FALSE(IsPlainDataFile((dir / "sub").string())) << "a folder";
    EXPECT_FALSE(IsPlainDataFile((dir / "missing").string()));
    EXPECT_FALSE(IsPlainDataFile(""));
    fs::remove_all(dir);
}
