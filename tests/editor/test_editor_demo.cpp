// The README's demo plug-in as built (demo/qx_demo.so) in a real X11 window,
// played the way a host plays it: blocks on an audio thread of their own,
// the editor idled on this thread, XTest input. Its skinned panel shows;
// a drag on the cutoff knob reaches the host as automation and brightens
// the next notes; a click on the panel keyboard sounds and lights the gate's
// LED; the program list chooses the program through the patch selector.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "editor/audio_thread.h"
#include "editor/editor_rig.h"
#include "support/signal_measures.h"
#include "tools/demo/demo_layout.h"
#include "tools/qx_host_core.h"

using namespace qx::host;
using namespace qx::test;
namespace demo = qx::demo;
namespace vst2 = qx::vst2;

namespace {

std::string Demo()
{
    return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "demo" / "qx_demo.so")
        .string();
}

double Centroid(const std::vector<float>& s) { return SpectralCentroid(s, kAudioRate); }

class DemoEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!x.display)
            GTEST_SKIP() << "no Xvfb display from the fixture";
        ASSERT_TRUE(plugin.load(Demo())) << plugin.error();
        audio = std::make_unique<AudioThread>(plugin);
        audio->waitBlocks(4);
        parent = x.makeParent(demo::kPanelWidth, demo::kPanelHeight);
        ASSERT_EQ(plugin.dispatch(vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
        ASSERT_TRUE(IdleUntil(plugin.effect(), [&] { return colours() > 1000; })) << "the panel never showed";
    }
    void TearDown() override
    {
        if (!x.display)
            return;
        x.button(1, false);
        plugin.dispatch(vst2::effEditClose);
        audio.reset();
        if (parent)
            XDestroyWindow(x.display, parent);
        XSetInputFocus(x.display, PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync(x.display, False);
    }
    std::vector<uint32_t> capture() { return x.capture(parent, demo::kPanelWidth, demo::kPanelHeight); }
    size_t colours()
    {
        const std::vector<uint32_t> px = capture();
        return std::set<uint32_t>(px.begin(), px.end()).size();
    }
    void idle(int times)
    {
        for (int i = 0; i < times; ++i)
        {
            plugin.dispatch(vst2::effEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    int32_t parameter(const char* name) { return plugin.parameterIndex(name); }
    // Holds the key at (px, py) of the panel for `blocks` blocks while
    // idling the editor; the blocks it sounded in, from the tenth on.
    std::pair<int64_t, int64_t> holdKey(int32_t px, int32_t py, int64_t blocks)
    {
        x.move(px, py);
        x.button(1, true);
        const int64_t start = audio->blocks();
        while (audio->blocks() < start + blocks)
            idle(1);
        const int64_t end = audio->blocks();
        x.button(1, false);
        idle(5);
        return {start + 10, end};
    }

    TestDisplay x;
    HostedPlugin plugin;
    std::unique_ptr<AudioThread> audio;
    Window parent = 0;
};

// Middle C on the panel keyboard: the fifteenth white key, low on it.
constexpr int32_t kMiddleCX = demo::kKeys.x + 14 * 6 + 3, kMiddleCY = demo::kKeys.y + demo::kKeys.h - 4;

} // namespace

TEST_F(DemoEditor, TheSkinnedPanelShowsWithItsKnobsAndKeys)
{
    // The skin's background, knobs and LED; the keyboard's white keys.
    EXPECT_GT(colours(), 1000u);
    const std::vector<uint32_t> px = capture();
    EXPECT_EQ(px[(size_t)(kMiddleCY * demo::kPanelWidth + kMiddleCX)], 0xFFFFFFu);
    EXPECT_EQ(plugin.effect()->numPrograms, 8);
}

TEST_F(DemoEditor, ADragOnTheCutoffKnobIsHostAutomationAndBrightensTheNextNotes)
{
    const int32_t cutoff = parameter("Cutoff");
    ASSERT_GE(cutoff, 0);
    // No echo of one note into the next, a quick attack; set by the host.
    for (const char* name : {"Echo Feedback", "Echo Time", "Attack", "Release"})
        audio->setParameterSoon(parameter(name), 0.0f);
    const float start = plugin.effect()->getParameter(plugin.effect(), cutoff);
    const auto before = holdKey(kMiddleCX, kMiddleCY, 40);
    audio->waitBlocks(20);

    // The knob's centre: below its title, in the middle of its place.
    const int32_t kx = 25 + demo::kKnobSize / 2, ky = 92 + 14 + demo::kKnobSize / 2;
    x.move(kx, ky);
    x.button(1, true);
    idle(3);
    for (int step = 1; step <= 10; ++step)
    {
        x.move(kx, ky - 4 * step);
        ASSERT_TRUE(IdleUntil(plugin.effect(), [&] { return (int)plugin.automations().size() >= step; }))
            << "no automation for step " << step;
    }
    x.button(1, false);
    idle(5);
    const std::vector<HostedPlugin::Automation> seen = plugin.automations();
    ASSERT_EQ(seen.size(), 10u);
    for (size_t k = 0; k < seen.size(); ++k)
    {
        EXPECT_EQ(seen[k].index, cutoff);
        EXPECT_GT(seen[k].value, k ? seen[k - 1].value : start) << k;
    }
    EXPECT_GT(plugin.effect()->getParameter(plugin.effect(), cutoff), start + 0.15f);

    audio->waitBlocks(20); // the knob's ramp
    const auto after = holdKey(kMiddleCX, kMiddleCY, 40);
    const double dull = Centroid(audio->samples(before.first, before.first + 16));
    const double bright = Centroid(audio->samples(after.first, after.first + 16));
    EXPECT_GT(audio->rms(0, before.first, before.second), 0.005f);
    EXPECT_GT(bright, 1.5 * dull) << dull << " Hz -> " << bright << " Hz";
}

TEST_F(DemoEditor, AClickOnTheKeyboardSoundsAndLightsTheGatesLed)
{
    const int64_t quiet = audio->waitBlocks(10);
    EXPECT_LT(audio->rms(0, quiet - 8, quiet), 1e-6f);
    auto ledRed = [&] {
        return (capture()[(size_t)(demo::kLedCentre.y * demo::kPanelWidth + demo::kLedCentre.x)] >> 16) & 0xFF;
    };
    const uint32_t off = ledRed();
    x.move(kMiddleCX, kMiddleCY);
    x.button(1, true);
    EXPECT_TRUE(IdleUntil(plugin.effect(), [&] { return ledRed() > off + 80; })) << "the LED stays " << off;
    const int64_t held = audio->waitBlocks(40);
    EXPECT_GT(audio->rms(0, held - 20, held), 0.005f);
    x.button(1, false);
    EXPECT_TRUE(IdleUntil(plugin.effect(), [&] { return ledRed() < off + 20; })) << "the LED stays lit";
}

TEST_F(DemoEditor, TheProgramListChoosesTheProgramThroughThePatchSelector)
{
    ASSERT_EQ(plugin.dispatch(vst2::effGetProgram), 0);
    const int32_t cutoff = parameter("Cutoff");
    const std::vector<uint32_t> closed = capture();
    // The list drops below its field; its rows are the program names.
    x.click(demo::kProgramList.x + 40, demo::kProgramList.y + demo::kProgramList.h / 2);
    const int32_t below = demo::kProgramList.y + demo::kProgramList.h + 30;
    ASSERT_TRUE(IdleUntil(plugin.effect(), [&] {
        return capture()[(size_t)(below * demo::kPanelWidth + demo::kProgramList.x + 40)] !=
               closed[(size_t)(below * demo::kPanelWidth + demo::kProgramList.x + 40)];
    })) << "the list does not drop";
    // The rows' height: the current program's row is highlighted, at the top.
    const std::vector<uint32_t> open = capture();
    const int32_t column = demo::kProgramList.x + 120, top = demo::kProgramList.y + demo::kProgramList.h + 2;
    const uint32_t highlight = open[(size_t)(top * demo::kPanelWidth + column)];
    int32_t row = 0;
    while (row < 40 && open[(size_t)((top + row) * demo::kPanelWidth + column)] == highlight)
        ++row;
    ASSERT_GE(row, 10) << "no highlighted row";
    x.click(column, top + row * 3 + row / 2);
    EXPECT_TRUE(IdleUntil(plugin.effect(), [&] { return plugin.dispatch(vst2::effGetProgram) == 3; }))
        << "program " << plugin.dispatch(vst2::effGetProgram);
    // Program 3, "Deep Bass", keeps its cut-off at 2 V.
    EXPECT_NEAR(plugin.effect()->getParameter(plugin.effect(), cutoff), 0.2f, 1e-4f);
    char name[64] = {};
    plugin.dispatch(vst2::effGetProgramName, 0, 0, name);
    EXPECT_STREQ(name, "Deep Bass");
}
