// GUI pins of an older-interface module that keep a value per program, on
// the user's road: a project carrying the test library "QX Sdk2 Patch
// Memory" (tests/qxm2/sdk2_patchmem_library.cpp) with stored values of its
// "Level" (float) and "Steps" (int) for three programs, packed into a copy
// of the runtime and played through the plug-in's entry. The module plays
// what its GUI pins hold: output 0 is Level, output 1 the code Steps +
// 10 Mode + 100 On + 1000 length of Name. Program changes from the host
// (effSetProgram) give each program's stored values back to the pins; host
// automation of "Mode" (enum) and "On" (bool) in one program stays there
// and travels in the host chunk; a value the module's
// GUI object writes (on a note) is kept by the current program.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"
#include "shell/packed_plugin.h"
#include "shell/sdk2_patch_memory_project.h"
#include "support/project_builder.h"
#include "tools/qx_host_core.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;
namespace vst2 = qx::vst2;

namespace {

struct Heard
{
    float level = -1.0f, code = -1.0f;
};

// The last sample of both outputs after 0.3 s, the host's GUI thread idling
// between blocks in about real time, so the plug-in's timer carries the GUI
// object's messages to its DSP object and back.
// `between`, when given, runs once between two blocks early in the render,
// while the plug-in is resumed.
Heard Listen(HostedPlugin& plugin, const std::vector<MidiAt>& events = {},
             const std::function<void()>& between = {})
{
    Heard h;
    int32_t blocks = 0;
    RenderBlocks(plugin, events, RenderSettings{44100.0, 256, 0.3, true},
                 [&](const float* const* out, int32_t channels, int32_t frames) {
                     if (channels >= 2 && frames > 0)
                     {
                         h.level = out[0][frames - 1];
                         h.code = out[1][frames - 1];
                     }
                     if (++blocks == 4 && between)
                         between();
                     std::this_thread::sleep_for(std::chrono::microseconds(2500));
                 });
    return h;
}

class PatchMemory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        packed = std::make_unique<PackedPlugin>(PatchMemoryProject(), "sdk2pm");
        ASSERT_TRUE(plugin.load(packed->path)) << plugin.error();
        ASSERT_EQ(plugin.effect()->numOutputs, 2);
    }
    void program(int32_t n) { plugin.dispatch(vst2::effSetProgram, 0, n); }

    std::unique_ptr<PackedPlugin> packed;
    HostedPlugin plugin;
};

} // namespace

TEST_F(PatchMemory, EachProgramGivesItsStoredValuesToTheModulesPins)
{
    struct Case
    {
        int32_t program;
        float level, code;
    };
    // The code: Steps + 1000 x the length of "ab".
    const Case cases[] = {{0, 0.25f, 2001}, {1, 0.5f, 2002}, {2, 0.75f, 2003},
                          {5, 0.25f, 2001}, {1, 0.5f, 2002}, {0, 0.25f, 2001}};
    Heard h = Listen(plugin);
    EXPECT_FLOAT_EQ(h.level, 0.25f) << "the stored value of program 0 was read back";
    EXPECT_FLOAT_EQ(h.code, 2001.0f);
    for (const Case& c : cases)
    {
        program(c.program);
        h = Listen(plugin);
        EXPECT_FLOAT_EQ(h.level, c.level) << "program " << c.program;
        EXPECT_FLOAT_EQ(h.code, c.code) << "program " << c.program;
    }
    // Programs the plug-in does not have change nothing.
    program(2);
    for (int32_t bad : {-1, 64, 1000})
    {
        program(bad);
        h = Listen(plugin);
        EXPECT_FLOAT_EQ(h.level, 0.75f) << bad;
        EXPECT_FLOAT_EQ(h.code, 2003.0f) << bad;
        EXPECT_EQ(plugin.dispatch(vst2::effGetProgram), 2) << bad;
    }
}

