// A project carrying the system's "ZRV_FQ_G.qxm" beside a synth voice: the
// display module (its 43 GUI pins left unconnected, stored as a CPlugin2
// record with its panel rectangle) is packed into a copy of the runtime and
// played through the plug-in's entry with more notes than voices. Its DSP
// object only sleeps, so the sound is the synth's alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"
#include "shell/packed_plugin.h"
#include "support/keep_mapped.h"
#include "support/project_builder.h"
#include "tools/qx_host_core.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> SynthProject(bool display)
{
    ProjectBuilder p = DemoSynth();
    ProjectFileHeader h;
    h.pluginId = L"QxEq";
    if (display)
    {
        std::vector<BuilderPin> pins;
        for (int i = 0; i < 43; ++i)
            pins.push_back({qx::DR_IN, (i < 30 && i % 5 < 3) || i == 42 ? qx::DT_FLOAT : qx::DT_INT, L""});
        const int eq = p.add(L"ZRV_FQ_G", pins, 0, "CPlugin2");
        p.modules[(size_t)eq].tail = [](ProjectWriter& w) {
            for (int32_t v : {10, 10, 210, 210}) // the panel rectangle
                w.archive() << v;
        };
        std::ifstream f(fs::path(QX_QXM_DIR) / "ZRV_FQ_G.qxm", std::ios::binary);
        h.embeddedFiles.push_back({L"ZRV_FQ_G.qxm", {std::istreambuf_iterator<char>(f), {}}});
    }
    return WriteProjectFile(h, p);
}

std::vector<float> Render(const PackedPlugin& plugin, int notes)
{
    std::vector<MidiAt> played;
    for (int k = 0; k < notes; ++k)
    {
        MidiAt on;
        on.seconds = 0.05 + 0.01 * k;
        on.bytes[0] = 0x90;
        on.bytes[1] = (uint8_t)(57 + k);
        on.bytes[2] = 100;
        MidiAt off = on;
        off.seconds = 0.45;
        off.bytes[0] = 0x80;
        played.push_back(on);
        played.push_back(off);
    }
    return plugin.render(played, RenderSettings{44100.0, 512, 0.6});
}

} // namespace

TEST(ShellEqDisplay, DisplayModulePlaysBesideTheSynthWithoutTouchingTheSound)
{
    // The module library links cairo, which nothing else here keeps loaded
    // (the plug-in opens it only with its editor): unloaded with the module,
    // it would take pixman, whose start-up blocks the leak checker then finds.
    KeepMappedToTheEnd("libcairo.so.2");
    PackedPlugin plain(SynthProject(false), "eqplain");
    PackedPlugin withDisplay(SynthProject(true), "eqdisplay");
    const std::vector<float> a = Render(plain, 12);
    const std::vector<float> b = Render(withDisplay, 12);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(Rms(a), 0.01) << "the synth plays";
    EXPECT_EQ(a, b);
    EXPECT_TRUE(fs::exists(withDisplay.dir / "eqdisplay" / "ZRV_FQ_G.qxm"))
        << "the library was written into the plug-in's data folder";
}
