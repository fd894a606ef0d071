#pragma once
// The plug-in's VST 2 effect. It carries the project found in its own
// library file; without one there is no effect (the entry answers null).
// The host's processing calls run the DSP the application builds.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/platform/vst2/audio_effect.h"
#include "qx_vst/shell/quillex_app.h"
#include "qx_vst/shell/host_event_copy.h"

namespace qx {

class ByteFifo;
class CContainer;
class GraphSource;
class HostParameter;
class ProgramParameter;
class PatchParameter_base;
class QxAudioMaster;
class ug_vst_in;
class ug_vst_out;
class qx_vst_editor;

// Serialises the making and taking apart of instances across the process:
// a spin lock (compare-exchange 0 -> 1, polled every millisecond while
// held), taken and let go by `InstanceGuards`.
class InstanceCreationLock
{
public:
    InstanceCreationLock() = delete;
    static void Acquire();
    static void Release();
    static bool isHeld();

private:
    static std::atomic<int32_t> word;
};

// What an effect holds before anything else of it is made, and lets go of
// last: the process's instance-creation lock (taken again while the effect
// is taken apart), and the effect's document lock.
class InstanceGuards
{
public:
    // Every call that reads or changes the document (the host's calls from
    // any thread, the ticks of the shared timer) holds it; the audio thread
    // never does. Recursive: a held call may tick the timer.
    std::recursive_mutex& getDocumentLock() { return documentLock_; }

protected:
    InstanceGuards();
    ~InstanceGuards();
    // The effect is whole: other instances may be made, ticks may reach it.
    void EndConstruction();
    // The effect is taken apart from here on: as while it was made.
    void BeginDestruction();

private:
    std::recursive_mutex documentLock_;
    bool creating_ = false; // the creation lock is held
    bool documentHeld_ = false;
};

class QxVst : private InstanceGuards, public vst2::AudioEffectX, public IPatchManagerPlugin
{
public:
    using InstanceGuards::getDocumentLock;
    static constexpr vst2::VstInt32 kInitialPrograms = 16;
    static constexpr vst2::VstInt32 kTimeInfoMask = vst2::kVstTransportChanged | vst2::kVstTransportPlaying |
                                                    vst2::kVstPpqPosValid | vst2::kVstTempoValid;

    // Sets `failed` when the project cannot be loaded; the caller then
    // deletes the effect.
    QxVst(vst2::audioMasterCallback host, bool& failed);
    // An effect carrying `project` (descrambled resource bytes) in place of
    // its library's (tests); `libraryPath` places the data folder.
    QxVst(vst2::audioMasterCallback host, const std::vector<uint8_t>& project, bool& failed,
          const std::string& libraryPath);
    // An effect whose graph is built in code (tests, tools). `libraryPath`
    // places the data folder.
    QxVst(vst2::audioMasterCallback host, std::unique_ptr<GraphSource> source,
          const std::string& libraryPath = LibraryPath());
    ~QxVst() override;

    void resume() override;
    void suspend() override;
    void processReplacing(float** inputs, float** outputs, vst2::VstInt32 sampleFrames) override;
    void process(float** inputs, float** outputs, vst2::VstInt32 sampleFrames) override;
    vst2::VstInt32 processEvents(vst2::VstEvents* events) override;
    // Every opcode but the audio thread's runs under the document lock.
    vst2::VstIntPtr dispatcher(vst2::VstInt32 opcode, vst2::VstInt32 index, vst2::VstIntPtr value, void* ptr,
                               float opt) override;
    void setSampleRate(float rate) override;
    void setBlockSize(vst2::VstInt32 size) override;
    // The host's GUI-thread idle call pumps the shared timer.
    vst2::VstIntPtr onIdle() override;
    // The private calls that paint the panel off-screen (offscreen_editor.h).
    vst2::VstIntPtr vendorSpecific(vst2::VstInt32 index, vst2::VstIntPtr value, void* ptr, float opt) override;
    qx_vst_editor* getEditorObject() const { return editorObject.get(); }

