// A project carrying two module libraries of the older interface: the
// system's "kq_SAMPLERATE.qxm" and a test library whose gain module scales
// its signal by kq_SAMPLERATE's output / 100000. The test project writer
// embeds both, the project is packed into a copy of the runtime, and the
// plug-in plays it through its entry at two rates: the libraries are
// written into the plug-in's data folder, registered from there and run.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"
#include "support/project_builder.h"
#include "shell/packed_plugin.h"
#include "tools/qx_host_core.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;

namespace
{

constexpr int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE, MIDI = qx::DT_MIDI,
                  FLOAT = qx::DT_FLOAT;

std::vector<uint8_t> FileBytes(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// MIDI -> Midi to CV -> saw Oscillator -> VCA <- ADSR -> output; with
// `gain` the VCA goes through the library's gain, driven by the rate module
// unless `rateWired` is false (the gain's rate input is left open). The two
// library modules are stored as CPlugin2 records (as the editor makes them
// for libraries exporting makeModule) or, with plainRecords, as CUG records.
std::vector<uint8_t> SynthProject(bool gain, bool rateWired = true, bool plainRecords = true)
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
    ProjectFileHeader h;
    h.pluginId = L"QxS2";
    if (!gain)
    {
        p.connect(p.plug(vca, 2), p.boundary(0, OUT, AUDIO).second);
        return WriteProjectFile(h, p);
    }
    const char* cls = plainRecords ? "CUG" : "CPlugin2";
    const int rate = p.add(L"kq_SAMPLERATE", {{OUT, FLOAT, L""}}, 0, cls);
    const int g = p.add(L"QX Sdk2 Gain", {{IN, AUDIO, L""}, {IN, FLOAT, L""}, {OUT, AUDIO, L""}}, 0, cls);
    if (!plainRecords)
        for (int m : {rate, g})
            p.modules[(size_t)m].tail = [](ProjectWriter& w) {
                for (int32_t v : {0, 0, 60, 40}) // the panel rectangle
                    w.archive() << v;
            };
    p.wire(vca, 2, g, 0);
    if (rateWired)
        p.wire(rate, 0, g, 1);
    p.connect(p.plug(g, 2), p.boundary(0, OUT, AUDIO).second);
    h.embeddedFiles.push_back(
        {L"kq_SAMPLERATE.qxm", FileBytes(fs::path(QX_QXM_DIR) / "kq_SAMPLERATE.qxm")});
    h.embeddedFiles.push_back(
        {L"qx_test_sdk2.qxm", FileBytes(fs::path(QX_SDK2_TEST_DIR) / "qx_test_sdk2.qxm")});
    return WriteProjectFile(h, p);
}

class Packed : public PackedPlugin
{
public:
    explicit Packed(const std::vector<uint8_t>& project) : PackedPlugin(project, "sdk2") {}
    // `notes` notes from A3 up, all held from 0.05 s to 0.45 s.
    std::vector<float> render(double rate, int notes = 1) const
    {
        std::vector<MidiAt> played;
        for (int k = 0; k < notes; ++k)
        {
            MidiAt on;
            on.seconds = 0.05;
            on.bytes[0] = 0x90;
            on.bytes[1] = (uint8_t)(57 + k);
            on.bytes[2] = 100;
            MidiAt off = on;
            off.seconds = 0.45;
            off.bytes[0] = 0x80;
            played.push_back(on);
            played.push_back(off);
        }
        return PackedPlugin::render(played, RenderSettings{rate, 512, 0.6});
    }
};

} // namespace

TEST(ShellSdk2, SampleRateLibraryScalesTheLibraryGainAtEachRate)
{
    for (double rate : {44100.0, 48000.0})
    {
        SCOPED_TRACE(rate);
        Packed plain(SynthProject(false));
        Packed scaled(SynthProject(true));
        const std::vector<float> a = plain.render(rate);
        const std::vector<float> b = scaled.render(rate);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_GT(Rms(a), 0.01) << "the synth plays";
        EXPECT_NEAR(Rms(b) / Rms(a), rate / 100000.0, 0.002);
        EXPECT_TRUE(fs::exists(scaled.dir / "sdk2" / "kq_SAMPLERATE.qxm"))
            << "the library was written into the plug-in's data folder";
    }
}

TEST(ShellSdk2, MoreNotesThanVoicesKeepTheLevelAndAnOpenRateInputSilencesTheGain)
{
    Packed plain(SynthProject(false));
    Packed scaled(SynthProject(true));
    // Twelve notes on eight voices: every voice plays through the library gain.
    const std::vector<float> a = plain.render(44100.0, 12);
    const std::vector<float> b = scaled.render(44100.0, 12);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(Rms(a), 0.01);
    EXPECT_NEAR(Rms(b) / Rms(a), 0.441, 0.002);
    // The rate input left open reads 0: the gain is 0.
    Packed open(SynthProject(true, false));
    const std::vector<float> c = open.render(44100.0);
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(Rms(c), 0.0);
}

TEST(ShellSdk2, ModulesStoredAsCPlugin2RecordsPlayTheSame)
{
    Packed plain(SynthProject(false));
    Packed scaled(SynthProject(true, true, false));
    const std::vector<float> a = plain.render(48000.0);
    const std::vector<float> b = scaled.render(48000.0);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(Rms(a), 0.01);
    EXPECT_NEAR(Rms(b) / Rms(a), 0.48, 0.002);
}
