#pragma once
// "VCA": Signal x gain, the gain set by the Volume voltage through one of four
// response curves. The three curve tables are shared by the whole process;
// the pan module reads "db Curve" as well.
#include <cstdint>

#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/shared_lookup.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

// The "db Curve" rule for one control value (1.0 = 10 V = 0 dB).
double DecibelCurveGain(double x);
// Find or make and fill the shared 1202-entry curves (400 entries per 10 V).
void CreateDbCurve(ug_base* module, LookupTable** table);
void CreateDbCurveOld(ug_base* module, LookupTable** table);
void CreateTruncExpCurve(ug_base* module, LookupTable** table);
// The interpolated read of a curve at a streaming control value.
inline float CurveLookup(const float* e, float volume)
{
    const float p = volume * 400.0f;
    if (!(p >= 0.0f)) // negative and NaN; -0.0 reads entry 0 as well
        return e[0];
    if (p >= 1200.0f)
        return e[1200];
    const int32_t i = (int32_t)p;
    return e[i] + (e[i + 1] - e[i]) * (p - (float)i);
}

class ug_vca : public ug_base
{
public:
    enum Curve : int16_t
    {
        DECIBEL_OLD = 0,
        EXPONENTIAL = 1,
        LINEAR = 2,
        DECIBEL = 3,
    };
    enum Pin
    {
        PN_SIGNAL = 0,
        PN_VOLUME,
        PN_OUTPUT,
        PN_CURVE,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];

    ug_base* Create() override { return new ug_vca(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;
    bool hasPolyphonicInput() const override;

    float CalcGain(float x) const;

    float gain = 0.0f;
    int16_t responseCurve = EXPONENTIAL;

private:
    void process_fixed_gain(int32_t o, int32_t n);
    void process_linear(int32_t o, int32_t n);
    void process_curve(int32_t o, int32_t n);
    void process_static(int32_t o, int32_t n);

    LookupTable* expCurve = nullptr;
    LookupTable* dbCurveOld = nullptr;
    LookupTable* dbCurve = nullptr;
    const float* curve = nullptr;
    float* signal = nullptr;
    float* volume = nullptr;
    float* output = nullptr;
};

} // namespace qx
