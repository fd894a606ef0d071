// A written project with a x4 sub-container and a copy with the rate Off,
// packed into copies of the runtime and rendered through the VST 2 entry:
// Midi to CV -> Oscillator (sine) [-> "Rectifier"] inside the container.
// The sine keeps its pitch; the rectified 3.1 kHz sine keeps its harmonics
// and loses its aliases.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"
#include "support/oversampled_projects.h"
#include "support/project_builder.h"
#include "support/signal_measures.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE, MIDI = qx::DT_MIDI;

std::vector<uint8_t> Project(int32_t rate, int32_t setting, bool rectify)
{
    ProjectBuilder p;
    const int k = p.container(0);
    const int cv = p.add(L"Midi to CV", MidiToCvPins(), k);
    const int osc = p.add(L"Oscillator", OscillatorPins(L"0"), k);
    auto [midiOuter, midiInner] = p.boundary(k, IN, MIDI);
    auto [audioOuter, audioInner] = p.boundary(k, OUT, AUDIO);
    p.connect(midiInner, p.plug(cv, 0));
    p.wire(cv, 4, osc, 0);
    if (rectify)
    {
        const int r = p.add(L"Rectifier", {{IN, AUDIO, L"0"}, {OUT, AUDIO, L""}}, k);
        p.wire(osc, 3, r, 0);
        p.connect(p.plug(r, 1), audioInner);
    }
    else
        p.connect(p.plug(osc, 3), audioInner);
    p.connect(p.boundary(0, IN, MIDI).second, midiOuter);
    p.connect(audioOuter, p.boundary(0, OUT, AUDIO).second);
    if (rate != 0)
    {
        p.hostControlParameter(k, 23, L"Oversampling/Rate", rate, 0, 32);
        p.hostControlParameter(k, 24, L"Oversampling/Filter", setting, 3, 9);
    }
    ProjectFileHeader header;
    header.pluginId = L"QxOs";
    return WriteProjectFile(header, p);
}

std::string BuildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path().string(); }

class Packed
{
public:
    Packed(int32_t rate, int32_t setting, bool rectify) : Packed(Project(rate, setting, rectify)) {}
    explicit Packed(const std::vector<uint8_t>& project)
    {
        static int counter = 0;
        path = (fs::temp_directory_path() / ("qx_oversampler_" + std::to_string(::getpid()) + "_" +
                                             std::to_string(counter++) + ".so"))
                   .string();
        qx::pack::PackProject(BuildDir() + "/qx_vst/shell/qx_vst.so", project, path);
    }
    ~Packed() { fs::remove(path); }
    std::vector<float> play(int key, double seconds) const
    {
        MidiAt a;
        a.seconds = 0.0;
        a.bytes[0] = 0x90;
        a.bytes[1] = (uint8_t)key;
        a.bytes[2] = 100;
        return play(std::vector<MidiAt>{a}, seconds);
    }
    std::vector<float> play(const std::vector<MidiAt>& midi, double seconds) const
    {
        HostedPlugin plugin;
        EXPECT_TRUE(plugin.load(path)) << plugin.error();
        if (!plugin.effect())
            return {};
        return Render(plugin, midi, RenderSettings{kRate, 512, seconds})[0];
    }
    std::string path;
};

// Level in dB at f Hz of n samples from `from`, Hann windowed.
double LevelDb(const std::vector<float>& s, size_t from, size_t n, double f)
{
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (double)i / (double)(n - 1));
        sum += w * (double)s[from + i] * std::polar(1.0, -2.0 * M_PI * f * (double)i / kRate);
    }
    return 20.0 * std::log10(std::abs(sum) / (double)n + 1e-30);
}

// Where a frequency above the Nyquist frequency folds to.
double Folded(double f)
{
    f = std::fmod(f, kRate);
    return f > kRate / 2 ? kRate - f : f;
}

} // namespace

TEST(ShellOversampler, A440HzSineInsideX4RendersAt440Hz)
{
    const Packed x4(4, 9, false), off(0, 0, false);
    const std::vector<float> a = x4.play(69, 1.25);
    const std::vector<float> b = off.play(69, 1.25);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    const std::vector<float> second(a.begin() + 11025, a.begin() + 11025 + 44100);
    const std::vector<float> plain(b.begin() + 11025, b.begin() + 11025 + 44100);
    EXPECT_NEAR(RisingCrossings(second), 440, 1);
    EXPECT_NEAR(20.0 * std::log10(Rms(second) / Rms(plain)), 0.0, 1.0);
}

