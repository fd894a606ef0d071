/*
 * Drives a one-input, one-output module whose arithmetic lives in sub_process: it runs
 * continuously while the input runs, and through process_static's countdown to sleep once the
 * input is static.
 */
#include "qx_vst/modules/synth/ug_generic_1_1.h"

#include "qx_vst/modules/pin_list.h"
#include "qx_vst/modules/silent_block.h"

namespace qx {

void ug_generic_1_1::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &in);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out);
}

namespace {
const InternalPin kPins[] = {
    {L"Signal in", DR_IN, DT_FSAMPLE, L"0", L"", IO_AUDIO_RATE_INPUT, L""},
    {L"Signal Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
};
} // namespace

void ug_generic_1_1::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Buffer(&in), Buffer(&out)});
}

void ug_generic_1_1::open()
{
    setSubProcess(&subProcessTrampoline);
    ug_base::open();
    if (!in)
    {
        // Nothing drives the input: its zeros are transformed once, then the module sleeps.
        in = SilentBlock(*this);
        setSubProcess<&ug_generic_1_1::process_static>();
    }
}

void ug_generic_1_1::OnPlugStateChange(int64_t t, UPlug* plug, int32_t state)
{
    // The output takes on the input's state, as a static input is treated as giving a static
    // output.
    plugs[1]->TransmitState(t, state);
    (void)plug;
    if (state == ST_RUN)
        setSubProcess(&subProcessTrampoline);
    else
    {
        // Restarted on each static change, so the new value is processed for a full count before
        // sleep.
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
