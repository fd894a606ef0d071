// The command-line host and the packer, run against real Linux VST 2 plug-ins
// from Debian (dpf-plugins-vst). Without the package these tests fail in CI
// (CI set) and skip when run by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "support/build_dir.h"
#include "qx_vst/platform/file_io/system_path.h"
#include "qx_vst/platform/resource/resource_directory.h"
#include "tools/qx_host_core.h"
#include "support/project_builder.h"
#include "support/run_tool.h"
#include "tools/qx_pack_core.h"
#include "support/temp_folder.h"

using namespace qx::host;
namespace fs = std::filesystem;

using qx::test::TempFolder;

namespace {

const char* const kKars = "/usr/lib/vst/Kars-vst.so";         // synth, exports main only
const char* const kEqualiser = "/usr/lib/vst/3BandEQ-vst.so"; // effect

#if defined(_WIN32) // Linux's own plug-ins
#define REQUIRE_FILE(path) GTEST_SKIP() << path << " is a Linux plug-in"
#else
#define REQUIRE_FILE(path)                                                                                   \
    do                                                                                                       \
    {                                                                                                        \
        if (!fs::exists(path))                                                                               \
        {                                                                                                    \
            if (std::getenv("CI"))                                                                           \
                FAIL() << path << " is missing: install dpf-plugins-vst (scripts/setup.sh)";                 \
            GTEST_SKIP() << path << " is missing (dpf-plugins-vst not installed)";                           \
        }                                                                                                    \
    } while (0)
#endif

float peak(const std::vector<float>& s, double rate, double from, double to)
{
    const size_t a = static_cast<size_t>(from * rate), b = std::min(s.size(), size_t(to * rate));
    float p = 0.0f;
    for (size_t i = a; i < b; ++i)
        p = std::max(p, std::fabs(s[i]));
    return p;
}

// Sound where the notes of `kNotes` are, silence before, between and after.
const char* const kNotes = "# start duration note velocity\n"
                           "0.5 0.5 60 100\n"
                           "\n"
                           "1.5 0.25 67\n";

void expectSoundOnlyUnderTheNotes(const std::vector<float>& s, double rate)
{
    EXPECT_EQ(peak(s, rate, 0.0, 0.5), 0.0f);
    EXPECT_GT(peak(s, rate, 0.5, 0.52), 0.05f);
    EXPECT_GT(peak(s, rate, 0.9, 1.0), 0.05f);
    EXPECT_LT(peak(s, rate, 1.2, 1.5), 1e-6f);
    EXPECT_GT(peak(s, rate, 1.5, 1.6), 0.05f);
    EXPECT_LT(peak(s, rate, 2.0, 3.0), 1e-6f);
}

std::string buildDir() { return qx::test::TestBuildDir(); }

#if defined(_WIN32) // through the command interpreter, which takes no '/' in a program's path
std::string qxHostBinary()
{
    return qx::file_io::Utf8Path(qx::file_io::SystemPath(buildDir() + "/tools/qx_host.exe").make_preferred());
}
#else
std::string qxHostBinary() { return (fs::path(buildDir()) / "tools" / "qx_host").string(); }
#endif

// The demo synth packed into a copy of the runtime.
std::string packedDemo(const TempFolder& dir)
{
    const std::string out = dir.file("demo.so");
    qx::test::ProjectBuilder synth = qx::test::DemoSynth(false, 0, true);
    qx::pack::PackProject(qx::test::RuntimeLibrary(), qx::test::WriteProjectFile({}, synth), out);
    return out;
}

std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

} // namespace

