// Arbitrary bytes as a packed plug-in's library file, read as the plug-in
// reads its own: the resource directory at the end of the file (every
// entry loaded), the project resource descrambled, and an effect made of
// it in this process, which writes the project's embedded files into the
// data folder beside the library. Whatever the names say, nothing may be
// written outside that folder; a project that loads is opened, resumed
// and played for a block.
//
// Built a second time with QX_PACKED_SEEDS, the same file writes seeds with
// the packer: a small stand-in for the runtime carrying projects with
// embedded files of every kind of name, and further resources.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "effect_rig.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/platform/resource/resource_directory.h"
#include "qx_vst/platform/resource/scramble.h"

using namespace qx;
namespace fs = std::filesystem;

namespace {

const fs::path& Scratch()
{
    static const fs::path folder = [] {
        const fs::path dir = fs::temp_directory_path() / ("qx_fuzz_packed_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::temp_directory_path() / ("qx_fuzz_packed_" + std::to_string(::getpid())), ec);
        });
        return dir;
    }();
    return folder;
}

} // namespace

#ifndef QX_PACKED_SEEDS

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (MessageService::setSink([](const UserMessage&) {}), true);
    (void)quiet;
    // A data folder is written once per process: each input has a library
    // (and so a folder) of its own name, of one length.
    static unsigned counter = 0;
    char stem[16];
    std::snprintf(stem, sizeof stem, "p%08u", counter++ % 100000000u);
    const fs::path library = Scratch() / (std::string(stem) + ".so");
    {
        std::ofstream f(library, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), (std::streamsize)size);
    }
    std::vector<uint8_t> project;
    bool found = false;
    try
    {
        const auto dir = resource::ResourceDirectory::read(library.string());
        if (dir.present() && dir.imageSize() > size)
            __builtin_trap();
        for (const resource::ResourceEntry& e : dir.entries())
        {
            if (e.offset < dir.imageSize() || e.offset > size || e.size > size - e.offset)
                __builtin_trap();
            if (dir.load(e).size() != e.size)
                __builtin_trap();
        }
        if (auto bytes = dir.load(resource::kProjectResourceType, resource::kProjectResourceId))
        {
            project = std::move(*bytes);
            // The walk is its own inverse's inverse: both read the stored byte.
            std::vector<uint8_t> stored = project;
            resource::Descramble(project.data(), project.size());
            std::vector<uint8_t> again = project;
            resource::Scramble(again.data(), again.size());
            if (again != stored)
                __builtin_trap();
            found = true;
        }
    }
    catch (const resource::ResourceError&)
    {
    }
    if (found)
    {
        fuzz::OpenEffect fx(project, library.string(), 64);
        if (fx.effect())
            fx.block(64);
    }
    // Only the library and its data folder are there.
    const fs::path folder = Scratch() / stem;
    for (const auto& entry : fs::directory_iterator(Scratch()))
        if (entry.path() != library && entry.path() != folder)
        {
            std::fprintf(stderr, "written outside the data folder: %s\n", entry.path().c_str());
            __builtin_trap();
        }
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::remove(library, ec);
    return 0;
}

#else // the seeds

#include "tools/qx_pack_core.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: fuzz_packed_seeds FOLDER\n");
        return 2;
    }
    const fs::path out = argv[1];
    // The runtime's stand-in: the start of an ELF file.
    const fs::path runtime = Scratch() / "runtime.so";
    {
        std::ofstream f(runtime, std::ios::binary);
        const char head[] = "\x7f"
                            "ELF\x02\x01\x01";
        f.write(head, sizeof head - 1);
        for (int i = 0; i < 57; ++i)
            f.put((char)i);
    }
    using Files = std::vector<std::pair<std::wstring, std::vector<uint8_t>>>;
    const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', '\n'};
    const std::vector<Files> sets = {
        {},
        {{L"notes.txt", text}, {L"loop.wav", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}}},
        {{L"sub/dir/b.txt", text},
         {L"..\\up.txt", text},
         {L"/abs/path.txt", text},
         {L"..", text},
         {L".", text},
         {L"", text},
         {L"c:x.txt", text},
         {L"a\\b/c.txt", text}},
        {{std::wstring(240, L'n') + L".txt", text},
         {std::wstring(300, L'x'), text},
         {L"mod.qxm", {1, 2, 3, 4}},
         {L"keys.mid", {'M', 'T', 'h', 'd'}},
         {L"bank.sf2", text},
         {L"caf\u00e9 \u20ac.txt", text},
         {L"dup.txt", text},
         {L"DUP.txt", {9}}},
    };
    int n = 0;
    for (const Files& files : sets)
    {
        test::ProjectFileHeader h;
        h.embeddedFiles = files;
        test::ProjectBuilder synth = test::DemoSynth(false, 0, true);
        const std::vector<uint8_t> archive = test::WriteProjectFile(h, synth);
        const fs::path packed = out / ("packed_" + std::to_string(n++));
        pack::PackProject(runtime.string(), archive, packed.string());
        // The same with more resources beside the project.
        const fs::path more = out / ("packed_" + std::to_string(n++));
        resource::WriteResources(packed.string(), more.string(),
                                 {{"ICON", 1, {1, 2, 3}}, {"QX1", 166, text}, {"X", 0, {}}});
    }
    // A runtime without resources.
    fs::copy_file(runtime, out / "unpacked", fs::copy_options::overwrite_existing);
    return 0;
}

#endif
