#include "qx_vst/modules/synth/ug_voice_mute.h"

#include "qx_vst/modules/pin_list.h"

#include "qx_vst/engine/graph/internal_modules.h"

#include <algorithm>

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"QX Voice Mute", [] { return static_cast<ug_base*>(new ug_voice_mute()); });
} // namespace

void ug_voice_mute::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &in);
    // Fed per voice by the voice list through the patch-parameter setter.
    AddPlug(DR_IN, DT_FLOAT, &active)->flags |= PF_HOST_CONTROL;
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out);
    AddPlug(DR_IN, DT_FLOAT, &activeAtStart);
}

namespace {
const InternalPin kPins[] = {
    {L"Signal In", DR_IN, DT_FSAMPLE, L"0", L"", 0, L""},
    // The voice's activity, sent by the voice list.
    {L"Voice/Active", DR_IN, DT_FLOAT, L"", L"", IO_PRIVATE | IO_HOST_CONTROL | IO_POLYPHONIC, L""},
    {L"Signal Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
    {L"Active At Start", DR_IN, DT_FLOAT, L"0", L"", IO_PRIVATE, L""},
};
} // namespace

void ug_voice_mute::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Buffer(&in), Value(&active), Buffer(&out), Value(&activeAtStart)});
}

void ug_voice_mute::OnPlugStateChange(int64_t t, UPlug* p, int32_t)
{
    if (p == plugs[1])
        activitySeen = true;
    if (passing() && plugs[0]->state == ST_RUN)
    {
        setSubProcess<&ug_voice_mute::process_pass>();
        plugs[2]->TransmitState(t, ST_RUN);
    }
    else
    {
        ResetStaticCount();
        setSubProcess<&ug_voice_mute::process_static>();
        plugs[2]->TransmitState(t, ST_STATIC);
    }
}

void ug_voice_mute::process_pass(int32_t o, int32_t n) { std::copy(in + o, in + o + n, out + o); }

void ug_voice_mute::process_static(int32_t o, int32_t n)
{
    const float v = passing() && in ? in[o] : 0.0f;
    std::fill(out + o, out + o + n, v);
    staticCount -= n;
    if (staticCount <= 0)
        setIdle();
}

} // namespace qx
