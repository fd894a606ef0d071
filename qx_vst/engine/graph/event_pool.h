#pragma once
// Recycles event records and small payloads per thread, so that a running graph
// allocates nothing once its event traffic has warmed up. A thread whose own
// lists are empty (a host moved processing to it after a stop and start or a
// change of device) takes blocks from a reserve every thread shares, topped
// up each time processing resumes, before it reaches the heap.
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
// While processing is held off: keeps `count` event records and as many
// small payloads (at most 8192 each) in the shared reserve.
void ReserveEventRecords(size_t count);

} // namespace qx
