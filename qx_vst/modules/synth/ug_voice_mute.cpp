#include "qx_vst/modules/synth/ug_voice_mute.h"

#include "qx_vst/engine/internal_modules.h"

#include <algorithm>

namespace qx {

namespace {
const bool registered = InternalModules::Register(L"QX Voice Mute", [] {
    return static_cast<ug_base*>(new ug_voice_mute());
});
} // namespace

void ug_voice_mute::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &in);
    AddPlug(DR_IN, DT_FLOAT, &active);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out);
    AddPlug(DR_IN, DT_FLOAT, &activeAtStart);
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
