// "Trigger to MIDI" played through the packed plug-in's entry: the host's
// notes reach "Midi to CV", whose Gate and Pitch drive "Trigger to MIDI",
// whose MIDI goes out of the "VST Output" back to the host. Written as a
// project, packed into a copy of the runtime and rendered by the host core
// with idle called between blocks, as a host's GUI thread does. Midi to CV's
// gate rises 3 samples after its note, so every message reaches the host 3
// samples after the note it answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/build_dir.h"
#include "qx_vst/engine/values/engine_types.h"
#include "support/project_builder.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE, MIDI = qx::DT_MIDI,
                  ENUM = qx::DT_ENUM;
// Midi to CV's gate rises (and falls) this many samples after its note.
constexpr int64_t kGateLatency = 3;

std::vector<uint8_t> Project()
{
    ProjectBuilder p;
    const int cv = p.add(L"Midi to CV", MidiToCvPins());
    // Gate, Pitch, Velocity 5 V, Channel "1", MIDI Out, 1 Volt/Octave.
    const int trig = p.add(L"Trigger to MIDI", {{IN, AUDIO, L"0"},
                                                {IN, AUDIO, L"5"},
                                                {IN, AUDIO, L"5"},
                                                {IN, ENUM, L"0"},
                                                {OUT, MIDI, L""},
                                                {IN, ENUM, L"0"}});
    p.connect(p.boundary(0, IN, MIDI).second, p.plug(cv, 0));
    p.wire(cv, 3, trig, 0); // gate
    p.wire(cv, 4, trig, 1); // pitch
    p.connect(p.plug(trig, 4), p.boundary(0, OUT, MIDI).second);
    ProjectFileHeader header;
    header.pluginId = L"QxTm";
    return WriteProjectFile(header, p);
}


MidiAt Note(double seconds, uint8_t status, uint8_t key, uint8_t velocity)
{
    MidiAt m;
    m.seconds = seconds;
    m.bytes[0] = status;
    m.bytes[1] = key;
    m.bytes[2] = velocity;
    return m;
}

} // namespace

TEST(ShellTriggerToMidi, EachNoteComesBackThreeSamplesAfterItsSample)
{
    const std::string path =
        (fs::temp_directory_path() / ("qx_trigger_midi_" + std::to_string(::getpid()) + ".so")).string();
    qx::pack::PackProject(qx::test::RuntimeLibrary(), Project(), path);
    struct Sent
    {
        int64_t sample;
        std::vector<uint8_t> bytes;
    };
    // Sample positions chosen on and around the host's 256-sample blocks:
    // a note at 254 comes back in the next block.
    const int64_t on[3] = {1000, 254 + 2 * 256, 3000};
    const int64_t off[3] = {2000, 2500, 5000};
    const uint8_t keys[3] = {60, 72, 45};
    std::vector<MidiAt> events;
    std::vector<Sent> want;
    for (int k = 0; k < 3; ++k)
    {
        events.push_back(Note((double)on[k] / kRate, 0x90, keys[k], 100));
        events.push_back(Note((double)off[k] / kRate, 0x80, keys[k], 0));
        want.push_back({on[k] + kGateLatency, {0x90, keys[k], 63}});
        want.push_back({off[k] + kGateLatency, {0x80, keys[k], 0x40}});
    }
    std::sort(want.begin(), want.end(), [](const Sent& a, const Sent& b) { return a.sample < b.sample; });
    {
        HostedPlugin plugin;
        ASSERT_TRUE(plugin.load(path)) << plugin.error();
        RenderSettings settings{kRate, 256, 0.2};
        settings.idleBetweenBlocks = true;
        RenderBlocks(plugin, events, settings, [](const float* const*, int32_t, int32_t) {});
        const auto& got = plugin.midiFromPlugin;
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k)
        {
            EXPECT_FALSE(got[k].sysex) << k;
            EXPECT_EQ(got[k].sample, want[k].sample) << k;
            ASSERT_EQ(got[k].bytes.size(), 4u) << k;
            EXPECT_EQ(std::vector<uint8_t>(got[k].bytes.begin(), got[k].bytes.begin() + 3), want[k].bytes)
                << k;
        }
    }
    fs::remove(path);
}
