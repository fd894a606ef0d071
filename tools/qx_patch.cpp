// qx_patch: turns a patch file (docs/patch-files.md) into a project file for
// qx_pack, and lists the module types and pins a patch file can name.
//   qx_patch PATCH OUT.qx1 [--images DIR]
//   qx_patch --modules
//   qx_patch --pins TYPE
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "tools/qx_patch_core.h"

namespace {
// Gives 2, which main returns as its exit status; failures of the work itself give 1.
int usage()
{
    std::cerr << "usage: qx_patch PATCH OUT.qx1 [--images DIR]\n"
                 "       qx_patch --modules\n"
                 "       qx_patch --pins TYPE\n"
                 "Skin images are read from DIR (default: the patch file's folder).\n";
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    try
    {
        if (argc == 2 && std::string(argv[1]) == "--modules")
        {
            std::cout << qx::patch::ListModules();
            return 0;
        }
        if (argc == 3 && std::string(argv[1]) == "--pins")
        {
            std::cout << qx::patch::ListPins(argv[2]);
            return 0;
        }
        if (argc != 3 && argc != 5)
            return usage();
        const std::string patchPath = argv[1], outPath = argv[2];
        qx::patch::PatchOptions options;
        options.imageFolder = std::filesystem::path(patchPath).parent_path().string();
        // A patch named without a folder has an empty parent path, so its images are looked for in
        // the current folder.
        if (options.imageFolder.empty())
            options.imageFolder = ".";
        if (argc == 5)
        {
            if (std::string(argv[3]) != "--images")
                return usage();
            options.imageFolder = argv[4];
        }
        std::ifstream in(patchPath, std::ios::binary);
        if (!in)
        {
            std::cerr << "qx_patch: cannot read " << patchPath << "\n";
            return 1;
        }
        // One byte past the limit is enough to refuse a file that is too long.
        std::string text(qx::patch::kMaxPatchBytes + 1, '\0');
        // A shorter file sets the stream's fail bit here, which is expected: gcount tells how much
        // arrived, and the resize drops the zero padding, which the reader would refuse as binary
        // data.
        in.read(text.data(), (std::streamsize)text.size());
        text.resize((size_t)in.gcount());
        std::vector<uint8_t> bytes;
        // The whole conversion is done before the output is opened, so a refused patch leaves an
        // earlier output file as it was.
        try
        {
            bytes = qx::patch::PatchToProject(text, options);
        }
        catch (const qx::patch::PatchError& e)
        {
            std::cerr << "qx_patch: " << patchPath << ": " << e.what() << "\n";
            return 1;
        }
        std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
        // Buffered bytes may fail only when they are flushed, so the test comes after the flush. A
        // file that could not be opened ends up here too, since the stream is already in a failed
        // state. What was written is removed so that no partial project stays behind.
        if (!out.flush())
        {
            std::cerr << "qx_patch: cannot write " << outPath << "\n";
            std::remove(outPath.c_str());
            return 1;
        }
        std::cout << "qx_patch: " << patchPath << ": " << bytes.size() << " bytes -> " << outPath << "\n";
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << "qx_patch: " << e.what() << "\n";
        return 1;
    }
}
