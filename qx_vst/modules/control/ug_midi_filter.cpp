#include "qx_vst/modules/control/ug_midi_filter.h"

#include "qx_vst/engine/internal_modules.h"

namespace qx {

namespace {
const bool registered = InternalModules::Register(L"MIDI Filter", [] {
    return static_cast<ug_base*>(new ug_midi_filter());
});
} // namespace

void ug_midi_filter::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_MIDI);
    AddPlug(DR_OUT, DT_MIDI, &midiOut);
    AddPlug(DR_IN, DT_ENUM, &channelLo);
    AddPlug(DR_IN, DT_ENUM, &channelHi);
    AddPlug(DR_IN, DT_ENUM, &noteLo);
    AddPlug(DR_IN, DT_ENUM, &noteHi);
    AddPlug(DR_IN, DT_ENUM, &velocityLo);
    AddPlug(DR_IN, DT_ENUM, &velocityHi);
}

void ug_midi_filter::open()
{
    midiOut.plug = plugs[kMidiOut];
    ug_midi_device::open();
}

bool ug_midi_filter::Passes(int32_t size, const uint8_t* m) const
{
    const uint8_t s = m[0];
    if (s >= 0xF0)
        return true;
    if (s < 0x80)
        return false; // no status byte: nothing to judge it by
    const int n = s & 0x0F;
    if (n < channelLo - 1 || n > channelHi - 1)
        return false;
    const int kind = s & 0xF0;
    if (kind != 0x80 && kind != 0x90)
        return true;
    if (size < 3)
        return false; // a note without its key and velocity
    const int d1 = m[1] & 0x7F, d2 = m[2] & 0x7F;
    if (kind == 0x90 && d2 > 0 && (d2 < velocityLo || d2 > velocityHi))
        return false;
    return d1 >= noteLo && d1 <= noteHi;
}

void ug_midi_filter::OnMidiData(int32_t size, const uint8_t* bytes)
{
    if (size <= 0 || !bytes || !Passes(size, bytes))
        return;
    midiOut.TransmitMidi(clock, bytes, size);
}

} // namespace qx
