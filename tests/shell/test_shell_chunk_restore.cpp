// A host restoring a chunk while a note is held, from a thread of its own
// between blocks, on a packed synth played through the entry: the state it
// has already changes nothing, a knob's new value keeps the note sounding,
// and only a new voice count rebuilds the graph.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"
#include "shell/packed_plugin.h"
#include "support/project_builder.h"
#include "tools/qx_host_core.h"

using namespace qx::host;
using namespace qx::test;
namespace vst2 = qx::vst2;

namespace {

constexpr int32_t kBlock = 256;

// The demo synth with "Polyphony" (restarts the graph when it changes) and
// a knob "Level" that restarts nothing.
std::vector<uint8_t> Project()
{
    ProjectBuilder p = DemoSynth(false, 0, true);
    p.hostControlParameter(0, 21, L"Polyphony", 8, 1, 32);
    const int slider = p.add(L"Slider", SliderPins());
    p.bindParameter(slider, 12, L"Level", 2.0f, 0.0f, 10.0f);
    ProjectFileHeader h;
    h.pluginId = L"QxCr";
    return WriteProjectFile(h, p);
}

std::vector<uint8_t> Chunk(HostedPlugin& plugin)
{
    void* data = nullptr;
    const auto size = plugin.dispatch(vst2::effGetChunk, 0, 0, &data);
    return size > 0 && data ? std::vector<uint8_t>((uint8_t*)data, (uint8_t*)data + size)
                            : std::vector<uint8_t>();
}

struct Played
{
    std::vector<float> blockRms; // of output 0, one per block
    int restoredAt = -1;
};

// A note held from the first block; at block 40 a host thread restores
// `chunk`; 80 blocks in all, the GUI thread idling between them in real time.
Played HoldAndRestore(HostedPlugin& plugin, const std::vector<uint8_t>& chunk)
{
    Played played;
    MidiAt on;
    on.bytes[0] = 0x90, on.bytes[1] = 60, on.bytes[2] = 100;
    int block = 0;
    RenderSettings settings{44100.0, kBlock, 80.0 * kBlock / 44100.0, true};
    RenderBlocks(plugin, {on}, settings, [&](const float* const* out, int32_t, int32_t frames) {
        double sum = 0.0;
        for (int32_t i = 0; i < frames; ++i)
            sum += (double)out[0][i] * out[0][i];
        played.blockRms.push_back((float)std::sqrt(sum / std::max(frames, 1)));
        // In about real time, so the shared timer ticks between blocks.
        std::this_thread::sleep_for(std::chrono::microseconds(5800));
        if (++block == 40)
        {
            std::vector<uint8_t> copy = chunk;
            std::thread([&] {
                plugin.dispatch(vst2::effSetChunk, 0, (vst2::VstIntPtr)copy.size(), copy.data());
            }).join();
            played.restoredAt = block;
        }
    });
    return played;
}

// The first block after `from` whose level falls under a tenth of the
// level just before `from`; -1 when none does.
int FirstDrop(const Played& p, int from)
{
    const float before = p.blockRms[(size_t)from - 1];
    for (size_t i = (size_t)from; i < p.blockRms.size(); ++i)
        if (p.blockRms[i] < 0.1f * before)
            return (int)i;
    return -1;
}

} // namespace

TEST(ShellChunkRestore, AHeldNoteSoundsOnThroughAnUnchangedChunkAndAKnobsNewValue)
{
    PackedPlugin packed(Project(), "chunk_restore");
    HostedPlugin plugin;
    ASSERT_TRUE(plugin.load(packed.path)) << plugin.error();
    const int32_t level = plugin.parameterIndex("Level");
    const int32_t polyphony = plugin.parameterIndex("Polyphony");
    ASSERT_GE(level, 0);
    ASSERT_GE(polyphony, 0);

    const std::vector<uint8_t> same = Chunk(plugin);
    ASSERT_FALSE(same.empty());
    // The host's GUI thread moves the knob and the voice count.
    vst2::AEffect* e = plugin.effect();
    e->setParameter(e, level, 0.9f);
    const std::vector<uint8_t> knob = Chunk(plugin);
    e->setParameter(e, level, 0.2f);
    e->setParameter(e, polyphony, 0.5f);
    const std::vector<uint8_t> voices = Chunk(plugin);
    ASSERT_NE(knob, same);
    ASSERT_NE(voices, same);

    struct Case
    {
        const char* what;
        const std::vector<uint8_t>& chunk;
        bool cut;
    } cases[] = {
        {"the state it has", same, false},
        {"a knob's new value", knob, false},
        {"a new voice count", voices, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each from the first chunk's state.
        plugin.dispatch(vst2::effSetChunk, 0, (vst2::VstIntPtr)same.size(), const_cast<uint8_t*>(same.data()));
        const Played p = HoldAndRestore(plugin, c.chunk);
        ASSERT_EQ(p.blockRms.size(), 80u);
        EXPECT_GT(p.blockRms[30], 0.01f) << "the note sounds before the restore";
        const int drop = FirstDrop(p, p.restoredAt);
        if (c.cut)
            EXPECT_GE(drop, 0) << "the graph is rebuilt: the held note ends";
        else
            EXPECT_EQ(drop, -1) << "the note is cut at block " << drop;
    }
    if (level >= 0)
    {
        EXPECT_NEAR(plugin.effect()->getParameter(plugin.effect(), level), 0.2f, 1e-6f)
            << "the last chunk's knob";
    }
}
