// The patch files the packed-project tests play (tests/patches) give the
// same project bytes as the C++ project writer fed the same patch by plug
// index: the module's plugs as the registry describes them, the values set
// by plug, wires by plug index, boundaries, panel places, parameters and
// programs, header and skin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/controls_project.h"
#include "support/patch_fixture.h"
#include "support/project_builder.h"
#include "tools/qx_patch_core.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t IN = DR_IN, OUT = DR_OUT;

// A module of that type with the plugs the registry describes, named.
int Add(ProjectBuilder& p, const wchar_t* id, const wchar_t* name, const char* cls = "CUG")
{
    // The plugs come from the same registry descriptions that the listing uses, so only values,
    // wires and places are written by hand here. The index returned is what the other helpers take
    // as their module.
    const int m = p.addDescribed(id, patch::ModulePlugs(id), 0, cls);
    p.modules[(size_t)m].name = name;
    return m;
}

// Takes the plug's index within its module and turns it into the project-wide one. The text is
// stored as it is, with no range check or list lookup, so a list value has to be given as its
// number.
void Set(ProjectBuilder& p, int module, int plug, const wchar_t* value)
{
    p.plugs[(size_t)p.plug(module, plug)].pin.defaultText = value;
}

// Plug indices: the registry's plug order.
namespace Cv {
// Written as plain numbers on purpose of comparison: the patch files name pins, so a name resolved
// to the wrong plug makes the bytes differ.
constexpr int MidiIn = 0, Gate = 3, Pitch = 4;
}
namespace Osc {
constexpr int Pitch = 0, Waveform = 2, Out = 3;
}
namespace Env {
constexpr int Gate = 0, Decay = 2, Sustain = 3, Release = 4, Out = 6;
}
namespace Vca {
constexpr int Signal = 0, Volume = 1, Out = 2;
}
namespace Slider {
constexpr int Out = 6, Appearance = 9, Readout = 10, Title = 11;
}

// Midi to CV, a saw or sine, an ADSR holding the note's own length, a VCA.
struct Voice
{
    // Indices into the builder's modules, not plugs; p.wire and p.plug combine them with the plug
    // constants above.
    int cv, osc, env, vca;
};
Voice AddVoice(ProjectBuilder& p, const wchar_t* waveform)
{
    // A braced list is evaluated from left to right, so the modules are added in this order. Their
    // order decides their indices and so the bytes, and has to follow the patch file.
    Voice v{Add(p, L"Midi to CV", L"Notes"), Add(p, L"Oscillator", L"Osc"), Add(p, L"ADSR", L"Env"),
            Add(p, L"VCA", L"Amp")};
    Set(p, v.osc, Osc::Waveform, waveform);
    Set(p, v.env, Env::Decay, L"0");
    Set(p, v.env, Env::Sustain, L"10");
    Set(p, v.env, Env::Release, L"0");
    return v;
}

// Every add, boundary and wire below stands in the order of the patch file, since the result is
// compared byte for byte.
std::vector<uint8_t> FilterDelay()
{
    ProjectBuilder p;
    p.modules[0].name = L"Filter Delay";
    const Voice v = AddVoice(p, L"1");
    const int filter = Add(p, L"SV Filter", L"Filter");
    Set(p, filter, 2, L"0"); // resonance
    const int delay = Add(p, L"Delay", L"Delay");
    // The second of the pair is the plug the modules inside connect to: a source for an input, a
    // destination for an output.
    const int midi = p.boundary(0, IN, DT_MIDI).second;
    const int out = p.boundary(0, OUT, DT_FSAMPLE).second;
    p.connect(midi, p.plug(v.cv, Cv::MidiIn));
    p.wire(v.cv, Cv::Pitch, v.osc, Osc::Pitch);
    p.wire(v.cv, Cv::Gate, v.env, Env::Gate);
    p.wire(v.env, Env::Out, v.vca, Vca::Volume);
    p.wire(v.osc, Osc::Out, filter, 0);
    p.wire(filter, 3, v.vca, Vca::Signal); // "Low Pass"
    // The delay comes after the VCA, so its echoes are not cut off when the envelope closes.
    p.wire(v.vca, Vca::Out, delay, 0);
    p.connect(p.plug(delay, 2), out);
    ProjectFileHeader h;
    h.pluginId = L"QxFd";
    return WriteProjectFile(h, p);
}

