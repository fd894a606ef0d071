// The README's demo plug-in as built (demo/qx_demo.so), through its VST 2
// entry: what a host lists (its name, its eight parameters, its eight
// programs), how it sounds (each program its own, eight voices at full
// velocity below -1 dBFS, a cut-off sweep by host automation heard in the
// spectrum), the README's own render with qx_host and the panel the main job
// paints off-screen; the skin tool's usage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/build_dir.h"
#include "support/run_tool.h"
#include "support/signal_measures.h"
#include "tools/demo/demo_layout.h"
#include "tools/png_io.h"
#include "tools/qx_host_core.h"

using namespace qx::host;
namespace fs = std::filesystem;
namespace vst2 = qx::vst2;

namespace {

// Loads the built demo library into a HostedPlugin, or runs the command-line tools through the
// shell, and checks what comes out. Chord and Note build the MIDI events, Program and Automate the
// host's changes; Play renders them in an instance loaded for that call, and Rms, Peak and
// Centroid reduce the channels to numbers that are held against bounds. Tests that write files do
// so under the temp folder, in names carrying the process id so that parallel runs stay apart.
constexpr double kRate = 44100.0;

std::string BuildDir() { return qx::test::TestBuildDir(); }
std::string Demo() { return BuildDir() + "/demo/qx_demo.so"; }

MidiAt Note(double seconds, uint8_t status, int key, int velocity)
{
    MidiAt m;
    m.seconds = seconds;
    m.bytes[0] = status;
    m.bytes[1] = (uint8_t)key;
    m.bytes[2] = (uint8_t)velocity;
    return m;
}

// Every key held from 0 for `hold` seconds at `velocity`.
std::vector<MidiAt> Chord(const std::vector<int>& keys, double hold, int velocity)
{
    // The ons go in before the offs, so the list is in time order for a hold of zero or more:
    // three keys held 1.0 s give three events at 0.0 and then three at 1.0.
    std::vector<MidiAt> events;
    for (int k : keys)
        events.push_back(Note(0.0, 0x90, k, velocity));
    for (int k : keys)
        events.push_back(Note(hold, 0x80, k, 0));
    return events;
}

// Rounds rather than truncates, since a product that falls just under a whole number would
// otherwise lose a sample. 1.25 s gives 55125.
size_t At(double seconds) { return (size_t)std::llround(seconds * kRate); }

double Rms(const std::vector<float>& s, double from, double to)
{
    double sum = 0.0;
    // Only the end is clamped to the signal. A window starting past it leaves b at or below a, and
    // the result is 0.0 instead of a division by zero, so a length check has to come before a test
    // for silence.
    const size_t a = At(from), b = std::min(s.size(), At(to));
    for (size_t i = a; i < b; ++i)
        sum += (double)s[i] * s[i];
    return b > a ? std::sqrt(sum / (double)(b - a)) : 0.0;
}

float Peak(const std::vector<std::vector<float>>& channels)
{
    float p = 0.0f;
    for (const std::vector<float>& c : channels)
        for (float v : c)
            p = std::max(p, std::fabs(v));
    return p;
}

// The spectral centroid of 4096 samples from `from`.
double Centroid(const std::vector<float>& s, double from)
{
    const size_t a = std::min(At(from), s.size());
    std::vector<float> part(s.begin() + (std::ptrdiff_t)a,
                            s.begin() + (std::ptrdiff_t)std::min(s.size(), a + 4096));
    // Zeros fill a part cut short by the signal's end, so that SpectralCentroid gets 4096 samples,
    // about 93 ms, each time and its results can be compared.
    part.resize(4096, 0.0f);
    return qx::test::SpectralCentroid(part, kRate);
}

std::string Text(HostedPlugin& p, int32_t opcode, int32_t index = 0)
{
    char text[256] = {};
    p.dispatch(opcode, index, 0, text);
    return text;
}

// A render at 44.1 kHz in blocks of 512, with the host's changes.
std::vector<std::vector<float>> Play(const std::vector<MidiAt>& events, double seconds,
                                     const std::vector<HostChangeAt>& changes = {})
{
    HostedPlugin plugin;
    // EXPECT, because gtest's ASSERT macros return nothing and can't be used in a function with a
    // result. The check of effect() then ends a failed load with an empty result, which callers
    // test for before they index a channel.
    EXPECT_TRUE(plugin.load(Demo())) << plugin.error();
    if (!plugin.effect())
        return {};
    RenderSettings settings{kRate, 512, seconds};
    settings.changes = changes;
    return Render(plugin, events, settings);
}

HostChangeAt Program(int32_t program, double seconds = 0.0)
{
    HostChangeAt c;
    c.program = program;
    c.seconds = seconds;
    return c;
}

HostChangeAt Automate(int32_t index, float value, double seconds = 0.0)
{
    HostChangeAt c;
    c.index = index;
    c.value = value;
    c.seconds = seconds;
    return c;
}

// The position is the parameter's index: the tests below use 3 for "Echo Time" and 7 for "Volume",
// so a parameter added before them moves those numbers too.
const char* const kParameters[] = {"Attack",     "Cutoff",  "Echo Feedback", "Echo Time",
                                   "Env Amount", "Release", "Resonance",     "Volume"};
const char* const kPrograms[] = {"Warm Pad",  "Bright Lead", "Pluck",        "Deep Bass",
                                 "Dark Echo", "Acid",        "Soft Strings", "Brass"};

} // namespace

