#include "qx_vst/engine/graph/event_pool.h"

#include "qx_vst/engine/graph/engine_event.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace qx {

namespace {

constexpr size_t kReserveSlots = 8192;
constexpr size_t kReserveBatch = 32;

// Blocks of one size any thread may take: a slot is emptied by exchange, so
// no block is handed out twice, and nothing waits.
struct SharedReserve
{
    std::atomic<void*> slots[kReserveSlots] = {};
    std::atomic<size_t> cursor{0};

    // A host that unloads the plug-in takes this array with the library:
    // what is parked here goes back to the heap first.
    ~SharedReserve()
    {
        for (std::atomic<void*>& slot : slots)
            ::operator delete(slot.exchange(nullptr));
    }

    void* take()
    {
        const size_t start = cursor.load(std::memory_order_relaxed);
        for (size_t i = 0; i < kReserveSlots; ++i)
        {
            const size_t k = (start + i) % kReserveSlots;
            if (slots[k].load(std::memory_order_relaxed))
                if (void* block = slots[k].exchange(nullptr, std::memory_order_acquire))
                {
                    cursor.store(k + 1, std::memory_order_relaxed);
                    return block;
                }
        }
        return nullptr;
    }
    void topUp(size_t blockSize, size_t wanted)
    {
        wanted = std::min(wanted, kReserveSlots);
        size_t parked = 0;
        for (const std::atomic<void*>& slot : slots)
            parked += slot.load(std::memory_order_relaxed) != nullptr;
        for (size_t k = 0; k < kReserveSlots && parked < wanted; ++k)
        {
            if (slots[k].load(std::memory_order_relaxed))
                continue;
            void* block = ::operator new(blockSize);
            void* empty = nullptr;
            if (slots[k].compare_exchange_strong(empty, block, std::memory_order_release))
                ++parked;
            else
                ::operator delete(block);
        }
        cursor.store(0, std::memory_order_relaxed);
    }
};

struct FreeNode
{
    FreeNode* next;
};

// Blocks of one fixed size; owned by the thread that freed them last.
struct FreeList
{
    FreeNode* head = nullptr;
    ~FreeList()
    {
        while (head)
        {
            FreeNode* n = head->next;
            ::operator delete(head);
            head = n;
        }
    }
    void* pop(size_t blockSize, SharedReserve& reserve)
    {
        if (!head)
            for (size_t i = 0; i < kReserveBatch; ++i)
                if (void* block = reserve.take())
                    push(block);
                else
                    break;
        if (head)
        {
            FreeNode* n = head;
            head = n->next;
            return n;
        }
        // Through operator new, so that tests counting allocations see a
        // refill on the audio thread.
        return ::operator new(blockSize);
    }
    void push(void* p)
    {
        auto* n = static_cast<FreeNode*>(p);
        n->next = head;
        head = n;
    }
};

constexpr size_t kRecordBlock = sizeof(EngineEvent);
constexpr size_t kPayloadHeader = 16; // keeps the payload 16-byte aligned
constexpr size_t kSmallPayload = 112;

thread_local FreeList tRecords;
thread_local FreeList tPayloads;
SharedReserve gRecordReserve;
SharedReserve gPayloadReserve;

// Larger payloads (SysEx) come in power-of-two classes of 256 bytes to 64 KiB,
// parked in slots every thread shares: blocks reserved on the building thread
// are taken on the audio thread, and a freed block waits for the next use
// instead of going back to the heap. A slot is taken by exchange, so no block
// is handed out twice.
constexpr size_t kLargeClasses = 9;
constexpr size_t kSmallestLarge = 256;
constexpr size_t kLargestPooled = kSmallestLarge << (kLargeClasses - 1);
constexpr size_t kSlotsPerClass = 32;
struct LargeSlots
{
    std::atomic<uint8_t*> slots[kLargeClasses][kSlotsPerClass] = {};
    ~LargeSlots() // as SharedReserve's
    {
        for (auto& row : slots)
            for (std::atomic<uint8_t*>& slot : row)
                ::operator delete(slot.exchange(nullptr));
    }
    std::atomic<uint8_t*> (&operator[](size_t c))[kSlotsPerClass] { return slots[c]; }
} gLargeSlots;

size_t LargeClass(size_t size)
{
    size_t c = 0;
    while ((kSmallestLarge << c) < size)
        ++c;
    return c;
}

uint8_t* NewBlock(size_t capacity)
{
    auto* block = static_cast<uint8_t*>(::operator new(kPayloadHeader + capacity));
    *reinterpret_cast<size_t*>(block) = capacity;
    return block;
}

uint8_t* TakeLarge(size_t c)
{
    for (std::atomic<uint8_t*>& slot : gLargeSlots[c])
        if (slot.load(std::memory_order_relaxed))
            if (uint8_t* block = slot.exchange(nullptr, std::memory_order_acquire))
                return block;
    return nullptr;
}

bool ParkLarge(size_t c, uint8_t* block)
{
    for (std::atomic<uint8_t*>& slot : gLargeSlots[c])
    {
        uint8_t* empty = nullptr;
        if (!slot.load(std::memory_order_relaxed) &&
            slot.compare_exchange_strong(empty, block, std::memory_order_release))
            return true;
    }
    return false;
}

} // namespace

void* AllocEventRecord(size_t size)
{
    if (size > kRecordBlock)
        throw std::bad_alloc(); // only EngineEvent itself is pooled
    return tRecords.pop(kRecordBlock, gRecordReserve);
}

void FreeEventRecord(void* p)
{
    if (p)
        tRecords.push(p);
}

uint8_t* AllocEventPayload(size_t size)
{
    uint8_t* block;
    if (size <= kSmallPayload)
    {
        block = static_cast<uint8_t*>(tPayloads.pop(kPayloadHeader + kSmallPayload, gPayloadReserve));
        *reinterpret_cast<size_t*>(block) = kSmallPayload;
    }
    else if (size <= kLargestPooled)
    {
        const size_t c = LargeClass(size);
        block = TakeLarge(c);
        if (!block)
            block = NewBlock(kSmallestLarge << c);
    }
    else
        block = NewBlock(size); // beyond the classes: the heap's own
    return block + kPayloadHeader;
}

void FreeEventPayload(uint8_t* p)
{
    if (!p)
        return;
    uint8_t* block = p - kPayloadHeader;
    const size_t capacity = *reinterpret_cast<size_t*>(block);
    if (capacity <= kSmallPayload)
        tPayloads.push(block);
    else if (capacity > kLargestPooled || !ParkLarge(LargeClass(capacity), block))
        ::operator delete(block);
}

void ReserveEventPayloads(size_t largest, int32_t count)
{
    const size_t top = std::min(largest, kLargestPooled);
    if (top <= kSmallPayload || count <= 0)
        return;
    const size_t wanted = std::min((size_t)count, kSlotsPerClass);
    for (size_t c = 0; c <= LargeClass(top); ++c)
    {
        size_t parked = 0;
        for (const std::atomic<uint8_t*>& slot : gLargeSlots[c])
            parked += slot.load(std::memory_order_relaxed) != nullptr;
        for (; parked < wanted; ++parked)
        {
            uint8_t* block = NewBlock(kSmallestLarge << c);
            if (!ParkLarge(c, block))
            {
                ::operator delete(block);
                break;
            }
        }
    }
}

void ReserveEventRecords(size_t count)
{
    gRecordReserve.topUp(kRecordBlock, count);
    gPayloadReserve.topUp(kPayloadHeader + kSmallPayload, count);
}

} // namespace qx
