// "IO Mod": a container's connection point to the modules outside it. Its
// plugs are added as it is wired; it sends its changed outputs when it opens.
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

class ug_io_mod : public ug_base
{
public:
    ug_io_mod() { flags |= UGF_NO_POLYPHONY | 0x1; }
    ug_base* Create() override { return new ug_io_mod(); }
    // One spare pin; its copies are the plugs.
    void getPinList(std::vector<InterfaceObject*>& pins) override
    {
        static const InternalPin kPins[] = {
            {L"Spare", DR_IN, DT_FSAMPLE, L"0", L"",
             IO_AUTORENAME | IO_AUTODUPLICATE | IO_VARIABLE_COUNT | IO_CONTAINER_PLUG,
             L"Connection to modules outside (at higher level of structure)"},
        };
        AppendPins(pins, kPins);
    }
    void open() override
    {
        ug_base::open();
        setIdle();
        AddEvent(new EngineEvent(clock, UET_UI_NOTIFY, 1));
    }
};

namespace {
const bool registered =
    InternalModules::Register(L"IO Mod", [] { return static_cast<ug_base*>(new ug_io_mod()); });
} // namespace

} // namespace qx
