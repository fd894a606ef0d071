#pragma once
// Container host controls that are views of the patch manager's state (the
// current program, its name, the list of names, the MIDI input channel, the
// patch commands) rather than values of their own. They are patch parameters
// so that GUI pins bind to them through the field protocol; they have no DSP
// twin, keep no values and stay out of the host chunk. GUI thread only.
#include <cstdint>
#include <string>

#include "qx_vst/document/parameters/patch_parameter.h"

namespace qx {

// Host-control types (index in the container's host-control table).
enum HostControlType : int32_t
{
    HC_PATCH_COMMANDS = 0,
    HC_MIDI_CHANNEL_IN = 1,
    HC_PROGRAM_NAMES_LIST = 2,
    HC_PROGRAM = 3,
    HC_PROGRAM_NAME = 4,
};

template <typename T, typename MetaData>
class PatchParameter_host : public PatchParameter_base, public MetaData
{
public:
    PatchParameter_host();

    bool hasDspTwin() const override { return false; }
    void setValueRaw(int32_t field, const void* data, int32_t size, int32_t voice, int32_t program) override;
    bool getValueRaw(int32_t field, int32_t voice, int32_t program, std::vector<uint8_t>& out) const override;
    int32_t getSize(int32_t field, int32_t voice, int32_t program) const override;
    using PatchParameter_base::getSize;
    using PatchParameter_base::getValueRaw;
    using PatchParameter_base::setValueRaw;
    // The base record only.
    void Serialize(Archive& ar, int32_t version) override { PatchParameter_base::Serialize(ar, version); }
    // One value: int32, or int32 count then UTF-16 units.
    void ReadValues(my_input_stream& stream) override;
    int32_t getDatatype() const override { return -1; }
    bool isVariableSize() const override { return std::is_same_v<T, std::wstring>; }
    float getNormalized(int32_t, int32_t) const override { return 0.0f; }
    std::wstring getDisplayText() const override { return {}; }
    std::string getValueText(int32_t, int32_t, int32_t) const override { return {}; }
    void OnSetValue(bool, int32_t, int32_t) override {}
    void CopyRangeToDsp(dsp_patch_parameter_base&) const override {}
    int32_t getFixedValueSize() const override { return std::is_same_v<T, std::wstring> ? -1 : 4; }
    std::vector<uint8_t> getDefaultBytes() const override { return {}; }
    int32_t fieldDatatype(int32_t field) const override;

    virtual bool getHostFlag() const { return false; }
    virtual T getHostValue() const = 0;
    virtual void setHostValue(const T& value) = 0;
    void WriteHostValue(my_output_stream& stream) const;

    MetaData& metadata() { return *this; }
    const MetaData& metadata() const { return *this; }
};

class PatchParameter_host_PatchCommands : public PatchParameter_host<int32_t, MetaData_enum>
{
public:
    PatchParameter_host_PatchCommands();
    int32_t getFieldCount() const override { return 21; }
    int32_t getHostValue() const override { return 0; }
    // 1 Copy Patch, 2 Load Inst, 3 Save Inst, 4 Load Bank, 5 Save Bank.
    void setHostValue(const int32_t& command) override;
};

class PatchParameter_host_MidiChannelIn : public PatchParameter_host<int32_t, MetaData_ranged<int32_t>>
{
public:
    PatchParameter_host_MidiChannelIn();
    int32_t getFieldCount() const override { return 24; }
    int32_t getHostValue() const override;
    void setHostValue(const int32_t& channel) override;
};

class PatchParameter_host_ProgramNamesList : public PatchParameter_host<std::wstring, MetaData_filename>
{
public:
    PatchParameter_host_ProgramNamesList();
    int32_t getFieldCount() const override { return 20; }
    // "1:name,2:name,...," over the host's programs.
    std::wstring getHostValue() const override;
    void setHostValue(const std::wstring&) override {}
};

class PatchParameter_host_Program : public PatchParameter_host<int32_t, MetaData_ranged<int32_t>>
{
public:
    PatchParameter_host_Program();
    int32_t getFieldCount() const override { return 24; }
    int32_t getHostValue() const override;
    void setHostValue(const int32_t& program) override;
    void setNormalized(float normalised) override;
    void OnProgramChanged() override { NotifyValueChanged(PF_VALUE, 0); }
};

class PatchParameter_host_ProgramName : public PatchParameter_host<std::wstring, MetaData_filename>
{
public:
    PatchParameter_host_ProgramName();
    int32_t getFieldCount() const override { return 20; }
    std::wstring getHostValue() const override;
    void setHostValue(const std::wstring& name) override;
    void OnProgramChanged() override { NotifyValueChanged(PF_VALUE, 0); }
};

// The parameter of a host-control type 0-4 as the patch manager makes it for
// a container: owner, type, name from the table, private, not stored, no
// stores. Null for other types.
std::unique_ptr<PatchParameter_base> CreateHostBoundParameter(int32_t type, CUG* owner,
                                                              const std::wstring& controlName);

} // namespace qx
