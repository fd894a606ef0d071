#pragma once
// The DSP twin of a patch parameter: one value per patch and per voice (128
// voices, one per MIDI key, when polyphonic), sent to the module inputs it
// drives, converted from normalised values through its metadata, and reported
// back to the editor when it changed on the audio thread. Configured on the
// build thread; everything else runs on the audio thread.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/engine/graph/event_processor.h"
#include "qx_vst/engine/description/metadata.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/values/mp_blob.h"
#include "qx_vst/engine/queue/que_client.h"

namespace qx {

class IDspPatchManager;
class IQxAudioMaster;
class IQxShellDsp;
class PatchStorageBase;
class UPlug;
class ug_container;
struct Voice;
class my_input_stream;
class my_output_stream;

// Automation ids: source kind << 24 | number.
constexpr int32_t kAutomationNone = -1;
constexpr int32_t kAutomationLearn = -2;
constexpr int32_t kAutoCC = 2, kAutoRPN = 3, kAutoNRPN = 4, kAutoSysex = 5, kAutoBender = 6,
                  kAutoChannelPressure = 7, kAutoTimeBpm = 8, kAutoTimeTransport = 9,
                  kAutoTimeSongPosition = 10, kAutoVoicePitch = 19, kAutoVoiceGate = 20,
                  kAutoVoiceVelocityOn = 21, kAutoVoiceVelocityOff = 22, kAutoVoiceAftertouch = 23,
                  kAutoVoiceTrigger = 24, kAutoVoiceActive = 25, kAutoVoiceVirtualId = 27;
constexpr int32_t AutomationId(int32_t kind, int32_t number) { return kind << 24 | number; }
constexpr int32_t AutomationKind(int32_t id) { return (id >> 24) & 0xFF; }
// Kinds from 19 up are per voice: their number is a MIDI key.
constexpr bool isPerVoiceAutomation(int32_t id) { return id >= 0 && AutomationKind(id) >= kAutoVoicePitch; }

// What a parameter created from a module's pin description takes from it.
struct DspParameterDescription
{
    static constexpr int32_t kIgnoreProgramChange = 0x2;
    int32_t datatype = DT_FLOAT;
    int32_t automation = kAutomationNone;
    int32_t flags = 0;
    bool polyphonic = false;
    bool polyphonicGate = false;
    std::wstring defaultText;
};

class dsp_patch_parameter_base : public dsp_msg_target, public QueClient
{
public:
    dsp_patch_parameter_base();
    ~dsp_patch_parameter_base() override;
    dsp_patch_parameter_base(const dsp_patch_parameter_base&) = delete;
    dsp_patch_parameter_base& operator=(const dsp_patch_parameter_base&) = delete;

    // --- virtual operations ---
    // GUI-to-DSP "ppc", "meta", "CCID", "CCSX"; a payload too short for its
    // fields is dropped whole.
    void OnQueMessage(int32_t id, my_input_stream& stream) override;
    virtual void setValueNormalisedAt(int64_t timestamp, int32_t voice, float normalised) = 0;
    virtual bool isVariableSize() const = 0;
    virtual int32_t getValueSize() const = 0;
    virtual int32_t getTypeCode() const = 0;
    virtual bool setValueText(const char* begin, const char* end, int32_t voice, int32_t patch) = 0;
    virtual std::string getValueText(int32_t voice, int32_t patch) const = 0;
    void setValueFromStream(my_input_stream& stream, int32_t voice, int32_t patch);
    void getValueToStream(my_output_stream& stream, int32_t voice, int32_t patch) const;
    virtual void readMetaData(my_input_stream& stream) = 0;
    virtual void setValueFromPin(int32_t voice, const UPlug* source) = 0;
    virtual float getValueNormalised(int32_t voice) const = 0;
    virtual void setValueNormalised(float normalised) = 0;
    // Parsed once, stored in every patch of every voice.
    virtual void setValueWideText(const std::wstring& text) = 0;
    virtual void setRangeMinimum(double) {}
    virtual void setRangeMaximum(double) {}
    virtual void setEnumList(const std::wstring&) {}
    // The value as a number (gate tests); 0 for text and blob.
    virtual float getValueAsFloat(int32_t voice, int32_t patch) const = 0;
    // Stores a number converted to this parameter's type; true when it changed.
    virtual bool storeDouble(double value, int32_t voice, int32_t patch) = 0;

    // --- QueClient: the DSP-to-GUI "ppc" message ---
    int queryQueMessageLength(int maxLength) override;
    void getQueMessage(my_output_stream& stream, int length) override;

