#pragma once
// "Drum Trigger": MIDI notes become per-drum trigger pulses and velocity
// ramps. Each connected drum group plays in a fixed voice of the container,
// so what a drum feeds runs as that voice and sleeps while the drum is
// silent. The voice list hands every start and release back as a note-on
// or note-off of the drum's key. Audio thread once the graph runs.
#include <cstdint>

#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/output_ramp.h"
#include "qx_vst/engine/graph/voice_list.h"
#include "qx_vst/modules/synth/ug_notesource.h"

namespace qx {

class ug_drum_trigger : public ug_notesource, public IFixedVoiceController
{
public:
    enum Pin : int32_t
    {
        PN_MIDI_IN = 0,
        PN_CHANNEL = 1,
        PN_OPEN_HH_DECAY = 2,
        PN_PEDAL_HH_DECAY = 3,
        PN_CLOSE_HH_DECAY = 4,
        PN_KICK_TRIG = 5,
        PN_HI_HAT_TRIG = 9,
        PN_HI_HAT_DECAY = 11,
        PN_USER1_NOTE = 32,
        PN_USER3_TRIG = 36,
        PN_COUNT = 40
    };
    enum Drum : int32_t
    {
        KICK = 0,
        SNARE,
        HI_HAT,
        COW_BELL,
        TOM1,
        TOM2,
        TOM3,
        CLAP,
        CRASH,
        TAMBOURINE,
        RIDE,
        USER1,
        USER2,
        USER3,
        USER4,
        DRUM_COUNT
    };
    // Keys 0..57; a note of 58 and up that is no user note has none.
    static constexpr int32_t kKeyCount = 58;
    // From a note (or its release) to the trigger edge it causes.
    static constexpr int32_t kTriggerDelay = 3;
    // Private event the module posts itself: parm1 drum, parm2 level.
    static constexpr int32_t kEventTrigger = 14;
    static const InternalPin kPins[PN_COUNT];

    // Plug indices of a drum's outputs.
    static int32_t TriggerPlug(int32_t drum);
    static int32_t VelocityPlug(int32_t drum) { return TriggerPlug(drum) + 1; }

    ug_drum_trigger();
    ug_base* Create() override { return new ug_drum_trigger(); }
    void HandleEvent(EngineEvent* e) override;
    void Wake() override;
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;

    void sub_process(int32_t offset, int32_t count) override;
    void OnNoteOff(int key, int velocity) override;
    void OnNoteOn(int key, int velocity, int32_t pitch) override;
    void OnMidiData(int32_t size, const uint8_t* bytes) override;

    // Numbers the connected drum groups' voices and marks what each feeds.
    void AssignVoices() override;
    int16_t MapNoteToKey(int16_t note) const;

    int32_t getVoiceNumber(int32_t drum) const { return drums[drum].voiceNumber; }
    int32_t getPulseLength() const { return pulseLength; }

    int16_t userNotes[4] = {62, 64, 70, 37};

private:
    struct DrumOutput
    {
        int32_t key = -1;
        int32_t voiceNumber = -1;
        UPlug* triggerPlug = nullptr;
        float* triggerStorage = nullptr;
        OutputRamp velocity{OutputRamp::kLinear, 4};
        float triggerLevel = 0.0f;
        int64_t noteOnTime = 0;
        // Samples of the trigger still to write after its last change.
        int32_t countdown = 0;
    };
    int32_t DrumOfKey(int key) const;
    int32_t blockSize() const;

    int32_t pulseLength = 0;
    float hiHatDecay = 0.0f;
    int32_t hiHatCountdown = 0;
    float* hiHatDecayBuffer = nullptr;
    DrumOutput drums[DRUM_COUNT];
    int32_t keyTable[kKeyCount];
};

} // namespace qx
