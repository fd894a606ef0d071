#pragma once
// A project holding the control classes the panel only loads besides the
// ones it builds: a "KeyBoard" stored as the older keyboard class (its panel
// rectangle only from version 111000 on) and two push buttons whose records
// are empty, next to a small synth the host's notes play on output 0; and a
// "Text Entry" whose text names the file a "Wave Player" plays on output 1
// ("loop.wav" written into the data folder by WriteLoopWave).
#include <array>
#include <cmath>
#include <numbers>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"
#include "support/project_builder.h"
#include "support/wave_writer.h"

namespace qx::test {

inline constexpr int32_t kClassesWidth = 640, kClassesHeight = 420;
inline constexpr double kLoopHz = 441.0;
inline constexpr int32_t kTextParameterVersion = 120290;
// The text entry's panel rectangle.
inline constexpr std::array<int32_t, 4> kTextEntryRect{20, 20, 180, 60};

// 16-bit mono at 44100 Hz, one second of a 441 Hz sine at half scale,
// looped whole.
inline std::vector<uint8_t> LoopWave()
{
    std::vector<int16_t> v;
    for (int i = 0; i < 44100; ++i)
        v.push_back((int16_t)std::lround(16384.0 * std::sin(2.0 * std::numbers::pi * kLoopHz * i / 44100.0)));
    return wav::Wave(wav::Fmt(1, 1, 16), wav::Pcm16(v), wav::Smpl(1, 0, (uint32_t)v.size()));
}

// The loop as "loop.wav" in `folder`, which is made when missing.
inline void WriteLoopWave(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    const std::vector<uint8_t> bytes = LoopWave();
    std::ofstream(folder / "loop.wav", std::ios::binary)
        .write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// "Text Entry": MIDI pins, "Text Out" (6), "Show Title On Panel",
// "patchValue" in (8) and out (9), "Hint".
inline std::vector<BuilderPin> TextEntryPins()
{
    const int32_t IN = DR_IN, OUT = DR_OUT;
    return {{IN, DT_ENUM, L"-1"}, {IN, DT_MIDI, L"0"}, {OUT, DT_MIDI, L""}, {IN, DT_ENUM, L"-1"},
            {IN, DT_BOOL, L"0"},  {IN, DT_ENUM, L"0"}, {OUT, DT_TEXT, L""}, {IN, DT_BOOL, L"1"},
            {IN, DT_TEXT, L""},   {OUT, DT_TEXT, L""}, {OUT, DT_TEXT, L""}};
}

// `text` is the text entry's stored value (its patch parameter, extension
// "wav"), written in the parameter record's current form (version 120290
// on); at older versions the text starts as the type's default.
inline std::vector<uint8_t> ControlClassesProject(int32_t version, const std::wstring& text)
{
    const int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE;
    ProjectBuilder p = DemoSynth();

    const int keys = p.add(L"KeyBoard", {{IN, DT_ENUM, L"0"}, {OUT, DT_MIDI, L""}}, 0, "Ctl_Keyboard");
    p.modules[(size_t)keys].tail = [version](ProjectWriter& w) {
        if (version >= 111000)
            for (int32_t v : {20, 200, 120, 300})
                w.archive() << v;
    };
    p.addBare("Ctl_PushButton");
    p.addBare("Ctl_PushButton");

    const int entry = p.add(L"Text Entry", TextEntryPins(), 0, "Ctl_Text");
    p.modules[(size_t)entry].name = L"Loop";
    p.modules[(size_t)entry].tail = [](ProjectWriter& w) {
        for (int32_t v : kTextEntryRect)
            w.archive() << v;
    };
    if (version >= kTextParameterVersion)
        p.bindTextParameter(entry, 8, L"Loop", text, L"wav");
    const int player = p.add(
        L"Wave Player",
        {{IN, AUDIO, L"10"}, {IN, AUDIO, L"5"}, {OUT, AUDIO, L""}, {OUT, AUDIO, L""}, {IN, DT_TEXT, L""}});
    p.wire(entry, 6, player, 4);
    p.connect(p.plug(player, 2), p.boundary(0, OUT, AUDIO).second);

    ProjectFileHeader header;
    header.version = version;
    header.pluginId = L"QxCc";
    header.panelWidth = kClassesWidth;
    header.panelHeight = kClassesHeight;
    return WriteProjectFile(header, p);
}

} // namespace qx::test