    // --- values ---
    int32_t getCurrentPatch() const;
    bool setStoreValue(const void* data, int32_t size, int32_t patch, int32_t voice);
    const void* getValuePtr(int32_t voice, int32_t& size) const;
    void setValueAt(int64_t timestamp, int32_t voice, const void* data, int32_t size);
    void setValueFromDouble(double value);
    void setValueFromWString(const std::wstring& text);
    void OnPinValue(int32_t voice, const UPlug* source);
    void OnValueChanged(uint8_t flags, int32_t voice, bool noRestart);
    void UpdateVoice(int64_t timestamp, int32_t key);
    void SendValueToPins(int64_t timestamp, Voice* voice);
    void OnProgramSwitch(int32_t oldPatch, int32_t newPatch);
    void QueueForEditor(bool viaNormalised, int32_t voice);

    // --- set-up ---
    void RegisterHandle(int32_t h);
    void setAutomation(int32_t id);
    void CreateStores(int32_t patchCount, int32_t voiceCount);
    void Initialise(const DspParameterDescription& description);
    bool isTimeInfoAutomation() const { return automationId >= 0x08000000 && automationId <= 0x0A000000; }
    void ConnectPlug(UPlug* plug);
    void AddTarget(UPlug* plug);

    int32_t voiceCount() const { return (int32_t)stores.size(); }
    PatchStorageBase* store(int32_t voice) const
    {
        return voice >= 0 && voice < voiceCount() ? stores[(size_t)voice] : nullptr;
    }
    const std::vector<UPlug*>& getTargets() const { return targets; }

    // --- fields ---
    int32_t hostParameterIndex = -1;
    IDspPatchManager* patchManager = nullptr;
    int32_t automationId = kAutomationNone;
    std::wstring sysexPattern;
    uint8_t isPolyphonic = 0;
    uint8_t isPolyphonicGate = 0;
    int32_t hostControl = -1;
    uint8_t editorDirty = 0;
    uint8_t sendNow = 0;
    int32_t lastMidiSent[128];
    uint8_t noEditor = 0;

protected:
    ug_container* getContainer() const;
    IQxAudioMaster* getMaster() const;
    IQxShellDsp* getShell() const;
    // Size of one (voice, patch) entry of the "ppc" message to the editor.
    int32_t entrySize(int32_t voice, int32_t patch) const;
    // Payload bytes of the entries that fit maxLength; the first changed
    // entry always counts, so that an entry larger than the queue allows
    // still gets through instead of waiting for ever.
    int32_t editorPayload(int32_t maxLength, bool& cut) const;

    std::vector<PatchStorageBase*> stores;
    std::vector<UPlug*> targets;
};

// The typed parameters. T is float, int32_t, bool, std::wstring or MpBlob.
template <typename T, typename MetaData>
class dsp_patch_parameter : public dsp_patch_parameter_base, public MetaData
{
public:
    dsp_patch_parameter();

    void setValueNormalisedAt(int64_t timestamp, int32_t voice, float normalised) override;
    bool isVariableSize() const override;
    int32_t getValueSize() const override;
    int32_t getTypeCode() const override;
    bool setValueText(const char* begin, const char* end, int32_t voice, int32_t patch) override;
    std::string getValueText(int32_t voice, int32_t patch) const override;
    void readMetaData(my_input_stream& stream) override;
    void setValueFromPin(int32_t voice, const UPlug* source) override;
    float getValueNormalised(int32_t voice) const override;
    void setValueNormalised(float normalised) override;
    void setValueWideText(const std::wstring& text) override;
    void setRangeMinimum(double v) override;
    void setRangeMaximum(double v) override;
    void setEnumList(const std::wstring& list) override;
    float getValueAsFloat(int32_t voice, int32_t patch) const override;
    bool storeDouble(double value, int32_t voice, int32_t patch) override;

    // Typed access to a stored value; the type's zero when there is none.
    T getValue(int32_t voice, int32_t patch) const;
    bool setValue(const T& value, int32_t voice, int32_t patch);
    T normalisedToValue(float normalised) const;
    float valueToNormalised(const T& value) const;
};

using dsp_patch_parameter_text = dsp_patch_parameter<std::wstring, MetaData_filename>;
using dsp_patch_parameter_enum = dsp_patch_parameter<int32_t, MetaData_enum>;
using dsp_patch_parameter_float = dsp_patch_parameter<float, MetaData_ranged<float>>;
using dsp_patch_parameter_bool = dsp_patch_parameter<bool, MetaData_none>;
using dsp_patch_parameter_int = dsp_patch_parameter<int32_t, MetaData_ranged<int32_t>>;
using dsp_patch_parameter_blob = dsp_patch_parameter<MpBlob, MetaData_none>;

} // namespace qx
