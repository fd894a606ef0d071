// qx_vst.so as a host sees it: loaded with dlopen and entered through its
// exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qx_vst/platform/dynlib/dynamic_library.h"
#include "qx_vst/platform/resource/resource_directory.h"
#include "qx_vst/platform/vst2/vst2_abi.h"
#include "support/build_dir.h"
#include "support/project_builder.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"
#include "support/temp_folder.h"

using namespace qx::vst2;
namespace fs = std::filesystem;

using qx::test::TempFolder;

namespace {

// Enters the runtime library in two ways: Runtime opens it and looks up the raw entry symbols,
// while HostedPlugin goes on to an effect that can be played. For a project, PackedRuntime packs
// it into a copy of the runtime in a TempFolder, HostedPlugin loads the copy and Render plays
// notes, whose samples go to Peak or are checked to be finite. Refusals and warnings are read from
// stderr, so those calls stand between CaptureStderr and GetCapturedStderr, which must come in
// pairs. countingHost and its counters are shared by the tests that use the raw entries.
std::string runtimePath() { return qx::test::RuntimeLibrary(); }

// Atomic because one test enters the library from four threads at once, all with countingHost as
// their host.
std::atomic<int> gVersionCalls{0};
std::atomic<int> gOtherCalls{0};
// 2400 is the version number of VST 2.4. A test that changes it must set it back, since the other
// tests of the raw entries need a host that is accepted.
std::atomic<VstIntPtr> gVersion{2400};

VstIntPtr countingHost(AEffect* effect, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    // Only a version query without an effect counts here, as made before one exists; a query that
    // names an effect ends up in gOtherCalls and is answered with 0.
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
        // EXPECT, since ASSERT can't return from a constructor; a failed open is recorded, and
        // ASSERT_NE on the pointers is what ends the test.
        EXPECT_TRUE(lib.open(path)) << lib.error();
        pluginMain = lib.function<VstEntryProc>("VSTPluginMain");
        main = lib.function<VstEntryProc>("main");
    }
    // The two pointers lead into this library, so they may be called only while it stays loaded.
    qx::DynamicLibrary lib;
    VstEntryProc pluginMain = nullptr;
    VstEntryProc main = nullptr;
};

// A copy of the runtime carrying a project: the demo synth unless given.
std::string PackedRuntime(const TempFolder& dir, const std::string& name,
                          const qx::test::ProjectFileHeader& header = {},
                          const std::vector<uint8_t>* rawProject = nullptr)
{
    const std::string out = dir.file(name);
    // Raw bytes win: the header and the demo synth are then ignored, so that damaged data reaches
    // the file without passing through the project writer.
    if (rawProject)
        qx::pack::PackProject(runtimePath(), *rawProject, out);
    else
    {
        qx::test::ProjectBuilder synth = qx::test::DemoSynth(false, 0, true);
        synth.modules[0].name = L"Demo Synth";
        qx::pack::PackProject(runtimePath(), qx::test::WriteProjectFile(header, synth), out);
    }
    return out;
}

float Peak(const std::vector<float>& v, size_t from, size_t to)
{
    // The loop is bounded by the signal, so an empty or short channel gives 0 and passes a test
    // for silence; a lower bound elsewhere in the test has to rule that out.
    float m = 0.0f;
    for (size_t i = from; i < to && i < v.size(); ++i)
        m = std::max(m, std::fabs(v[i]));
    return m;
}

} // namespace

