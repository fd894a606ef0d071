#include "qx_vst/engine/graph/run_list_walk.h"

#include <algorithm>

#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/engine/graph/ug_container.h"

namespace qx {

size_t RunListWalk::ModulesUnder(const ug_container& c)
{
    size_t n = 0;
    for (ug_base* m : c.getModules())
    {
        n += 1;
        if (auto* s = dynamic_cast<ug_container*>(m))
            n += ModulesUnder(*s);
    }
    return n;
}

namespace {

// The next listed module after one that ran: a module that left the list
// keeps its old successor link; such links lead on to one still listed.
SkipListNode* ListedSuccessor(SkipListNode* node, const SkipListNode* head)
{
    SkipListNode* nx = node->links[0].next;
    if (!node->inRunList())
        while (nx != head && !nx->inRunList())
            nx = nx->links[0].next;
    return nx;
}

int64_t EarliestEventOf(const EventProcessor* m)
{
    return m->hasEvents() ? m->eventsHead.prev->timestamp : INT64_MAX;
}

// One module's block as a careful walk runs it, at position `at`: with the
// clones due beside it (runClones returns the position of the last one run),
// quietly, or taking its events. A module waiting on a later event (a
// filter's check once a second) may still join its clones in this slice.
template <typename At, typename Clones>
At RunModule(EventProcessor* m, At at, bool clonesTogether, int32_t offset, int32_t s, Clones&& runClones)
{
    if (!m->standardProcessBlock)
    {
        m->ProcessBlock(offset, s);
        return at;
    }
    ug_base* u = static_cast<ug_base*>(m);
    if (u->batchProcess && clonesTogether && u->quietFor(s))
        return runClones(u);
    if (!u->hasEvents())
        u->ProcessQuiet(offset, s);
    else
        u->ProcessBlock(offset, s);
    return at;
}

} // namespace

// Three ways through the list. When no listed module has an event due in
// the slice (the horizon says so) and the list is as the last careful walk
// saw it, the walk goes down a flat copy of the list and each module's block
// is one call of its routine: nothing is asked of it beyond its kind. When
// something is due, or once a call has posted something due, the walk goes
// on down the copy asking each module for due events and gathering the
// horizon for the next slice from the events left behind. Once a call
// changes the list, the rest of the slice takes the list's own links, and a
// walk of those from a slice's start copies the list again.
void RunListWalk::RunRest(ModuleSkipList& list, IQxAudioMaster& owner, int32_t offset, int32_t s,
                          const uintptr_t* last, int64_t horizon)
{
    SkipListNode* const head = &list;
    SkipListNode* node = head->links[0].next;
    int64_t earliest = INT64_MAX; // of the events left in the modules run so far
    bool copying = false;
    // Without `last`, a valid copy here means something is due in the slice.
    if (last || (owner.flatValid && owner.shortcuts))
    {
        const uintptr_t* from = flat_.data();
        EventProcessor* stop = nullptr;
        if (last)
        {
            // What ran flat had nothing before the old horizon.
            earliest = horizon;
            from = last + 1;
            if (!owner.flatValid)
                stop = reinterpret_cast<EventProcessor*>(*last & ~kBits);
        }
        else
            owner.eventHorizon = INT64_MAX;
        if (!stop)
            stop = RunFlatDue(owner, from, offset, s, earliest);
        if (!stop)
        {
            owner.eventHorizon = std::min(owner.eventHorizon, earliest);
            return;
        }
        node = ListedSuccessor(stop, head);
    }
    else
    {
        owner.eventHorizon = INT64_MAX;
        copying = true;
        owner.flatValid = !flat_.empty(); // until the list changes
        flatCount_ = 0;
    }

    while (node != head)
    {
        EventProcessor* m = EventProcessor::fromNode(node);
        SkipListNode* const ran = node;
        node = RunModule(m, node, clonesTogether, offset, s,
                         [&](ug_base* u) { return RunWithClones(u, node, head, offset, s); });
        // Every module that ran (one, or a module and its clones): its copy
        // and the events it has left.
        for (SkipListNode* x = ran;; x = x->links[0].next)
        {
            if (copying)
            {
                // Room is left for the end mark.
                if (flatCount_ + 1 < (int32_t)flat_.size())
                {
                    const uintptr_t before = flatCount_ > 0 ? flat_[flatCount_ - 1] : 0;
                    flat_[flatCount_] = FlatEntry(EventProcessor::fromNode(x), before);
                    ++flatCount_;
                }
                else
                    owner.flatValid = false;
            }
            if (x->inRunList())
                earliest = std::min(earliest, EarliestEventOf(EventProcessor::fromNode(x)));
            if (x == node)
                break;
        }
        // Read the successor after the call, so that a module woken behind
        // this one runs in this slice.
        node = ListedSuccessor(node, head);
    }
    if (copying && owner.flatValid)
        flat_[flatCount_] = kMarked; // the end
    owner.eventHorizon = std::min(owner.eventHorizon, earliest);
}

uintptr_t RunListWalk::FlatEntry(EventProcessor* m, uintptr_t before) const
{
    const bool plain = m->standardProcessBlock && !(static_cast<ug_base*>(m)->batchProcess && clonesTogether);
    uintptr_t entry = reinterpret_cast<uintptr_t>(m) | (plain ? 0 : kMarked);
    static_assert(alignof(EventProcessor) > kBits);
    // Only a marked entry may head or join a batch; a plain one is read as a
    // bare pointer.
    auto* b = reinterpret_cast<EventProcessor*>(before & ~kBits);
    if (!plain && b && (before & kMarked) && b->standardProcessBlock && m->standardProcessBlock &&
        static_cast<ug_base*>(b)->cloneRoot == static_cast<ug_base*>(m)->cloneRoot)
        entry |= kSameRoot;
    return entry;
}

// A marked entry of the flat walk: a module with its own block routine, or
// one whose clones may run together. Returns the last entry it ran.
const uintptr_t* RunListWalk::RunMarked(const uintptr_t* p, int32_t offset, int32_t s)
{
    EventProcessor* m = reinterpret_cast<EventProcessor*>(*p & ~kBits);
    if (!m->standardProcessBlock)
        m->ProcessBlock(offset, s);
    else if (static_cast<ug_base*>(m)->batchProcess && clonesTogether && m->quietFor(s))
        p = RunFlatClones(p, offset, s);
    else
        static_cast<ug_base*>(m)->ProcessBlock(offset, s);
    return p;
}

// The flat copy from p on, each module asked for due events as the list's
// own walk asks, gathering the earliest event left: null at the end, or the
// module whose call changed the list.
EventProcessor* RunListWalk::RunFlatDue(IQxAudioMaster& owner, const uintptr_t* p, int32_t offset, int32_t s,
                                        int64_t& earliest)
{
    for (;; ++p)
    {
        const uintptr_t* const first = p;
        EventProcessor* m = reinterpret_cast<EventProcessor*>(*p & ~kBits);
        if (!m)
            return nullptr;
        p = RunModule(m, p, clonesTogether, offset, s, [&](ug_base*) { return RunFlatClones(p, offset, s); });
        if (!owner.flatValid) [[unlikely]]
            return reinterpret_cast<EventProcessor*>(*p & ~kBits);
        for (const uintptr_t* q = first; q <= p; ++q)
            earliest = std::min(earliest, EarliestEventOf(reinterpret_cast<EventProcessor*>(*q & ~kBits)));
    }
}

// The flat walk's form of RunWithClones.
const uintptr_t* RunListWalk::RunFlatClones(const uintptr_t* p, int32_t offset, int32_t count)
{
    ug_base* m = static_cast<ug_base*>(reinterpret_cast<EventProcessor*>(*p & ~kBits));
    ug_base* batch[kMostClonesTogether];
    int32_t n = 0;
    batch[n++] = m;
    const uintptr_t* q = p + 1;
    for (; n < kMostClonesTogether; ++q)
    {
        // Entries of one root are consecutive: a run of marked ones is m's.
        const uintptr_t entry = *q;
        if (!(entry & kSameRoot))
            break;
        ug_base* c = static_cast<ug_base*>(reinterpret_cast<EventProcessor*>(entry & ~kBits));
        if (!c->standardProcessBlock || !c->quietFor(count) || c->subProcess != m->subProcess)
            break;
        batch[n++] = c;
    }
    RunBatch(batch, n, offset, count);
    return q - 1;
}

} // namespace qx
