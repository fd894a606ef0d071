/*
 * Declares the channel and MIDI pins and sits between the event queue and OnMidiData, dropping
 * short messages for other channels. CreateFixedPlugs and getPinList must keep the same order,
 * channel first, because the Pin enum numbers the plugs that way.
 */
#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/host_io/ug_midi_device.h"

namespace qx {

void ug_midi_device::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_ENUM, &midiChannel);
    AddPlug(DR_IN, DT_MIDI);
}

void ug_midi_device::getPinList(std::vector<InterfaceObject*>& pins)
{
    pins.push_back(new InterfaceObject(&midiChannel, L"Channel", DR_IN, DT_ENUM, L"-1",
                                       L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
                                       IO_AUDIO_RATE_INPUT | IO_IGNORE_PATCH_CHANGE, L"MIDI Channel"));
    pins.push_back(new InterfaceObject(nullptr, L"MIDI In", DR_IN, DT_MIDI, L"0"));
}

void ug_midi_device::open()
{
    setIdle();
    ug_base::open();
}

void ug_midi_device::HandleEvent(EngineEvent* e)
{
    if (e->type != UET_EVENT_MIDI)
    {
        ug_base::HandleEvent(e);
        return;
    }
    const int32_t size = e->parm2;
    const uint8_t* bytes = e->payload();
    if (size <= 0)
    {
        // No status byte to filter on: only a device taking every channel sees it.
        if (size == 0 && midiChannel == -1)
            OnMidiData(0, bytes);
        return;
    }
    if (!bytes)
        return;
    // With midiChannel at 2, status 0x92 passes and 0x93 is dropped, while 0xF8 passes because its
    // low nibble is not a channel. Longer data skips the test.
    if (size <= 4)
    {
        const uint8_t status = bytes[0];
        if (midiChannel != -1 && status < 0xF0 && (status & 0x0F) != midiChannel)
            return;
    }
    OnMidiData(size, bytes);
}

} // namespace qx
