#pragma once
// "SV Filter": a two-integrator state-variable filter with low-pass,
// high-pass, band-pass and band-reject outputs at once. The cut-off
// coefficient is capped by a resonance-dependent limit that keeps the
// recursion stable. Shared tables: "ug_filter_sv Cutoff" (per sample rate)
// and "ug_filter_sv Resonance Limit".
#include <cstdint>

#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/shared_lookup.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_filter_sv : public ug_base
{
public:
    enum Pin
    {
        PN_SIGNAL = 0,
        PN_PITCH,
        PN_RESONANCE,
        PN_LOW_PASS,
        PN_HI_PASS,
        PN_BAND_PASS,
        PN_BAND_REJECT,
        PN_FREQ_SCALE,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];
    static constexpr int32_t kTableSize = 514; // entries 0..513, read with n = 512
    static constexpr float kUnset = 1234567.875f;

    ug_base* Create() override { return new ug_filter_sv(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    // The static cut-off coefficient for pitch p, capped by the present limit.
    float CalcCutoff(float p) const;
    // The resonance as the filter uses it: 0..0.9992, NaN as 0.
    static float ClampResonance(float r);
    // The table fills, exposed for the tests.
    static float CutoffEntry(int32_t i, float sampleRate);
    static float ResonanceLimitEntry(int32_t i);

    float B = 0.0f; // band-pass state
    float L = 0.0f; // low-pass state
    float limit = kUnset;
    int16_t freqScale = 0;
    bool lowPassOnly = false;
    bool highPassOnly = false;
    float F = kUnset;
    float Q = kUnset;
    bool atRest = true;

private:
    template <bool ModPitch, bool ModRes> void process_full(int32_t o, int32_t n);
    void process_lp_fixed(int32_t o, int32_t n);
    void process_lp_modulated(int32_t o, int32_t n);
    void process_hp_fixed(int32_t o, int32_t n);
    void process_static(int32_t o, int32_t n);
    // The three fixed routines above for several clones at once (see
    // ug_base::BatchFn); Form is one of the Fixed values.
    enum Fixed
    {
        kFixedFull,
        kFixedLowPass,
        kFixedHighPass
    };
    template <int Form>
    static void process_fixed_together(ug_base* const* m, int32_t count, int32_t o, int32_t n);
    template <int Form, int W> static void FixedInterleaved(ug_base* const* m, int32_t o, int32_t n);
    // process_full with moving coefficients and process_lp_modulated likewise.
    template <bool ModPitch, bool ModRes>
    static void process_full_together(ug_base* const* m, int32_t count, int32_t o, int32_t n);
    template <bool ModPitch, bool ModRes, int W>
    static void FullInterleaved(ug_base* const* m, int32_t o, int32_t n);
    static void process_lp_modulated_together(ug_base* const* m, int32_t count, int32_t o, int32_t n);
    template <int W> static void LpModulatedInterleaved(ug_base* const* m, int32_t o, int32_t n);
    // Made without buffers or tables (nothing gave the plugs storage): silence.
    void process_silent(int32_t o, int32_t n);
    bool canRun() const;
    void InitState();
    void CheckState();
    void Check(bool outputsLive);
    bool TrySettle(bool outputsLive);
    void UpdateCoefficients();
    void ChooseProcess();
    // A state gone non-finite is cleared at the end of every slice.
    void ClearNonFinite();

    LookupTable* cutoffTable = nullptr;
    LookupTable* limitTable = nullptr;
    const float* cutoff = nullptr;
    const float* limits = nullptr;
    float sampleRate = 44100.0f;
    float* signal = nullptr;
    float* pitch = nullptr;
    float* resonance = nullptr;
    float* lowPass = nullptr;
    float* hiPass = nullptr;
    float* bandPass = nullptr;
    float* bandReject = nullptr;
};

} // namespace qx