std::vector<uint8_t> Controls()
{
    ProjectBuilder p;
    const int tone = Add(p, L"1 KHz Tone", L"Tone");
    const int level = Add(p, L"Level Adj", L"Level");
    const int knob = Add(p, L"Slider", L"Volume", "Ctl_Slider");
    Set(p, knob, Slider::Appearance, L"3");
    Set(p, knob, Slider::Readout, L"0");
    Set(p, knob, Slider::Title, L"0");
    PlaceOnPanel(p, knob, "Ctl_Slider", ControlsLayout{}.knob);
    BindSliderParameter(p, knob, L"Volume", kStartVolts);
    const int keys = Add(p, L"KeyBoard", L"Keys", "Ctl_Keyboard2");
    PlaceOnPanel(p, keys, "Ctl_Keyboard2", ControlsLayout{}.keyboard);
    const Voice v = AddVoice(p, L"0");
    const int led = Add(p, L"LED Indicator", L"Gate", "Ctl_LED");
    Set(p, led, 7, L"0");                                // "Show Title On Panel"
    p.bindParameter(led, 5, L"Gate", 0.0f, 0.0f, 10.0f); // the "patchValue" the DSP sets
    // Applies to the parameter bound just above, so no other may be bound in between. The id is
    // set here and on the plug, so that the two still agree.
    p.parameters.back().parameterId = 0;
    p.plugs[(size_t)p.plug(led, 5)].pin.parameterId = 0;
    PlaceOnPanel(p, led, "Ctl_LED", ControlsLayout{}.led);
    // The three outputs are made in a fixed order: tone, synth, then the keyboard's MIDI.
    const int toneOut = p.boundary(0, OUT, DT_FSAMPLE).second;
    const int synthOut = p.boundary(0, OUT, DT_FSAMPLE).second;
    const int keysOut = p.boundary(0, OUT, DT_MIDI).second;
    p.wire(tone, 0, level, 0);
    p.wire(knob, Slider::Out, level, 1);
    p.connect(p.plug(level, 2), toneOut);
    p.wire(keys, 1, v.cv, Cv::MidiIn);
    // The keyboard's output feeds both the voice and a MIDI output of the project.
    p.connect(p.plug(keys, 1), keysOut);
    p.wire(v.cv, Cv::Pitch, v.osc, Osc::Pitch);
    p.wire(v.cv, Cv::Gate, v.env, Env::Gate);
    p.wire(v.osc, Osc::Out, v.vca, Vca::Signal);
    p.wire(v.env, Env::Out, v.vca, Vca::Volume);
    p.connect(p.plug(v.vca, Vca::Out), synthOut);
    p.wire(v.cv, Cv::Gate, led, 0);
    ProjectFileHeader h;
    h.pluginId = L"QxCt";
    h.panelWidth = kControlsWidth;
    h.panelHeight = kControlsHeight;
    SkinRecord skin;
    skin.images = ControlsSkinImages();
    h.skins.push_back(skin);
    return WriteProjectFile(h, p);
}

// Used by the project below and for the image folder the patch reads, so both sides start from the
// same picture.
SkinImageRecord SelectorButton() { return SolidStrip(L"knob_med", 24, 24, 2, &KnobFrameColour, 2); }

std::vector<uint8_t> Selector()
{
    ProjectBuilder p;
    const Voice v = AddVoice(p, L"0");
    const int selector = Add(p, L"QX Patch Automator", L"Selector", "CUG2");
    // Kept with the module and given the writer as its argument. It captures nothing, so it does
    // not depend on this function's locals.
    p.modules[(size_t)selector].tail = [](ProjectWriter& w) { w.cug2Tail({10, 10, 10, 10}); };
    const int next = Add(p, L"Image2", L"Next", "CUG2");
    Set(p, next, 1, L"knob_med"); // "Filename"
    // 40 to 64 is 24 each way, the size given for the button's image.
    p.modules[(size_t)next].tail = [](ProjectWriter& w) { w.cug2Tail({40, 40, 64, 64}); };
    const int knob = Add(p, L"Slider", L"Level", "Ctl_Slider");
    Set(p, knob, Slider::Appearance, L"3");
    Set(p, knob, Slider::Readout, L"0");
    Set(p, knob, Slider::Title, L"0");
    PlaceOnPanel(p, knob, "Ctl_Slider", {120, 40, 144, 64});
    BindSliderParameter(p, knob, L"Level", 0.0f);
    // Adds 1 to 7 after the start value 0, which makes eight values, one for each program: the
    // third program has Level at 2. The count must match programCount below.
    for (int program = 1; program < 8; ++program)
        p.parameters.back().programValues.push_back((float)program);
    const int midi = p.boundary(0, IN, DT_MIDI).second;
    const int out = p.boundary(0, OUT, DT_FSAMPLE).second;
    p.connect(midi, p.plug(v.cv, Cv::MidiIn));
    p.wire(v.cv, Cv::Pitch, v.osc, Osc::Pitch);
    p.wire(v.cv, Cv::Gate, v.env, Env::Gate);
    p.wire(v.osc, Osc::Out, v.vca, Vca::Signal);
    p.wire(v.env, Env::Out, v.vca, Vca::Volume);
    p.connect(p.plug(v.vca, Vca::Out), out);
    p.wire(next, 5, selector, 4); // "Mouse Down" to "I"
    ProjectFileHeader h;
    h.pluginId = L"QxPs";
    h.panelWidth = 200;
    h.panelHeight = 120;
    h.programCount = 8;
    SkinRecord skin;
    skin.images = {SelectorButton()};
    h.skins.push_back(skin);
    return WriteProjectFile(h, p);
}

} // namespace

TEST(PatchRoundTrip, TheMovedFixturesGiveTheBytesOfTheCppWriter)
{
    EXPECT_EQ(PatchFixture("filter_delay"), FilterDelay());
    {
        // The folder has to exist while the fixture reads its images, and the inner block ends its
        // life before the next one is made.
        const ImageFolder skin(ControlsSkinImages());
        EXPECT_EQ(PatchFixture("controls", skin.path), Controls());
    }
    const ImageFolder skin({SelectorButton()});
    EXPECT_EQ(PatchFixture("patch_selector", skin.path), Selector());
}
