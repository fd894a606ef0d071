#pragma once
// Base of every DSP module: plugs, the sub-process, the cutting of processing
// at event timestamps, default event handling, static-output countdown,
// sleeping, voice suspension and cloning. Audio thread once the graph runs.
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/graph/event_processor.h"
#include "qx_vst/engine/graph/iqx_audio_master.h"
#include "qx_vst/engine/graph/uplug.h"
#include "qx_vst/platform/message_box/message_service.h"

namespace qx {

class ug_container;
class Module_Info;
class InterfaceObject;
class my_input_stream;
class CloneMap;

namespace detail {
template <typename T> struct member_class;
template <typename C, typename R, typename... A> struct member_class<R (C::*)(A...)>
{
    using type = C;
};
} // namespace detail

class ug_base : public EventProcessor
{
public:
    // Static function plus the module as context; chosen when plug states change.
    using SubProcessFn = decltype(EventProcessor::subProcess);
    using RunFunction = void (*)(ug_base* self);
    // The same sub-process for several voice clones due in the same slice,
    // each with its own state and buffers: only the order of work differs
    // from calling each alone. A batch routine must not change the run list.
    using BatchFn = void (*)(ug_base* const* modules, int32_t count, int32_t bufferOffset,
                             int32_t sampleCount);

    ug_base();
    ~ug_base() override;

    // --- virtual operations ---
    // A class overriding ProcessBlock must clear standardProcessBlock in its
    // constructor, or the run loop bypasses the override when no event waits.
    void OnQueMessage(int32_t id, my_input_stream& stream) override;
    void ProcessBlock(int32_t bufferOffset, int32_t sampleCount) override;
    void OnUiNotify(int32_t code, int32_t value) override;
    void HandleEvent(EngineEvent* e) override;
    virtual ug_base* Create() = 0;
    virtual ug_base* Clone();
    virtual ug_base* CloneAndRecord(ug_container* container, CloneMap& map);
    virtual void OnProgramChange(int64_t /*timestamp*/, int32_t /*program*/) {}
    virtual void Suspend();
    virtual void Wake();
    virtual void OnPlugStateChange(int64_t /*timestamp*/, UPlug* /*plug*/, int32_t /*state*/) {}
    virtual void open();
    virtual void close();
    virtual void OnMessage(int32_t id, my_input_stream& stream);
    virtual void setVoiceId(int32_t id);
    virtual void CreateAudioBuffers();
    // Creates the plugs of the module's fixed pins.
    virtual void CreateFixedPlugs() {}
    // The road of the modules a container adds by itself (moduleInfo and
    // container already set): the container's master and patch-manager
    // container, a run-time handle, and one plug per pin of the description
    // (its own pin list for a description made from an instance), bound to
    // the variables the pins name. Auto-duplicating pins get no plug. A
    // host-control input is bound through the container (its setter); a
    // parameter pin gets the DSP parameter its description names, made by the
    // patch manager and bound as graph generation binds parameter plugs.
    void CreatePlugsFromModuleInfo();
    // Modules with a static pin table append one description per pin; the
    // caller owns them. Module descriptions read their pins from here.
    virtual void getPinList(std::vector<InterfaceObject*>& /*pins*/) {}
    virtual bool canSleep() { return !hasEvents(); }
    // Adders take a further source as one more input; other modules refuse it.
    virtual void ConnectInput(UPlug* /*source*/) {}

    // --- graph operations (while the graph is built) ---
    virtual bool hasPolyphonicInput() const;
    virtual void PropagatePolyphonyDownstream();
    virtual void PropagatePolyphonyUpstream();
    virtual void MarkNoteSourceDownstream(int32_t id);
    virtual void MarkNoteSourceUpstream(int32_t id);
    virtual void CloneConnections(ug_base* prototype, CloneMap& map);
    virtual void CloneConnectionsOf(ug_base* prototype, CloneMap& map);
    void setPolyphonic(bool on);
    // Voice mutes and adders where this per-voice module feeds shared modules.
    virtual void InsertVoiceMutes();
    ug_base* FindSortStart();
    int32_t CalcSortOrder();
    // Throw QxException (code 1) on a feedback loop.
    void CheckInputsForFeedback(std::vector<ug_base*>& pending);
    int32_t SortPending(std::vector<ug_base*>& pending);
    // The loop from this module back to itself, names joined by "->".
    std::wstring getFeedbackPathText(std::vector<int32_t>* handles = nullptr);
    [[noreturn]] void ThrowFeedback();

    // --- plugs ---
    UPlug* AddPlug(UPlug* plug);
    UPlug* AddPlug(int32_t direction, int32_t datatype, void* variable = nullptr,
                   float** bufferMember = nullptr);
    void CreateAllPlugStorage();
    UPlug* getPlugById(int32_t pinId) const;
    UPlug* getPlug(int32_t index) const
    {
        return index >= 0 && index < (int32_t)plugs.size() ? plugs[index] : nullptr;
    }
    void DeletePlugs();
    static void Connect(UPlug* from, UPlug* to);

    // --- events ---
    void AddPinDataEvent(int64_t timestamp, int32_t plugIndex, int32_t datatype, const void* first,
                         int32_t firstLength, const void* second = nullptr, int32_t secondLength = 0);
    void AddEventRunFunction(int64_t timestamp, RunFunction fn);
    template <auto Method> void AddEventRunFunction(int64_t timestamp)
    {
        using C = typename detail::member_class<decltype(Method)>::type;
        AddEventRunFunction(timestamp, [](ug_base* m) { (static_cast<C*>(m)->*Method)(); });
    }
    void DropStalePinEvents(int32_t plugIndex);
    void DeleteEventsOfType(int32_t type);
    float getSampleRate() const;
    int32_t getBlockPosition() const;
    void SetPinValue(EngineEvent* e);
    void TransmitPinValue(int64_t timestamp, UPlug* plug);
    void SendChangedOutputs();

