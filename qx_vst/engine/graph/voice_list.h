#pragma once
// The voices of a container: each voice holds the per-voice clones of the
// container's modules and at most one voice controller. Built while the graph
// is built; opened and closed with the container.
#include <cstdint>
#include <map>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"

namespace qx {

class ug_base;
class ug_container;
struct Voice;
class IQxAudioMaster;
class UPlug;
class VoiceList;

// Voice-allocation mode word: low byte the polyphony mode, bits 8 and up the
// mono note priority.
enum VoiceModeBits : int32_t
{
    VM_SOFT_STEAL = 0,
    VM_HARD_STEAL = 1,
    VM_OVERLAP = 2,
    VM_HARD_STEAL_ALT = 3,
    VM_MONO = 4,
    VM_MONO_RETRIGGER = 5,
};
enum NotePriority : int32_t
{
    NP_OFF = 0,
    NP_LOW = 1,
    NP_HIGH = 2,
    NP_LAST = 3,
};
inline int32_t voiceModeLow(int32_t mode) { return mode & 0xFF; }
inline int32_t voiceModePriority(int32_t mode) { return (mode >> 8) & 0xFF; }
inline bool voiceModeIsMono(int32_t mode) { return voiceModeLow(mode) >= VM_MONO; }

// Events the voice list posts to voice controllers.
enum VoiceEventType : int32_t
{
    VET_NOTE_ON = 7,    // parm1 tuning (16.14), parm2 key, parm3 velocity
    VET_NOTE_OFF = 8,   // parm2 key
    VET_KEY_VALUE = 11, // parm1 value, parm2 key
    VET_PLAY_PENDING = 19,
    VET_TUNING = 24, // parm1 tuning (16.14), parm2 key
};

// Host-control ids of the per-voice controls.
enum VoiceHostControl : int32_t
{
    HC_VOICE_GATE = 6,
    HC_VOICE_VIRTUAL_ID = 11,
    HC_VOICE_ACTIVE = 12,
};

// Told when a voice starts so polyphonic parameters take the key's values.
// The patch manager implements it.
class VoiceNoteOnHook
{
public:
    virtual void OnVoiceNoteOn(int64_t timestamp, int key, int flags, bool retrigger) = 0;

protected:
    ~VoiceNoteOnHook() = default;
};

// The module that watches a voice for silence ("VoiceMonitor") is told which
// voice it belongs to through this.
class IVoiceWatcher
{
public:
    virtual void setVoice(Voice* voice) = 0;

protected:
    ~IVoiceWatcher() = default;
};

// A voice controller that plays fixed voices of its own ("Drum Trigger"):
// while the voices are set up it numbers the modules each of its output
// groups feeds, and the voice list moves them into those voices.
class IFixedVoiceController
{
public:
    virtual void AssignVoices() = 0;

protected:
    ~IFixedVoiceController() = default;
};

// Prototype -> clone of one voice.
class CloneMap
{
public:
    void record(ug_base* prototype, ug_base* clone) { map_[prototype] = clone; }
    // A module no clone may connect to (it has a clone of its own elsewhere
    // or none): findClone answers null for it.
    void leaveOut(ug_base* m) { map_[m] = nullptr; }
    // The clone, the module itself when it is shared, null for a per-voice
    // module without a clone.
    ug_base* findClone(ug_base* m) const;
    const std::map<ug_base*, ug_base*>& entries() const { return map_; }

private:
    std::map<ug_base*, ug_base*> map_;
};

class hasMidiTuning
{
public:
    hasMidiTuning();
    virtual ~hasMidiTuning() = default;
    virtual void OnTuningChanged(int64_t /*timestamp*/, int /*key*/, int /*tuning*/) {}
    double getTuning(int key) const { return tuning_[key & 127] / 16384.0; }
    int32_t getTuningRaw(int key) const { return tuning_[key & 127]; }
    // A whole MIDI Tuning Standard system-exclusive message of `length`
    // bytes. A message shorter than its layout changes nothing.
    void OnTuningSysex(int64_t timestamp, const uint8_t* message, int32_t length);

protected:
    int32_t tuning_[128];
};

// What a voice is doing.
enum class VoiceState : int32_t
{
    Free = 0,    // asleep: its per-voice modules are suspended
    Playing = 1, // started by a note, held or released
    Fading = 2,  // cut off (stolen, or fallen silent): waits to be suspended
};

struct Voice
{
    Voice(int32_t index) : index(index) {}
    ~Voice(); // deletes its modules
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    ug_base* AddModule(ug_base* module);
    void SortModules();
    void Open(IQxAudioMaster* master, bool setVoiceIds, ug_container* owner);
    void Close();
    void SetVoiceIds(int32_t id);
    void PreparePolyphony(ug_container* owner);
    // Gives the voice its "VoiceMonitor" on the output that leaves the
    // voice; at most one per voice, none when the voice has no such output.
    void InsertVoiceMonitor(ug_container* owner);

