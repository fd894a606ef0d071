#pragma once
// "VST Plugin": runs a hosted VST 2 plug-in inside the graph. Audio plugs go
// to the plug-in's channels, "MIDI In" to its events (controllers optionally
// turned into parameter changes), its own MIDI to "MIDI Out". The plug-in is
// loaded and owned by the module's document object, which hands over its
// wrapper and its parameter records before the graph opens. Audio thread;
// nothing here allocates or locks once open.
#include <cstdint>
#include <vector>

#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/engine/host_io/byte_fifo.h"
#include "qx_vst/platform/vst2/vst2_abi.h"
#include "qx_vst/registry/vst_plugin_link.h"

namespace qx {

class VstEffectWrapper;
class ug_vst_out;

// A growable VstEvents block: 16 bytes of header, then one pointer per slot.
// The events stay their owner's; Clear only empties the list.
class VstEventList
{
public:
    VstEventList();
    ~VstEventList();
    VstEventList(const VstEventList&) = delete;
    VstEventList& operator=(const VstEventList&) = delete;

    void Add(vst2::VstEvent* event);
    void Clear() { block_->numEvents = 0; }
    void Reserve(int32_t capacity);
    int32_t size() const { return block_->numEvents; }
    int32_t capacity() const { return capacity_; }
    vst2::VstEvents* events() { return block_; }
    static size_t BlockBytes(int32_t capacity);

private:
    int32_t capacity_ = 0;
    vst2::VstEvents* block_ = nullptr;
};

class ug_vst_plugin : public ug_base, public IVstPluginDsp
{
public:
    enum Pin : int32_t
    {
        kMidiIn,
        kChannel,
        kMidiOut,
        kSignalIn,
        kSignalOut,
        kProcessReplacingFix,
        kDataAlignmentFix,
        kMidiAutomation,
        kControlsOnPanel,
        kPatchBarOnPanel,
    };
    // The engine event that carries a controller for automation.
    static constexpr int32_t kControllerEvent = 15;
    static constexpr int32_t kStage = 32; // frames per call with the Data Alignment Fix

    ug_vst_plugin();
    ~ug_vst_plugin() override;

    ug_base* Create() override { return new ug_vst_plugin(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    // An audio plug as the document object adds them (graphs built in code).
    UPlug* AddAudioPlug(int32_t direction);
    void open() override;
    void close() override;
    void ProcessBlock(int32_t bufferOffset, int32_t sampleCount) override;
    void HandleEvent(EngineEvent* e) override;
    void OnUiNotify(int32_t code, int32_t value) override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;
    bool canSleep() override { return false; }

    // From the document object, before open (GUI thread).
    void setHostedPlugin(VstEffectWrapper* effect, IVstPluginDocument* document) override
    {
        effect_ = effect;
        parameters_ = document;
    }
    VstEffectWrapper* getEffect() const { return effect_; }

    // The plug-in's requests, passed on by the document object (the plug-in's
    // processing thread).
    vst2::VstTimeInfo* getTimeInfo(int32_t flags) override;
    vst2::VstIntPtr setTime(void* timeRecord) override;
    // Checked: a null list, bad counts, null entries and bad SysEx sizes
    // send nothing of what is wrong.
    void SendPluginMidi(vst2::VstEvents* events) override;

    // For tests.
    int32_t getAudioInputCount() const { return static_cast<int32_t>(hostIn_.size()); }
    int32_t getAudioOutputCount() const { return static_cast<int32_t>(hostOut_.size()); }
    bool isBuffered() const { return dataAlignmentFix_; }

private:
    void ChooseSubProcess();
    void FindDirectOutputs();
    void RebuildAutomationLists();
    void OnController(int32_t controller, int32_t value);
    bool matchesChannel(const uint8_t* bytes, int32_t size) const;
    void TakeMidi(int64_t end);
    void BuildEventList(int64_t start, int32_t frames);
    void CallPlugin(bool replacing, float** in, float** out, int32_t frames);
    template <bool Replacing> void processDirect(int32_t offset, int32_t frames);
    template <bool Replacing> void processBuffered(int32_t offset, int32_t frames);

    // pin variables
    bool midiAutomation_ = false;
    bool processReplacingFix_ = false;
    bool dataAlignmentFix_ = false;
    bool panelSwitches_ = false; // receives the two panel switches
    int16_t midiChannel_ = -1;
    MidiOutput midiOut_;

    VstEffectWrapper* effect_ = nullptr;
    IVstPluginDocument* parameters_ = nullptr;
    UPlug* watchedReplacing_ = nullptr;
    UPlug* watchedAlignment_ = nullptr;
    bool replacing_ = false;

    VstEventList events_;
    ByteFifo outgoing_{1024};
    // Records of one event list: at most one per ring record.
    std::vector<vst2::VstMidiEvent> midiPool_;
    std::vector<vst2::VstMidiSysexEvent> sysexPool_;
    std::vector<uint8_t> midiBytes_; // payloads of one event list
    int64_t pluginFrameZero_ = 0;    // the time of the plug-in's frame 0 in its current call

    // Audio: the plugs' buffers, the plug-in's pointers (one per plug-in
    // channel, which may be more than there are plugs), staging.
    std::vector<float*> hostIn_;
    std::vector<float*> hostOut_;
    std::vector<float*> pluginIn_;
    std::vector<float*> pluginOut_;
    std::vector<float> silence_;
    std::vector<float> spill_;
    std::vector<float> inStage_;  // 64 floats per plug-in input
    std::vector<float> outStage_; // 64 floats per plug-in output
    // Outputs that feed one "VST Output" plug alone: written straight into
    // the host's buffer when that module allows it (it then copies nothing).
    ug_vst_out* directPort_ = nullptr;
    std::vector<int32_t> directPlug_; // per output: the output module's audio plug, or -1
    int32_t staged_ = 0;
    int32_t readPosition_ = kStage;

    // Controllers: entries of list c are automationEntries_[listStart_[c] .. listStart_[c + 1]).
    int16_t rpn_ = -1;
    int16_t nrpn_ = -1;
    std::vector<IVstAutomatedParameter*> automationEntries_;
    int32_t listStart_[129] = {};
};

} // namespace qx
