// The private temporary file a program copy goes through: a fresh name in the
// temporary folder, readable by its owner only, content replaced whole, and
// gone with the object.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qx_vst/platform/file_io/private_temp_file.h"

namespace fs = std::filesystem;
using qx::file_io::PrivateTempFile;

TEST(PrivateTempFile, IsOwnerOnlyUniqueReplacedWholeAndRemoved)
{
    std::string path;
    {
        PrivateTempFile a("qx-test"), b("qx-test");
        ASSERT_TRUE(a.isOpen() && b.isOpen());
        path = a.path();
        EXPECT_NE(a.path(), b.path());
        // (Windows gives the folder with a trailing separator.)
        EXPECT_EQ(fs::path(path).parent_path(), (fs::temp_directory_path() / "").parent_path());
        EXPECT_EQ(fs::path(path).filename().string().rfind("qx-test-", 0), 0u);
#if defined(_WIN32)
        // Shared with nobody while open: no other open reads it.
        EXPECT_FALSE(std::ifstream(path).is_open());
#else
        const fs::perms p = fs::status(path).permissions();
        EXPECT_EQ(p & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
#endif
        ASSERT_TRUE(a.write({1, 2, 3, 4, 5}));
        ASSERT_TRUE(a.write({9, 8}));
        std::vector<uint8_t> back;
        ASSERT_TRUE(a.read(back));
        EXPECT_EQ(back, (std::vector<uint8_t>{9, 8})) << "a shorter write leaves nothing of the longer one";
        ASSERT_TRUE(b.read(back));
        EXPECT_TRUE(back.empty());
    }
    EXPECT_FALSE(fs::exists(path));
}
