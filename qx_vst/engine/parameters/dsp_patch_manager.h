#pragma once
// The DSP-side owner of a container's patch parameters, its current program,
// MIDI channel and voice-allocation mode, and the map from automation ids
// (controllers, RPN, NRPN, SysEx, per-voice sources, host time) to parameters.
// Built with its container on the build thread; audio thread after that.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qx_vst/engine/graph/voice_list.h"

namespace qx {

class dsp_patch_parameter_base;
struct DspParameterDescription;
class UPlug;
class ug_base;
class ug_container;
class my_input_stream;

// The modules between parameters and the rest of the graph (patch automator,
// its MIDI output, the parameter setter and watcher) as the parameters use
// them. The manager works without them: every call then does nothing, and
// the setter is the container's own.
class PatchAutomationModules
{
public:
    virtual ~PatchAutomationModules() = default;
    // MIDI automator output: only called for fixed-size parameters.
    virtual void SendParameterMidi(float /*normalised*/, int32_t /*number*/, int32_t /*automationId*/,
                                   const std::wstring& /*sysexPattern*/, uint8_t /*flags*/,
                                   int32_t& /*lastSent*/)
    {
    }
    virtual bool hasMidiOutput() const { return false; }
    virtual void SendProgramChange(int32_t /*program*/) {}
    // Patch automator of the container: the channel goes to it and its output.
    virtual void setMidiChannel(int32_t /*channel*/) {}
    // Set by the container: the automator's "MIDI Automator Output".
    virtual void AttachOutput(ug_base* /*output*/) {}
    virtual void RequestSendAll() {}
    // Parameter watcher: a module output whose values come back to the parameter.
    virtual void AddWatchedParameter(dsp_patch_parameter_base* /*parameter*/, UPlug* /*output*/) {}
    // Parameter setter; null means the container's "QX Patch Parameter Setter".
    virtual ug_base* getParameterSetter() { return nullptr; }
    // The plug-in's current-program field.
    virtual void setPluginProgram(int32_t /*program*/) {}
};

// The plug-in's program list as the DSP side reaches it. The shell offers it
// beside IQxShellDsp; without it every program a parameter can hold counts.
class IPluginProgramsDsp
{
public:
    virtual ~IPluginProgramsDsp() = default;
    virtual int32_t getProgramCount() const = 0;
    // The plug-in's current-program field, after a MIDI program change.
    virtual void setCurrentProgramFromDsp(int32_t program) = 0;
};

class IDspPatchManager
{
public:
    virtual ~IDspPatchManager() = default;
    virtual void Initialise() = 0;
    virtual Voice* OnVoiceNoteOn(int64_t timestamp, int key, int flags, bool retrigger) = 0;
    virtual void ApplyProgram() = 0;
    virtual void OnQueMessage(int32_t id, my_input_stream& stream) = 0;
    virtual void OnControllerValue(int64_t timestamp, int32_t automationId, float normalised) = 0;
    virtual void setHostControlValue(int64_t timestamp, int32_t automationId, const void* data,
                                     int32_t size) = 0;
    // Parameter XML (not for the audio thread's steady state: it allocates).
    virtual void getParametersXml(std::string& /*out*/) {}
    virtual void setParametersXml(const std::string& /*xml*/) {}
    virtual void setHostParameterNormalisedAt(int64_t timestamp, int32_t index, float value) = 0;
    virtual void setParameterText(int32_t handle, const std::wstring& text) = 0;
    virtual void setHostParameterValue(int32_t index, double value) = 0;
    virtual dsp_patch_parameter_base* findParameter(int32_t handle) = 0;
    virtual dsp_patch_parameter_base* CreateParameterById(int32_t persistenceId) = 0;
    virtual dsp_patch_parameter_base* CreateParameter(const DspParameterDescription& description) = 0;
    virtual void ConnectParameterPlug(int32_t handle, UPlug* plug) = 0;
    virtual bool ConnectParameterByKey(int32_t hostControlId, UPlug* target) = 0;
    virtual void ConnectParameterTarget(int32_t handle, UPlug* target) = 0;
    virtual void setCurrentProgram(int32_t program) = 0;
    virtual int32_t getCurrentProgram() const = 0;
    virtual void OnProgramChange(int32_t program) = 0;
    virtual void setMidiChannel(int32_t channel) = 0;
    virtual int32_t getMidiChannel() const = 0;
    virtual void setVoiceAllocationMode(int32_t mode) = 0;
    virtual int32_t getVoiceAllocationMode() const = 0;
    virtual void RemapAutomation(dsp_patch_parameter_base* parameter, int32_t automationId) = 0;
    virtual ug_container* getContainer() const = 0;
    virtual PatchAutomationModules* getAutomationModules() const { return nullptr; }
};

class DspPatchManager : public IDspPatchManager
{
public:
    explicit DspPatchManager(ug_container* container);
    ~DspPatchManager() override;
    DspPatchManager(const DspPatchManager&) = delete;
    DspPatchManager& operator=(const DspPatchManager&) = delete;

