/*
 * Turns key notifications from the panel into three-byte note messages. OnUiNotify picks note-on
 * or note-off, Queue packs the message and arms process_send, and process_send sends the queue in
 * order, empties it and goes back to sleep.
 */
#include "qx_vst/modules/control/ug_midi_keyboard.h"

#include "qx_vst/modules/pin_list.h"

#include "qx_vst/engine/graph/internal_modules.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"KeyBoard", [] { return static_cast<ug_base*>(new ug_midi_keyboard()); });
} // namespace

ug_midi_keyboard::ug_midi_keyboard() { setIdle(); }

void ug_midi_keyboard::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_ENUM, &channel);
    AddPlug(DR_OUT, DT_MIDI, &midiOut);
}

namespace {
const InternalPin kPins[] = {
    {L"Channel", DR_IN, DT_ENUM, L"0", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     IO_AUDIO_RATE_INPUT | IO_IGNORE_PATCH_CHANGE, L"MIDI Channel"},
    {L"MIDI Out", DR_OUT, DT_MIDI, L"", L"", 0, L""},
};
} // namespace

void ug_midi_keyboard::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Value(&channel), Value(&midiOut)});
}

void ug_midi_keyboard::open()
{
    midiOut.plug = plugs[kMidiOut];
    ug_base::open();
}

void ug_midi_keyboard::OnUiNotify(int32_t code, int32_t value)
{
    if (code == kKeyDown)
        Queue(0x90, value, 90);
    else if (code == kKeyUp && value >= 0)
        Queue(0x80, value, 64);
    else
        ug_base::OnUiNotify(code, value);
}

void ug_midi_keyboard::Queue(uint8_t status, int32_t key, uint8_t velocity)
{
    // A suspended module is not resumed, but its message is still queued.
    if (sleeping && !(flags & UGF_SUSPENDED))
        Resume();
    setSubProcess<&ug_midi_keyboard::process_send>();
    // Armed even when the queue is full, so that what is already waiting gets sent.
    if (pendingCount >= kMaxPending)
        return;
    const int32_t c = channel > 0 ? (channel & 0x0F) : 0; // "All" sends on channel 1
    // Key 60 pressed with c = 0 packs to 0x5A3C90: velocity 90, key 60, status 0x90.
    pending[pendingCount++] = (status + c) | (key & 0x7F) << 8 | velocity << 16;
}

void ug_midi_keyboard::process_send(int32_t, int32_t)
{
    for (int32_t i = 0; i < pendingCount; ++i)
    {
        const uint8_t m[3] = {(uint8_t)(pending[i] & 0xFF), (uint8_t)((pending[i] >> 8) & 0xFF),
                              (uint8_t)((pending[i] >> 16) & 0xFF)};
        midiOut.TransmitMidi(clock, m, 3);
    }
    // Emptied before sleeping, or the next key would send the old messages again.
    pendingCount = 0;
    Sleep();
}

} // namespace qx
