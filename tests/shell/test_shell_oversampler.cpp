// A written project with a x4 sub-container and a copy with the rate Off,
// packed into copies of the runtime and rendered through the VST 2 entry:
// Midi to CV -> Oscillator (sine) [-> "Rectifier"] inside the container.
// The sine keeps its pitch; the rectified 3.1 kHz sine keeps its harmonics
// and loses its aliases. Containers below the host rate (/2, /4): a note
// keeps its pitch, level and onset, notes and gates inside land on the
// first inner sample at or after them, bad rates are refused with a
// message, and no block allocates.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/build_dir.h"
#include "qx_vst/engine/values/engine_types.h"
#include "shell/block_player.h"
#include "shell/shell_rig.h"
#include "shell/wave_road.h"
#include "support/counting_allocator.h"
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


class Packed
{
public:
    Packed(int32_t rate, int32_t setting, bool rectify) : Packed(Project(rate, setting, rectify)) {}
    explicit Packed(const std::vector<uint8_t>& project)
    {
        static int counter = 0;
        path = (fs::temp_directory_path() /
                ("qx_oversampler_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".so"))
                   .string();
        qx::pack::PackProject(qx::test::RuntimeLibrary(), project, path);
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
void ExpectInnerVoicesOfEveryOuterVoicePlayEveryNoteAtItsTime(const Packed& packed, int earliest, int latest)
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

namespace {

// The demo voice (Midi to CV -> Oscillator -> VCA <- ADSR) in a container at
// `rate` (0: Off) with filter `setting` (0: none written).
std::vector<uint8_t> DemoVoiceProject(int32_t rate, int32_t setting)
{
    ProjectBuilder p;
    const int k = p.container(0);
    auto [midiOuter, midiInner] = p.boundary(k, IN, MIDI);
    auto [audioOuter, audioInner] = p.boundary(k, OUT, AUDIO);
    p.connect(p.plug(AddDemoVoice(p, k, midiInner), 2), audioInner);
    p.connect(p.boundary(0, IN, MIDI).second, midiOuter);
    p.connect(audioOuter, p.boundary(0, OUT, AUDIO).second);
    if (rate != 0)
        p.hostControlParameter(k, 23, L"Oversampling/Rate", rate, -32, 32);
    if (setting != 0)
        p.hostControlParameter(k, 24, L"Oversampling/Filter", setting, 1, 1024);
    ProjectFileHeader header;
    header.pluginId = L"QxOd";
    return WriteProjectFile(header, p);
}

int Onset(const std::vector<float>& v, float threshold = 1e-3f)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (std::fabs(v[i]) > threshold)
            return (int)i;
    return -1;
}

} // namespace

TEST(ShellOversampler, BelowTheHostRateANoteKeepsItsPitchLevelAndOnset)
{
    const int64_t at = 4 * 512 + 37;
    const std::vector<MidiAt> note = {Note(at, 0x90, 69)};
    const std::vector<float> plain = Packed(DemoVoiceProject(0, 0)).play(note, 1.5);
    ASSERT_FALSE(plain.empty());
    const int plainOnset = Onset(plain);
    ASSERT_GE(plainOnset, at);
    const std::vector<float> reference(plain.begin() + 22050, plain.begin() + 22050 + 44100);
    for (auto [rate, setting] : {std::pair{-2, 0}, {-4, 9}})
    {
        SCOPED_TRACE("rate " + std::to_string(rate));
        const int32_t f = -rate;
        const std::vector<float> out = Packed(DemoVoiceProject(rate, setting)).play(note, 1.5);
        ASSERT_EQ(out.size(), plain.size());
        const std::vector<float> second(out.begin() + 22050, out.begin() + 22050 + 44100);
        EXPECT_NEAR(RisingCrossings(second), 440, 1);
        EXPECT_NEAR(20.0 * std::log10(Rms(second) / Rms(reference)), 0.0, 1.0);
        // Later by the note's rounding to the inner grid (up to f - 1), the
        // note source's gate delay (3 inner samples) and the filters' delay.
        const int onset = Onset(out);
        std::printf("/%d: onset %+d samples after the plain one\n", f, onset - plainOnset);
        EXPECT_GE(onset, plainOnset);
        EXPECT_LE(onset, plainOnset + 8 * f);
    }
}

namespace {

// Midi to CV -> "Trigger to MIDI" inside a container at `rate`, its MIDI
// back to the host: each note the host sends comes back when the gate rose
// inside.
std::vector<uint8_t> GateToMidiProject(int32_t rate)
{
    ProjectBuilder p;
    const int k = p.container(0);
    auto [midiOuter, midiInner] = p.boundary(k, IN, MIDI);
    auto [backOuter, backInner] = p.boundary(k, OUT, MIDI);
    const int cv = p.add(L"Midi to CV", MidiToCvPins(), k);
    const int trig = p.add(L"Trigger to MIDI",
                           {{IN, AUDIO, L"0"},
                            {IN, AUDIO, L"5"},
                            {IN, AUDIO, L"5"},
                            {IN, qx::DT_ENUM, L"0"},
                            {OUT, MIDI, L""},
                            {IN, qx::DT_ENUM, L"0"}},
                           k);
    p.connect(midiInner, p.plug(cv, 0));
    p.wire(cv, 3, trig, 0);
    p.wire(cv, 4, trig, 1);
    p.connect(p.plug(trig, 4), backInner);
    p.connect(p.boundary(0, IN, MIDI).second, midiOuter);
    p.connect(backOuter, p.boundary(0, OUT, MIDI).second);
    if (rate != 0)
        p.hostControlParameter(k, 23, L"Oversampling/Rate", rate, -32, 32);
    ProjectFileHeader header;
    header.pluginId = L"QxOg";
    return WriteProjectFile(header, p);
}

} // namespace

TEST(ShellOversampler, BelowTheHostRateNotesAndGatesLandOnTheFirstInnerSampleAtOrAfterThem)
{
    // Inner sample i is taken at outer time f x i (the graph starts at 0):
    // a note at T reaches the inner Midi to CV at ceil(T / f), whose gate
    // rises 3 inner samples later; Trigger to MIDI's note goes out at that
    // inner sample's own outer time. Notes at every remainder, one across
    // a host block; the plain and the x4 container for comparison (x4: 3
    // inner samples are less than one outer one).
    for (int32_t rate : {0, 4, -2, -4})
    {
        SCOPED_TRACE("rate " + std::to_string(rate));
        auto back = [rate](int64_t T) -> int64_t {
            if (rate == 0)
                return T + 3;
            if (rate > 0)
                return (rate * T + 3) / rate;
            const int64_t f = -rate;
            return f * ((T + f - 1) / f + 3);
        };
        const Packed packed(GateToMidiProject(rate));
        std::vector<MidiAt> events;
        std::vector<std::pair<int64_t, uint8_t>> want; // sample, status
        const int64_t on[] = {1000, 1201, 1402, 1603, 254 + 2 * 256, 3000};
        for (size_t n = 0; n < std::size(on); ++n)
        {
            const int64_t off = on[n] + 100 + (int64_t)n;
            events.push_back(Note(on[n], 0x90, 60 + (int)n));
            events.push_back(Note(off, 0x80, 60 + (int)n));
            want.push_back({back(on[n]), 0x90});
            want.push_back({back(off), 0x80});
        }
        std::sort(want.begin(), want.end());
        HostedPlugin plugin;
        ASSERT_TRUE(plugin.load(packed.path)) << plugin.error();
        RenderSettings settings{kRate, 256, 0.1};
        RenderBlocks(plugin, events, settings, [](const float* const*, int32_t, int32_t) {});
        const auto& got = plugin.midiFromPlugin;
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k)
        {
            EXPECT_EQ(got[k].sample, want[k].first) << k;
            ASSERT_FALSE(got[k].bytes.empty());
            EXPECT_EQ(got[k].bytes[0], want[k].second) << k;
        }
    }
}

TEST(ShellOversampler, RatesThatCannotDivideAreRefusedWithAMessageAndSilence)
{
    for (int32_t rate : {-1, -33, (int32_t)INT32_MIN})
    {
        SCOPED_TRACE(rate);
        ProjectBuilder p;
        const int k = p.container(0);
        auto [midiOuter, midiInner] = p.boundary(k, IN, MIDI);
        auto [audioOuter, audioInner] = p.boundary(k, OUT, AUDIO);
        p.connect(p.plug(AddDemoVoice(p, k, midiInner), 2), audioInner);
        p.connect(p.boundary(0, IN, MIDI).second, midiOuter);
        p.connect(audioOuter, p.boundary(0, OUT, AUDIO).second);
        p.hostControlParameter(k, 23, L"Oversampling/Rate", rate, INT32_MIN, 32);
        ProjectFileHeader header;
        header.pluginId = L"QxOb";
        const wave_road::Packed packed(WriteProjectFile(header, p), "qx_os_bad");
        std::vector<float> out;
        std::string said;
        {
            wave_road::StderrCapture err(packed.dir / "stderr.txt");
            HostedPlugin plugin;
            ASSERT_TRUE(plugin.load(packed.plugin)) << plugin.error();
            out = Render(plugin, {Note(100, 0x90, 69)}, RenderSettings{kRate, 512, 0.25})[0];
            plugin.unload();
            said = err.finish();
        }
        ASSERT_FALSE(out.empty());
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
        EXPECT_NE(said.find("asks for an oversampling rate of " + std::to_string(rate)), std::string::npos)
            << said;
    }
}

namespace {

// The host's audio through a container at `rate` that passes it on.
std::vector<uint8_t> EffectProject(int32_t rate, int32_t setting)
{
    ProjectBuilder p;
    const int k = p.container(0);
    auto [inOuter, inInner] = p.boundary(k, IN, AUDIO);
    auto [outOuter, outInner] = p.boundary(k, OUT, AUDIO);
    p.connect(inInner, outInner);
    p.connect(p.boundary(0, IN, AUDIO).second, inOuter);
    p.connect(outOuter, p.boundary(0, OUT, AUDIO).second);
    p.hostControlParameter(k, 23, L"Oversampling/Rate", rate, -32, 32);
    p.hostControlParameter(k, 24, L"Oversampling/Filter", setting, 1, 1024);
    ProjectFileHeader header;
    header.pluginId = L"QxOe";
    return WriteProjectFile(header, p);
}

} // namespace

TEST(ShellOversampler, BelowTheHostRateNoBlockAllocatesFromTheFirstOn)
{
    // A /2 synth played from its first block: notes in the first, more notes
    // than voices, releases, and the voices falling silent and static. A /4
    // effect (the sinc filters) fed a tone that stops, so that its filters
    // settle and go static.
    struct Case
    {
        const char* name;
        std::vector<uint8_t> project;
        bool effect;
    };
    for (const Case& c :
         {Case{"/2 synth", DemoVoiceProject(-2, 0), false}, Case{"/4 effect", EffectProject(-4, 32), true},
          Case{"/3 effect", EffectProject(-3, 5), true}})
    {
        SCOPED_TRACE(c.name);
        const Packed packed(c.project);
        HostedPlugin host;
        host.sampleRate = kRate;
        host.blockSize = 256;
        ASSERT_TRUE(host.load(packed.path)) << host.error();
        HostEvents first, more, release;
        for (int k = 0; k < 8; ++k)
            first.note(k * 9, 0x90, (uint8_t)(48 + k), 100);
        for (int k = 0; k < 8; ++k)
            more.note(k * 31, 0x90, (uint8_t)(60 + k), 100);
        for (int k = 0; k < 16; ++k)
            release.note(k * 11, 0x80, (uint8_t)(k < 8 ? 48 + k : 52 + k), 0);
        VstEvents* blocks[3] = {first.get(), more.get(), release.get()};
        host.dispatch(effSetSampleRate, 0, 0, nullptr, (float)kRate);
        host.dispatch(effSetBlockSize, 0, 256);
        host.dispatch(effMainsChanged, 0, 1);
        host.dispatch(effStartProcess);
        long allocations = -1;
        float peak = 0.0f, last = 1.0f;
        std::thread audio([&] {
            std::vector<float> inL(256), inR(256), l(256), r(256);
            float* ins[2] = {inL.data(), inR.data()};
            float* outs[2] = {l.data(), r.data()};
            AEffect* e = host.effect();
            AllocationCounter counter;
            for (int b = 0; b < 400; ++b)
            {
                for (int i = 0; i < 256; ++i)
                    inL[(size_t)i] = inR[(size_t)i] =
                        c.effect && b < 100 ? 0.5f * std::sin(0.1f * (float)(b * 256 + i)) : 0.0f;
                if (b == 0 || b == 20 || b == 60)
                    e->dispatcher(e, effProcessEvents, 0, 0, blocks[b == 0 ? 0 : b == 20 ? 1 : 2], 0.0f);
                e->processReplacing(e, ins, outs, 256);
                for (float x : l)
                    peak = std::max(peak, std::fabs(x));
                last = std::fabs(l[255]);
            }
            allocations = counter.count();
        });
        audio.join();
        host.dispatch(effStopProcess);
        host.dispatch(effMainsChanged, 0, 0);
        host.unload();
        EXPECT_EQ(allocations, 0);
        EXPECT_GT(peak, 0.05f) << "it sounds";
        EXPECT_LT(last, 1e-4f) << "and ends";
    }
}

TEST(ShellOversampler, InnerClonesRunTogetherAndRenderBitForBitAsApart)
{
    // The demo voice inside x4: six notes struck together, so that the
    // inner envelopes' clones ramp in the same slices, and six more at odd
    // samples, so that clones join and leave the common calls; host blocks
    // steady and changing per call.
    const Packed packed(DemoVoiceProject(4, 4));
    std::vector<NoteAt> notes;
    for (int v = 0; v < 6; ++v)
    {
        notes.push_back({0, 0x90, (uint8_t)(48 + 3 * v), 100});
        notes.push_back({(int64_t)(20000 + 777 * v), 0x80, (uint8_t)(48 + 3 * v), 0});
        notes.push_back({(int64_t)(30001 + 313 * v), 0x90, (uint8_t)(60 + 2 * v), 90});
    }
    for (const std::vector<int32_t>& blocks : {std::vector<int32_t>{512}, {1, 7, 4096, 333, 64}})
    {
        SCOPED_TRACE(blocks.size());
        const int64_t total = 50000;
        const Played together = Play(packed.path, nullptr, notes, blocks, total);
        const Played apart = Play(packed.path, "QX_RUN_CLONES_APART", notes, blocks, total);
        ASSERT_EQ(together.left.size(), (size_t)total);
        EXPECT_GT(Peak(together.left), 0.1f) << "it sounds";
        EXPECT_TRUE(SameBits(together.left, apart.left))
            << "first difference at sample " << FirstDifference(together.left, apart.left);
        EXPECT_EQ(together.allocations, 0);
    }
}
