// qx_vst.so as a host sees it: loaded with dlopen and entered through its
// exports.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qx_vst/platform/dynlib/dynamic_library.h"
#include "qx_vst/platform/resource/resource_directory.h"
#include "qx_vst/platform/vst2/vst2_abi.h"
#include "tools/qx_host_core.h"

using namespace qx::vst2;
namespace fs = std::filesystem;

namespace {

std::string runtimePath()
{
    return (fs::canonical("/proc/self/exe").parent_path().parent_path() / "qx_vst" / "shell" /
            "qx_vst.so")
        .string();
}

std::atomic<int> gVersionCalls{0};
std::atomic<int> gOtherCalls{0};
std::atomic<VstIntPtr> gVersion{2400};

VstIntPtr countingHost(AEffect* effect, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    if (opcode == audioMasterVersion && effect == nullptr)
    {
        ++gVersionCalls;
        return gVersion.load();
    }
    ++gOtherCalls;
    return 0;
}

struct Runtime
{
    Runtime(const std::string& path = runtimePath())
    {
        EXPECT_TRUE(lib.open(path)) << lib.error();
        pluginMain = lib.function<VstEntryProc>("VSTPluginMain");
        main = lib.function<VstEntryProc>("main");
    }
    qx::DynamicLibrary lib;
    VstEntryProc pluginMain = nullptr;
    VstEntryProc main = nullptr;
};

class TempDir
{
public:
    TempDir()
    {
        path = fs::temp_directory_path() /
               ("qx_entry_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
    fs::path path;
    static inline int counter = 0;
};

} // namespace

TEST(ShellEntry, BothEntryNamesAreExportedAndAHostOfVersionZeroGetsNothing)
{
    Runtime rt;
    ASSERT_NE(rt.pluginMain, nullptr) << rt.lib.error();
    ASSERT_NE(rt.main, nullptr) << rt.lib.error();
    gVersion = 0;
    gVersionCalls = 0;
    gOtherCalls = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(rt.pluginMain(&countingHost), nullptr);
    EXPECT_EQ(rt.main(&countingHost), nullptr);
    EXPECT_EQ(rt.pluginMain(nullptr), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gVersionCalls, 2);
    EXPECT_EQ(gOtherCalls, 0);
    EXPECT_EQ(err, ""); // nothing is constructed, so nothing complains
    gVersion = 2400;
    // Runtime symbols stay inside the library.
    EXPECT_EQ(rt.lib.symbol("_ZN2qx5QxVst11LibraryPathB5cxx11Ev"), nullptr);
}

TEST(ShellEntry, WithoutAProjectTheEntryAnswersNullAndSaysWhy)
{
    Runtime rt;
    ASSERT_NE(rt.main, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rt.main(&countingHost), nullptr);
    // The instance lock was released: the next instance is constructed too.
    EXPECT_EQ(rt.pluginMain(&countingHost), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string dat = fs::path(runtimePath()).replace_extension(".dat").string();
    EXPECT_NE(err.find("qx_vst: Can't find plugin resource data. (" + dat + ")"),
              std::string::npos)
        << err;

    // Instances constructed from several threads at once all come back.
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    std::atomic<int> nulls{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] { nulls += rt.main(&countingHost) == nullptr ? 1 : 0; });
    for (auto& t : threads)
        t.join();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(nulls, 4);
}

TEST(ShellEntry, ADamagedResourceDirectoryIsReportedNotFollowed)
{
    TempDir dir;
    const std::string copy = dir.file("damaged.so");
    fs::copy_file(runtimePath(), copy);
    {
        // The trailer's magic with an unknown version and a huge table.
        std::ofstream f(copy, std::ios::binary | std::ios::app);
        const char trailer[32] = {'Q', 'X', 'R', 'E', 'S', 'D', 'I', 'R', 9, 0, 0, 0,
                                  '\xff', '\xff', '\xff', '\x0f'};
        f.write(trailer, sizeof trailer);
    }
    Runtime rt(copy);
    ASSERT_NE(rt.main, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rt.main(&countingHost), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("damaged: damaged resource directory"), std::string::npos) << err;
}

TEST(ShellEntry, TheCommandLineHostSeesNoEffectFromTheBareRuntime)
{
    qx::host::HostedPlugin plugin;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(plugin.load(runtimePath()));
    testing::internal::GetCapturedStderr();
    EXPECT_NE(plugin.error().find("the entry returned no effect"), std::string::npos)
        << plugin.error();
}