    void Initialise() override;
    Voice* OnVoiceNoteOn(int64_t timestamp, int key, int flags, bool retrigger) override;
    void ApplyProgram() override;
    // "setp", "setc", "hppc" addressed to the container; short payloads are dropped.
    void OnQueMessage(int32_t id, my_input_stream& stream) override;
    void OnControllerValue(int64_t timestamp, int32_t automationId, float normalised) override;
    void setHostControlValue(int64_t timestamp, int32_t automationId, const void* data, int32_t size) override;
    // "Parameters" with one "Param" per parameter: its handle ("id"), host
    // index and value text of voice 0, program 0 ("val"), and one "Voice"
    // child per voice holding the stored bytes of every program ("raw",
    // Base64, comma-separated), so that reading it back restores them all.
    void getParametersXml(std::string& out) override;
    // Matches each "Param" by handle; "val" sets voice 0, program 0, then the
    // "Voice" children set their programs exactly. A text that does not
    // parse changes nothing; unknown handles and bad entries are skipped.
    void setParametersXml(const std::string& xml) override;
    void setHostParameterNormalisedAt(int64_t timestamp, int32_t index, float value) override;
    void setParameterText(int32_t handle, const std::wstring& text) override;
    void setHostParameterValue(int32_t index, double value) override;
    dsp_patch_parameter_base* findParameter(int32_t handle) override;
    dsp_patch_parameter_base* CreateParameterById(int32_t persistenceId) override;
    dsp_patch_parameter_base* CreateParameter(const DspParameterDescription& description) override;
    void ConnectParameterPlug(int32_t handle, UPlug* plug) override;
    bool ConnectParameterByKey(int32_t hostControlId, UPlug* target) override;
    void ConnectParameterTarget(int32_t handle, UPlug* target) override;
    void setCurrentProgram(int32_t program) override { currentProgram = program; }
    int32_t getCurrentProgram() const override { return currentProgram; }
    void OnProgramChange(int32_t program) override;
    void setMidiChannel(int32_t channel) override { midiChannel = channel; }
    int32_t getMidiChannel() const override { return midiChannel; }
    void setVoiceAllocationMode(int32_t mode) override { voiceAllocationMode = mode; }
    int32_t getVoiceAllocationMode() const override { return voiceAllocationMode; }
    void RemapAutomation(dsp_patch_parameter_base* parameter, int32_t automationId) override;
    ug_container* getContainer() const override { return container; }
    PatchAutomationModules* getAutomationModules() const override { return modules; }

    void SetProgram(int32_t program);
    // Not owned; null until the container's automation modules exist.
    // Outputs bound to parameters before then are handed to the watcher now.
    void setAutomationModules(PatchAutomationModules* m);
    // What the container's voice list calls at a voice's note-on.
    VoiceNoteOnHook* voiceHook() { return &noteOnLink; }

    const std::vector<dsp_patch_parameter_base*>& getParameters() const { return parameters; }
    dsp_patch_parameter_base* getLearnTarget() const { return learnTarget; }
    int32_t getTriggerCounter() const { return triggerCounter; }

private:
    struct NoteOnLink final : VoiceNoteOnHook
    {
        DspPatchManager* owner = nullptr;
        void OnVoiceNoteOn(int64_t ts, int key, int flags, bool retrigger) override
        {
            owner->OnVoiceNoteOn(ts, key, flags, retrigger);
        }
    };
    // Writes one 16-byte message (handle, id, length 4, value) in one piece.
    void WriteToGui(int32_t handle, int32_t id, int32_t value);
    void Adopt(dsp_patch_parameter_base* parameter);

