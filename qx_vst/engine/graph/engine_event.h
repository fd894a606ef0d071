#pragma once
// The timestamped event record that unit generators queue, sort and handle.
//
// 64-bit layout (the part from timeDelta on is the newer module interface's
// event record, handed to modules by pointer):
//   0 next, 8 prev, 16 timestamp,
//   24 timeDelta, 28 type, 32 parm1, 36 parm2, 40 parm3, (44 padding),
//   48 parm4 (pointer-sized), 56 extra, 64 nextRecord.
#include <cstddef>
#include <cstdint>

#include "qx_vst/engine/graph/event_pool.h"

namespace qx {

enum EngineEventType : int32_t
{
    UET_SUSPEND = 1,
    UET_IO_FUNC = 4,
    UET_UI_NOTIFY = 5,
    UET_PROG_CHANGE = 6,
    UET_NOTE_ON = 7,
    UET_NOTE_OFF = 8,
    UET_RUN_FUNCTION = 21,
    UET_SERVICE_QUEUES = 22,
    UET_DEACTIVATE_VOICE = 23,
    UET_EVENT_SETPIN = 100,
    UET_EVENT_STREAMING_START = 101,
    UET_EVENT_STREAMING_STOP = 102,
    UET_EVENT_MIDI = 103,
    UET_OPEN = 104,
};

inline bool isPinEvent(int32_t type) { return type >= UET_EVENT_SETPIN && type <= UET_EVENT_STREAMING_STOP; }

struct EngineEvent
{
    EngineEvent* next = nullptr; // towards earlier events
    EngineEvent* prev = nullptr; // towards later events
    int64_t timestamp = 0;
    int32_t timeDelta = 0;
    int32_t type = 0;
    int32_t parm1 = 0;
    int32_t parm2 = 0;
    int32_t parm3 = 0;
    intptr_t parm4 = 0;       // pointer-sized: type 21 keeps its static run function here
    uint8_t* extra = nullptr; // from AllocEventPayload; freed with the event
    EngineEvent* nextRecord = nullptr;

    EngineEvent() = default;
    EngineEvent(int64_t ts, int32_t t, int32_t p1 = 0, int32_t p2 = 0, int32_t p3 = 0, intptr_t p4 = 0,
                uint8_t* x = nullptr)
        : timestamp(ts), type(t), parm1(p1), parm2(p2), parm3(p3), parm4(p4), extra(x)
    {
    }
    ~EngineEvent() { FreeEventPayload(extra); }

    static void* operator new(size_t size) { return AllocEventRecord(size); }
    static void operator delete(void* p) { FreeEventRecord(p); }

    EngineEvent(const EngineEvent&) = delete;
    EngineEvent& operator=(const EngineEvent&) = delete;

    // Payload bytes: inline in parm3 up to 4 bytes, else in extra.
    const uint8_t* payload() const { return parm2 > 4 ? extra : reinterpret_cast<const uint8_t*>(&parm3); }
};

static_assert(offsetof(EngineEvent, timeDelta) == 24);
static_assert(offsetof(EngineEvent, parm4) == 48);
static_assert(offsetof(EngineEvent, extra) == 56);
static_assert(offsetof(EngineEvent, nextRecord) == 64);

} // namespace qx
