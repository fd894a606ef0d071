// "Level Adj" and "Ring Modulator": one class under two ids, the product
// normalised to 10 V (5 V x 2 V = 1 V).
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/control/ug_math_base.h"

namespace qx {

class ug_multiplier : public ug_math_base
{
public:
    static const InternalPin kPins[PN_COUNT];

    // The base gets the pin table, and bindRoutines is given this class as its type, so the three
    // routines below belong together: each must give the same product, differing only in which
    // input it treats as constant.
    ug_multiplier() : ug_math_base(kPins, true) { bindRoutines<ug_multiplier>(); }
    ug_base* Create() override { return new ug_multiplier(); }

    // Samples hold volts divided by 10, so a plain product is already normalised: 5 V and 2 V are
    // 0.5 and 0.2, giving 0.1, which is 1 V. A further division by 10 would be wrong.
    void sub_process(int32_t o, int32_t n) override
    {
        const float* __restrict a = input1 + o;
        const float* __restrict b = input2 + o;
        float* __restrict y = output + o;
        for (int32_t i = 0; i < n; ++i)
            y[i] = a[i] * b[i];
    }
    void sub_process_in2_static(int32_t o, int32_t n) override
    {
        const float* __restrict a = input1 + o;
        float* __restrict y = output + o;
        // One read at the block's first sample stands for all n, which holds only while input 2
        // stays constant over the block.
        const float k = input2[o];
        for (int32_t i = 0; i < n; ++i)
            y[i] = a[i] * k;
    }
    void sub_process_in1_static(int32_t o, int32_t n) override
    {
        const float* __restrict b = input2 + o;
        float* __restrict y = output + o;
        const float k = input1[o];
        for (int32_t i = 0; i < n; ++i)
            y[i] = k * b[i];
    }
};

const InternalPin ug_multiplier::kPins[PN_COUNT] = {
    {L"Input 1", DR_IN, DT_FSAMPLE, L"8", L"", IO_LINEAR_INPUT,
     L"The 2 inputs are Multiplied. Then 'normalised' eg 5V multiplied by 2 V = 1V, (5 * 2 ) / 10 "},
    {L"Input 2", DR_IN, DT_FSAMPLE, L"8", L"", IO_LINEAR_INPUT, L""},
    {L"Output", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L""},
};

namespace {
ug_base* Make() { return new ug_multiplier(); }
// The second id is registered only if the first registration returned true.
const bool registered =
    InternalModules::Register(L"Level Adj", &Make) && InternalModules::Register(L"Ring Modulator", &Make);
} // namespace

} // namespace qx
