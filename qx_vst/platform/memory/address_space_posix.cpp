#include "qx_vst/platform/memory/address_space.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace qx::platform {

void* ReserveAddressSpace(size_t bytes)
{
    // Writable at once: Linux backs a private anonymous page on first touch,
    // and MAP_NORESERVE keeps the untouched rest out of the commit charge.
    void* at =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return at == MAP_FAILED ? nullptr : at;
}

bool CommitAddressSpace(void*, size_t) { return true; }

void PrefaultPages(void* at, size_t bytes)
{
#if defined(MADV_POPULATE_WRITE)
    static const uintptr_t page = (uintptr_t)::sysconf(_SC_PAGESIZE);
    const uintptr_t first = ((uintptr_t)at + page - 1) & ~(page - 1);
    const uintptr_t end = ((uintptr_t)at + bytes) & ~(page - 1);
    // Older kernels refuse the advice: the pages then come on first touch.
    if (end > first)
        (void)::madvise((void*)first, end - first, MADV_POPULATE_WRITE);
#else
    (void)at;
    (void)bytes;
#endif
}

void ReleaseAddressSpace(void* at, size_t bytes)
{
    if (at)
        ::munmap(at, bytes);
}

} // namespace qx::platform
