// "VST Input" -> "Soundfont Player" -> "VST Output" through the packed
// plug-in's entry: a written project whose "File Name" names a bank, packed
// into a copy of the runtime and played by the host core. The real GM bank
// (TimGM6mb) from the plug-in's data folder plays a phrase in tune; a
// fixture bank embedded in the project is served from memory; a name that
// leaves the data folder loads nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/build_dir.h"
#include "qx_vst/engine/values/engine_types.h"
#include "shell/soundfont_project.h"
#include "support/project_builder.h"
#include "support/sf2_writer.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

constexpr double kRate = 44100.0;
constexpr const char* kTimGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";


// Times are in seconds, and hold is a length rather than an end time: {72, 0.7, 0.5} is released
// at 1.2 s.
struct Note
{
    int key;
    double on, hold;
};

// Owns the packed plug-in and its data folder on disk; both are deleted with the object, so it has
// to outlive the playing and the checks on those files.
struct Packed
{
    std::string path;
    fs::path dataFolder;
    explicit Packed(const std::vector<uint8_t>& project)
    {
        // The process id separates test processes running at once, the counter separates instances
        // within one process.
        static int n = 0;
        path = (fs::temp_directory_path() /
                ("qx_sf_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + ".so"))
                   .string();
        qx::pack::PackProject(qx::test::RuntimeLibrary(), project, path);
        // Dropping ".so" gives the folder's path, e.g. qx_sf_123_0 beside qx_sf_123_0.so. It is
        // only named here; a test that wants a file in it creates it.
        dataFolder = fs::path(path).replace_extension("");
    }
    ~Packed()
    {
        fs::remove(path);
        std::error_code ec;
        fs::remove_all(dataFolder, ec);
    }
    // Loads a fresh instance on each call, so files for the data folder must be in place
    // beforehand. A failed load returns an empty vector, which the callers' check for two channels
    // catches.
    std::vector<std::vector<float>> play(const std::vector<Note>& notes, double seconds)
    {
        std::vector<std::vector<float>> out;
        HostedPlugin plugin;
        EXPECT_TRUE(plugin.load(path)) << plugin.error();
        if (!plugin.effect())
            return out;
        std::vector<MidiAt> events;
        for (const Note& n : notes)
        {
            MidiAt a;
            a.seconds = n.on;
            a.bytes[0] = 0x90;
            a.bytes[1] = (uint8_t)n.key;
            a.bytes[2] = 100;
            // The note-off keeps key and velocity, and only time and status change. Overlapping
            // notes leave the list out of time order: the chord gives 1.9, 2.5, 1.9 and so on.
            MidiAt b = a;
            b.seconds = n.on + n.hold;
            b.bytes[0] = 0x80;
            events.push_back(a);
            events.push_back(b);
        }
        out = Render(plugin, events, RenderSettings{kRate, 512, seconds});
        return out;
    }
};

// Covers the half-open range [from, to), which must be non-empty and lie within s, since the sum
// is divided by its length.
double Rms(const std::vector<float>& s, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += (double)s[i] * s[i];
    return std::sqrt(sum / (double)(to - from));
}

// The period with the strongest normalised autocorrelation, as a frequency.
double Pitch(const std::vector<float>& s, size_t from, size_t n)
{
    double best = -2.0;
    int bestLag = 0;
    // Lags 20 to 1499 cover about 2205 Hz down to 29 Hz. The signal must reach at least 1499
    // samples beyond from + n, because s[i + lag] is read.
    for (int lag = 20; lag < 1500; ++lag)
    {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = from; i < from + n; ++i)
        {
            xy += (double)s[i] * s[i + (size_t)lag];
            xx += (double)s[i] * s[i];
            yy += (double)s[i + (size_t)lag] * s[i + (size_t)lag];
        }
        // The tiny term makes silence give r = 0 instead of dividing zero by zero.
        const double r = xy / std::sqrt(xx * yy + 1e-30);
        // The margin lets the shorter lag win when a multiple of the period correlates equally
        // well.
        if (r > best + 1e-9)
        {
            best = r;
            bestLag = lag;
        }
        // The first strong peak is the period, not a multiple of it.
        if (best > 0.9 && r < best - 0.2)
            break;
    }
    // Lags are whole samples, so the result is quantised: 440 Hz has a period of 100.2 samples,
    // and lag 100 reads as 441 Hz.
    return bestLag ? kRate / bestLag : 0.0;
}

} // namespace

