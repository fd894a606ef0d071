#pragma once
// The voices of a container: each voice holds the per-voice clones of the
// container's modules and at most one voice controller. Built while the graph
// is built; opened and closed with the container.
#include <cstdint>
#include <map>
#include <vector>

#include "qx_vst/engine/engine_types.h"

namespace qx {

class ug_base;
class ug_container;
class IQxAudioMaster;

// Prototype -> clone of one voice.
class CloneMap
{
public:
    void record(ug_base* prototype, ug_base* clone) { map_[prototype] = clone; }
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

protected:
    int32_t tuning_[128];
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
    void PreparePolyphony();

    std::vector<ug_base*> modules;
    ug_base* controller = nullptr;
    int64_t releaseTime = 0;
    int64_t noteOnTime = 0;
    int16_t key = 0;
    int32_t state = 1;
    int32_t index;
    float weight = 0.0f;
    float activity = 1.0f;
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
    void setPolyphony(int v) { polyphony = (int16_t)(v < 128 ? v : 128); }
    void setReserveVoices(int v) { reserveVoices = v < 32 ? v : 32; }
    ug_base* AddToLastVoice(ug_base* module) { return voices.back()->AddModule(module); }
    void CollectAllModules(std::vector<ug_base*>& out) const;
    bool isAutomatorControlled() const;

    std::vector<Voice*> voices;
    int16_t polyphony = 8;
    int32_t reserveVoices = 3;
    uint8_t keepsVoicePlugs = 0;
};

} // namespace qx
