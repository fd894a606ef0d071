#pragma once
// "8 Stage Env": eight segments, each a rate pin and a level pin, a chosen
// sustain segment ("None" holds nothing) and a chosen end segment, after
// which the rest are ignored. The end segment always heads for 0.
#include <cstdint>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/modules/synth/ug_envelope.h"

namespace qx {

class ug_8_stage : public ug_envelope
{
public:
    enum Pin
    {
        PN_GATE = 0,
        PN_RATE0 = 1, // rate of segment i: 2i + 1, its level 2i + 2
        PN_LEVEL0 = 2,
        PN_OVERALL_LEVEL = 17,
        PN_OUT = 18,
        PN_SUS_SEG = 19,
        PN_END_SEG = 20,
        PN_COUNT = 21
    };
    static const InternalPin kPins[PN_COUNT];
    static constexpr int16_t kNoSustain = 10; // "None": beyond every segment

    ug_base* Create() override { return new ug_8_stage(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    // The pins' values, as sent; the engine's segments are made from them.
    int16_t susSeg = 2;
    int16_t endSeg = 4;

private:
    // Values outside the lists never index the eight slots.
    void ApplySegmentChoice();
};

} // namespace qx
