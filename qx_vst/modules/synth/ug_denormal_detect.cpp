// "Denormal Detector": 5.0 where bits 30..20 are clear and bits 19..0 are not.
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/synth/bits.h"
#include "qx_vst/modules/synth/ug_generic_1_1.h"

namespace qx {

class ug_denormal_detect : public ug_generic_1_1
{
public:
    ug_base* Create() override { return new ug_denormal_detect(); }
    void sub_process(int32_t o, int32_t n) override
    {
        for (int32_t i = o; i < o + n; ++i)
        {
            // The sign bit is in neither mask, so +0 and -0 both give 0.0. The pattern 0x80000001
            // gives 5.0; 0x00100000 has bit 20 set and gives 0.0, as do infinities and NaNs, whose
            // exponent bits are set.
            const uint32_t b = toBits(in[i]);
            out[i] = ((b & 0x7FF00000u) == 0 && (b & 0x000FFFFFu) != 0) ? 5.0f : 0.0f;
        }
    }
};

namespace {
const bool registered = InternalModules::Register(
    L"Denormal Detector", [] { return static_cast<ug_base*>(new ug_denormal_detect()); });
} // namespace

} // namespace qx
