#include "qx_vst/platform/memory/address_space.h"

#include <windows.h>

namespace qx::platform {

void* ReserveAddressSpace(size_t bytes) { return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS); }

// Committed pages count against the commit limit but take no memory until
// first touched.
bool CommitAddressSpace(void* at, size_t bytes)
{
    return bytes == 0 || ::VirtualAlloc(at, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

// Windows brings a committed page in on first touch; nothing to ask ahead.
void PrefaultPages(void*, size_t) {}

void ReleaseAddressSpace(void* at, size_t)
{
    if (at)
        ::VirtualFree(at, 0, MEM_RELEASE);
}

} // namespace qx::platform
