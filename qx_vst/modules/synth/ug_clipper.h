#pragma once
// "Clipper" bounds a signal between two limit signals, the high limit tested
// first; "Comparator" gives one of two levels by which of two signals is
// larger. Both stream, or write a constant block and sleep.
#include <cstdint>

#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

// The clipped sample; a NaN input counts as 0 V, so the limits still hold.
inline float ClipSample(float x, float hi, float lo)
{
    if (x != x)
        x = 0.0f;
    if (x > hi)
        return hi;
    if (x < lo)
        return lo;
    return x;
}

class ug_clipper : public ug_base
{
public:
    enum Pin
    {
        PN_INPUT = 0,
        PN_HI,
        PN_LO,
        PN_OUTPUT,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];

    ug_base* Create() override { return new ug_clipper(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

private:
    void process_stream(int32_t o, int32_t n);
    void process_static(int32_t o, int32_t n);

    float* input = nullptr;
    float* hiLimit = nullptr;
    float* loLimit = nullptr;
    float* output = nullptr;
};

class ug_comparator : public ug_base
{
public:
    enum Pin
    {
        PN_A = 0,
        PN_B,
        PN_OUTPUT,
        PN_HI_OUT,
        PN_LO_OUT,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];

    ug_base* Create() override { return new ug_comparator(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    // Volts, as the pins carry them.
    float hiOutVal = 5.0f;
    float loOutVal = -5.0f;

private:
    void process_a_fixed(int32_t o, int32_t n);
    void process_b_fixed(int32_t o, int32_t n);
    void process_both(int32_t o, int32_t n);
    void process_static(int32_t o, int32_t n);

    float* inputA = nullptr;
    float* inputB = nullptr;
    float* output = nullptr;
};

} // namespace qx
