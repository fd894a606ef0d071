#pragma once
// "random": a new random voltage, 0 .. 10 V, on each true value of
// "Trigger in". Each instance draws from a small generator of its own, so the
// audio thread takes no lock and instances never contend for one state.
#include <cstdint>

#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/output_ramp.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

// xorshift32 seeded per instance; draws integers 0 .. 32767.
class SmallRandom
{
public:
    // A seed no other instance of this process was given so far.
    SmallRandom();
    explicit SmallRandom(uint32_t seed) : s(seed ? seed : 0x9E3779B9u) {}
    int32_t Next15()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return (int32_t)(s >> 17);
    }

private:
    uint32_t s;
};

class ug_random : public ug_base
{
public:
    enum Pin
    {
        PN_TRIGGER = 0,
        PN_OUTPUT,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];

    ug_base* Create() override { return new ug_random(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void Wake() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    bool trigger = true;

private:
    void process(int32_t o, int32_t n);

    OutputRamp ramp{OutputRamp::kLinear, 4};
    SmallRandom generator;
    float* output = nullptr;
};

} // namespace qx
