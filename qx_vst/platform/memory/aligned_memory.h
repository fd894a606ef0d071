#pragma once
// Aligned heap blocks (sample buffers, lookup tables). The C library's own
// aligned allocation differs between systems; a block from AllocateAligned
// goes back through FreeAligned only. Any thread, not the audio thread.
#include <cstddef>

namespace qx::platform {

// alignment is a power of two; size is rounded up to a multiple of it. Null
// when out of memory.
void* AllocateAligned(size_t alignment, size_t size);
// Null is allowed.
void FreeAligned(void* block);

} // namespace qx::platform
