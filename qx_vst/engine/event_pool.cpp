/*
 * Hands out event records and payload buffers from per-thread free lists, falling back to malloc
 * when a list is empty. A freed block joins the list of the thread that frees it, so no lock is
 * needed, and listed blocks return to the heap only when that thread ends.
 */
#include "qx_vst/engine/event_pool.h"

#include "qx_vst/engine/engine_event.h"

#include <cstdlib>
#include <new>

namespace qx {

namespace {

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
            std::free(head);
            head = n;
        }
    }
    void* pop(size_t blockSize)
    {
        if (head)
        {
            FreeNode* n = head;
            head = n->next;
            return n;
        }
        void* p = std::malloc(blockSize);
        if (!p)
            throw std::bad_alloc();
        return p;
    }
    void push(void* p)
    {
        // The link overwrites the block's first word, so a payload's stored size is lost here and
        // must be rewritten on each allocation.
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

} // namespace

void* AllocEventRecord(size_t size)
{
    if (size > kRecordBlock)
        throw std::bad_alloc(); // only EngineEvent itself is pooled
    return tRecords.pop(kRecordBlock);
}

void FreeEventRecord(void* p)
{
    if (p)
        tRecords.push(p);
}

uint8_t* AllocEventPayload(size_t size)
{
    uint8_t* block;
    // A 20-byte request still takes a full 128-byte block, so any listed block fits any small
    // size.
    if (size <= kSmallPayload)
        block = static_cast<uint8_t*>(tPayloads.pop(kPayloadHeader + kSmallPayload));
    else
    {
        block = static_cast<uint8_t*>(std::malloc(kPayloadHeader + size));
        if (!block)
            throw std::bad_alloc();
    }
    *reinterpret_cast<size_t*>(block) = size;
    return block + kPayloadHeader;
}

void FreeEventPayload(uint8_t* p)
{
    if (!p)
        return;
    uint8_t* block = p - kPayloadHeader;
    size_t size = *reinterpret_cast<size_t*>(block);
    // Must match the allocation test: 112 goes to the list, 113 to the heap.
    if (size <= kSmallPayload)
        tPayloads.push(block);
    else
        std::free(block);
}

} // namespace qx
