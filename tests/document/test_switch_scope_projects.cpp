// "Switch (1->Many)", "Switch (Many->1)" and "Scope" generated from written
// projects: the host's input goes out through copy k of the first switch's
// auto-duplicated output, into copy k of the second's input, and back to the
// host, with 0, 1 or 1000 copies wired; both ends also meet a scope.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "qx_vst/modules/control/ug_switch.h"
#include "qx_vst/registry/module_info.h"
#include "support/activate_root.h"
#include "support/project_builder.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kVersion = 120960;
constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE, ENUM = DT_ENUM;
// Thirty host blocks of 100 samples, so each case also crosses block boundaries.
constexpr size_t kLength = 3000;
constexpr int32_t kHostBlock = 100;

// Plugs k of each switch copy its auto-duplicating pin 2; one more unwired
// copy is the spare the document keeps.
void MarkCopies(ProjectBuilder& p, int module, int copies)
{
    // The inclusive bound marks copies + 1 plugs, so with 0 copies plug 2 is still marked. Those
    // plugs must already exist, so this runs after the module is added.
    for (int k = 0; k <= copies; ++k)
    {
        ProjectBuilder::Plug& q = p.plugs[(size_t)p.plug(module, 2 + k)];
        q.pin.pinId = 2;
        q.pin.flags = IO_AUTORENAME | IO_AUTODUPLICATE | IO_VARIABLE_COUNT;
    }
}

// choiceA and choiceB are the default texts of pin 0 on the first and second switch. Both switches
// have two fixed pins before the copies, so copy k is plug 2 + k on either one.
std::vector<uint8_t> Project(int copies, const std::wstring& choiceA, const std::wstring& choiceB)
{
    ProjectBuilder p;
    std::vector<BuilderPin> one = {{IN, ENUM, choiceA}, {IN, AUDIO, L"0"}};
    std::vector<BuilderPin> many = {{IN, ENUM, choiceB}, {OUT, AUDIO, L""}};
    for (int k = 0; k <= copies; ++k)
    {
        one.push_back({OUT, AUDIO, L""});
        many.push_back({IN, AUDIO, L""});
    }
    const int a = p.add(L"Switch (1->Many)", one);
    const int b = p.add(L"Switch (Many->1)", many);
    MarkCopies(p, a, copies);
    MarkCopies(p, b, copies);
    // Stops one short of the loop that adds the pins, which leaves the last pair unwired.
    for (int k = 0; k < copies; ++k)
        p.wire(a, 2 + k, b, 2 + k);
    const int scope = p.add(L"Scope", {{IN, AUDIO, L"0"}, {IN, AUDIO, L"0"}});
    // Kept in a variable because the same host input feeds both the first switch and the scope.
    const int in = p.boundary(0, IN, AUDIO).second;
    p.connect(in, p.plug(a, 1));
    p.connect(in, p.plug(scope, 0));
    p.wire(b, 1, scope, 1);
    p.connect(p.plug(b, 1), p.boundary(0, OUT, AUDIO).second);
    return p.bytes(kVersion);
}

// Construction only loads the project. The caller has to generate the graph and start the master
// before play().
struct Played : LoadedProject
{
    explicit Played(const std::vector<uint8_t>& bytes) : LoadedProject(bytes, kVersion, 44100.0f, kHostBlock)
    {
    }
    std::vector<float> play(const std::vector<float>& x)
    {
        // The output is prefilled with -1, a value no case expects (the input starts at -0.999),
        // so a sample that is never written fails the comparison.
        std::vector<std::vector<float>> in = {x}, out = {std::vector<float>(kLength, -1.0f)};
        Play(out, in, kLength, kHostBlock);
        return out[0];
    }
};

} // namespace

TEST(SwitchScopeProject, CopiesNumberingZeroOneOrAThousandBuildAndRoute)
{
    struct Case
    {
        int copies;
        const wchar_t* choiceA;
        const wchar_t* choiceB;
        bool passes; // the host's input comes back
    };
    // Signal is expected only where both choices land on the same copy, with out-of-range choices
    // held to the nearest one: -3 and 7 both mean copy 0 of 1, and 999 and 2000 both mean copy 999
    // of 1000. Choices 5 and 6 are both valid but differ, so the output is silent.
    const std::vector<Case> cases = {
        {0, L"0", L"0", false},       {1, L"0", L"0", true},         {1, L"-3", L"7", true},
        {1000, L"637", L"637", true}, {1000, L"999", L"2000", true}, {1000, L"5", L"6", false},
        {1000, L"-1", L"0", true},
    };
    // A ramp from -0.999 to about 2 gives neighbouring samples different values, so a shifted or
    // repeated block shows up.
    std::vector<float> x(kLength);
    for (size_t i = 0; i < kLength; ++i)
        x[i] = 0.001f * (float)(i + 1) - 1.0f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.copies << " copies, choices "
                                        << std::string(c.choiceA, c.choiceA + wcslen(c.choiceA)) << " and "
                                        << std::string(c.choiceB, c.choiceB + wcslen(c.choiceB)));
        Played p(Project(c.copies, c.choiceA, c.choiceB));
        ASSERT_NE(GenerateDspGraph(*p.root, *p.master), nullptr);
        p.master->Start();
        p.master->setRunning(true);
        ASSERT_TRUE(p.shell.in && p.shell.out);
        // Counted at open: one plug per wired copy, the spare none.
        int switches = 0, scopes = 0;
        for (CDocOb* ch : p.root->getChildren())
        {
            auto* m = dynamic_cast<CUG*>(ch);
            ug_base* d = m ? m->getDspObject() : nullptr;
            if (!d)
                continue; // the boundary's "IO Mod"
            if (auto* s = dynamic_cast<ug_switch*>(d))
            {
                ++switches;
                // The two fixed pins plus the wired copies: 2 plugs for 0 copies, 1002 for 1000.
                EXPECT_EQ(s->plugs.size(), (size_t)(2 + c.copies));
            }
            else if (auto* s2 = dynamic_cast<ug_switch2*>(d))
            {
                ++switches;
                EXPECT_EQ(s2->plugs.size(), (size_t)(2 + c.copies));
            }
            else if (m->getDescription() && m->getDescription()->getId() == L"Scope")
                ++scopes;
        }
        EXPECT_EQ(switches, 2);
        EXPECT_EQ(scopes, 1);
        const std::vector<float> y = p.play(x);
        // The comparison is exact from sample 0, so any delay, fade or gain error in the route
        // fails. A mismatch ends the whole test, including the cases still to come.
        for (size_t i = 0; i < kLength; ++i)
            ASSERT_EQ(y[i], c.passes ? x[i] : 0.0f) << i;
    }
}
