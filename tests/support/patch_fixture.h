#pragma once
// The patch files of tests/patches read through qx_patch's reader, and skin
// images written as files for them to read. Users link qx_patch_core and
// define QX_SOURCE_DIR.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/project_writer.h"
#include "tools/qx_patch_core.h"

namespace qx::test {

inline std::string PatchFixturePath(const std::string& name)
{
    return std::string(QX_SOURCE_DIR) + "/tests/patches/" + name + ".qxpatch";
}

inline std::string ReadTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The project file of tests/patches/<name>.qxpatch; skin images come from imageFolder.
inline std::vector<uint8_t> PatchFixture(const std::string& name, const std::string& imageFolder = ".")
{
    patch::PatchOptions options;
    options.imageFolder = imageFolder;
    return patch::PatchToProject(ReadTextFile(PatchFixturePath(name)), options);
}

// Skin images as "<name>.png" files in a temporary folder of their own,
// removed again.
class ImageFolder
{
public:
    explicit ImageFolder(const std::vector<SkinImageRecord>& images)
    {
        static int counter = 0;
        path = (std::filesystem::temp_directory_path() /
                ("qx_images_" + std::to_string(::getpid()) + "_" + std::to_string(counter++)))
                   .string();
        std::filesystem::create_directories(path);
        for (const SkinImageRecord& image : images)
        {
            std::ofstream out(std::filesystem::path(path) /
                                  (std::string(image.name.begin(), image.name.end()) + ".png"),
                              std::ios::binary);
            out.write(reinterpret_cast<const char*>(image.png.data()), (std::streamsize)image.png.size());
        }
    }
    ~ImageFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ImageFolder(const ImageFolder&) = delete;
    ImageFolder& operator=(const ImageFolder&) = delete;
    std::string path;
};

} // namespace qx::test
