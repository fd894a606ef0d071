// "Denormal Cleaner": zeroes exactly the samples whose bits 30..20 are clear.
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/synth/bits.h"
#include "qx_vst/modules/synth/ug_generic_1_1.h"

namespace qx {

class ug_denormal_stop : public ug_generic_1_1
{
public:
    ug_base* Create() override { return new ug_denormal_stop(); }
    void sub_process(int32_t o, int32_t n) override
    {
        for (int32_t i = o; i < o + n; ++i)
            out[i] = (toBits(in[i]) & 0x7FF00000u) != 0 ? in[i] : 0.0f;
    }
};

namespace {
const bool registered = InternalModules::Register(
    L"Denormal Cleaner", [] { return static_cast<ug_base*>(new ug_denormal_stop()); });
} // namespace

} // namespace qx