TEST(QxHost, RendersNotesThroughARealSynthWithOnlyAMainEntry)
{
    REQUIRE_FILE(kKars);
    HostedPlugin plugin;
    ASSERT_TRUE(plugin.load(kKars)) << plugin.error();
    EXPECT_EQ(plugin.entryName(), "main");
    EXPECT_TRUE(plugin.isSynth());
    EXPECT_EQ(plugin.effectName(), "Kars");
    ASSERT_GE(plugin.numOutputs(), 1);

    RenderSettings settings;
    settings.sampleRate = 44100;
    settings.blockSize = 300; // notes fall inside blocks, not on their edges
    settings.seconds = 3.0;
    const auto audio = Render(plugin, ParseNoteList(kNotes), settings);
    ASSERT_EQ(audio.size(), static_cast<size_t>(plugin.numOutputs()));
    ASSERT_EQ(audio[0].size(), 3u * 44100u);
    expectSoundOnlyUnderTheNotes(audio[0], 44100);

    // The note starts at its sample, not at its block's start.
    const size_t onset = static_cast<size_t>(0.5 * 44100);
    EXPECT_EQ(peak(audio[0], 1, 0, static_cast<double>(onset)), 0.0f);
    EXPECT_GT(peak(audio[0], 1, static_cast<double>(onset), onset + 200.0), 0.0f);

    // A second render in the same instance (suspend, resume) works the same.
    const auto again = Render(plugin, ParseNoteList(kNotes), settings);
    expectSoundOnlyUnderTheNotes(again[0], 44100);
}

TEST(QxHost, AnEffectWithSilentInputStaysSilent)
{
    REQUIRE_FILE(kEqualiser);
    HostedPlugin plugin;
    ASSERT_TRUE(plugin.load(kEqualiser)) << plugin.error();
    EXPECT_FALSE(plugin.isSynth());
    EXPECT_GE(plugin.numInputs(), 1);
    const auto audio = Render(plugin, {}, RenderSettings{48000, 512, 0.5});
    ASSERT_FALSE(audio.empty());
    for (const auto& c : audio)
        EXPECT_LT(peak(c, 48000, 0, 0.5), 1e-6f);
}

TEST(QxHost, LoadFailuresAreReported)
{
    HostedPlugin plugin;
    EXPECT_FALSE(plugin.load("/nonexistent/plugin.so"));
#if defined(_WIN32) // the path as the system gives it back, and a system DLL
    EXPECT_NE(plugin.error().find("plugin.so"), std::string::npos) << plugin.error();
    const fs::path libm = "C:/windows/system32/version.dll";
#else
    EXPECT_NE(plugin.error().find("/nonexistent/plugin.so"), std::string::npos);
    // A real shared object that is no plug-in.
    const fs::path libm = "/lib/x86_64-linux-gnu/libm.so.6";
#endif
    if (fs::exists(libm))
    {
        EXPECT_FALSE(plugin.load(libm.string()));
        EXPECT_NE(plugin.error().find("neither VSTPluginMain nor main"), std::string::npos) << plugin.error();
    }
    EXPECT_EQ(plugin.effect(), nullptr);
    EXPECT_THROW(Render(plugin, {}, {}), std::runtime_error);
}

TEST(QxHost, CommandLineWritesAWavWithTheNotes)
{
    REQUIRE_FILE(kKars);
    TempFolder dir;
    {
        std::ofstream(dir.file("notes.txt")) << kNotes;
    }
    const std::string cmd = qxHostBinary() + " " + kKars + " " + dir.file("out.wav") + " --notes " +
                            dir.file("notes.txt") + " --seconds 3 --rate 48000 --block 256 > " +
                            dir.file("log") + " 2>&1";
    ASSERT_EQ(qx::test::RunCommand(cmd), 0) << cmd;
    double rate = 0;
    const auto audio = ReadWav(dir.file("out.wav"), &rate);
    EXPECT_EQ(rate, 48000);
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(audio[0].size(), 3u * 48000u);
    expectSoundOnlyUnderTheNotes(audio[0], 48000);

    // A bad note list is an error with the line, and no WAV.
    {
        std::ofstream(dir.file("bad.txt")) << "0 1 60\n0.5 x 61\n";
    }
    const std::string bad = qxHostBinary() + " " + kKars + " " + dir.file("bad.wav") + " --notes " +
                            dir.file("bad.txt") + " > " + dir.file("log2") + " 2>&1";
    EXPECT_NE(qx::test::RunCommand(bad), 0);
    EXPECT_FALSE(fs::exists(dir.file("bad.wav")));
    std::ifstream log(dir.file("log2"));
    const std::string text{std::istreambuf_iterator<char>(log), {}};
    EXPECT_NE(text.find("line 2"), std::string::npos) << text;
}

