#pragma once
// Recycles event records and payloads, so that a running graph allocates
// nothing once its event traffic has warmed up, on whatever thread the host
// runs it.
//
// Every graph keeps a reserve of its own (EventReserve), filled while its
// processing is held off with as many blocks as its first block may take.
// Most of that is a worst case (a full block of host events for every MIDI
// receiver), so beyond the blocks it hands out already, a reserve keeps its
// records and small payloads as a stretch of address space that the system
// backs with memory only when a block there is first used.
// The thread that processes the graph opens an EventReserveScope on it: the
// events of that block come from the graph's reserve and go back to it. So
// no graph drains what another needs, and a thread keeps nothing of its own
// (nothing is left behind, or needs tidying, when a thread ends). Blocks
// taken or freed outside a scope, and what a reserve holds beyond its need,
// wait in shared parks that any thread reaches without a lock; what is
// parked goes back to the heap when the library is unloaded.
#include <cstddef>
#include <cstdint>

namespace qx {

void* AllocEventRecord(size_t size);
void FreeEventRecord(void* p);

// Payload buffers for EngineEvent::extra; always freed with FreeEventPayload.
uint8_t* AllocEventPayload(size_t size);
void FreeEventPayload(uint8_t* p);

// The blocks one graph keeps ready for its audio thread. Filled and asked for
// only while no thread processes with it; deleted with its graph (what it
// holds goes to the shared parks, or the heap when they are full).
class EventReserve
{
public:
    // Records, small payloads (up to 112 bytes), then the larger payload
    // classes of 256 bytes to 64 KiB.
    static constexpr int kLargeClasses = 9;
    static constexpr int kKinds = 2 + kLargeClasses;

    EventReserve() = default;
    ~EventReserve();
    EventReserve(const EventReserve&) = delete;
    EventReserve& operator=(const EventReserve&) = delete;

    // Keeps `records` event records and as many small payloads ready, and the
    // larger payloads asked for with ReservePayloads. The first
    // `writtenRecords` records and `writtenPayloads` small payloads (all when
    // not given) are blocks already written; the rest may be address space
    // that takes memory only when first used.
    void Fill(size_t records, size_t writtenRecords = SIZE_MAX, size_t writtenPayloads = SIZE_MAX);
    // From now on keeps `count` (at most 32) payload blocks of `largest`
    // bytes (at most 64 KiB) ready, so the first long SysEx does not reach
    // the heap. A payload whose own size has none left takes a larger one
    // of the reserve.
    void ReservePayloads(size_t largest, int32_t count);

    // Blocks held now, of kind 0 (records), 1 (small payloads) or 2 + class.
    size_t held(int kind) const;
    // Of those, the ones still untouched address space.
    size_t untouched(int kind) const;

private:
    friend struct EventBlocks;
    struct List
    {
        void* head = nullptr;
        size_t count = 0;
        size_t need = 0; // what Fill keeps; a free beyond it is parked
        // Not yet handed out: blocks carved from here when the list is empty.
        char* spare = nullptr;
        char* spareEnd = nullptr;
        size_t spareCount = 0; // blocks left between them
    };
    List lists[kKinds];
};

// While alive, the calling thread's events come from `reserve` and go back
// to it. Scopes nest; the innermost one is used.
class EventReserveScope
{
public:
    explicit EventReserveScope(EventReserve& reserve);
    ~EventReserveScope();
    EventReserveScope(const EventReserveScope&) = delete;
    EventReserveScope& operator=(const EventReserveScope&) = delete;

private:
    EventReserve** slot; // this thread's
    EventReserve* previous;
};

} // namespace qx
