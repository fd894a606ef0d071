#pragma once
// The patch parameters the host sees as its automatable parameters. A record
// carries host values to its parameter (directly on the GUI thread, through
// the audio master's ring from other threads), caches the value the host
// sees, and reports changes made inside the plug-in as automation.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/engine/host_io/iqx_shell_dsp.h"

namespace qx {

class CContainer;
class PatchParameter_base;
class QxAudioMaster;
class QxVst;

class HostParameter : public HostParameterRecord
{
public:
    explicit HostParameter(PatchParameter_base* parameter) : parameter(parameter) {}

    std::wstring getName() const;
    std::wstring getDisplay() const;
    std::wstring getLabel() const { return {}; }
    float getValue() const { return cachedValue.load(); }
    bool isAutomatable() const { return true; }
    bool isPrivate() const { return false; }
    bool storesValues() const;
    PatchParameter_base* getParameter() const { return parameter; }
    int32_t getHostIndex() const { return hostIndex; }

    void setHostIndex(QxVst* effect, int32_t index);
    // GUI thread.
    void setFromHost(float value);
    // Any other thread; false when the ring took nothing (the value then
    // waits for the GUI thread).
    bool queueFromHost(float value, QxAudioMaster& master);
    // Audio thread.
    void ApplyOnDsp(IQxAudioMaster* master) override;
    // GUI thread: a change made inside the plug-in.
    void ReportToHost(float value);

    // A host value that reached no DSP: kept until the GUI thread applies it.
    void KeepForGui(float value)
    {
        cachedValue.store(value);
        hostValue.store(value);
        pendingForGui.store(true);
    }
    // GUI thread.
    void ApplyKeptValue();
    // The master and its ring are gone: nothing is queued any more. True
    // when a value was waiting in the ring (it is kept for the GUI thread).
    bool ForgetQueue();

private:
    int32_t hostIndex = -1;
    PatchParameter_base* parameter;       // not owned
    std::atomic<float> cachedValue{0.0f}; // what the host reads back
    // The host's latest value on its way to the DSP. Apart from cachedValue,
    // so that the plug-in's report of an older value, arriving meanwhile,
    // cannot take its place.
    std::atomic<float> hostValue{0.0f};
    std::atomic<bool> queued{false};
    std::atomic<bool> pendingForGui{false};
    QxVst* effect = nullptr;
    bool settingFromHost = false;
};

// Carries program changes from other threads on the same ring; never
// exported.
class ProgramParameter : public HostParameterRecord
{
public:
    int32_t getProgram() const { return program.load(); }
    // Any other thread; false when the ring took nothing.
    bool queueFromHost(int32_t value, QxAudioMaster& master);
    // Audio thread: the root container's DSP patch manager switches program.
    void ApplyOnDsp(IQxAudioMaster* master) override;
    // True when a program was still waiting in the ring.
    bool ForgetQueue() { return queued.exchange(false); }

private:
    std::atomic<int32_t> program{0};
    std::atomic<bool> queued{false};
};

// Host order: parameters stored in patches first, then by name (ordinal);
// equal ones keep their order. Private parameters are left out.
std::vector<std::unique_ptr<HostParameter>> MakeHostParameters(
    const std::vector<PatchParameter_base*>& parameters);

// The parameters of the root container's patch manager, in manager order.
std::vector<PatchParameter_base*> ExportedParameters(CContainer& root);

} // namespace qx