TEST(QxHost, NoteListLinesAndTheirErrors)
{
    const auto events = ParseNoteList("1 0.5 64\n0 1 64 30 # comment\n");
    ASSERT_EQ(events.size(), 4u);
    // Sorted by time; at 1.0 s the note-off of the first note comes before the new note-on.
    EXPECT_EQ(events[0].seconds, 0.0);
    EXPECT_EQ(events[0].bytes[0], 0x90);
    EXPECT_EQ(events[0].bytes[2], 30);
    EXPECT_EQ(events[1].seconds, 1.0);
    EXPECT_EQ(events[1].bytes[0], 0x80);
    EXPECT_EQ(events[2].bytes[0], 0x90);
    EXPECT_EQ(events[2].bytes[2], 100); // default velocity
    EXPECT_EQ(events[3].seconds, 1.5);

    for (const char* bad : {"x", "1", "1 1", "1 1 128", "1 1 60 0", "1 1 60 128", "-1 1 60", "1 -1 60",
                            "1 1 60 100 7", "nan 1 60", "1 1 60 v"})
        EXPECT_THROW(ParseNoteList(std::string("0 1 60\n") + bad), std::runtime_error) << bad;
    EXPECT_TRUE(ParseNoteList("\n# only a comment\n   \n").empty());
}

TEST(QxHost, AutomationLinesAndTheirErrors)
{
    const auto changes = ParseAutomation("# seconds index value\n0.5 2 0.25\n\n1 0 1 # comment\n");
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].seconds, 0.5);
    EXPECT_EQ(changes[0].index, 2);
    EXPECT_FLOAT_EQ(changes[0].value, 0.25f);
    EXPECT_EQ(changes[0].line, 2);
    EXPECT_EQ(changes[0].program, -1);
    EXPECT_EQ(changes[1].index, 0);
    EXPECT_FLOAT_EQ(changes[1].value, 1.0f);
    for (const char* bad : {"x", "1", "1 2", "1 2 1.5", "1 2 -0.1", "-1 2 0.5", "1 -2 0.5", "1 2 0.5 9",
                            "nan 1 0", "1 1 nan", "1 x 0.5"})
    {
        try
        {
            ParseAutomation(std::string("0 1 0.5\n") + bad);
            ADD_FAILURE() << "accepted: " << bad;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_NE(std::string(e.what()).find("automation line 2"), std::string::npos) << e.what();
        }
    }
}

TEST(QxHost, CommandLineAutomationMovesAHostedSynthsParameterAndRefusesBadOnes)
{
    REQUIRE_FILE(kKars);
    TempFolder dir;
    {
        std::ofstream(dir.file("notes.txt")) << "0 2 60 100\n";
        // Kars's "Volume" (parameter 2) down to nothing at 1 s.
        std::ofstream(dir.file("auto.txt")) << "1.0 2 0\n";
        std::ofstream(dir.file("bad.txt")) << "0.5 2 0.5\n1.0 9 0\n";
    }
    const std::string base = qxHostBinary() + " " + kKars + " ";
    const std::string cmd = base + dir.file("out.wav") + " --notes " + dir.file("notes.txt") +
                            " --automation " + dir.file("auto.txt") + " --seconds 2 --rate 48000 > " +
                            dir.file("log") + " 2>&1";
    ASSERT_EQ(qx::test::RunCommand(cmd), 0) << cmd;
    const auto audio = ReadWav(dir.file("out.wav"));
    ASSERT_FALSE(audio.empty());
    EXPECT_GT(peak(audio[0], 48000, 0.5, 0.9), 0.05f);
    EXPECT_LT(peak(audio[0], 48000, 1.2, 1.9), 1e-4f);

    // A parameter the plug-in lacks: the line, and no WAV.
    const std::string bad = base + dir.file("bad.wav") + " --notes " + dir.file("notes.txt") +
                            " --automation " + dir.file("bad.txt") + " > " + dir.file("log2") + " 2>&1";
    EXPECT_NE(qx::test::RunCommand(bad), 0);
    EXPECT_FALSE(fs::exists(dir.file("bad.wav")));
    std::ifstream log(dir.file("log2"));
    const std::string text{std::istreambuf_iterator<char>(log), {}};
    EXPECT_NE(text.find("automation line 2: the plug-in has no parameter 9"), std::string::npos) << text;
    for (const char* program : {"x", "-1", "2@", "2@-1", "2@x", "1.5"})
    {
        const std::string c =
            base + dir.file("p.wav") + " --program " + program + " > " + dir.file("log3") + " 2>&1";
        EXPECT_NE(qx::test::RunCommand(c), 0) << program;
        std::ifstream log3(dir.file("log3"));
        const std::string t{std::istreambuf_iterator<char>(log3), {}};
        EXPECT_NE(t.find("--program takes N or N@SECONDS"), std::string::npos) << program << ": " << t;
    }
}

