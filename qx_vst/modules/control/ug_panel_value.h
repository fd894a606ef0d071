#pragma once
// Base of the DSP side of the panel's value controls ("Slider", "List
// Entry"): the six MIDI pins both open with, the pins only the panel reads
// kept per instance (instances may run on different host threads), and a
// module that stays awake when its voice suspends and sleeps until a value
// arrives. Audio thread.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/modules/pin_list.h"
#include "qx_vst/modules/synth/ug_control.h"

namespace qx {

class ug_panel_value : public ug_control
{
public:
    // The first rows of each value control's pin table.
    static constexpr int32_t kMidiPinCount = 6;
    static constexpr InternalPin kMidiPins[kMidiPinCount] = {
        {L"Channel", DR_IN, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
         IO_AUDIO_RATE_INPUT | IO_IGNORE_PATCH_CHANGE | IO_PRIVATE, L"MIDI Channel"},
        {L"MIDI In", DR_IN, DT_MIDI, L"0", L"", IO_PRIVATE, L""},
        {L"MIDI Out", DR_OUT, DT_MIDI, L"", L"", IO_PRIVATE, L""},
        {L"MIDI Controller ID", DR_IN, DT_ENUM, L"-1", L"", IO_AUDIO_RATE_INPUT | IO_PRIVATE, L""},
        {L"Ignore Program Change", DR_IN, DT_BOOL, L"0", L"", IO_PRIVATE, L""},
        {L"MIDI NRPN", DR_IN, DT_ENUM, L"0", L"range 0,16255", IO_PRIVATE, L""},
    };

protected:
    ug_panel_value();
    // The plugs of the MIDI pins, first of the fixed plugs.
    void AddMidiPlugs();
    // table's pins: the MIDI pins bound to their variables, then the rest
    // bound as `rest` says.
    template <size_t N>
    void AppendPanelValuePins(std::vector<InterfaceObject*>& pins, const InternalPin (&table)[N],
                              std::initializer_list<PinBinding> rest)
    {
        static_assert(N >= kMidiPinCount);
        const PinBinding midi[kMidiPinCount] = {Value(&scratchEnum),         {},
                                                Value(&scratchMidi),         Value(&midiControllerId),
                                                Value(&ignoreProgramChange), Value(&midiNrpn)};
        size_t k = 0;
        for (; k < kMidiPinCount; ++k)
            pins.push_back(DescribePin(table[k], midi[k]));
        auto b = rest.begin();
        for (; k < N; ++k)
            pins.push_back(DescribePin(table[k], b != rest.end() ? *b++ : PinBinding{}));
    }

    // Pins the panel and the automation read; the module never does.
    int16_t scratchEnum = 0;
    bool scratchBool = false;
    MidiOutput scratchMidi;
};

} // namespace qx
