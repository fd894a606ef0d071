// "Phase Dist Osc" played from MIDI through the packed plug-in's entry:
// Midi to CV -> "Phase Dist Osc" -> VCA (gated) -> VST Output, written as a
// project, packed into a copy of the runtime and rendered by the host core.
// Saw and Square alternating per cycle repeat every second cycle, so half
// the note's frequency sounds; with Wave2 "None" it does not.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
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

std::vector<uint8_t> Project(const wchar_t* wave2)
{
    ProjectBuilder p;
    const int cv = p.add(L"Midi to CV", MidiToCvPins());
    // Saw, then Wave2, at the default 5 V depth.
    const int pd = p.add(L"Phase Dist Osc", {{IN, AUDIO, L"5"},
                                             {IN, AUDIO, L"5"},
                                             {OUT, AUDIO, L""},
                                             {IN, ENUM, L"0"},
                                             {IN, ENUM, wave2},
                                             {IN, ENUM, L"0"}});
    const int vca = p.add(L"VCA", VcaPins());
    p.connect(p.boundary(0, IN, MIDI).second, p.plug(cv, 0));
    p.wire(cv, 4, pd, 0);  // pitch
    p.wire(cv, 3, vca, 1); // gate as volume
    p.wire(pd, 2, vca, 0);
    p.connect(p.plug(vca, 2), p.boundary(0, OUT, AUDIO).second);
    ProjectFileHeader header;
    header.pluginId = L"QxPd";
    return WriteProjectFile(header, p);
}


// Packs the project, plays key 57 (220 Hz) from 0.1 s for 1 s, returns the left channel.
std::vector<float> Play(const wchar_t* wave2)
{
    const std::string path =
        (fs::temp_directory_path() / ("qx_phase_dist_" + std::to_string(::getpid()) + ".so")).string();
    qx::pack::PackProject(qx::test::RuntimeLibrary(), Project(wave2), path);
    std::vector<float> left;
    {
        HostedPlugin plugin;
        EXPECT_TRUE(plugin.load(path)) << plugin.error();
        if (plugin.effect())
        {
            MidiAt on, off;
            on.seconds = 0.1;
            on.bytes[0] = 0x90;
            on.bytes[1] = 57;
            on.bytes[2] = 100;
            off = on;
            off.seconds = 1.1;
            off.bytes[0] = 0x80;
            left = Render(plugin, {on, off}, RenderSettings{kRate, 512, 1.2})[0];
        }
    }
    fs::remove(path);
    return left;
}

double Magnitude(const std::vector<float>& s, size_t from, size_t n, double f)
{
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (double)i / (double)(n - 1));
        sum += w * (double)s[from + i] * std::polar(1.0, -2.0 * M_PI * f * (double)i / kRate);
    }
    return std::abs(sum) * 4.0 / (double)n; // a sine's amplitude
}

} // namespace

TEST(ShellPhaseDistOsc, AlternatingWavesSoundHalfTheNotesFrequency)
{
    const std::vector<float> alternating = Play(L"1"), single = Play(L"-1");
    ASSERT_FALSE(alternating.empty());
    ASSERT_FALSE(single.empty());
    // Silent before the note, sounding after it.
    const size_t note = (size_t)(0.1 * kRate);
    for (const auto* s : {&alternating, &single})
    {
        for (size_t i = 0; i < note; ++i)
            ASSERT_EQ((*s)[i], 0.0f) << i;
        float peak = 0.0f;
        for (float x : *s)
            peak = std::max(peak, std::fabs(x));
        EXPECT_GT(peak, 0.3f);
        EXPECT_LE(peak, 1.0f);
    }
    const size_t from = note + 4410, n = 32768;
    const double fundamentalA = Magnitude(alternating, from, n, 220.0);
    const double fundamentalS = Magnitude(single, from, n, 220.0);
    EXPECT_GT(fundamentalA, 0.05);
    EXPECT_GT(fundamentalS, 0.05);
    // Every second cycle differs: 110 Hz and its odd multiples sound.
    EXPECT_GT(Magnitude(alternating, from, n, 110.0), 0.2 * fundamentalA);
    EXPECT_LT(Magnitude(single, from, n, 110.0), 0.01 * fundamentalS);
    EXPECT_LT(Magnitude(single, from, n, 330.0), 0.01 * fundamentalS);
}
