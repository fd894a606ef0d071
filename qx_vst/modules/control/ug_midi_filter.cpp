/*
 * Forwards MIDI messages unchanged or drops them whole. OnMidiData checks that there is something
 * to read, asks Passes for a verdict and sends what passes at the current clock. The limits are
 * read afresh for each message, so a changed limit applies from the next one on.
 */
#include "qx_vst/modules/control/ug_midi_filter.h"

#include "qx_vst/modules/pin_list.h"

#include "qx_vst/engine/graph/internal_modules.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"MIDI Filter", [] { return static_cast<ug_base*>(new ug_midi_filter()); });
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

namespace {
const InternalPin kPins[] = {
    {L"MIDI In", DR_IN, DT_MIDI, L"", L"", 0, L"MIDI Input Plug"},
    {L"MIDI Out", DR_OUT, DT_MIDI, L"", L"", 0, L"MIDI Output Plug"},
    {L"Channel Lo", DR_IN, DT_ENUM, L"1", L"range 1,16", IO_AUDIO_RATE_INPUT, L"MIDI Channel Low"},
    {L"Channel Hi", DR_IN, DT_ENUM, L"16", L"range 1,16", IO_AUDIO_RATE_INPUT, L"MIDI Channel Hi"},
    {L"Note Lo", DR_IN, DT_ENUM, L"0", L"range 0,127", IO_AUDIO_RATE_INPUT, L"Note Low"},
    {L"Note Hi", DR_IN, DT_ENUM, L"127", L"range 0,127", IO_AUDIO_RATE_INPUT, L"Note Hi"},
    {L"Velocity Lo", DR_IN, DT_ENUM, L"0", L"range 0,127", IO_AUDIO_RATE_INPUT, L"Velocity Low"},
    {L"Velocity Hi", DR_IN, DT_ENUM, L"127", L"range 0,127", IO_AUDIO_RATE_INPUT, L"Velocity Hi"},
};
} // namespace

void ug_midi_filter::getPinList(std::vector<InterfaceObject*>& pins)
{
    // MIDI In has no member to bind, so its place is held by an empty entry.
    AppendPins(pins, kPins,
               {{},
                Value(&midiOut),
                Value(&channelLo),
                Value(&channelHi),
                Value(&noteLo),
                Value(&noteHi),
                Value(&velocityLo),
                Value(&velocityHi)});
}

void ug_midi_filter::open()
{
    midiOut.plug = plugs[kMidiOut];
    ug_midi_device::open();
}

// Needs at least one readable byte, which OnMidiData ensures. A low limit above its high limit
// matches nothing.
bool ug_midi_filter::Passes(int32_t size, const uint8_t* m) const
{
    const uint8_t s = m[0];
    if (s >= 0xF0)
        return true;
    if (s < 0x80)
        return false; // no status byte: nothing to judge it by
    // The status holds channels from 0, the limits from 1: 0x93 gives n = 3, which is channel 4.
    const int n = s & 0x0F;
    if (n < channelLo - 1 || n > channelHi - 1)
        return false;
    const int kind = s & 0xF0;
    // Controllers, bends and other channel messages without a note range to meet need only the
    // right channel.
    if (kind != 0x80 && kind != 0x90)
        return true;
    if (size < 3)
        return false; // a note without its key and velocity
    const int d1 = m[1] & 0x7F, d2 = m[2] & 0x7F;
    // Note-offs, and note-ons with velocity 0 that act as such, skip the velocity test. With a
    // range of 64 to 127, a release at velocity 0 still gets through and ends its note.
    if (kind == 0x90 && d2 > 0 && (d2 < velocityLo || d2 > velocityHi))
        return false;
    return d1 >= noteLo && d1 <= noteHi;
}

void ug_midi_filter::OnMidiData(int32_t size, const uint8_t* bytes)
{
    // The size and null tests come first because Passes reads the status byte at once.
    if (size <= 0 || !bytes || !Passes(size, bytes))
        return;
    midiOut.TransmitMidi(clock, bytes, size);
}

} // namespace qx
