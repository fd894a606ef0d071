#pragma once
// "Moog Filter": a four-pole resonant low-pass built as four one-pole stages
// in cascade, a cubic soft limit on the last one and negative feedback from
// it to the input. Cut-off from "Pitch" in either pitch scale, feedback from
// "Resonance". The cut-off coefficients come from two tables shared by the
// whole process (one pair per sample rate). Goes to rest once its output
// has become constant.
#include <cstdint>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/shared_lookup.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_filter_biquad : public ug_base
{
public:
    enum Pin
    {
        PN_SIGNAL = 0,
        PN_PITCH,
        PN_RESONANCE,
        PN_OUTPUT,
        PN_MODE,
        PN_BOOST_CUT,
        PN_FREQ_SCALE,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];
    static constexpr int32_t kTableEntries = 514;

    ug_base* Create() override { return new ug_filter_biquad(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    // Sets p, k, scale and r for a pitch and a resonance (signal units).
    void CalcCoefficients(float pitch, float resonance);
    // Fills the two shared tables for sample rate fs (entries 0..513).
    static void FillTables(float fs, float* scaleTable, float* kpTable);

    int16_t freqScale = 0;
    float r = 0.0f;
    float x1 = 0.0f;
    float p = 0.0f;
    float k = 0.0f;
    float y1 = 0.0f, y1old = 0.0f, y2 = 0.0f, y2old = 0.0f, y3 = 0.0f, y3old = 0.0f, y4 = 0.0f;
    float scale = 0.0f;
    bool atRest = true;

private:
    void process_modulated(int32_t o, int32_t n);
    void process_fixed(int32_t o, int32_t n);
    // process_fixed for several clones at once (see ug_base::BatchFn).
    static void process_fixed_together(ug_base* const* m, int32_t count, int32_t o, int32_t n);
    template <int W> static void FixedInterleaved(ug_base* const* m, int32_t o, int32_t n);
    // process_modulated likewise.
    static void process_modulated_together(ug_base* const* m, int32_t count, int32_t o, int32_t n);
    template <int W> static void ModulatedInterleaved(ug_base* const* m, int32_t o, int32_t n);
    // Made without input blocks (nothing gave the inputs storage): silence.
    void process_silent(int32_t o, int32_t n);
    bool hasInputs() const { return signal && pitch && resonance && output; }
    void CheckState();
    void ClearState();
    // A state gone non-finite is cleared at the end of the slice it went so.
    void ClearIfNotFinite();

    LookupTable* scaleTable = nullptr;
    LookupTable* kpTable = nullptr;
    const float* scaleEntries = nullptr;
    const float* kpEntries = nullptr;
    float sampleRate = 44100.0f;
    float* signal = nullptr;
    float* pitch = nullptr;
    float* resonance = nullptr;
    float* output = nullptr;
    // Declared pins the filter never reads.
    int16_t unusedMode = 0;
    float* unusedBoostCut = nullptr;
};

} // namespace qx
