#include "qx_vst/platform/memory/aligned_memory.h"

#include <cstdlib>
#if defined(_WIN32)
#include <malloc.h>
#endif

namespace qx::platform {

void* AllocateAligned(size_t alignment, size_t size)
{
    size = (size + alignment - 1) & ~(alignment - 1);
    if (size == 0)
        size = alignment;
#if defined(_WIN32)
    // The Windows C runtime has no aligned_alloc: its blocks need their own free.
    return _aligned_malloc(size, alignment);
#else
    return std::aligned_alloc(alignment, size);
#endif
}

void FreeAligned(void* block)
{
#if defined(_WIN32)
    _aligned_free(block);
#else
    std::free(block);
#endif
}

} // namespace qx::platform
