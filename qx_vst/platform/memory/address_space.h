#pragma once
// Address space that holds no memory until it is written: the system backs a
// page with memory when it is first touched. For reserves sized for the
// worst case that a process rarely meets. Not the audio thread (reserve,
// commit, release); writing committed pages is fine from any thread.
#include <cstddef>

namespace qx::platform {

// Multiple of the page size; null when the system has no room.
void* ReserveAddressSpace(size_t bytes);
// Makes part of a reserved range writable (its pages still come on first
// touch). False when the system refuses.
bool CommitAddressSpace(void* at, size_t bytes);
// Gives back a whole range from ReserveAddressSpace.
void ReleaseAddressSpace(void* at, size_t bytes);

} // namespace qx::platform
