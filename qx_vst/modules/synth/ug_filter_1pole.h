#pragma once
// "1 Pole LP" and "1 Pole HP": a one-pole low-pass y := (y - x) g + x and its
// complement x - y, the cut-off from a pitch input in either pitch scale.
// The usual cut-off (1 V/octave, 0..10 V) is read from a shared table; the
// routine is chosen from the input states, and a settled filter writes a
// constant block, then sleeps.
#include <cstdint>

#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/shared_lookup.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_filter_1pole : public ug_base
{
public:
    enum Pin
    {
        PN_SIGNAL = 0,
        PN_PITCH,
        PN_OUTPUT,
        PN_FREQ_SCALE,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];
    static constexpr int32_t kTableEntries = 514;

    ug_filter_1pole() = default;

    ug_base* Create() override { return new ug_filter_1pole(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    // g for a pitch (1.0 = 10 V) in the present scale and sample rate.
    float CalcCoefficient(float pitch) const;
    bool isLowPass() const { return lowPass; }
    bool isAtRest() const { return atRest; }

    float y = 0.0f;
    float g = 0.0f;

protected:
    explicit ug_filter_1pole(bool lowPassFilter) : lowPass(lowPassFilter) {}

private:
    float FormulaCoefficient(float pitch) const;
    void ChooseProcess();
    void Settle(float b);
    void ClearIfNotFinite();
    void InitState();
    void CheckState();

    void process_lp_modulated(int32_t o, int32_t n);
    void process_hp_modulated(int32_t o, int32_t n);
    void process_lp(int32_t o, int32_t n);
    void process_hp(int32_t o, int32_t n);
    void process_lp_settling(int32_t o, int32_t n);
    void process_hp_settling(int32_t o, int32_t n);
    void process_static(int32_t o, int32_t n);
    template <bool HighPass> void RunModulated(int32_t o, int32_t n);
    // process_lp and process_hp for several clones at once (see ug_base::BatchFn).
    static void process_lp_together(ug_base* const* m, int32_t count, int32_t o, int32_t n);
    static void process_hp_together(ug_base* const* m, int32_t count, int32_t o, int32_t n);
    template <bool HighPass> static void RunTogether(ug_base* const* m, int32_t count, int32_t o, int32_t n);
    template <bool HighPass, int W> static void RunInterleaved(ug_base* const* m, int32_t o, int32_t n);
    template <int P> static void RunLowPassPairs(ug_base* const* m, int32_t o, int32_t n);

    LookupTable* table = nullptr;
    const float* curve = nullptr; // the table's entries once filled
    float* signal = nullptr;
    float* pitch = nullptr;
    float* output = nullptr;
    bool atRest = true;
    bool checkPosted = false; // one state check in flight at most
    int16_t freqScale = 0;
    bool lowPass = true;
};

class ug_filter_1pole_hp : public ug_filter_1pole
{
public:
    ug_filter_1pole_hp() : ug_filter_1pole(false) {}
    ug_base* Create() override { return new ug_filter_1pole_hp(); }
};

} // namespace qx
