#include "qx_vst/engine/graph/event_pool.h"

#include "qx_vst/engine/graph/engine_event.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace qx {

namespace {

constexpr int kRecordKind = 0;
constexpr int kSmallKind = 1;
constexpr size_t kRecordBlock = sizeof(EngineEvent);
constexpr size_t kPayloadHeader = 16; // the capacity; keeps the payload 16-byte aligned
constexpr size_t kSmallPayload = 112;
constexpr size_t kSmallestLarge = 256;
constexpr size_t kLargestPooled = kSmallestLarge << (EventReserve::kLargeClasses - 1);
// One graph's first block takes at most a full block of host events for
// each of a few receivers; beyond this a reserve is not filled.
constexpr size_t kMostRecords = 65536;
constexpr size_t kMostLarge = 32;

size_t LargeClass(size_t size)
{
    size_t c = 0;
    while ((kSmallestLarge << c) < size)
        ++c;
    return c;
}

// What a payload block of this kind holds.
size_t Capacity(int kind) { return kind == kSmallKind ? kSmallPayload : kSmallestLarge << (kind - 2); }

size_t BlockSize(int kind) { return kind == kRecordKind ? kRecordBlock : kPayloadHeader + Capacity(kind); }

// Blocks of one kind that any thread may park and take: a bounded ring whose
// cells pass between threads by sequence number. A cell's turn is stored less
// its index, so the all-zero ring is the empty one and needs no start-up code.
// Nothing waits: a full park refuses, an empty one gives nothing, and a cell
// another thread has claimed but not filled yet counts as empty.
template <size_t N> class Park
{
    static_assert((N & (N - 1)) == 0, "a power of two");

public:
    constexpr Park() = default;
    // A host that unloads the plug-in takes the parks with the library: what
    // waits here goes back to the heap first, and what comes later goes
    // there directly.
    ~Park()
    {
        closed.store(true);
        while (void* block = take())
            ::operator delete(block);
    }

    bool park(void* block)
    {
        if (closed.load(std::memory_order_relaxed))
            return false;
        size_t at = parkAt.load(std::memory_order_relaxed);
        for (;;)
        {
            Cell& cell = cells[at & (N - 1)];
            const size_t turn = cell.turn.load(std::memory_order_acquire) + (at & (N - 1));
            const auto ahead = (std::ptrdiff_t)(turn - at);
            if (ahead == 0)
            {
                if (parkAt.compare_exchange_weak(at, at + 1, std::memory_order_relaxed))
                {
                    cell.block = block;
                    cell.turn.store(at + 1 - (at & (N - 1)), std::memory_order_release);
                    return true;
                }
            }
            else if (ahead < 0)
                return false; // full
            else
                at = parkAt.load(std::memory_order_relaxed);
        }
    }

    void* take()
    {
        size_t at = takeAt.load(std::memory_order_relaxed);
        for (;;)
        {
            Cell& cell = cells[at & (N - 1)];
            const size_t turn = cell.turn.load(std::memory_order_acquire) + (at & (N - 1));
            const auto ahead = (std::ptrdiff_t)(turn - (at + 1));
            if (ahead == 0)
            {
                if (takeAt.compare_exchange_weak(at, at + 1, std::memory_order_relaxed))
                {
                    void* block = cell.block;
                    cell.turn.store(at + N - (at & (N - 1)), std::memory_order_release);
                    return block;
                }
            }
            else if (ahead < 0)
                return nullptr; // empty
            else
                at = takeAt.load(std::memory_order_relaxed);
        }
    }

private:
    struct Cell
    {
        std::atomic<size_t> turn{0};
        void* block = nullptr;
    };
    alignas(64) std::atomic<size_t> parkAt{0};
    alignas(64) std::atomic<size_t> takeAt{0};
    std::atomic<bool> closed{false};
    Cell cells[N];
};

constinit Park<8192> gRecordPark;
constinit Park<8192> gSmallPark;
constinit Park<kMostLarge> gLargeParks[EventReserve::kLargeClasses];

bool ParkBlock(int kind, void* block)
{
    switch (kind)
    {
    case kRecordKind: return gRecordPark.park(block);
    case kSmallKind: return gSmallPark.park(block);
    default: return gLargeParks[kind - 2].park(block);
    }
}

void* TakeParked(int kind)
{
    switch (kind)
    {
    case kRecordKind: return gRecordPark.take();
    case kSmallKind: return gSmallPark.take();
    default: return gLargeParks[kind - 2].take();
    }
}

// The reserve of the graph this thread is processing, if any. A plain
// pointer: a thread that ends leaves nothing to tidy.
constinit thread_local EventReserve* tReserve = nullptr;

struct FreeNode
{
    FreeNode* next;
};

} // namespace

