// "Fixed Values": constant outputs whose defaults are their voltages; sent
// once at open, never processed.
#include "qx_vst/engine/internal_modules.h"
#include "qx_vst/engine/ug_base.h"

namespace qx {

class ug_fixed_values : public ug_base
{
public:
    ug_base* Create() override { return new ug_fixed_values(); }
    void open() override
    {
        ug_base::open();
        setIdle();
        for (UPlug* p : plugs)
        {
            if (p->datatype == DT_FSAMPLE)
                p->TransmitState(clock, ST_STATIC);
            else
                TransmitPinValue(clock, p);
        }
    }
};

namespace {
const bool registered = InternalModules::Register(
    L"Fixed Values", [] { return static_cast<ug_base*>(new ug_fixed_values()); });
} // namespace

} // namespace qx