    // Note-on: held from now; wakes the per-voice modules of a free voice.
    void Start(int64_t timestamp, int key);
    // Release time and a note-off event to the controller.
    void PostNoteOff(int64_t timestamp);
    void setReleaseTime(int64_t timestamp)
    {
        releaseTime = timestamp;
        sustained = 0;
        WakeMonitor();
    }
    // The monitor sleeps while the voice is held and quiet; a new release
    // time is what it must see.
    void WakeMonitor();
    // Suspends the per-voice modules once the voice is silent. False when the
    // voice is held or already free (nothing done).
    bool Deactivate(int64_t timestamp);
    bool isHeld() const { return releaseTime == kTimeNever; }
    bool isFree() const { return state == VoiceState::Free || releaseTime == 0; }
    // Not sounding a note: never started, freed, or fading out.
    bool isFresh() const { return state != VoiceState::Playing || releaseTime == 0; }

    std::vector<ug_base*> modules;
    ug_base* controller = nullptr;
    int64_t releaseTime = 0;
    int64_t noteOnTime = 0;
    int16_t key = 0;
    VoiceState state = VoiceState::Playing;
    int32_t index;
    float weight = 0.0f;
    // A voice that has not played is inactive: the "Voice/Active" plugs start at 0.
    float activity = 0.0f;
    ug_base* monitor = nullptr;
    uint8_t opened = 0;
    uint8_t sustained = 0;
    IQxAudioMaster* audioMaster = nullptr;
};

class VoiceList : public hasMidiTuning
{
public:
    VoiceList();
    ~VoiceList() override;

    int32_t voiceCount() const { return (int32_t)voices.size(); }
    Voice* voice(int32_t i) const { return i >= 0 && i < voiceCount() ? voices[i] : nullptr; }
    // Negative counts (and a polyphony of 0) are ignored.
    void setPolyphony(int v)
    {
        if (v > 0)
            polyphony = (int16_t)(v < 128 ? v : 128);
    }
    void setReserveVoices(int v)
    {
        if (v >= 0)
            reserveVoices = v < 32 ? v : 32;
    }
    ug_base* AddToLastVoice(ug_base* module) { return voices.back()->AddModule(module); }
    void CollectAllModules(std::vector<ug_base*>& out) const;
    bool isAutomatorControlled() const;

    // --- note handling (audio thread; never allocates but for posted events) ---
    // voiceIndex -1 allocates; 0 and above forces that voice (the last one
    // when past the end). Returns the voice started, voice 0 when a mono
    // priority rule keeps the current note, null when the note became
    // pending or the key is out of range.
    Voice* NoteOn(int64_t timestamp, int key, int velocity, int mode, int voiceIndex = -1);
    void OnKeyUp(int64_t timestamp, int key, float releaseVelocity, int mode);
    // A negative key releases every sounding voice and returns 0; else the
    // index of the voice released, -1 when none.
    int16_t ReleaseKey(int64_t timestamp, int16_t key);
    void setHoldPedal(int64_t timestamp, bool down);
    void PolyAftertouch(int64_t timestamp, int key, int value);
    // Immediate release without note-off events (patch automator).
    void ReleaseKeyVoices(int64_t timestamp, int key);
    void PlayPendingNote(int64_t timestamp);
    void ClearHeldKeys();
    void ClearVoiceModule(ug_base* controller);
    Voice* findVoiceByKey(int key) const;
    Voice* AllocateVoice(int64_t timestamp, int key, int mode);
    void KeyUpBookkeeping(int64_t timestamp, int key, int mode);
    // activity only when > -10 and changed; gate only when > -1; id only when >= 0.
    void SendVoiceValues(int64_t timestamp, Voice* voice, float activity, float gate, int32_t virtualVoiceId);
    void ReleaseVoice(int64_t timestamp, Voice* voice, float activity);
    void OnTuningChanged(int64_t timestamp, int key, int tuning) override;

    // --- voice events: the voice index comes from the event; out of range is ignored ---
    void DeactivateVoice(int64_t timestamp, int32_t index); // suspend
    void VoiceFellSilent(int64_t timestamp, int32_t index); // deactivate-voice event
    void OnVoiceDeactivated(int64_t timestamp);

    // --- set-up ---
    void RegisterVoicePlug(int32_t hostControlId, UPlug* plug);
    void DistributeByVoiceId();
    void ProgramChangeVoices(ug_container* container, int32_t program);

    bool isHeld(int key) const { return key >= 0 && key < 128 && held[key]; }
    int pendingVelocity(int key) const { return key >= 0 && key < 128 ? pending[key] : 0; }

    std::vector<Voice*> voices;
    int16_t polyphony = 8;
    VoiceNoteOnHook* patchManager = nullptr;
    int32_t currentKey = -1;
    uint8_t held[128];
    uint8_t pending[128];
    uint8_t velocity[128];
    int8_t history[16];
    int32_t historyPos = -1;
    uint32_t roundRobin = 0;
    int32_t reserveVoices = 3;
    uint8_t holdPedal = 0;
    int32_t pendingMode = 0;
    std::vector<UPlug*> activePlugs;
    std::vector<UPlug*> virtualIdPlugs;
    std::vector<UPlug*> gatePlugs;
    uint8_t keepsVoicePlugs = 0;

protected:
    // Receiver of the play-pending-note event when voice 0's controller is
    // not an automator; null when the container has none.
    virtual ug_base* pendingNoteReceiver() { return nullptr; }

private:
    void pushHistory(int key);
    // The key a mono voice goes back to after `released` is let go; -1 when none.
    int monoReturnKey(int released, int priority);
    float voiceSampleRate() const;
};

} // namespace qx
