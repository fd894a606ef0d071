// "Rectifier": the sign bit cleared (-0.0 becomes +0.0; NaN payloads kept).
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/synth/bits.h"
#include "qx_vst/modules/synth/ug_generic_1_1.h"

namespace qx {

class ug_rectifier : public ug_generic_1_1
{
public:
    ug_base* Create() override { return new ug_rectifier(); }
    // Handles samples o to o + n - 1. Masking bit 31 leaves exponent and mantissa alone: -0.5 is
    // 0xBF000000 and becomes 0x3F000000, which is 0.5.
    void sub_process(int32_t o, int32_t n) override
    {
        for (int32_t i = o; i < o + n; ++i)
            out[i] = fromBits(toBits(in[i]) & 0x7FFFFFFFu);
    }
};

namespace {
const bool registered =
    InternalModules::Register(L"Rectifier", [] { return static_cast<ug_base*>(new ug_rectifier()); });
} // namespace

} // namespace qx
