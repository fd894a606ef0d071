// "OS Command" through the packed plug-in's entry: Midi to CV "Gate" ->
// "OS Command" "touch fired", written as a project, packed into a copy of
// the runtime and played by the host core, which calls idle between blocks
// as a host's GUI thread does. The file appears in the folder beside the
// library, the host's working directory never changes, and every child is
// collected by the plug-in itself.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// after windows.h
#include <tlhelp32.h>
// The names below are the engine's, not the system's annotations.
#undef IN
#undef OUT
#undef TEXT
#else
#include <sys/wait.h>
#endif

#include "qx_vst/engine/values/engine_types.h"
#include "support/build_dir.h"
#include "support/project_builder.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

constexpr int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE, MIDI = qx::DT_MIDI,
                  TEXT = qx::DT_TEXT;

std::vector<uint8_t> Project(const wchar_t* command)
{
    ProjectBuilder p;
    const int cv = p.add(L"Midi to CV", MidiToCvPins());
    const int os = p.add(L"OS Command", {{IN, AUDIO, L"0"}, {IN, TEXT, command}});
    p.connect(p.boundary(0, IN, MIDI).second, p.plug(cv, 0));
    p.wire(cv, 3, os, 0); // gate
    p.connect(p.plug(cv, 3), p.boundary(0, OUT, AUDIO).second);
    ProjectFileHeader header;
    header.pluginId = L"QxOc";
    return WriteProjectFile(header, p);
}

#if defined(_WIN32)
// The commands through the system's command interpreter.
const wchar_t* const kTouchFired = L"cmd /c echo fired>fired";
const wchar_t* const kAppendLine = L"cmd /c echo x>>count";
// True when no process this one started still runs. An ended child there
// is only a handle the plug-in holds, which nothing outside it sees; but a
// running one holds its folder and the file it writes, and a folder removed
// meanwhile can leave the removal going round for ever.
bool NoChildren()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    bool none = true;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && none; more = Process32NextW(snapshot, &entry))
        none = entry.th32ParentProcessID != self;
    CloseHandle(snapshot);
    return none;
}
#else
const wchar_t* const kTouchFired = L"touch fired";
const wchar_t* const kAppendLine = L"sh -c \"echo x >> count\"";
// True when this process has no child at all, ended or running.
bool NoChildren()
{
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}
#endif

MidiAt Note(double seconds, uint8_t status)
{
    MidiAt m;
    m.seconds = seconds;
    m.bytes[0] = status;
    m.bytes[1] = 60;
    m.bytes[2] = 100;
    return m;
}

struct PackedFolder
{
    fs::path dir;
    PackedFolder()
    {
        dir = fs::temp_directory_path() / ("qx_os_command_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~PackedFolder()
    {
        // Not while a child may still hold what is in it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!NoChildren() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

} // namespace

TEST(ShellOsCommand, GateStartsTheCommandInTheFolderBesideTheLibrary)
{
    ASSERT_TRUE(NoChildren());
    PackedFolder folder;
    const fs::path library = folder.dir / "qx_oscmd.so";
    const fs::path beside = folder.dir / "qx_oscmd"; // <dir>/<library name>/
    qx::pack::PackProject(qx::test::RuntimeLibrary(), Project(kTouchFired), library.string());
    const fs::path cwd = fs::current_path();
    const bool firedHereBefore = fs::exists(cwd / "fired");
    {
        HostedPlugin plugin;
        ASSERT_TRUE(plugin.load(library.string())) << plugin.error();
        int32_t blocks = 0;
        RenderBlocks(plugin, {Note(0.05, 0x90), Note(0.15, 0x80), Note(0.25, 0x90), Note(0.35, 0x80)},
                     RenderSettings{44100.0, 256, 0.5}, [&](const float* const*, int32_t, int32_t) {
                         ++blocks;
                         // A host's GUI thread between audio blocks.
                         plugin.dispatch(qx::vst2::effIdle);
                         plugin.dispatch(qx::vst2::effEditIdle);
                         EXPECT_EQ(fs::current_path(), cwd);
                     });
        EXPECT_GT(blocks, 80);
        // The timer fires every 24 ms of the host's idle calls: give it time
        // to start what is waiting and to collect what has ended.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until && !(fs::exists(beside / "fired") && NoChildren()))
        {
            plugin.dispatch(qx::vst2::effIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(fs::exists(beside / "fired"));
        EXPECT_TRUE(NoChildren()) << "a child was left unreaped";
    }
    EXPECT_EQ(fs::current_path(), cwd);
    EXPECT_EQ(fs::exists(cwd / "fired"), firedHereBefore); // never in the host's folder
}

TEST(ShellOsCommand, ProcessesStartOnlyFromTheIdleTick)
{
    // Without idle calls nothing starts; the next tick starts the waiting
    // commands, each appending one line.
    PackedFolder folder;
    const fs::path library = folder.dir / "qx_oscmd2.so";
    const fs::path beside = folder.dir / "qx_oscmd2";
    qx::pack::PackProject(qx::test::RuntimeLibrary(), Project(kAppendLine), library.string());
    HostedPlugin plugin;
    ASSERT_TRUE(plugin.load(library.string())) << plugin.error();
    // 30 notes in a second with no idle call: at most 16 starts wait.
    std::vector<MidiAt> notes;
    for (int k = 0; k < 30; ++k)
    {
        notes.push_back(Note(0.01 + k * 0.03, 0x90));
        notes.push_back(Note(0.02 + k * 0.03, 0x80));
    }
    RenderBlocks(plugin, notes, RenderSettings{44100.0, 256, 1.0},
                 [&](const float* const*, int32_t, int32_t) {});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(beside / "count"));
    EXPECT_TRUE(NoChildren());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto lines = [&] {
        std::ifstream in(beside / "count");
        int n = 0;
        for (std::string s; std::getline(in, s);)
            ++n;
        return n;
    };
    while (std::chrono::steady_clock::now() < until && !(lines() == 16 && NoChildren()))
    {
        plugin.dispatch(qx::vst2::effIdle);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(lines(), 16);
    EXPECT_TRUE(NoChildren());
}