    // --- processing ---
    template <auto Method> void setSubProcess()
    {
        using C = typename detail::member_class<decltype(Method)>::type;
        subProcess = [](ug_base* m, int32_t o, int32_t n) { (static_cast<C*>(m)->*Method)(o, n); };
        setBatchProcess(nullptr);
    }
    // A sub-process whose clones may also run together through Batch.
    template <auto Method, BatchFn Batch> void setSubProcess()
    {
        setSubProcess<Method>();
        setBatchProcess(Batch);
    }
    void setSubProcess(SubProcessFn fn)
    {
        subProcess = fn;
        setBatchProcess(nullptr);
    }
    // A sub-process chosen at run time, with its clones' batch routine or null.
    void setSubProcess(SubProcessFn fn, BatchFn batch)
    {
        subProcess = fn;
        setBatchProcess(batch);
    }
    bool isIdle() const { return subProcess == &ug_base::idleTrampoline; }
    void setIdle() { setSubProcess(&ug_base::idleTrampoline); }
    void process_idle(int32_t bufferOffset, int32_t sampleCount);
    // The run loop's path for a module with no pending event.
    void ProcessQuiet(int32_t bufferOffset, int32_t sampleCount)
    {
        subProcess(this, bufferOffset, sampleCount);
        clock += sampleCount;
    }
    void process_nothing(int32_t, int32_t) {}
    void ResetStaticCount();
    void Sleep();
    // Transmits `state` on every audio output at the module clock.
    void SetOutputState(int64_t timestamp, int32_t state);

    // --- cloning ---
    void SetupClone(ug_base* clone);
    void CopyPlugsFrom(const ug_base& prototype);
    ug_base* getCloneRoot() const { return cloneRoot; }
    // Leaves the prototype's clone chain and heads one of its own.
    void BecomeCloneRoot();

    // --- shared tables ---
    void CreateSharedLookup(const std::wstring& name, LookupTable** out, int32_t key, int32_t size,
                            bool create = true, bool shared = false);
    void CreateSharedLookupInteger(const std::wstring& name, LookupTable** out, int32_t key, int32_t size,
                                   bool create = true, bool shared = false);
    // Finds or makes a table of (sizeBytes + 3) / 4 entries; firstUser is set
    // (and the table marked initialised) for the caller that must fill it now.
    // Returns 0, or -1 when no table could be had.
    int32_t AllocateSharedTable(const std::wstring& name, void** entries, float key, int32_t sizeBytes,
                                bool& firstUser, bool shared);
    const float* getSincInterpolationTable();

    // --- messages to the GUI side ---
    virtual std::wstring getModuleName(bool withHandle = false) const;
    // The name shown when the description has none: the class name without
    // namespaces or a leading "class ", unless a module names itself.
    virtual std::wstring className() const;
    void ShowMessage(const std::wstring& text, int32_t style = kMsgOk);
    void SendRefresh();

    // --- fields ---
    // subProcess sits in EventProcessor, next to the clock.
    BatchFn batchProcess = nullptr; // set with subProcess, or null
    int32_t voiceId = -1;
    std::vector<UPlug*> plugs;
    ug_container* container = nullptr;
    ug_container* patchManagerContainer = nullptr;
    ug_base* cloneRoot;
    ug_base* nextClone = nullptr;
    int32_t staticCount = 0;
    Module_Info* moduleInfo = nullptr; // description of the module type; null until set
    void* documentObject = nullptr;    // the module's document object, once documents exist

protected:
    void OnNotiMessage(my_input_stream& stream);

private:
    // The two bindings CreatePlugsFromModuleInfo makes for a pin.
    void ConnectHostControlPin(const InterfaceObject& description, UPlug* plug);
    void ConnectParameterPin(const InterfaceObject& description, UPlug* plug);

    static void idleTrampoline(ug_base* m, int32_t o, int32_t n) { m->process_idle(o, n); }
    static void nothingTrampoline(ug_base*, int32_t, int32_t) {}
    void DeliverPinEvent(EngineEvent* e);
    // The flat walk marks the entries of modules with a batch routine: one
    // that takes or drops its routine has the list copied again.
    void setBatchProcess(BatchFn fn)
    {
        if ((fn == nullptr) != (batchProcess == nullptr) && master)
            master->flatValid = false;
        batchProcess = fn;
    }
};

// Most voice clones handed to a batch routine in one call.
constexpr int32_t kMostClonesTogether = 32;

// Clones of one module that share a sort order and a sub-process and have no
// event due in the slice lie next to one another in a run list (equal orders
// keep their insertion order): one call of the batch routine runs them, which
// interleaves their recursions so that no sample waits on the one before in
// the same voice. Runs m with the clones after `node` up to `end`, or m alone;
// returns the last node run. Both the master and an oversampler's inner list
// run their clones through it.
SkipListNode* RunWithClones(ug_base* m, SkipListNode* node, const SkipListNode* end, int32_t offset,
                            int32_t count);
// A gathered batch of n clones: one alone runs its quiet block, more go to
// the first one's batch routine; every clock moves on by count.
void RunBatch(ug_base* const* batch, int32_t n, int32_t offset, int32_t count);

} // namespace qx
