#pragma once
// The drum kit project: "Drum Trigger" kick and snare groups each gate a
// "1 KHz Tone" through a VCA into a "Pan" of their own (-5 V and +5 V), the
// pans meeting in a stereo "VST Output". Played by the shell's drum tests
// and rendered on both systems by the Windows stage (qx_stage_projects).
#include <cstdint>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"
#include "support/project_builder.h"

namespace qx::test::drums {

constexpr int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE, MIDI = qx::DT_MIDI,
                  ENUM = qx::DT_ENUM;

// "Drum Trigger": MIDI In, Channel (all), the three decay inputs, the drum
// outputs with the four user note numbers among them.
inline std::vector<BuilderPin> DrumTriggerPins()
{
    std::vector<BuilderPin> pins = {
        {IN, MIDI, L""}, {IN, ENUM, L"-1"}, {IN, AUDIO, L"5"}, {IN, AUDIO, L"3.5"}, {IN, AUDIO, L"2.5"}};
    for (int k = 5; k < 32; ++k)
        pins.push_back({OUT, AUDIO, L""});
    for (const wchar_t* note : {L"62", L"64", L"70", L"37"})
        pins.push_back({IN, ENUM, note});
    for (int k = 36; k < 40; ++k)
        pins.push_back({OUT, AUDIO, L""});
    return pins;
}

// "Pan": Input, Pan, Left Out, Right Out, Volume 10 V, Fade Law (equal power).
inline std::vector<BuilderPin> PanPins(const wchar_t* position)
{
    return {{IN, AUDIO, L"0"}, {IN, AUDIO, position}, {OUT, AUDIO, L""},
            {OUT, AUDIO, L""}, {IN, AUDIO, L"10"},    {IN, ENUM, L"1"}};
}

inline std::vector<uint8_t> DrumsProject()
{
    ProjectBuilder p;
    const int drums = p.add(L"Drum Trigger", DrumTriggerPins());
    p.connect(p.boundary(0, IN, MIDI).second, p.plug(drums, 0));
    const int left = p.boundary(0, OUT, AUDIO).second;
    const int right = p.boundary(0, OUT, AUDIO).second;
    // Kick trigger (plug 5) to the left, snare trigger (plug 7) to the right.
    for (auto [trigger, position] : {std::pair{5, L"-5"}, std::pair{7, L"5"}})
    {
        const int tone = p.add(L"1 KHz Tone", {{OUT, AUDIO, L""}});
        // The trigger as the volume: 10 V is unity gain.
        const int vca = p.add(L"VCA", VcaPins(L"0"));
        const int pan = p.add(L"Pan", PanPins(position));
        p.wire(tone, 0, vca, 0);
        p.wire(drums, trigger, vca, 1);
        p.wire(vca, 2, pan, 0);
        p.connect(p.plug(pan, 2), left);
        p.connect(p.plug(pan, 3), right);
    }
    ProjectFileHeader header;
    header.pluginId = L"QxDr";
    return WriteProjectFile(header, p);
}

} // namespace qx::test::drums