TEST(ShellDemo, AHostListsItByItsNameWithEightParametersAndEightPrograms)
{
    HostedPlugin p;
    ASSERT_TRUE(p.load(Demo())) << p.error();
    EXPECT_TRUE(p.isSynth());
    EXPECT_EQ(p.numInputs(), 0);
    EXPECT_EQ(p.numOutputs(), 2);
    // The effect's name is the root container's, which the patch gives the product's name.
    EXPECT_EQ(p.effectName(), "qx_vst Demo Synth");
    EXPECT_EQ(Text(p, vst2::effGetProductString), "qx_vst Demo Synth");
    EXPECT_EQ(Text(p, vst2::effGetVendorString), "qx_vst");
    ASSERT_EQ(p.effect()->numParams, 8);
    for (int32_t i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(kParameters[i]);
        EXPECT_EQ(Text(p, vst2::effGetParamName, i), kParameters[i]);
        EXPECT_EQ(Text(p, vst2::effGetParamLabel, i), ""); // units live in the panel's titles
        EXPECT_EQ(p.dispatch(vst2::effCanBeAutomated, i), 1);
    }
    EXPECT_EQ(Text(p, vst2::effGetParamDisplay, 3), "0.38"); // "Echo Time" of "Warm Pad", seconds
    ASSERT_EQ(p.effect()->numPrograms, 8);
    for (int32_t k = 0; k < 8; ++k)
    {
        char name[64] = {};
        p.dispatch(vst2::effGetProgramNameIndexed, k, 0, name);
        EXPECT_STREQ(name, kPrograms[k]) << k;
    }
}