TEST(QxHost, AZeroLengthNoteIsSwitchedOnBeforeItEnds)
{
    struct Case
    {
        const char* list;
        std::vector<uint8_t> statuses; // in the order sent
    };
    const Case cases[] = {
        {"1 0 60", {0x90, 0x80}},
        // A note ending where a zero-length one of the same pitch starts:
        // the old note ends, the new one starts and ends.
        {"0 1 60\n1 0 60", {0x90, 0x80, 0x90, 0x80}},
        {"1 0 60\n0 1 60", {0x90, 0x80, 0x90, 0x80}},
        // Next to a repeated note at the same time.
        {"0 1 60\n1 1 60\n1 0 62", {0x90, 0x80, 0x90, 0x90, 0x80, 0x80}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.list);
        const auto events = ParseNoteList(c.list);
        std::vector<uint8_t> statuses;
        for (const auto& e : events)
            statuses.push_back(e.bytes[0]);
        EXPECT_EQ(statuses, c.statuses);
    }
    const auto events = ParseNoteList("0 1 60\n1 1 60\n1 0 62");
    EXPECT_EQ(events[1].bytes[1], 60); // the old note's end
    EXPECT_EQ(events[4].bytes[1], 62); // the zero-length note's end
}

TEST(QxHost, CommandLineEndsAZeroLengthNoteAndWritesTheWavHeaderSizes)
{
    TempFolder dir;
    const std::string plugin = packedDemo(dir);
    {
        std::ofstream(dir.file("notes.txt")) << "0.5 0 69 100\n";
    }
    const std::string cmd = qxHostBinary() + " " + plugin + " " + dir.file("out.wav") + " --notes " +
                            dir.file("notes.txt") + " --seconds 2.5 --rate 44100 --block 100 > " +
                            dir.file("log") + " 2>&1";
    ASSERT_EQ(qx::test::RunCommand(cmd), 0) << cmd;
    double rate = 0;
    const auto audio = ReadWav(dir.file("out.wav"), &rate);
    ASSERT_EQ(audio.size(), 2u);
    ASSERT_EQ(audio[0].size(), static_cast<size_t>(2.5 * 44100));
    for (const auto& c : audio)
    {
        EXPECT_EQ(peak(c, rate, 0.0, 0.5), 0.0f);
        EXPECT_GT(peak(c, rate, 0.5, 0.6), 0.0f); // the note was played
        EXPECT_LT(peak(c, rate, 2.0, 2.5), 1e-4f) << "the note never ended";
    }

    // The sizes in the header, patched after the last block (2.5 s is no
    // whole number of blocks).
    const auto b = fileBytes(dir.file("out.wav"));
    const uint32_t dataBytes = static_cast<uint32_t>(audio[0].size() * 2 * 4);
    ASSERT_EQ(b.size(), 56u + dataBytes);
    EXPECT_EQ(le32(b, 4), b.size() - 8);     // RIFF
    EXPECT_EQ(le32(b, 44), audio[0].size()); // fact: frames
    EXPECT_EQ(le32(b, 52), dataBytes);       // data
}

TEST(QxHost, AWavWrittenInBlocksReadsBackWhole)
{
    TempFolder dir;
    // Blocks of several sizes, empty ones too.
    std::vector<std::vector<float>> whole(3);
    WavWriter wav(dir.file("w.wav"), 3, 22050);
    float next = 0.0f;
    for (int32_t frames : {7, 0, 1, 300, 64})
    {
        std::vector<std::vector<float>> block(3, std::vector<float>(static_cast<size_t>(frames)));
        for (int32_t i = 0; i < frames; ++i)
            for (size_t c = 0; c < 3; ++c)
            {
                block[c][static_cast<size_t>(i)] = next;
                whole[c].push_back(next);
                next += 0.25f;
            }
        const float* pointers[3] = {block[0].data(), block[1].data(), block[2].data()};
        wav.write(pointers, frames);
    }
    wav.finish();
    double rate = 0;
    EXPECT_EQ(ReadWav(dir.file("w.wav"), &rate), whole);
    EXPECT_EQ(rate, 22050);
    const auto b = fileBytes(dir.file("w.wav"));
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    EXPECT_EQ(le32(b, 44), 372u);

    // Nothing written: a valid file with no frames.
    WavWriter empty(dir.file("e.wav"), 2, 48000);
    empty.finish();
    const auto none = ReadWav(dir.file("e.wav"));
    ASSERT_EQ(none.size(), 2u);
    EXPECT_TRUE(none[0].empty());
    EXPECT_THROW(WavWriter(dir.file("no/such/dir.wav"), 2, 48000), std::runtime_error);
}