TEST(ShellOversampler, ARectifiedSineKeepsItsHarmonicsAndLosesItsAliases)
{
    const Packed x4(4, 9, true), off(0, 0, true);
    // Key 103: 3136 Hz.
    const double f0 = 440.0 * std::pow(2.0, (103 - 69) / 12.0);
    const std::vector<float> a = x4.play(103, 1.0);
    const std::vector<float> b = off.play(103, 1.0);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const size_t from = 8192, n = 32768;
    // |sin| carries the even harmonics of the sine.
    int harmonics = 0, aliases = 0;
    for (int k = 2; k <= 24; k += 2)
    {
        const double f = f0 * k;
        if (f < 18000.0)
        {
            ++harmonics;
            EXPECT_NEAR(LevelDb(a, from, n, f), LevelDb(b, from, n, f), 1.0) << "harmonic at " << f;
            continue;
        }
        if (f < kRate / 2)
            continue;
        const double alias = Folded(f);
        const double plainLevel = LevelDb(b, from, n, alias);
        if (plainLevel < -100.0)
            continue; // nothing to lose at this one
        ++aliases;
        std::printf("alias of %.0f Hz at %.0f Hz: %.1f dB lower\n", f, alias,
                    plainLevel - LevelDb(a, from, n, alias));
        EXPECT_LE(LevelDb(a, from, n, alias), plainLevel - 20.0) << f << " Hz folded to " << alias;
    }
    EXPECT_EQ(harmonics, 2);
    EXPECT_GE(aliases, 5);
}

