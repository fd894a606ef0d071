#pragma once
// "KeyBoard": key presses and releases of its panel control, arriving as
// notifications, become note-on and note-off messages on "MIDI Out". It
// keeps no record of held keys. Audio thread.
#include <cstdint>

#include <vector>

#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_midi_keyboard : public ug_base
{
public:
    enum Pin : int32_t
    {
        kChannel,
        kMidiOut,
    };
    enum Notification : int32_t
    {
        kKeyDown = 3,
        kKeyUp = 4,
    };
    // Far more than one block's worth of key presses; more are dropped.
    static constexpr int32_t kMaxPending = 256;

    ug_midi_keyboard();
    ug_base* Create() override { return new ug_midi_keyboard(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnUiNotify(int32_t code, int32_t value) override;
    void process_send(int32_t bufferOffset, int32_t sampleCount);

private:
    void Queue(uint8_t status, int32_t key, uint8_t velocity);

    // Status in the low byte, then key, then velocity.
    int32_t pending[kMaxPending];
    int32_t pendingCount = 0;
    MidiOutput midiOut;
    int16_t channel = 0;
};

} // namespace qx
