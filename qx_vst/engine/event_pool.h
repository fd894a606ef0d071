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

} // namespace qx
