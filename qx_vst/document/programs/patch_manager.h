#pragma once
// The programs of a container and of everything below it that has no patch
// manager of its own: the current program, the program names, the MIDI input
// channel and every GUI-side patch parameter of the modules below it. It is
// the single point for program changes, names, the host chunk and the
// fan-out of every parameter field change to the GUI clients and the host,
// and it gives the container's DSP side its DSP patch manager. GUI thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/document/objects/doc_ob.h"
#include "qx_vst/document/parameters/gui_host.h"
#include "qx_vst/document/programs/host_chunk.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/platform/archive/archive_object.h"

namespace qx {

class Archive;
class CContainer;
class CPlug4;
class CQuillexDocBase;
class CUG;
class GuiPatchAutomator;
class ug_container;
struct ModuleParameterInfo;

// What a patch manager needs of the plug-in. The shell sets it on the root
// container's manager; a manager without one uses the nearest one outward.
class IPatchManagerPlugin
{
public:
    virtual ~IPatchManagerPlugin() = default;
    virtual int32_t getProgramCount() const = 0;
    // The plug-in's current-program field only: the manager has switched.
    virtual void setCurrentProgram(int32_t program) = 0;
    // The host redraws what it shows of the plug-in (audioMasterUpdateDisplay).
    virtual void UpdateDisplay() = 0;
    // index: the parameter's exported host index (-1 when not exported).
    virtual void AutomateParameter(int32_t index, float normalised) = 0;
};

class CPatchManager : public ArchiveObject,
                      public LoadedNode,
                      public IGuiHost,
                      public IPatchParameterHost,
                      public IHostChunkPrograms
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new CPatchManager(); }
    static constexpr int32_t kProgramCount = 128;
    static constexpr int32_t kDefaultVoiceAllocationMode = 768;

    explicit CPatchManager(CContainer* container = nullptr);
    // Every parameter leaves the document's registry and is deleted.
    ~CPatchManager() override;
    CPatchManager(const CPatchManager&) = delete;
    CPatchManager& operator=(const CPatchManager&) = delete;

    // --- ArchiveObject: the project record, load only ---
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
    // --- LoadedNode ---
    void DiscardLinks() override;

    CContainer* getContainer() const { return container_; }
    void setContainer(CContainer* container) { container_ = container; }
    // Not owned.
    void setPlugin(IPatchManagerPlugin* plugin) { plugin_ = plugin; }
    IPatchManagerPlugin* getPlugin() const;

    // --- programs ---
    int32_t getProgram() const { return program_; }
    int32_t getCurrentProgram() const override { return program_; }
    // A program outside the plug-in's list is ignored; the current one runs
    // everything again (the DSP side, the displays, every parameter).
    void SetProgram(int32_t program) override;
    // -1 stands for the current program. A name never set reads as the default.
    std::wstring getProgramName(int32_t program = -1) const override;
    // "=" and "," are removed: names travel in comma-separated lists. False
    // when the stored name did not change.
    virtual bool setProgramName(const std::wstring& text, int32_t program = -1);
    static std::wstring DefaultProgramName(int32_t program);
    // Copies the current program's values into programs first to last.
    virtual void CopyCurrentProgram(int32_t first, int32_t last);
    // The host chunk of one program (preset) or of all of them. A block that
    // is not applied throws the archive's error (an old block naming missing
    // parameters shows its message first).
    virtual void WriteChunk(Archive& ar, bool preset);
    virtual void ReadChunk(Archive& ar, bool preset);
    int32_t getMidiChannel() const override { return midiChannel_; }
    // The container's DSP twin hears "setc".
    void setMidiChannel(int32_t channel) override;

    // --- parameters, in manager order: grouped by owner, the owners in the
    // order they first came, each owner's parameters in creation order ---
    // The parameter of a module's description parameter, made on first use;
    // null for a datatype no parameter class holds.
    PatchParameter_base* CreateParameter(CUG* owner, const ModuleParameterInfo& info);
    // Null for a negative id.
    PatchParameter_base* getParameter(const CUG* owner, int32_t parameterId) const;
    // The parameter of a host control; container settings (14, 21-24) belong
    // to owner, the others to this manager's container. Made when create is
    // set and the id names a host control.
    PatchParameter_base* getHostControlParameter(int32_t id, bool create, CUG* owner);
    PatchParameter_base* findHostControlParameter(int32_t id, const CUG* owner) const;
    // A patch-memory plug of an older-interface module, its GUI value made:
    // a mapper of the plug's datatype joins that value to the plug's
    // parameter through this manager's own GUI patch automator, so program
    // changes and host automation move the plug and the module's own writes
    // move the parameter. Plugs of other modules, plugs without a parameter
    // and datatypes no mapper holds map nothing.
    void MapPatchMemoryPlug(CPlug4* plug);
    // Takes ownership; a handle another object holds in the document is replaced.
    PatchParameter_base* AddParameter(std::unique_ptr<PatchParameter_base> parameter);
    // Every parameter of owner with that id (-1: all of them) goes.
    void RemoveParameters(const CUG* owner, int32_t parameterId);
    virtual void RegisterParameters(CQuillexDocBase* doc);
    // The parameters the host may see (not private), in manager order.
    void collectHostParameters(std::vector<PatchParameter_base*>& list) const;
    PatchParameter_base* findByLegacyNumber(int32_t number, uint8_t flag) const;
    PatchParameter_base* findParameter(int32_t handle) const;
    std::vector<PatchParameter_base*> getParameters() const;
    // The fan-out of one field change: the GUI clients in registration
    // order, then the host with the parameter's current normalised value.
    void OnParameterChanged(PatchParameter_base& parameter, int32_t field, int32_t voice, const void* data,
                            int32_t size);
    // Gives the DSP container a DSP patch manager (it owns it) with the
    // program, channel, voice-allocation mode and a twin of every parameter
    // that has one.
    void AttachToDsp(ug_container* dsp);

    // --- IPatchParameterHost: "Edit..." opens "Assign Controller" in the open editor ---
    void EditAutomation(PatchParameter_base& parameter) override;

    // --- IGuiHost ---
    int32_t RegisterGui(IPluginGui* client) override;
    int32_t UnRegisterGui(IPluginGui* client) override;
    int32_t getHostParameter(int32_t handle, IGuiHostParameter*& parameter) override;
    int32_t getParameterIterator(int32_t handle, IGuiHostParameterIterator*& iterator) override;
    const std::vector<IPluginGui*>& getGuiClients() const { return clients_; }

    // --- IPatchParameterHost ---
    void FanOut(PatchParameter_base& parameter, int32_t field, int32_t voice, const void* data,
                int32_t size) override
    {
        OnParameterChanged(parameter, field, voice, data, size);
    }
    bool SendToDsp(int32_t handle, int32_t id, const void* payload, int32_t size) override;
    bool isProgramChangeIgnored(const CUG* owner) const override;
    int32_t getHostProgramCount() const override;
    void setProgramName(int32_t program, const std::wstring& name) override { setProgramName(name, program); }
    void RunPatchCommand(int32_t command) override;

    // --- IHostChunkPrograms ---
    std::vector<PatchParameter_base*> getChunkParameters() const override { return getParameters(); }
    int32_t getChunkCurrentProgram() const override { return program_; }
    std::wstring getChunkProgramName(int32_t program) const override { return getProgramName(program); }
    void setChunkProgramName(int32_t program, const std::wstring& name) override
    {
        setProgramName(name, program);
    }
    void OnChunkApplied() override;

    // Makes the patch manager a container creates for itself; tests may
    // install their own kind.
    using Factory = CPatchManager* (*)(CContainer*);
    static Factory setFactory(Factory factory);
    static CPatchManager* Create(CContainer* container);