struct EventBlocks
{
    static void push(EventReserve::List& list, void* block)
    {
        auto* n = static_cast<FreeNode*>(block);
        n->next = static_cast<FreeNode*>(list.head);
        list.head = n;
        ++list.count;
    }
    static void* pop(EventReserve::List& list)
    {
        auto* n = static_cast<FreeNode*>(list.head);
        list.head = n->next;
        --list.count;
        return n;
    }
    static void topUp(EventReserve& reserve, int kind)
    {
        EventReserve::List& list = reserve.lists[kind];
        while (list.count < list.need)
        {
            void* block = TakeParked(kind);
            push(list, block ? block : ::operator new(BlockSize(kind)));
        }
    }

    // A payload block may be larger than asked for: it goes back to its own
    // size when freed. So `kind` has to be read again.
    static void* take(int& kind)
    {
        if (EventReserve* r = tReserve)
        {
            if (r->lists[kind].head)
                return pop(r->lists[kind]);
            // A reserve keeps a few blocks of the largest sizes a graph may
            // need at once; they serve any smaller long payload too.
            if (kind >= 2)
                for (int larger = kind + 1; larger < EventReserve::kKinds; ++larger)
                    if (r->lists[larger].head)
                    {
                        kind = larger;
                        return pop(r->lists[larger]);
                    }
        }
        if (void* block = TakeParked(kind))
            return block;
        // Through operator new, so that tests counting allocations see a
        // block the reserve did not have.
        return ::operator new(BlockSize(kind));
    }
    static void give(int kind, void* block)
    {
        if (EventReserve* r = tReserve)
        {
            // Beyond its need a block is parked for others; when the park is
            // full it stays: the audio thread never hands a block to the heap.
            EventReserve::List& list = r->lists[kind];
            if (list.count < list.need || !ParkBlock(kind, block))
                push(list, block);
            return;
        }
        if (!ParkBlock(kind, block))
            ::operator delete(block);
    }
};

EventReserve::~EventReserve()
{
    for (int kind = 0; kind < kKinds; ++kind)
        while (lists[kind].head)
        {
            void* block = EventBlocks::pop(lists[kind]);
            if (!ParkBlock(kind, block))
                ::operator delete(block);
        }
}

void EventReserve::Fill(size_t records)
{
    records = std::min(records, kMostRecords);
    lists[kRecordKind].need = lists[kSmallKind].need = records;
    for (int kind = 0; kind < kKinds; ++kind)
        EventBlocks::topUp(*this, kind);
}

void EventReserve::ReservePayloads(size_t largest, int32_t count)
{
    const size_t top = std::min(largest, kLargestPooled);
    if (top <= kSmallPayload || count <= 0)
        return;
    const int kind = 2 + (int)LargeClass(top);
    List& list = lists[kind];
    list.need = std::max(list.need, std::min((size_t)count, kMostLarge));
    EventBlocks::topUp(*this, kind);
}

EventReserveScope::EventReserveScope(EventReserve& reserve) : previous(tReserve) { tReserve = &reserve; }

EventReserveScope::~EventReserveScope() { tReserve = previous; }

void* AllocEventRecord(size_t size)
{
    if (size > kRecordBlock)
        throw std::bad_alloc(); // only EngineEvent itself is pooled
    int kind = kRecordKind;
    return EventBlocks::take(kind);
}

void FreeEventRecord(void* p)
{
    if (p)
        EventBlocks::give(kRecordKind, p);
}

uint8_t* AllocEventPayload(size_t size)
{
    uint8_t* block;
    size_t capacity;
    if (size <= kLargestPooled)
    {
        int kind = size <= kSmallPayload ? kSmallKind : 2 + (int)LargeClass(size);
        block = static_cast<uint8_t*>(EventBlocks::take(kind));
        capacity = Capacity(kind);
    }
    else
    {
        // Beyond the classes: the heap's own.
        block = static_cast<uint8_t*>(::operator new(kPayloadHeader + size));
        capacity = size;
    }
    // Written each time: a waiting block's first word links it to the next.
    *reinterpret_cast<size_t*>(block) = capacity;
    return block + kPayloadHeader;
}

void FreeEventPayload(uint8_t* p)
{
    if (!p)
        return;
    uint8_t* block = p - kPayloadHeader;
    const size_t capacity = *reinterpret_cast<size_t*>(block);
    if (capacity > kLargestPooled)
        ::operator delete(block);
    else
        EventBlocks::give(capacity == kSmallPayload ? kSmallKind : 2 + (int)LargeClass(capacity), block);
}

} // namespace qx
