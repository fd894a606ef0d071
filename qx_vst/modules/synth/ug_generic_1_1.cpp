#include "qx_vst/modules/synth/ug_generic_1_1.h"

namespace qx {

void ug_generic_1_1::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &in);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out);
}

void ug_generic_1_1::open()
{
    setSubProcess(&subProcessTrampoline);
    ug_base::open();
}

void ug_generic_1_1::OnPlugStateChange(int64_t t, UPlug* plug, int32_t state)
{
    plugs[1]->TransmitState(t, state);
    (void)plug;
    if (state == ST_RUN)
        setSubProcess(&subProcessTrampoline);
    else
    {
        ResetStaticCount();
        setSubProcess<&ug_generic_1_1::process_static>();
    }
}

void ug_generic_1_1::process_static(int32_t o, int32_t n)
{
    sub_process(o, n);
    staticCount -= n;
    if (staticCount <= 0)
        setIdle();
}

} // namespace qx
