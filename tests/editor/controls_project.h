#pragma once
// Real panel controls for the editor tests and the benchmarks: the layout
// and skin of tests/patches/controls.qxpatch (a "Slider" knob ("knob_med")
// sets the level of a "1 KHz Tone" on output 0; a "KeyBoard" plays a small
// synth on output 1 whose gate also lights an "LED Indicator"), the pin
// lists of the projects written here in code, and the packed copy. The
// skin's strips are written as PNGs, each frame one solid colour, so the
// frame shown is read from a pixel.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"
#if defined(_WIN32)
#include <fstream>
#include <iterator>

#include "tools/png_io.h"
#else
#include "support/png_encode.h"
#endif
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

// The skin image's PNG bytes. Windows has no libpng here: the tools' writer
// (GDI+) through a file of its own.
inline std::vector<uint8_t> SkinPng(int32_t w, int32_t h, std::vector<uint32_t>& argb)
{
#if defined(_WIN32)
    static int written = 0;
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("qx_skin_png_" + std::to_string(::getpid()) + "_" + std::to_string(written++) + ".png");
    qx::platform::PixelSurface surface;
    surface.pixels = argb.data();
    surface.width = surface.stride = w;
    surface.height = h;
    std::vector<uint8_t> bytes;
    if (qx::png::WriteArgbPng(file.string(), surface))
    {
        std::ifstream f(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(f), {});
    }
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return bytes;
#else
    return EncodeArgbPng(w, h, argb);
#endif
}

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
    r.png = SkinPng(w, h * frames, px);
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
    return {{IN, DT_ENUM, L"-1"},  {IN, DT_MIDI, L"0"},       {OUT, DT_MIDI, L""},    {IN, DT_ENUM, L"-1"},
            {IN, DT_BOOL, L"0"},   {IN, DT_ENUM, L"0"},       {OUT, DT_FSAMPLE, L""}, {IN, DT_FLOAT, L"0"},
            {IN, DT_FLOAT, L"10"}, {IN, DT_ENUM, appearance}, {IN, DT_BOOL, L"0"},    {IN, DT_BOOL, L"0"},
            {IN, DT_FLOAT, L"0"},  {OUT, DT_FLOAT, L""},      {OUT, DT_TEXT, L""}};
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

// The skin of tests/patches/controls.qxpatch: the knob's 64 solid frames
// and the LED's two.
inline std::vector<SkinImageRecord> ControlsSkinImages()
{
    return {SolidStrip(L"knob_med", kKnobSize, kKnobSize, kKnobFrames, &KnobFrameColour, 0),
            SolidStrip(
                L"led", kLedSize, kLedSize, 2, [](int32_t i) { return i ? kLedOn : kLedOff; }, -1)};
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
