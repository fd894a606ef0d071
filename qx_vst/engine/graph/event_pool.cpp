#include "qx_vst/engine/graph/event_pool.h"

#include "qx_vst/engine/graph/engine_event.h"
#include "qx_vst/platform/memory/address_space.h"

#include <algorithm>
#include <atomic>
#include <mutex>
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

// Address space for the records and small payloads that reserves keep
// beyond the blocks they hand out: one range per kind, reserved on first
// use and given back when the library is unloaded. A reserve takes a stretch
// of it while no thread processes with it (under the lock); the thread that
// runs its graph carves blocks from that stretch, so a page takes memory only
// when a block on it is first used. A stretch a reserve no longer needs comes
// back for the next; a block carved from it never goes to the heap.
class SpareSpace
{
public:
    static constexpr size_t kBytes = size_t(64) << 20;

    SpareSpace() = default;
    ~SpareSpace() { platform::ReleaseAddressSpace(base.load(), kBytes); }
    SpareSpace(const SpareSpace&) = delete;
    SpareSpace& operator=(const SpareSpace&) = delete;

    bool holds(const void* p) const
    {
        const char* b = base.load(std::memory_order_relaxed);
        return b && static_cast<const char*>(p) >= b && static_cast<const char*>(p) < b + kBytes;
    }

    // A stretch of `bytes`; empty when the space is used up or the system
    // refuses.
    bool take(size_t bytes, char*& begin, char*& end)
    {
        std::lock_guard<std::mutex> hold(lock);
        char* b = base.load(std::memory_order_relaxed);
        if (!b && !refused)
        {
            b = static_cast<char*>(platform::ReserveAddressSpace(kBytes));
            refused = b == nullptr;
            base.store(b);
        }
        if (!b || bytes == 0)
            return false;
        begin = nullptr;
        for (int i = 0; i < gapCount; ++i)
            if ((size_t)(gaps[i].end - gaps[i].begin) >= bytes)
            {
                begin = gaps[i].begin;
                gaps[i].begin += bytes;
                if (gaps[i].begin == gaps[i].end)
                    gaps[i] = gaps[--gapCount];
                break;
            }
        if (!begin)
        {
            if (bytes > kBytes - used)
                return false;
            begin = b + used;
            used += bytes;
        }
        end = begin + bytes;
        if (!platform::CommitAddressSpace(begin, bytes))
        {
            giveLocked(begin, end);
            return false;
        }
        return true;
    }

    void give(char* begin, char* end)
    {
        if (begin == end)
            return;
        std::lock_guard<std::mutex> hold(lock);
        giveLocked(begin, end);
    }

    // Single blocks carved earlier, kept for the next reserve: a deleted
    // reserve's blocks wait here rather than in the parks (whose cells would
    // take memory of their own), and none is ever lost.
    void keepBlock(void* block)
    {
        std::lock_guard<std::mutex> hold(lock);
        *static_cast<void**>(block) = kept;
        kept = block;
    }
    void* takeKept()
    {
        std::lock_guard<std::mutex> hold(lock);
        void* block = kept;
        if (block)
            kept = *static_cast<void**>(block);
        return block;
    }

private:
    struct Stretch
    {
        char* begin;
        char* end;
    };
    void giveLocked(char* begin, char* end)
    {
        for (int i = 0; i < gapCount; ++i)
            if (gaps[i].end == begin || gaps[i].begin == end)
            {
                begin = std::min(begin, gaps[i].begin);
                end = std::max(end, gaps[i].end);
                gaps[i--] = gaps[--gapCount];
            }
        char* top = base.load(std::memory_order_relaxed) + used;
        if (end == top)
            used -= (size_t)(end - begin);
        else if (gapCount < kGaps)
            gaps[gapCount++] = {begin, end};
        // else lost to reuse: address space only, never written
    }

    static constexpr int kGaps = 64;
    std::mutex lock;
    std::atomic<char*> base{nullptr};
    bool refused = false;
    void* kept = nullptr;
    size_t used = 0;
    Stretch gaps[kGaps]{};
    int gapCount = 0;
};

// Declared before the parks: it goes after them when the library unloads.
SpareSpace gSpareRecords;
SpareSpace gSpareSmall;

SpareSpace& SpareOf(int kind) { return kind == kRecordKind ? gSpareRecords : gSpareSmall; }

