// The float adder ("Module.qxm", WB_FloatAdd2) on a packed project's panel,
// played through the plug-in's VST 2 entry with the editor in a real X11
// window. Two knobs ("Slider" modules) feed its inputs through their GUI
// values; a third knob, wired to its last pin (a GUI input the module writes),
// shows the sum: its knob frame on screen and its parameter as the host reads
// it with getParameter. The module has no panel face of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "editor/controls_project.h"
#include "tools/qx_editor_core.h"
#include "tools/qx_host_core.h"
// Xlib's macros last.
#include "editor/editor_rig.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;
namespace vst2 = qx::vst2;

namespace {

constexpr int32_t kPanelWidth = 240, kPanelHeight = 100;
constexpr int32_t FLOAT = qx::DT_FLOAT;
const wchar_t* const kAdderId = L"quorbel WB_FloatAdd2 2.0+";

std::string Runtime()
{
    return fs::canonical("/proc/self/exe").parent_path().parent_path().string() + "/qx_vst/shell/qx_vst.so";
}

constexpr std::array<int32_t, 4> KnobRect(int k)
{
    return {20 + 80 * k, 30, 20 + 80 * k + kKnobSize, 30 + kKnobSize};
}

struct AdderProject
{
    float in1 = 1.5f, in2 = 2.25f;
    // The inputs' knobs span lo..hi; the sum's knob sumLo..sumHi.
    float lo = 0.0f, hi = 10.0f, sumLo = 0.0f, sumHi = 20.0f;
    // Input 2 left unwired: it reads its stored default.
    bool wireIn2 = true;
    std::wstring in2Default = L"0";
};

std::vector<uint8_t> AdderProjectFile(const AdderProject& a)
{
    ProjectBuilder p = DemoSynth();
    // The four GUI plugs the module added when it was new, as a project
    // keeps them: pins 0, 1 and 3 inputs of the host side, pin 2 an output.
    const int adder = p.add(kAdderId, {{qx::DR_IN, FLOAT, L"0"},
                                       {qx::DR_IN, FLOAT, a.in2Default},
                                       {qx::DR_OUT, FLOAT, L""},
                                       {qx::DR_IN, FLOAT, L"0"}});
    const wchar_t* names[4] = {L"Input 1", L"Input 2", L"Output", L"Output"};
    for (int k = 0; k < 4; ++k)
    {
        ProjectBuilder::Plug& plug = p.plugs[(size_t)p.plug(adder, k)];
        plug.sdk2 = true;
        plug.pin.name = names[k];
    }
    p.modules[(size_t)adder].name = L"Adder";
    PlaceOnPanel(p, adder, "CPlugin2", {0, 0, 0, 0});

    const struct
    {
        const wchar_t* name;
        int pin;
        float value, lo, hi;
        bool wired;
    } knobs[3] = {{L"In 1", 0, a.in1, a.lo, a.hi, true},
                  {L"In 2", 1, a.in2, a.lo, a.hi, a.wireIn2},
                  {L"Sum", 3, a.sumLo, a.sumLo, a.sumHi, true}};
    for (int k = 0; k < 3; ++k)
    {
        const int slider = p.add(L"Slider", SliderModulePins(L"3"));
        p.modules[(size_t)slider].name = knobs[k].name;
        PlaceOnPanel(p, slider, "Ctl_Slider", KnobRect(k));
        BindSliderParameter(p, slider, knobs[k].name, knobs[k].value);
        p.parameters.back().minimum = knobs[k].lo;
        p.parameters.back().maximum = knobs[k].hi;
        p.sdk2GuiPlug(p.plug(slider, 13));
        if (knobs[k].wired)
            p.wire(slider, 13, adder, knobs[k].pin);
    }

    ProjectFileHeader header;
    header.pluginId = L"QxAd";
    header.panelWidth = kPanelWidth;
    header.panelHeight = kPanelHeight;
    SkinRecord skin;
    skin.images.push_back(SolidStrip(L"knob_med", kKnobSize, kKnobSize, kKnobFrames, &KnobFrameColour, 0));
    header.skins.push_back(skin);
    std::ifstream f(fs::path(QX_QXM_DIR) / "Module.qxm", std::ios::binary);
    header.embeddedFiles.push_back({L"Module.qxm", {std::istreambuf_iterator<char>(f), {}}});
    return WriteProjectFile(header, p);
}

int32_t FrameFor(float normalised) { return (int32_t)std::floor((kKnobFrames - 1) * normalised + 0.5f); }

class FloatAddPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!x.display)
            GTEST_SKIP() << "no Xvfb display from the fixture";
    }
    void TearDown() override
    {
        if (x.display)
            x.button(1, false);
        host.close();
    }
    void open(const AdderProject& a)
    {
        project = a;
        packed = std::make_unique<PackedCopy>(Runtime(), AdderProjectFile(a));
        ASSERT_TRUE(plugin.load(packed->path)) << plugin.error();
        std::string error;
        ASSERT_TRUE(host.open(plugin.effect(), XvfbDisplay(), error)) << error;
        for (const char* name : {"In 1", "In 2", "Sum"})
        {
            index[name] = plugin.parameterIndex(name);
            ASSERT_GE(index[name], 0) << name;
        }
        ASSERT_TRUE(IdleUntil(plugin.effect(), [&] { return frameOf(2) >= 0; }))
            << "the sum's knob is not shown";
    }
    float get(const char* name) { return plugin.effect()->getParameter(plugin.effect(), index[name]); }
    void set(const char* name, float normalised)
    {
        plugin.effect()->setParameter(plugin.effect(), index[name], normalised);
    }
    // The sum's knob value as the host reads it, in the knob's range.
    float shownSum() { return project.sumLo + get("Sum") * (project.sumHi - project.sumLo); }
    float normalisedSum(float sum) { return (sum - project.sumLo) / (project.sumHi - project.sumLo); }
    // The frame most of knob k's pixels show, -1 when none.
    int32_t frameOf(int k)
    {
        if (!host.capture(image))
            return -1;
        const std::array<int32_t, 4> r = KnobRect(k);
        std::vector<int32_t> votes((size_t)kKnobFrames, 0);
        int32_t n = 0;
        for (int32_t y = r[1]; y < std::min(r[3] + 16, image.height); ++y)
            for (int32_t xx = r[0]; xx < std::min(r[2], image.width); ++xx)
                if (const int32_t f = KnobFrameOf(image.pixels[(size_t)y * image.width + xx]); f >= 0)
                    ++votes[(size_t)f], ++n;
        if (n < kKnobSize * kKnobSize / 2)
            return -1;
        return (int32_t)(std::max_element(votes.begin(), votes.end()) - votes.begin());
    }
    // Idles until the host reads `sum` from the sum's knob and the knob shows
    // its frame.
    bool settlesAt(float sum)
    {
        const float n = normalisedSum(sum);
        return IdleUntil(plugin.effect(),
                         [&] { return std::abs(get("Sum") - n) < 1e-4f && frameOf(2) == FrameFor(n); });
    }

    TestDisplay x;
    AdderProject project;
    std::unique_ptr<PackedCopy> packed;
    HostedPlugin plugin;
    X11EditorWindow host;
    PanelImage image;
    std::map<std::string, int32_t> index;
};

} // namespace

