#include "qx_vst/modules/synth/ug_voice_monitor.h"

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/graph/voice_list.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"VoiceMonitor", [] { return static_cast<ug_base*>(new ug_voice_monitor()); });

// A voice let go this recently still counts as held.
constexpr int64_t kReleaseGrace = 3;
} // namespace

ug_voice_monitor::ug_voice_monitor()
{
    // Runs after every other module of its container, so it sees the
    // voice's block complete.
    sortOrder = 0;
    standardProcessBlock = false;
}

ug_base* ug_voice_monitor::Clone()
{
    auto* c = static_cast<ug_voice_monitor*>(ug_base::Clone());
    // Clones are made while the newest voice of the container is filled;
    // the voice knows its monitor, to wake it when it is released.
    if (c && container && !container->voices.empty())
    {
        c->voice = container->voices.back();
        if (!c->voice->monitor)
            c->voice->monitor = c;
    }
    return c;
}

void ug_voice_monitor::open()
{
    ug_adder2::open();
    setSubProcess<&ug_base::process_nothing>();
    CountAsActive();
    phase = Watching;
    // Made when the graph is built, so it is there to take the suspend event.
    suspendTarget = container ? container->getPatchParameterSetter() : nullptr;
}

void ug_voice_monitor::CountAsActive()
{
    activity = 2;
    freshStart = true;
    quietCountdown = master ? master->getBlockSize() : 0;
}

void ug_voice_monitor::Wake()
{
    const bool wasSuspended = (flags & UGF_SUSPENDED) != 0;
    ug_base::Wake();
    if (wasSuspended)
    {
        CountAsActive();
        phase = Watching;
        // Suspended in its sleep: the voice's new note needs it watching.
        if (sleeping)
            Resume();
    }
}

// Nothing changes what the monitor does but what wakes it: an event on a
// watched input (streaming starts or stops), a new release time of its voice
// (note-off, steal; Voice::WakeMonitor) or its voice waking from suspension.
void ug_voice_monitor::SleepUntilChanged()
{
    if (master && master->shortcuts)
        Sleep();
}

void ug_voice_monitor::Recount()
{
    quietCountdown = master ? master->getBlockSize() : 0;
    activity = 0;
    for (size_t k = 1; k < plugs.size(); ++k)
        if (plugs[k]->state == ST_RUN)
            activity = 2;
}

void ug_voice_monitor::HandleEvent(EngineEvent* e)
{
    if (e->type == UET_EVENT_STREAMING_START || e->type == UET_EVENT_STREAMING_STOP)
    {
        if (UPlug* p = getPlug(e->parm1))
            p->state = e->type == UET_EVENT_STREAMING_START ? ST_RUN : ST_STOP;
        freshStart = false;
        Recount();
        return;
    }
    ug_base::HandleEvent(e);
}

void ug_voice_monitor::ProcessBlock(int32_t offset, int32_t count)
{
    ug_base::ProcessBlock(offset, count);
    if (!master || !voice)
        return;
    const bool blockEnd = offset + count == master->getBlockSize();
    if (freshStart && blockEnd)
    {
        // What the inputs do is known now; a voice that never streamed goes quiet.
        freshStart = false;
        Recount();
        if (activity)
        {
            SleepUntilChanged();
            return;
        }
    }
    if (activity)
    {
        // Sounding again: any request made before is void, so a voice that
        // took a new note before it was suspended starts over from watching.
        phase = Watching;
        if (!freshStart)
            SleepUntilChanged();
        return;
    }
    quietCountdown -= count;
    if (!blockEnd)
        return;
    if (voice->releaseTime >= clock - kReleaseGrace) // held (INT64_MAX) or just let go
    {
        phase = Watching;
        // Quiet for more than a block already, so the count stays spent.
        if (voice->isHeld() && quietCountdown < 0)
            SleepUntilChanged();
        return;
    }
    if (phase == Watching)
    {
        if (voice->controller)
            voice->controller->AddEvent(
                new EngineEvent(master->getSubBlockEnd(), UET_DEACTIVATE_VOICE, 0, 0, voice->index));
        phase = DeactivateRequested;
    }
    else if (phase == DeactivateRequested && quietCountdown < 0)
    {
        if (suspendTarget)
            suspendTarget->AddEvent(new EngineEvent(clock, UET_SUSPEND, 0, 0, voice->index));
        phase = SuspendRequested;
    }
}

} // namespace qx
