// The floating-point mode around a packed plug-in's processing: a hosted
// plug-in runs with denormals flushed, and whatever mode it leaves behind
// (the double leaves rounding towards zero) never reaches the host, whether
// the host already flushes denormals or not.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include "vst_hosting/packed_vst_project.h"

namespace qx {
namespace {

using namespace test;
using namespace qx::host;

constexpr uint32_t kFlushing = 0x8040u; // MXCSR flush-to-zero and denormals-are-zero
constexpr uint32_t kRounding = 0x6000u; // MXCSR rounding control

// The caller's mode set for a scope, restored after it.
struct HostMode
{
    uint32_t saved = _mm_getcsr();
    explicit HostMode(uint32_t mode) { _mm_setcsr(mode); }
    ~HostMode() { _mm_setcsr(saved); }
};

TEST(VstPackedFpuMode, HostedPluginFlushesDenormalsAndItsModeStaysInside)
{
    const std::string library = std::string(QX_VST_DOUBLE_DIR) + "/rounds_to_zero.so";
    VstProject project;
    const int m = project.addPeer({library, 2, 2, {}});
    project.builder.connect(project.audioOut(m, 2, 0), project.builder.boundary(0, DR_OUT, DT_FSAMPLE).second);
    PackedPlugin packed(project.bytes(), "fpu_mode");

    const uint32_t plain = _mm_getcsr() & ~(kFlushing | kRounding);
    struct Case
    {
        const char* name;
        uint32_t hostMode;
    };
    for (const Case& c :
         {Case{"host without flushing", plain}, Case{"host already flushing", plain | kFlushing}})
    {
        SCOPED_TRACE(c.name);
        HostedPlugin plugin;
        ASSERT_TRUE(plugin.load(packed.path)) << plugin.error();
        HostMode mode(c.hostMode);
        int blocks = 0, leaked = 0;
        float seen = -1.0f;
        // Host calls of 300 frames: three slices, each a call of the plug-in.
        RenderBlocks(plugin, {}, RenderSettings{44100.0, 300, 0.1},
                     [&](const float* const* ch, int32_t count, int32_t frames) {
                         ++blocks;
                         if (_mm_getcsr() != c.hostMode)
                             ++leaked;
                         if (count > 0 && frames > 0)
                             seen = ch[0][frames - 1];
                     });
        EXPECT_EQ(_mm_getcsr(), c.hostMode) << "after suspend";
        EXPECT_GT(blocks, 10);
        EXPECT_EQ(leaked, 0);
        // The plug-in played the mode it ran in: flushing.
        ASSERT_GE(seen, 0.0f);
        EXPECT_EQ((uint32_t)seen & kFlushing, kFlushing);
        plugin.unload();
    }
}

} // namespace
} // namespace qx
