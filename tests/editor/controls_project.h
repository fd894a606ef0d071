#pragma once
// A packed project of real panel controls, for the editor tests and the
// benchmarks: a "Slider" knob ("knob_med") sets the level of a "1 KHz Tone"
// on output 0; a "KeyBoard" plays a small synth on output 1 whose gate also
// lights an "LED Indicator". The skin's strips are written as PNGs here,
// each frame one solid colour, so the frame shown is read from a pixel.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"
#include "support/png_encode.h"
#include "support/project_builder.h"
#include "tools/qx_pack_core.h"

namespace qx::test {

inline constexpr int32_t kControlsWidth = 320, kControlsHeight = 160;
inline constexpr int32_t kKnobSize = 32, kKnobFrames = 64, kLedSize = 12;
inline constexpr float kStartVolts = 3.0f;

// Knob frame i: red 40 + 3i, green 200 - 2i, blue 0x30.
inline uint32_t KnobFrameColour(int32_t i)
{
    return (uint32_t)(40 + 3 * i) << 16 | (uint32_t)(200 - 2 * i) << 8 | 0x30u;
}
// The knob frame a pixel shows, -1 for none.
inline int32_t KnobFrameOf(uint32_t pixel)
{
    const int32_t r = (int32_t)(pixel >> 16 & 0xFF), g = (int32_t)(pixel >> 8 & 0xFF);
    if ((pixel & 0xFF) != 0x30 || (r - 40) % 3 != 0)
        return -1;
    const int32_t i = (r - 40) / 3;
    return i >= 0 && i < kKnobFrames && g == 200 - 2 * i ? i : -1;
}
inline constexpr uint32_t kLedOff = 0x402020, kLedOn = 0xFF3020;

// A strip of `frames` solid frames of w x h, one below the other.
inline SkinImageRecord SolidStrip(const std::wstring& name, int32_t w, int32_t h, int32_t frames,
                                  uint32_t (*colour)(int32_t), int32_t mouseResponse)
{
    std::vector<uint32_t> px;
    for (int32_t y = 0; y < h * frames; ++y)
        for (int32_t x = 0; x < w; ++x)
            px.push_back(0xFF000000u | colour(y / h));
    SkinImageRecord r;
    r.name = name;
    r.png = EncodeArgbPng(w, h * frames, px);
    r.frameWidth = w;
    r.frameHeight = h;
    r.lastFrame = frames - 1;
    r.type = 1; // knob: frames by position
    r.mouseResponse = mouseResponse;
    return r;
}

// Panel rectangles: the area of the control's stack, the place kept for
// its title (about 14 pixels) included.
struct ControlsLayout
{
    std::array<int32_t, 4> knob{40, 40, 40 + kKnobSize, 40 + kKnobSize};
    std::array<int32_t, 4> keyboard{40, 100, 160, 133};
    std::array<int32_t, 4> led{220, 50, 220 + kLedSize, 50 + kLedSize};
};

// "Slider": the six MIDI pins, "Signal Out", "Lo Value", "Hi Value",
// "Appearance", "Show Readout", "Show Title On Panel", both "patchValue"
// pins and "Hint".
inline std::vector<BuilderPin> SliderModulePins(const wchar_t* appearance)
{
    const int32_t IN = DR_IN, OUT = DR_OUT;
    return {{IN, DT_ENUM, L"-1"}, {IN, DT_MIDI, L"0"},     {OUT, DT_MIDI, L""},  {IN, DT_ENUM, L"-1"},
            {IN, DT_BOOL, L"0"},  {IN, DT_ENUM, L"0"},     {OUT, DT_FSAMPLE, L""}, {IN, DT_FLOAT, L"0"},
            {IN, DT_FLOAT, L"10"}, {IN, DT_ENUM, appearance}, {IN, DT_BOOL, L"0"}, {IN, DT_BOOL, L"0"},
            {IN, DT_FLOAT, L"0"}, {OUT, DT_FLOAT, L""},    {OUT, DT_TEXT, L""}};
}

// The slider's parameter: its type's own parameter 0, bound to "patchValue".
inline void BindSliderParameter(ProjectBuilder& p, int slider, const std::wstring& name, float volts)
{
    p.bindParameter(slider, 12, name, volts, 0.0f, 10.0f);
    p.parameters.back().parameterId = 0;
    p.plugs[(size_t)p.plug(slider, 12)].pin.parameterId = 0;
}

inline void PlaceOnPanel(ProjectBuilder& p, int module, const char* cls, std::array<int32_t, 4> rect)
{
    ProjectBuilder::Module& m = p.modules[(size_t)module];
    m.cls = cls;
    // The panel rectangle follows the module's own fields.
    m.tail = [rect](ProjectWriter& w) {
        for (int32_t v : rect)
            w.archive() << v;
    };
}

// `extraKnobs` more volume knobs (each its own parameter and tone), in rows
// of ten below the first controls, for the repaint benchmarks.
inline std::vector<uint8_t> ControlsProjectFile(const ControlsLayout& at = {}, int extraKnobs = 0,
                                                int32_t panelHeight = kControlsHeight)
{
    const int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE;
    ProjectBuilder p;
    const int out0 = p.boundary(0, OUT, AUDIO).second;
    const int out1 = p.boundary(0, OUT, AUDIO).second;
    auto volume = [&](std::array<int32_t, 4> rect, const std::wstring& name, bool toOutput) {
        const int tone = p.add(L"1 KHz Tone", {{OUT, AUDIO, L""}});
        const int level = p.add(L"Level Adj", {{IN, AUDIO, L"8"}, {IN, AUDIO, L"8"}, {OUT, AUDIO, L"0"}});
        const int slider = p.add(L"Slider", SliderModulePins(L"3"));
        p.modules[(size_t)slider].name = name;
        PlaceOnPanel(p, slider, "Ctl_Slider", rect);
        BindSliderParameter(p, slider, name, kStartVolts);
        p.wire(tone, 0, level, 0);
        p.wire(slider, 6, level, 1);
        if (toOutput)
            p.connect(p.plug(level, 2), out0);
    };
    volume(at.knob, L"Volume", true);
    for (int k = 0; k < extraKnobs; ++k)
    {
        const int32_t x = 10 + 40 * (k % 10), y = kControlsHeight + 10 + 40 * (k / 10);
        volume({x, y, x + kKnobSize, y + kKnobSize}, L"Knob " + std::to_wstring(k), false);
    }

    const int keys = p.add(L"KeyBoard", {{IN, DT_ENUM, L"0"}, {OUT, DT_MIDI, L""}});
    PlaceOnPanel(p, keys, "Ctl_Keyboard2", at.keyboard);
    const int cv = p.add(L"Midi to CV", MidiToCvPins());
    const int osc = p.add(L"Oscillator", OscillatorPins());
    const int adsr = p.add(L"ADSR", AdsrPins());
    const int vca = p.add(L"VCA", VcaPins());
    p.wire(keys, 1, cv, 0);
    // The keyboard's notes also go to the host, so its MIDI can be counted.
    p.connect(p.plug(keys, 1), p.boundary(0, OUT, DT_MIDI).second);
    p.wire(cv, 4, osc, 0);
    p.wire(cv, 3, adsr, 0);
    p.wire(osc, 3, vca, 0);
    p.wire(adsr, 6, vca, 1);
    p.connect(p.plug(vca, 2), out1);

    const int led = p.add(L"LED Indicator", {{IN, AUDIO, L"0"},
                                             {IN, AUDIO, L"3.333"},
                                             {IN, DT_ENUM, L"0"},
                                             {IN, DT_MIDI, L"0"},
                                             {OUT, DT_MIDI, L""},
                                             {OUT, DT_FLOAT, L"0"},
                                             {OUT, DT_FLOAT, L""},
                                             {IN, DT_BOOL, L"0"}});
    p.modules[(size_t)led].name = L"Gate";
    // The value the DSP shows: its type's parameter 0, as a stored project keeps it.
    p.bindParameter(led, 5, L"Gate", 0.0f, 0.0f, 10.0f);
    p.parameters.back().parameterId = 0;
    p.plugs[(size_t)p.plug(led, 5)].pin.parameterId = 0;
    PlaceOnPanel(p, led, "Ctl_LED", at.led);
    p.wire(cv, 3, led, 0);

    ProjectFileHeader header;
    header.pluginId = L"QxCt";
    header.panelWidth = kControlsWidth;
    header.panelHeight = panelHeight;
    SkinRecord skin;
    skin.images.push_back(SolidStrip(L"knob_med", kKnobSize, kKnobSize, kKnobFrames, &KnobFrameColour, 0));
    skin.images.push_back(SolidStrip(L"led", kLedSize, kLedSize, 2,
                                     [](int32_t i) { return i ? kLedOn : kLedOff; }, -1));
    header.skins.push_back(skin);
    return WriteProjectFile(header, p);
}

// The runtime packed with a project into a temporary copy, removed again
// with the data folder the plug-in writes its embedded files into beside it.
class PackedCopy
{
public:
    PackedCopy(const std::string& runtime, const std::vector<uint8_t>& project)
    {
        static int counter = 0;
        path = (std::filesystem::temp_directory_path() /
                ("qx_controls_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".so"))
                   .string();
        pack::PackProject(runtime, project, path);
    }
    ~PackedCopy()
    {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        std::filesystem::remove_all(std::filesystem::path(path).replace_extension(""), ec);
    }
    PackedCopy(const PackedCopy&) = delete;
    PackedCopy& operator=(const PackedCopy&) = delete;
    std::string path;
};

} // namespace qx::test
