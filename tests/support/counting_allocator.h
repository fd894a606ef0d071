#pragma once
// Counts heap allocations made through operator new while enabled.
#include <atomic>

namespace qx::test {
extern std::atomic<bool> gCountAllocations;
extern std::atomic<long> gAllocationCount;

// Counts the allocations made during its lifetime.
class AllocationCounter
{
public:
    AllocationCounter()
    {
        gAllocationCount.store(0);
        gCountAllocations.store(true);
    }
    ~AllocationCounter() { gCountAllocations.store(false); }
    long count() const { return gAllocationCount.load(); }
};

// Counts the allocations the calling thread makes during its lifetime,
// whatever other threads allocate meanwhile.
class ThreadAllocationCounter
{
public:
    ThreadAllocationCounter();
    ~ThreadAllocationCounter();
    long count() const;
};
} // namespace qx::test
