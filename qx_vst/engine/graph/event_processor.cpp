#include "qx_vst/engine/graph/event_processor.h"

#include "qx_vst/engine/graph/iqx_audio_master.h"

namespace qx {

EventProcessor::EventProcessor()
{
    eventsHead.next = &eventsHead;
    eventsHead.prev = &eventsHead;
}

EventProcessor::~EventProcessor() { DeleteAllEvents(); }

void EventProcessor::Resume()
{
    if (master)
        master->ResumeModule(this);
    sleeping = false;
}

void EventProcessor::Unlink(EngineEvent* e)
{
    e->next->prev = e->prev;
    e->prev->next = e->next;
    e->next = e->prev = nullptr;
}

void EventProcessor::InsertBefore(EngineEvent* before, EngineEvent* e)
{
    // "before" in walking order (latest to earliest): e goes between before->prev and before.
    e->next = before;
    e->prev = before->prev;
    before->prev->next = e;
    before->prev = e;
}

// Walks from the latest event, because posters usually stamp at or after
// everything queued. Equal timestamps keep insertion order, except that pin
// events of one instant are ordered by plug index and one plug keeps only the
// last pin event of that instant.
void EventProcessor::AddEvent(EngineEvent* e)
{
    if (master && e->timestamp < master->eventHorizon)
        master->eventHorizon = e->timestamp;
    if (sleeping && !(flags & UGF_SUSPENDED))
        Resume();

    const int64_t t = e->timestamp;
    EngineEvent* c = eventsHead.next;
    while (c != &eventsHead && c->timestamp > t)
        c = c->next;

    if (c == &eventsHead || !isPinEvent(e->type) || c->timestamp < t)
    {
        InsertBefore(c, e);
        return;
    }

    const int32_t p = e->parm1;
    while (c != &eventsHead && c->timestamp == t && !(isPinEvent(c->type) && c->parm1 <= p))
        c = c->next;

    InsertBefore(c, e);
    if (c != &eventsHead && c->timestamp == t && isPinEvent(c->type) && c->parm1 == p)
    {
        Unlink(c);
        delete c;
    }
}

void EventProcessor::setBlockStartClock(int64_t time)
{
    for (EngineEvent* e = eventsHead.prev; e != &eventsHead && e->timestamp < time; e = e->prev)
        e->timestamp = time;
    clock = time;
}

void EventProcessor::DeleteAllEvents()
{
    while (hasEvents())
    {
        EngineEvent* e = eventsHead.prev;
        Unlink(e);
        delete e;
    }
}

} // namespace qx