    // Names, capabilities, category, pins and speaker arrangements.
    bool getEffectName(char* text) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    vst2::VstInt32 getVendorVersion() override { return 1; }
    vst2::VstInt32 canDo(char* text) override;
    vst2::VstPlugCategory getPlugCategory() override;
    bool getInputProperties(vst2::VstInt32 index, vst2::VstPinProperties* properties) override;
    bool getOutputProperties(vst2::VstInt32 index, vst2::VstPinProperties* properties) override;
    bool setSpeakerArrangement(vst2::VstSpeakerArrangement* input,
                               vst2::VstSpeakerArrangement* output) override;
    bool getSpeakerArrangement(vst2::VstSpeakerArrangement** input,
                               vst2::VstSpeakerArrangement** output) override;
    bool getProgramNameIndexed(vst2::VstInt32 category, vst2::VstInt32 index, char* text) override;
    vst2::VstInt32 beginSetProgram() override { return 0; }
    // Programs, names and chunks are the root container's.
    void getProgramName(char* text) override;
    void setProgramName(char* text) override;
    bool copyProgram(vst2::VstInt32 destination) override;
    // The chunk stays valid until the next call.
    vst2::VstInt32 getChunk(void** data, bool isPreset) override;
    vst2::VstInt32 setChunk(void* data, vst2::VstInt32 size, bool isPreset) override;

    // Exported host parameters. The list is the project's until one is
    // loaded; the parameters are not owned and outlive the effect.
    void ExportParameters(const std::vector<PatchParameter_base*>& parameters);
    HostParameter* getHostParameter(vst2::VstInt32 index) const;
    void setParameter(vst2::VstInt32 index, float value) override;
    float getParameter(vst2::VstInt32 index) override;
    bool canParameterBeAutomated(vst2::VstInt32 index) override;
    void getParameterName(vst2::VstInt32 index, char* text) override;
    void getParameterDisplay(vst2::VstInt32 index, char* text) override;
    void getParameterLabel(vst2::VstInt32 index, char* text) override;
    void setProgram(vst2::VstInt32 program) override;
    // The latest program, a MIDI program change on the DSP side included.
    vst2::VstInt32 getProgram() override;
    // Audio thread: the DSP switched program after a MIDI program change.
    void setProgramFromDsp(int32_t program) { programFromDsp.store(program); }
    // --- IPatchManagerPlugin (the root container's patch manager) ---
    // GUI thread: a patch parameter changed inside the plug-in.
    void AutomateParameter(vst2::VstInt32 index, float value) override;
    int32_t getProgramCount() const override { return cEffect.numPrograms; }
    void setCurrentProgram(int32_t program) override
    {
        programFromDsp.store(-1);
        curProgram = program;
    }
    void UpdateDisplay() override;

    // The application: the DSP's ring takes host values from other threads
    // from Ready until Going; Going returns once no push is under way.
    void OnAudioMasterReady(QxAudioMaster* master);
    void OnAudioMasterGoing();
    // GUI thread: host values and a program that reached no DSP are applied.
    void ApplyKeptHostValues();
    vst2::VstInt32 endSetProgram() override { return 0; }

    // The path of the library this code runs in.
    static std::string LibraryPath();

    CQuillexAppVST& getApp() { return app; }
    CContainer* getRootContainer() const { return rootContainer; }
    bool isActive() const { return active.load(); }
    bool isRebuildDue() const { return rebuildDue; }

