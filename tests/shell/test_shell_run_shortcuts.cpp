// The engine's shortcuts: the run loop's flat walk while nothing is due, a
// voice monitor asleep while its voice is held, a voice mute handing its
// input's buffer on to the adders. Packed synths played through the
// plug-in's entry, with long holds, releases, steals beyond the voice count
// and note storms in host blocks steady, tiny and changing per call (also
// through a x4 oversampled container, whose inner list walks as the outer
// one does), render bit for bit as with the shortcuts off (QX_RUN_PLAIN set
// when the graph is made) and allocate nothing on the audio thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/block_player.h"
#include "support/build_dir.h"
#include "shell/packed_plugin.h"
#include "support/patch_fixture.h"
#include "support/project_builder.h"

using namespace qx::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPlain = "QX_RUN_PLAIN";

const std::string& VoicesPlugin() // six voices and three in reserve
{
    static const PackedPlugin packed(PatchFixture("voices"), "voices");
    return packed.path;
}

const std::string& AnchorPlugin() // sixteen saw voices through "1 Pole LP"
{
    static const PackedPlugin packed(PatchFixture("anchor"), "anchor");
    return packed.path;
}

// The demo synth's voices in a x4 container (elliptic order `setting`):
// its inner list has a run loop of its own, with the same shortcuts.
std::vector<uint8_t> OversampledDemoSynth(int32_t setting)
{
    ProjectBuilder p = DemoSynth(true);
    int k = 0;
    for (size_t i = 1; i < p.modules.size(); ++i)
        if (p.modules[i].container)
            k = (int)i;
    p.hostControlParameter(k, 23, L"Oversampling/Rate", 4, 0, 32);
    p.hostControlParameter(k, 24, L"Oversampling/Filter", setting, 1, 1024);
    ProjectFileHeader header;
    header.pluginId = L"QxOr";
    return WriteProjectFile(header, p);
}

const std::string& OversampledPlugin()
{
    static const PackedPlugin packed(OversampledDemoSynth(4), "oversampled");
    return packed.path;
}

const std::string& OversampledOrder9Plugin()
{
    static const PackedPlugin packed(OversampledDemoSynth(9), "oversampled9");
    return packed.path;
}

// The build's packed demo (the Windows stage packs it before the suites).
std::string DemoPlugin() { return TestBuildDir() + "/demo/qx_demo" + kLibrarySuffix; }

// Three notes held for a long while (their monitors fall asleep), released
// one by one at odd samples, a chord struck again on voices that are still
// fading, then more notes than the synth has voices, so that held voices
// are stolen, and a storm of short notes inside one host block.
std::vector<NoteAt> Phrase()
{
    std::vector<NoteAt> notes;
    for (int k = 0; k < 3; ++k)
        notes.push_back({(int64_t)(5 + 101 * k), 0x90, (uint8_t)(60 + 4 * k), 100});
    for (int k = 0; k < 3; ++k)
        notes.push_back({(int64_t)(30000 + 1237 * k), 0x80, (uint8_t)(60 + 4 * k), 0});
    for (int k = 0; k < 3; ++k)
        notes.push_back({(int64_t)(34003 + 3 * k), 0x90, (uint8_t)(60 + 4 * k), 90});
    for (int k = 0; k < 24; ++k) // beyond every patch's voice count, all held
        notes.push_back({(int64_t)(42000 + 613 * k), 0x90, (uint8_t)(30 + 2 * k), (uint8_t)(50 + k)});
    for (int k = 0; k < 12; ++k)
    {
        notes.push_back({(int64_t)(60100 + 9 * k), 0x90, (uint8_t)(90 + k), 70});
        notes.push_back({(int64_t)(60105 + 9 * k), 0x80, (uint8_t)(90 + k), 0});
    }
    for (int k = 0; k < 24; ++k) // every held note let go
        notes.push_back({(int64_t)(66000 + 31 * k), 0x80, (uint8_t)(30 + 2 * k), 0});
    return notes;
}

} // namespace

TEST(ShellRunShortcuts, PackedSynthsRenderBitForBitAsWithTheShortcutsOff)
{
    const std::vector<NoteAt> notes = Phrase();
    struct Case
    {
        const char* name;
        std::string plugin;
        std::vector<int32_t> blocks;
        int64_t total;
    };
    const std::vector<Case> cases = {
        {"voices, 512", VoicesPlugin(), {512}, 110000},
        {"voices, 1/7/4096/333/64", VoicesPlugin(), {1, 7, 4096, 333, 64}, 110000},
        {"voices, 1", VoicesPlugin(), {1}, 70000},
        {"anchor, 7", AnchorPlugin(), {7}, 90000},
        {"anchor, 4096", AnchorPlugin(), {4096}, 90000},
        {"demo, 512", DemoPlugin(), {512}, 110000},
        {"demo, 4096/7/128/1", DemoPlugin(), {4096, 7, 128, 1}, 110000},
        {"x4, 512", OversampledPlugin(), {512}, 110000},
        {"x4, 1/7/4096/333/64", OversampledPlugin(), {1, 7, 4096, 333, 64}, 80000},
        {"x4 order 9, 4096/7/128", OversampledOrder9Plugin(), {4096, 7, 128}, 80000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Played fast = Play(c.plugin, nullptr, notes, c.blocks, c.total);
        const Played plain = Play(c.plugin, kPlain, notes, c.blocks, c.total);
        ASSERT_EQ(fast.left.size(), (size_t)c.total);
        EXPECT_GT(Peak(fast.left, 1000, 30000), 0.01f) << "the held notes sound";
        EXPECT_GT(Peak(fast.left, 34100, 42000), 0.01f) << "the chord struck again sounds";
        EXPECT_TRUE(SameBits(fast.left, plain.left))
            << "first difference at sample " << FirstDifference(fast.left, plain.left);
        EXPECT_EQ(fast.allocations, 0);
    }
}
