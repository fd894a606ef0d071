#pragma once
// Base of every unit generator, of the audio master and of its run list: an
// ordered event list, the module clock, the flags and the run-list links.
// Audio thread only; nothing here locks or allocates.
#include "qx_vst/engine/graph/engine_event.h"
#include "qx_vst/engine/values/engine_types.h"

#include <cstdint>

namespace qx {

class IQxAudioMaster;
class my_input_stream;
class ug_base;

// Anything that receives GUI-to-DSP queue messages.
class dsp_msg_target
{
public:
    virtual ~dsp_msg_target() = default;
    virtual void OnQueMessage(int32_t /*id*/, my_input_stream& /*stream*/) {}
    int32_t handle = -1;
};

constexpr int kSkipListLevels = 5;

struct SkipListNode
{
    struct Link
    {
        SkipListNode* next = nullptr;
        SkipListNode* prev = nullptr;
    };
    // Indexed by level. Level 0, the one the run loop walks, is stored last,
    // so that it shares a cache line with the module state the loop reads.
    struct Levels
    {
        Link storage[kSkipListLevels];
        Link& operator[](int level) { return storage[kSkipListLevels - 1 - level]; }
        const Link& operator[](int level) const { return storage[kSkipListLevels - 1 - level]; }
    };
    Levels links;
    bool inRunList() const { return links[0].prev != nullptr; }
};

class EventProcessor : public dsp_msg_target, public SkipListNode
{
public:
    EventProcessor();
    ~EventProcessor() override;
    EventProcessor(const EventProcessor&) = delete;
    EventProcessor& operator=(const EventProcessor&) = delete;

    virtual void Resume();
    virtual void ProcessBlock(int32_t /*bufferOffset*/, int32_t /*sampleCount*/) {}
    virtual void OnUiNotify(int32_t /*code*/, int32_t /*value*/) {}
    virtual void HandleEvent(EngineEvent* /*e*/) {}

    // Takes ownership and inserts in delivery order (see event_processor.cpp).
    // Posting wakes a sleeping module unless it is suspended.
    void AddEvent(EngineEvent* e);
    // Re-stamps events earlier than time to time, then clock := time.
    void setBlockStartClock(int64_t time);
    void DeleteAllEvents();

    bool hasEvents() const { return eventsHead.next != &eventsHead; }
    EngineEvent* earliestEvent() { return hasEvents() ? eventsHead.prev : nullptr; }
    // No event due before the module's next `count` samples are done: its
    // block routine would run the sub-process once over them.
    bool quietFor(int32_t count) const { return !hasEvents() || eventsHead.prev->timestamp >= clock + count; }
    // Unlinks (does not delete) an event of this list.
    static void Unlink(EngineEvent* e);

    static EventProcessor* fromNode(SkipListNode* n) { return static_cast<EventProcessor*>(n); }

    // What the run loop reads of every module each slice (the flag, the
    // clock and the event list's head) shares the cache line after the run
    // list's links.
    // Set by unit generators whose block routine is the standard sub-block
    // loop; the run loop then calls their sub-process directly when no event
    // is pending. A class that overrides ProcessBlock clears it.
    bool standardProcessBlock = false;
    bool sleeping = false;
    uint32_t flags = 0;
    int32_t sortOrder = -1;
    // The flat walk's whole read and write of a standard module: the clock and
    // the sub-process pointer (a unit generator's; set by ug_base) are a
    // 16-byte-aligned pair, so they share a cache line wherever the module is.
    int64_t clock = 0;
    void (*subProcess)(ug_base* self, int32_t bufferOffset, int32_t sampleCount) = nullptr;
    // Event list: circular, head.next is the latest, head.prev the earliest.
    EngineEvent eventsHead;
    IQxAudioMaster* master = nullptr;

protected:
    void InsertBefore(EngineEvent* before, EngineEvent* e); // before in walking order
};

} // namespace qx
