#pragma once
// The plug-in's VST 2 effect. It carries the project found in its own
// library file; without one there is no effect (the entry answers null).
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/platform/vst2/audio_effect.h"

namespace qx {

// Serialises the construction of instances across the process: a spin lock
// (compare-exchange 0 -> 1, polled every 20 ms while held), released on
// every way out of the constructor.
class InstanceCreationLock
{
public:
    InstanceCreationLock();
    ~InstanceCreationLock();
    InstanceCreationLock(const InstanceCreationLock&) = delete;
    InstanceCreationLock& operator=(const InstanceCreationLock&) = delete;
    static bool isHeld();

private:
    static std::atomic<int32_t> word;
};

class QxVst : public vst2::AudioEffectX
{
public:
    static constexpr vst2::VstInt32 kInitialPrograms = 16;

    // Sets `failed` when the project cannot be loaded; the caller then
    // deletes the effect.
    QxVst(vst2::audioMasterCallback host, bool& failed);
    ~QxVst() override;

    void processReplacing(float** inputs, float** outputs, vst2::VstInt32 sampleFrames) override;
    // Nothing to add while no DSP runs: the host's buffers stay as they are.
    void process(float**, float**, vst2::VstInt32) override {}

    // The path of the library this code runs in.
    static std::string LibraryPath();

private:
    // The scrambled project as stored, descrambled; false (message shown) when
    // the library carries none or its resource directory is damaged.
    bool ReadProjectResource(const std::string& libraryPath, std::vector<uint8_t>& project);
    bool LoadProject(const std::vector<uint8_t>& project);
};

} // namespace qx

// The entry. Hosts look for VSTPluginMain first, then main; both are this function.
extern "C" qx::vst2::AEffect* VSTPluginMain(qx::vst2::audioMasterCallback host) noexcept;
