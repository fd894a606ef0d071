#pragma once
// "MIDI Automator": the user-placed module with the patch automator's pins;
// its DSP side takes MIDI and sends nothing.
#include <vector>

#include "qx_vst/engine/host_io/ug_midi_device.h"

namespace qx {

class ug_midi_automator : public ug_midi_device
{
public:
    enum Pin : int32_t
    {
        kChannel,
        kMidiIn,
        kMidiOut,
        kHiddenOutput,
        kSendAll,
    };
    ug_midi_automator() { flags |= UGF_AUTOMATOR; }
    ug_base* Create() override { return new ug_midi_automator(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;

private:
    MidiOutput midiOut;
    MidiOutput hiddenOut;
    bool sendAllPin = false;
};

} // namespace qx
