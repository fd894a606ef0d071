#pragma once
// The GUI-thread half of a patch parameter: its values per program and voice,
// the field protocol panels, GUI modules and the host use to read and write
// it, the messages to and from its DSP twin, MIDI learn and its archive
// record. The typed parameters add a value type, a default and metadata.
// GUI thread only; the DSP twin is reached through messages alone.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/document/objects/doc_ob.h"
#include "qx_vst/engine/description/metadata.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/values/mp_blob.h"
#include "qx_vst/engine/values/parameter_fields.h"

namespace qx {

class Archive;
class ArchiveObject;
class CUG;
class PatchParameter_base;
class PatchStorageBase;
class dsp_patch_parameter_base;
class my_output_stream;

constexpr int32_t kParameterProgramCount = 128;
constexpr int32_t kParameterVoiceCount = 128;

// What a parameter needs of the patch manager that owns it. The patch manager
// implements it; tests give their own.
class IPatchParameterHost
{
public:
    virtual ~IPatchParameterHost() = default;
    virtual int32_t getCurrentProgram() const = 0;
    // Every GUI client of the parameter, then the host's exported parameter
    // (see PatchParameter_base::mayReportToHost).
    virtual void FanOut(PatchParameter_base& parameter, int32_t field, int32_t voice, const void* data,
                        int32_t size) = 0;
    // One message to the DSP side; false (nothing sent) while no DSP runs.
    virtual bool SendToDsp(int32_t handle, int32_t id, const void* payload, int32_t size) = 0;
    // True when the owner's container, or one around it, ignores program changes.
    virtual bool isProgramChangeIgnored(const CUG* /*owner*/) const { return false; }
    // The "Assign Controller" dialog over fields 11 and 12.
    virtual void EditAutomation(PatchParameter_base& /*parameter*/) {}

    // Host-bound parameters read and drive these.
    virtual void SetProgram(int32_t /*program*/) {}
    virtual int32_t getHostProgramCount() const { return kParameterProgramCount; }
    virtual std::wstring getProgramName(int32_t /*program*/) const { return {}; }
    virtual void setProgramName(int32_t /*program*/, const std::wstring& /*name*/) {}
    virtual int32_t getMidiChannel() const { return 0; }
    // Stores the channel; the container's DSP twin hears "setc".
    virtual void setMidiChannel(int32_t /*channel*/) {}
    virtual void RunPatchCommand(int32_t /*command*/) {}
};

// The interface GUI modules and dialogs use. Results come back through the
// out-arguments; every call answers 0.
class IGuiHostParameter
{
public:
    virtual ~IGuiHostParameter() = default;
    virtual int32_t getIsAutomatable(bool& out) = 0;
    virtual int32_t getIsPolyphonic(bool& out) = 0;
    virtual int32_t getReportsHostSetChanges(bool& out) = 0;
    virtual int32_t getIsPrivate(bool& out) = 0;
    virtual int32_t getStoredFlag(bool& out) = 0;
    virtual int32_t getHandle(int32_t& out) = 0;
    virtual int32_t getFieldDatatype(int32_t field, int32_t& out) = 0;
    virtual int32_t setValueRaw(int32_t field, int32_t voice, const void* data, int32_t size) = 0;
    virtual int32_t getSize(int32_t field, int32_t voice, int32_t& out) = 0;
    // Empty for a field the parameter does not hold.
    virtual int32_t getValueRaw(int32_t field, int32_t voice, std::vector<uint8_t>& out) = 0;
    virtual int32_t RegisterWatcher(int32_t id) = 0;
    virtual int32_t UnRegisterWatcher(int32_t id) = 0;
};

// What a module's parameter is made from.
struct ParameterDescription
{
    static constexpr int32_t kIgnoreProgramChange = 0x2;
    static constexpr int32_t kPrivate = 0x20000;
    static constexpr int32_t kPolyphonic = 0x400000;
    static constexpr int32_t kPolyphonicGate = 0x800000;
    static constexpr int32_t kStored = 0x1000000;
    int32_t id = -1;
    int32_t flags = 0;
    int32_t automation = -1;
    std::wstring name;
    std::wstring defaultText;
    std::wstring metadata;
    int32_t datatype = DT_FLOAT;
};

class PatchParameter_base : public ui_msg_target, public IGuiHostParameter
{
public:
    PatchParameter_base();
    PatchParameter_base(CUG* owner, const ParameterDescription& description);
    ~PatchParameter_base() override;
    PatchParameter_base(const PatchParameter_base&) = delete;
    PatchParameter_base& operator=(const PatchParameter_base&) = delete;