TEST(QxHost, AWavLongerThanTheWritersChunksReadsBackWhole)
{
    // Blocks of odd sizes that cross the disk thread's chunks mid-block, for
    // the two-channel form and the general one; every sample distinct.
    for (int32_t count : {1, 2, 3})
    {
        SCOPED_TRACE(count);
        TempFolder dir;
        const size_t frames = 3 * WavWriter::kChunkSamples / static_cast<size_t>(count) + 1234;
        std::vector<std::vector<float>> whole(static_cast<size_t>(count));
        for (size_t c = 0; c < whole.size(); ++c)
            for (size_t i = 0; i < frames; ++i)
                whole[c].push_back(static_cast<float>(i * whole.size() + c));
        WavWriter wav(dir.file("long.wav"), count, 44100);
        std::vector<const float*> pointers(whole.size());
        size_t done = 0;
        for (size_t step = 0; done < frames; ++step)
        {
            const size_t n = std::min(frames - done, size_t{1} + (step * 7919) % 9000);
            for (size_t c = 0; c < whole.size(); ++c)
                pointers[c] = whole[c].data() + done;
            wav.write(pointers.data(), static_cast<int32_t>(n));
            done += n;
        }
        wav.finish();
        EXPECT_EQ(wav.frames(), frames);
        EXPECT_EQ(ReadWav(dir.file("long.wav")), whole);
        EXPECT_EQ(fs::file_size(dir.file("long.wav")), 56 + frames * static_cast<size_t>(count) * 4);
    }
}

#if !defined(_WIN32) // no file size limit there
TEST(QxHost, AWavThatCannotBeWrittenThrowsBeforeItIsFinished)
{
    // A file-size limit makes the disk thread's writes fail past it (EFBIG,
    // the signal ignored): the failure must reach the caller, never a
    // finished file that lacks its end.
    struct rlimit old
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    auto limit = [&](rlim_t bytes) {
        struct rlimit l = old;
        l.rlim_cur = std::min(bytes, old.rlim_max);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &l), 0);
    };
    TempFolder dir;
    std::vector<float> block(4096, 0.5f);
    const float* pointers[2] = {block.data(), block.data()};
    // A long render stops at a write soon after the failure, not at its end.
    limit(100000);
    {
        WavWriter wav(dir.file("big.wav"), 2, 48000);
        EXPECT_THROW(
            {
                for (int i = 0; i < 100; ++i)
                    wav.write(pointers, 4096);
            },
            std::runtime_error);
    }
    // Less than one chunk: the failure shows in finish().
    limit(512);
    {
        WavWriter small(dir.file("small.wav"), 2, 48000);
        small.write(pointers, 100);
        EXPECT_THROW(small.finish(), std::runtime_error);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldSignal);
}
#endif

