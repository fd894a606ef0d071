#pragma once
// The document object of a "VST Plugin" module: it owns the hosted VST 2
// plug-in (loaded by file name from the folder of embedded files only),
// answers the plug-in's requests, shapes the module's audio plugs after the
// plug-in's channels, offers the plug-in's programs as the module's own and
// its parameters to GUI objects (IGuiHost), reads the module's archive record
// and hands the plug-in to the module's unit generator. GUI thread, except
// the three plug-in requests that come on its processing thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qx_vst/document/programs/cug_with_patches.h"
#include "qx_vst/document/parameters/gui_host.h"
#include "qx_vst/document/objects/plug_decorators.h"
#include "qx_vst/document/vst_plugin/vst_host_parameters.h"
#include "qx_vst/document/vst_plugin/vst_plugin_panel_hook.h"
#include "qx_vst/registry/vst_effect_wrapper.h"
#include "qx_vst/registry/vst_plugin_link.h"

namespace qx {

constexpr int32_t CMD_VST_PANEL_EDIT = 34922;
// The panel shown while the plug-in's editor is open in another panel.
constexpr const wchar_t* kVstPanelOpenElsewhere = L"VST Panel Already Open elsewhere.";

// An entry the module adds to a context menu (its command reaches OnCommand).
struct VstMenuEntry
{
    int32_t id;
    std::wstring text;
    int32_t group;
    bool operator==(const VstMenuEntry&) const = default;
};
// The first audio plug of the module ("MIDI In", "Channel", "MIDI Out" come first).
constexpr int32_t kVstFirstAudioPlug = 3;

class Ctl_VST_Plugin : public CUG_with_patches,
                       public IGuiHost,
                       public VST_HostApp,
                       public IVstPinLabels,
                       public IVstPluginDocument
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new Ctl_VST_Plugin(); }

    Ctl_VST_Plugin();
    explicit Ctl_VST_Plugin(Module_Info* description);
    ~Ctl_VST_Plugin() override;

    // --- loading ---
    // True on success: the records are made for the plug-in's parameters.
    bool Load(const std::wstring& path);
    // Closes what is loaded and loads the file of that name from the folder
    // of embedded files, whatever folder the path names. A name that is
    // empty, "." or ".." loads nothing.
    void LoadFromPath(const std::wstring& path);
    // The first file the registry knows whose name matches the name's, in
    // any letter case; nothing when none does.
    void FindAndLoad(const std::wstring& name);
    // The folder hosted plug-ins are loaded from (with its trailing '/'):
    // the folder of embedded files beside the runtime library.
    static std::wstring getPluginFolder();
    // Code that runs the document layer outside a plug-in library (the
    // document tests' executable has no extension to cut) names the folder;
    // empty returns to the one beside the runtime.
    static void setPluginFolder(const std::wstring& folder);

    VstEffectWrapper& getWrapper() { return wrapper_; }
    const std::wstring& getPluginFileName() const { return fileName_; }
    const std::wstring& getLoadPath() const { return loadPath_; }

    // --- ArchiveObject ---
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    // --- document object ---
    void Activate(bool fromArchive) override;
    void OnCommand(int32_t view, int32_t command, int32_t a, int32_t b) override;
    DocRect getRect(int32_t kind) const override;
    void setRect(int32_t kind, const DocRect& rect) override;
    bool isDspExcluded() const override;
    ug_base* CreateDspObject() override;
    void clearDspObject() override;
    bool OnIdle() override;
    void Refresh() override;
    // Keeps the first n audio plugs of that direction and adds or removes
    // plugs to make n.
    void SetAudioPlugCount(int32_t direction, int32_t n);
    std::wstring getPinLabel(IPlug* plug) const override;

    // --- programs ---
    void OnProgramNamesChanged() override;
    bool usesProgramFiles() override;
    void OpenPanel() override;
    void CopyProgram(int32_t first, int32_t last) override;
    void SaveProgramFileOther(bool isPreset, const std::wstring& name) override;
    void LoadProgramFileOther(bool isPreset, const std::wstring& name) override;
    int32_t getUniqueId() override;
    int32_t getFxVersion() override;
    int32_t getCurrentProgram() override;
    void setProgram(int32_t program) override;
    void setProgramName(const std::wstring& text) override;
    std::wstring getProgramName() override;
    std::wstring getProgramNameIndexed(int32_t program) override;
    int32_t getMaxPrograms() override;
    int32_t getProgramCount() override { return getMaxPrograms(); }
    std::vector<uint8_t> getChunk(bool isPreset) override;
    bool setChunk(const uint8_t* data, int32_t size, bool isPreset) override;

    // --- IGuiHost ---
    int32_t RegisterGui(IPluginGui* client) override;
    int32_t UnRegisterGui(IPluginGui* client) override;
    int32_t getHostParameter(int32_t handle, IGuiHostParameter*& parameter) override;
    int32_t getParameterIterator(int32_t handle, IGuiHostParameterIterator*& iterator) override;
    // Every watcher hears of the field (texts as UTF-16 bytes).
    void TellWatchers(int32_t handle, int32_t field, int32_t voice, const void* data, int32_t size);
    int32_t getParameterRecordCount() const { return (int32_t)records_.size(); }
    parameter_vst* getParameterRecord(int32_t index) const;
    VstHostParameter* getHostParameterRecord(int32_t handle);
    // The "Assign Controller" dialog for a record (not available yet: nothing happens).
    void EditAutomation(parameter_vst& record);

    // --- VST_HostApp ---
    void StartIdle() override;
    void StopIdle() override;
    void processEvents(vst2::VstEvents* events) override;
    vst2::VstIntPtr setTime(void* timeRecord) override;
    vst2::VstTimeInfo* getTimeInfo(int32_t flags) override;
    int32_t getSampleRate() override;
    int32_t getBlockSize() override { return 96; }
    int32_t openFileSelector(int32_t mode, const std::wstring& initial, std::wstring& chosen) override;
    void automate(int32_t index, float value) override;
    void OnUpdateDisplay() override;
    void OnIoChanged() override {}

    // --- IVstPluginDocument ---
    int32_t getAutomatedParameterCount() const override { return (int32_t)records_.size(); }
    IVstAutomatedParameter* getAutomatedParameter(int32_t index) const override
    {
        return getParameterRecord(index);
    }

    // --- panel (vst_plugin_panel_doc.cpp; the visuals come from the panel side) ---
    // View kind 128: only while "Controls On Panel" reads "1".
    void AddPanelVisuals(CVisualOb* parent, GuiPinMap& pins) override;
    // View kind 128 with a plug-in loaded: the panel; otherwise the box.
    void CreateVisual(CVisualOb* target, GuiPinMap& pins) override;
    // The module's context-menu entries (none while nothing is loaded).
    std::vector<VstMenuEntry> getMenuEntries() const;
    // The value of a switch plug ("Controls On Panel", "Patch Bar On Panel") reads "1".
    bool isSwitchOn(const wchar_t* name) const;
    VstPanelPart* getPanelPart() const { return panelPart_.get(); }
    void setPanelPart(std::unique_ptr<VstPanelPart> part) { panelPart_ = std::move(part); }
    // A panel showing the parameters opened or closed: while one is open the
    // module keeps its idle time, so that values the plug-in changes from
    // its own threads reach the rows.
    void PanelOpened();
    void PanelClosed();
    int32_t getOpenPanelCount() const { return openPanels_; }

    bool isIdleRegistered() const { return idleDocument_ != nullptr; }
    bool onGuiThread() const { return std::this_thread::get_id() == guiThread_; }

private:
    class Programs;
    void clearRecords();
    // The current program saved as a one-program file and loaded back into
    // another program (for plug-ins without a copy of their own).
    std::vector<uint8_t> SaveCurrentProgram();
    void LoadIntoCurrentProgram(const std::vector<uint8_t>& bytes);
    void ReadArchivedState(Archive& ar);

    VstEffectWrapper wrapper_;
    std::wstring fileName_;
    std::wstring loadPath_;
    int32_t uniqueId_ = 0;
    std::vector<std::unique_ptr<parameter_vst>> records_;
    std::vector<IPluginGui*> watchers_;
    std::array<std::unique_ptr<VstHostParameter>, 5> hostParameters_;
    DocRect panelRect_{};
    vst2::VstTimeInfo idleTime_{};
    std::atomic<IVstPluginDsp*> vstDsp_{nullptr};
    CQuillexDocBase* idleDocument_ = nullptr;
    std::thread::id guiThread_;
    int32_t openPanels_ = 0;
    // Declared last: it goes first, before the wrapper closes the plug-in.
    std::unique_ptr<VstPanelPart> panelPart_;
};

} // namespace qx
