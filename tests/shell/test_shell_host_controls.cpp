// Module pins bound to host controls, in a written project packed into the
// runtime and played through its entry: a newer-interface module whose
// description binds its inputs to "Time/BPM", "HoldPedal" and "Bender"
// follows the host's tempo (changed by another host thread while it plays),
// controller 64 and the bend; in a 16-voice patch each voice's gain, bound
// to "Voice/Pitch", takes its own key's pitch. Bindings to host controls
// that do not exist are refused with a message and change nothing else.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"
#include "shell/packed_plugin.h"
#include "shell/sdk3_project.h"
#include "support/project_builder.h"
#include "tools/qx_host_core.h"

using namespace qx::host;
using namespace qx::test;

namespace {

constexpr int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE, MIDI = qx::DT_MIDI,
                  FLOAT = qx::DT_FLOAT;
constexpr double kRate = 44100.0;
constexpr int32_t kBlock = 256;
constexpr uint32_t kHostConnect = 0x200100;  // "hostConnect": bound, private
constexpr uint32_t kPerVoiceHost = 0x600100; // and "isPolyphonic"
constexpr int32_t kVoiceGate = 6, kVoicePitch = 7, kBender = 15, kTempo = 18;

// A pin bound to a host control by id, or (id -1) by its name alone, as
// projects of older versions name it.
PinRecord HostPin(int32_t pinId, const wchar_t* name, int32_t hostControl, uint32_t flags = kHostConnect)
{
    PinRecord p = Sdk3Pin(pinId, IN, FLOAT, name);
    p.flags = flags;
    p.hostControl = hostControl;
    return p;
}

// "QX Test Values" (or the same module as "QX Test Voice") with its four
// inputs described as given.
LibraryModuleRecord ValuesRecord(const wchar_t* id, std::vector<PinRecord> inputs)
{
    LibraryModuleRecord r;
    r.id = id;
    r.name = id;
    r.dspPins = std::move(inputs);
    for (int32_t k = 0; k < 4; ++k)
        r.dspPins.push_back(Sdk3Pin(4 + k, OUT, AUDIO, L"Out"));
    r.file = kSdk3Library;
    return r;
}

// The module with its first `outputs` outputs on host outputs, next in line;
// its four inputs' defaults as given.
void AddValues(ProjectBuilder& p, const wchar_t* id, int outputs,
               const std::array<const wchar_t*, 4>& defaults = {L"-1", L"-1", L"-1", L"-1"})
{
    const int v = p.add(id, {{IN, FLOAT, defaults[0]},
                             {IN, FLOAT, defaults[1]},
                             {IN, FLOAT, defaults[2]},
                             {IN, FLOAT, defaults[3]},
                             {OUT, AUDIO, L""},
                             {OUT, AUDIO, L""},
                             {OUT, AUDIO, L""},
                             {OUT, AUDIO, L""}});
    for (int k = 0; k < outputs; ++k)
        p.connect(p.plug(v, 4 + k), p.boundary(0, OUT, AUDIO).second);
}

// Outputs 0 to 2: tempo, hold pedal and bend as one module takes them.
// Outputs 3 and 4: "Voice/Gate" and "Voice/Pitch" summed over the 16 voices
// of a module that is the source of its container's voices and asks for
// all of them (flags 0x100024: "polyphonicSource" and "cloned"), so the
// host's notes reach it through the project's automator and parameters.
std::vector<uint8_t> HostControlsProject()
{
    ProjectBuilder p;
    AddValues(p, L"QX Test Values", 3);
    AddValues(p, L"QX Test Voice", 2);
    const int automator = p.add(L"QX Patch Automator", {{IN, qx::DT_ENUM, L"-1"}, {IN, MIDI, L""}});
    p.connect(p.boundary(0, IN, MIDI).second, p.plug(automator, 1));
    p.hostControlParameter(0, 21, L"Polyphony", 16, 1, 128);

    LibraryModuleRecord voice =
        ValuesRecord(L"QX Test Voice", {HostPin(0, L"Gate", kVoiceGate, kPerVoiceHost),
                                        HostPin(1, L"Pitch", kVoicePitch, kPerVoiceHost),
                                        Sdk3Pin(2, IN, FLOAT, L"Plain"), Sdk3Pin(3, IN, FLOAT, L"Plain")});
    voice.ugFlags = 0x100024;
    return WriteProjectFile(
        Sdk3Header(
            {ValuesRecord(L"QX Test Values", {HostPin(0, L"Tempo", kTempo), HostPin(1, L"HoldPedal", -1),
                                              HostPin(2, L"Bend", kBender), Sdk3Pin(3, IN, FLOAT, L"Plain")}),
             voice}),
        p);
}

MidiAt At(double seconds, uint8_t status, uint8_t a, uint8_t b)
{
    MidiAt m;
    m.seconds = seconds;
    m.bytes[0] = status;
    m.bytes[1] = a;
    m.bytes[2] = b;
    return m;
}

int64_t SampleAt(double seconds) { return (int64_t)std::llround(seconds * kRate); }

// "Voice/Pitch" of a key in the default tuning: 1 V per octave, 5 V at A 440.
float PitchOf(int key) { return (float)key / 12.0f - 0.75f; }

} // namespace

