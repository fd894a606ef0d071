#pragma once
// "QX Patch Automator": MIDI and the host's transport into patch-parameter
// changes of its container's patch manager, MIDI program changes into
// program switches, and in the top-level container the periodic service of
// the DSP side of the inter-thread queues. It is also the patch manager's
// way to the container's automator output, parameter setter and watcher.
// Audio thread, but for the set-up calls made while the graph is built.
#include <cstdint>
#include <memory>

#include <vector>

#include "qx_vst/engine/parameters/dsp_patch_manager.h"
#include "qx_vst/engine/host_io/ug_midi_device.h"
#include "qx_vst/engine/graph/voice_list.h"
#include "qx_vst/platform/memory/address_space.h"

namespace qx {

class ug_patch_automator_out;

class ug_patch_automator : public ug_midi_device,
                           public hasMidiTuning,
                           public PatchAutomationModules,
                           public TransportListener
{
public:
    enum Pin : int32_t
    {
        kChannel,
        kMidiIn,
        kMidiOut,
        kHiddenOutput,
        kSendAll,
    };
    static constexpr uint16_t kNoNumber = 0xFFFF;

    ug_patch_automator();
    ug_base* Create() override { return new ug_patch_automator(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void HandleEvent(EngineEvent* e) override;
    void OnMidiData(int32_t size, const uint8_t* bytes) override;
    void OnTuningChanged(int64_t timestamp, int key, int tuning) override;
    void OnTransport(const vst2::VstTimeInfo* info) override;
    void process_playing(int32_t bufferOffset, int32_t sampleCount);

    // Registers with the master once; the plug-in then fetches host time every block.
    void ListenToTransport();
    int32_t queueServicePeriod() const { return servicePeriod; }

    // --- PatchAutomationModules ---
    void SendParameterMidi(float normalised, int32_t number, int32_t automationId,
                           const std::wstring& sysexPattern, uint8_t flags, int32_t& lastSent) override;
    bool hasMidiOutput() const override { return output != nullptr; }
    void SendProgramChange(int32_t program) override;
    void setMidiChannel(int32_t channel) override;
    void AttachOutput(ug_base* output) override;
    void RequestSendAll() override { ListenToTransport(); }
    void AddWatchedParameter(dsp_patch_parameter_base* parameter, UPlug* output) override;
    void setPluginProgram(int32_t program) override;

    bool sendAll = false; // "Send All On Patch Change"

private:
    IDspPatchManager* manager() const;
    void ApplyProgramToOutput();
    IPluginProgramsDsp* pluginPrograms() const;
    void SendNormalised(int32_t id, float value);
    void SendRaw(int32_t id, float value);
    void SendPitch(int key);
    void OnController(int c, int value);
    void OnSysex(int32_t size, const uint8_t* bytes);

    MidiOutput midiOut;
    MidiOutput hiddenOut;
    uint16_t dataEntryScratch = 0;
    uint16_t rpn = kNoNumber;
    uint16_t nrpn = kNoNumber;
    // Last 14-bit data-entry value by key: NRPN number, RPN number | 0x4000,
    // and one slot for data entry with nothing selected. A flat table, so the
    // audio thread never allocates for a new parameter number; zero pages
    // that take memory only where a value was set (the heap's own when the
    // system gives none).
    static constexpr int32_t kDataEntrySlots = 0x8001;
    platform::ZeroPages dataEntryPages{kDataEntrySlots * sizeof(uint16_t)};
    std::unique_ptr<uint16_t[]> dataEntryHeap;
    uint16_t* dataEntry = nullptr;
    float songPosition = 0.0f; // in sixteenths
    float tempo = -1.0f;
    float samplesPerSixteenth = 0.0f;
    float countdown = 0.0f;
    uint8_t listening = 0;
    uint8_t playing = 0;
    int32_t servicePeriod = 0;
    ug_patch_automator_out* output = nullptr;
};

} // namespace qx