    // --- ui_msg_target: "ppc", "ppca", "lern" from the DSP twin ---
    void OnGuiMessage(int32_t id, my_input_stream& payload) override;

    // --- virtual operations ---
    virtual bool hasDspTwin() const { return true; }
    // program -1: the effective current program.
    virtual void setValueRaw(int32_t field, const void* data, int32_t size, int32_t voice, int32_t program);
    // False (out empty) for a field the parameter does not hold.
    virtual bool getValueRaw(int32_t field, int32_t voice, int32_t program, std::vector<uint8_t>& out) const;
    virtual int32_t getSize(int32_t field, int32_t voice, int32_t program) const;
    // The archive record; version is the archive's file version.
    virtual void Serialize(Archive& ar, int32_t version);
    virtual void WriteValue(Archive& ar) const;
    // "ppc" records: int32 voice (-1 ends), int32 program, [int32 size], bytes.
    virtual void ReadValues(my_input_stream& stream);
    virtual void OnProgramChanged();
    virtual int32_t getDatatype() const = 0;
    // Persistence id of the DSP twin's class.
    virtual int32_t getFieldCount() const = 0;
    virtual bool isVariableSize() const = 0;
    virtual void SendMetaData() {}
    virtual bool keepsPatchValues() const { return hostControl == -1 || storedInPatches; }
    virtual bool reportsToHost() const { return true; }
    virtual bool reportsHostSetChanges() const { return false; }
    virtual bool isPrivate() const { return privateFlag != 0; }
    virtual bool isAvailable() const { return true; }
    virtual void setNormalized(float /*normalised*/) {}
    virtual float getNormalized(int32_t /*program*/, int32_t /*voice*/) const { return 0.0f; }
    virtual std::wstring getDisplayText() const = 0;
    virtual std::string getValueText(int32_t voice, int32_t program, int32_t precision) const = 0;
    virtual void OnSetValue(bool ignored, int32_t first, int32_t last);
    virtual void setValueFromText(const std::wstring& /*text*/) {}
    virtual void ConfigureDspTwin(dsp_patch_parameter_base& twin) const;
    virtual void CopyRangeToDsp(dsp_patch_parameter_base& twin) const = 0;
    // Reads the field of the current program and hands it to the fan-out.
    virtual void NotifyValueChanged(int32_t field, int32_t voice);
    // Byte size of one fixed-size value; -1 for text and blob.
    virtual int32_t getFixedValueSize() const = 0;
    // The default's bytes (field 13).
    virtual std::vector<uint8_t> getDefaultBytes() const = 0;
    // Holds value bytes from outside (a host chunk) to the parameter's range;
    // types without a range keep them as they are.
    virtual void LimitToRange(std::vector<uint8_t>& /*bytes*/) const {}

    // --- IGuiHostParameter ---
    int32_t getIsAutomatable(bool& out) override;
    int32_t getIsPolyphonic(bool& out) override;
    int32_t getReportsHostSetChanges(bool& out) override;
    int32_t getIsPrivate(bool& out) override;
    int32_t getStoredFlag(bool& out) override;
    int32_t getHandle(int32_t& out) override;
    int32_t getFieldDatatype(int32_t field, int32_t& out) override;
    int32_t setValueRaw(int32_t field, int32_t voice, const void* data, int32_t size) override;
    int32_t getSize(int32_t field, int32_t voice, int32_t& out) override;
    int32_t getValueRaw(int32_t field, int32_t voice, std::vector<uint8_t>& out) override;
    int32_t RegisterWatcher(int32_t id) override;
    int32_t UnRegisterWatcher(int32_t id) override;
    using ui_msg_target::getHandle;
    // The datatype of a field the class does not answer itself.
    virtual int32_t fieldDatatype(int32_t field) const { return ParameterFieldDatatype(field); }

