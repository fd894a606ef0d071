// A host's presets on the user's road: packed projects played through the
// plug-in's entry. Hosts pick a program from threads of their own, often
// while the plug-in is suspended (before the first resume, or between two
// plays), and restore a bank chunk into a new instance of the same plug-in.
// Two projects: the older-interface test library "QX Sdk2 Patch Memory"
// (its enum and bool pins have parameters the project does not store) and a
// built-in "Slider" whose stored parameter keeps a value per program.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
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

constexpr int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE;

std::vector<uint8_t> Sdk2Project() { return PatchMemoryProject(true, L"QxHp"); }

// A "Slider" (its "patchValue" stored: 2, 5, 8 in programs 0 to 2) into
// output 0, and nothing else.
std::vector<uint8_t> SliderProject()
{
    ProjectBuilder p;
    p.add(L"QX Patch Automator", {{IN, qx::DT_ENUM, L"-1"}, {IN, qx::DT_MIDI, L""}});
    const int slider = p.add(L"Slider", SliderPins());
    p.bindParameter(slider, 12, L"Level", 2.0f, 0.0f, 10.0f);
    p.parameters.back().programValues = {5.0f, 8.0f};
    p.connect(p.plug(slider, 6), p.boundary(0, OUT, AUDIO).second);
    ProjectFileHeader h;
    h.pluginId = L"QxHs";
    return WriteProjectFile(h, p);
}

// The last sample of outputs 0 and 1 after 0.3 s, the GUI thread idling
// between blocks in about real time. Resumes first and suspends at the end.
std::vector<float> Listen(HostedPlugin& plugin)
{
    std::vector<float> last;
    RenderBlocks(plugin, {}, RenderSettings{44100.0, 256, 0.3, true},
                 [&](const float* const* out, int32_t channels, int32_t frames) {
                     last.assign((size_t)channels, 0.0f);
                     for (int32_t c = 0; c < channels && frames > 0; ++c)
                         last[(size_t)c] = out[c][frames - 1];
                     std::this_thread::sleep_for(std::chrono::microseconds(2500));
                 });
    return last;
}

void ProgramFromHostThread(HostedPlugin& plugin, int32_t program)
{
    std::thread([&] { plugin.dispatch(vst2::effSetProgram, 0, program); }).join();
}

std::vector<uint8_t> BankChunk(HostedPlugin& plugin)
{
    void* data = nullptr;
    const auto size = plugin.dispatch(vst2::effGetChunk, 0, 0, &data);
    if (size <= 0 || !data)
        return {};
    return {(const uint8_t*)data, (const uint8_t*)data + size};
}

// Handles made at load came from a clock-seeded source: instances made in
// different seconds are the ones that showed the loss.
void WaitForTheNextSecond()
{
    const std::time_t now = std::time(nullptr);
    while (std::time(nullptr) == now)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

struct ProjectCase
{
    const char* name;
    std::vector<uint8_t> (*project)();
    int output; // the output that follows the program
    float programs[3];
};

const ProjectCase kProjects[] = {
    {"sdk2", Sdk2Project, 1, {2001.0f, 2002.0f, 2003.0f}},
    {"slider", SliderProject, 0, {0.2f, 0.5f, 0.8f}},
};

} // namespace

TEST(HostPresets, AProgramPickedFromAHostThreadWhileSuspendedSoundsAfterResume)
{
    for (const ProjectCase& c : kProjects)
    {
        SCOPED_TRACE(c.name);
        PackedPlugin packed(c.project(), std::string("hp_") + c.name);
        // Before the first resume there is no DSP yet; later the kept graph
        // waits suspended.
        HostedPlugin plugin;
        ASSERT_TRUE(plugin.load(packed.path)) << plugin.error();
        ProgramFromHostThread(plugin, 2);
        EXPECT_EQ(plugin.dispatch(vst2::effGetProgram), 2);
        std::vector<float> heard = Listen(plugin);
        ASSERT_GT(heard.size(), (size_t)c.output);
        EXPECT_NEAR(heard[(size_t)c.output], c.programs[2], 1e-4f) << "picked before the first resume";
        for (int32_t n : {1, 0, 2})
        {
            ProgramFromHostThread(plugin, n);
            heard = Listen(plugin);
            EXPECT_NEAR(heard[(size_t)c.output], c.programs[n], 1e-4f) << "picked while suspended: " << n;
            EXPECT_EQ(plugin.dispatch(vst2::effGetProgram), n);
        }
        // Two picks while suspended: the later one counts.
        ProgramFromHostThread(plugin, 0);
        ProgramFromHostThread(plugin, 1);
        EXPECT_NEAR(Listen(plugin)[(size_t)c.output], c.programs[1], 1e-4f);
        // The GUI side followed: the next resume does not fall back.
        EXPECT_NEAR(Listen(plugin)[(size_t)c.output], c.programs[1], 1e-4f) << "a second play";
    }
}

