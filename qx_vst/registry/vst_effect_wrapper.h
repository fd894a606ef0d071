#pragma once
// The host side of one hosted VST 2 plug-in: loads its library, creates and
// opens its effect, answers its host callback and offers the dispatcher calls
// the rest of the runtime needs. Owned (by value) by the module's document
// object, which implements VST_HostApp. GUI thread, except that the DSP side
// calls the effect's process entries through effect() on the audio thread.
// Every call answers its default while nothing is loaded.
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/platform/dynlib/dynamic_library.h"
#include "qx_vst/platform/vst2/vst2_abi.h"

namespace qx {

// What the wrapper's owner does for the plug-in's requests. The three marked
// audio come on the plug-in's processing thread.
class VST_HostApp
{
public:
    virtual ~VST_HostApp() = default;
    virtual void StartIdle() = 0;
    virtual void StopIdle() = 0;
    virtual void processEvents(vst2::VstEvents* events) = 0;   // audio
    virtual vst2::VstIntPtr setTime(void* timeRecord) = 0;     // audio
    virtual vst2::VstTimeInfo* getTimeInfo(int32_t flags) = 0; // audio
    virtual int32_t getSampleRate() = 0;
    virtual int32_t getBlockSize() = 0;
    // 1 when a file was chosen (its path in chosen).
    virtual int32_t openFileSelector(int32_t mode, const std::wstring& initial, std::wstring& chosen) = 0;
    virtual void automate(int32_t index, float value) = 0;
    virtual void OnUpdateDisplay() = 0;
    virtual void OnIoChanged() = 0;
};

struct VstEditorRect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 20;
    int32_t bottom = 20;
};

// Limits beyond which a plug-in's counts are not believed: it is refused.
struct VstHostLimits
{
    static constexpr int32_t kMaxChannels = 64;
    static constexpr int32_t kMaxParameters = 10000; // handles 10000.. are the host's own
    static constexpr int32_t kMaxPrograms = 65536;   // amsynth has 3712
};

class VstEffectWrapper
{
public:
    explicit VstEffectWrapper(VST_HostApp* owner);
    ~VstEffectWrapper();
    VstEffectWrapper(const VstEffectWrapper&) = delete;
    VstEffectWrapper& operator=(const VstEffectWrapper&) = delete;

    // True on failure (a message naming the file was shown, nothing stays
    // loaded). The library is opened before the process-wide load lock is
    // taken; only the entry call runs under it.
    bool Load(const std::wstring& path);
    // The same from the entry on, for an entry compiled into the caller (the
    // fuzz target's stand-in); path names it in messages.
    bool LoadWithEntry(vst2::VstEntryProc entry, const std::wstring& path);
    void Open();
    int32_t Close();
    // Program names again (changes the current program; callers restore it).
    void ReadProgramNames();

    bool isLoaded() const { return effect_ != nullptr; }
    vst2::AEffect* effect() const { return effect_; }
    const std::wstring& getLibraryPath() const { return libraryPath_; }

    int32_t getUniqueId() const;
    int32_t getVersion() const; // the effect's version field
    int32_t getNumInputs() const;
    int32_t getNumOutputs() const;
    int32_t getNumPrograms() const;
    bool hasEditor() const;
    bool canReplacing() const;
    bool programsAreChunks() const;
    int32_t getParameterCount();
    std::wstring getParameterName(int32_t index);
    std::wstring getParameterDisplay(int32_t index);
    bool canBeAutomated(int32_t index);
    float getParameter(int32_t index);
    // Any thread (the DSP side sets parameters from MIDI).
    void setParameter(int32_t index, float value);

    void setSampleRate(float rate);
    void setBlockSize(int32_t frames);
    void resume();
    void suspend();

    int32_t getProgram();
    void setProgram(int32_t program);
    // Into the caller's buffer of size bytes (at least 1), always terminated.
    void getCurrentProgramName(char* buffer, int32_t size);
    std::wstring getCurrentProgramName();
    std::wstring getProgramName(int32_t index) const;
    const std::vector<std::wstring>& getProgramNames() const { return programNames_; }
    void setProgramName(const std::wstring& name);

    // The plug-in's bytes stay its own until its next call. setChunk hands
    // over a copy that stays until the next setChunk.
    int32_t getChunk(void** data, bool isPreset);
    int32_t setChunk(const void* data, int32_t size, bool isPreset);

    int32_t getVstVersion();
    std::wstring getEffectName();
    bool canDo(const std::string& text);
    VstEditorRect getEditorRect();
    // effEditOpen in that parent window (an X11 Window id on Linux); the
    // plug-in's answer (non-zero: it opened). The editor counts as open
    // either way until CloseEditor.
    vst2::VstIntPtr OpenEditor(void* parentWindow);
    // effEditClose, only while an editor is open.
    void CloseEditor();
    bool isEditorOpen() const { return editorOpen_; }
    // The window the open editor was given (null while none is open).
    void* getEditorParent() const { return editorOpen_ ? editorParent_ : nullptr; }
    bool needsIdle() const { return needsIdle_; }
    void clearNeedsIdle() { needsIdle_ = false; }
    // effEditIdle / effIdle for the owner's idle client.
    void editIdle();
    vst2::VstIntPtr idle();

    // The label of input or output k, empty when the plug-in gives none.
    std::wstring getInputLabel(int32_t k);
    std::wstring getOutputLabel(int32_t k);

    // A dispatcher call; 0 without an effect.
    vst2::VstIntPtr dispatch(int32_t opcode, int32_t index = 0, vst2::VstIntPtr value = 0,
                             void* ptr = nullptr, float opt = 0.0f);

    // The plug-in's host callback. Never throws.
    vst2::VstIntPtr HostCallback(int32_t opcode, int32_t index, vst2::VstIntPtr value, void* ptr,
                                 float opt) noexcept;

    // The texts the host reports (settings of the hosting, cut to 63 bytes;
    // set them before any plug-in loads).
    static void setHostVendorText(const std::string& text);
    static void setHostProductText(const std::string& text);
    static std::string getHostVendorText();
    static std::string getHostProductText();

private:
    bool refuse(const std::wstring& message);
    std::wstring validateEffect();

    std::wstring libraryPath_;
    std::vector<std::wstring> programNames_;
    vst2::AEffect* effect_ = nullptr;
    DynamicLibrary library_;
    VST_HostApp* owner_;
    bool needsIdle_ = false;
    bool editorOpen_ = false;
    void* editorParent_ = nullptr;
    int32_t blockSize_ = 0;
    std::vector<uint8_t> chunkCopy_; // what setChunk hands over
    char directoryText_[300] = {};
};

// Held around the call of a plug-in's entry; VstPluginInLoad names the
// wrapper whose entry runs (valid only under the lock).
class VstPluginLoadLock
{
public:
    VstPluginLoadLock();
    ~VstPluginLoadLock();
    VstPluginLoadLock(const VstPluginLoadLock&) = delete;
    VstPluginLoadLock& operator=(const VstPluginLoadLock&) = delete;
};
extern VstEffectWrapper* VstPluginInLoad;

} // namespace qx