    std::vector<dsp_patch_parameter_base*> parameters;
    std::vector<dsp_patch_parameter_base*> polyphonicParameters;
    dsp_patch_parameter_base* learnTarget = nullptr;
    std::multimap<int32_t, dsp_patch_parameter_base*> automationMap;
    ug_container* container;
    int32_t currentProgram = 0;
    int32_t midiChannel = 0;
    int32_t voiceAllocationMode = 768;
    int32_t triggerCounter = 0;
    std::vector<dsp_patch_parameter_base*> byHostIndex;
    PatchAutomationModules* modules = nullptr;
    // Module outputs bound to parameters while the watcher was out of reach
    // (the graph builder makes the automator after the modules).
    std::vector<std::pair<dsp_patch_parameter_base*, UPlug*>> waitingOutputs;
    NoteOnLink noteOnLink;
};

// The manager of an inner container that has none of its own: it forwards the
// connection calls to the outer manager and owns nothing.
class DspPatchManagerProxy : public IDspPatchManager
{
public:
    explicit DspPatchManagerProxy(IDspPatchManager* outer) : outer(outer) {}

    void Initialise() override {}
    Voice* OnVoiceNoteOn(int64_t, int, int, bool) override { return nullptr; }
    void ApplyProgram() override {}
    void OnQueMessage(int32_t, my_input_stream&) override {}
    void OnControllerValue(int64_t, int32_t, float) override {}
    void setHostControlValue(int64_t, int32_t, const void*, int32_t) override {}
    void setHostParameterNormalisedAt(int64_t, int32_t, float) override {}
    void setParameterText(int32_t, const std::wstring&) override {}
    void setHostParameterValue(int32_t, double) override {}
    dsp_patch_parameter_base* findParameter(int32_t) override { return nullptr; }
    dsp_patch_parameter_base* CreateParameterById(int32_t) override { return nullptr; }
    dsp_patch_parameter_base* CreateParameter(const DspParameterDescription& d) override
    {
        return outer ? outer->CreateParameter(d) : nullptr;
    }
    void ConnectParameterPlug(int32_t handle, UPlug* plug) override
    {
        if (outer)
            outer->ConnectParameterPlug(handle, plug);
    }
    bool ConnectParameterByKey(int32_t id, UPlug* target) override
    {
        return outer ? outer->ConnectParameterByKey(id, target) : false;
    }
    void ConnectParameterTarget(int32_t handle, UPlug* target) override
    {
        if (outer)
            outer->ConnectParameterTarget(handle, target);
    }
    void setCurrentProgram(int32_t) override {}
    int32_t getCurrentProgram() const override { return 0; }
    void OnProgramChange(int32_t) override {}
    void setMidiChannel(int32_t) override {}
    int32_t getMidiChannel() const override { return 0; }
    void setVoiceAllocationMode(int32_t) override {}
    int32_t getVoiceAllocationMode() const override { return 0; }
    void RemapAutomation(dsp_patch_parameter_base*, int32_t) override {}
    ug_container* getContainer() const override { return nullptr; }

private:
    IDspPatchManager* outer;
};

// The parameter setter's ConnectParameter (a setter output for a parameter
// handle or a host control, wired to target and registered with whoever
// serves it; true when a value will arrive), for the layers that build graphs
// without linking the modules. The setter's module installs it; until then
// it is null.
using ParameterSetterConnector = bool (*)(ug_base* setter, int32_t id, UPlug* target);
void setParameterSetterConnector(ParameterSetterConnector connector);
ParameterSetterConnector getParameterSetterConnector();

// The host-control table: ids 0 "PatchCommands" .. 24 "Oversampling/Filter".
constexpr int32_t kHostControlCount = 25;
// An id of the table that names a host control (13 is a gap in the table).
inline bool isHostControlId(int32_t id) { return id >= 0 && id < kHostControlCount && id != 13; }
int32_t HostControlDatatype(int32_t id);   // -1 outside the table
int32_t HostControlAutomation(int32_t id); // -1 outside the table or when none
std::wstring HostControlName(int32_t id);  // empty outside the table
// Settings of a container rather than values of a module: 14 and 21 to 24.
bool HostControlIsContainerSetting(int32_t id);

} // namespace qx