TEST(ShellDemo, EachProgramSoundsItsOwn)
{
    // The same two bars in every program: a chord, then a short bass note.
    std::vector<MidiAt> phrase = Chord({57, 60, 64}, 1.0, 100);
    phrase.push_back(Note(1.2, 0x90, 45, 110));
    phrase.push_back(Note(1.4, 0x80, 45, 0));
    // rms covers the whole render. early is taken 0.3 s into the held chord, late 50 ms into the
    // bass note: its window runs from 1.25 to about 1.34 s and so ends before the release at 1.4
    // s.
    struct Sound
    {
        double rms, early, late;
    };
    std::vector<Sound> sounds;
    for (int32_t k = 0; k < 8; ++k)
    {
        const std::vector<std::vector<float>> out = Play(phrase, 2.5, {Program(k)});
        ASSERT_EQ(out.size(), 2u);
        sounds.push_back({Rms(out[0], 0.0, 2.5), Centroid(out[0], 0.3), Centroid(out[0], 1.25)});
        EXPECT_GT(sounds.back().rms, 0.003) << kPrograms[k];
    }
    // Relative to the larger value, so one rule serves levels and frequencies alike: 0.100 and
    // 0.112 differ by 0.012, more than 0.0112, and are apart; 0.100 and 0.110 are not. Two zeros
    // are not apart either.
    auto apart = [](double a, double b) { return std::fabs(a - b) > 0.1 * std::max(a, b); };
    for (size_t a = 0; a < sounds.size(); ++a)
        for (size_t b = a + 1; b < sounds.size(); ++b)
            EXPECT_TRUE(apart(sounds[a].rms, sounds[b].rms) || apart(sounds[a].early, sounds[b].early) ||
                        apart(sounds[a].late, sounds[b].late))
                << kPrograms[a] << " and " << kPrograms[b] << " sound alike: rms " << sounds[a].rms << " / "
                << sounds[b].rms << ", centroid " << sounds[a].early << " / " << sounds[b].early;
}

TEST(ShellDemo, EightVoicesAtFullVelocityStayBelowMinusOneDbfsInEveryProgramAtFullVolume)
{
    // -1 dB as an amplitude, 10^(-1/20), is about 0.891 of full scale.
    const float limit = std::pow(10.0f, -1.0f / 20.0f);
    // Eight keys each, one for every voice: a spread chord, the same an octave lower, and eight
    // neighbouring semitones.
    const std::vector<std::vector<int>> voicings = {
        {48, 52, 55, 59, 60, 64, 67, 71}, {36, 40, 43, 47, 48, 52, 55, 59}, {36, 37, 38, 39, 40, 41, 42, 43}};
    for (int32_t k = 0; k < 8; ++k)
        for (const std::vector<int>& keys : voicings)
        {
            SCOPED_TRACE(std::string(kPrograms[k]) + ", lowest key " + std::to_string(keys[0]));
            // "Volume" (parameter 7) turned all the way up.
            const std::vector<std::vector<float>> out =
                Play(Chord(keys, 3.0, 127), 4.0, {Program(k), Automate(7, 1.0f)});
            // An empty result has a peak of 0 and would pass the limit; the floor of 0.05 catches
            // a silent render in the same way. The chord is let go at 3.0 s of 4.0, so the release
            // is measured too.
            ASSERT_FALSE(out.empty());
            EXPECT_GT(Peak(out), 0.05f);
            EXPECT_LT(Peak(out), limit);
        }
}

TEST(ShellDemo, TheReadmesRenderPlaysTheProgramChangeAndTheCutoffSweep)
{
    // The main job's command, as scripts/run_main.sh runs it.
    const fs::path dir = fs::temp_directory_path() / ("qx_demo_render_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string source = QX_SOURCE_DIR;
    const std::string wav = (dir / "demo.wav").string();
    const std::string cmd =
        BuildDir() + "/tools/qx_host " + Demo() + " " + wav + " --notes " + source +
        "/tools/demo/demo_phrase.txt --automation " + source +
        "/tools/demo/demo_automation.txt --program 0 --program 5@3 --seconds 8 --rate 44100 > " +
        (dir / "log").string() + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    double rate = 0.0;
    const std::vector<std::vector<float>> out = ReadWav(wav, &rate);
    fs::remove_all(dir);
    EXPECT_EQ(rate, kRate);
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[0].size(), At(8.0));
    // Equal sample for sample, so the levels and centroids below need the left channel only.
    EXPECT_EQ(out[0], out[1]);
    EXPECT_GT(Rms(out[0], 0.0, 3.0), 0.01);
    EXPECT_GT(Rms(out[0], 3.0, 6.0), 0.005);
    EXPECT_LT(Peak(out), 0.9f);
    // The bass line's cut-off rises to 4.5 s and falls again by 6 s.
    const double low = Centroid(out[0], 3.3), high = Centroid(out[0], 4.4), back = Centroid(out[0], 5.8);
    // A centroid window is about 93 ms long, so the one at 4.4 s ends just before the turn at 4.5
    // s. Asking for a ratio of 1.8 on both sides proves a rise and a fall, which a steadily bright
    // sound would not give.
    EXPECT_GT(high, 1.8 * low) << low << " -> " << high;
    EXPECT_GT(high, 1.8 * back) << high << " -> " << back;
    // Its echo dies away: quiet by the end.
    EXPECT_LT(Rms(out[0], 7.5, 8.0), 0.001);
}

