#pragma once
// "Soundfont Player": a polyphonic SoundFont 2 instrument. The note-source
// base and the container's voice list give each note a voice (a clone of
// the module); the voice plays the zone channel slot 0's preset gives for
// its key and velocity, with a linear volume envelope built from the zone's
// generators. It takes every MIDI channel. Audio thread once the graph runs.
#include <cstdint>
#include <limits>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/modules/synth/ug_notesource.h"
#include "qx_vst/modules/synth/ug_soundfont_user.h"

namespace qx {

class ug_sample_player2 : public ug_notesource, public ug_soundfont_user
{
public:
    enum Pin : int32_t
    {
        PN_MIDI_IN = 0,
        PN_LEFT_OUT = 1,
        PN_RIGHT_OUT = 2,
        PN_BANK = 3,
        PN_PATCH = 4,
        PN_POLYPHONY = 5,
        PN_POLYPHONY_RESERVE = 6,
        PN_FILE_NAME = 7,
        PN_COUNT
    };
    enum Stage : int32_t
    {
        kAttack = 0,
        kDecay = 1,
        kSustain = 2,
        kRelease = 3,
        kIdle = 4,
    };
    static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
    static const InternalPin kPins[PN_COUNT];

    ug_sample_player2();
    ug_base* Create() override { return new ug_sample_player2(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;
    void OnUiNotify(int32_t code, int32_t value) override;

    // --- note source ---
    void OnNoteOn(int key, int velocity, int32_t pitch) override;
    void OnNoteOff(int key, int velocity) override;
    void OnPitchBend(float bend) override;
    void OnBankChange(int channel, int bank) override;
    void OnChannelChange() override { SendRefresh(); }
    void OnMidiData(int32_t size, const uint8_t* bytes) override;

    int32_t getStage() const { return stage; }
    float getGain() const { return gain; }
    int64_t getNextStageTime() const { return nextStageTime; }

private:
    template <bool Stereo> void process(int32_t offset, int32_t count);
    void process_silence(int32_t offset, int32_t count);
    void UpdatePitch();
    // At `time`, the voice's sample clock.
    void NextEnvelopeStage(int64_t time);
    void StartStage(int64_t time, float target, float seconds);
    void EndVoice(int64_t time);
    void Silence();
    ug_sample_player2& prototype() { return *static_cast<ug_sample_player2*>(cloneRoot); }

    float* left = nullptr;
    float* right = nullptr;
    int16_t bankPin = 0;
    int16_t patchPin = 0;
    float bend = 0.0f;
    float gain = 0.0f;
    float step = 0.0f;
    float attack = 0.0f, decay = 0.0f, release = 0.0f, sustain = 0.0f;
    int32_t stage = kIdle;
    int64_t nextStageTime = kNever;
    bool released = false;
};

} // namespace qx