namespace {

// The polyphonic container with 2 voices, the one inside with 6 and 3 spare,
// at x`rate` (0: a plain container with its own voices).
std::vector<uint8_t> PolyHoldingSynthProject(int32_t rate)
{
    PolyHoldingSynth r = PolyHoldingOversampledSynth();
    r.p.hostControlParameter(r.poly, 21, L"Polyphony", 2, 1, 128);
    r.p.hostControlParameter(r.poly, 22, L"Reserve", 0, 0, 32);
    r.p.hostControlParameter(r.synth, 21, L"Polyphony", 6, 1, 128);
    r.p.hostControlParameter(r.synth, 22, L"Reserve", 3, 0, 32);
    if (rate != 0)
        r.p.hostControlParameter(r.synth, 23, L"Oversampling/Rate", rate, 0, 32);
    ProjectFileHeader header;
    header.pluginId = L"QxOp";
    return WriteProjectFile(header, r.p);
}

MidiAt Note(int64_t sample, uint8_t status, int key)
{
    MidiAt a;
    a.seconds = (double)sample / kRate;
    a.bytes[0] = status;
    a.bytes[1] = (uint8_t)key;
    a.bytes[2] = status >= 0x90 ? 100 : 0;
    return a;
}

double KeyHz(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// Seven notes on the six inner voices of both outer voices. The onset of the
// first lies within [earliest, latest] of its offset.
void ExpectInnerVoicesOfEveryOuterVoicePlayEveryNoteAtItsTime(const Packed& packed, int earliest,
                                                              int latest)
{
    // Both outer voices held on channel 1; seven notes on channel 2, a
    // fifth apart, at an offset of 37 into a block, 4096 samples apart;
    // the seventh steals the first; the last is let go.
    const int keys[] = {48, 55, 62, 69, 76, 83, 90};
    const int64_t first = 4 * 512 + 37, gap = 4096;
    std::vector<MidiAt> midi = {Note(0, 0x90, 30), Note(0, 0x90, 31)};
    for (int n = 0; n < 7; ++n)
        midi.push_back(Note(first + n * gap, 0x91, keys[n]));
    const int64_t release = first + 7 * gap + 1000;
    midi.push_back(Note(release, 0x81, 90));
    const std::vector<float> out = packed.play(midi, (double)(release + gap) / kRate);
    ASSERT_GE((int64_t)out.size(), release + gap);

    // Nothing before the first note; its onset on time.
    int onset = -1;
    for (size_t i = 0; i < out.size() && onset < 0; ++i)
        if (std::fabs(out[i]) > 1e-3f)
            onset = (int)i;
    EXPECT_GE(onset, first + earliest);
    EXPECT_LE(onset, first + latest);
    // Both outer voices sound it: twice what one held outer voice gives.
    std::vector<MidiAt> oneOuter = {Note(0, 0x90, 30), Note(first, 0x91, keys[0])};
    const std::vector<float> single = packed.play(oneOuter, (double)(first + gap) / kRate);
    ASSERT_GE((int64_t)single.size(), first + 2560);
    const std::vector<float> both(out.begin() + first + 512, out.begin() + first + 2560);
    const std::vector<float> one(single.begin() + first + 512, single.begin() + first + 2560);
    EXPECT_NEAR(20.0 * std::log10(Rms(both) / Rms(one)), 20.0 * std::log10(2.0), 0.5);

    // Each note is absent before its time and present after it, at the
    // level of the 5 V sine from both outer voices (-12 dB here: a single
    // one would give -18).
    const size_t window = 2048;
    for (int n = 0; n < 7; ++n)
    {
        SCOPED_TRACE("note " + std::to_string(keys[n]));
        const size_t at = (size_t)(first + n * gap);
        const double after = LevelDb(out, at + 256, window, KeyHz(keys[n]));
        EXPECT_NEAR(after, 20.0 * std::log10(2 * 0.5 / 4), 1.0);
        const size_t before = at > 256 + window ? at - 256 - window : 0;
        EXPECT_LT(LevelDb(out, before, window, KeyHz(keys[n])), after - 40.0);
    }
    // The seventh note took the first one's voice; the release ends the last.
    const size_t seventh = (size_t)(first + 6 * gap);
    EXPECT_LT(LevelDb(out, seventh + 512, window, KeyHz(48)),
              LevelDb(out, seventh - 256 - window, window, KeyHz(48)) - 40.0);
    EXPECT_GT(LevelDb(out, seventh + 512, window, KeyHz(55)),
              LevelDb(out, seventh - 256 - window, window, KeyHz(55)) - 1.0);
    EXPECT_LT(LevelDb(out, (size_t)release + 512, window, KeyHz(90)),
              LevelDb(out, (size_t)release - 256 - window, window, KeyHz(90)) - 40.0);
}

} // namespace

TEST(ShellOversampler, InnerVoicesOfEveryOuterVoicePlayEveryNoteAtItsTime)
{
    ExpectInnerVoicesOfEveryOuterVoicePlayEveryNoteAtItsTime(Packed(PolyHoldingSynthProject(4)), -5, 12);
}

// The same patch with the rate Off: the plain container with its own voice
// controller is cloned per outer voice as the oversampler is (its audio
// input took the sum of the outer voices' gates). The sine starts at phase 0
// under the attack, so its first 1e-3 comes a few samples after the note.
TEST(ShellOversampler, APlainContainerWithItsOwnVoicesPlaysInEveryOuterVoice)
{
    ExpectInnerVoicesOfEveryOuterVoicePlayEveryNoteAtItsTime(Packed(PolyHoldingSynthProject(0)), 0, 8);
}

// A third held note on the two outer voices steals one: the inner note held
// meanwhile sounds from both outer voices again once the stolen voice has
// taken the new note, never from three and not from one alone.
TEST(ShellOversampler, AnOuterNoteBeyondTheOuterVoicesKeepsTheInnerNoteInBoth)
{
    for (int32_t rate : {0, 4})
    {
        SCOPED_TRACE("rate " + std::to_string(rate));
        const Packed packed(PolyHoldingSynthProject(rate));
        const int64_t first = 4 * 512 + 37, steal = first + 8192;
        const std::vector<MidiAt> midi = {Note(0, 0x90, 30), Note(0, 0x90, 31), Note(first, 0x91, 60),
                                          Note(steal, 0x90, 32)};
        const std::vector<float> out = packed.play(midi, (double)(steal + 8192) / kRate);
        ASSERT_GE((int64_t)out.size(), steal + 8192);
        const size_t window = 2048;
        const double before = LevelDb(out, (size_t)steal - 256 - window, window, KeyHz(60));
        EXPECT_NEAR(before, 20.0 * std::log10(2 * 0.5 / 4), 1.0);
        EXPECT_NEAR(LevelDb(out, (size_t)steal + 4096, window, KeyHz(60)), before, 1.0);
    }
}
