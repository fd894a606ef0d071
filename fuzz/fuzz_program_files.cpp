// Arbitrary bytes as a program (".fxp") or bank (".fxb") file the user
// loads. The first byte chooses: bit 0 a program file (else a bank), bit 1
// the parameter form a hosted plug-in without chunks reads (into a
// stand-in plug-in of 8 programs and 5 parameters), else the chunk form
// into an open effect's root container (the demo synthesiser's project),
// followed by a block and a bank chunk for the host. A file that is
// refused must leave every program as it was; a file that is taken may
// only select programs and set parameters the plug-in has.
//
// Built a second time with QX_PROGRAM_FILE_SEEDS, the same file writes
// seeds with the readers' own writers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "effect_rig.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/programs/program_files.h"
#include "qx_vst/document/vst_plugin/vst_program_files.h"
#include "qx_vst/platform/message_box/message_service.h"

using namespace qx;
using namespace qx::vst2;

namespace {

constexpr uint8_t kPreset = 1, kParameterForm = 2;

// A plug-in that keeps its programs as values.
class StandIn : public VstProgramTarget
{
public:
    static constexpr int32_t kPrograms = 8, kParameters = 5;
    StandIn()
    {
        for (int32_t p = 0; p < kPrograms; ++p)
        {
            names_[(size_t)p] = L"Program " + std::to_wstring(p);
            for (int32_t i = 0; i < kParameters; ++i)
                values_[(size_t)p][(size_t)i] = 0.1f * (float)(p + i);
        }
    }
    int32_t getUniqueId() override { return 0x51587374; } // "QXst"
    int32_t getFxVersion() override { return 3; }
    int32_t getProgramCount() override { return kPrograms; }
    int32_t getParameterCount() override { return kParameters; }
    int32_t getProgram() override { return program_; }
    void setProgram(int32_t program) override
    {
        if (program < 0 || program >= kPrograms)
            __builtin_trap();
        program_ = program;
    }
    std::wstring getProgramName() override { return names_[(size_t)program_]; }
    void setProgramName(const std::wstring& name) override { names_[(size_t)program_] = name; }
    float getParameter(int32_t index) override
    {
        if (index < 0 || index >= kParameters)
            __builtin_trap();
        return values_[(size_t)program_][(size_t)index];
    }
    void setParameter(int32_t index, float value) override
    {
        if (index < 0 || index >= kParameters)
            __builtin_trap();
        values_[(size_t)program_][(size_t)index] = value;
    }

private:
    int32_t program_ = 2;
    std::wstring names_[kPrograms];
    float values_[kPrograms][kParameters] = {};
};

std::string ScratchFolder()
{
    static const std::string folder = [] {
        const auto dir =
            std::filesystem::temp_directory_path() / ("qx_fuzz_program_files_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                            ("qx_fuzz_program_files_" + std::to_string(::getpid())),
                                        ec);
        });
        return dir.string();
    }();
    return folder;
}

} // namespace

#ifndef QX_PROGRAM_FILE_SEEDS

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (MessageService::setSink([](const UserMessage&) {}), true);
    (void)quiet;
    static const std::vector<uint8_t> project = fuzz::DemoProject();
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const bool isPreset = mode & kPreset;
    const std::string path = ScratchFolder() + (isPreset ? "/file.fxp" : "/file.fxb");
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data + 1), (std::streamsize)(size - 1));
    }
    if (mode & kParameterForm)
    {
        StandIn target;
        const std::vector<uint8_t> before = VstProgramFiles::Build(target, false);
        const bool taken = VstProgramFiles::Load(target, isPreset, path);
        // A refused program file changes nothing; a bank keeps the programs
        // applied before its bad record, and selects its program again.
        if (!taken && isPreset && VstProgramFiles::Build(target, false) != before)
            __builtin_trap();
        if (target.getProgram() != 2)
            __builtin_trap();
        return 0;
    }
    fuzz::OpenEffect fx(project, ScratchFolder() + "/demo.so", 64);
    CContainer* root = fx.vst().getRootContainer();
    if (!root)
        __builtin_trap();
    const std::vector<uint8_t> before = root->getChunk(false);
    const std::wstring name = root->getProgramName();
    if (!ProgramFiles::Load(*root, isPreset, path) &&
        (root->getChunk(false) != before || root->getProgramName() != name))
        __builtin_trap();
    fx.block(64);
    void* chunk = nullptr;
    const auto bytes = fx.dispatch(effGetChunk, 0, 0, &chunk);
    if (bytes < 0 || (bytes > 0 && !chunk))
        __builtin_trap();
    fx.block(64);
    return 0;
}

#else // the seeds

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: fuzz_program_files_seeds FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    int n = 0;
    auto save = [&](uint8_t mode, std::vector<uint8_t> bytes) {
        std::ofstream f(dir + "/program_file_" + std::to_string(n++), std::ios::binary);
        f.put((char)mode);
        f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    };
    {
        fuzz::OpenEffect fx(fuzz::DemoProject(), ScratchFolder() + "/demo.so", 64);
        CContainer* root = fx.vst().getRootContainer();
        // The project's programs, then with the level changed in program 3
        // and the polyphony in program 0, as files of both kinds.
        for (int round = 0; round < 2; ++round)
        {
            for (bool isPreset : {true, false})
            {
                const std::vector<uint8_t> file = ProgramFiles::Build(*root, isPreset);
                save(isPreset ? kPreset : 0, file);
                if (round == 1 && !file.empty())
                {
                    // The same file for any plug-in ("    " as its id), and cut short.
                    std::vector<uint8_t> any = file;
                    std::memcpy(any.data() + 16, "    ", 4);
                    save(isPreset ? kPreset : 0, any);
                    save(isPreset ? kPreset : 0, std::vector<uint8_t>(file.begin(), file.end() - 3));
                }
            }
            fx.dispatch(effSetProgram, 0, 3);
            for (int32_t i = 0; i < fx.effect()->numParams; ++i)
                fx.effect()->setParameter(fx.effect(), i, 0.25f + 0.1f * (float)i);
            fx.dispatch(effSetProgramName, 0, 0, const_cast<char*>("fuzz three"));
            fx.block(64);
        }
    }
    StandIn target;
    for (bool isPreset : {true, false})
    {
        const std::vector<uint8_t> file = VstProgramFiles::Build(target, isPreset);
        save((uint8_t)(kParameterForm | (isPreset ? kPreset : 0)), file);
        save((uint8_t)(kParameterForm | (isPreset ? kPreset : 0)),
             std::vector<uint8_t>(file.begin(), file.begin() + (std::ptrdiff_t)file.size() / 2));
    }
    return 0;
}

#endif
