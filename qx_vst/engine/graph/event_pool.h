#pragma once
// Recycles event records and small payloads per thread, so that a running graph
// allocates nothing once its event traffic has warmed up.
#include <cstddef>
#include <cstdint>

namespace qx {

void* AllocEventRecord(size_t size);
void FreeEventRecord(void* p);

// Payload buffers for EngineEvent::extra; always freed with FreeEventPayload.
uint8_t* AllocEventPayload(size_t size);
void FreeEventPayload(uint8_t* p);
// Before a graph runs: keeps `count` payload blocks ready for every size up
// to `largest` bytes (at most 64 KiB), so the first long SysEx on the audio
// thread does not reach the heap.
void ReserveEventPayloads(size_t largest, int32_t count);

} // namespace qx