TEST_F(FloatAddPanel, TheSumKnobShowsTheStoredInputsSumAndFollowsHostAutomation)
{
    open({});
    EXPECT_TRUE(settlesAt(3.75f)) << "the host reads " << shownSum() << ", the knob shows frame "
                                  << frameOf(2);

    // Each input moved by the host, from the GUI thread as hosts automate.
    const struct
    {
        const char* name;
        float normalised, sum;
    } moves[] = {{"In 1", 0.6f, 6.0f + 2.25f},
                 {"In 2", 0.9f, 6.0f + 9.0f},
                 {"In 1", 0.0f, 9.0f},
                 {"In 2", 0.05f, 0.5f}};
    for (const auto& m : moves)
    {
        SCOPED_TRACE(std::string(m.name) + " to " + std::to_string(m.normalised));
        set(m.name, m.normalised);
        EXPECT_TRUE(settlesAt(m.sum))
            << "the host reads " << shownSum() << ", the knob shows frame " << frameOf(2);
    }
    // The host was told of the sum's changes as automation of its parameter.
    const std::vector<HostedPlugin::Automation> told = plugin.automations();
    EXPECT_TRUE(std::any_of(told.begin(), told.end(), [&](const HostedPlugin::Automation& a) {
        return a.index == index["Sum"] && std::abs(a.value - normalisedSum(0.5f)) < 1e-4f;
    })) << "no automation of the sum";
}