TEST(ShellEntry, APackedProjectIsAnInstrumentAHostCanPlay)
{
    // Declared before the plug-in and so destroyed after it: the folder that holds the loaded
    // library must outlast the instance.
    TempFolder dir;
    qx::test::ProjectFileHeader header;
    header.pluginId = L"QxDm";
    header.vendor = L"Vendor Name";
    header.product = L"Product Name";
    header.programCount = 64;
    qx::host::HostedPlugin plugin;
    ASSERT_TRUE(plugin.load(PackedRuntime(dir, "demo.so", header))) << plugin.error();
    AEffect* e = plugin.effect();
    EXPECT_EQ(e->numInputs, 0);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->numPrograms, 1); // no patch automator: one program, whatever the project says
    // The four characters of the id, the first in the highest byte: "QxDm" gives 0x51, 0x78, 0x44
    // and 0x6D, that is 0x5178446D.
    EXPECT_EQ(e->uniqueID, ('Q' << 24) | ('x' << 16) | ('D' << 8) | 'm');
    EXPECT_TRUE(e->flags & effFlagsIsSynth);
    EXPECT_TRUE(e->flags & effFlagsCanMono);
    EXPECT_TRUE(e->flags & effFlagsProgramChunks);
    EXPECT_TRUE(e->flags & effFlagsCanReplacing);
    EXPECT_EQ(plugin.effectName(), "Demo Synth");
    char text[64] = {};
    plugin.dispatch(effGetVendorString, 0, 0, text);
    EXPECT_STREQ(text, "Vendor Name");
    plugin.dispatch(effGetProductString, 0, 0, text);
    EXPECT_STREQ(text, "Product Name");

    // A note from 0.5 s to 1.0 s: silence before it, sound while it plays,
    // silence again once the release is over.
    qx::host::RenderSettings settings;
    settings.seconds = 2.0;
    std::vector<qx::host::MidiAt> notes(2);
    notes[0].seconds = 0.5;
    notes[0].bytes[0] = 0x90, notes[0].bytes[1] = 69, notes[0].bytes[2] = 100;
    notes[1].seconds = 1.0;
    notes[1].bytes[0] = 0x80, notes[1].bytes[1] = 69;
    const auto out = qx::host::Render(plugin, notes, settings);
    ASSERT_EQ(out.size(), 2u);
    const auto at = [&](double s) { return (size_t)(s * settings.sampleRate); };
    for (const auto& channel : out)
    {
        // The first window stops at the note's own sample. The second lies inside the held note,
        // clear of its start and of the release at 1.0 s, and the third begins 0.8 s after the
        // release, with a looser bound for what is left of the tail.
        EXPECT_LT(Peak(channel, 0, at(0.5)), 1e-6f);
        EXPECT_GT(Peak(channel, at(0.6), at(0.9)), 0.1f);
        EXPECT_LT(Peak(channel, at(1.8), at(2.0)), 1e-4f);
    }
}

