// The MIDI controllers, monitors, MIDI In/Out placeholders and the obsolete
// modules generated from written projects: host MIDI through "VST Input"
// moves a controller output to the host's output, the monitors print it, and
// a project holding "Switch_obs" and "Button" loads with its wires (MIDI
// ones included), warns twice and gives silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "qx_vst/modules/control/ug_midi_controllers.h"
#include "qx_vst/modules/control/ug_midi_in_out.h"
#include "qx_vst/modules/control/ug_midi_monitor.h"
#include "qx_vst/modules/control/ug_obsolete.h"
#include "support/activate_root.h"
#include "support/project_builder.h"

using namespace qx;
using namespace qx::test;

namespace {

// Writes small projects, loads and generates them, plays blocks of 100 samples and checks the
// results in two places: the host's output buffers, and the shell's toGui stream, which Texts
// decodes. Pins are wired by index, so the pin tables must keep their order. Generation has to
// succeed before Find or play is used, because Find looks for DSP objects and play sends its MIDI
// through shell.in.
constexpr int32_t kVersion = 120960;
constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE, MIDI = DT_MIDI, ENUM = DT_ENUM,
                  BOOL = DT_BOOL, DOUBLE = DT_DOUBLE;
constexpr int32_t kHostBlock = 100;

// Six inputs come first, so the audio outputs are pins 6 to 11. Only the text of pin 2 varies
// between callers.
std::vector<BuilderPin> ControllersPins(const wchar_t* type1)
{
    std::vector<BuilderPin> pins = {{IN, MIDI, L""},  {IN, ENUM, L"-1"}, {IN, ENUM, type1},
                                    {IN, ENUM, L"2"}, {IN, ENUM, L"3"},  {IN, ENUM, L"4"}};
    for (int k = 0; k < 6; ++k)
        pins.push_back({OUT, AUDIO, L""});
    return pins;
}

std::vector<BuilderPin> MonitorPins()
{
    return {{IN, MIDI, L""},  {IN, ENUM, L"-1"}, {IN, AUDIO, L"0"}, {OUT, AUDIO, L""}, {IN, DOUBLE, L"0"},
            {IN, BOOL, L"1"}, {IN, BOOL, L"0"},  {IN, ENUM, L"2"},  {IN, BOOL, L"0"},  {IN, BOOL, L"0"}};
}

std::vector<BuilderPin> ButtonPins()
{
    return {{IN, ENUM, L"-1"}, {IN, MIDI, L"0"},   {OUT, MIDI, L""},  {IN, ENUM, L"11"},
            {IN, BOOL, L"0"},  {IN, ENUM, L"0"},   {OUT, AUDIO, L""}, {OUT, AUDIO, L""},
            {IN, AUDIO, L"0"}, {IN, AUDIO, L"10"}, {IN, BOOL, L"0"}};
}

// Searches the root's direct children only, not the inside of sub-containers. A module with no DSP
// object, or one of another class, fails the cast and is skipped, so the size of the result tells
// how many were really generated.
template <class T> std::vector<T*> Find(CContainer& root)
{
    std::vector<T*> found;
    for (CDocOb* ch : root.getChildren())
        if (auto* m = dynamic_cast<CUG*>(ch))
            if (auto* d = dynamic_cast<T*>(m->getDspObject()))
                found.push_back(d);
    return found;
}

// Walks the byte stream record by record: a word for the handle, one for the message id, one for
// the payload's length in bytes, then the payload. A text payload starts with its character count,
// followed by two-byte characters, so "Sound ON" takes 4 + 2 * 8 = 20 bytes. The handle counts
// only when anyHandle is false.
std::vector<std::string> Texts(const VectorStream& s, int32_t id, int32_t handle = 0, bool anyHandle = true)
{
    std::vector<std::string> texts;
    // The step uses the record's own length, so records with other ids are passed over whole. An
    // empty stream, or a tail too short for a header, ends the loop.
    for (size_t at = 0; at + 12 <= s.bytes.size(); at += 12 + (size_t)s.wordAt(at + 8))
    {
        if (s.wordAt(at + 4) != id || (!anyHandle && s.wordAt(at) != handle))
            continue;
        std::string t;
        for (int32_t k = 0, n = s.wordAt(at + 12); k < n; ++k)
        {
            char16_t u;
            std::memcpy(&u, s.bytes.data() + at + 16 + 2 * k, 2);
            // Keeps the low byte only, which is enough for the ASCII texts compared here.
            t.push_back((char)u);
        }
        texts.push_back(t);
    }
    return texts;
}

// One message of any MIDI kind. The time t is in samples from the start of play and goes to
// TransmitMidi unchanged, so it fits a graph whose clock still stands at 0.
struct MidiNote
{
    int64_t t;
    std::vector<uint8_t> bytes;
};

struct Played : LoadedProject
{
    explicit Played(const std::vector<uint8_t>& bytes) : LoadedProject(bytes, kVersion, 44100.0f, kHostBlock)
    {
    }
    bool generate() { return Generate() && shell.in && shell.out; }
    // Two host outputs; the MIDI goes in ahead of the block holding it.
    std::vector<std::vector<float>> play(size_t length, const std::vector<float>& input,
                                         const std::vector<MidiNote>& midi)
    {
        // Filled with -1 so that a sample the graph never writes cannot pass for silence.
        std::vector<std::vector<float>> out(2, std::vector<float>(length, -1.0f));
        std::vector<std::vector<float>> in = {input};
        // Pads a short input with zeros, so an empty one plays silence.
        in[0].resize(length, 0.0f);
        // The range is half open, so a message is sent with one block only: t = 150 goes out when
        // done is 100, and t = 500 when done is 500, not 400.
        Play(out, in, length, kHostBlock, [&](size_t done) {
            for (const MidiNote& m : midi)
                if (m.t >= (int64_t)done && m.t < (int64_t)(done + kHostBlock))
                    shell.in->midiOut.TransmitMidi(m.t, m.bytes.data(), (int32_t)m.bytes.size());
        });
        return out;
    }
};

} // namespace

