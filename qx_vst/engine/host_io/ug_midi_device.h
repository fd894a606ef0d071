#pragma once
// Base of modules that take MIDI: filters incoming short messages by channel
// and hands them to OnMidiData. Audio thread.
#include <cstdint>

#include <vector>

#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_midi_device : public ug_base
{
public:
    enum Pin : int32_t
    {
        kChannel,
        kMidiIn,
    };
    ug_base* Create() override { return new ug_midi_device(); }
    // "Channel" (bound to midiChannel) and "MIDI In"; modules with pins of
    // their own replace them and keep the channel at -1.
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    // Sleeps until an event arrives.
    void open() override;
    // MIDI events go to OnMidiData: messages of up to 4 bytes only when the
    // channel is -1 (all), matches theirs, or they are system messages
    // (status 0xF0 and up); longer ones (SysEx) always. Others go to ug_base.
    void HandleEvent(EngineEvent* e) override;
    virtual void OnMidiData(int32_t /*size*/, const uint8_t* /*bytes*/) {}

    int16_t midiChannel = -1; // 0..15, or -1 for all channels
};

} // namespace qx
