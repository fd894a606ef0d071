#pragma once
// A fresh folder under the system's temporary folder for one test, removed
// with everything in it at the end. Its name carries the process and the
// test's own name, so tests running side by side in their own processes (or
// two runs of one suite) never share a folder. Names are UTF-8 and go
// through the platform's path helper.
#include <unistd.h>

#include <cstdint>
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
    explicit TempFolder(const std::string& prefix = "qx_test")
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(serial_++);
        if (test)
            name += std::string("_") + test->test_suite_name() + "." + test->name();
        for (char& c : name)
            if (c == '/')
                c = '_'; // parameterised tests' names
        path = std::filesystem::temp_directory_path() / file_io::SystemPath(name);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        std::filesystem::create_directories(path);
    }
    ~TempFolder()
    {
        // A case may have taken its own rights to the folder away.
        std::error_code ignored;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder's UTF-8 path.
    std::string str() const { return file_io::Utf8Path(path); }
    // With '/' separators, as tests append "/name": a path that mixes them
    // would be cut at its last '\' (StripPath's rule).
    std::wstring wstr() const { return path.generic_wstring(); }
    // The UTF-8 path of a file in the folder.
    std::string file(const std::string& name) const
    {
        return file_io::Utf8Path(path / file_io::SystemPath(name));
    }
    // Writes the bytes as a file of the folder (making its folders); returns
    // its UTF-8 path.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        const std::filesystem::path p = path / file_io::SystemPath(name);
        std::error_code ignored;
        std::filesystem::create_directories(p.parent_path(), ignored);
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file(name);
    }
    std::string writeText(const std::string& name, const std::string& text) const
    {
        return write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }

    std::filesystem::path path;

private:
    static inline int serial_ = 0;
};

} // namespace qx::test
