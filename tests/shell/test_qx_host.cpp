// The command-line host and the packer, run against real Linux VST 2 plug-ins
// from Debian (dpf-plugins-vst). Without the package these tests fail in CI
// (CI set) and skip when run by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qx_vst/platform/resource/resource_directory.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"

using namespace qx::host;
namespace fs = std::filesystem;

namespace {

const char* const kKars = "/usr/lib/vst/Kars-vst.so";            // synth, exports main only
const char* const kEqualiser = "/usr/lib/vst/3BandEQ-vst.so";     // effect

#define REQUIRE_FILE(path)                                                                    \
    do                                                                                        \
    {                                                                                         \
        if (!fs::exists(path))                                                                \
        {                                                                                     \
            if (std::getenv("CI"))                                                            \
                FAIL() << path << " is missing: install dpf-plugins-vst (scripts/setup.sh)"; \
            GTEST_SKIP() << path << " is missing (dpf-plugins-vst not installed)";            \
        }                                                                                     \
    } while (0)

class TempDir
{
public:
    TempDir()
    {
        path = fs::temp_directory_path() /
               ("qx_host_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
    fs::path path;
    static inline int counter = 0;
};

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

std::string qxHostBinary()
{
    return (fs::canonical("/proc/self/exe").parent_path().parent_path() / "tools" / "qx_host")
        .string();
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
    EXPECT_NE(plugin.error().find("/nonexistent/plugin.so"), std::string::npos);
    // A real shared object that is no plug-in.
    const fs::path libm = "/lib/x86_64-linux-gnu/libm.so.6";
    if (fs::exists(libm))
    {
        EXPECT_FALSE(plugin.load(libm.string()));
        EXPECT_NE(plugin.error().find("neither VSTPluginMain nor main"), std::string::npos)
            << plugin.error();
    }
    EXPECT_EQ(plugin.effect(), nullptr);
    EXPECT_THROW(Render(plugin, {}, {}), std::runtime_error);
}

TEST(QxHost, CommandLineWritesAWavWithTheNotes)
{
    REQUIRE_FILE(kKars);
    TempDir dir;
    {
        std::ofstream(dir.file("notes.txt")) << kNotes;
    }
    const std::string cmd = qxHostBinary() + " " + kKars + " " + dir.file("out.wav") +
                            " --notes " + dir.file("notes.txt") +
                            " --seconds 3 --rate 48000 --block 256 > " + dir.file("log") +
                            " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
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
    const std::string bad = qxHostBinary() + " " + kKars + " " + dir.file("bad.wav") +
                            " --notes " + dir.file("bad.txt") + " > " + dir.file("log2") + " 2>&1";
    EXPECT_NE(std::system(bad.c_str()), 0);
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

    for (const char* bad : {"x", "1", "1 1", "1 1 128", "1 1 60 0", "1 1 60 128", "-1 1 60",
                            "1 -1 60", "1 1 60 100 7", "nan 1 60", "1 1 60 v"})
        EXPECT_THROW(ParseNoteList(std::string("0 1 60\n") + bad), std::runtime_error) << bad;
    EXPECT_TRUE(ParseNoteList("\n# only a comment\n   \n").empty());
}

TEST(QxHost, MidiFileNotesFollowTheTempoMap)
{
    // Format 1, 480 ticks per quarter; the tempo track sets 1 s per quarter,
    // then 0.5 s per quarter from tick 960.
    const std::vector<uint8_t> tempoTrack = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,
                                             0x87, 0x40, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                                             0x00, 0xFF, 0x2F, 0x00};
    // Note on at tick 480 (1.0 s), off by running status at 960 (2.0 s),
    // a program change, then on at 1440 (2.5 s).
    const std::vector<uint8_t> noteTrack = {0x83, 0x60, 0x90, 60, 100, 0x83, 0x60, 60, 0,
                                            0x00, 0xC0, 5, 0x83, 0x60, 0x90, 62, 90,
                                            0x00, 0xFF, 0x2F, 0x00};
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
    TempDir dir;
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
