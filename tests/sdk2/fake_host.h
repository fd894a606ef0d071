#pragma once
// A stand-in for the runtime's side of the older interface: records every
// module-to-host call and answers from a few settable values.
#include "sdk/qx_sdk2/qx_sdk2.h"

#include <algorithm>
#include <cstdint>
#include <string>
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
        case QXH_PIN_COUNT: return pinCount;
        case QXH_SAMPLE_CLOCK: return clock;
        case QXH_BLOCK_START: return blockStart;
        case QXH_BUFFER: return index >= 0 && index < 8 ? reinterpret_cast<intptr_t>(buffers[index]) : 0;
        case QXH_HOST_VERSION: return kHostVersion;
        default: return 0;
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

// One GUI pin as the GUI host keeps it.
struct FakeGuiPin
{
    int32_t datatype = DT_FLOAT;
    int32_t direction = DR_OUT;
    std::string name;
    float f = 0.0f;
    int32_t i = 0;
    std::string text;
    std::u16string extra;
};

// The GUI side of the host: keeps the GUI pins, and like the runtime tells
// the GUI object (opcode 7) whenever a pin's value is written, its own
// writes included.
struct FakeGuiHost
{
    std::vector<FakeGuiPin> pins;
    std::vector<HostCall> calls;
    QXGUI_struct_base* block = nullptr; // set once makeModule answered: writes report back to it
    int depth = 0;
    int deepest = 0; // deepest nesting of pin-change reports
    intptr_t captured = 0;

    int count(int32_t opcode) const
    {
        int n = 0;
        for (const HostCall& c : calls)
            n += c.opcode == opcode;
        return n;
    }

    intptr_t dispatch(int32_t opcode, intptr_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f)
    {
        return block->dispatcher(block, opcode, index, value, ptr, opt);
    }

    // A wire or the panel sets a pin: the value is stored and reported.
    void set(int32_t pin, float f)
    {
        pins.at(pin).f = f;
        report(pin);
    }

    intptr_t answer(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt)
    {
        calls.push_back({opcode, index, value, ptr, opt, 0.0f});
        const bool inRange = index >= 0 && index < static_cast<intptr_t>(pins.size());
        switch (opcode)
        {
        case QXGH_PIN_COUNT: return static_cast<intptr_t>(pins.size());
        case QXGH_ADD_PIN:
        {
            FakeGuiPin pin;
            pin.datatype = static_cast<int32_t>(index);
            pin.direction = static_cast<int32_t>(value);
            pin.name = ptr ? static_cast<const char*>(ptr) : "";
            pins.push_back(pin);
            return 0;
        }
        case QXGH_GET_PIN:
            if (!inRange || !ptr)
                return 1;
            if (pins[index].datatype == DT_FLOAT)
                *static_cast<float*>(ptr) = pins[index].f;
            else
                *static_cast<int32_t*>(ptr) = pins[index].i;
            return 0;
        case QXGH_SET_PIN:
            if (!inRange)
                return 0;
            if (pins[index].datatype == DT_FLOAT)
                pins[index].f = opt;
            else
                pins[index].i = static_cast<int32_t>(value);
            report(static_cast<int32_t>(index));
            return 0;
        case QXGH_SET_PIN_TEXT:
            if (inRange && ptr)
                pins[index].text = static_cast<const char*>(ptr);
            return 0;
        case QXGH_GET_PIN_TEXT: return inRange ? reinterpret_cast<intptr_t>(pins[index].text.c_str()) : 0;
        case QXGH_GET_PIN_EXTRA:
        {
            if (!inRange)
                return 0;
            const std::u16string& extra = pins[index].extra;
            if (value == 0)
                return static_cast<intptr_t>(extra.size()) + 1;
            auto* out = static_cast<char16_t*>(ptr);
            const size_t n = std::min(extra.size(), static_cast<size_t>(value) - 1);
            extra.copy(out, n);
            out[n] = u'\0';
            return 0;
        }
        case QXGH_CAPTURE: captured = reinterpret_cast<intptr_t>(ptr); return 0;
        case QXGH_RELEASE: captured = 0; return 0;
        case QXGH_HAS_CAPTURE: return captured != 0 && captured == reinterpret_cast<intptr_t>(ptr);
        default: return 0;
        }
    }

private:
    void report(int32_t pin)
    {
        // A module that answers every report with a write would recurse for
        // ever: stop at a depth no sound module reaches.
        if (!block || depth >= 8)
            return;
        ++depth;
        deepest = std::max(deepest, depth);
        dispatch(QXG_PIN_CHANGED, pin);
        --depth;
    }
};

inline intptr_t FakeGuiHostCallback(void* block, int32_t opcode, intptr_t index, intptr_t value, void* ptr,
                                    float opt)
{
    auto* host = static_cast<FakeGuiHost*>(static_cast<QXGUI_struct_base*>(block)->hostData);
    return host->answer(opcode, index, value, ptr, opt);
}

} // namespace qx::sdk2::test