TEST_F(PatchMemory, AProgramChangeFromAnotherHostThreadReachesThePinsToo)
{
    ASSERT_FLOAT_EQ(Listen(plugin).level, 0.25f);
    // A host may change programs from another thread while it plays: the
    // DSP side switches at the next block and tells the GUI side.
    for (int32_t n : {2, 1})
    {
        const Heard h = Listen(plugin, {}, [&] { std::thread([&] { program(n); }).join(); });
        EXPECT_EQ(plugin.dispatch(vst2::effGetProgram), n);
        EXPECT_FLOAT_EQ(h.code, n == 2 ? 2003.0f : 2002.0f) << n;
    }
}

TEST_F(PatchMemory, HostAutomationOfEnumAndBoolPinsStaysInItsProgramAndComesBackWithTheChunk)
{
    const int32_t mode = ParameterIndex(plugin, "Mode"), on = ParameterIndex(plugin, "On");
    ASSERT_GE(mode, 0);
    ASSERT_GE(on, 0);
    vst2::AEffect* e = plugin.effect();
    program(1);
    e->setParameter(e, mode, 1.0f); // the list's last item, "c" = 2
    e->setParameter(e, on, 1.0f);
    Heard h = Listen(plugin);
    EXPECT_FLOAT_EQ(h.code, 2002.0f + 20.0f + 100.0f);
    program(0);
    EXPECT_FLOAT_EQ(Listen(plugin).code, 2001.0f);
    program(1);
    EXPECT_FLOAT_EQ(Listen(plugin).code, 2122.0f);

    // The bank chunk carries them: taken, the values changed, given back.
    void* data = nullptr;
    const auto size = plugin.dispatch(vst2::effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 0);
    const std::vector<uint8_t> chunk((const uint8_t*)data, (const uint8_t*)data + size);
    e->setParameter(e, mode, 0.0f);
    e->setParameter(e, on, 0.0f);
    EXPECT_FLOAT_EQ(Listen(plugin).code, 2002.0f);
    program(0);
    Listen(plugin, {}, [&] {
        plugin.dispatch(vst2::effSetChunk, 0, (vst2::VstIntPtr)chunk.size(), (void*)chunk.data());
    });
    program(1);
    h = Listen(plugin);
    EXPECT_FLOAT_EQ(h.level, 0.5f);
    EXPECT_FLOAT_EQ(h.code, 2122.0f);
    program(0);
    EXPECT_FLOAT_EQ(Listen(plugin).code, 2001.0f);
}

TEST_F(PatchMemory, APinTheModulesGuiWritesKeepsItsValueInTheCurrentProgram)
{
    const int32_t steps = ParameterIndex(plugin, "Steps");
    ASSERT_GE(steps, 0);
    vst2::AEffect* e = plugin.effect();
    program(2);
    EXPECT_FLOAT_EQ(Listen(plugin).code, 2003.0f);
    // Note 65: the GUI object writes 5 into "Steps".
    MidiAt on;
    on.seconds = 0.01;
    on.bytes[0] = 0x90;
    on.bytes[1] = 65;
    on.bytes[2] = 100;
    Listen(plugin, {on});
    EXPECT_FLOAT_EQ(Listen(plugin).code, 2005.0f);
    // The parameter took it: the host reads it, and the program keeps it.
    EXPECT_NEAR(e->getParameter(e, steps), 5.0f / 9.0f, 1e-4f);
    program(0);
    EXPECT_FLOAT_EQ(Listen(plugin).code, 2001.0f);
    EXPECT_NEAR(e->getParameter(e, steps), 1.0f / 9.0f, 1e-4f);
    program(2);
    EXPECT_FLOAT_EQ(Listen(plugin).code, 2005.0f);
}

TEST(PatchMemoryMissingLibrary, AProjectWhoseLibraryIsMissingDoesNotCrash)
{
    PackedPlugin packed(PatchMemoryProject(false), "sdk2pm_missing");
    HostedPlugin plugin;
    if (!plugin.load(packed.path))
    {
        EXPECT_FALSE(plugin.error().empty());
        return;
    }
    const Heard h = Listen(plugin);
    EXPECT_EQ(h.level, 0.0f);
    plugin.dispatch(vst2::effSetProgram, 0, 1);
    EXPECT_EQ(Listen(plugin).level, 0.0f);
}
