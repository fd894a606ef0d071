#pragma once
// The pins of the newer-interface test library's modules (tests/qxm3) as
// their descriptions list them: one table for the project records and the
// archived descriptions the tests write.
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"

namespace qx::test {

struct Sdk3TestPin
{
    int32_t id;
    int32_t direction;
    int32_t datatype;
    const wchar_t* name;
};

// The audio side's pins; a module not listed has one audio output, "Out".
inline std::vector<Sdk3TestPin> Sdk3DspPins(const std::wstring& id)
{
    if (id == L"QX Test Gain")
        return {{0, DR_IN, DT_FSAMPLE, L"Signal"},
                {1, DR_IN, DT_FLOAT, L"Gain"},
                {2, DR_OUT, DT_FSAMPLE, L"Out"}};
    if (id == L"QX Test Sender")
        return {{0, DR_IN, DT_INT, L"Time"},
                {1, DR_IN, DT_FLOAT, L"Value"},
                {2, DR_OUT, DT_FLOAT, L"Out"},
                {3, DR_OUT, DT_FSAMPLE, L"Signal"}};
    if (id == L"QX Test Values")
        return {{0, DR_IN, DT_FLOAT, L"Value 1"},  {1, DR_IN, DT_FLOAT, L"Value 2"},
                {2, DR_IN, DT_FLOAT, L"Value 3"},  {3, DR_IN, DT_FLOAT, L"Value 4"},
                {4, DR_OUT, DT_FSAMPLE, L"Out 1"}, {5, DR_OUT, DT_FSAMPLE, L"Out 2"},
                {6, DR_OUT, DT_FSAMPLE, L"Out 3"}, {7, DR_OUT, DT_FSAMPLE, L"Out 4"}};
    return {{0, DR_OUT, DT_FSAMPLE, L"Out"}};
}

// The GUI side's pin of the modules with a face: the level it sends.
inline std::vector<Sdk3TestPin> Sdk3GuiPins() { return {{0, DR_OUT, DT_FLOAT, L"Level"}}; }

// The table in the form of a test's own pin record type.
template <class Record> std::vector<Record> PinRecordsOf(const std::vector<Sdk3TestPin>& pins)
{
    std::vector<Record> out;
    for (const Sdk3TestPin& pin : pins)
    {
        Record r;
        r.pinId = pin.id;
        r.direction = pin.direction;
        r.datatype = pin.datatype;
        r.name = pin.name;
        out.push_back(r);
    }
    return out;
}

} // namespace qx::test