TEST(MidiModulesProject, ControllerRampsToTheHostAndTheMonitorsPrintIt)
{
    ProjectBuilder p;
    const int cc = p.add(L"Controllers", ControllersPins(L"7"));
    const int mm = p.add(L"MIDI Monitor", {{IN, MIDI, L""}, {IN, ENUM, L"-1"}});
    const int mon = p.add(L"Monitor", MonitorPins());
    const int min = p.add(L"MIDI In", {{OUT, MIDI, L""}});
    const int mout = p.add(L"MIDI Out", {{IN, MIDI, L"0"}});
    const int midi = p.boundary(0, IN, MIDI).second;
    p.connect(midi, p.plug(cc, 0));
    p.connect(midi, p.plug(mm, 0));
    p.connect(midi, p.plug(mout, 0));
    p.wire(min, 0, mout, 0);
    p.wire(cc, ug_midi_controllers::kController1, mon, ug_monitor::kSignalIn);
    // Controller 1 reaches the host directly on channel 0 and through the Monitor on channel 1.
    // The order of these two boundary calls sets the channels, and the checks expect the same
    // samples on both, so the Monitor may add no delay.
    p.connect(p.plug(cc, ug_midi_controllers::kController1), p.boundary(0, OUT, AUDIO).second);
    p.connect(p.plug(mon, ug_monitor::kSignalOut), p.boundary(0, OUT, AUDIO).second);

    Played g(p.bytes(kVersion));
    ASSERT_TRUE(g.generate());
    ASSERT_EQ(Find<ug_midi_controllers>(*g.root).size(), 1u);
    ASSERT_EQ(Find<ug_midi_in>(*g.root).size(), 1u);
    ASSERT_EQ(Find<ug_midi_out>(*g.root).size(), 1u);
    ASSERT_EQ(Find<ug_monitor>(*g.root).size(), 1u);
    const auto monitors = Find<ug_midi_monitor>(*g.root);
    ASSERT_EQ(monitors.size(), 1u);

    // Both messages share sample 150. Controller 7 drives the measured output; controller 8 on the
    // second MIDI channel gives the monitor another line to print.
    const auto out = g.play(3000, {}, {{150, {0xB0, 7, 127}}, {150, {0xB1, 8, 5}}});
    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE(c == 0 ? "Controllers" : "through Monitor");
        EXPECT_EQ(out[c][149], 0.0f);
        // The rise from 0 to 1 takes 735 steps, a sixtieth of a second at 44100 Hz. The first step
        // is already heard at sample 150, 734/735 at sample 883 and exactly 1 at 884.
        EXPECT_NEAR(out[c][150], 1.0f / 735.0f, 1e-6);
        EXPECT_NEAR(out[c][150 + 733], 734.0f / 735.0f, 1e-5);
        EXPECT_EQ(out[c][150 + 734], 1.0f);
        EXPECT_EQ(out[c][2999], 1.0f);
    }
    // Filtering by handle keeps other modules' prints out. The order matters too: the start text
    // comes first, then the messages as sent, with channels counted from 1 and values padded to
    // three places.
    EXPECT_EQ(Texts(g.shell.toGui, FourCC("prnt"), monitors[0]->handle, false),
              (std::vector<std::string>{"Sound ON", "C1 CC7:127 - Volume\n", "C2 CC8:  5 - Balance\n"}));
    EXPECT_TRUE(Texts(g.shell.toGui, FourCC("mbox")).empty());
}

