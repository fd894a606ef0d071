// "Ceil" and "Floor": whole volts, from the input biased up by 0.0000006 V and
// truncated in single precision, so whole-volt inputs below 16 V floor to
// themselves and ceil to the next volt. The truncation saturates at the
// int32 range and NaN gives 0, where a plain cast would be undefined.
#include <cstdint>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/synth/ug_generic_1_1.h"

namespace qx {

namespace {
constexpr float kTwo31 = 2147483648.0f;

// v truncated toward zero, held to the int32 range, as a float.
inline float Truncated(float v)
{
    if (v >= kTwo31)
        return kTwo31; // INT32_MAX rounds to 2^31 as a float
    if (v < -kTwo31)
        return -kTwo31;
    return (float)(int32_t)v;
}

template <bool Up> inline float WholeVolts(float x)
{
    const float v = x * 10.0f + 6.0e-7f;
    if (v != v)
        return 0.0f;
    float t = Truncated(v);
    if (Up ? !(v < 0.0f) : v < 0.0f)
        t += Up ? 1.0f : -1.0f;
    return t * 0.1f;
}

template <bool Up> class ug_math_round : public ug_generic_1_1
{
public:
    ug_base* Create() override { return new ug_math_round<Up>(); }
    void sub_process(int32_t o, int32_t n) override
    {
        const float* __restrict x = in + o;
        float* __restrict y = out + o;
        for (int32_t i = 0; i < n; ++i)
            y[i] = WholeVolts<Up>(x[i]);
    }
};
} // namespace

class ug_math_ceil : public ug_math_round<true>
{
public:
    ug_base* Create() override { return new ug_math_ceil(); }
};

class ug_math_floor : public ug_math_round<false>
{
public:
    ug_base* Create() override { return new ug_math_floor(); }
};

namespace {
const bool registered =
    InternalModules::Register(L"Ceil", [] { return static_cast<ug_base*>(new ug_math_ceil()); }) &&
    InternalModules::Register(L"Floor", [] { return static_cast<ug_base*>(new ug_math_floor()); });
} // namespace

} // namespace qx