    // Used by the application.
    void setWantTimeInfo() { wantTimeInfo = true; }
    // Audio thread: the fade-out reached silence.
    void OnDspStopped() { active.store(false); }
    // Waits until the fade-out has ended and no block runs.
    void WaitForFadeout();
    // Waits until no processing call runs (active must be false already);
    // shows the message (when given) once the wait takes long.
    void WaitForBlockEnd(const wchar_t* timeoutMessage);
    bool isReplacing() const { return replacing.load(std::memory_order_relaxed); }
    // Host events that did not fit a block's storage (what was dropped).
    uint64_t droppedHostEvents() const { return hostEvents.droppedEvents(); }
    uint64_t droppedHostSysex() const { return hostEvents.droppedSysex(); }
    ug_vst_in* hostInputModule = nullptr;
    ug_vst_out* hostOutputModule = nullptr;

private:
    // What every constructor does first, under the instance-creation lock.
    void BeginInstance();
    void InitLayout(int32_t inputs, int32_t outputs);
    void Run(float** inputs, float** outputs, vst2::VstInt32 sampleFrames, bool replacingCall);
    void SendHostEventsToPatch(int64_t blockStart);
    // Audio thread: drops what a resume said was stale. Looked at before
    // taken (an exchange fences); inline, as every processing call asks.
    void DropStaleHostEvents()
    {
        if (hostEventsStale.load(std::memory_order_relaxed) && hostEventsStale.exchange(false))
            hostEvents.Clear();
    }
    // True once the block seen running when `serial` was read has ended.
    bool BlockEndSeen(uint32_t serial) const;
    // Polls for the end of the block in progress; true when it was seen.
    bool PollBlockEnd(int polls, int pollMs) const;
    void SendMidiToHost(ByteFifo& ring, int64_t blockStart, vst2::VstInt32 sampleFrames);
    // The host's channel counts never exceed the buffers the effect asked for.
    int32_t inputChannels() const
    {
        return std::clamp(inputArrangementChannels.load(), 0, cEffect.numInputs);
    }
    int32_t outputChannels() const
    {
        return std::clamp(outputArrangementChannels.load(), 0, cEffect.numOutputs);
    }
    bool PinProperties(bool output, vst2::VstInt32 index, vst2::VstPinProperties* properties);
    // One side of setSpeakerArrangement: true when the host's arrangement was taken.
    bool TakeArrangement(vst2::VstSpeakerArrangement*& mine, std::atomic<int32_t>& channels,
                         const vst2::VstSpeakerArrangement* host, int32_t ports, bool monoAllowed);

    // The scrambled project as stored, descrambled; false (message shown) when
    // the library carries none or its resource directory is damaged.
    bool ReadProjectResource(const std::string& libraryPath, std::vector<uint8_t>& project);
    bool LoadProject(const std::vector<uint8_t>& project);

    // The project's root container (the document owns it).
    CContainer* rootContainer = nullptr;
    std::unique_ptr<qx_vst_editor> editorObject;
    std::vector<std::unique_ptr<HostParameter>> hostParameters;
    std::vector<uint8_t> chunk;
    std::unique_ptr<ProgramParameter> programParameter;
    std::atomic<QxAudioMaster*> ringMaster{nullptr};
    std::atomic<int32_t> programFromDsp{-1};
    std::atomic<int32_t> ringUsers{0};
    std::atomic<bool> keptHostValues{false};
    // A program a host picked from another thread that reached no DSP (-1:
    // none): the next resume or the GUI thread's idle applies it.
    std::atomic<int32_t> keptProgram{-1};

    vst2::VstSpeakerArrangement* inputArrangement = nullptr;
    vst2::VstSpeakerArrangement* outputArrangement = nullptr;
    // The arrangements' channel counts as the audio thread reads them: the
    // records themselves are replaced by setSpeakerArrangement.
    std::atomic<int32_t> inputArrangementChannels{0};
    std::atomic<int32_t> outputArrangementChannels{0};
    CQuillexAppVST app;
    // The host's events for the next block, copied by processEvents and
    // emptied by the processing call (both on the audio thread); resume, on
    // another thread, only marks them stale.
    HostEventCopy hostEvents;
    std::atomic<bool> hostEventsStale{false};
    std::atomic<bool> active{false};
    std::atomic<bool> blockInProgress{false};
    // Counts processing calls that ended: a waiter that sees it move knows
    // the block it saw running is over, even when the next one has begun.
    std::atomic<uint32_t> blockSerial{0};
    // Cleared by every accumulating call, set by every resume.
    std::atomic<bool> replacing{true};
    bool wantTimeInfo = false;
    bool rebuildDue = false;

    // MIDI for the host: records and the event block live as long as the
    // effect and are reused every block, so the audio path does not allocate.
    struct alignas(8) EventRecord
    {
        unsigned char bytes[sizeof(vst2::VstMidiSysexEvent)];
    };
    std::vector<EventRecord> eventRecords;
    std::vector<vst2::VstIntPtr> eventBlock; // a VstEvents with eventRecords.size() slots
    // Messages that wrap the ring's end are joined here, whole.
    std::vector<uint8_t> joinScratch;
};

} // namespace qx

// The entry. Hosts look for VSTPluginMain first, then main; both are this function.
extern "C" qx::vst2::AEffect* VSTPluginMain(qx::vst2::audioMasterCallback host) noexcept;
