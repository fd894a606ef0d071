#pragma once
// "Voltage To List": the input voltage picks an entry of a list, with
// hysteresis, and the entry's value goes out on "List Out". The list is the
// one the document presents for the module's enum output; it is turned into
// entry values before the graph runs. Audio thread once running.
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/document_enum_list.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_voltage_to_enum : public ug_base, public DocumentEnumListUser
{
public:
    enum Pin : int32_t
    {
        PN_SIGNAL_IN = 0,
        PN_LIST_OUT,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];
    // "Far outside" for the window; any real input lies within.
    static constexpr float kOutside = 1e8f;

    ug_voltage_to_enum();
    ug_base* Create() override { return new ug_voltage_to_enum(); }
    ug_base* Clone() override;
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;
    void setEnumListText(const std::wstring& list) override;

    int32_t entryCount() const { return count; }
    int16_t currentValue() const { return current; }
    float lowerBound() const { return lower; }
    float upperBound() const { return upper; }

private:
    // Picks the entry for x (units of 10 V) and sends it when it changed.
    void Choose(float x, int64_t at);
    int16_t EntryValue(int32_t a) const;
    void process_scan(int32_t o, int32_t n);

    float* input = nullptr;
    float lower = kOutside;
    float upper = kOutside;
    int16_t current = -32768;
    int32_t count = 0;
    // A range list keeps only its first value; entry a is first + a.
    bool isRange = false;
    int64_t rangeFirst = 0;
    std::vector<int16_t> values;
    std::wstring listText;
    int16_t listOut = 0;
};

} // namespace qx
