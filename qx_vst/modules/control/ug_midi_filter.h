#pragma once
// "MIDI Filter": passes on only the messages inside its channel, note and
// velocity ranges; system messages always pass. Audio thread.
#include <cstdint>

#include <vector>

#include "qx_vst/engine/host_io/ug_midi_device.h"

namespace qx {

class ug_midi_filter : public ug_midi_device
{
public:
    enum Pin : int32_t
    {
        kMidiIn,
        kMidiOut,
        kChannelLo,
        kChannelHi,
        kNoteLo,
        kNoteHi,
        kVelocityLo,
        kVelocityHi,
    };
    ug_base* Create() override { return new ug_midi_filter(); }
    // Its own pins: the inherited channel stays -1 and lets every channel in.
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnMidiData(int32_t size, const uint8_t* bytes) override;

private:
    bool Passes(int32_t size, const uint8_t* bytes) const;

    MidiOutput midiOut;
    // Channels 1-based, as the pins show them.
    int16_t channelHi = 16;
    int16_t channelLo = 1;
    int16_t velocityHi = 127;
    int16_t velocityLo = 0;
    int16_t noteHi = 127;
    int16_t noteLo = 0;
};

} // namespace qx
