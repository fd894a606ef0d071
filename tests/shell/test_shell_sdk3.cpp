// A project carrying a newer-interface module library: the test project
// writer embeds the library with its archived Module_Info3 record, the
// project is packed into a copy of the runtime, and the plug-in plays it
// through its entry. The library is written into the plug-in's data folder
// and loaded from there; its modules' effect is in the rendered sound.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"
#include "support/project_builder.h"
#include "shell/packed_plugin.h"
#include "shell/sdk3_project.h"
#include "tools/qx_host_core.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

constexpr int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE, MIDI = qx::DT_MIDI,
                  FLOAT = qx::DT_FLOAT, INT = qx::DT_INT;
constexpr double kRate = 44100.0;

LibraryModuleRecord SenderRecord() { return Sdk3Record(L"QX Test Sender", L"Test Sender"); }

// MIDI -> Midi to CV -> saw Oscillator -> VCA <- ADSR, then through the
// library's gain (when gain is given) to the output.
std::vector<uint8_t> SynthProject(const wchar_t* gain)
{
    ProjectBuilder p;
    const int cv = p.add(L"Midi to CV", MidiToCvPins());
    const int osc = p.add(L"Oscillator", OscillatorPins(L"1"));
    const int adsr = p.add(L"ADSR", AdsrPins());
    const int vca = p.add(L"VCA", VcaPins());
    p.connect(p.boundary(0, IN, MIDI).second, p.plug(cv, 0));
    p.wire(cv, 4, osc, 0);
    p.wire(cv, 3, adsr, 0);
    p.wire(adsr, 6, vca, 1);
    p.wire(osc, 3, vca, 0);
    if (!gain)
    {
        p.connect(p.plug(vca, 2), p.boundary(0, OUT, AUDIO).second);
        ProjectFileHeader h;
        h.pluginId = L"QxS3";
        return WriteProjectFile(h, p);
    }
    const int g = p.add(L"QX Test Gain", {{IN, AUDIO, L""}, {IN, FLOAT, gain}, {OUT, AUDIO, L""}});
    p.wire(vca, 2, g, 0);
    p.connect(p.plug(g, 2), p.boundary(0, OUT, AUDIO).second);
    return WriteProjectFile(Sdk3Header({Sdk3GainRecord()}), p);
}

// The sender's value into the gain's level at block-relative time `time`;
// the gain's input is a constant 5 V (0.5).
std::vector<uint8_t> StepProject(int time)
{
    ProjectBuilder p;
    const int s =
        p.add(L"QX Test Sender",
              {{IN, INT, std::to_wstring(time)}, {IN, FLOAT, L"0.25"}, {OUT, FLOAT, L""}, {OUT, AUDIO, L""}});
    const int g = p.add(L"QX Test Gain", {{IN, AUDIO, L"5"}, {IN, FLOAT, L"1"}, {OUT, AUDIO, L""}});
    p.wire(s, 2, g, 1);
    p.connect(p.plug(g, 2), p.boundary(0, OUT, AUDIO).second);
    return WriteProjectFile(Sdk3Header({Sdk3GainRecord(), SenderRecord()}), p);
}

// A packed plug-in in a folder of its own; its data folder lies beside it.
class Packed : public PackedPlugin
{
public:
    explicit Packed(const std::vector<uint8_t>& project) : PackedPlugin(project, "sdk3") {}
    std::vector<float> render(const std::vector<MidiAt>& notes, double seconds) const
    {
        return PackedPlugin::render(notes, RenderSettings{kRate, 512, seconds});
    }
};

std::vector<MidiAt> OneNote()
{
    MidiAt on, off;
    on.seconds = 0.05;
    on.bytes[0] = 0x90;
    on.bytes[1] = 57;
    on.bytes[2] = 100;
    off = on;
    off.seconds = 0.45;
    off.bytes[0] = 0x80;
    return {on, off};
}

} // namespace

TEST(ShellSdk3, LibraryGainHalvesTheRmsOfThePlayedNote)
{
    Packed plain(SynthProject(nullptr));
    Packed halved(SynthProject(L"0.5"));
    const std::vector<float> a = plain.render(OneNote(), 0.6);
    const std::vector<float> b = halved.render(OneNote(), 0.6);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(Rms(a), 0.01) << "the synth plays";
    EXPECT_NEAR(20.0 * std::log10(Rms(b) / Rms(a)), 20.0 * std::log10(0.5), 0.05);
    EXPECT_TRUE(fs::exists(halved.dir / "sdk3" / "qx_test_sdk3.qxm"))
        << "the library was written into the plug-in's data folder";
}

TEST(ShellSdk3, ValueSentAtBlockRelativeTimeChangesTheOutputAtThatSample)
{
    for (int time : {17, 0, 300})
    {
        SCOPED_TRACE(time);
        Packed step(StepProject(time));
        const std::vector<float> y = step.render({}, 0.05);
        ASSERT_GT(y.size(), 400u);
        for (int i = 0; i < time; ++i)
            ASSERT_FLOAT_EQ(y[(size_t)i], 0.5f) << "sample " << i;
        for (size_t i = (size_t)time; i < y.size(); ++i)
            ASSERT_FLOAT_EQ(y[i], 0.125f) << "sample " << i;
    }
}