protected:
    CQuillexDocBase* getDocument() const;
    void UpdateDisplay() const;

    int32_t program_ = 0;
    int32_t midiChannel_ = -1;
    std::map<int32_t, std::wstring> names_;
    std::vector<std::unique_ptr<PatchParameter_base>> parameters_;
    CContainer* container_ = nullptr;
    std::vector<IPluginGui*> clients_;
    IPatchManagerPlugin* plugin_ = nullptr;
    // The link of the plug mappers, made with the first; its going takes
    // them along.
    std::unique_ptr<GuiPatchAutomator> plugAutomator_;

private:
    friend class PmParameterIterator;
    PatchParameter_base* Insert(std::unique_ptr<PatchParameter_base> parameter);
};

// The parameters of the modules whose handle, or an enclosing container's
// handle, is the one asked for, in manager order.
class PmParameterIterator : public IGuiHostParameterIterator
{
public:
    PmParameterIterator(int32_t handle, const CPatchManager* manager) : handle_(handle), manager_(manager) {}
    int32_t First() override;
    int32_t Next() override;
    int32_t IsDone(bool& done) override;
    int32_t getCurrent(IGuiHostParameter*& parameter) override;
    int32_t Release() override;

private:
    void SkipToMatch();
    int32_t handle_;
    const CPatchManager* manager_;
    size_t position_ = 0;
};

// Container settings (host controls 14, 21-24) as integers. Own: the setting
// of c, asked of the patch manager in charge of c; false when there is none.
bool getOwnContainerSetting(const CContainer& c, int32_t hostControl, int32_t& value);
// From c outward: the first container that has the setting, else fallback.
int32_t getContainerSettingOutward(const CContainer& c, int32_t hostControl, int32_t fallback);

} // namespace qx
