// Debian's VST 2 plug-ins hosted inside a written project: packed into the
// runtime, played through its entry by qx_host (the tool for the synth, its
// core for the effects), measured from what comes out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "qx_vst/registry/vst_effect_wrapper.h"
#include "vst_hosting/packed_vst_project.h"
#include "vst_hosting/vst_double_rig.h"

namespace qx {
namespace {

using namespace test;
using namespace qx::host;

constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE, MIDI = DT_MIDI;
const char* const kKars = "/usr/lib/vst/Kars-vst.so";
const char* const kEq = "/usr/lib/vst/3BandEQ-vst.so";
const char* const kRoom = "/usr/lib/lxvst/DragonflyRoomReverb-vst.so";
const char* const kZynReverb = "/usr/lib/vst/ZynReverb.so";
const char* const kZynEcho = "/usr/lib/vst/ZynEcho.so";

void requirePeers(std::initializer_list<const char*> paths)
{
    for (const char* p : paths)
        ASSERT_TRUE(fs::exists(p)) << p << ": scripts/setup.sh installs the peers";
}

size_t firstSound(const std::vector<float>& s)
{
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] != 0.0f)
            return i;
    return s.size();
}

// qx_host PLUGIN OUT.wav --notes FILE: the channels of the WAV it writes.
std::vector<std::vector<float>> RenderWithTool(const std::string& plugin, const fs::path& dir,
                                               const std::string& notes, double seconds)
{
    const fs::path list = dir / "notes.txt";
    std::ofstream(list) << notes;
    const fs::path wav = dir / (fs::path(plugin).stem().string() + ".wav");
    const std::string command = BuildDir() + "/tools/qx_host '" + plugin + "' '" + wav.string() +
                                "' --notes '" + list.string() + "' --seconds " + std::to_string(seconds) +
                                " --rate 44100 --block 256 > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    double rate = 0;
    return fs::exists(wav) ? ReadWav(wav.string(), &rate) : std::vector<std::vector<float>>{};
}

// root MIDI -> the plug-in's MIDI In; its outputs -> the root's outputs.
std::vector<uint8_t> SynthProject(const char* library, int outputs)
{
    VstProject p;
    const int m = p.addPeer({library, 0, outputs, {}});
    p.builder.connect(p.builder.boundary(0, IN, MIDI).second, p.builder.plug(m, 0));
    for (int k = 0; k < outputs; ++k)
        p.builder.connect(p.audioOut(m, 0, k), p.builder.boundary(0, OUT, AUDIO).second);
    return p.bytes();
}

TEST(VstPackedPeers, KarsSoundsExactlyAtItsNotes)
{
    requirePeers({kKars});
    PackedPlugin packed(SynthProject(kKars, 1), "kars_patch");
    const std::string notes = "0.1 0.2 60\n0.6 0.2 67\n";
    const auto hosted = RenderWithTool(packed.path, packed.dir, notes, 1.2);
    const auto alone = RenderWithTool(kKars, packed.dir, notes, 1.2);
    ASSERT_FALSE(hosted.empty());
    ASSERT_FALSE(alone.empty());
    const std::vector<float>& h = hosted[0];
    const std::vector<float>& a = alone[0];
    ASSERT_EQ(h.size(), a.size());
    const size_t noteOn = 4410;
    // Silence until the note, sound from its very sample (as the plug-in alone).
    EXPECT_EQ(firstSound(h), firstSound(a));
    EXPECT_GE(firstSound(h), noteOn);
    EXPECT_LT(firstSound(h), noteOn + 64);
    // Both notes sound, as loud as the plug-in alone plays them.
    for (size_t start : {noteOn, size_t(0.6 * 44100)})
    {
        const double level = Rms(h, start, start + 4410), reference = Rms(a, start, start + 4410);
        EXPECT_GT(level, 0.01) << start;
        // Its strings are excited by noise of its own: one instance plays a
        // note up to twice as loud as another.
        EXPECT_GT(level / reference, 1 / 2.5) << start;
        EXPECT_LT(level / reference, 2.5) << start;
    }
    // Between the notes it rings down, not on.
    EXPECT_LT(Rms(h, size_t(0.55 * 44100), size_t(0.6 * 44100)), Rms(h, noteOn, noteOn + 4410));
}

// The effect's state as archived: the plug-in's own counts and program
// names with the values it has, then `set` applied.
VstPluginRecord FittingState(const char* library, const std::vector<std::pair<std::wstring, float>>& set)
{
    RecordingOwner owner;
    VstEffectWrapper w(&owner);
    VstPluginRecord r;
    EXPECT_FALSE(w.Load(std::wstring(library, library + std::strlen(library))));
    r.uniqueId = w.getUniqueId();
    r.parameterCount = w.getParameterCount();
    r.currentProgram = w.getProgram();
    r.programNames = w.getProgramNames();
    EXPECT_FALSE(w.programsAreChunks()) << "the parameter form is written here";
    std::vector<float> values;
    for (int32_t i = 0; i < r.parameterCount; ++i)
    {
        float v = w.getParameter(i);
        for (const auto& [name, value] : set)
            if (w.getParameterName(i) == name)
                v = value;
        values.push_back(v);
    }
    r.values.assign(r.programNames.size(), values);
    return r;
}

