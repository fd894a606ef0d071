/*
 * Turns gate edges into MIDI notes. A running gate is scanned sample by sample, while a steady one
 * is checked once per state change before the module goes idle. Both ways end in CheckGate, which
 * compares the gate with gateState and sends a message when they differ. Pitch, velocity and
 * channel are read at the note-on, and the note and channel are kept for the note-off.
 */
#include "qx_vst/modules/synth/ug_cv_midi.h"

#include <cmath>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"Trigger to MIDI", [] { return static_cast<ug_base*>(new ug_cv_midi()); });

// trunc(x) limited to lo..hi, NaN as lo; tested while x is still a float.
int32_t Bounded(double x, int32_t lo, int32_t hi)
{
    // The test is negated because a comparison with NaN is false, which sends NaN here too.
    // Casting NaN or an out-of-range value to int would be undefined.
    if (!(x >= (double)lo))
        return lo;
    if (x >= (double)hi)
        return hi;
    return (int32_t)x;
}
} // namespace

const InternalPin ug_cv_midi::kPins[PN_COUNT] = {
    {L"Gate", DR_IN, DT_FSAMPLE, L"0", L"", IO_AUDIO_RATE_INPUT, L"Triggers the Note on message"},
    {L"Pitch", DR_IN, DT_FSAMPLE, L"5", L"", IO_AUDIO_RATE_INPUT, L"Sets the note pitch"},
    {L"Velocity", DR_IN, DT_FSAMPLE, L"5", L"", IO_AUDIO_RATE_INPUT, L"Sets the note velocity"},
    {L"Channel", DR_IN, DT_ENUM, L"0", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     IO_AUDIO_RATE_INPUT | IO_IGNORE_PATCH_CHANGE, L"MIDI Channel"},
    {L"MIDI Out", DR_OUT, DT_MIDI, L"", L"", 0, L""},
    {L"Freq Scale", DR_IN, DT_ENUM, L"0", L"1 Volt/Octave, 1 Volt/kHz ", IO_MINIMISED,
     L"Switches between 1 Volt per Octave or 1 Volt per kHz response."},
};

void ug_cv_midi::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &gate);
    AddPlug(DR_IN, DT_FSAMPLE);
    AddPlug(DR_IN, DT_FSAMPLE);
    AddPlug(DR_IN, DT_ENUM, &channel);
    AddPlug(DR_OUT, DT_MIDI, &midiOut);
    AddPlug(DR_IN, DT_ENUM, &freqScale);
}

void ug_cv_midi::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Buffer(&gate), {}, {}, Value(&channel), Value(&midiOut), Value(&freqScale)});
}

void ug_cv_midi::open()
{
    // The output needs its plug before a message can be sent through it.
    midiOut.plug = plugs[PN_MIDI_OUT];
    ug_base::open();
}

// The lower bound is 1 because MIDI reads a note-on with velocity 0 as a note-off. 5 V arrives as
// 0.5, gives 63.5 and is cut to 63.
int32_t ug_cv_midi::VelocityFor(float v) { return Bounded((double)(v * 127.0f), 1, 127); }

int32_t ug_cv_midi::NoteFor(float pitchSample, int32_t scale)
{
    const double volts = (double)(pitchSample * 10.0f);
    // In this mode volts are kHz: 0.44 V times 2.2727273 is 1, whose log2 is 0, giving note 69,
    // the A at 440 Hz.
    if (scale == 1) // log2 of 0 V or below is no number: note 0
        return Bounded(12.0 * std::log2(volts * 2.2727273) + 69.0, 0, 127);
    // One volt is twelve notes, and the extra 0.5 turns truncation into rounding to the nearest
    // note: 5 V gives 69.5, so note 69, and 6 V gives note 81.
    return Bounded((volts - 5.0) * 12.0 + 69.5, 0, 127);
}

int32_t ug_cv_midi::ChannelFor(int32_t c) { return c >= 0 && c <= 15 ? c : 0; }

void ug_cv_midi::CheckGate()
{
    const bool on = plugs[PN_GATE]->getValue() > 0.0f;
    // Without a change nothing is sent, so note-ons and note-offs strictly alternate.
    if (on == gateState)
        return;
    gateState = on;
    if (on)
    {
        const int32_t velocity = VelocityFor(plugs[PN_VELOCITY]->getValue());
        // Note and channel are stored so that the note-off still matches if pitch or channel move
        // while the gate is high.
        lastNote = NoteFor(plugs[PN_PITCH]->getValue(), freqScale);
        noteChannel = ChannelFor(channel);
        const uint8_t m[3] = {(uint8_t)(0x90 + noteChannel), (uint8_t)lastNote, (uint8_t)velocity};
        midiOut.TransmitMidi(clock, m, 3);
    }
    else
    {
        // 0x80 is the note-off status, and 0x40 is MIDI's usual release velocity for senders that
        // do not measure one.
        const uint8_t m[3] = {(uint8_t)(0x80 + noteChannel), (uint8_t)lastNote, 0x40};
        midiOut.TransmitMidi(clock, m, 3);
    }
}

void ug_cv_midi::OnPlugStateChange(int64_t, UPlug* plug, int32_t state)
{
    if (sleeping && !(flags & UGF_SUSPENDED))
        Resume();
    if (plug->index != PN_GATE)
        return; // read at the next gate change
    // A running gate without a buffer cannot be scanned, so it falls through to the single check.
    if (state == ST_RUN && gate)
    {
        setSubProcess<&ug_cv_midi::process_gate_scan>();
        return;
    }
    CheckGate();
    setIdle();
}

void ug_cv_midi::process_gate_scan(int32_t o, int32_t n)
{
    // The clock stands on each edge while it is handled, so the plug reads
    // and the message's time stamp fall on that sample.
    const int64_t start = clock;
    bool state = gateState;
    for (int32_t j = o; j < o + n; ++j)
    {
        if ((gate[j] > 0.0f) == state)
            continue;
        // start belongs to sample o, so with start = 1000 and o = 32, an edge at j = 40 is handled
        // at clock 1008.
        clock = start + (j - o);
        CheckGate();
        state = gateState;
    }
    // The caller gets its clock back unchanged, wherever the last edge fell.
    clock = start;
}

} // namespace qx
