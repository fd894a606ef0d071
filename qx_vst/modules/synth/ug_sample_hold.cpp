/*
 * Copies one input sample to a held value whenever the control input rises above zero, and repeats
 * that value on the output. ChooseProcess runs from open and after each state change, and decides
 * whether the module keeps running, runs out its static count or only writes silence. The edge
 * flag and held value carry over from block to block.
 */
#include "qx_vst/modules/synth/ug_sample_hold.h"

#include <algorithm>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"Sample and Hold", [] { return static_cast<ug_base*>(new ug_sample_hold()); });
} // namespace

const InternalPin ug_sample_hold::kPins[PN_COUNT] = {
    {L"Audio", DR_IN, DT_FSAMPLE, L"8", L"", IO_LINEAR_INPUT, L""},
    {L"Hold", DR_IN, DT_FSAMPLE, L"8", L"", IO_AUDIO_RATE_INPUT, L"Freezes input signal on leading edge"},
    {L"Output", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L""},
};

void ug_sample_hold::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &audio)->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT; // linear
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &hold);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &output);
}

void ug_sample_hold::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Buffer(&audio), Buffer(&hold), Buffer(&output)});
}

void ug_sample_hold::open()
{
    ug_base::open();
    ChooseProcess();
}

void ug_sample_hold::ChooseProcess()
{
    if (!audio || !hold || !output)
    {
        setSubProcess<&ug_sample_hold::process_silent>();
        return;
    }
    streaming = plugs[PN_AUDIO]->state == ST_RUN || plugs[PN_HOLD]->state == ST_RUN;
    // With both inputs static, process still writes the held value until the count runs out, and
    // only then sleeps.
    if (!streaming)
        ResetStaticCount();
    setSubProcess<&ug_sample_hold::process>();
}

void ug_sample_hold::OnPlugStateChange(int64_t t, UPlug* plug, int32_t state)
{
    // Only an edge of Hold changes the output.
    if (plug->index == PN_HOLD)
        plugs[PN_OUTPUT]->TransmitState(t, state);
    ChooseProcess();
}

void ug_sample_hold::process(int32_t o, int32_t n)
{
    bool e = edge;
    float h = held;
    for (int32_t i = o; i < o + n; ++i)
    {
        // With Hold at 0, 0, 0.5, 0.5 and Audio at 0.1, 0.2, 0.3, 0.4, a fresh module puts out 0,
        // 0, 0.3, 0.3. The falling edge only rearms the capture.
        const bool above = hold[i] > 0.0f; // NaN counts as low
        if (above != e)
        {
            e = above;
            if (above)
                h = audio[i];
        }
        output[i] = h;
    }
    edge = e;
    held = h;
    if (!streaming)
    {
        staticCount -= n;
        if (staticCount <= 0)
            setIdle();
    }
}

void ug_sample_hold::process_silent(int32_t o, int32_t n)
{
    // This routine is chosen when any of the three buffers is missing, so the output itself may be
    // null.
    if (output)
        std::fill(output + o, output + o + n, 0.0f);
    setIdle();
}

} // namespace qx
