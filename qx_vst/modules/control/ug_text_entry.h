#pragma once
// "Text Entry": the DSP side of a panel text field. The text lives in a
// text patch parameter that arrives on "patchValue"; every report sends it
// on "Text Out" at the sample it arrives, changed or not. The text is taken
// from the value event's own bytes (UTF-16) into storage reserved at open,
// so the audio thread allocates nothing for it. Audio thread.
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/modules/synth/ug_control.h"

namespace qx {

class ug_text_entry : public ug_control
{
public:
    enum Pin : int32_t
    {
        PN_CHANNEL = 0,
        PN_MIDI_IN,
        PN_MIDI_OUT,
        PN_CONTROLLER_ID,
        PN_IGNORE_PROGRAM_CHANGE,
        PN_NRPN,
        PN_TEXT_OUT,
        PN_SHOW_TITLE,
        PN_PATCH_VALUE_IN,
        PN_PATCH_VALUE_OUT,
        PN_HINT,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];
    // Texts up to this many bytes of UTF-16 are kept without reaching the heap.
    static constexpr size_t kReservedBytes = 64 * 1024;

    ug_text_entry();
    ug_base* Create() override { return new ug_text_entry(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void HandleEvent(EngineEvent* e) override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    // The text last sent, as UTF-16 bytes.
    const std::vector<uint8_t>& outputText() const { return text; }

private:
    std::vector<uint8_t> text;
    // Pins only the panel reads, per instance.
    int16_t scratchEnum = 0;
    bool scratchBool = false;
    MidiOutput scratchMidi;
};

} // namespace qx
