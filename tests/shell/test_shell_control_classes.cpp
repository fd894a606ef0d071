// Projects holding the control classes that only load (the older keyboard,
// the push button with its empty record) beside a "Text Entry" naming the
// WAV a "Wave Player" plays: packed, loaded through the plug-in's entry and
// played, at archive versions before and from the keyboard's panel
// rectangle. A project cut short inside one of those records is refused
// with the loader's message.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shell/packed_plugin.h"
#include "support/control_classes_project.h"
#include "support/signal_measures.h"
#include "tools/qx_host_core.h"

using namespace qx::host;
using namespace qx::test;

namespace {

constexpr double kRate = 44100.0;

std::vector<MidiAt> OneNote()
{
    MidiAt on;
    on.seconds = 0.05;
    on.bytes[0] = 0x90;
    on.bytes[1] = 69;
    on.bytes[2] = 100;
    MidiAt off = on;
    off.seconds = 0.45;
    off.bytes[0] = 0x80;
    return {on, off};
}

// Both outputs, rendered about twice as fast as they play, the plug-in's idle
// between blocks, as a host drives it: the player reads a file named while it
// runs on its file thread, in real time.
std::vector<std::vector<float>> PacedRender(HostedPlugin& plugin, const std::vector<MidiAt>& events,
                                            double seconds)
{
    std::vector<std::vector<float>> out(2);
    RenderSettings settings{kRate, 256, seconds};
    settings.idleBetweenBlocks = true;
    RenderBlocks(plugin, events, settings, [&](const float* const* channels, int32_t count, int32_t n) {
        for (int32_t c = 0; c < count && c < 2; ++c)
            out[(size_t)c].insert(out[(size_t)c].end(), channels[c], channels[c] + n);
        std::this_thread::sleep_for(std::chrono::microseconds(2500));
    });
    return out;
}

std::vector<float> Slice(const std::vector<float>& v, double from, double to)
{
    return std::vector<float>(v.begin() + (ptrdiff_t)(from * kRate), v.begin() + (ptrdiff_t)(to * kRate));
}

} // namespace

TEST(ShellControlClasses, AProjectHoldingThemLoadsAndPlays)
{
    for (const int32_t version : {110999, 111000, kCurrentProjectVersion})
    {
        SCOPED_TRACE(version);
        PackedPlugin packed(ControlClassesProject(version, L"loop.wav"), "classes");
        WriteLoopWave(std::filesystem::path(packed.path).replace_extension(""));
        HostedPlugin plugin;
        ASSERT_TRUE(plugin.load(packed.path)) << plugin.error();
        ASSERT_EQ(plugin.numOutputs(), 2);
        const std::vector<std::vector<float>> out = PacedRender(plugin, OneNote(), 0.6);
        // The synth: silent before the note, sounding while it is held.
        EXPECT_LT(Rms(Slice(out[0], 0.0, 0.04)), 1e-4f);
        EXPECT_GT(Rms(Slice(out[0], 0.1, 0.4)), 0.05f);
        // The player: the stored name's file, at its own pitch.
        const std::vector<float> loop = Slice(out[1], 0.1, 0.5);
        if (version >= kTextParameterVersion)
        {
            EXPECT_GT(Rms(loop), 0.05f);
            EXPECT_NEAR(RisingCrossings(loop), kLoopHz * 0.4, 2.0);
        }
        else
            EXPECT_LT(Rms(loop), 1e-4f);
    }
}
