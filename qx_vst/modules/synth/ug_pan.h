#pragma once
// "Pan": one input over a left and a right output under a pan voltage, with
// a volume through "db Curve" and three fade laws. Its fade-law machinery,
// the two shared equal-power tables and its gains are the base of "X-Mix".
#include <cstdint>

#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/shared_lookup.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

// The fade-law tables hold 512 steps per unit and one entry past 1.0.
constexpr int32_t kPanCurveSteps = 512;
constexpr int32_t kPanCurveEntries = 514;

// Position in the pan law's own units: 0.5 - control, held to 0..1 (NaN 0).
inline float PanPosition(float control)
{
    const float a = 0.5f - control;
    if (!(a > 0.0f))
        return 0.0f;
    return a < 1.0f ? a : 1.0f;
}

// A fade-law table read at u, which lies in 0..1.
inline float PanCurve(const float* t, float u)
{
    const float x = (float)kPanCurveSteps * u;
    const int32_t j = (int32_t)x;
    return t[j] + (t[j + 1] - t[j]) * (x - (float)j);
}

class ug_pan : public ug_base
{
public:
    enum FadeLaw : int16_t
    {
        EQUAL_INTENSITY = 0,
        EQUAL_POWER = 1,
        SQR_ROOT = 2,
    };
    enum Pin
    {
        PN_INPUT = 0,
        PN_PAN,
        PN_LEFT,
        PN_RIGHT,
        PN_VOLUME,
        PN_FADE_LAW,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];

    ug_base* Create() override { return new ug_pan(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;
    // Plug 0 and plug 1 or 4, whatever a derived class puts there.
    bool hasPolyphonicInput() const override;

    // Finds or makes and fills "Equal Power Curve" and "Sin Equal Power Curve".
    void CreatePanCurves(LookupTable** equalPower, LookupTable** sinEqualPower);
    void SelectFadeLawTable();
    // Left and right gain for a position control (1.0 = 10 V) under the law.
    void CalcGains(float position);
    // The "db Curve" factor of a volume control.
    float VolumeFactor(float volume) const;

    float getLeftGain() const { return leftGain; }
    float getRightGain() const { return rightGain; }

    int16_t fadeLaw = EQUAL_POWER;

protected:
    const float* lawTable = nullptr; // entries of the table the fade law reads
    LookupTable* sinEqualPowerCurve = nullptr;
    LookupTable* equalPowerCurve = nullptr;
    LookupTable* dbCurve = nullptr;
    // X-Mix reads these as gain B and gain A.
    float leftGain = 0.0f;
    float rightGain = 0.0f;
    float volumeFactor = 0.0f; // of the last static Volume
    float* input = nullptr;    // X-Mix: "Input A"
    float* pan = nullptr;      // X-Mix: "Mix"
    float* leftOut = nullptr;  // X-Mix: "Signal Out"
    float* rightOut = nullptr;
    float* volume = nullptr;

private:
    // A static volume's factor is read once, when its state arrives.
    template <bool VolumeStreams> void process_linear(int32_t o, int32_t n);
    template <bool VolumeStreams> void process_curve(int32_t o, int32_t n);
    void process_fixed_gains(int32_t o, int32_t n);
    void process_static(int32_t o, int32_t n);
};

} // namespace qx