TEST(ShellDemo, ThePanelPaintedOffScreenShowsTheSkin)
{
    const fs::path png = fs::temp_directory_path() / ("qx_demo_panel_" + std::to_string(::getpid()) + ".png");
    const std::string cmd = BuildDir() + "/tools/qx_panel_png " + Demo() + " " + png.string() + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
    std::string error;
    ASSERT_TRUE(qx::png::ReadPng(png.string(), pixels, width, height, &error)) << error;
    fs::remove(png);
    EXPECT_EQ(width, qx::demo::kPanelWidth);
    EXPECT_EQ(height, qx::demo::kPanelHeight);
    // A set keeps each pixel value once, so this counts the different colours; a blank or flat
    // panel has only a few.
    EXPECT_GT(std::set<uint32_t>(pixels.begin(), pixels.end()).size(), 1000u);
}

TEST(DemoTools, HelpIsTheUsageAndAnOptionIsNeverTakenForTheOutput)
{
    const fs::path dir = fs::temp_directory_path() / ("qx_demo_skin_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string tool = BuildDir() + "/tools/qx_demo_skin";
    std::string output;
    for (const char* help : {"--help", "-h"})
    {
        // The tool runs inside the empty folder, so a relative output folder made by mistake would
        // land there and be seen by is_empty below.
        EXPECT_EQ(qx::test::RunTool("cd " + dir.string() + " && " + tool + " " + help, output), 0) << help;
        // rfind with position 0 can match only at the start, so this tests for a prefix: the usage
        // must come first in the output.
        EXPECT_EQ(output.rfind("usage: qx_demo_skin OUTDIR", 0), 0u) << output;
    }
    for (const char* bad : {"--out", "-x", "a b", ""})
    {
        EXPECT_EQ(qx::test::RunTool("cd " + dir.string() + " && " + tool + " " + bad, output), 2) << bad;
        EXPECT_EQ(output.rfind("usage: qx_demo_skin OUTDIR", 0), 0u) << output;
    }
    EXPECT_TRUE(fs::is_empty(dir)) << "no folder made for an option";
    // A folder name still gets the skin.
    EXPECT_EQ(qx::test::RunTool(tool + " " + (dir / "skin").string(), output), 0) << output;
    for (const char* png : {"background.png", "knob_med.png", "led.png"})
        EXPECT_GT(fs::file_size(dir / "skin" / png), 0u) << png;
    // The phrase renderer likewise.
    const std::string demo = BuildDir() + "/tools/synth_demo";
    EXPECT_EQ(qx::test::RunTool("cd " + dir.string() + " && " + demo + " --help", output), 0);
    EXPECT_EQ(output.rfind("usage: synth_demo [output.wav]", 0), 0u) << output;
    EXPECT_EQ(qx::test::RunTool("cd " + dir.string() + " && " + demo + " -o", output), 2);
    EXPECT_EQ(output.rfind("usage: synth_demo [output.wav]", 0), 0u) << output;
    EXPECT_FALSE(fs::exists(dir / "--help"));
    EXPECT_FALSE(fs::exists(dir / "-o"));
    fs::remove_all(dir);
}