TEST(ShellEntry, ProjectsOutsideTheReadableVersionsOrDamagedGiveNoEffect)
{
    TempFolder dir;
    struct Case
    {
        int32_t version;
        bool loads;
        const char* message;
    };
    // 80 and 120960 are the oldest and newest versions that load; 79 and 120961, one step outside,
    // must each be refused with a message of their own.
    for (const Case& c :
         {Case{80, true, ""}, Case{120960, true, ""}, Case{79, false, "File created by a very old version"},
          Case{120961, false, "File created by a newer version"}})
    {
        SCOPED_TRACE(c.version);
        qx::test::ProjectFileHeader header;
        header.version = c.version;
        // A file name per version, because the loader may hand back a library that is already open
        // under the same path.
        const std::string lib = PackedRuntime(dir, "v" + std::to_string(c.version) + ".so", header);
        qx::host::HostedPlugin plugin;
        testing::internal::CaptureStderr();
        EXPECT_EQ(plugin.load(lib), c.loads) << plugin.error();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // Bytes that are no project at all.
    const std::vector<uint8_t> junk = {0x60, 0xD7, 0x01, 0x00, 0xFF, 0xFF};
    qx::host::HostedPlugin plugin;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(plugin.load(PackedRuntime(dir, "junk.so", {}, &junk)));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to load the project"), std::string::npos) << err;
}

TEST(ShellEntry, DamagedProjectsTheFuzzerFoundAreRefusedOrLoadWithWhatIsLeftOut)
{
    // Each was once a crash or a leak (the sanitizer build checks the
    // latter). Every input in the folder is named here with what it must
    // give: refused with the load message, or loaded (a wire across
    // datatypes left out with its message, or none when a container plug
    // took its partner's type) and played.
    struct Expected
    {
        bool loads;
        const char* message; // null: no message at all
    };
    // Keyed by file name. Together with `seen` this is checked both ways: a file without an entry
    // fails in the loop, an entry without a file fails in the size comparison at the end.
    const std::map<std::string, Expected> expected = {
        {"project-leak-1.bin", {false, "Unable to load the project"}},
        {"project-leak-2.bin", {false, "Unable to load the project"}},
        {"project-leak-3.bin", {false, "Unable to load the project"}},
        {"wire-datatype-1.bin", {true, "Can't connect different plug types: the wire from "}},
        {"wire-datatype-2.bin", {true, nullptr}},
        {"wire-datatype-3.bin",
         {true, "Can't connect different plug types: the wire from \"Signal Out\" of \"ADSR\""}},
    };
    TempFolder dir;
    std::set<std::string> seen;
    for (const auto& entry : fs::directory_iterator(fs::path(QX_FUZZ_REGRESSIONS) / "fuzz_project"))
    {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const auto it = expected.find(name);
        ASSERT_NE(it, expected.end()) << "a regression input without its expected outcome";
        seen.insert(name);
        std::ifstream f(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
        ASSERT_FALSE(bytes.empty());
        qx::host::HostedPlugin plugin;
        // The capture stays open over the render too, so a project expected to give no message
        // must be quiet on stderr while it plays as well.
        testing::internal::CaptureStderr();
        const bool loaded =
            plugin.load(PackedRuntime(dir, "f" + std::to_string(seen.size()) + ".so", {}, &bytes));
        std::vector<std::vector<float>> out;
        if (loaded)
        {
            qx::host::RenderSettings settings;
            settings.seconds = 0.25;
            std::vector<qx::host::MidiAt> notes(1);
            notes[0].bytes[0] = 0x90, notes[0].bytes[1] = 60, notes[0].bytes[2] = 100;
            out = qx::host::Render(plugin, notes, settings);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded, it->second.loads) << err;
        if (it->second.message)
            EXPECT_NE(err.find(it->second.message), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
        for (const auto& channel : out)
            for (float v : channel)
                ASSERT_TRUE(std::isfinite(v));
    }
    EXPECT_EQ(seen.size(), expected.size());
}

TEST(ShellEntry, ProjectsOfPackedFilesTheFuzzerFoundPlay)
{
    // Each came from a packed library file (a stand-in runtime) and once
    // read a missing buffer: a project whose plug does not fit its module's
    // audio pin. Packed into the real runtime, each loads and plays numbers.
    TempFolder dir;
    // Counts the inputs and also gives each copy its own file name; the check at the end fails
    // when the folder is empty, where the loop alone would pass.
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(QX_FUZZ_REGRESSIONS) / "fuzz_packed"))
    {
        SCOPED_TRACE(entry.path().filename().string());
        const std::vector<uint8_t> project = qx::pack::UnpackProject(entry.path().string());
        ASSERT_FALSE(project.empty());
        qx::host::HostedPlugin plugin;
        testing::internal::CaptureStderr();
        const bool loaded =
            plugin.load(PackedRuntime(dir, "p" + std::to_string(seen++) + ".so", {}, &project));
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(loaded) << plugin.error() << err;
        qx::host::RenderSettings settings;
        settings.seconds = 0.25;
        std::vector<qx::host::MidiAt> notes(1);
        notes[0].bytes[0] = 0x90, notes[0].bytes[1] = 60, notes[0].bytes[2] = 100;
        for (const auto& channel : qx::host::Render(plugin, notes, settings))
            for (float v : channel)
                ASSERT_TRUE(std::isfinite(v));
    }
    EXPECT_GE(seen, 1);
}

TEST(ShellEntry, AWireBetweenPlugsOfDifferentDatatypesIsLeftOutAndTheRestPlays)
{
    // The demo synth with its envelope also wired into the oscillator's
    // waveform list (audio into a list).
    TempFolder dir;
    qx::test::ProjectBuilder synth = qx::test::DemoSynth(false, 0, true);
    synth.modules[0].name = L"Demo Synth";
    // Adds the wire from plug 6 of "ADSR" to plug 2 of "Oscillator" once the synth is complete, so
    // its existing wires stay and the notes can still be heard.
    synth.wire(synth.find(L"ADSR"), 6, synth.find(L"Oscillator"), 2);
    const std::vector<uint8_t> project = qx::test::WriteProjectFile({}, synth);
    qx::host::HostedPlugin plugin;
    testing::internal::CaptureStderr();
    const bool loaded = plugin.load(PackedRuntime(dir, "wired.so", {}, &project));
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded) << plugin.error() << err;
    const std::string message = "Can't connect different plug types: the wire from ";
    const size_t at = err.find(message);
    // Must stop here on a miss, because substr below throws when it is given npos.
    ASSERT_NE(at, std::string::npos) << err;
    // Searching again from one character further on finds a second message but not the same one.
    EXPECT_EQ(err.find(message, at + 1), std::string::npos) << "one message: " << err;
    // From the message to the end of its line. With no newline, find gives npos, and the huge
    // length is cut to what is left.
    const std::string line = err.substr(at, err.find('\n', at) - at);
    EXPECT_NE(line.find("of \"ADSR\" to "), std::string::npos) << line;
    EXPECT_NE(line.find("of \"Oscillator\" was left out."), std::string::npos) << line;

    qx::host::RenderSettings settings;
    settings.seconds = 1.0;
    std::vector<qx::host::MidiAt> notes(2);
    notes[0].seconds = 0.1;
    notes[0].bytes[0] = 0x90, notes[0].bytes[1] = 69, notes[0].bytes[2] = 100;
    notes[1].seconds = 0.6;
    notes[1].bytes[0] = 0x80, notes[1].bytes[1] = 69;
    testing::internal::CaptureStderr();
    const auto out = qx::host::Render(plugin, notes, settings);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "") << "the message is shown at load only";
    ASSERT_EQ(out.size(), 2u);
    const auto sample = [&](double s) { return (size_t)(s * settings.sampleRate); };
    for (const auto& channel : out)
    {
        EXPECT_LT(Peak(channel, 0, sample(0.1)), 1e-6f);
        EXPECT_GT(Peak(channel, sample(0.2), sample(0.5)), 0.1f);
    }
}

