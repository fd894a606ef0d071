// A "List Entry" whose "Choice" picks an input of a "Switch (Many->1)",
// whose own list is made of the inputs wired to it: a written project
// packed into the runtime and played through the VST 2 entry. Taking the
// plug-in down removes the switch's inputs one by one, which tells the list
// again and again that its partner's items changed; none of that may reach
// the host that is letting the plug-in go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/values/engine_types.h"
#include "shell/packed_plugin.h"
#include "support/project_builder.h"
#include "tools/qx_host_core.h"

using namespace qx;
using namespace qx::host;
using namespace qx::test;

namespace {

constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE, ENUM = DT_ENUM, MIDI = DT_MIDI, BOOL = DT_BOOL;

std::vector<uint8_t> ListIntoSwitchProject()
{
    ProjectBuilder p;
    const int list = p.add(L"List Entry", ListEntryPins());
    p.modules[(size_t)list].name = L"Route";
    // Its parameter as the project stores it, with the list it was given
    // when it was wired: the second item.
    p.bindParameter(list, 9, L"Route", 1.0f, 0.0f, 1.0f);
    p.parameters.back().enumList = L"First=0,Second=1";
    p.parameters.back().parameterId = 0;
    p.plugs[(size_t)p.plug(list, 9)].pin.parameterId = 0;
    // The switch: "Choice", "Output", two wired copies of its auto-duplicated
    // input and the spare the document keeps.
    const int sw =
        p.add(L"Switch (Many->1)",
              {{IN, ENUM, L"0"}, {OUT, AUDIO, L""}, {IN, AUDIO, L""}, {IN, AUDIO, L""}, {IN, AUDIO, L""}});
    for (int k = 2; k <= 4; ++k)
    {
        ProjectBuilder::Plug& q = p.plugs[(size_t)p.plug(sw, k)];
        q.pin.pinId = 2;
        q.pin.flags = IO_AUTORENAME | IO_AUTODUPLICATE | IO_VARIABLE_COUNT;
    }
    p.wire(list, 6, sw, 0);
    for (int k = 0; k < 2; ++k)
    {
        const int osc = p.add(L"Oscillator", OscillatorPins(k == 0 ? L"0" : L"1"));
        p.wire(osc, 3, sw, 2 + k);
    }
    p.connect(p.plug(sw, 1), p.boundary(0, OUT, AUDIO).second);
    ProjectFileHeader h;
    h.pluginId = L"QxLs";
    return WriteProjectFile(h, p);
}

} // namespace

TEST(ShellListPartner, TakingThePluginDownTellsTheHostNothing)
{
    PackedPlugin packed(ListIntoSwitchProject(), "list_partner");
    HostedPlugin plugin;
    ASSERT_TRUE(plugin.load(packed.path)) << plugin.error();
    const int32_t route = plugin.parameterIndex("Route");
    ASSERT_GE(route, 0) << "the list's parameter is the host's";
    char display[256] = {};
    plugin.dispatch(vst2::effGetParamDisplay, route, 0, display);
    EXPECT_STREQ(display, "Second") << "loading keeps the list the project stored";
    const std::vector<std::vector<float>> out = Render(plugin, {}, RenderSettings{44100.0, 256, 0.2});
    ASSERT_FALSE(out.empty());
    float peak = 0.0f;
    for (float s : out[0])
        peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.1f) << "the chosen input sounds";
    const size_t before = plugin.automations().size();
    plugin.unload();
    EXPECT_EQ(plugin.automations().size(), before) << "nothing told while the plug-in goes";
}
