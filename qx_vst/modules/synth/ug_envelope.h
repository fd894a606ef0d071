#pragma once
// Segment envelopes: a list of segments, each moving the level towards a
// target at a rate; the sustain segment holds while the gate is high, the last
// one always heads for 0. Output = level x "Overall Level".
//
// Segment routines advance the module clock by the samples they write, so the
// gate, rate and level plugs are read at the right sample when a segment
// starts inside a slice; the process members put the clock back before they
// return, since the run loop advances it itself.
#include <cstdint>

#include "qx_vst/modules/synth/ug_control.h"

namespace qx {

class ug_envelope_base : public ug_control
{
public:
    static constexpr int32_t kMaxSegments = 8;
    using SegmentFn = void (ug_envelope_base::*)(int32_t offset, int32_t count);

    ug_envelope_base();

    void open() override;
    void Wake() override;
    virtual void StartSegment() = 0;
    virtual void NextSegment();

    void OnGate(float x);
    void ApplyGateNow();
    void process_plain(int32_t offset, int32_t count);
    void process_gate_scan(int32_t offset, int32_t count);
    // process_plain for several clones at once (see ug_base::BatchFn).
    static void process_plain_together(ug_base* const* m, int32_t count, int32_t offset, int32_t n);

    int16_t sustainSegment = 0;
    int16_t lastSegment = 7;
    int16_t currentSegment = 7;
    int16_t segmentCount = 8;
    int32_t samplesLeft = 0;
    float step = 0.0f;
    float level = 0.0f;
    float scaledStep = 0.0f;
    float scaledLevel = 0.0f;
    int32_t outputPlug = -1, gatePlug = -1, overallPlug = -1;
    SegmentFn segment;
    bool gateState = false;
    bool released = true;
    float overallLevel = 0.0f;
    float target = 0.0f;
    float* output = nullptr;
    float* overall = nullptr;
    float* gate = nullptr;
    float segmentLevel[kMaxSegments] = {};
    UPlug* ratePlug[kMaxSegments] = {};
    UPlug* levelPlug[kMaxSegments] = {};

protected:
    void setPlain();
    void setGateScan();
    bool gateScanning = false;

    // Segments both envelopes play: at rest, held at a fixed or a streaming
    // overall level, and a ramp scaled by either.
    void seg_idle(int32_t offset, int32_t count);
    void seg_static(int32_t offset, int32_t count);
    void seg_hold_overall_streaming(int32_t offset, int32_t count);
    void seg_ramp(int32_t offset, int32_t count);
    void seg_ramp_overall_streaming(int32_t offset, int32_t count);

private:
    void runSegments(int32_t offset, int32_t count);
    template <int W> static void RampInterleaved(ug_envelope_base* const* e, int32_t offset, int32_t n);
};

class ug_envelope : public ug_envelope_base
{
public:
    ug_envelope()
    {
        ignoreProgramChange = 1;
        setSegment(&ug_envelope::seg_idle);
    }
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;
    void StartSegment() override;
    float RateToStep(float rate) const;

    void seg_hold_level_streaming(int32_t offset, int32_t count);
    void seg_ramp_rate_streaming(int32_t offset, int32_t count);
    void seg_ramp_level_streaming(int32_t offset, int32_t count);

private:
    void setSegment(void (ug_envelope::*fn)(int32_t, int32_t)) { segment = static_cast<SegmentFn>(fn); }
    void Precompute();
    void EndRamp(int32_t i, float finalLevel, const float* ov);
};

} // namespace qx
