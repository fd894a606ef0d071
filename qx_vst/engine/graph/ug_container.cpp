#include "qx_vst/engine/graph/ug_container.h"

#include "qx_vst/engine/parameters/dsp_patch_manager.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/graph/qx_exception.h"
#include "qx_vst/engine/queue/streams.h"

namespace qx {

bool Holds(const ug_container* c, const ug_base* m)
{
    for (const ug_container* k = m ? m->container : nullptr; k; k = k->container)
        if (k == c)
            return true;
    return false;
}

ug_base* PolyphonyUnitOf(ug_base* m, const ug_base* from)
{
    ug_base* unit = m;
    for (ug_container* k = m->container; k && !Holds(k, from); k = k->container)
        if (k != from && k->isVoiceUnit())
            unit = k;
    return unit;
}

namespace {

void CollectInside(const ug_container& c, std::vector<ug_base*>& out)
{
    for (Voice* v : c.voices)
        for (ug_base* m : v->modules)
        {
            out.push_back(m);
            if (auto* s = dynamic_cast<ug_container*>(m))
                CollectInside(*s, out);
        }
}

// The wires between the modules inside c and modules outside it: the ones
// leaving c (outgoing) or entering it.
std::vector<PlugConnection*> WiresAcross(const ug_container& c, bool outgoing)
{
    std::vector<ug_base*> inside;
    CollectInside(c, inside);
    std::vector<PlugConnection*> wires;
    for (ug_base* m : inside)
        for (UPlug* p : m->plugs)
            for (PlugConnection* w : p->connections)
            {
                const bool leaves = w->from == p;
                if (leaves == outgoing && !Holds(&c, (leaves ? w->to : w->from)->owner))
                    wires.push_back(w);
            }
    return wires;
}

} // namespace

ug_container::ug_container() { setIdle(); }

bool ug_container::isVoiceUnit() const { return container && voices.front()->controller; }

// A unit's inputs pass polyphony: reached is enough.
bool ug_container::hasPolyphonicInput() const
{
    return isVoiceUnit() ? (flags & UGF_POLY_DOWN_DONE) != 0 : ug_base::hasPolyphonicInput();
}

void ug_container::PropagatePolyphonyDownstream()
{
    if (!isVoiceUnit())
        return ug_base::PropagatePolyphonyDownstream();
    if (flags & (UGF_POLY_DOWN_DONE | UGF_NO_POLYPHONY))
        return;
    flags |= UGF_POLY_DOWN_DONE;
    for (PlugConnection* c : WiresAcross(*this, true))
        if (c->from->datatype != DT_MIDI)
            PropagatePolyphonyAlong(this, c);
}

void ug_container::PropagatePolyphonyUpstream()
{
    if (!isVoiceUnit())
        return ug_base::PropagatePolyphonyUpstream();
    if (!(flags & UGF_POLY_DOWN_DONE) || (flags & UGF_POLY_UP_DONE))
        return;
    flags |= UGF_POLY_UP_DONE;
    for (PlugConnection* c : WiresAcross(*this, false))
        PolyphonyUnitOf(c->from->owner, this)->PropagatePolyphonyUpstream();
}

// The unit's ways into the shared part of the container around it.
void ug_container::InsertVoiceMutes()
{
    if (!isVoiceUnit())
        return ug_base::InsertVoiceMutes();
    if (!(flags & UGF_POLYPHONIC))
        return;
    for (PlugConnection* c : WiresAcross(*this, true))
        if (c->from->datatype != DT_MIDI)
            InsertVoiceMuteOn(*this, c, container);
}

// Voices (the VoiceList part) own and delete the modules; the patch manager
// goes first, so its parameters never outlive the plugs they drive.
ug_container::~ug_container() { delete ownPatchManager; }

void ug_container::setPatchManager(IDspPatchManager* manager)
{
    if (manager != ownPatchManager)
        delete ownPatchManager;
    ownPatchManager = manager;
    LinkAutomationModules();
}

// The automator is the manager's way to the automation modules.
void ug_container::LinkAutomationModules()
{
    auto* m = dynamic_cast<DspPatchManager*>(ownPatchManager);
    auto* link = dynamic_cast<PatchAutomationModules*>(patchAutomator);
    if (m && link)
        m->setAutomationModules(link);
}

ug_base* ug_container::getPatchParameterWatcher()
{
    if (!patchParameterWatcher)
        patchParameterWatcher = MakeInternalModule(L"QX Patch Parameter Watcher");
    return patchParameterWatcher;
}

void ug_container::CreatePatchAutomator()
{
    if (patchAutomator)
        return;
    ug_base* a = nullptr;
    for (ug_base* m : voices.front()->modules)
        if (dynamic_cast<PatchAutomationModules*>(m))
        {
            a = m;
            break;
        }
    if (!a)
        a = MakeInternalModule(L"QX Patch Automator");
    if (!a)
        return;
    a->patchManagerContainer = this;
    ug_base* o = MakeInternalModule(L"MIDI Automator Output");
    if (o)
        o->patchManagerContainer = this;
    patchAutomator = a;
    automatorOutput = o;
    // What the output sends leaves through the automator's "MIDI Out" wires.
    if (o && a->getPlug(2) && o->getPlug(2))
        a->getPlug(2)->redirect = o->getPlug(2);
    if (auto* link = dynamic_cast<PatchAutomationModules*>(a))
        link->AttachOutput(o);
    // Orders the setter after the automator.
    ug_base* setter = getPatchParameterSetter();
    if (setter && a->getPlug(3) && setter->getPlug(0))
        Connect(a->getPlug(3), setter->getPlug(0));
    LinkAutomationModules();
}

bool ug_container::ConnectHostControl(int32_t id, UPlug* plug)
{
    if (!plug || !isHostControlId(id))
        return false;
    if (plug->direction == DR_IN)
    {
        // An input is fed by a setter output of its own container, so voice
        // clones and an oversampler's clock line up; the output comes back
        // here to find who serves it.
        ug_container* box = plug->owner && plug->owner->container ? plug->owner->container : this;
        ParameterSetterConnector connect = getParameterSetterConnector();
        ug_base* setter = connect ? box->getPatchParameterSetter() : nullptr;
        if (!setter)
        {
            plug->flags &= ~PF_HOST_CONTROL;
            return false;
        }
        plug->flags |= PF_HOST_CONTROL;
        if (connect(setter, id, plug))
            return true;
        // Nothing will arrive: a plain input that keeps its default.
        plug->flags &= ~PF_HOST_CONTROL;
        return false;
    }
    const bool perVoice = id == HC_VOICE_VIRTUAL_ID || id == HC_VOICE_ACTIVE ||
                          (id == HC_VOICE_GATE && isAutomatorControlled());
    if (perVoice)
    {
        // A container that makes its own voices (it holds their controller)
        // serves them: the parent's voices are other voices.
        if (keepsVoicePlugs || !container || voices.front()->controller)
        {
            RegisterVoicePlug(id, plug);
            return true;
        }
        if (container->ConnectHostControl(id, plug))
            return true;
    }
    if (ownPatchManager && ownPatchManager->ConnectParameterByKey(id, plug))
        return true;
    return container ? container->ConnectHostControl(id, plug) : false;
}

void ug_container::OnMessage(int32_t id, my_input_stream& stream)
{
    ug_base::OnMessage(id, stream);
    if (id == FourCC("setp"))
    {
        if (IDspPatchManager* m = getPatchManager())
            m->OnQueMessage(id, stream);
    }
    else if (id == FourCC("setc"))
    {
        if (!stream.canRead(4))
            return;
        int32_t channel = 0;
        stream >> channel;
        if (ownPatchManager)
            ownPatchManager->setMidiChannel(channel);
        if (auto* link = dynamic_cast<PatchAutomationModules*>(patchAutomator))
            link->setMidiChannel(channel);
    }
}

IDspPatchManager* ug_container::getPatchManager() const
{
    if (ownPatchManager)
        return ownPatchManager;
    return container ? container->getPatchManager() : nullptr;
}

void ug_container::AddModule(ug_base* module)
{
    module->container = this;
    AddToLastVoice(module);
}

void ug_container::AddModuleToVoice(Voice* voice, ug_base* module)
{
    module->container = this;
    voice->AddModule(module);
}

std::vector<ug_base*> ug_container::getModules() const
{
    std::vector<ug_base*> all;
    CollectAllModules(all);
    return all;
}

ug_base* ug_container::MakeInternalModule(const std::wstring& id)
{
    ug_base* m = InternalModules::Create(id);
    if (!m)
        return nullptr;
    m->container = this;
    AddToLastVoice(m);
    m->CreatePlugsFromModuleInfo();
    return m;
}

ug_base* ug_container::getDefaultSetter()
{
    if (!defaultSetter)
        defaultSetter = MakeInternalModule(L"QX Default Setter");
    return defaultSetter;
}

ug_base* ug_container::getPatchParameterSetter()
{
    if (!patchParameterSetter)
        patchParameterSetter = MakeInternalModule(L"QX Patch Parameter Setter");
    return patchParameterSetter;
}

ug_base* ug_container::CreateAdder(int32_t datatype)
{
    if (datatype != DT_FSAMPLE)
        return nullptr;
    ug_base* a = InternalModules::Create(L"Float Adder2");
    if (!a)
        return nullptr;
    a->container = this;
    a->master = master;
    a->patchManagerContainer = patchManagerContainer;
    a->CreateFixedPlugs();
    AddToLastVoice(a);
    a->CreateAudioBuffers();
    return a;
}

void ug_container::FinishBuild()
{
    PrepareVoicesAndCollapse();
    CalcSortOrders();
    CreateVoices();
}

void ug_container::PrepareVoicesAndCollapse()
{
    for (ug_base* m : getModules())
        if (auto* sub = dynamic_cast<ug_container*>(m))
            sub->PrepareVoicesAndCollapse();
    voices.front()->PreparePolyphony(this);
    DistributeByVoiceId();

    // Take the boundary plug pairs out of the signal path.
    for (int32_t k = (int32_t)plugs.size() - 1; k >= 0; --k)
    {
        UPlug* p = plugs[k];
        UPlug* t = p->tiedPlug;
        if (!t || t->connections.empty())
            continue;
        if (p->direction == DR_OUT)
            p->MoveConnectionsToTied();
        else
            t->MoveConnectionsToTied();
    }
}

void ug_container::CalcSortOrders()
{
    std::vector<ug_base*> all = getModules();
    std::vector<ug_base*> pending;
    // A module whose sources were not ready goes back to -1 and comes up again.
    for (bool again = true; again;)
    {
        again = false;
        for (ug_base* m : all)
        {
            if (m->sortOrder >= 0)
                continue;
            ug_base* s = m->FindSortStart();
            int32_t order = s->CalcSortOrder();
            if (s->flags & UGF_AUTOMATOR)
                order += 200;
            s->sortOrder = order;
            s->CheckInputsForFeedback(pending);
            for (size_t i = 0; i < pending.size(); ++i) // consumed from the front
            {
                ug_base* x = pending[i];
                if (x->SortPending(pending) == -2)
                {
                    x->sortOrder = -1;
                    again = true;
                }
            }
            pending.clear();
        }
    }
}

void ug_container::CreateVoices()
{
    for (Voice* v : voices)
        v->SortModules();
    Voice* v0 = voices.front();
    if (!v0->controller || !(v0->controller->flags & UGF_FULL_VOICE_SET))
        return;
    const int32_t n = polyphony + reserveVoices;
    while (voiceCount() < n)
    {
        auto* v = new Voice(voiceCount());
        voices.push_back(v);
        CloneMap map;
        std::vector<std::pair<ug_base*, ug_base*>> made;
        const std::vector<ug_base*> prototypes = v0->modules;
        for (ug_base* m : prototypes)
        {
            if (!(m->flags & UGF_POLYPHONIC))
                continue;
            ug_base* c = m->CloneAndRecord(this, map);
            if (!c)
                continue;
            AddModuleToVoice(v, c);
            made.emplace_back(m, c);
        }
        for (auto& [prototype, clone] : made)
            clone->CloneConnections(prototype, map);
        // A cloned voice unit makes its own voices once it is wired.
        for (auto& [prototype, clone] : made)
            if (auto* k = dynamic_cast<ug_container*>(clone))
                k->CreateVoices();
    }
}

ug_base* ug_container::CloneAndRecord(ug_container* parent, CloneMap& map)
{
    auto* y = static_cast<ug_container*>(ug_base::CloneAndRecord(parent, map));
    if (!y)
        return nullptr;
    CloneMap inner;
    // The other voices are made again in the clone from its first one: no
    // clone may wire itself into the prototype's.
    for (size_t v = 1; v < voices.size(); ++v)
        for (ug_base* m : voices[v]->modules)
            inner.leaveOut(m);
    // Cloned per voice of the parent: the wires across the boundary go to
    // that voice's modules, made later (CloneConnections).
    if (parent)
        for (PlugConnection* w : WiresAcross(*this, true))
            inner.leaveOut(w->to->owner);
    std::vector<std::pair<ug_base*, ug_base*>> made;
    for (ug_base* m : voices.front()->modules)
    {
        ug_base* c = m->CloneAndRecord(y, inner);
        if (!c)
            continue;
        y->voices.front()->AddModule(c);
        made.emplace_back(m, c);
        if (parent)
            map.record(m, c);
    }
    for (auto& [prototype, clone] : made)
        clone->CloneConnectionsOf(prototype, inner);
    y->TakeVoiceSetupOf(*this, inner);
    for (size_t k = 0; k < plugs.size() && k < y->plugs.size(); ++k)
    {
        UPlug* t = plugs[k]->tiedPlug;
        if (!t)
            continue;
        if (ug_base* owner = map.findClone(t->owner))
        {
            UPlug* ct = owner->getPlug(t->index);
            if (ct)
            {
                y->plugs[k]->tiedPlug = ct;
                ct->tiedPlug = y->plugs[k];
            }
        }
    }
    return y;
}

void ug_container::TakeVoiceSetupOf(const ug_container& x, const CloneMap& map)
{
    // A clone that builds voices of its own (FinishBuild) needs the same
    // count, the modules it serves its voices through, and the plugs the
    // per-voice values go out by; without them its voice mutes never open.
    polyphony = x.polyphony;
    reserveVoices = x.reserveVoices;
    keepsVoicePlugs = x.keepsVoicePlugs;
    auto cloneOf = [&map](ug_base* m) -> ug_base* {
        if (!m)
            return nullptr;
        auto it = map.entries().find(m);
        return it == map.entries().end() ? nullptr : it->second;
    };
    defaultSetter = cloneOf(x.defaultSetter);
    patchParameterSetter = cloneOf(x.patchParameterSetter);
    patchParameterWatcher = cloneOf(x.patchParameterWatcher);
    patchAutomator = cloneOf(x.patchAutomator);
    automatorOutput = cloneOf(x.automatorOutput);
    auto plugsOf = [&cloneOf](const std::vector<UPlug*>& from, std::vector<UPlug*>& to) {
        for (UPlug* p : from)
            if (ug_base* c = cloneOf(p->owner))
                if (UPlug* q = c->getPlug(p->index))
                    to.push_back(q);
    };
    plugsOf(x.activePlugs, activePlugs);
    plugsOf(x.gatePlugs, gatePlugs);
    plugsOf(x.virtualIdPlugs, virtualIdPlugs);
    // The clone's controller masters the clone's voices (a note source that
    // is some other's clone reads no MIDI).
    if (ug_base* c = voices.front()->controller)
        c->BecomeCloneRoot();
    // The cloned monitor watches this container's first voice, not the
    // prototype's last one.
    if (ug_base* m = cloneOf(x.voices.front()->monitor))
    {
        voices.front()->monitor = m;
        if (auto* w = dynamic_cast<IVoiceWatcher*>(m))
            w->setVoice(voices.front());
    }
}

// The clone's wires across its boundary: out to the modules of the voice it
// plays in (or the shared ones), in from the shared modules (a per-voice
// source connects its own clone).
void ug_container::CloneConnections(ug_base* prototype, CloneMap& map)
{
    ug_base::CloneConnections(prototype, map);
    auto* x = static_cast<ug_container*>(prototype);
    for (bool outgoing : {true, false})
        for (PlugConnection* w : WiresAcross(*x, outgoing))
        {
            UPlug* inside = outgoing ? w->from : w->to;
            UPlug* outside = outgoing ? w->to : w->from;
            auto it = map.entries().find(inside->owner);
            if (it == map.entries().end() || !it->second)
                continue; // in a voice made again from the first
            UPlug* own = it->second->getPlug(inside->index);
            if (!own)
                continue;
            if (!outgoing)
            {
                if (map.findClone(outside->owner) == outside->owner)
                    Connect(outside, own);
                continue;
            }
            if (ug_base* r = map.findClone(outside->owner))
                if (UPlug* in = r->getPlug(outside->index))
                    Connect(own, in);
        }
}

void ug_container::open()
{
    if (master)
        master->ActivateModule(this);
    if (auto* link = dynamic_cast<PatchAutomationModules*>(patchAutomator))
    {
        ug_container* pmc = patchManagerContainer ? patchManagerContainer : this;
        if (IDspPatchManager* m = pmc->getPatchManager())
            link->setMidiChannel(m->getMidiChannel());
    }
    flags |= UGF_OPEN;
    // A voice unit's voices keep their own indices in every outer voice.
    const bool ownIds = !(flags & UGF_POLYPHONIC) || voices.front()->controller;
    for (Voice* v : voices)
        v->Open(master, ownIds, this);
    // Its own manager sends the initial parameter values once every module is open.
    if (ownPatchManager)
        ownPatchManager->Initialise();
}

void ug_container::close()
{
    for (Voice* v : voices)
        v->Close();
    ug_base::close();
}

void ug_container::OnVoiceEvent(EngineEvent* e)
{
    if (e->type == UET_SUSPEND)
        DeactivateVoice(e->timestamp, e->parm3);
    else if (e->type == UET_DEACTIVATE_VOICE)
        VoiceFellSilent(e->timestamp, e->parm3);
}

int64_t ug_container::ConvertTime(ug_container* other, int64_t time) const
{
    const ug_container* top = this;
    for (const ug_container* c = this; c; c = c->container)
    {
        if (c == other)
            return time;
        top = c;
    }
    return top->master ? top->master->ConvertTime(other, time) : time;
}

void ug_container::setVoiceId(int32_t id)
{
    ug_base::setVoiceId(id);
    // With a controller of its own the voices are numbered by their index:
    // the outer voice's id would send each inner voice's values to none.
    if (voices.front()->controller)
        return;
    for (Voice* v : voices)
        v->SetVoiceIds(id);
}

} // namespace qx
