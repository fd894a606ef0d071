#pragma once
// A fresh folder under the system's temporary folder for one test, removed
// with everything in it at the end. Its name carries the test's own name, so
// tests of one suite running side by side in their own processes never share
// a folder. Names are UTF-8 and go through the platform's path helper.
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "qx_vst/platform/file_io/system_path.h"

namespace qx::test {

class TempFolder
{
public:
    explicit TempFolder(const std::string& prefix)
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = prefix + "_" + std::to_string(serial_++);
        if (test)
            name += std::string("_") + test->test_suite_name() + "." + test->name();
        path = std::filesystem::temp_directory_path() / file_io::SystemPath(name);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        std::filesystem::create_directories(path);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The UTF-8 path of a file in the folder.
    std::string file(const std::string& name) const
    {
        return file_io::Utf8Path(path / file_io::SystemPath(name));
    }
    // Writes the bytes as a file of the folder; returns its UTF-8 path.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        std::ofstream(path / file_io::SystemPath(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file(name);
    }

    std::filesystem::path path;

private:
    static inline int serial_ = 0;
};

} // namespace qx::test
