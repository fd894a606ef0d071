// Replaces the global allocator in test binaries so that a test can assert
// that a stretch of code allocates nothing.
#include "support/counting_allocator.h"

#include "qx_vst/platform/memory/aligned_memory.h"

#include <cstdlib>
#include <new>

namespace qx::test {
// Process-wide switch: while it is set, allocations from whichever thread add to the shared tally.
// Relaxed order is enough for that tally, since the atomic add loses no count and no other data is
// published through it.
std::atomic<bool> gCountAllocations{false};
std::atomic<long> gAllocationCount{0};

namespace {
// Plain values: nothing to destroy when a thread ends.
thread_local bool tCountThisThread = false;
thread_local long tThisThreadCount = 0;
} // namespace

// Counters on one thread share the same two thread-local values, so their lifetimes must not
// overlap: a second one would restart the first's count, and its end would stop the counting.
ThreadAllocationCounter::ThreadAllocationCounter()
{
    tThisThreadCount = 0;
    tCountThisThread = true;
}
ThreadAllocationCounter::~ThreadAllocationCounter() { tCountThisThread = false; }
// Reads the calling thread's own tally, so ask on the thread that made the counter.
long ThreadAllocationCounter::count() const { return tThisThreadCount; }
} // namespace qx::test

namespace {
void countThisThread()
{
    if (qx::test::tCountThisThread)
        ++qx::test::tThisThreadCount;
}
void* countedAlloc(std::size_t n)
{
    // Counted before the memory is requested, so a failed attempt counts too. The counting itself
    // never goes through operator new, so it cannot recurse.
    countThisThread();
    if (qx::test::gCountAllocations.load(std::memory_order_relaxed))
        qx::test::gAllocationCount.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would pass for exhaustion here; a request for 0 bytes
    // therefore asks for 1.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* countedAlignedAlloc(std::size_t n, std::size_t a)
{
    countThisThread();
    if (qx::test::gCountAllocations.load(std::memory_order_relaxed))
        qx::test::gAllocationCount.fetch_add(1, std::memory_order_relaxed);
    // The alignment goes first here, the reverse of this function's own parameters.
    if (void* p = qx::platform::AllocateAligned(a, n))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t n) { return countedAlloc(n); }
void* operator new[](std::size_t n) { return countedAlloc(n); }
void* operator new(std::size_t n, std::align_val_t a) { return countedAlignedAlloc(n, (std::size_t)a); }
void* operator new[](std::size_t n, std::align_val_t a) { return countedAlignedAlloc(n, (std::size_t)a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// Blocks from the aligned forms come from AllocateAligned, so they go back through FreeAligned,
// not std::free.
void operator delete(void* p, std::align_val_t) noexcept { qx::platform::FreeAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { qx::platform::FreeAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { qx::platform::FreeAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { qx::platform::FreeAligned(p); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    // An exception leaving a noexcept function would end the program, so bad_alloc becomes the
    // null that nothrow callers test for.
    try
    {
        return countedAlloc(n);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    try
    {
        return countedAlloc(n);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try
    {
        return countedAlignedAlloc(n, (std::size_t)a);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try
    {
        return countedAlignedAlloc(n, (std::size_t)a);
    }
    catch (...)
    {
        return nullptr;
    }
}
// The language calls the nothrow deletes when a constructor throws after a nothrow new; they must
// release the way the matching new allocated.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    qx::platform::FreeAligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    qx::platform::FreeAligned(p);
}
