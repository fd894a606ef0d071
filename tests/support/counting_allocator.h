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
} // namespace qx::test