// root inputs -> the effect -> root outputs, two channels.
std::vector<uint8_t> EffectProject(const char* library, const VstPluginRecord& state)
{
    VstProject p;
    const int m = p.addPeer({library, 2, 2, state});
    for (int k = 0; k < 2; ++k)
    {
        p.builder.connect(p.builder.boundary(0, IN, AUDIO).second, p.audioIn(m, k));
        p.builder.connect(p.audioOut(m, 2, k), p.builder.boundary(0, OUT, AUDIO).second);
    }
    return p.bytes();
}

std::vector<std::vector<float>> RenderEffect(const std::string& plugin, const std::vector<float>& input,
                                             double seconds)
{
    HostedPlugin host;
    EXPECT_TRUE(host.load(plugin)) << host.error();
    if (!host.effect())
        return {};
    const std::vector<std::vector<float>> in{input};
    RenderSettings settings{44100.0, 256, seconds};
    settings.input = &in;
    return Render(host, {}, settings);
}

TEST(VstPackedPeers, ThreeBandEqWithItsLowBandDownCutsLowsAndPassesHighs)
{
    requirePeers({kEq});
    // The archived state puts "Low" (parameter 0) at its minimum.
    PackedPlugin packed(EffectProject(kEq, FittingState(kEq, {{L"Low", 0.0f}})), "eq_patch");
    for (const auto& [hz, passes] : {std::pair{100.0, false}, std::pair{5000.0, true}})
    {
        SCOPED_TRACE(hz);
        const std::vector<float> sine = Sine(hz, 44100.0, 1.0);
        const auto out = RenderEffect(packed.path, sine, 1.0);
        // The same setting on the plug-in alone.
        HostedPlugin alone;
        ASSERT_TRUE(alone.load(kEq));
        alone.effect()->setParameter(alone.effect(), 0, 0.0f);
        const std::vector<std::vector<float>> in{sine};
        RenderSettings settings{44100.0, 256, 1.0};
        settings.input = &in;
        const double reference = Rms(Render(alone, {}, settings)[0], 22050) / Rms(sine, 22050);
        ASSERT_EQ(out.size(), 2u);
        for (const auto& channel : out)
        {
            const double ratio = Rms(channel, 22050) / Rms(sine, 22050);
            EXPECT_NEAR(ratio, reference, 0.05);
            if (passes)
                EXPECT_NEAR(ratio, 1.0, 0.1);
            else
                EXPECT_LT(ratio, 0.5); // 100 Hz sits near the low band's edge (220 Hz)
        }
    }
}

TEST(VstPackedPeers, RoomReverbTailDecaysOnBothChannels)
{
    requirePeers({kRoom});
    PackedPlugin packed(EffectProject(kRoom, {}), "room_patch");
    std::vector<float> burst = Sine(440.0, 44100.0, 0.1);
    burst.resize(44100 * 3, 0.0f);
    const auto out = RenderEffect(packed.path, burst, 3.0);
    ASSERT_EQ(out.size(), 2u);
    for (const auto& channel : out)
    {
        const double early = Rms(channel, 6615, 13230); // 0.15 .. 0.3 s, after the burst
        const double late = Rms(channel, 66150, 88200); // 1.5 .. 2 s
        EXPECT_GT(early, 1e-4);
        EXPECT_LT(late, early * 0.5);
    }
    EXPECT_NE(out[0], out[1]) << "a stereo tail";
}

TEST(VstPackedPeers, ZynEchoAndZynReverbInOnePatchBothSound)
{
    requirePeers({kZynEcho, kZynReverb});
    // input -> ZynEcho -> left out; input -> ZynReverb -> right out.
    VstProject p;
    const int echo = p.addPeer({kZynEcho, 2, 2, {}});
    const int reverb = p.addPeer({kZynReverb, 2, 2, {}});
    const int in = p.builder.boundary(0, IN, AUDIO).second;
    for (int m : {echo, reverb})
        for (int k = 0; k < 2; ++k)
            p.builder.connect(in, p.audioIn(m, k));
    p.builder.connect(p.audioOut(echo, 2, 0), p.builder.boundary(0, OUT, AUDIO).second);
    p.builder.connect(p.audioOut(reverb, 2, 0), p.builder.boundary(0, OUT, AUDIO).second);
    PackedPlugin packed(p.bytes(), "zyn_patch");
    std::vector<float> burst = Sine(440.0, 44100.0, 0.05);
    burst.resize(44100 * 2, 0.0f);
    const auto out = RenderEffect(packed.path, burst, 2.0);
    ASSERT_EQ(out.size(), 2u);
    for (const auto& channel : out)
        EXPECT_GT(Rms(channel, 4410, 44100), 1e-4) << "sound after the burst has ended";
}

} // namespace
} // namespace qx
