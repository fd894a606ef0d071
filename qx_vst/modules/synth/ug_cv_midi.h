#pragma once
// "Trigger to MIDI": each rising gate sends a note-on whose note and velocity
// are the "Pitch" and "Velocity" voltages at that sample; each falling gate
// sends the matching note-off. Any number of notes per slice, each at its
// own sample. Audio thread.
#include <cstdint>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_cv_midi : public ug_base
{
public:
    enum Pin : int32_t
    {
        PN_GATE = 0,
        PN_PITCH,
        PN_VELOCITY,
        PN_CHANNEL,
        PN_MIDI_OUT,
        PN_FREQ_SCALE,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];

    ug_cv_midi() { setIdle(); }
    ug_base* Create() override { return new ug_cv_midi(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    // The message fields for samples (1.0 = 10 V), bounded before any
    // conversion to int, so NaN and far-out voltages give valid bytes.
    static int32_t NoteFor(float pitchSample, int32_t freqScale);
    static int32_t VelocityFor(float velocitySample);
    // "All" and values outside 0..15 send on channel 1.
    static int32_t ChannelFor(int32_t channelValue);

    int16_t channel = 0;
    int16_t freqScale = 0;

private:
    void CheckGate();
    void process_gate_scan(int32_t o, int32_t n);

    MidiOutput midiOut;
    bool gateState = false;
    int32_t lastNote = 0;
    int32_t noteChannel = 0; // the note-off goes where its note-on went
    float* gate = nullptr;
};

} // namespace qx
