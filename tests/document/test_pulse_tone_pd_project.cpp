// "Monostable", "Sample and Hold", "random", "1 KHz Tone" and "Phase Dist
// Osc" in one written project, generated into a graph from the file's pin
// defaults and wires and played through the host's buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "support/activate_root.h"
#include "support/project_builder.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kVersion = 120960;
constexpr float kRate = 44100.0f;
constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE, ENUM = DT_ENUM, BOOL = DT_BOOL;
constexpr size_t kLength = 44100;
enum Output
{
    PULSE,
    HELD,
    PD,
    RANDOM,
    TONE,
    OUTPUTS
};

// Host input 0 -> "Monostable" (its Pulse Length written as 0.1 V);
// the tone -> "Sample and Hold" "Audio", host input 1 -> its "Hold";
// "Phase Dist Osc" playing Dbl Sine at depth 0; "random"; the tone itself.
ProjectBuilder Project()
{
    ProjectBuilder p;
    const int mono = p.add(L"Monostable", {{IN, AUDIO, L"0"}, {IN, AUDIO, L"0.1"}, {OUT, AUDIO, L""}});
    const int hold = p.add(L"Sample and Hold", {{IN, AUDIO, L"8"}, {IN, AUDIO, L"8"}, {OUT, AUDIO, L"0"}});
    const int pd = p.add(L"Phase Dist Osc", {{IN, AUDIO, L"5"},
                                             {IN, AUDIO, L"0"},
                                             {OUT, AUDIO, L"0"},
                                             {IN, ENUM, L"3"},
                                             {IN, ENUM, L"-1"},
                                             {IN, ENUM, L"0"}});
    const int random = p.add(L"random", {{IN, BOOL, L"1"}, {OUT, AUDIO, L""}});
    const int tone = p.add(L"1 KHz Tone", {{OUT, AUDIO, L"0"}});
    const int in0 = p.boundary(0, IN, AUDIO).second;
    const int in1 = p.boundary(0, IN, AUDIO).second;
    p.connect(in0, p.plug(mono, 0));
    p.connect(in1, p.plug(hold, 1));
    p.wire(tone, 0, hold, 0);
    const int sources[OUTPUTS] = {p.plug(mono, 2), p.plug(hold, 2), p.plug(pd, 2), p.plug(random, 1),
                                  p.plug(tone, 0)};
    for (int s : sources)
        p.connect(s, p.boundary(0, OUT, AUDIO).second);
    return p;
}

struct Played : LoadedProject
{
    Played() : LoadedProject(Project().bytes(kVersion), kVersion, kRate, 512) { Generate(); }
    std::vector<std::vector<float>> play(std::vector<std::vector<float>> in)
    {
        std::vector<std::vector<float>> out(OUTPUTS, std::vector<float>(kLength, 0.0f));
        Play(out, in, kLength, 512);
        return out;
    }
};

double Magnitude(const std::vector<float>& y, double f)
{
    double re = 0, im = 0;
    for (size_t i = 0; i < y.size(); ++i)
    {
        const double w = 2.0 * std::numbers::pi * f * (double)i / kRate;
        re += y[i] * std::cos(w);
        im += y[i] * std::sin(w);
    }
    return 2.0 * std::sqrt(re * re + im * im) / (double)y.size();
}

} // namespace

TEST(PulseTonePdProject, EachModulePlaysFromTheWrittenProject)
{
    Played p;
    ASSERT_TRUE(p.shell.in && p.shell.out);
    int built = 0;
    for (CDocOb* c : p.root->getChildren())
        if (auto* m = dynamic_cast<CUG*>(c))
            built += m->getDspObject() != nullptr;
    EXPECT_GE(built, 5);

    std::vector<float> trigger(kLength, 0.0f), hold(kLength, -0.1f);
    std::fill(trigger.begin() + 1000, trigger.begin() + 1100, 0.5f);
    std::fill(hold.begin() + 2000, hold.end(), 0.1f);
    const auto out = p.play({trigger, hold});

    // A 441-sample pulse of 5 V from the host's rise (the written 0.1 V length).
    const auto& pulse = out[PULSE];
    EXPECT_EQ(std::count(pulse.begin(), pulse.end(), 0.5f), 441);
    EXPECT_EQ(pulse[999], 0.0f);
    EXPECT_EQ(pulse[1000], 0.5f);
    EXPECT_EQ(pulse[1440], 0.5f);
    EXPECT_EQ(pulse[1441], 0.0f);

    // The tone: first sample, level and pitch.
    const auto& tone = out[TONE];
    EXPECT_NEAR(tone[0], 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 / kRate), 1e-6);
    EXPECT_NEAR(Magnitude(tone, 1000.0), 0.5, 1e-3);

    // Held: the tone's sample where Hold rose, from then on.
    const auto& held = out[HELD];
    EXPECT_EQ(held[1999], 0.0f);
    EXPECT_EQ(held[2000], tone[2000]);
    EXPECT_EQ(held.back(), tone[2000]);

    // Dbl Sine at depth 0 from 5 V: 880 Hz, nothing at 440 Hz.
    const auto& pd = out[PD];
    EXPECT_NEAR(Magnitude(pd, 880.0), 0.5, 0.01);
    EXPECT_LT(Magnitude(pd, 440.0), 0.01);
    EXPECT_EQ(pd[0], 0.5f);

    // random: one value drawn at the start, held.
    const auto& r = out[RANDOM];
    EXPECT_GT(r.back(), 0.0f);
    EXPECT_LE(r.back(), 1.0f);
    EXPECT_EQ(r[1], r.back());
}
