// Gates and counters generated from a written project whose auto-duplicated
// plugs number 0, 1 and 1000: a "Step Counter" with that many "Out" copies,
// each wired to one "Input" copy of an "OR Gate", beside a "Shift Register"
// into a "NOT Gate" and a "Binary Counter", clocked from the host's input.
#include <gtest/gtest.h>

#include <algorithm>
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
constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE;
constexpr int32_t kBlock = 512;
constexpr float T = 0.5f;

// Copy k of an auto-duplicating pin: the pin's id and flags.
void MakeCopy(ProjectBuilder& p, int module, int plug, int32_t pinId, uint32_t flags)
{
    ProjectBuilder::Plug& q = p.plugs[(size_t)p.plug(module, plug)];
    q.pin.pinId = pinId;
    q.pin.flags = flags;
}

// Host outputs: 0 the OR, 1 NOT(shift B1), 2 binary B0, 3 the last step (with copies).
ProjectBuilder Project(int copies)
{
    ProjectBuilder p;
    std::vector<BuilderPin> stepPins{{IN, AUDIO, L""}, {IN, AUDIO, L""}};
    std::vector<BuilderPin> orPins{{OUT, AUDIO, L""}};
    for (int k = 0; k < copies; ++k)
    {
        stepPins.push_back({OUT, AUDIO, L""});
        orPins.push_back({IN, AUDIO, L""});
    }
    const int step = p.add(L"Step Counter", stepPins);
    const int gate = p.add(L"OR Gate", orPins);
    for (int k = 0; k < copies; ++k)
    {
        MakeCopy(p, step, 2 + k, 2, 0x8);
        MakeCopy(p, gate, 1 + k, 1, 0x49);
        p.wire(step, 2 + k, gate, 1 + k);
    }
    std::vector<BuilderPin> shiftPins{{IN, AUDIO, L""}, {IN, AUDIO, L""}, {IN, AUDIO, L""}};
    std::vector<BuilderPin> binPins{{IN, AUDIO, L""}, {IN, AUDIO, L""}};
    for (int k = 0; k < 10; ++k)
        shiftPins.push_back({OUT, AUDIO, L""});
    for (int k = 0; k < 8; ++k)
        binPins.push_back({OUT, AUDIO, L""});
    const int shift = p.add(L"Shift Register", shiftPins);
    const int bin = p.add(L"Binary Counter", binPins);
    const int inverter = p.add(L"NOT Gate", {{IN, AUDIO, L"0"}, {OUT, AUDIO, L""}});

    const int clock = p.boundary(0, IN, AUDIO).second;
    const int data = p.boundary(0, IN, AUDIO).second;
    p.connect(clock, p.plug(step, 0));
    p.connect(clock, p.plug(shift, 0));
    p.connect(clock, p.plug(bin, 0));
    p.connect(data, p.plug(shift, 1));
    p.wire(shift, 4, inverter, 0); // B1
    p.connect(p.plug(gate, 0), p.boundary(0, OUT, AUDIO).second);
    p.connect(p.plug(inverter, 1), p.boundary(0, OUT, AUDIO).second);
    p.connect(p.plug(bin, 2), p.boundary(0, OUT, AUDIO).second);
    if (copies > 0)
        p.connect(p.plug(step, 2 + copies - 1), p.boundary(0, OUT, AUDIO).second);
    return p;
}

struct Played : LoadedProject
{
    int copies;
    explicit Played(int n) : LoadedProject(Project(n).bytes(kVersion), kVersion, 44100.0f, kBlock), copies(n)
    {
        Generate();
    }
    ug_base* dsp(const std::wstring& id)
    {
        for (CDocOb* c : root->getChildren())
            if (auto* m = dynamic_cast<CUG*>(c); m && m->getName() == id)
                return m->getDspObject();
        return nullptr;
    }
    std::vector<std::vector<float>> play(std::vector<float> clock, std::vector<float> data, int outputs)
    {
        const size_t n = clock.size();
        std::vector<std::vector<float>> out((size_t)outputs, std::vector<float>(n, -1.0f));
        std::vector<std::vector<float>> in = {std::move(clock), std::move(data)};
        Play(out, in, n, kBlock);
        return out;
    }
};

// 5 V pulses of 10 samples at 100, 150, 200, ...
std::vector<float> Clock(int edges)
{
    std::vector<float> c((size_t)(100 + 50 * edges + 100), 0.0f);
    for (int k = 0; k < edges; ++k)
        std::fill_n(c.begin() + 100 + 50 * k, 10, T);
    return c;
}

} // namespace

TEST(LogicCountersProject, AutoDuplicatedPlugsNumbering0And1And1000BuildAndRun)
{
    for (int copies : {0, 1, 1000})
    {
        SCOPED_TRACE(copies);
        Played p(copies);
        ASSERT_TRUE(p.shell.in && p.shell.out);
        ug_base* step = p.dsp(L"Step Counter");
        ug_base* gate = p.dsp(L"OR Gate");
        ASSERT_NE(step, nullptr);
        ASSERT_NE(gate, nullptr);
        EXPECT_EQ(step->plugs.size(), (size_t)(2 + copies)) << "one Out plug per wired copy";
        EXPECT_EQ(gate->plugs.size(), (size_t)(1 + copies));

        const int edges = copies == 1000 ? 1000 : 8;
        std::vector<float> clock = Clock(edges);
        std::vector<float> data(clock.size(), 0.0f);
        std::fill_n(data.begin(), 120, T); // high for the first clock only
        const auto out = p.play(clock, data, copies ? 4 : 3);

        // Exactly one step is high: the OR of all of them stays 5 V, also on
        // the samples where one step falls as the next rises.
        const float orLevel = copies ? T : 0.0f;
        EXPECT_EQ(std::count(out[0].begin(), out[0].end(), orLevel), (long)out[0].size());

        // Shift B1 is high between the second and third clocks, inverted.
        EXPECT_EQ(out[1][149], T);
        EXPECT_EQ(out[1][150], 0.0f);
        EXPECT_EQ(out[1][199], 0.0f);
        EXPECT_EQ(out[1][200], T);
        // Binary B0 toggles at each edge, to the sample.
        EXPECT_EQ(out[2][99], 0.0f);
        EXPECT_EQ(out[2][100], T);
        EXPECT_EQ(out[2][149], T);
        EXPECT_EQ(out[2][150], 0.0f);

        if (copies == 1)
        {
            EXPECT_EQ(std::count(out[3].begin(), out[3].end(), T), (long)out[3].size());
        }
        if (copies == 1000)
        {
            // The last step is high from the 999th edge to the 1000th.
            const size_t rise = 100 + 50 * 998, fall = 100 + 50 * 999;
            EXPECT_EQ(out[3][rise - 1], 0.0f);
            EXPECT_EQ(out[3][rise], T);
            EXPECT_EQ(out[3][fall - 1], T);
            EXPECT_EQ(out[3][fall], 0.0f);
            EXPECT_EQ(std::count(out[3].begin(), out[3].end(), T), 50);
        }
    }
}
