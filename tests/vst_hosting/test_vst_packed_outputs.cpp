// A hosted plug-in whose outputs feed "VST Output" alone writes into the
// host's buffers itself: what the host reads must be what the copy gave,
// whatever buffers the host hands over (its own per channel, the inputs'
// buffers again, one buffer for both channels) and however long its calls.
#include <gtest/gtest.h>

#include <cmath>

#include "vst_hosting/packed_vst_project.h"

namespace qx {
namespace {

using namespace test;
using namespace qx::host;
using namespace qx::vst2;

constexpr double kRate = 44100.0;

// The identity double between the root's audio in and out: the host gets
// back what it gave. `split` also sends the plug-in's first output to a
// second patch output, so that output has two readers.
std::vector<uint8_t> IdentityPatch(bool split)
{
    VstProject project;
    const std::string library = std::string(QX_VST_DOUBLE_DIR) + "/identity.so";
    const int m = project.addPeer({library, 2, 2, {}});
    auto& b = project.builder;
    for (int k = 0; k < 2; ++k)
    {
        b.connect(b.boundary(0, DR_IN, DT_FSAMPLE).second, project.audioIn(m, k));
        b.connect(project.audioOut(m, 2, k), b.boundary(0, DR_OUT, DT_FSAMPLE).second);
    }
    if (split)
        b.connect(project.audioOut(m, 2, 0), b.boundary(0, DR_OUT, DT_FSAMPLE).second);
    return project.bytes();
}

float Input(int channel, int64_t i)
{
    return 0.25f * (float)std::sin(0.01 * (double)(i + 1) * (channel + 1)) + 0.1f * (float)channel;
}

enum class Buffers
{
    Separate, // outputs of its own
    InPlace,  // the outputs are the input buffers
    Shared,   // one output buffer for both channels
};

struct Case
{
    const char* name;
    Buffers buffers;
    std::vector<int32_t> blocks; // host call lengths, repeated
};

// Every host call's outputs against the input it gave: channel c returns
// input c (the shared buffer ends with the last channel, as the copy did).
void Play(AEffect* e, const Case& c, int32_t outputs, int64_t frames, int& wrong, int64_t& checked)
{
    std::vector<float> in[2], out[3];
    int64_t t = 0;
    for (size_t call = 0; t < frames; ++call)
    {
        const int32_t n = c.blocks[call % c.blocks.size()];
        for (auto& v : in)
            v.assign((size_t)n, 0.0f);
        for (auto& v : out)
            v.assign((size_t)n, -9.0f);
        for (int ch = 0; ch < 2; ++ch)
            for (int32_t i = 0; i < n; ++i)
                in[ch][(size_t)i] = Input(ch, t + i);
        float* ins[2] = {in[0].data(), in[1].data()};
        float* outs[3] = {out[0].data(), out[1].data(), out[2].data()};
        if (c.buffers == Buffers::InPlace)
            outs[0] = ins[0], outs[1] = ins[1];
        if (c.buffers == Buffers::Shared)
            outs[1] = outs[0];
        e->processReplacing(e, ins, outs, n);
        for (int ch = 0; ch < 2; ++ch)
        {
            const int source = c.buffers == Buffers::Shared ? 1 : ch;
            for (int32_t i = 0; i < n; ++i, ++checked)
                if (outs[ch][i] != Input(source, t + i))
                    ++wrong;
        }
        if (outputs > 2)
            for (int32_t i = 0; i < n; ++i, ++checked)
                if (outs[2][i] != Input(0, t + i))
                    ++wrong;
        t += n;
    }
}

TEST(VstPackedOutputs, TheHostGetsWhatThePluginWroteWhateverItsBuffers)
{
    const Case cases[] = {
        {"own buffers, 256-frame calls", Buffers::Separate, {256}},
        {"own buffers, 7, 1000, 4096, 1 and 300 frames", Buffers::Separate, {7, 1000, 4096, 1, 300}},
        {"in place, 256-frame calls", Buffers::InPlace, {256}},
        {"in place, 1000 and 7 frames", Buffers::InPlace, {1000, 7}},
        {"one buffer for both outputs", Buffers::Shared, {256, 1000}},
    };
    for (bool split : {false, true})
    {
        PackedPlugin packed(IdentityPatch(split), split ? "outputs_split" : "outputs");
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (split ? ", first output read twice" : ""));
            HostedPlugin plugin;
            ASSERT_TRUE(plugin.load(packed.path)) << plugin.error();
            const int32_t outputs = plugin.numOutputs();
            ASSERT_EQ(outputs, split ? 3 : 2);
            if (c.buffers == Buffers::InPlace && outputs > 2)
                continue; // the host has two inputs to lend
            plugin.dispatch(effSetSampleRate, 0, 0, nullptr, (float)kRate);
            plugin.dispatch(effSetBlockSize, 0, 4096);
            plugin.dispatch(effMainsChanged, 0, 1);
            plugin.dispatch(effStartProcess);
            int wrong = 0;
            int64_t checked = 0;
            Play(plugin.effect(), c, outputs, (int64_t)(0.3 * kRate), wrong, checked);
            // Suspended and resumed (a restart of the graph): the same again.
            plugin.dispatch(effStopProcess);
            plugin.dispatch(effMainsChanged, 0, 0);
            plugin.dispatch(effMainsChanged, 0, 1);
            plugin.dispatch(effStartProcess);
            Play(plugin.effect(), c, outputs, (int64_t)(0.1 * kRate), wrong, checked);
            EXPECT_GT(checked, 0);
            EXPECT_EQ(wrong, 0);
            plugin.dispatch(effStopProcess);
            plugin.dispatch(effMainsChanged, 0, 0);
            plugin.unload();
        }
    }
}

} // namespace
} // namespace qx
