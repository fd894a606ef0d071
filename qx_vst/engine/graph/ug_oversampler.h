#pragma once
// A container's sub-patch run at factor x the outer rate, or at the outer
// rate / factor (a negative rate). In the outer graph it is one module with a
// plug per plug of the container; for the inner patch it is the audio master:
// its own run list, clocks and inner blocks of the outer block size. Outer
// slices of n samples become factor x n inner samples (or the n / factor
// the in module keeps), cut at inner block boundaries; events crossing the
// boundary are re-timed (ToInner, ToOuter).
// Set up and connected on the build thread; audio thread after; no locks.
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/engine/graph/iqx_audio_master.h"
#include "qx_vst/engine/graph/module_skip_list.h"
#include "qx_vst/engine/graph/run_list_walk.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_container;
class ug_oversampler_in;
class ug_oversampler_out;
class DspPatchManagerProxy;

class ug_oversampler : public ug_base, public IQxAudioMaster
{
public:
    ug_oversampler();
    ~ug_oversampler() override;

    // Why a rate and setting cannot be built; empty when they can. Rates
    // 2 to 32 multiply, -2 to -32 divide.
    static std::wstring CheckSettings(int32_t rate, int32_t filterSetting);

    // The two clocks. Multiplying: inner = outer x factor + timeOffset, and
    // outward the division truncates. Dividing: inner sample i is taken at
    // (and given back at) outer time i x factor + timeOffset; an outer time
    // goes to the first inner sample taken at or after it.
    int64_t ToInner(int64_t outerTime) const;
    int64_t ToOuter(int64_t innerTime) const;

    // Build time, before the inner modules exist. Takes ownership of inner.
    // Every plug of inner gets an outer plug here; boundary plugs
    // (PF_BOUNDARY) also get a partner in the in or out module. With
    // withFixedPlugs false the other plugs are left out. False (nothing
    // taken) when CheckSettings refuses.
    bool Setup(ug_container* inner, int32_t rate, int32_t filterSetting, bool withFixedPlugs);
    // A proxy of the outer manager when the inner container has none.
    void CreatePatchManagerProxy();
    void CreatePatchManagerProxy(ug_container* inner);
    // After the inner modules are made and wired: the boundary's wires go
    // to the in and out modules and the inner container is finished.
    void ConnectInner(bool setPinDefaults);
    using ug_base::SetupClone;
    void SetupClone(ug_container* clonedInner, int32_t rate, int32_t filterSetting);

    // Called by the out module: an inner event or state through an outer plug.
    void ForwardEventOut(UPlug* outer, EngineEvent* e);
    void TransmitStateOut(int64_t innerTime, UPlug* outer, int32_t state);
    void StartOutputs();

    // --- ug_base ---
    void Resume() override;
    void ProcessBlock(int32_t offset, int32_t count) override;
    void HandleEvent(EngineEvent* e) override;
    ug_base* Create() override { return new ug_oversampler(); }
    ug_base* Clone() override;
    void Wake() override;
    void OnPlugStateChange(int64_t, UPlug*, int32_t) override {}
    void open() override;
    void close() override;
    void setVoiceId(int32_t id) override;

    // --- IQxAudioMaster for the inner patch ---
    float getSampleRate() override;
    int32_t getBlockSize() override;
    int64_t getSampleClock() override { return innerClock; }
    int32_t getBlockOffset() override;
    int64_t getSubBlockEnd() override { return innerBlockEnd; }
    int64_t getBlockStart() override { return innerBlockStart; }
    void ActivateModule(EventProcessor* module) override;
    void DeactivateModule(EventProcessor* module) override;
    void ResumeModule(EventProcessor* module) override;
    void RegisterHandle(dsp_msg_target* object, int32_t handle) override;
    void AllocateHandle(dsp_msg_target* object) override;
    dsp_msg_target* HandleToObject(int32_t handle) override;
    IQxShellDsp* getShell() override;
    void CreateSharedLookup(const std::wstring& name, LookupTable** out, int32_t key, int32_t size,
                            bool integer, bool create, bool shared) override;
    void ServiceQueues() override {}
    const vst2::VstTimeInfo* getTimeInfo(int32_t flags) override;
    void AddTransportListener(TransportListener* listener) override;
    int64_t ConvertTime(ug_container* other, int64_t time) override;
    intptr_t CallHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;
    void RequestRestart() override;
    void OnFadeOutDone() override;

    ug_container* getInnerContainer() const { return innerContainer; }
    ug_oversampler_in* getInModule() const { return inModule; }
    ug_oversampler_out* getOutModule() const { return outModule; }
    ModuleSkipList& innerRunList() { return runList_; }

    ug_container* innerContainer = nullptr;
    int32_t factor = 0;
    bool multiply = true;
    int32_t filterSetting = 0;
    int64_t innerClock = 0;
    int64_t innerBlockStart = 0;
    int64_t innerBlockEnd = 0;
    int64_t sliceEnd = 0;
    int64_t timeOffset = 0;
    ug_oversampler_out* outModule = nullptr;
    ug_oversampler_in* inModule = nullptr;
    std::vector<UPlug*> ioPlugs;
    DspPatchManagerProxy* patchManagerProxy = nullptr;

private:
    void Realign();
    // m inner samples of the inner run list, in slices within inner blocks.
    void RunInner(int64_t m);
    void MakeIoModules();
    IQxAudioMaster* outer() const { return master; }

    ModuleSkipList runList_;
    RunListWalk walk_;
    int32_t block_ = 1; // the block size, read at open
};

} // namespace qx
