#pragma once
// The engine of one running DSP graph: the 64-bit sample clock, the run list,
// the internal block grid, handles, the host parameter ring, host time and the
// fade request. Run and Start belong to the audio thread; PushHostParameter
// and RequestFade may come from any thread.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "qx_vst/engine/graph/event_pool.h"
#include "qx_vst/engine/graph/event_processor.h"
#include "qx_vst/engine/graph/iqx_audio_master.h"
#include "qx_vst/engine/graph/module_skip_list.h"
#include "qx_vst/engine/graph/run_list_walk.h"
#include "qx_vst/engine/queue/inter_thread_que_user.h"
#include "qx_vst/platform/memory/address_space.h"

namespace qx {

class ug_base;
class ug_container;
class HostParameterRecord;
class my_input_stream;

class QxAudioMaster : public EventProcessor, public interThreadQueUser, public IQxAudioMaster
{
public:
    static constexpr int32_t kRingSize = 1024;

    QxAudioMaster(float sampleRate, IQxShellDsp* shell);
    ~QxAudioMaster() override;

    // The internal block: a divisor of the host block of about 96 to 192 samples.
    static int32_t BlockSizeFor(int32_t hostBlockSize);
    void ChooseBlockSize(int32_t hostBlockSize) { blockSize = BlockSizeFor(hostBlockSize); }
    // Takes ownership of the root container (build thread, before Start).
    void setRoot(ug_container* root);
    ug_container* getRoot() const { return root; }
    void Start();
    // Running again: what other threads queued meanwhile is applied by the
    // next Run.
    void setRunning(bool r);
    bool isRunning() const { return running.load(std::memory_order_acquire); }
    void Run(int32_t sampleCount);

    // Any thread: false when the ring is full (the record is not queued).
    bool PushHostParameter(HostParameterRecord* record);
    // Any thread: the next Run starts the output port's fade-out.
    void RequestFade();
    void NotifyTransportListeners(const vst2::VstTimeInfo* info);
    // The queue's form; the processor's own two-argument form stays as it is.
    using EventProcessor::OnQueMessage;
    bool OnQueMessage(int32_t handle, int32_t id, my_input_stream& stream) override;
    void RestartDsp();

    // IQxAudioMaster
    float getSampleRate() override { return sampleRate; }
    int32_t getBlockSize() override { return blockSize; }
    int64_t getSampleClock() override { return sampleClock; }
    int32_t getBlockOffset() override { return (int32_t)(sampleClock - blockStart); }
    int64_t getSubBlockEnd() override { return subBlockEnd; }
    int64_t getBlockStart() override { return blockStart; }
    void ActivateModule(EventProcessor* module) override;
    void DeactivateModule(EventProcessor* module) override;
    void ResumeModule(EventProcessor* module) override;
    void RegisterHandle(dsp_msg_target* object, int32_t handle) override;
    void AllocateHandle(dsp_msg_target* object) override;
    dsp_msg_target* HandleToObject(int32_t handle) override;
    IQxShellDsp* getShell() override { return shell; }
    void CreateSharedLookup(const std::wstring& name, LookupTable** out, int32_t key, int32_t size,
                            bool integer, bool create, bool shared) override;
    void ServiceQueues() override;
    // How often the queues are pumped: about every 10 ms, in whole blocks.
    int32_t QueueServicePeriod() const;
    const vst2::VstTimeInfo* getTimeInfo(int32_t flags) override;
    void AddTransportListener(TransportListener* listener) override;
    int64_t ConvertTime(ug_container*, int64_t time) override { return time; }
    intptr_t CallHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;
    void RequestRestart() override;
    void OnFadeOutDone() override;

    ModuleSkipList& runList() { return runList_; }
    int64_t getCallStart() const { return callStart; }
    // While processing is held off (resume): the event records the graph's
    // first block may take wait in the graph's own reserve, so that block
    // allocates nothing on whatever thread runs it, however many other
    // graphs start beside it; `more` for what the host may hand the graph in
    // that block.
    void ReserveEvents(size_t more = 0);
    // While processing is held off: `count` payload blocks of up to
    // `largest` bytes, kept ready from now on (topped up by every
    // ReserveEvents).
    void ReserveEventPayloads(size_t largest, int32_t count) { events.ReservePayloads(largest, count); }
    // Whoever runs the graph's block (Run does) opens a scope on it, so that
    // the events of that block come from the graph's reserve.
    EventReserve& eventReserve() { return events; }

    // Whether Run hands a module several of its voice clones due in the
    // same slice in one call (not with QX_RUN_CLONES_APART set in the
    // environment when the graph is made: renders to compare against).
    bool runsClonesTogether() const { return walk_.clonesTogether; }

private:
    void DoPendingWork();
    void DrainHostParameters();
    void WriteGuiMessage(int32_t id);

    ModuleSkipList runList_;
    RunListWalk walk_;
    ug_container* root = nullptr;
    EventReserve events;
    size_t firstBlockEvents = 64;

    int64_t sampleClock = 0;
    int64_t blockStart = 0;
    int64_t subBlockEnd = 0;
    int64_t callStart = 0;
    // A graph without a patch automator in its root has nobody to pump the
    // queues: the master does, at the automator's period (0: it does not).
    int64_t queueServicePeriod = 0;
    int64_t nextQueueService = 0;
    std::atomic<bool> pending{false};
    std::atomic<int32_t> drainRequested{0};
    std::atomic<bool> fadeRequested{false};
    std::atomic<bool> running{false};

    // Bounded multi-writer ring: each slot is published by its sequence number,
    // so the reader never takes a slot that was claimed but not yet filled.
    // A slot keeps its sequence less its index (through atomic_ref), so an
    // empty ring is all zeros: zero pages that take memory only for the slots
    // a host's changes reach (the heap's zeros when the system has none).
    struct Slot
    {
        uint32_t sequence;
        HostParameterRecord* record;
    };
    platform::ZeroPages ringPages{sizeof(Slot) * kRingSize};
    std::unique_ptr<Slot[]> ringOnHeap;
    Slot* ring;
    uint32_t readIndex = 0;
    std::atomic<uint32_t> writeIndex{0};

    IQxShellDsp* shell;
    vst2::VstTimeInfo timeInfo{};
    int32_t blockSize = 96;
    float sampleRate;
    std::map<int32_t, dsp_msg_target*> handles;
    int32_t nextHandle = kFirstRuntimeHandle;
    std::vector<TransportListener*> transportListeners;
};

} // namespace qx