TEST(QxHost, MidiFileNotesFollowTheTempoMap)
{
    // Format 1, 480 ticks per quarter; the tempo track sets 1 s per quarter,
    // then 0.5 s per quarter from tick 960.
    const std::vector<uint8_t> tempoTrack = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x87, 0x40, 0xFF,
                                             0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00};
    // Note on at tick 480 (1.0 s), off by running status at 960 (2.0 s),
    // a program change, then on at 1440 (2.5 s).
    const std::vector<uint8_t> noteTrack = {0x83, 0x60, 0x90, 60,   100, 0x83, 0x60, 60,   0,    0x00, 0xC0,
                                            5,    0x83, 0x60, 0x90, 62,  90,   0x00, 0xFF, 0x2F, 0x00};
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0};
    for (const auto* t : {&tempoTrack, &noteTrack})
    {
        file.insert(file.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(t->size())});
        file.insert(file.end(), t->begin(), t->end());
    }
    const auto events = ReadMidiFile(file);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_DOUBLE_EQ(events[0].seconds, 1.0);
    EXPECT_EQ(events[0].bytes[1], 60);
    EXPECT_DOUBLE_EQ(events[1].seconds, 2.0);
    EXPECT_EQ(events[1].bytes[0], 0x90);
    EXPECT_EQ(events[1].bytes[2], 0);
    EXPECT_EQ(events[2].bytes[0], 0xC0);
    EXPECT_EQ(events[2].bytes[1], 5);
    EXPECT_DOUBLE_EQ(events[3].seconds, 2.5);

    // Cut anywhere, the file is refused or read in part, never overread.
    for (size_t n = 0; n + 1 < file.size(); ++n)
    {
        try
        {
            ReadMidiFile({file.begin(), file.begin() + static_cast<long>(n)});
        }
        catch (const std::runtime_error&)
        {
        }
    }
    EXPECT_THROW(ReadMidiFile({'R', 'I', 'F', 'F', 0, 0, 0, 0}), std::runtime_error);
}

TEST(QxPack, PackedProjectReadsBackAndThePackedPluginStillLoads)
{
    REQUIRE_FILE(kKars);
    TempFolder dir;
    std::vector<uint8_t> archive(5000);
    for (size_t i = 0; i < archive.size(); ++i)
        archive[i] = static_cast<uint8_t>(i * 7);
    qx::pack::PackProject(kKars, archive, dir.file("packed-vst.so"));
    EXPECT_EQ(qx::pack::UnpackProject(dir.file("packed-vst.so")), archive);
    EXPECT_TRUE(qx::pack::UnpackProject(kKars).empty());

    // Stored scrambled: the plain archive is not in the file.
    const auto dirInfo = qx::resource::ResourceDirectory::read(dir.file("packed-vst.so"));
    const auto stored = dirInfo.load("QX1", 165);
    ASSERT_TRUE(stored.has_value());
    EXPECT_NE(*stored, archive);
    EXPECT_EQ(dirInfo.imageSize(), fs::file_size(kKars));

    // The loader ignores the appended bytes: the copy is the same plug-in.
    HostedPlugin plugin;
    ASSERT_TRUE(plugin.load(dir.file("packed-vst.so"))) << plugin.error();
    const auto audio = Render(plugin, ParseNoteList(kNotes), RenderSettings{48000, 512, 3.0});
    expectSoundOnlyUnderTheNotes(audio[0], 48000);
}

// A packed project's embedded file, as each new process that loads the
// plug-in finds it: written when missing, left alone once the user has edited
// it, and written again only when the library is newer than the file.
TEST(QxPack, AnEmbeddedFileTheUserEditedIsNotOverwrittenAtTheNextLoad)
{
    TempFolder dir;
    qx::test::ProjectFileHeader header;
    header.embeddedFiles = {{L"settings.txt", {'s', 'h', 'i', 'p', 'p', 'e', 'd'}}};
    qx::test::ProjectBuilder synth = qx::test::DemoSynth(false, 0, true);
    const std::string plugin = dir.file("demo.so");
    qx::pack::PackProject(qx::test::RuntimeLibrary(), qx::test::WriteProjectFile(header, synth), plugin);
    const fs::path file = dir.path / "demo" / "settings.txt";
    const auto load = [&] {
        const std::string cmd = qxHostBinary() + " " + plugin + " " + dir.file("out.wav") +
                                " --seconds 0.1 > " + dir.file("log") + " 2>&1";
        ASSERT_EQ(qx::test::RunCommand(cmd), 0) << cmd;
    };
    const auto text = [&] {
        const std::vector<uint8_t> b = fileBytes(file.string());
        return std::string(b.begin(), b.end());
    };
    const auto built = fs::last_write_time(plugin);

    load();
    EXPECT_EQ(text(), "shipped");
    EXPECT_GE(fs::last_write_time(file), built);

    std::ofstream(file, std::ios::trunc) << "edited by the user";
    fs::last_write_time(file, built + std::chrono::minutes(5));
    load();
    EXPECT_EQ(text(), "edited by the user");

    // A newer library (an update) brings its own file again.
    fs::last_write_time(plugin, built + std::chrono::minutes(10));
    load();
    EXPECT_EQ(text(), "shipped");
}