TEST(ShellSoundfont, TimGm6mbPlaysAPhraseThroughTheEntry)
{
    if (!fs::exists(kTimGm))
        GTEST_SKIP() << "timgm6mb-soundfont is not installed";
    Packed plugin(SoundfontProject(L"TimGM6mb.sf2"));
    // The constructor only packs, and the plug-in is loaded in play(), so the bank can still be
    // put in place here.
    fs::create_directories(plugin.dataFolder);
    fs::copy_file(kTimGm, plugin.dataFolder / "TimGM6mb.sf2");
    // A4, C5, E5 one after another, then the three together.
    const std::vector<Note> phrase = {{69, 0.1, 0.5}, {72, 0.7, 0.5}, {76, 1.3, 0.5},
                                      {69, 1.9, 0.6}, {72, 1.9, 0.6}, {76, 1.9, 0.6}};
    const std::vector<std::vector<float>> s = plugin.play(phrase, 3.5);
    ASSERT_EQ(s.size(), 2u);
    const auto at = [](double seconds) { return (size_t)std::llround(seconds * kRate); };
    EXPECT_LT(Rms(s[0], 0, at(0.1)), 1e-6) << "silent before the first note";
    for (const Note& n : {phrase[0], phrase[1], phrase[2]})
    {
        SCOPED_TRACE("key " + std::to_string(n.key));
        const double want = 440.0 * std::exp2((n.key - 69) / 12.0);
        // The window skips 50 ms after the note-on and stops 50 ms before the note-off, leaving
        // out the attack and the release.
        EXPECT_GT(Rms(s[0], at(n.on + 0.05), at(n.on + 0.45)), 0.01);
        EXPECT_GT(Rms(s[1], at(n.on + 0.05), at(n.on + 0.45)), 0.01);
        const double f = Pitch(s[0], at(n.on + 0.1), 4096);
        // The deviation is in cents; 50 is half a semitone, so a neighbouring key would fail.
        EXPECT_NEAR(1200.0 * std::log2(f / want), 0.0, 50.0) << f << " Hz";
    }
    // Both windows last 0.4 s and start 0.1 s after their note-on, so equal stretches of the notes
    // are compared.
    EXPECT_GT(Rms(s[0], at(2.0), at(2.4)), Rms(s[0], at(0.2), at(0.6))) << "the chord sounds louder";
    EXPECT_LT(Rms(s[0], at(3.3), at(3.5)), 0.1 * Rms(s[0], at(2.0), at(2.4))) << "released";
}

TEST(ShellSoundfont, AnEmbeddedBankIsServedFromMemory)
{
    Packed plugin(SoundfontProject(L"fixture.sf2", {{L"fixture.sf2", SineBank(40).Bytes()}}));
    const std::vector<std::vector<float>> s = plugin.play({{69, 0.1, 0.5}}, 1.0);
    ASSERT_EQ(s.size(), 2u);
    const size_t on = (size_t)(0.1 * kRate);
    EXPECT_GT(Rms(s[0], on + 441, on + 20000), 0.08);
    // Lag 100 (441 Hz) passes, while lag 101 (436.6 Hz) would already fail.
    EXPECT_NEAR(Pitch(s[0], on + 441, 4096), 440.0, 2.0);
    EXPECT_FALSE(fs::exists(plugin.dataFolder / "fixture.sf2")) << "sf2 files stay in memory";
}

TEST(ShellSoundfont, ANameOutsideTheDataFolderLoadsNothing)
{
    // Without the bank at that path, silence would prove nothing about the name being refused.
    if (!fs::exists(kTimGm))
        GTEST_SKIP() << "timgm6mb-soundfont is not installed";
    // Surplus ".." steps stay at the root, so the name reaches /usr from a data folder up to eight
    // levels deep.
    Packed plugin(SoundfontProject(L"../../../../../../../../usr/share/sounds/sf2/TimGM6mb.sf2"));
    const std::vector<std::vector<float>> s = plugin.play({{69, 0.1, 0.5}}, 1.0);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(Rms(s[0], 0, s[0].size()), 0.0);
}
