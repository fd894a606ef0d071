// Graph operations of unit generators: sort order, feedback detection,
// polyphony marking, voice mutes, connection cloning and plug defaults.
// All run while the graph is built, before the audio master starts.
#include "qx_vst/engine/parameters/dsp_patch_manager.h"
#include "qx_vst/engine/graph/qx_exception.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/graph/voice_list.h"

#include <deque>
#include <memory>
#include <set>

namespace qx {

namespace {
// Both marks are negative, so a test for >= 0 asks whether a module has its final place. kVisiting
// also lies below the -1 that an empty maximum starts from, so it cannot raise one.
constexpr int32_t kVisiting = -2;
constexpr int32_t kUnsorted = -1;

// A source a clone in container `box` takes as it is: one without a clone of
// its own in this voice (per-voice sources connect their clones themselves);
// a module outside box is never one of box's voices, whatever its flags say.
bool isSharedSource(ug_base* source, const ug_container* box, const CloneMap& map)
{
    // An entry counts even when its clone is null, so a source that was left out of this voice is
    // not taken as shared either.
    if (map.entries().count(source))
        return false;
    // Without a box, a polyphonic source is refused whatever container it sits in.
    return !(source->flags & UGF_POLYPHONIC) || (box && !Holds(box, source));
}

// Calls f once per wire, so a receiver fed by two wires is passed twice. The plug and wire lists
// must not change while f runs.
template <typename F> void forEachReceiver(ug_base* m, F f)
{
    for (UPlug* p : m->plugs)
        if (p->direction == DR_OUT)
            for (PlugConnection* c : p->connections)
                f(c->to->owner);
}
} // namespace

// --- sort order ---

ug_base* ug_base::FindSortStart()
{
    // Follows the first unsorted receiver of each module until one has none left. The modules
    // passed carry kVisiting, so a loop ends the walk instead of circling; the marks are taken
    // back before returning, and nothing gets sorted here.
    std::vector<ug_base*> marked;
    ug_base* x = this;
    for (;;)
    {
        ug_base* next = nullptr;
        forEachReceiver(x, [&](ug_base* r) {
            if (!next && r->sortOrder == kUnsorted && r != x)
                next = r;
        });
        if (!next)
            break;
        x->sortOrder = kVisiting;
        marked.push_back(x);
        x = next;
    }
    for (ug_base* m : marked)
        m->sortOrder = kUnsorted;
    return x;
}

// With a chain A->B->C, all unsorted, C yields 0, B 1 and A 2; if C already had order 4, B would
// yield 5 and A 6. The modules' own sortOrder values are only borrowed as visit marks.
int32_t ug_base::CalcSortOrder()
{
    // Iterative: 1 + the largest value of the receivers, a module being
    // visited counting as -2; only the start module's value is kept.
    struct Frame
    {
        ug_base* m;
        int32_t best;
        // Where to go on in m's outputs once a child frame has been popped.
        size_t plug, wire;
    };
    if (sortOrder != kUnsorted)
        return sortOrder;
    std::vector<ug_base*> scratch;
    std::vector<Frame> stack;
    sortOrder = kVisiting;
    scratch.push_back(this);
    stack.push_back({this, -1, 0, 0});
    int32_t result = 0;
    while (!stack.empty())
    {
        Frame& f = stack.back();
        ug_base* child = nullptr;
        while (f.plug < f.m->plugs.size())
        {
            UPlug* p = f.m->plugs[f.plug];
            if (p->direction != DR_OUT || f.wire >= p->connections.size())
            {
                ++f.plug;
                f.wire = 0;
                continue;
            }
            // The wire index moves on before descending, so the frame resumes at the next wire and
            // does not look at this one again.
            ug_base* r = p->connections[f.wire++]->to->owner;
            if (r->sortOrder != kUnsorted)
                f.best = std::max(f.best, r->sortOrder);
            else
            {
                child = r;
                break;
            }
        }
        if (child)
        {
            // Marked before it is pushed, so a loop back to it finds it visited. The push may move
            // the stack's storage and leave f dangling, hence the restart of the loop right after
            // it.
            child->sortOrder = kVisiting;
            scratch.push_back(child);
            stack.push_back({child, -1, 0, 0});
            continue;
        }
        // Taken before the pop, because f refers to the frame being removed.
        const int32_t value = 1 + f.best;
        stack.pop_back();
        if (stack.empty())
            result = value;
        else
            stack.back().best = std::max(stack.back().best, value);
    }
    // Every module entered is in scratch, the start included, so the graph is left as unsorted as
    // it was found.
    for (ug_base* m : scratch)
        m->sortOrder = kUnsorted;
    return result;
}

// Expects this module to have its order already. Sources run to higher numbers than their
// receivers, so with order 7 a source at 3 means a loop and throws. Unsorted sources are marked
// and queued once; those already marked are passed over.
void ug_base::CheckInputsForFeedback(std::vector<ug_base*>& pending)
{
    int32_t smallest = 99999;
    for (UPlug* p : plugs)
    {
        if (p->direction != DR_IN)
            continue;
        for (PlugConnection* c : p->connections)
        {
            ug_base* src = c->from->owner;
            if (src == this)
                ThrowFeedback();
            if (src->sortOrder == kUnsorted)
            {
                src->sortOrder = kVisiting;
                pending.push_back(src);
            }
            else if (src->sortOrder >= 0)
            {
                smallest = std::min(smallest, src->sortOrder);
                if (smallest < sortOrder)
                    src->ThrowFeedback();
            }
        }
    }
}

// Gives this module its order once every receiver has one, and queues its unsorted sources. A
// negative return means a receiver is still open: nothing was changed or queued, and the call has
// to be repeated later.
int32_t ug_base::SortPending(std::vector<ug_base*>& pending)
{
    if (sortOrder >= 0)
        return sortOrder;
    // R is the highest order among the receivers, S the lowest among the sources sorted so far;
    // the start values stand for "none". Sources are gathered in a local list so that the early
    // return below leaves no marks behind.
    int32_t R = -1, S = 99999;
    std::vector<ug_base*> toQueue;
    for (UPlug* p : plugs)
    {
        for (PlugConnection* c : p->connections)
        {
            if (p->direction == DR_OUT && c->from == p)
            {
                ug_base* r = c->to->owner;
                if (r->sortOrder < 0)
                    return sortOrder;
                R = std::max(R, r->sortOrder);
            }
            else if (p->direction == DR_IN && c->to == p)
            {
                ug_base* src = c->from->owner;
                if (src->sortOrder == kUnsorted)
                    toQueue.push_back(src);
                else if (src->sortOrder >= 0)
                    S = std::min(S, src->sortOrder);
            }
        }
    }
    // A source with two wires to this module was gathered twice; the second test finds it marked
    // and skips it.
    for (ug_base* q : toQueue)
        if (q->sortOrder == kUnsorted)
        {
            q->sortOrder = kVisiting;
            pending.push_back(q);
        }
    // A module without receivers gets -1 + 4 = 3, one feeding it 7. An automator feeding that same
    // module gets 3 + 204 = 207, well ahead of its neighbours.
    sortOrder = R + ((flags & UGF_AUTOMATOR) ? 204 : 4);
    if (S < sortOrder)
        ThrowFeedback();
    return sortOrder;
}

std::wstring ug_base::getFeedbackPathText(std::vector<int32_t>* handles)
{
    // Breadth-first from this module along output wires until a wire leads
    // back to it; a module already in the tree is not added again.
    struct Node
    {
        ug_base* m;
        int32_t parent;
    };
    std::vector<Node> tree{{this, -1}};
    std::set<ug_base*> seen{this};
    size_t levelStart = 0;
    int32_t answer = -1;
    // Each step handles one level of the tree, at most 101 of them, and stops early when the loop
    // is found or a level adds nothing.
    for (int step = 0; step < 101 && answer < 0 && levelStart < tree.size(); ++step)
    {
        const size_t levelEnd = tree.size();
        for (size_t i = levelStart; i < levelEnd && answer < 0; ++i)
        {
            forEachReceiver(tree[i].m, [&](ug_base* r) {
                if (answer >= 0)
                    return;
                // Tested before the set, which holds this module from the start and would
                // otherwise hide the closing wire.
                if (r == this)
                    answer = (int32_t)i;
                else if (seen.insert(r).second)
                    tree.push_back({r, (int32_t)i});
            });
        }
        levelStart = levelEnd;
    }
    if (answer < 0)
        return L"error: can't determin feedback path";
    std::wstring text;
    // Climbs from the last module of the loop to this one. For A->B->C->A, called on A, the text
    // is built from the back and reads A->B->C, while the handles come out as C, B, A.
    for (int32_t i = answer; i >= 0; i = tree[i].parent)
    {
        if (handles)
            handles->push_back(tree[i].m->handle);
        text = text.empty() ? tree[i].m->getModuleName(false) : tree[i].m->getModuleName(false) + L"->" + text;
    }
    return text;
}

void ug_base::ThrowFeedback()
{
    QxException e;
    e.code = QxException::FeedbackLoop;
    e.text = getFeedbackPathText(&e.handles);
    throw e;
}

// --- polyphony ---

bool ug_base::hasPolyphonicInput() const
{
    // Both flags must be on the same input; one on each of two inputs does not count.
    for (UPlug* p : plugs)
        if (p->direction == DR_IN && (p->flags & PF_POLYPHONIC_REACHED) && (p->flags & PF_POLYPHONIC_INPUT))
            return true;
    return false;
}

// The done flag is set before any wire is followed, which ends the recursion on loops and where
// paths meet again. MIDI outputs carry no polyphony.
void ug_base::PropagatePolyphonyDownstream()
{
    if (flags & (UGF_POLY_DOWN_DONE | UGF_NO_POLYPHONY))
        return;
    flags |= UGF_POLY_DOWN_DONE;
    for (UPlug* p : plugs)
    {
        if (p->direction != DR_OUT || p->datatype == DT_MIDI)
            continue;
        // A copy, so the loop does not depend on the plug's list staying as it is during the
        // recursion.
        const std::vector<PlugConnection*> wires = p->connections;
        for (PlugConnection* c : wires)
            PropagatePolyphonyAlong(this, c);
    }
}

void PropagatePolyphonyAlong(ug_base* from, PlugConnection* c)
{
    ug_base* unit = PolyphonyUnitOf(c->to->owner, from);
    if (unit->flags & UGF_VOICE_CONTROLLER)
    {
        QxException e;
        e.code = QxException::PolyphonicFeedback;
        e.module = from;
        e.text = from->getModuleName(false);
        throw e;
    }
    // A receiver that is its own unit has the plug marked, which carries on through its owner.
    // Otherwise only the unit carries on, and the plug stays unmarked.
    if (unit == c->to->owner)
        c->to->MarkPolyphonic();
    else
        unit->PropagatePolyphonyDownstream();
}

// Goes only into modules the downstream pass has reached, so that pass has to come first.
void ug_base::PropagatePolyphonyUpstream()
{
    if (!(flags & UGF_POLY_DOWN_DONE) || (flags & UGF_POLY_UP_DONE))
        return;
    flags |= UGF_POLY_UP_DONE;
    for (UPlug* p : plugs)
        if (p->direction == DR_IN)
            for (PlugConnection* c : p->connections)
                PolyphonyUnitOf(c->from->owner, this)->PropagatePolyphonyUpstream();
}

void ug_base::setPolyphonic(bool on)
{
    if (on)
        flags |= UGF_POLYPHONIC;
    else
        flags &= ~(uint32_t)UGF_POLYPHONIC;
}

// A negative voiceId means no source yet, a positive one a single source, 0 several. Marking with
// 3 gives 3, and 7 after that gives 0. Each module changes at most twice, so loops end. Wires that
// leave the container are not followed.
void ug_base::MarkNoteSourceDownstream(int32_t id)
{
    if (voiceId == 0 || voiceId == id || (flags & UGF_NO_POLYPHONY))
        return;
    voiceId = voiceId < 0 ? id : 0;
    for (UPlug* p : plugs)
        if (p->direction == DR_OUT)
            for (PlugConnection* c : p->connections)
                if (c->to->owner->container == container)
                    c->to->owner->MarkNoteSourceDownstream(id);
}

// Same states as downstream, but this walk skips MIDI inputs and does not stop at the container's
// border.
void ug_base::MarkNoteSourceUpstream(int32_t id)
{
    if (voiceId == 0 || voiceId == id || (flags & UGF_NO_POLYPHONY))
        return;
    voiceId = voiceId < 0 ? id : 0;
    for (UPlug* p : plugs)
        if (p->direction == DR_IN && p->datatype != DT_MIDI)
            for (PlugConnection* c : p->connections)
                c->from->owner->MarkNoteSourceUpstream(id);
}

// Mutes are polyphonic themselves, so they are excluded by their own flag; otherwise a mute would
// be given a mute.
void ug_base::InsertVoiceMutes()
{
    if (!(flags & UGF_POLYPHONIC) || (flags & UGF_VOICE_MUTE) || !container)
        return;
    for (UPlug* p : std::vector<UPlug*>(plugs))
    {
        if (p->direction != DR_OUT || p->datatype == DT_MIDI)
            continue;
        // Backwards, with the index tested again, because InsertVoiceMuteOn removes the wire from
        // this list and may connect the plug anew.
        for (int32_t w = (int32_t)p->connections.size() - 1; w >= 0; --w)
            if (w < (int32_t)p->connections.size() && p->connections[w]->from == p)
                InsertVoiceMuteOn(*this, p->connections[w], container);
    }
}

void InsertVoiceMuteOn(ug_base& self, PlugConnection* c, ug_container* box)
{
    UPlug* p = c->from;
    UPlug* r = c->to;
    ug_base* rm = r->owner;
    // A wire to a polyphonic receiver stays within the voice and needs neither mute nor adder.
    if (PolyphonyUnitOf(rm, &self)->flags & UGF_POLYPHONIC)
        return;
    c->Unlink();
    delete c;

    UPlug* source = p;
    // A voice combiner gets the voices without a mute. For other receivers box needs at least one
    // voice here, as the first one's controller decides the mute's default.
    if (!(rm->flags & UGF_VOICE_COMBINER))
    {
        ug_base* v = box->MakeInternalModule(L"QX Voice Mute");
        if (v && v->plugs.size() > 3)
        {
            v->flags |= UGF_VOICE_MUTE | UGF_POLYPHONIC;
            ug_base* ctl = box->voices.front()->controller;
            if (ctl && (ctl->flags & UGF_VOICE_MUTE_DEFAULT_ON))
                v->plugs[3]->SetDefaultFromText("1");
            ug_base::Connect(p, v->plugs[0]);
            source = v->plugs[2];
            // Its "Voice/Active" input, bound through the setter when it was
            // made, carries the voice's activity: without it the mute would
            // pass every voice, free ones too.
        }
        else
            self.ShowMessage(L"voice mute module missing: the voices are summed unmuted");
    }
    // This input sums by itself, so no adder is made. UGF_NO_POLYPHONY makes the polyphony and
    // note source walks stop at the receiver.
    if (r->flags & PF_ADDER_INPUT)
    {
        r->redirect = nullptr;
        ug_base::Connect(source, r);
        rm->flags |= UGF_NO_POLYPHONY;
        return;
    }
    ug_base* adder = box->CreateAdder(r->datatype);
    if (!adder)
    {
        ug_base::Connect(source, r);
        return;
    }
    ug_base::Connect(source, adder->plugs[1]);
    r->redirect = nullptr;
    ug_base::Connect(adder->plugs[0], r);
    // The adder now stands in for the combiner, so a later wire that ends at it is left unmuted
    // too.
    if (rm->flags & UGF_VOICE_COMBINER)
        adder->flags |= UGF_VOICE_COMBINER;
    // Set only after the adder's output is connected to r, for which the redirect had to be clear.
    r->redirect = adder->plugs[1];
    adder->flags |= UGF_NO_POLYPHONY;
}

// --- cloning ---

ug_base* ug_base::CloneAndRecord(ug_container* c, CloneMap& map)
{
    // When no clone can be made, nothing is recorded and the map has no entry for this module.
    ug_base* clone = Clone();
    if (!clone)
        return nullptr;
    clone->container = c;
    map.record(this, clone);
    return clone;
}

// Called on the clone, with x as its original; plugs are paired by index. With A->B both cloned,
// A's clone makes the wire to B's clone, and B's clone skips that input because A is in the map.
// So the wire is made once.
void ug_base::CloneConnections(ug_base* x, CloneMap& map)
{
    for (size_t k = 0; k < x->plugs.size() && k < plugs.size(); ++k)
    {
        UPlug* xp = x->plugs[k];
        for (int32_t w = (int32_t)xp->connections.size() - 1; w >= 0; --w)
        {
            PlugConnection* c = xp->connections[w];
            if (c->from == xp)
            {
                if (ug_base* R = map.findClone(c->to->owner))
                    if (UPlug* in = R->getPlug(c->to->index))
                        Connect(plugs[k], in);
            }
            else if (isSharedSource(c->from->owner, container, map))
                Connect(c->from, plugs[k]);
        }
    }
}

// Outputs only. Unlike CloneConnections, a receiver without a map entry is kept: the clone is
// wired to the original receiver beside x.
void ug_base::CloneConnectionsOf(ug_base* x, CloneMap& map)
{
    for (size_t k = 0; k < x->plugs.size() && k < plugs.size(); ++k)
    {
        UPlug* xp = x->plugs[k];
        for (int32_t w = (int32_t)xp->connections.size() - 1; w >= 0; --w)
        {
            PlugConnection* c = xp->connections[w];
            if (c->from != xp)
                continue;
            const auto it = map.entries().find(c->to->owner);
            if (it != map.entries().end() && !it->second)
                continue; // left out
            ug_base* R = it != map.entries().end() ? it->second : c->to->owner;
            if (UPlug* in = R->getPlug(c->to->index))
                Connect(plugs[k], in);
        }
    }
}

// --- plugs ---

void UPlug::MarkPolyphonic()
{
    flags |= PF_POLYPHONIC_REACHED;
    owner->PropagatePolyphonyDownstream();
}

void UPlug::OwnerPropagateUpstream() { owner->PropagatePolyphonyUpstream(); }

// Finds the plug that really holds the value, by way of a redirect or the first wire, in at most
// two hops. An output found that way takes the text itself; an unconnected input gets a hidden
// output on a setter module. Without a container or setter the text is dropped.
void UPlug::SetDefaultFromText(const std::string& text)
{
    UPlug* q = this;
    for (int guard = 0; guard < 2; ++guard)
    {
        if (q->datatype == DT_MIDI || (q->flags & PF_HOST_CONTROL))
            return;
        if (q->direction == DR_OUT)
        {
            q->ParseValue(text);
            q->flags |= PF_VALUE_CHANGED;
            return;
        }
        if (q->tiedPlug && q->tiedPlug->redirect)
        {
            q = q->tiedPlug->redirect;
            continue;
        }
        if (!q->connections.empty())
        {
            q = q->connections.front()->from;
            continue;
        }
        break;
    }
    if (q->direction == DR_OUT)
        return;
    ug_container* box = q->owner->container;
    if (!box)
        return;
    // A parameter falls back to the default setter when the container has no patch parameter
    // setter.
    ug_base* setter = (q->flags & PF_PARAMETER) ? box->getPatchParameterSetter() : nullptr;
    if (!setter)
        setter = box->getDefaultSetter();
    if (!setter)
        return;
    // Storage comes before the value is parsed into it, and the value is in place before the wire
    // is made.
    auto* hidden = new UPlug(setter, DR_OUT, q->datatype);
    hidden->AllocateStorage();
    hidden->flags |= q->flags & PF_PARAMETER;
    setter->AddPlug(hidden);
    hidden->ParseValue(text);
    ug_base::Connect(hidden, q);
    if (!(q->flags & PF_PARAMETER))
        hidden->flags |= PF_VALUE_CHANGED;
    // Lets a later call reach the hidden output through the redirect and overwrite its value,
    // rather than add another plug.
    if (q->tiedPlug)
        q->tiedPlug->redirect = hidden;
}

// Joins the wires on both sides of a tied pair directly, each with each: two wires here and three
// on the tied plug become six. If the tied plug has none, the wires here are simply removed.
void UPlug::MoveConnectionsToTied()
{
    UPlug* t = tiedPlug;
    if (!t)
        return;
    for (int32_t w = (int32_t)connections.size() - 1; w >= 0; --w)
    {
        if (w >= (int32_t)connections.size())
            continue;
        PlugConnection* c = connections[w];
        // The far end is read before the wire is deleted.
        UPlug* d = c->from == this ? c->to : c->from;
        c->Unlink();
        delete c;
        for (PlugConnection* tc : std::vector<PlugConnection*>(t->connections))
        {
            UPlug* src = tc->from == t ? tc->to : tc->from;
            if (direction == DR_OUT)
                ug_base::Connect(src, d);
            else
                ug_base::Connect(d, src);
        }
        // The walk runs from the last wire to the first, so the first wire's receiver is the one
        // that remains as redirect.
        if (direction == DR_OUT)
            t->redirect = d;
    }
    // Only now, since every wire moved above needed the tied plug's full list.
    t->DeleteConnections();
}

} // namespace qx
