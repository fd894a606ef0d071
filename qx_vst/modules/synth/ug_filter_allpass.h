#pragma once
// "All Pass": a second-order all-pass whose centre frequency follows
// "Pitch" and whose bandwidth follows "Resonance". Its poles sit at radius
// exp(-pi e c) and angle 2 pi e (e the frequency over the sample rate, c
// from the resonance), read from two shared tables in the usual case.
#include <cstdint>

#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/shared_lookup.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_filter_allpass : public ug_base
{
public:
    enum Pin
    {
        PN_SIGNAL = 0,
        PN_PITCH,
        PN_RESONANCE,
        PN_OUTPUT,
        PN_FREQ_SCALE,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];
    static constexpr int32_t kTableEntries = 514;

    ug_base* Create() override { return new ug_filter_allpass(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    // Sets a1 and a2 for a pitch and a resonance (1.0 = 10 V).
    void CalcCoefficients(float pitch, float resonance);
    bool isAtRest() const { return atRest; }

    float w1 = 0.0f, w2 = 0.0f;
    float a1 = 0.0f, a2 = 0.0f;

private:
    void Coefficients(float pitch, float resonance, float& c1, float& c2) const;
    void ClearIfNotFinite();
    void CheckState();

    void process_modulated(int32_t o, int32_t n);
    void process_fixed(int32_t o, int32_t n);
    void process_static(int32_t o, int32_t n);
    // process_fixed for several clones at once (see ug_base::BatchFn).
    static void process_fixed_together(ug_base* const* m, int32_t count, int32_t o, int32_t n);
    template <int W> static void FixedInterleaved(ug_base* const* m, int32_t o, int32_t n);

    int16_t freqScale = 0;
    LookupTable* tableA = nullptr;
    LookupTable* tableB = nullptr;
    const float* curveA = nullptr;
    const float* curveB = nullptr;
    float* signal = nullptr;
    float* pitch = nullptr;
    float* resonance = nullptr;
    float* output = nullptr;
    bool atRest = true;
    bool checkPosted = false; // one state check in flight at most
};

} // namespace qx
