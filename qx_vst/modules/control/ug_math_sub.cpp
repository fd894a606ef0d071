// "Subtract": V1 - V2.
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/control/ug_math_base.h"

namespace qx {

// Subtracts two signals sample by sample, with a separate loop for each case where one input holds
// still. The static loops read the held input once, at the start of the span, so its value must
// stay the same for all n samples.
class ug_math_sub : public ug_math_base
{
public:
    static const InternalPin kPins[PN_COUNT];

    ug_math_sub() : ug_math_base(kPins, false) { bindRoutines<ug_math_sub>(); }
    ug_base* Create() override { return new ug_math_sub(); }

    void sub_process(int32_t o, int32_t n) override
    {
        const float* __restrict a = input1 + o;
        const float* __restrict b = input2 + o;
        // __restrict promises that the output overlaps neither input, so samples may be loaded and
        // stored in groups; running this in place would break that promise.
        float* __restrict y = output + o;
        for (int32_t i = 0; i < n; ++i)
            y[i] = a[i] - b[i];
    }
    void sub_process_in2_static(int32_t o, int32_t n) override
    {
        const float* __restrict a = input1 + o;
        float* __restrict y = output + o;
        const float k = input2[o];
        for (int32_t i = 0; i < n; ++i)
            y[i] = a[i] - k;
    }
    void sub_process_in1_static(int32_t o, int32_t n) override
    {
        const float* __restrict b = input2 + o;
        float* __restrict y = output + o;
        // Order matters here: a held 5 and a streaming 3 give 2, where the swapped form would give
        // -2.
        const float k = input1[o];
        for (int32_t i = 0; i < n; ++i)
            y[i] = k - b[i];
    }
};

const InternalPin ug_math_sub::kPins[PN_COUNT] = {
    {L"Input 1", DR_IN, DT_FSAMPLE, L"8", L"", IO_AUDIO_RATE_INPUT, L"Input 2 is Subtracted from Input 1"},
    {L"Input 2", DR_IN, DT_FSAMPLE, L"8", L"", IO_AUDIO_RATE_INPUT, L""},
    {L"Output", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L""},
};

namespace {
const bool registered =
    InternalModules::Register(L"Subtract", [] { return static_cast<ug_base*>(new ug_math_sub()); });
} // namespace

} // namespace qx