TEST(ShellEntry, BothEntryNamesAreExportedAndAHostOfVersionZeroGetsNothing)
{
    Runtime rt;
    ASSERT_NE(rt.pluginMain, nullptr) << rt.lib.error();
    ASSERT_NE(rt.main, nullptr) << rt.lib.error();
    // Set before the entry is called; the counters start again at zero because other tests call
    // the same host function.
    gVersion = 0;
    gVersionCalls = 0;
    gOtherCalls = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(rt.pluginMain(&countingHost), nullptr);
    EXPECT_EQ(rt.main(&countingHost), nullptr);
    EXPECT_EQ(rt.pluginMain(nullptr), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    // One query for each of the two calls that had a host. No other calls shows that a refused
    // host is asked nothing further.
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
    // countingHost answers 2400 here, so the entry gets past the version check and fails only at
    // the missing project.
    EXPECT_EQ(rt.main(&countingHost), nullptr);
    // The instance lock was released: the next instance is constructed too.
    EXPECT_EQ(rt.pluginMain(&countingHost), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
#if defined(_WIN32) // the path as the loader gives it, with the system's separators
    const std::string dat = qx::file_io::Utf8Path(
        qx::file_io::SystemPath(runtimePath()).make_preferred().replace_extension(".dat"));
#else
    const std::string dat = fs::path(runtimePath()).replace_extension(".dat").string();
#endif
    EXPECT_NE(err.find("qx_vst: Can't find plugin resource data. (" + dat + ")"), std::string::npos) << err;

    // Instances constructed from several threads at once all come back.
    testing::internal::CaptureStderr();
    // `nulls` gains one for each thread whose entry call returned null. The joins would hang if an
    // instance kept the lock after failing, and a total of 4 shows that no thread was given an
    // effect.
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
    TempFolder dir;
    const std::string copy = dir.file("damaged.so");
    fs::copy_file(runtimePath(), copy);
    {
        // The trailer's magic with an unknown version and a huge table.
        std::ofstream f(copy, std::ios::binary | std::ios::app);
        // Appended, so that it forms the last 32 bytes of the file; the elements that are not
        // listed are zero.
        const char trailer[32] = {'Q', 'X', 'R', 'E', 'S',    'D',    'I',    'R',
                                  9,   0,   0,   0,   '\xff', '\xff', '\xff', '\x0f'};
        f.write(trailer, sizeof trailer);
    }
    // The block above has closed the stream, which writes the bytes out before the library is
    // opened.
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
    // The runtime's own complaint is captured and dropped; what is tested is the error that
    // HostedPlugin keeps.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(plugin.load(runtimePath()));
    testing::internal::GetCapturedStderr();
    EXPECT_NE(plugin.error().find("the entry returned no effect"), std::string::npos) << plugin.error();
}
