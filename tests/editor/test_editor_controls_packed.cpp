// Real panel controls of a packed project, played through the plug-in's
// entry the way a host runs it: blocks on an audio thread of their own, the
// editor in an X11 window the test makes, idled on this (the GUI) thread,
// input through XTest and the window read back with XGetImage. A knob drag
// changes the rendered level and reports each change to the host once; the
// host's own setParameter moves the knob's frame and reports nothing; a
// click on the panel keyboard sounds its note and lights the LED that
// follows the synth's gate. A list stored past its first item shows it and
// a click on another item changes the sound; a volt meter's text follows
// the level the DSP reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "editor/audio_thread.h"
#include "editor/controls_project.h"
#include "support/patch_fixture.h"
#include "tools/qx_host_core.h"
// Xlib's macros last.
#include "editor/editor_rig.h"
#include <X11/Xutil.h>

using namespace qx::host;
using namespace qx::test;
namespace vst2 = qx::vst2;

namespace {

std::string Runtime()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string() +
           "/qx_vst/shell/qx_vst.so";
}

int32_t ParameterIndex(HostedPlugin& p, const std::string& name)
{
    for (int32_t i = 0; i < p.effect()->numParams; ++i)
    {
        char text[64] = {};
        p.dispatch(vst2::effGetParamName, i, 0, text);
        if (name == text)
            return i;
    }
    return -1;
}

class ControlsEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!x.display)
            GTEST_SKIP() << "no Xvfb display from the fixture";
        const ImageFolder skin(ControlsSkinImages());
        packed = std::make_unique<PackedCopy>(Runtime(), PatchFixture("controls", skin.path));
        ASSERT_TRUE(plugin.load(packed->path)) << plugin.error();
        audio = std::make_unique<AudioThread>(plugin);
        audio->waitBlocks(4);
        parent = x.makeParent(kControlsWidth, kControlsHeight);
        ASSERT_EQ(plugin.dispatch(vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
        ASSERT_TRUE(idleUntil([&] { return knobFrame() >= 0; })) << "the knob never showed";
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
        // A click gave the editor the keyboard focus; it went with the
        // window, so the next test's keys need it back.
        XSetInputFocus(x.display, PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync(x.display, False);
    }

    // The parent window's pixels (0x00RRGGBB).
    std::vector<uint32_t> capture()
    {
        std::vector<uint32_t> px;
        XImage* im = XGetImage(x.display, parent, 0, 0, kControlsWidth, kControlsHeight, AllPlanes, ZPixmap);
        if (!im)
            return px;
        for (int32_t y = 0; y < kControlsHeight; ++y)
            for (int32_t xx = 0; xx < kControlsWidth; ++xx)
                px.push_back((uint32_t)XGetPixel(im, xx, y) & 0xFFFFFFu);
        XDestroyImage(im);
        return px;
    }
    bool idleUntil(const std::function<bool()>& done, int ms = 3000)
    {
        return IdleUntil(plugin.effect(), done, ms);
    }
    void idle(int times)
    {
        for (int i = 0; i < times; ++i)
        {
            plugin.dispatch(vst2::effEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // The frame most of the knob's pixels show, -1 when none; its centre.
    int32_t knobFrame()
    {
        const std::vector<uint32_t> px = capture();
        std::vector<int32_t> votes((size_t)kKnobFrames, 0);
        int64_t sx = 0, sy = 0, n = 0;
        for (int32_t y = 0; y < (int32_t)px.size() / kControlsWidth; ++y)
            for (int32_t xx = 0; xx < kControlsWidth; ++xx)
                if (const int32_t f = KnobFrameOf(px[(size_t)(y * kControlsWidth + xx)]); f >= 0)
                {
                    ++votes[(size_t)f];
                    sx += xx;
                    sy += y;
                    ++n;
                }
        if (n < kKnobSize * kKnobSize / 2)
            return -1;
        knobCentre = {(int32_t)(sx / n), (int32_t)(sy / n)};
        return (int32_t)(std::max_element(votes.begin(), votes.end()) - votes.begin());
    }
    uint32_t pixel(int32_t px, int32_t py) { return capture()[(size_t)(py * kControlsWidth + px)]; }
    struct Box
    {
        int32_t left = 0, top = 0, right = -1, bottom = -1; // inclusive
        int32_t width() const { return right - left + 1; }
        int32_t height() const { return bottom - top + 1; }
        int32_t centreX() const { return (left + right) / 2; }
        int32_t centreY() const { return (top + bottom) / 2; }
    };
    // The box around every pixel that matches.
    Box find(const std::function<bool(uint32_t)>& match)
    {
        const std::vector<uint32_t> px = capture();
        Box b{kControlsWidth, kControlsHeight, -1, -1};
        for (int32_t y = 0; y < (int32_t)px.size() / kControlsWidth; ++y)
            for (int32_t xx = 0; xx < kControlsWidth; ++xx)
                if (match(px[(size_t)(y * kControlsWidth + xx)]))
                    b = {std::min(b.left, xx), std::min(b.top, y), std::max(b.right, xx),
                         std::max(b.bottom, y)};
        return b;
    }

    TestDisplay x;
    std::unique_ptr<PackedCopy> packed;
    HostedPlugin plugin;
    std::unique_ptr<AudioThread> audio;
    Window parent = 0;
    struct
    {
        int32_t x = 0, y = 0;
    } knobCentre;
};

int32_t FrameFor(float normalised) { return (int32_t)std::floor((kKnobFrames - 1) * normalised + 0.5f); }

} // namespace

TEST_F(ControlsEditor, AKnobDragChangesTheRenderedLevelAndReportsEachChangeOnce)
{
    const int32_t index = ParameterIndex(plugin, "Volume");
    ASSERT_GE(index, 0);
    EXPECT_FLOAT_EQ(plugin.effect()->getParameter(plugin.effect(), index), 0.3f);
    EXPECT_EQ(knobFrame(), FrameFor(0.3f));
    const int64_t before = audio->waitBlocks(20);
    const float quiet = audio->rms(0, before - 16, before);
    ASSERT_GT(quiet, 0.01f) << "the tone does not sound at the stored level";

    // Up by 4 pixels a step: +0.02 each, ten changes.
    x.move(knobCentre.x, knobCentre.y);
    x.button(1, true);
    idle(3);
    int64_t firstMove = -1;
    for (int step = 1; step <= 10; ++step)
    {
        if (step == 1)
            firstMove = audio->blocks();
        x.move(knobCentre.x, knobCentre.y - 4 * step);
        ASSERT_TRUE(idleUntil([&] { return (int)plugin.automations().size() >= step; }))
            << "no automation for step " << step;
        idle(3); // and no second report of the same change
        ASSERT_EQ((int)plugin.automations().size(), step);
    }
    x.button(1, false);
    idle(5);
    const std::vector<HostedPlugin::Automation> seen = plugin.automations();
    ASSERT_EQ(seen.size(), 10u);
    for (size_t k = 0; k < seen.size(); ++k)
    {
        EXPECT_EQ(seen[k].index, index);
        EXPECT_NEAR(seen[k].value, 0.3f + 0.02f * (float)(k + 1), 1e-4f) << k;
    }
    EXPECT_NEAR(plugin.effect()->getParameter(plugin.effect(), index), 0.5f, 1e-4f);
    EXPECT_TRUE(idleUntil([&] { return knobFrame() == FrameFor(0.5f); })) << knobFrame();

    // The level follows: 5 V against 3 V, once the ramp is over.
    const int64_t after = audio->waitBlocks(30);
    const float loud = audio->rms(0, after - 16, after);
    EXPECT_NEAR(loud / quiet, 5.0f / 3.0f, 0.02f) << quiet << " -> " << loud;

    // How many blocks from the first move to the first louder block (the
    // GUI-to-DSP queue and the ramp's start): the blocks that began after
    // the move, before one that sounds louder.
    const int64_t moved = firstMove;
    int64_t heard = -1;
    for (int64_t b = moved; b < after && heard < 0; ++b)
        if (audio->blockRms(0, b) > quiet * 1.001f)
            heard = b;
    ASSERT_GE(heard, 0);
    // 1: the first block that began after the move already sounds louder.
    const int64_t latency = heard - moved + 1;
    RecordProperty("move_to_sound_blocks", (int)latency);
    std::printf("panel move to changed sound: block %lld after the move (%d samples a block)\n",
                (long long)latency, kAudioBlock);
    // Wall-clock threads on a busy machine: only that it came at all soon;
    // the count itself is measured single-threaded in the benchmark.
    EXPECT_LE(latency, 100);
}

TEST_F(ControlsEditor, TheHostsSetParameterMovesTheKnobByTheNextTicksAndIsNotReportedBack)
{
    const int32_t index = ParameterIndex(plugin, "Volume");
    ASSERT_GE(index, 0);
    const int64_t before = audio->waitBlocks(20);
    const float quiet = audio->rms(0, before - 16, before);
    for (const float v : {0.8f, 0.1f, 0.65f})
    {
        audio->setParameterSoon(index, v);
        // The host idles its editor every few milliseconds; the value comes
        // back from the DSP by a GUI timer tick. The wait's bound only stops
        // a hang: how soon is the benchmarks' business.
        EXPECT_TRUE(idleUntil([&] { return knobFrame() == FrameFor(v); }, 10000))
            << v << ": frame " << knobFrame();
        // And the knob stays there: no older value comes back over it.
        idle(20);
        EXPECT_EQ(knobFrame(), FrameFor(v)) << v;
        const int64_t at = audio->waitBlocks(30);
        EXPECT_NEAR(audio->rms(0, at - 16, at) / quiet, v / 0.3f, 0.03f) << v;
    }
    idle(20);
    EXPECT_TRUE(plugin.automations().empty()) << plugin.automations().size() << " reports";
}

TEST_F(ControlsEditor, AClickOnThePanelKeyboardSoundsItsNoteAndTheLedFollowsTheGate)
{
    const Box led = find([](uint32_t p) { return p == kLedOff || p == kLedOn; });
    ASSERT_EQ(led.width(), kLedSize) << "no LED shown";
    const auto ledShows = [&](uint32_t colour) { return pixel(led.centreX(), led.centreY()) == colour; };
    EXPECT_TRUE(ledShows(kLedOff));
    // The keyboard's white keys.
    const Box keys = find([](uint32_t p) { return p == 0xFFFFFF; });
    ASSERT_EQ(keys.width(), 120) << "no keyboard shown";
    ASSERT_EQ(keys.height(), 19);
    const int64_t before = audio->waitBlocks(8);
    EXPECT_LT(audio->rms(1, before - 8, before), 1e-4f);

    // A white key, in the lower half.
    x.move(keys.left + 21, keys.bottom - 3);
    x.button(1, true);
    const auto recentRms = [&] { return audio->rms(1, audio->blocks() - 4, audio->blocks()); };
    const int64_t pressed = audio->blocks();
    EXPECT_TRUE(idleUntil([&] { return audio->blocks() > pressed + 10 && recentRms() > 0.01f; }))
        << "the keyboard's note did not sound";
    EXPECT_TRUE(idleUntil([&] { return ledShows(kLedOn); })) << "the LED did not light with the gate";
    // The sounding key is drawn red.
    EXPECT_TRUE(idleUntil([&] { return pixel(keys.left + 21, keys.bottom - 3) == 0xFF0000; }));

    x.button(1, false);
    const int64_t released = audio->blocks();
    EXPECT_TRUE(idleUntil([&] { return audio->blocks() > released + 10 && recentRms() < 1e-4f; }))
        << "the note did not end on release";
    EXPECT_TRUE(idleUntil([&] { return ledShows(kLedOff); })) << "the LED stayed on";
}

namespace {
// The note-ons and note-offs the keyboard sent the host, once the audio
// thread has stopped.
std::vector<std::pair<uint8_t, uint8_t>> NotesSent(const HostedPlugin& plugin)
{
    std::vector<std::pair<uint8_t, uint8_t>> notes;
    for (const MidiFromPlugin& m : plugin.midiFromPlugin)
        if (!m.sysex && m.bytes.size() >= 3 && ((m.bytes[0] & 0xF0) == 0x90 || (m.bytes[0] & 0xF0) == 0x80))
            notes.emplace_back(m.bytes[0] & 0xF0, m.bytes[1]);
    return notes;
}
} // namespace

TEST_F(ControlsEditor, AHeldComputerKeyPlaysOneNoteThroughItsAutoRepeats)
{
    const Box keys = find([](uint32_t p) { return p == 0xFFFFFF; });
    ASSERT_EQ(keys.width(), 120) << "no keyboard shown";
    // Keys go to the window under the pointer (an earlier test may have
    // left the server's focus elsewhere).
    XSetInputFocus(x.display, PointerRoot, RevertToPointerRoot, CurrentTime);
    x.move(keys.left + 60, keys.top + 5);
    idle(5);
    x.key(XK_q, true);
    // What a held key sends with detectable auto-repeat: more presses.
    for (int i = 0; i < 5; ++i)
    {
        idle(3);
        x.key(XK_q, true);
    }
    const auto recentRms = [&] { return audio->rms(1, audio->blocks() - 4, audio->blocks()); };
    EXPECT_TRUE(idleUntil([&] { return audio->blocks() > 10 && recentRms() > 0.01f; }))
        << "the key played nothing";
    x.key(XK_q, false);
    const int64_t released = audio->blocks();
    EXPECT_TRUE(idleUntil([&] { return audio->blocks() > released + 10 && recentRms() < 1e-4f; }))
        << "the note did not end with the key";
    audio.reset();
    using Note = std::pair<uint8_t, uint8_t>;
    EXPECT_EQ(NotesSent(plugin), (std::vector<Note>{{0x90, 60}, {0x80, 60}}));
}

TEST_F(ControlsEditor, AReleaseThatGoesToAnotherWindowStillEndsTheNote)
{
    const Box keys = find([](uint32_t p) { return p == 0xFFFFFF; });
    ASSERT_EQ(keys.width(), 120) << "no keyboard shown";
    x.move(keys.left + 21, keys.bottom - 3);
    x.button(1, true);
    const auto recentRms = [&] { return audio->rms(1, audio->blocks() - 4, audio->blocks()); };
    ASSERT_TRUE(idleUntil([&] { return audio->blocks() > 10 && recentRms() > 0.01f; }))
        << "the key played nothing";
    // The host hides its editor window while the button is held (the
    // pointer's grab ends with it) and the release lands on another window.
    const Window other = x.makeParent(kControlsWidth, kControlsHeight);
    XUnmapWindow(x.display, parent);
    XSync(x.display, False);
    idle(5);
    x.button(1, false);
    idle(5);
    XDestroyWindow(x.display, other);
    XMapWindow(x.display, parent);
    XSync(x.display, False);
    const int64_t released = audio->blocks();
    EXPECT_TRUE(idleUntil([&] { return audio->blocks() > released + 10 && recentRms() < 1e-4f; }))
        << "the note hangs after its release went to another window";
}

namespace {
// One volume knob with its readout, nothing else on the panel.
std::vector<uint8_t> ReadoutProject()
{
    const int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE;
    ProjectBuilder p;
    const int tone = p.add(L"1 KHz Tone", {{OUT, AUDIO, L""}});
    const int level = p.add(L"Level Adj", {{IN, AUDIO, L"8"}, {IN, AUDIO, L"8"}, {OUT, AUDIO, L"0"}});
    const int slider = p.add(L"Slider", SliderModulePins(L"3"));
    p.plugs[(size_t)p.plug(slider, 10)].pin.defaultText = L"1"; // the readout
    PlaceOnPanel(p, slider, "Ctl_Slider", {40, 40, 100, 100});
    BindSliderParameter(p, slider, L"Volume", kStartVolts);
    p.wire(tone, 0, level, 0);
    p.wire(slider, 6, level, 1);
    p.connect(p.plug(level, 2), p.boundary(0, OUT, AUDIO).second);
    ProjectFileHeader header;
    header.panelWidth = kControlsWidth;
    header.panelHeight = kControlsHeight;
    SkinRecord skin;
    skin.images.push_back(SolidStrip(L"knob_med", kKnobSize, kKnobSize, kKnobFrames, &KnobFrameColour, 0));
    header.skins.push_back(skin);
    return WriteProjectFile(header, p);
}
} // namespace

// The readout shows the parameter's value, follows the knob, and a number
// typed into it reaches the host and the sound.
TEST(ControlsReadout, TheReadoutShowsTheParameterAndATypedValueReachesTheSound)
{
    TestDisplay x;
    if (!x.display)
        GTEST_SKIP() << "no Xvfb display from the fixture";
    PackedCopy packed(Runtime(), ReadoutProject());
    HostedPlugin plugin;
    ASSERT_TRUE(plugin.load(packed.path)) << plugin.error();
    const int32_t index = ParameterIndex(plugin, "Volume");
    ASSERT_GE(index, 0);
    AudioThread audio(plugin);
    audio.waitBlocks(4);
    const Window parent = x.makeParent(kControlsWidth, kControlsHeight);
    ASSERT_EQ(plugin.dispatch(vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
    const auto capture = [&] {
        std::vector<uint32_t> px;
        if (XImage* im =
                XGetImage(x.display, parent, 0, 0, kControlsWidth, kControlsHeight, AllPlanes, ZPixmap))
        {
            for (int32_t y = 0; y < kControlsHeight; ++y)
                for (int32_t xx = 0; xx < kControlsWidth; ++xx)
                    px.push_back((uint32_t)XGetPixel(im, xx, y) & 0xFFFFFFu);
            XDestroyImage(im);
        }
        return px;
    };
    // The readout: the white box below the knob; its text is dark ink.
    int32_t top = kControlsHeight, bottom = -1, left = kControlsWidth, right = -1, ink = 0;
    ASSERT_TRUE(IdleUntil(plugin.effect(), [&] {
        const std::vector<uint32_t> px = capture();
        top = kControlsHeight, bottom = -1, left = kControlsWidth, right = -1, ink = 0;
        for (int32_t y = 0; y < kControlsHeight; ++y)
            for (int32_t xx = 0; xx < kControlsWidth; ++xx)
                if (px[(size_t)(y * kControlsWidth + xx)] == 0xFFFFFF)
                    top = std::min(top, y), bottom = std::max(bottom, y), left = std::min(left, xx),
                    right = std::max(right, xx);
        for (int32_t y = top; y <= bottom; ++y)
            for (int32_t xx = left; xx <= right; ++xx)
                ink += (px[(size_t)(y * kControlsWidth + xx)] & 0xFF) < 0x80;
        return bottom > top && ink > 10;
    })) << "no readout text";
    const int64_t before = audio.waitBlocks(20);
    const float quiet = audio.rms(0, before - 16, before);

    XSetInputFocus(x.display, PointerRoot, RevertToPointerRoot, CurrentTime);
    x.click((left + right) / 2, (top + bottom) / 2);
    IdleUntil(
        plugin.effect(), [] { return false; }, 100);
    x.tap(XK_End);
    for (int i = 0; i < 6; ++i)
        x.tap(XK_BackSpace);
    x.tap(XK_8);
    x.tap(XK_Return);
    ASSERT_TRUE(IdleUntil(plugin.effect(), [&] { return !plugin.automations().empty(); }))
        << "the typed value never reached the host";
    EXPECT_NEAR(plugin.automations().back().value, 0.8f, 1e-4f);
    EXPECT_NEAR(plugin.effect()->getParameter(plugin.effect(), index), 0.8f, 1e-4f);
    const int64_t after = audio.waitBlocks(30);
    EXPECT_NEAR(audio.rms(0, after - 16, after) / quiet, 8.0f / kStartVolts, 0.03f);
    plugin.dispatch(vst2::effEditClose);
    XDestroyWindow(x.display, parent);
    XSetInputFocus(x.display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(x.display, False);
}

namespace {
// A "List Entry" of buttons (appearance 4) choosing an oscillator's
// waveform on output 0, stored at "Pulse" (item 4 of 7, the last two rows
// below the window); a "Volt Meter"
// reading the level a volume knob sends.
constexpr int32_t kStoredWave = 4, kWaves = 7;
const std::array<int32_t, 4> kListRect{40, 10, 140, 150}, kMeterRect{200, 30, 280, 50};

std::vector<uint8_t> ListAndMeterProject()
{
    const int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE;
    ProjectBuilder p;
    const int list = p.add(L"List Entry", ListEntryPins(L"4", L"0"));
    p.modules[(size_t)list].name = L"Wave";
    PlaceOnPanel(p, list, "Ctl_Combo", kListRect);
    p.bindParameter(list, 9, L"Wave", (float)kStoredWave, 0.0f, (float)(kWaves - 1));
    p.parameters.back().integer = true;
    p.parameters.back().parameterId = 0;
    p.plugs[(size_t)p.plug(list, 9)].pin.parameterId = 0;
    const int osc = p.add(L"Oscillator", OscillatorPins());
    p.wire(list, 6, osc, 2);
    p.connect(p.plug(osc, 3), p.boundary(0, OUT, AUDIO).second);

    const int slider = p.add(L"Slider", SliderModulePins(L"3"));
    p.modules[(size_t)slider].name = L"Volume";
    PlaceOnPanel(p, slider, "Ctl_Slider", {200, 90, 200 + kKnobSize, 90 + kKnobSize});
    BindSliderParameter(p, slider, L"Volume", kStartVolts);
    const int meter = p.add(L"Volt Meter", {{IN, AUDIO, L"0"},
                                            {IN, qx::DT_ENUM, L"0"},
                                            {IN, qx::DT_ENUM, L"5"},
                                            {IN, qx::DT_MIDI, L"0"},
                                            {OUT, qx::DT_MIDI, L""},
                                            {OUT, qx::DT_FLOAT, L"0"},
                                            {OUT, qx::DT_FLOAT, L""}});
    p.modules[(size_t)meter].name = L"Meter";
    p.bindParameter(meter, 5, L"Meter", 0.0f, 0.0f, 10.0f);
    p.parameters.back().parameterId = 0;
    p.plugs[(size_t)p.plug(meter, 5)].pin.parameterId = 0;
    PlaceOnPanel(p, meter, "Ctl_VoltMeter", kMeterRect);
    p.wire(slider, 6, meter, 0);

    ProjectFileHeader header;
    header.panelWidth = kControlsWidth;
    header.panelHeight = kControlsHeight;
    SkinRecord skin;
    skin.images.push_back(SolidStrip(L"knob_med", kKnobSize, kKnobSize, kKnobFrames, &KnobFrameColour, 0));
    skin.images.push_back(SolidStrip(
        L"button_sm", kLedSize, kLedSize, 2, [](int32_t i) { return i ? kLedOn : kLedOff; }, 2)); // push button
    // The meter's text in white on the black panel.
    skin.fonts = [](ProjectWriter& w) {
        SkinFontRecord normal;
        normal.category = L"control_label";
        normal.textColour = 0x00FFFFFF;
        w.fontCategories({normal});
    };
    header.skins.push_back(skin);
    return WriteProjectFile(header, p);
}

class ListAndMeterEditor : public ControlsEditor
{
protected:
    void SetUp() override
    {
        if (!x.display)
            GTEST_SKIP() << "no Xvfb display from the fixture";
        packed = std::make_unique<PackedCopy>(Runtime(), ListAndMeterProject());
        ASSERT_TRUE(plugin.load(packed->path)) << plugin.error();
        audio = std::make_unique<AudioThread>(plugin);
        audio->waitBlocks(4);
        parent = x.makeParent(kControlsWidth, kControlsHeight);
        ASSERT_EQ(plugin.dispatch(vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
        // The last rows fall below the window: the stored one is in it.
        ASSERT_TRUE(idleUntil([&] { return leds().size() > (size_t)kStoredWave; }))
            << leds().size() << " LEDs";
    }
    struct Led
    {
        int32_t x, y;
        bool lit;
    };
    // The list's LEDs from top to bottom (rows may touch: each is kLedSize
    // tall in the leftmost column that shows any).
    std::vector<Led> leds()
    {
        const std::vector<uint32_t> px = capture();
        const auto isLed = [&](int32_t xx, int32_t y) {
            const uint32_t p = px[(size_t)(y * kControlsWidth + xx)];
            return p == kLedOn || p == kLedOff;
        };
        std::vector<Led> found;
        for (int32_t xx = kListRect[0]; xx < kListRect[2] && found.empty(); ++xx)
            for (int32_t y = 0; y + kLedSize <= kControlsHeight; ++y)
                if (isLed(xx, y))
                {
                    const int32_t cx = xx + kLedSize / 2, cy = y + kLedSize / 2;
                    found.push_back({cx, cy, px[(size_t)(cy * kControlsWidth + cx)] == kLedOn});
                    y += kLedSize - 1;
                }
        return found;
    }
    int32_t litLed()
    {
        const std::vector<Led> l = leds();
        int32_t lit = -1;
        for (size_t k = 0; k < l.size(); ++k)
            if (l[k].lit)
                lit = lit < 0 ? (int32_t)k : -2; // more than one: -2
        return lit;
    }
    // The meter's pixels.
    std::vector<uint32_t> meterText()
    {
        const std::vector<uint32_t> px = capture();
        std::vector<uint32_t> region;
        for (int32_t y = kMeterRect[1]; y < kMeterRect[3]; ++y)
            for (int32_t xx = kMeterRect[0]; xx < kMeterRect[2]; ++xx)
                region.push_back(px[(size_t)(y * kControlsWidth + xx)]);
        return region;
    }
};
} // namespace

// A list stored at an item past the first shows it; a click on another item
// changes the sound and is reported to the host once.
TEST_F(ListAndMeterEditor, AStoredListItemShowsAndAClickedItemChangesTheSound)
{
    const int32_t index = ParameterIndex(plugin, "Wave");
    ASSERT_GE(index, 0);
    EXPECT_TRUE(idleUntil([&] { return litLed() == kStoredWave; })) << "lit: " << litLed();
    const int64_t before = audio->waitBlocks(30);
    const float pulse = audio->rms(0, before - 16, before);
    ASSERT_GT(pulse, 0.01f) << "the oscillator does not sound";

    const std::vector<Led> rows = leds();
    ASSERT_GT(rows.size(), (size_t)kStoredWave);
    x.click(rows[0].x, rows[0].y);
    x.move(kControlsWidth - 2, kControlsHeight - 2);
    EXPECT_TRUE(idleUntil([&] { return litLed() == 0; })) << "lit: " << litLed();
    // The meter's own parameter is reported too as the DSP moves it: only
    // the list's reports count here.
    const auto reports = [&] {
        std::vector<float> values;
        for (const HostedPlugin::Automation& a : plugin.automations())
            if (a.index == index)
                values.push_back(a.value);
        return values;
    };
    ASSERT_TRUE(idleUntil([&] { return !reports().empty(); })) << "the click reached no host";
    idle(10);
    EXPECT_EQ(reports(), std::vector<float>{0.0f});
    EXPECT_FLOAT_EQ(plugin.effect()->getParameter(plugin.effect(), index), 0.0f);
    const int64_t after = audio->waitBlocks(30);
    const float sine = audio->rms(0, after - 16, after);
    // Sine against pulse at the same level.
    EXPECT_LT(sine, pulse * 0.9f) << pulse << " -> " << sine;
    EXPECT_GT(sine, 0.01f);
}

// The volt meter's text follows the level the DSP reads, both ways.
TEST_F(ListAndMeterEditor, TheVoltMetersTextFollowsTheValueFromTheDsp)
{
    const int32_t volume = ParameterIndex(plugin, "Volume");
    ASSERT_GE(volume, 0);
    const auto inked = [](const std::vector<uint32_t>& px) {
        return std::count_if(px.begin(), px.end(), [&](uint32_t p) { return p != px.front(); }) > 5;
    };
    std::vector<uint32_t> at3;
    ASSERT_TRUE(idleUntil([&] { return inked(meterText()); })) << "no meter text";
    audio->waitBlocks(60); // the DSP's first reports in
    idle(20);
    at3 = meterText();
    audio->setParameterSoon(volume, 0.8f);
    std::vector<uint32_t> at8;
    EXPECT_TRUE(idleUntil([&] { return inked(at8 = meterText()) && at8 != at3; })) << "the text stayed";
    idle(40);
    at8 = meterText();
    audio->setParameterSoon(volume, 0.3f);
    EXPECT_TRUE(idleUntil([&] { return meterText() != at8; })) << "the text stayed at the second value";
}