TEST(ShellHostControls, ModulesFollowTheHostsTempoPedalBendAndEachVoicesPitch)
{
    PackedPlugin packed(HostControlsProject(), "host_controls");
    HostedPlugin plugin;
    ASSERT_TRUE(plugin.load(packed.path)) << plugin.error();
    ASSERT_EQ(plugin.numOutputs(), 5);

    std::vector<MidiAt> events = {At(0.10, 0xB0, 64, 127), At(0.15, 0xE0, 0x7F, 0x7F), At(0.30, 0xB0, 64, 0),
                                  At(0.35, 0xE0, 0, 0)};
    constexpr int kVoices = 16;
    auto noteTime = [](int i) { return 0.40 + 0.02 * i; };
    for (int i = 0; i < kVoices; ++i)
        events.push_back(At(noteTime(i), 0x90, (uint8_t)(48 + i), 100));

    // The host's other thread moves the tempo while the audio thread renders.
    const std::vector<double> tempi = {120.0, 90.5, 133.25};
    std::atomic<int> blocksDone{0};
    std::thread transport([&] {
        for (int k = 1; k < (int)tempi.size(); ++k)
        {
            while (blocksDone.load() < 40 * k)
                std::this_thread::yield();
            plugin.setTempo(tempi[(size_t)k]);
        }
    });
    std::vector<std::vector<float>> out(5);
    std::vector<float> tempoPerBlock;
    RenderBlocks(plugin, events, RenderSettings{kRate, kBlock, 1.0, true},
                 [&](const float* const* channels, int32_t count, int32_t frames) {
                     for (int32_t c = 0; c < count && c < 5; ++c)
                         out[(size_t)c].insert(out[(size_t)c].end(), channels[c], channels[c] + frames);
                     tempoPerBlock.push_back(channels[0][frames - 1]);
                     ++blocksDone;
                 });
    transport.join();

    // Tempo: each block holds the tempo of its time-information request,
    // in the order the host set them, ending on the last.
    size_t next = 0;
    for (size_t b = 1; b < tempoPerBlock.size(); ++b)
    {
        while (next < tempi.size() && tempoPerBlock[b] != (float)tempi[next])
            ++next;
        ASSERT_LT(next, tempi.size()) << "block " << b << " holds " << tempoPerBlock[b];
    }
    EXPECT_EQ(next, tempi.size() - 1);
    EXPECT_FLOAT_EQ(tempoPerBlock.back(), 133.25f);

    // Controller 64 (0..10) and the bend (-1..1), from the sample they came.
    const std::vector<float>& pedal = out[1];
    const std::vector<float>& bend = out[2];
    EXPECT_FLOAT_EQ(pedal[(size_t)SampleAt(0.10) - 1], 0.0f);
    EXPECT_FLOAT_EQ(pedal[(size_t)SampleAt(0.10)], 10.0f);
    EXPECT_FLOAT_EQ(pedal[(size_t)SampleAt(0.30)], 0.0f);
    EXPECT_FLOAT_EQ(bend[(size_t)SampleAt(0.15)], 1.0f);
    EXPECT_FLOAT_EQ(bend[(size_t)SampleAt(0.35)], -1.0f);

    // Each new voice adds its gate (0..10) and exactly its own key's pitch.
    const std::vector<float>& gates = out[3];
    const std::vector<float>& pitches = out[4];
    float sum = 0.0f;
    for (int i = 0; i < kVoices; ++i)
    {
        SCOPED_TRACE("voice " + std::to_string(i + 1));
        sum += PitchOf(48 + i);
        const size_t at = (size_t)SampleAt(noteTime(i) + 0.01);
        EXPECT_NEAR(gates[at], 10.0f * (float)(i + 1), 1e-4);
        EXPECT_NEAR(pitches[at], sum, 1e-4);
    }
}

// Ids outside the host-control table, by number or by a name the table does
// not hold: the build says so and goes on, and the pins keep their defaults.
TEST(ShellHostControls, BindingsToHostControlsThatDoNotExistAreRefusedWithAMessage)
{
    ProjectBuilder p;
    AddValues(p, L"QX Test Values", 4, {L"0.5", L"1.5", L"2.5", L"3.5"});
    const std::vector<uint8_t> project = WriteProjectFile(
        Sdk3Header({ValuesRecord(L"QX Test Values", {HostPin(0, L"Far", 77), HostPin(1, L"Negative", -5),
                                                     HostPin(2, L"Nonsense", -1), HostPin(3, L"Gap", 13)})}),
        p);
    PackedPlugin packed(project, "host_controls_bad");
    HostedPlugin plugin;
    ASSERT_TRUE(plugin.load(packed.path)) << plugin.error();
    testing::internal::CaptureStderr();
    const std::vector<std::vector<float>> out = Render(plugin, {}, RenderSettings{kRate, kBlock, 0.1, true});
    // The messages wait for the plug-in's timer, which the host's idle calls drive.
    for (int k = 0; k < 4; ++k)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        plugin.dispatch(qx::vst2::effIdle);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(out.size(), 4u);
    const struct
    {
        const char* text;
        float value;
    } expected[] = {{"\"Far\" is bound to a host control that does not exist (77)", 0.5f},
                    {"\"Negative\" is bound to a host control that does not exist (-5)", 1.5f},
                    {"\"Nonsense\" is bound to a host control that does not exist (-1)", 2.5f},
                    {"\"Gap\" is bound to a host control that does not exist (13)", 3.5f}};
    for (size_t k = 0; k < 4; ++k)
    {
        SCOPED_TRACE(expected[k].text);
        EXPECT_NE(err.find(expected[k].text), std::string::npos) << err;
        EXPECT_FLOAT_EQ(out[k].back(), expected[k].value);
    }
}
