#include "qx_vst/platform/memory/address_space.h"

#include <sys/mman.h>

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

void ReleaseAddressSpace(void* at, size_t bytes)
{
    if (at)
        ::munmap(at, bytes);
}

} // namespace qx::platform