    // --- values ---
    // Stores for 128 voices when polyphonic, else 1; 1 program when the
    // parameter ignores program changes, else programCount (-1: the rule).
    void CreateStores(bool fillWithDefault, int32_t programCount = -1);
    bool hasStores() const { return !stores_.empty(); }
    int32_t getStoreCount() const { return (int32_t)stores_.size(); }
    // Programs of voice 0's store (0 without stores).
    int32_t getProgramCount() const;
    PatchStorageBase* getStore(int32_t voice) const;
    bool ignoresProgramChange() const;
    // 0 when ignoring program changes; -1 becomes the current program.
    int32_t effectiveProgram(int32_t program) const;
    int32_t getCurrentProgram() const;
    int32_t getValueAsInt(int32_t field, int32_t voice, int32_t program) const;
    // The host's exported parameter may be told of a change when this is
    // true; hostSetIt: the host itself set the value.
    bool mayReportToHost(bool hostSetIt) const;

    // Host chunk values of voice 0: count, values, [automation, sysex].
    // program -1: every program (a bank).
    void SerializeValues(Archive& ar, int32_t program, bool withAutomation) const;
    // Parsed values of one chunk entry, applied as the reader would have
    // read them: values[i] is program first + i.
    void ApplyChunkValues(const std::vector<std::vector<uint8_t>>& values, int32_t program,
                          bool withAutomation, int32_t automationId, const std::wstring& sysex, bool notify);
    // Program range a chunk entry covers for program (-1 for a bank).
    void chunkRange(int32_t program, int32_t& first, int32_t& last) const;

    // --- plain fields ---
    IPatchParameterHost* getHost() const { return host_; }
    void setHost(IPatchParameterHost* host) { host_ = host; }
    CUG* getOwner() const { return owner_; }
    void setOwner(CUG* owner) { owner_ = owner; }
    ArchiveObject* getPlug() const { return plug_; }
    void setPlug(ArchiveObject* plug) { plug_ = plug; }
    const std::wstring& getName() const { return name_; }
    const std::vector<int32_t>& getWatchers() const { return watchers_; }

    int32_t legacyHandle = -1;
    uint8_t legacyChunkFlag = 0;
    uint8_t privateFlag = 0;
    int32_t hostControl = -1;
    int32_t automation = -1;
    uint8_t suppressHostReport = 0;
    std::wstring automationSysex;
    uint8_t grab = 0;
    uint8_t applyingDspValues = 0;
    uint8_t ignoreProgramChange = 1;
    std::wstring hostControlName;
    uint8_t storedInPatches = 1;
    int32_t parameterId = -1;
    uint8_t isPolyphonic = 0;
    uint8_t isPolyphonicGate = 0;
    int32_t hostAutomationIndex = -1;
    uint8_t sdk2BackwardCompatibility = 0;

protected:
    void SendToDsp(const char (&id)[5], const std::vector<uint8_t>& payload) const;
    void SendPpc(uint8_t flag, int32_t program, int32_t voice, const void* data, int32_t size) const;
    void SendAutomation() const;
    void SendAutomationSysex() const;
    void ApplyIgnoreProgramChange();
    void RunMenuCommand(int32_t command);
    // Reads the value bytes of (voice, program) into out; false without a store.
    bool readStore(int32_t voice, int32_t program, std::vector<uint8_t>& out) const;

