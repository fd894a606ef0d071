#pragma once
// Counts the instructions this thread retires in user space, through
// perf_event_open. Machines without the hardware counter (many virtual ones)
// leave available() false; scripts/engine_bench_layouts.sh then counts under
// callgrind instead.
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qx::bench {

class InstructionCounter
{
public:
    InstructionCounter()
    {
        perf_event_attr a;
        std::memset(&a, 0, sizeof a);
        a.type = PERF_TYPE_HARDWARE;
        a.size = sizeof a;
        a.config = PERF_COUNT_HW_INSTRUCTIONS;
        a.disabled = 1;
        a.exclude_kernel = 1;
        a.exclude_hv = 1;
        fd_ = (int)::syscall(SYS_perf_event_open, &a, 0, -1, -1, 0);
    }
    ~InstructionCounter()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    InstructionCounter(const InstructionCounter&) = delete;
    InstructionCounter& operator=(const InstructionCounter&) = delete;

    bool available() const { return fd_ >= 0; }

    // The median count of `times` runs of f (0 without a counter).
    template <typename F> uint64_t Median(F&& f, int times = 9)
    {
        if (fd_ < 0)
            return 0;
        std::vector<uint64_t> v;
        for (int i = 0; i < times; ++i)
        {
            ::ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
            ::ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
            f();
            ::ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
            uint64_t n = 0;
            if (::read(fd_, &n, sizeof n) != (ssize_t)sizeof n)
                return 0;
            v.push_back(n);
        }
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

private:
    int fd_ = -1;
};

} // namespace qx::bench
