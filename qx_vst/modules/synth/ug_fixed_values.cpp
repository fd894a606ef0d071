// "Fixed Values": constant outputs whose defaults are their voltages; sent
// once at open, never processed.
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

class ug_fixed_values : public ug_base
{
public:
    ug_base* Create() override { return new ug_fixed_values(); }
    // One spare output; every copy is one more constant.
    void getPinList(std::vector<InterfaceObject*>& pins) override
    {
        static const InternalPin kPins[] = {
            {L"Spare Value", DR_OUT, DT_FSAMPLE, L"0", L"",
             IO_AUTORENAME | IO_AUTODUPLICATE | IO_FLAG_0x20 | IO_VARIABLE_COUNT, L"Pre-Set Voltage"},
        };
        AppendPins(pins, kPins);
    }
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
const bool registered =
    InternalModules::Register(L"Fixed Values", [] { return static_cast<ug_base*>(new ug_fixed_values()); });
} // namespace

} // namespace qx