TEST(HostPresets, ABankChunkRestoredIntoANewInstanceKeepsTheValuesTheProjectDoesNotStore)
{
    PackedPlugin packed(Sdk2Project(), "hp_chunk");
    std::vector<uint8_t> chunk;
    {
        HostedPlugin first;
        ASSERT_TRUE(first.load(packed.path)) << first.error();
        const int32_t mode = ParameterIndex(first, "Mode"), on = ParameterIndex(first, "On");
        ASSERT_GE(mode, 0);
        ASSERT_GE(on, 0);
        vst2::AEffect* e = first.effect();
        first.dispatch(vst2::effSetProgram, 0, 1);
        e->setParameter(e, mode, 1.0f); // the list's last item, "c" = 2
        e->setParameter(e, on, 1.0f);
        ASSERT_FLOAT_EQ(Listen(first)[1], 2122.0f);
        chunk = BankChunk(first);
        ASSERT_FALSE(chunk.empty());
    }
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        WaitForTheNextSecond();
        HostedPlugin next;
        ASSERT_TRUE(next.load(packed.path)) << next.error();
        EXPECT_EQ(next.dispatch(vst2::effSetChunk, 0, (vst2::VstIntPtr)chunk.size(), (void*)chunk.data()), 1);
        next.dispatch(vst2::effSetProgram, 0, 1);
        const std::vector<float> heard = Listen(next);
        EXPECT_FLOAT_EQ(heard[0], 0.5f);
        EXPECT_FLOAT_EQ(heard[1], 2122.0f) << "Mode and On of program 1 came with the chunk";
        next.dispatch(vst2::effSetProgram, 0, 0);
        EXPECT_FLOAT_EQ(Listen(next)[1], 2001.0f) << "program 0 kept its own";
        // Its own chunk matches the first instance's entries too.
        chunk = BankChunk(next);
    }
}

TEST(HostPresets, ABankChunkOfStoredParametersComesBackInANewInstance)
{
    // The slider's parameter is stored with its handle: it always matched.
    PackedPlugin packed(SliderProject(), "hp_slider_chunk");
    std::vector<uint8_t> chunk;
    {
        HostedPlugin first;
        ASSERT_TRUE(first.load(packed.path)) << first.error();
        const int32_t level = ParameterIndex(first, "Level");
        ASSERT_GE(level, 0);
        first.dispatch(vst2::effSetProgram, 0, 2);
        first.effect()->setParameter(first.effect(), level, 0.3f);
        ASSERT_NEAR(Listen(first)[0], 0.3f, 1e-4f);
        chunk = BankChunk(first);
        ASSERT_FALSE(chunk.empty());
    }
    WaitForTheNextSecond();
    HostedPlugin next;
    ASSERT_TRUE(next.load(packed.path)) << next.error();
    EXPECT_EQ(next.dispatch(vst2::effSetChunk, 0, (vst2::VstIntPtr)chunk.size(), (void*)chunk.data()), 1);
    next.dispatch(vst2::effSetProgram, 0, 2);
    EXPECT_NEAR(Listen(next)[0], 0.3f, 1e-4f);
    next.dispatch(vst2::effSetProgram, 0, 1);
    EXPECT_NEAR(Listen(next)[0], 0.5f, 1e-4f);
}

TEST(HostPresets, AValueSetFromAHostThreadWhileSuspendedSoundsAfterResume)
{
    // Values ride the same ring as programs: one set between two plays is
    // heard from the first block of the next.
    PackedPlugin packed(SliderProject(), "hp_slider_value");
    HostedPlugin plugin;
    ASSERT_TRUE(plugin.load(packed.path)) << plugin.error();
    const int32_t level = ParameterIndex(plugin, "Level");
    ASSERT_GE(level, 0);
    ASSERT_NEAR(Listen(plugin)[0], 0.2f, 1e-4f);
    vst2::AEffect* e = plugin.effect();
    for (float v : {0.7f, 0.4f})
    {
        std::thread([&] { e->setParameter(e, level, v); }).join();
        EXPECT_NEAR(Listen(plugin)[0], v, 1e-4f) << v;
        EXPECT_FLOAT_EQ(e->getParameter(e, level), v);
    }
}