    std::wstring name_;
    std::vector<int32_t> watchers_;
    IPatchParameterHost* host_ = nullptr;
    ArchiveObject* plug_ = nullptr;
    CUG* owner_ = nullptr;
    std::vector<std::unique_ptr<PatchStorageBase>> stores_;
};

// Value types of the typed parameters and their raw bytes.
template <typename T> struct ParameterValueTraits;

template <typename T, typename MetaData> class PatchParameter : public PatchParameter_base, public MetaData
{
public:
    PatchParameter();
    PatchParameter(CUG* owner, const ParameterDescription& description);

    void setValueRaw(int32_t field, const void* data, int32_t size, int32_t voice, int32_t program) override;
    bool getValueRaw(int32_t field, int32_t voice, int32_t program, std::vector<uint8_t>& out) const override;
    int32_t getSize(int32_t field, int32_t voice, int32_t program) const override;
    using PatchParameter_base::getSize;
    using PatchParameter_base::getValueRaw;
    using PatchParameter_base::setValueRaw;
    void Serialize(Archive& ar, int32_t version) override;
    int32_t getDatatype() const override;
    int32_t getFieldCount() const override;
    bool isVariableSize() const override;
    void SendMetaData() override;
    void setNormalized(float normalised) override;
    float getNormalized(int32_t program, int32_t voice) const override;
    std::wstring getDisplayText() const override;
    std::string getValueText(int32_t voice, int32_t program, int32_t precision) const override;
    void setValueFromText(const std::wstring& text) override;
    void CopyRangeToDsp(dsp_patch_parameter_base& twin) const override;
    int32_t getFixedValueSize() const override;
    std::vector<uint8_t> getDefaultBytes() const override;
    void LimitToRange(std::vector<uint8_t>& bytes) const override;
    int32_t fieldDatatype(int32_t field) const override;
    // Metadata as the queue writes it: ranged min then max, texts as count + UTF-16.
    void WriteMetaData(my_output_stream& stream) const;

    // Typed access; the type's zero when nothing is stored.
    T getValue(int32_t voice = 0, int32_t program = -1) const;
    void setValue(const T& value, int32_t voice = 0, int32_t program = -1);
    const T& getDefault() const { return default_; }
    MetaData& metadata() { return *this; }
    const MetaData& metadata() const { return *this; }

private:
    T default_{};
};

using PatchParameter_int = PatchParameter<int32_t, MetaData_ranged<int32_t>>;
using PatchParameter_enum = PatchParameter<int32_t, MetaData_enum>;
using PatchParameter_float = PatchParameter<float, MetaData_ranged<float>>;
using PatchParameter_bool = PatchParameter<bool, MetaData_none>;
using PatchParameter_text = PatchParameter<std::wstring, MetaData_filename>;
using PatchParameter_blob = PatchParameter<MpBlob, MetaData_none>;

// GUI parameter classes by persistence id: the datatype codes (DT_ENUM, DT_TEXT,
// DT_BOOL, DT_FLOAT, DT_INT, DT_BLOB) and 25, 26, 27 (program, program name, program names list).
namespace PatchParameterRegistry {
using Factory = PatchParameter_base* (*)();
bool Register(int32_t id, Factory factory);
// A new parameter made without arguments, or null for an unknown id.
std::unique_ptr<PatchParameter_base> Create(int32_t id);
} // namespace PatchParameterRegistry

// Values in the host chunk, by datatype (DT_ENUM, DT_TEXT, DT_BOOL, DT_FLOAT,
// DT_INT, DT_BLOB); out holds the value's raw bytes. Reading throws the
// archive's error on short or impossible data; false for another datatype.
bool isChunkDatatype(int32_t datatype);
void WriteChunkValue(Archive& ar, int32_t datatype, const std::vector<uint8_t>& bytes);
bool ReadChunkValue(Archive& ar, int32_t datatype, std::vector<uint8_t>& out);
int32_t ChunkValueMinimumBytes(int32_t datatype);

// The typed parameter for a description's datatype; null for other types.
std::unique_ptr<PatchParameter_base> CreatePatchParameter(CUG* owner, const ParameterDescription& description);

} // namespace qx
