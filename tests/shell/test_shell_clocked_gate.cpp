// A clocked, gated patch played through the packed plug-in's entry: a slow
// pulse from "Oscillator" clocks a two-step "Step Counter" whose first "Out"
// gates a "1 KHz Tone" through "Multiply"; a "Slider" whose stored parameter
// value is 3 V sets the level through "Level Adj", into "VST Output".
// Written as a project, packed into a copy of the runtime and rendered by
// the host core. The pulse and the tone go out on two more channels, so the
// test reads the clock edges from the very samples the counter saw.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/build_dir.h"
#include "qx_vst/engine/description/interface_object.h"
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
                  ENUM = qx::DT_ENUM, BOOL = qx::DT_BOOL, FLOAT = qx::DT_FLOAT, TEXT = qx::DT_TEXT;
constexpr float kSliderVolts = 3.0f;

std::vector<uint8_t> Project()
{
    ProjectBuilder p;
    // 0 V: 440 Hz five octaves down, 13.75 Hz; a pulse of equal halves.
    const int clock =
        p.add(L"Oscillator", {{IN, AUDIO, L"0"}, {IN, AUDIO, L"0"}, {IN, ENUM, L"4"}, {OUT, AUDIO, L""}});
    // Clock, Reset, two copies of the auto-duplicating "Out" and the spare.
    const int counter =
        p.add(L"Step Counter",
              {{IN, AUDIO, L""}, {IN, AUDIO, L""}, {OUT, AUDIO, L""}, {OUT, AUDIO, L""}, {OUT, AUDIO, L""}});
    for (int k = 2; k <= 4; ++k)
    {
        ProjectBuilder::Plug& q = p.plugs[(size_t)p.plug(counter, k)];
        q.pin.pinId = 2;
        q.pin.flags = qx::IO_AUTODUPLICATE;
    }
    const int tone = p.add(L"1 KHz Tone", {{OUT, AUDIO, L""}});
    const int gate = p.add(L"Multiply", {{IN, AUDIO, L"8"}, {IN, AUDIO, L"8"}, {OUT, AUDIO, L"0"}});
    const int level = p.add(L"Level Adj", {{IN, AUDIO, L"8"}, {IN, AUDIO, L"8"}, {OUT, AUDIO, L"0"}});
    const int slider = p.add(L"Slider", SliderPins());
    p.bindParameter(slider, 12, L"Level", kSliderVolts, 0.0f, 10.0f);
    p.wire(clock, 3, counter, 0);
    p.wire(tone, 0, gate, 0);
    p.wire(counter, 2, gate, 1);
    p.wire(gate, 2, level, 0);
    p.wire(slider, 6, level, 1);
    // Step 1's output ends in a scope: wired, so it is a copy of its own.
    const int sink = p.add(L"Scope", {{IN, AUDIO, L"0"}, {IN, AUDIO, L"0"}});
    p.wire(counter, 3, sink, 0);
    p.connect(p.plug(level, 2), p.boundary(0, OUT, AUDIO).second);
    p.connect(p.plug(clock, 3), p.boundary(0, OUT, AUDIO).second);
    p.connect(p.plug(tone, 0), p.boundary(0, OUT, AUDIO).second);
    ProjectFileHeader header;
    header.pluginId = L"QxCg";
    return WriteProjectFile(header, p);
}


std::vector<std::vector<float>> Play(double seconds)
{
    const std::string path =
        (fs::temp_directory_path() / ("qx_clocked_gate_" + std::to_string(::getpid()) + ".so")).string();
    qx::pack::PackProject(qx::test::RuntimeLibrary(), Project(), path);
    std::vector<std::vector<float>> out;
    {
        HostedPlugin plugin;
        EXPECT_TRUE(plugin.load(path)) << plugin.error();
        if (plugin.effect())
            out = Render(plugin, {}, RenderSettings{kRate, 512, seconds});
    }
    fs::remove(path);
    return out;
}

} // namespace

TEST(ShellClockedGate, TheToneSwitchesAtTheClockEdgesToTheSampleAtTheSlidersLevel)
{
    const std::vector<std::vector<float>> s = Play(1.0);
    ASSERT_EQ(s.size(), 3u);
    const std::vector<float>& y = s[0];
    const std::vector<float>& pulse = s[1];
    const std::vector<float>& tone = s[2];
    ASSERT_EQ(y.size(), (size_t)kRate);

    // Rising clock edges by the logic levels: above 1/3 high, below 1/6 low,
    // low before the first sample. Each edge moves the two-step counter on;
    // "Out" 0 is high on even counts.
    std::vector<size_t> edges;
    bool high = false;
    for (size_t i = 0; i < pulse.size(); ++i)
    {
        if (!high && pulse[i] > 0.33333334f)
        {
            high = true;
            edges.push_back(i);
        }
        else if (high && pulse[i] < 0.16666667f)
            high = false;
    }
    // 13.75 Hz for a second.
    ASSERT_GE(edges.size(), 13u);
    ASSERT_LE(edges.size(), 15u);

    // Gate at 5 V, slider at 3 V: tone x 10 x 0.5 x 0.3.
    const float gain = 10.0f * 0.5f * (kSliderVolts * 0.1f);
    size_t e = 0, sounding = 0;
    for (size_t i = 0; i < y.size(); ++i)
    {
        while (e < edges.size() && edges[e] <= i)
            ++e;
        const bool open = e % 2 == 0;
        const float want = open ? tone[i] * gain : 0.0f;
        ASSERT_NEAR(y[i], want, 1e-6f) << "sample " << i << " after " << e << " edges";
        if (open && tone[i] != 0.0f)
        {
            ASSERT_NE(y[i], 0.0f) << i;
            ++sounding;
        }
    }
    EXPECT_GT(sounding, y.size() / 3);
    // To the sample: the last sample before each edge and the edge's own
    // sample belong to different gate states wherever the tone is not silent.
    for (size_t k = 0; k < edges.size(); ++k)
    {
        const size_t at = edges[k];
        if (at == 0)
            continue;
        const bool opens = (k + 1) % 2 == 0;
        EXPECT_EQ(y[at - 1] == 0.0f, opens || tone[at - 1] == 0.0f) << "edge at " << at;
        EXPECT_EQ(y[at] == 0.0f, !opens || tone[at] == 0.0f) << "edge at " << at;
    }
    // The peak at the slider's level: 1.5 x the tone's.
    double peakY = 0.0, peakTone = 0.0;
    for (size_t i = 0; i < y.size(); ++i)
    {
        peakY = std::max(peakY, (double)std::fabs(y[i]));
        peakTone = std::max(peakTone, (double)std::fabs(tone[i]));
    }
    EXPECT_GT(peakTone, 0.1);
    EXPECT_NEAR(peakY, peakTone * gain, 1e-6);
}