TEST(MidiModulesProject, ObsoleteModulesLoadWithTheirWiresWarnAndGiveSilence)
{
    ProjectBuilder p;
    const int sw = p.add(L"Switch_obs", {{IN, ENUM, L"0"},
                                         {IN, AUDIO, L""},
                                         {OUT, AUDIO, L""},
                                         {OUT, AUDIO, L""},
                                         {OUT, AUDIO, L""},
                                         {OUT, AUDIO, L""}});
    const int button = p.add(L"Button", ButtonPins());
    const int mm = p.add(L"MIDI Monitor", {{IN, MIDI, L""}, {IN, ENUM, L"-1"}});
    p.connect(p.boundary(0, IN, AUDIO).second, p.plug(sw, 1));
    p.connect(p.boundary(0, IN, MIDI).second, p.plug(button, ug_obs_UPushButton::kMidiIn));
    p.wire(button, ug_obs_UPushButton::kMidiOut, mm, 0);
    p.connect(p.plug(button, ug_obs_UPushButton::kMidiOut), p.boundary(0, OUT, MIDI).second);
    p.connect(p.plug(sw, 2), p.boundary(0, OUT, AUDIO).second);
    p.connect(p.plug(button, ug_obs_UPushButton::kSignalOut), p.boundary(0, OUT, AUDIO).second);

    Played g(p.bytes(kVersion));
    ASSERT_TRUE(g.generate());
    const auto switches = Find<ug_obs_USwitch_v1>(*g.root);
    const auto buttons = Find<ug_obs_UPushButton>(*g.root);
    ASSERT_EQ(switches.size(), 1u);
    ASSERT_EQ(buttons.size(), 1u);
    // Every plug is there and the wires reached the DSP, the MIDI ones too.
    ASSERT_EQ(switches[0]->plugs.size(), 6u);
    ASSERT_EQ(buttons[0]->plugs.size(), 11u);
    EXPECT_TRUE(switches[0]->plugs[1]->isConnected());
    EXPECT_FALSE(switches[0]->plugs[2]->connections.empty());
    EXPECT_TRUE(buttons[0]->plugs[ug_obs_UPushButton::kMidiIn]->isConnected());
    // Two wires leave this plug: one to the monitor, one to the host's MIDI output.
    EXPECT_EQ(buttons[0]->plugs[ug_obs_UPushButton::kMidiOut]->connections.size(), 2u);
    EXPECT_FALSE(buttons[0]->plugs[ug_obs_UPushButton::kSignalOut]->connections.empty());

    // The input climbs from 0.25 to about 0.45 and is never zero, so any signal leaking through
    // the switch would show in the output.
    std::vector<float> x(2000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.25f + 0.0001f * (float)i;
    const auto out = g.play(2000, x, {{10, {0x90, 60, 100}}, {500, {0xB0, 11, 127}}});
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < 2000; ++i)
            ASSERT_EQ(out[c][i], 0.0f) << "output " << c << " at " << i;
    // Handles are ignored here because both modules' boxes are wanted.
    std::vector<std::string> boxes = Texts(g.shell.toGui, FourCC("mbox"));
    std::sort(boxes.begin(), boxes.end()); // in the graph's open order
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         "Button :  This patch contains an obsolete module, it will be disabled",
                         "Switch_obs :  This patch contains an obsolete module, it will be disabled"}));
    // Nothing came out of the button's MIDI output.
    const auto monitors = Find<ug_midi_monitor>(*g.root);
    ASSERT_EQ(monitors.size(), 1u);
    // The monitor listens to the button's MIDI output, so a note or controller passed on would add
    // a line after "Sound ON".
    EXPECT_EQ(Texts(g.shell.toGui, FourCC("prnt"), monitors[0]->handle, false),
              (std::vector<std::string>{"Sound ON"}));
}