// Hosts also automate from their audio thread, between blocks; the GUI
// thread only idles the editor.
TEST_F(FloatAddPanel, AutomationFromTheAudioThreadReachesTheSum)
{
    open({});
    ASSERT_TRUE(settlesAt(3.75f));
    vst2::AEffect* e = plugin.effect();
    e->dispatcher(e, vst2::effSetSampleRate, 0, 0, nullptr, 44100.0f);
    e->dispatcher(e, vst2::effSetBlockSize, 0, 256, nullptr, 0.0f);
    e->dispatcher(e, vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
    std::thread audio([&] {
        std::vector<std::vector<float>> ins((size_t)e->numInputs, std::vector<float>(256)),
            outs((size_t)e->numOutputs, std::vector<float>(256));
        std::vector<float*> in, out;
        for (auto& b : ins)
            in.push_back(b.data());
        for (auto& b : outs)
            out.push_back(b.data());
        for (int block = 0; block < 40; ++block)
        {
            if (block == 10)
                e->setParameter(e, index["In 1"], 0.4f);
            if (block == 20)
                e->setParameter(e, index["In 2"], 0.7f);
            e->processReplacing(e, in.data(), out.data(), 256);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    IdleUntil(
        e, [] { return false; }, 200);
    audio.join();
    EXPECT_TRUE(settlesAt(4.0f + 7.0f)) << "the host reads " << shownSum();
    e->dispatcher(e, vst2::effMainsChanged, 0, 0, nullptr, 0.0f);
}

TEST_F(FloatAddPanel, AKnobDraggedOnThePanelMovesTheSum)
{
    open({});
    ASSERT_TRUE(settlesAt(3.75f));
    const std::array<int32_t, 4> r = KnobRect(0);
    const int32_t cx = (r[0] + r[2]) / 2, cy = (r[1] + r[3]) / 2;
    const size_t before = plugin.automations().size();
    x.move(cx, cy);
    x.button(1, true);
    IdleUntil(
        plugin.effect(), [] { return false; }, 60);
    for (int32_t step = 1; step <= 8; ++step)
    {
        x.move(cx, cy - 3 * step);
        IdleUntil(
            plugin.effect(), [] { return false; }, 30);
    }
    x.button(1, false);
    ASSERT_TRUE(IdleUntil(plugin.effect(), [&] { return plugin.automations().size() > before; }))
        << "the drag did not move the knob";
    const float in1 = project.lo + get("In 1") * (project.hi - project.lo);
    ASSERT_GT(in1, 2.0f);
    EXPECT_TRUE(settlesAt(in1 + 2.25f)) << "the host reads " << shownSum() << " for " << in1 << " + 2.25";
}

// Disconnecting is not offered on a packed panel; an input the project
// leaves unwired reads its stored default instead.
TEST_F(FloatAddPanel, AnUnwiredInputReadsItsStoredDefault)
{
    AdderProject a;
    a.wireIn2 = false;
    a.in2Default = L"2.5";
    open(a);
    EXPECT_TRUE(settlesAt(1.5f + 2.5f)) << "the host reads " << shownSum();
    set("In 1", 0.8f);
    EXPECT_TRUE(settlesAt(8.0f + 2.5f)) << "the host reads " << shownSum();
    // The unwired input's knob moves nothing.
    set("In 2", 1.0f);
    IdleUntil(
        plugin.effect(), [] { return false; }, 100);
    EXPECT_TRUE(settlesAt(8.0f + 2.5f)) << "the host reads " << shownSum();
}

// Inputs driven to the largest floats, past the range, infinite and NaN
// through the host: nothing crashes, the host reads a finite normalised sum
// and the knob shows one of its frames.
TEST_F(FloatAddPanel, HugeAndNonFiniteInputsLeaveTheShownSumFinite)
{
    AdderProject a;
    a.lo = -3.0e38f, a.hi = 3.0e38f;
    open(a);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* name;
        float normalised;
    } drives[] = {{"In 1", 1.0f},   {"In 2", 1.0f}, {"In 1", 0.0f}, {"In 2", 0.0f}, {"In 1", 1e30f},
                  {"In 2", -1e30f}, {"In 1", inf},  {"In 2", -inf}, {"In 1", nan},  {"In 2", nan}};
    for (const auto& d : drives)
    {
        SCOPED_TRACE(std::string(d.name) + " driven to " + std::to_string(d.normalised));
        set(d.name, d.normalised);
        IdleUntil(
            plugin.effect(), [] { return false; }, 60);
        const float sum = get("Sum");
        EXPECT_TRUE(std::isfinite(sum)) << sum;
        EXPECT_GE(sum, 0.0f);
        EXPECT_LE(sum, 1.0f);
        EXPECT_GE(frameOf(2), 0) << "the sum's knob shows no frame";
        EXPECT_TRUE(std::isfinite(get(d.name))) << get(d.name);
    }
    // Back in range, the sum follows again.
    set("In 1", 0.5f);
    set("In 2", 0.5f);
    EXPECT_TRUE(IdleUntil(plugin.effect(), [&] { return std::abs(get("Sum") - normalisedSum(0.0f)) < 1e-4f; }))
        << "the host reads " << get("Sum");
}
