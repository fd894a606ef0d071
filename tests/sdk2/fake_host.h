#pragma once
// A stand-in for the runtime's side of the older interface: records every
// module-to-host call and answers from a few settable values.
#include "sdk/qx_sdk2/qx_sdk2.h"

#include <cstdint>
#include <vector>

namespace qx::sdk2::test {

struct HostCall
{
    int32_t opcode;
    intptr_t index;
    intptr_t value;
    void* ptr;
    float opt;
    float pinValue; // opcode 0: the float the pin's variable held at the call
};

struct FakeHost
{
    intptr_t pinCount = 0;
    int32_t clock = 0;
    int32_t blockStart = 0;
    float* buffers[8] = {};
    const QXPinProperties* watched = nullptr; // opcode 0 reads this pin's float variable
    std::vector<HostCall> calls;
    std::vector<QxEvent> events; // opcode 19's records, copied during the call

    int count(int32_t opcode) const
    {
        int n = 0;
        for (const HostCall& c : calls)
            n += c.opcode == opcode;
        return n;
    }

    intptr_t answer(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt)
    {
        HostCall call{opcode, index, value, ptr, opt, 0.0f};
        if (opcode == QXH_PIN_STATUS && watched && watched->variable)
            call.pinValue = *static_cast<const float*>(watched->variable);
        calls.push_back(call);
        if (opcode == QXH_ADD_EVENT && ptr)
            events.push_back(*static_cast<const QxEvent*>(ptr));
        switch (opcode)
        {
        case QXH_PIN_COUNT:
            return pinCount;
        case QXH_SAMPLE_CLOCK:
            return clock;
        case QXH_BLOCK_START:
            return blockStart;
        case QXH_BUFFER:
            return index >= 0 && index < 8 ? reinterpret_cast<intptr_t>(buffers[index]) : 0;
        case QXH_HOST_VERSION:
            return kHostVersion;
        default:
            return 0;
        }
    }
};

// The host data given to makeModule is the FakeHost.
inline intptr_t FakeHostCallback(void* block, int32_t opcode, intptr_t index, intptr_t value, void* ptr,
                                 float opt)
{
    auto* host = static_cast<FakeHost*>(static_cast<QXMod_struct_base2*>(block)->hostData);
    return host->answer(opcode, index, value, ptr, opt);
}

} // namespace qx::sdk2::test
