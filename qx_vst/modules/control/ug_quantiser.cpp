// "Quantiser": the signal rounded to the nearest multiple of the step (a
// value halfway between goes up). Steps not above 1e-9 (NaN included) are
// 1e-9.
#include <cmath>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/control/ug_math_base.h"

namespace qx {

namespace {
// Keeps the divisions below away from a zero or negative step. NaN fails the comparison and so
// takes the fallback.
inline float Step(float s) { return s > 1e-9f ? s : 1e-9f; }
inline float Quantise(float x, float s)
{
    const float step = Step(s);
    return std::floor((x + 0.5f * step) / step) * step;
}
} // namespace

class ug_quantiser : public ug_math_base
{
public:
    static const InternalPin kPins[PN_COUNT];

    ug_quantiser() : ug_math_base(kPins, false) { bindRoutines<ug_quantiser>(); }
    ug_base* Create() override { return new ug_quantiser(); }

    // Both inputs vary, so the step is checked for every sample. The __restrict pointers promise
    // that the output does not overlap the inputs.
    void sub_process(int32_t o, int32_t n) override
    {
        const float* __restrict a = input1 + o;
        const float* __restrict b = input2 + o;
        float* __restrict y = output + o;
        for (int32_t i = 0; i < n; ++i)
            y[i] = Quantise(a[i], b[i]);
    }
    // With a still step, the first sample's value stands for the whole run, and the reciprocal
    // replaces a division per sample.
    void sub_process_in2_static(int32_t o, int32_t n) override
    {
        const float* __restrict a = input1 + o;
        float* __restrict y = output + o;
        const float step = Step(input2[o]);
        const float half = step * 0.5f;
        const float r = 1.0f / step;
        for (int32_t i = 0; i < n; ++i)
            y[i] = std::floor((a[i] + half) * r) * step;
    }
    // Only the signal is still here; each sample may bring another step, so the division stays in
    // the loop.
    void sub_process_in1_static(int32_t o, int32_t n) override
    {
        const float* __restrict b = input2 + o;
        float* __restrict y = output + o;
        const float x = input1[o];
        for (int32_t i = 0; i < n; ++i)
            y[i] = Quantise(x, b[i]);
    }
};

const InternalPin ug_quantiser::kPins[PN_COUNT] = {
    {L"Signal In", DR_IN, DT_FSAMPLE, L"0", L"", IO_AUDIO_RATE_INPUT, L""},
    {L"Step Size", DR_IN, DT_FSAMPLE, L"1", L"", IO_AUDIO_RATE_INPUT, L"Quantisation step size in Volts"},
    {L"Signal Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
};

namespace {
const bool registered =
    InternalModules::Register(L"Quantiser", [] { return static_cast<ug_base*>(new ug_quantiser()); });
} // namespace

} // namespace qx
