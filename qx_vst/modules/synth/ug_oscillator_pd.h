#pragma once
// "Phase Dist Osc": one cosine cycle read through a piecewise-linear phase
// map whose breakpoints move with "Modulation Depth" (saw, square, pulse and
// similar shapes), or, for the three resonant waves, a multiplied phase faded
// by a window. Two wave selectors alternate cycle by cycle; a slow DC blocker
// follows. Above the cosine table's ceiling the output is zero.
#include <cstdint>

#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/modules/synth/wave_tables.h"

namespace qx {

class ug_oscillator_pd : public ug_base
{
public:
    enum Wave : int16_t
    {
        WV_NONE = -1, // Wave2 only
        WV_SAW = 0,
        WV_SQUARE,
        WV_PULSE,
        WV_DBL_SINE,
        WV_SAW_PULSE,
        WV_RESO1,
        WV_RESO2,
        WV_RESO3,
        WV_COUNT
    };
    enum Pin
    {
        PN_PITCH = 0,
        PN_DEPTH,
        PN_OUT,
        PN_WAVE1,
        PN_WAVE2,
        PN_FREQ_SCALE,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];

    // x at depth D is x0 + slope x D; resonant waves keep x = x0 and hold
    // their window value in the slope column.
    struct Breakpoint
    {
        float x0, y, slope;
    };
    static constexpr int32_t kMaxPerWave = 6;
    static constexpr int32_t kMaxBreakpoints = 2 * kMaxPerWave;
    static constexpr float kMaxDepth = 0.97f;
    // The breakpoint set of a wave (a value outside the list gives Saw).
    static const Breakpoint* SetOf(int32_t wave, int32_t& count, bool& resonant);

    ug_base* Create() override { return new ug_oscillator_pd(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void close() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    void BuildBreakpoints();
    float dcCoefficient() const { return k; }
    uint32_t ceiling() const { return cosineCeiling; }
    bool isTooHigh() const { return tooHigh; }
    uint32_t getPhase() const { return phase; }
    uint32_t getIncrement() const { return increment; }
    float dcEstimate() const { return dc; }
    int32_t currentSlot() const { return slot; }
    int32_t breakpointCount() const { return count; }

    // --- pin variables ---
    float* pitchBuf = nullptr;
    float* depthBuf = nullptr;
    float* outBuf = nullptr;
    int16_t wave1 = WV_SAW;
    int16_t wave2 = WV_SAW;
    int16_t freqScale = 0;

private:
    uint32_t Increment(float pitch) const
    {
        return pitchTable ? PitchToIncrement(pitchTable, pitch, freqScale, sampleRate) : 0u;
    }
    void ChooseProcess();
    template <bool PitchRuns> void process_wave(int32_t o, int32_t n);
    void process_silent(int32_t o, int32_t n);

    uint32_t phase = 0;
    uint32_t increment = 0;
    float sampleRate = 44100.0f;
    LookupTable* pitchLookup = nullptr;
    const uint32_t* pitchTable = nullptr;
    WaveTableSet cosineSet;
    const float* cosine = nullptr; // the cosine table's samples
    uint32_t cosineCeiling = 0;
    bool tooHigh = false;

    Breakpoint bp[kMaxBreakpoints] = {};
    int32_t count = 0;
    int32_t first[2] = {0, 0}; // slot starts; slot 1's is 0 when Wave2 is None
    int32_t last[2] = {0, 0};  // index of each slot's final breakpoint
    bool resonant[2] = {false, false};
    int32_t slot = 0;
    int32_t index = 0; // where the breakpoint search starts

    float k = 0.0f; // DC blocker
    float dc = 0.0f;
};

} // namespace qx