// A block nobody keeps: back to the heap, or to the spare space it lies in.
// Never on the audio thread.
void DropBlock(void* block)
{
    if (gSpareRecords.holds(block))
        gSpareRecords.keepBlock(block);
    else if (gSpareSmall.holds(block))
        gSpareSmall.keepBlock(block);
    else
        ::operator delete(block);
}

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
            DropBlock(block);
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
    static size_t spareBlocks(const EventReserve::List& list, int) { return list.spareCount; }
    static size_t held(const EventReserve::List& list, int kind)
    {
        return list.count + spareBlocks(list, kind);
    }
    static void* carve(EventReserve::List& list, int kind)
    {
        void* block = list.spare;
        list.spare += BlockSize(kind);
        --list.spareCount;
        return block;
    }
    // Blocks already written, up to `count` in the list: parked ones, then
    // those a deleted reserve left in the spare space.
    static void takeReady(EventReserve& reserve, int kind, size_t count)
    {
        EventReserve::List& list = reserve.lists[kind];
        while (list.count < count)
        {
            void* block = TakeParked(kind);
            if (!block && kind < 2)
                block = SpareOf(kind).takeKept();
            if (!block)
                return;
            push(list, block);
        }
    }
    // Written blocks in the list up to `count`: ready ones first, then the
    // reserve's own spare stretch, then the heap.
    static void topUp(EventReserve& reserve, int kind, size_t count)
    {
        takeReady(reserve, kind, count);
        EventReserve::List& list = reserve.lists[kind];
        while (list.count < count)
            push(list, list.spare != list.spareEnd ? carve(list, kind) : ::operator new(BlockSize(kind)));
    }
    // The rest of the need as one spare stretch; written blocks when the
    // spare space has none.
    static void spareUp(EventReserve& reserve, int kind)
    {
        EventReserve::List& list = reserve.lists[kind];
        if (held(list, kind) >= list.need)
            return;
        const size_t blocks = list.need - list.count;
        char *begin = nullptr, *end = nullptr;
        if (SpareOf(kind).take(blocks * BlockSize(kind), begin, end))
        {
            SpareOf(kind).give(list.spare, list.spareEnd);
            list.spare = begin;
            list.spareEnd = end;
            list.spareCount = blocks;
        }
        else
            topUp(reserve, kind, list.need - spareBlocks(list, kind));
    }

    // A payload block may be larger than asked for: it goes back to its own
    // size when freed. So `kind` has to be read again.
    static void* take(int& kind)
    {
        if (EventReserve* r = tReserve)
        {
            EventReserve::List& own = r->lists[kind];
            if (own.head)
                return pop(own);
            if (own.spare != own.spareEnd)
                return carve(own, kind);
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
            if (held(list, kind) < list.need || !ParkBlock(kind, block))
                push(list, block);
            return;
        }
        if (!ParkBlock(kind, block))
            DropBlock(block);
    }
};

EventReserve::~EventReserve()
{
    for (int kind = 0; kind < kKinds; ++kind)
        while (lists[kind].head)
        {
            void* block = EventBlocks::pop(lists[kind]);
            if (kind < 2 && SpareOf(kind).holds(block))
                SpareOf(kind).keepBlock(block);
            else if (!ParkBlock(kind, block))
                DropBlock(block);
        }
    for (int kind : {kRecordKind, kSmallKind})
        SpareOf(kind).give(lists[kind].spare, lists[kind].spareEnd);
}

size_t EventReserve::held(int kind) const { return EventBlocks::held(lists[kind], kind); }

size_t EventReserve::untouched(int kind) const { return EventBlocks::spareBlocks(lists[kind], kind); }

void EventReserve::Fill(size_t records, size_t writtenRecords, size_t writtenPayloads)
{
    records = std::min(records, kMostRecords);
    for (int kind : {kRecordKind, kSmallKind})
    {
        lists[kind].need = records;
        const size_t written = kind == kRecordKind ? writtenRecords : writtenPayloads;
        // Ready blocks, then the stretch for the rest of the need: the
        // written blocks still missing are carved from it (no heap header
        // each, and side by side).
        EventBlocks::takeReady(*this, kind, std::min(written, records));
        EventBlocks::spareUp(*this, kind);
        EventBlocks::topUp(*this, kind, std::min(written, records));
    }
    for (int kind = 2; kind < kKinds; ++kind)
        EventBlocks::topUp(*this, kind, lists[kind].need);
}

void EventReserve::ReservePayloads(size_t largest, int32_t count)
{
    const size_t top = std::min(largest, kLargestPooled);
    if (top <= kSmallPayload || count <= 0)
        return;
    const int kind = 2 + (int)LargeClass(top);
    List& list = lists[kind];
    list.need = std::max(list.need, std::min((size_t)count, kMostLarge));
    EventBlocks::topUp(*this, kind, list.need);
}

// The slot's address is looked up once: every host call opens a scope, and in
// a loaded library each lookup of a thread's variable is a call.
EventReserveScope::EventReserveScope(EventReserve& reserve) : slot(&tReserve), previous(*slot)
{
    *slot = &reserve;
}

EventReserveScope::~EventReserveScope() { *slot = previous; }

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
