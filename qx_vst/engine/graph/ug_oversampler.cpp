#include "qx_vst/engine/graph/ug_oversampler.h"

#include <algorithm>
#include <cstdlib>

#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/graph/ug_oversampler_io.h"
#include "qx_vst/engine/parameters/dsp_patch_manager.h"

namespace qx {

// The inner run list takes the outer master's switches from the same
// environment: renders to compare against run the inner patch plainly too.
ug_oversampler::ug_oversampler()
{
    standardProcessBlock = false;
    walk_.clonesTogether = std::getenv("QX_RUN_CLONES_APART") == nullptr;
    shortcuts = std::getenv("QX_RUN_PLAIN") == nullptr;
}

// The inner container owns the in and out modules and the proxy.
ug_oversampler::~ug_oversampler()
{
    runList_.Clear();
    delete innerContainer;
    innerContainer = nullptr;
}

std::wstring ug_oversampler::CheckSettings(int32_t rate, int32_t setting)
{
    // In 64 bits: the most negative rate has no positive twin in 32.
    const int64_t factor = rate < 0 ? -(int64_t)rate : (int64_t)rate;
    if (factor < kOversamplerMinFactor || factor > kOversamplerMaxFactor)
        return L"asks for an oversampling rate of " + std::to_wstring(rate) +
               L"; rates from 2 to 32 are supported, and -2 to -32 to run below the host rate.";
    if (!isValidOversamplerSetting(setting))
        return L"asks for the oversampling filter setting " + std::to_wstring(setting) +
               L"; settings from 1 to " + std::to_wstring(kOversamplerMaxFirSetting) + L" are supported.";
    return {};
}

namespace {

// Rounds toward minus infinity, whatever the signs.
int64_t FloorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

int64_t ug_oversampler::ToInner(int64_t t) const
{
    if (factor < 1)
        return t;
    if (multiply)
        return t * factor + timeOffset;
    return -FloorDiv(timeOffset - t, factor); // ceiling of (t - timeOffset) / factor
}

int64_t ug_oversampler::ToOuter(int64_t t) const
{
    if (factor < 1)
        return t;
    if (multiply)
        return (t - timeOffset) / factor;
    return t * factor + timeOffset;
}

void ug_oversampler::MakeIoModules()
{
    outModule = new ug_oversampler_out();
    inModule = new ug_oversampler_in();
    for (ug_oversampler_io* m :
         {static_cast<ug_oversampler_io*>(outModule), static_cast<ug_oversampler_io*>(inModule)})
    {
        m->oversampler = this;
        m->factor = factor;
        m->master = this;
        m->patchManagerContainer = innerContainer;
        innerContainer->AddModule(m);
        if (outer())
            outer()->AllocateHandle(m);
    }
    outModule->directionFlag = !multiply;
    inModule->directionFlag = multiply;
}

bool ug_oversampler::Setup(ug_container* inner, int32_t rate, int32_t setting, bool withFixedPlugs)
{
    if (!inner || !CheckSettings(rate, setting).empty())
        return false;
    multiply = rate > 0;
    factor = rate < 0 ? -rate : rate;
    filterSetting = setting;
    if (!master)
        master = inner->master;
    innerContainer = inner;
    // The inner patch has its own clock: no container encloses it, so times
    // converted into it always pass through this master.
    inner->container = nullptr;
    MakeIoModules();
    for (UPlug* p : std::vector<UPlug*>(inner->plugs))
    {
        const bool boundary = (p->flags & PF_BOUNDARY) != 0;
        if (!boundary && !withFixedPlugs)
            continue;
        UPlug* o = AddPlug(UPlug::UPlugCopy(this, *p));
        p->redirect = o;
        UPlug* partner = nullptr;
        if (boundary)
            partner = (p->direction == DR_OUT ? static_cast<ug_oversampler_io*>(outModule)
                                              : static_cast<ug_oversampler_io*>(inModule))
                          ->AddPartnerPlug(o);
        ioPlugs.push_back(partner);
    }
    CreateAudioBuffers();
    documentObject = inner->documentObject;
    inner->master = this;
    inner->patchManagerContainer = inner;
    return true;
}

void ug_oversampler::CreatePatchManagerProxy() { CreatePatchManagerProxy(innerContainer); }

void ug_oversampler::CreatePatchManagerProxy(ug_container* inner)
{
    if (!inner || inner->getPatchManager())
        return;
    IDspPatchManager* outerManager = container ? container->getPatchManager() : nullptr;
    patchManagerProxy = new DspPatchManagerProxy(outerManager);
    inner->setPatchManager(patchManagerProxy);
}

void ug_oversampler::ConnectInner(bool setPinDefaults)
{
    if (!innerContainer)
        return;
    int32_t i = 0, j = 0;
    for (UPlug* s : innerContainer->plugs)
    {
        if (!(s->flags & PF_BOUNDARY))
            continue;
        UPlug* t = s->tiedPlug;
        if (s->direction == DR_OUT)
        {
            UPlug* x = outModule->getPlug(j++);
            if (!x)
                continue;
            if (!t || t->connections.empty())
            {
                x->SetDefaultFromText("");
                continue;
            }
            // The inner sources feed the out module. The tied plug stays on
            // its module, unwired, so that no link to it dangles.
            while (!t->connections.empty())
            {
                PlugConnection* c = t->connections.front();
                UPlug* from = c->from;
                c->Unlink();
                delete c;
                ug_base::Connect(from, x);
            }
            t->redirect = nullptr;
            t->tiedPlug = nullptr;
            s->tiedPlug = nullptr;
        }
        else
        {
            UPlug* y = inModule->getPlug(i++);
            if (!y || !t)
                continue;
            for (int32_t w = (int32_t)t->connections.size() - 1; w >= 0; --w)
            {
                PlugConnection* c = t->connections[(size_t)w];
                UPlug* d = c->to;
                c->Unlink();
                delete c;
                new PlugConnection(y, d);
                if (y->datatype == DT_FSAMPLE && d->value)
                    *d->valueAs<USampBlock*>() = y->getSampleBlock();
                else if (y->datatype == DT_MIDI && y->value)
                    static_cast<MidiOutput*>(y->value)->plug = y;
            }
        }
    }
    (void)setPinDefaults; // the document sets every inner default itself
    innerContainer->FinishBuild();
    // The in module feeds the slice, the out module takes it last.
    int32_t top = 0;
    for (ug_base* m : innerContainer->getModules())
        top = std::max(top, m->sortOrder);
    inModule->sortOrder = top + 1;
    outModule->sortOrder = 0;
}

void ug_oversampler::SetupClone(ug_container* inner, int32_t rate, int32_t setting)
{
    multiply = rate > 0;
    factor = rate < 0 ? -rate : rate;
    filterSetting = setting;
    innerContainer = inner;
    inner->container = nullptr;
    for (ug_base* m : inner->getModules())
    {
        if (auto* x = dynamic_cast<ug_oversampler_in*>(m))
            inModule = x;
        else if (auto* y = dynamic_cast<ug_oversampler_out*>(m))
            outModule = y;
    }
    if (!inModule || !outModule)
        return;
    for (ug_oversampler_io* m :
         {static_cast<ug_oversampler_io*>(outModule), static_cast<ug_oversampler_io*>(inModule)})
    {
        m->oversampler = this;
        m->factor = factor;
        m->master = this;
        m->partners.clear();
    }
    outModule->directionFlag = !multiply;
    inModule->directionFlag = multiply;
    ioPlugs.clear();
    int32_t i = 0, j = 0;
    for (size_t k = 0; k < plugs.size(); ++k)
    {
        UPlug* o = plugs[k];
        UPlug* s = k < inner->plugs.size() ? inner->plugs[k] : nullptr;
        if (s)
            s->redirect = o;
        UPlug* partner = nullptr;
        if (s && (s->flags & PF_BOUNDARY))
            partner = s->direction == DR_OUT ? outModule->TakePlugWithPartner(j++, o)
                                             : inModule->TakePlugWithPartner(i++, o);
        ioPlugs.push_back(partner);
    }
    CreateAudioBuffers();
    documentObject = inner->documentObject;
    inner->master = this;
    inner->patchManagerContainer = inner;
    inner->FinishBuild();
}

ug_base* ug_oversampler::Clone()
{
    if (!innerContainer)
        return ug_base::Clone();
    CloneMap map;
    auto* inner = static_cast<ug_container*>(innerContainer->CloneAndRecord(nullptr, map));
    auto* c = new ug_oversampler();
    ug_base::SetupClone(c);
    if (!inner)
        return c;
    // The clone's inner patch finds the outer parameters as the prototype's did.
    if (patchManagerProxy)
        c->CreatePatchManagerProxy(inner);
    c->SetupClone(inner, multiply ? factor : -factor, filterSetting);
    if (c->inModule && inModule)
        c->inModule->sortOrder = inModule->sortOrder;
    if (c->outModule && outModule)
        c->outModule->sortOrder = outModule->sortOrder;
    return c;
}

// --- events across the boundary ---

void ug_oversampler::ForwardEventOut(UPlug* P, EngineEvent* e)
{
    if (!P || factor < 1)
        return;
    const int64_t t = ToOuter(e->timestamp);
    switch (e->type)
    {
    case UET_EVENT_SETPIN:
    case UET_EVENT_MIDI: P->TransmitData(t, e->parm2, e->payload()); break;
    case UET_EVENT_STREAMING_START: P->TransmitState(t, ST_RUN); break;
    case UET_EVENT_STREAMING_STOP: P->TransmitState(t, ST_STATIC); break;
    default: break;
    }
}

void ug_oversampler::TransmitStateOut(int64_t t, UPlug* P, int32_t state)
{
    if (P && factor >= 1)
        P->TransmitState(ToOuter(t), state);
}

void ug_oversampler::StartOutputs()
{
    for (UPlug* p : plugs)
        if (p->direction == DR_OUT && p->datatype == DT_FSAMPLE)
            p->TransmitState(0, ST_RUN);
}

void ug_oversampler::HandleEvent(EngineEvent* e)
{
    if (e->type == UET_OPEN)
        StartOutputs();
    else
        ug_base::HandleEvent(e);
}

void ug_oversampler::ProcessBlock(int32_t offset, int32_t n)
{
    if (n <= 0)
        return;
    const int64_t end = clock + n;
    while (hasEvents() && eventsHead.prev->timestamp < end)
    {
        EngineEvent* e = eventsHead.prev;
        Unlink(e);
        switch (e->type)
        {
        case UET_UI_NOTIFY: OnUiNotify(e->parm1, e->parm2); break;
        case UET_EVENT_SETPIN:
        case UET_EVENT_STREAMING_START:
        case UET_EVENT_STREAMING_STOP:
        case UET_EVENT_MIDI:
        {
            UPlug* p =
                e->parm1 >= 0 && e->parm1 < (int32_t)ioPlugs.size() ? ioPlugs[(size_t)e->parm1] : nullptr;
            // Only inputs cross inward; the fixed plugs carry nothing inside.
            if (p && p->owner == inModule)
            {
                e->parm1 = p->index;
                e->timestamp = ToInner(std::max(e->timestamp, clock));
                // Dividing, the in module filters the whole slice before the
                // inner patch runs: a source's stream state counts from now.
                if (!multiply && (e->type == UET_EVENT_STREAMING_START || e->type == UET_EVENT_STREAMING_STOP))
                    inModule->NoteSourceState(p->index, e->type == UET_EVENT_STREAMING_START);
                inModule->AddEvent(e);
                continue;
            }
            break;
        }
        default:
            // Deferred calls run whatever their time within the slice.
            HandleEvent(e);
            break;
        }
        delete e;
    }
    if (innerContainer && inModule && outModule)
    {
        // The modules read and write the outer blocks from the slice's offset.
        inModule->position = offset;
        outModule->position = offset;
        if (multiply)
            RunInner((int64_t)n * factor);
        else
        {
            const int32_t B = getBlockSize();
            const int32_t e = B > 0 ? (int32_t)(innerClock % B) : 0;
            RunInner(inModule->Decimate(offset, n));
            outModule->Expand(offset, n, e);
        }
    }
    clock = end;
}

void ug_oversampler::RunInner(int64_t m)
{
    // The block start follows the clock (below), so the position in the
    // block is their difference, without a division.
    const int32_t B = block_;
    const int64_t at = innerClock - innerBlockStart;
    int32_t h = at >= 0 && at < B ? (int32_t)at : (int32_t)(innerClock % B);
    while (m > 0)
    {
        const int32_t l = (int32_t)std::min<int64_t>(m, B - h);
        sliceEnd = innerClock + l;
        // The outer master's walk: a flat copy of the list while nothing is
        // due and the list stays as it is.
        walk_.Run(runList_, *this, h, l, sliceEnd);
        innerClock += l;
        h += l;
        m -= l;
        if (h >= B)
        {
            h = 0;
            innerBlockStart += B;
            innerBlockEnd += B;
        }
    }
}

// --- realignment, open and close ---

void ug_oversampler::Realign()
{
    if (multiply)
    {
        timeOffset = innerClock - (int64_t)factor * clock;
        return;
    }
    // Dividing: the filters count the samples they are given, so the phase
    // runs on over a jump of the outer clock (a voice woken later): the
    // next inner sample is taken `phase` outer samples from now. With the
    // clocks in step this leaves the offset as it is.
    const int32_t phase = inModule ? inModule->phase : 0;
    timeOffset = clock + phase - (int64_t)factor * innerClock;
    if (outModule)
        outModule->phase = phase;
}

void ug_oversampler::Resume()
{
    ug_base::Resume();
    Realign();
}

void ug_oversampler::Wake()
{
    ug_base::Wake();
    Realign();
    if (inModule)
    {
        const int32_t B = getBlockSize();
        for (int32_t& s : inModule->settle)
            if (s > 0)
                s = B;
    }
}

void ug_oversampler::open()
{
    if (innerContainer)
    {
        innerContainer->master = this;
        innerContainer->open();
        walk_.Reserve(RunListWalk::ModulesUnder(*innerContainer) + 64);
    }
    eventHorizon = INT64_MIN;
    flatValid = false;
    block_ = std::max(getBlockSize(), 1);
    innerBlockEnd = innerBlockStart + block_;
    ug_base::open();
    Realign();
}

void ug_oversampler::close()
{
    if (innerContainer)
        innerContainer->close();
    ug_base::close();
}

void ug_oversampler::setVoiceId(int32_t id)
{
    ug_base::setVoiceId(id);
    // An inner patch with a voice controller of its own numbers its voices
    // itself when it opens: the outer voice's id on every inner module would
    // send each inner voice's gate and activity to none of them.
    if (innerContainer && !innerContainer->voices.front()->controller)
        innerContainer->setVoiceId(id);
}

// --- the inner master ---

float ug_oversampler::getSampleRate()
{
    const float r = outer() ? outer()->getSampleRate() : 44100.0f;
    if (factor < 1)
        return r;
    return multiply ? r * factor : r / factor;
}

int32_t ug_oversampler::getBlockSize() { return outer() ? outer()->getBlockSize() : 96; }

int32_t ug_oversampler::getBlockOffset()
{
    const int32_t B = getBlockSize();
    return B > 0 ? (int32_t)(innerClock % B) : 0;
}

void ug_oversampler::ActivateModule(EventProcessor* m)
{
    if (m->inRunList())
        return;
    EventProcessor* p = runList_.Insert(m);
    // The walk's links changed, and the newcomer's events count.
    eventHorizon = INT64_MIN;
    flatValid = false;
    const int64_t start = (p && p->clock != sliceEnd) ? innerClock : sliceEnd;
    m->setBlockStartClock(start);
}

void ug_oversampler::DeactivateModule(EventProcessor* m)
{
    if (m->inRunList())
    {
        runList_.Remove(m);
        eventHorizon = INT64_MIN;
        flatValid = false;
    }
}

void ug_oversampler::ResumeModule(EventProcessor* m)
{
    if (m->sleeping)
        ActivateModule(m);
}

void ug_oversampler::RegisterHandle(dsp_msg_target* object, int32_t h)
{
    if (outer())
        outer()->RegisterHandle(object, h);
    else
        object->handle = h;
}

void ug_oversampler::AllocateHandle(dsp_msg_target* object)
{
    if (outer())
        outer()->AllocateHandle(object);
}

dsp_msg_target* ug_oversampler::HandleToObject(int32_t h)
{
    return outer() ? outer()->HandleToObject(h) : nullptr;
}

IQxShellDsp* ug_oversampler::getShell() { return outer() ? outer()->getShell() : nullptr; }

void ug_oversampler::CreateSharedLookup(const std::wstring& name, LookupTable** out, int32_t key,
                                        int32_t size, bool integer, bool create, bool shared)
{
    *out = nullptr;
    if (outer())
        outer()->CreateSharedLookup(name, out, key, size, integer, create, shared);
}

const vst2::VstTimeInfo* ug_oversampler::getTimeInfo(int32_t flags)
{
    return outer() ? outer()->getTimeInfo(flags) : nullptr;
}

void ug_oversampler::AddTransportListener(TransportListener* listener)
{
    if (outer())
        outer()->AddTransportListener(listener);
}

int64_t ug_oversampler::ConvertTime(ug_container* other, int64_t time)
{
    // Into the oversampler's own clock first (it may sit inside another
    // oversampler), then inward.
    const int64_t t = container ? container->ConvertTime(other, time) : time;
    return ToInner(t);
}

intptr_t ug_oversampler::CallHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    return outer() ? outer()->CallHost(opcode, index, value, ptr, opt) : 0;
}

void ug_oversampler::RequestRestart()
{
    if (outer())
        outer()->RequestRestart();
}

void ug_oversampler::OnFadeOutDone()
{
    if (outer())
        outer()->OnFadeOutDone();
}

} // namespace qx
