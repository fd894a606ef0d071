#include "qx_vst/modules/synth/ug_voice_mute.h"

#include "qx_vst/modules/pin_list.h"

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/synth/ug_adder2.h"
#include "qx_vst/modules/synth/ug_voice_monitor.h"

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

namespace {
bool TakesHandOn(const UPlug* r)
{
    return dynamic_cast<ug_adder2*>(r->owner) && !dynamic_cast<ug_voice_monitor*>(r->owner);
}
} // namespace

void ug_voice_mute::open()
{
    ug_base::open();
    UPlug* output = plugs[2];
    USampBlock* own = output->getSampleBlock();
    receiversTakeHandOn = own != nullptr;
    bool anyAdder = false;
    for (PlugConnection* c : output->connections)
    {
        UPlug* r = c->to;
        if (handingOn && TakesHandOn(r)) // opened again: its own block first
            r->storage = reinterpret_cast<intptr_t>(own);
        if (dynamic_cast<ug_voice_monitor*>(r->owner))
            continue;
        anyAdder = true;
        if (!TakesHandOn(r) || r->value != &r->storage || r->storage != reinterpret_cast<intptr_t>(own))
            receiversTakeHandOn = false;
    }
    receiversTakeHandOn = receiversTakeHandOn && anyAdder;
    handingOn = false;
}

// The hand-over is decided for whole slices: everything that changes what
// the mute passes (its input's state, the voice's activity) comes as events
// from modules that ran before it, so at its turn it knows whether it will
// pass its input through the whole slice. Then the adders read the input's
// block and the copy is skipped; in any other slice its own block holds
// every sample, as without the hand-over, and the adders read that. An adder
// takes its inputs' buffers when an input's state changes, so each switch
// re-sends the output's streaming state to the adders at the slice start.
void ug_voice_mute::ProcessBlock(int32_t o, int32_t n)
{
    // Only an event can end a hand-over.
    if (handingOn && quietFor(n)) [[likely]]
    {
        clock += n;
        return;
    }
    const bool whole = receiversTakeHandOn && master && master->shortcuts && n > 0 && copying &&
                       quietFor(n) && plugs[0]->getSampleBlock();
    if (whole != handingOn)
        HandOn(whole);
    if (whole)
    {
        clock += n;
        return;
    }
    ug_base::ProcessBlock(o, n);
}

void ug_voice_mute::Suspend()
{
    // Its block must hold what it last passed, for adders that go on reading it.
    if (handingOn)
    {
        const USampBlock* in = plugs[0]->getSampleBlock();
        USampBlock* own = plugs[2]->getSampleBlock();
        std::copy(in->buffer, in->buffer + std::min(in->size, own->size), own->buffer);
        HandOn(false);
    }
    ug_base::Suspend();
}

void ug_voice_mute::HandOn(bool on)
{
    USampBlock* block = on ? plugs[0]->getSampleBlock() : plugs[2]->getSampleBlock();
    for (PlugConnection* c : plugs[2]->connections)
    {
        UPlug* r = c->to;
        if (!TakesHandOn(r))
            continue;
        r->storage = reinterpret_cast<intptr_t>(block);
        r->owner->AddEvent(new EngineEvent(clock, UET_EVENT_STREAMING_START, r->index));
    }
    handingOn = on;
}

void ug_voice_mute::OnPlugStateChange(int64_t t, UPlug* p, int32_t)
{
    if (p == plugs[1])
        activitySeen = true;
    copying = passing() && plugs[0]->state == ST_RUN;
    if (copying)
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
