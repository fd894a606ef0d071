/*
 * Runs one DSP module: it cuts each block at the timestamps of waiting events, calls the current
 * sub-process for the pieces and handles the events between them. Events wait in a ring ordered by
 * time, the earliest at eventsHead.prev, and all timing is measured against the module's clock.
 * Plugs must exist and have storage before open(), which hands out buffer pointers and puts the
 * module on the master's run list. Sleeping and suspension take it off that list by separate
 * flags. Voice clones hang on the root's nextClone chain, and neighbours in the run list may be
 * processed as one batch.
 */
#include "qx_vst/engine/graph/ug_base.h"

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/parameters/dsp_patch_manager.h"
#include "qx_vst/engine/parameters/dsp_patch_parameter.h"
#include "qx_vst/engine/host_io/iqx_shell_dsp.h"
#include "qx_vst/engine/values/mp_blob.h"
#include "qx_vst/engine/graph/shared_lookup.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/graph/ug_container.h"

#include <algorithm>
#include <cstring>
#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

namespace qx {

ug_base::ug_base() : cloneRoot(this)
{
    standardProcessBlock = true;
    // ProcessBlock calls subProcess without a null test, so a module that has not chosen one yet
    // needs this empty routine.
    subProcess = &ug_base::nothingTrampoline;
}

ug_base::~ug_base() { DeletePlugs(); }

// --- plugs ---

UPlug* ug_base::AddPlug(UPlug* plug)
{
    // The index must equal the position in plugs: events carry it in parm1 and getPlug looks it up
    // directly. The pin id may differ, and only an id of -1 is replaced by the index.
    plug->index = (int32_t)plugs.size();
    if (plug->pinId == -1)
        plug->pinId = plug->index;
    plugs.push_back(plug);
    return plug;
}

UPlug* ug_base::AddPlug(int32_t direction, int32_t datatype, void* variable, float** bufferMember)
{
    auto* p = new UPlug(this, direction, datatype);
    p->BindVariable(variable, bufferMember);
    // As with described pins, an input passes polyphony on unless the module
    // marks it linear (linearInput).
    if (direction == DR_IN && datatype != DT_MIDI)
        p->flags |= PF_POLYPHONIC_INPUT;
    return AddPlug(p);
}

void ug_base::CreateAllPlugStorage()
{
    for (UPlug* p : plugs)
        p->AllocateStorage();
}

void ug_base::CreateAudioBuffers()
{
    for (UPlug* p : plugs)
        if (p->datatype == DT_FSAMPLE)
            p->AllocateStorage();
}

void ug_base::CreatePlugsFromModuleInfo()
{
    if (container)
    {
        // The master is taken from the container first, because the handle below is allocated by
        // it.
        master = container->master;
        patchManagerContainer = container->patchManagerContainer;
    }
    if (master)
        master->AllocateHandle(this);
    std::vector<InterfaceObject*> described; // owned by the description
    std::vector<InterfaceObject*> own;       // ours, pointing at our variables
    const bool fromDescription = InternalModules::PinsOf(moduleInfo, described);
    // The module's own list is fetched even when a description supplies the pins, since its
    // entries hold the addresses of the module's variables.
    getPinList(own);
    const std::vector<InterfaceObject*>& pins = fromDescription ? described : own;
    // k counts skipped pins too. If pin 1 gets no plug, pin 2 still receives pin id 2 although its
    // plug index is 1, and own[k] still lines up with pins[k].
    for (size_t k = 0; k < pins.size(); ++k)
    {
        InterfaceObject* d = pins[k];
        if (!d || (d->flags() & IO_AUTODUPLICATE))
            continue;
        // A pin only the panel uses gets no plug, as on the document's road,
        // so plug k is the same pin on both.
        if ((d->flags() & IO_UI_COMMUNICATION) && !(d->flags() & IO_UI_AND_DSP))
            continue;
        UPlug* p = UPlug::UPlugFromDescription(this, d);
        if (p->pinId < 0)
            p->pinId = (int32_t)k;
        // A description of the type's own (a record) names no variables: the
        // module's own list binds the pin of that position when they agree.
        if (fromDescription && k < own.size() && own[k]->direction() == d->direction() &&
            own[k]->datatype() == d->datatype())
            p->BindVariable(own[k]->getVariableAddress(), own[k]->getBufferVariable());
        AddPlug(p);
        if (d->isHostControl(nullptr))
            ConnectHostControlPin(*d, p);
        else if (d->isParameterPin(nullptr))
            ConnectParameterPin(*d, p);
    }
    // pins may refer to own, so these descriptions can be freed only after the loop. The plugs
    // stay bound, as the addresses they took lead to the variables and not into the descriptions.
    for (InterfaceObject* d : own)
        delete d;
    CreateAudioBuffers();
}

void ug_base::ConnectHostControlPin(const InterfaceObject& d, UPlug* p)
{
    const int32_t id = d.getHostControlId(nullptr);
    if (!isHostControlId(id))
    {
        p->flags &= ~PF_HOST_CONTROL; // a plain input, keeping its default
        ShowMessage(L"the pin \"" + d.nameRef() +
                    L"\" is bound to a host control that does not "
                    L"exist (" +
                    std::to_wstring(id) + L"); it keeps its default.");
        return;
    }
    // An input nothing serves keeps its default: nothing to report.
    if (container && p->direction == DR_IN)
        container->ConnectHostControl(id, p);
}

void ug_base::ConnectParameterPin(const InterfaceObject& d, UPlug* p)
{
    IDspPatchManager* pm = container ? container->getPatchManager() : nullptr;
    DspParameterDescription description;
    // A negative parameter id counts as 0, so -1 looks up the first id instead of failing.
    const int32_t id = std::max(0, d.getParameterId(nullptr));
    if (!pm || !InternalModules::ParameterOf(moduleInfo, id, description))
        return;
    dsp_patch_parameter_base* parameter = pm->CreateParameter(description);
    if (!parameter)
        return;
    if (p->direction == DR_OUT)
    {
        // Its values go back into the parameter through the watcher.
        pm->ConnectParameterPlug(parameter->handle, p);
        return;
    }
    // An input takes the value from an output of its own container's setter,
    // as the graph builder binds module inputs.
    ParameterSetterConnector connect = getParameterSetterConnector();
    // The condition groups as (connect && container) ? setter : nullptr. Without a connector, a
    // container or a setter, the input stays unbound.
    if (ug_base* setter = connect && container ? container->getPatchParameterSetter() : nullptr)
        connect(setter, parameter->handle, p);
}

// Searches by pin id, not by index. If two plugs share an id, the one added first is returned.
UPlug* ug_base::getPlugById(int32_t pinId) const
{
    for (UPlug* p : plugs)
        if (p->pinId == pinId)
            return p;
    return nullptr;
}

void ug_base::DeletePlugs()
{
    for (UPlug* p : plugs)
    {
        // Connections are taken down while the plug still exists; freeing it first would leave
        // them referring to a dead plug.
        p->DeleteConnections();
        delete p;
    }
    plugs.clear();
}

void ug_base::Connect(UPlug* o, UPlug* i)
{
    // An input that was given an adder redirects to the adder's input, so a third or later source
    // joins the sum instead of building another adder.
    while (i->redirect)
        i = i->redirect;
    while (o->redirect)
        o = o->redirect;
    // A project can wire plugs of different datatypes; such a wire would
    // read one plug's value as the other's type, so it is never made.
    if (o->datatype != i->datatype)
        return;

    // The simple case: the first source of an input, or any source of a MIDI input, which accepts
    // several without an adder.
    if (i->connections.empty() || i->datatype == DT_MIDI)
    {
        new PlugConnection(o, i);
        if (o->datatype == DT_MIDI && o->value)
            static_cast<MidiOutput*>(o->value)->plug = o;
        // Only an input takes its source's value: an output at the far end
        // (a project wiring two outputs) keeps its own storage.
        if (o->value && i->value && i->direction == DR_IN)
        {
            // The input starts with the source's present value, so it is right before any event
            // arrives. Audio copies only the block pointer, which makes the input read the
            // source's own samples.
            switch (i->datatype)
            {
            case DT_ENUM: *i->valueAs<int16_t>() = *o->valueAs<int16_t>(); break;
            case DT_TEXT: *i->valueAs<std::wstring>() = *o->valueAs<std::wstring>(); break;
            case DT_DOUBLE: *i->valueAs<double>() = *o->valueAs<double>(); break;
            case DT_BOOL: *i->valueAs<bool>() = *o->valueAs<bool>(); break;
            case DT_FSAMPLE: *i->valueAs<USampBlock*>() = o->getSampleBlock(); break;
            case DT_FLOAT: *i->valueAs<float>() = *o->valueAs<float>(); break;
            case DT_INT: *i->valueAs<int32_t>() = *o->valueAs<int32_t>(); break;
            default: break;
            }
        }
        return;
    }

    // A second source into a non-MIDI input: sum them through an adder.
    if (i->flags & PF_ADDER_INPUT)
    {
        // The adder decides for itself how to take one more source; on other modules ConnectInput
        // does nothing.
        i->owner->ConnectInput(o);
        return;
    }
    // An input that also feeds others (a project wiring it both ways) keeps
    // its first source: an adder could never take its place.
    if (i->connections.size() != 1 || i->connections.front()->to != i)
        return;
    // The adder is obtained and checked before the old wire is touched, so a refusal leaves the
    // first connection intact.
    ug_container* c = i->owner->container;
    ug_base* adder = c ? c->CreateAdder(i->datatype) : nullptr;
    // No adder for this datatype, or a module under that name that takes no
    // further sources (a project may describe one): the first source stays.
    if (!adder || adder->plugs.size() < 2 || !(adder->plugs[1]->flags & PF_ADDER_INPUT))
        return;
    PlugConnection* old = i->connections.front();
    UPlug* p = old->from;
    // The old wire has to go first. With i->connections still filled, connecting the adder's
    // output to i would count as a second source and come back to this branch.
    old->Unlink();
    delete old;
    // With p already wired to i and o arriving, the result is o and p into the adder and the adder
    // into i. The first call finds plugs[1] empty and makes a plain connection; the second goes
    // through ConnectInput.
    Connect(o, adder->plugs[1]);
    Connect(p, adder->plugs[1]);
    Connect(adder->plugs[0], i);
    // Set last on purpose: with the redirect already in place, connecting the adder's output to i
    // would be led back into the adder's own input.
    i->redirect = adder->plugs[1];
}


// --- events ---

void ug_base::AddPinDataEvent(int64_t timestamp, int32_t plugIndex, int32_t datatype, const void* first,
                              int32_t firstLength, const void* second, int32_t secondLength)
{
    if (plugIndex < 0 || plugIndex >= (int32_t)plugs.size())
        return;
    if (firstLength < 0 || secondLength < 0)
        return;
    // A suspended module does not run, so its pin events would pile up. Older values of the pin
    // are dropped before the new one is added; MIDI is exempt because each message counts.
    if ((flags & UGF_SUSPENDED) && datatype != DT_MIDI)
        DropStalePinEvents(plugIndex);

    // Up to 4 bytes travel inside parm3, more in a separate payload. Parts of 3 and 2 bytes make
    // 5, so they go to the payload with the second part at offset 3.
    const int32_t total = firstLength + secondLength;
    auto* e =
        new EngineEvent(timestamp, datatype == DT_MIDI ? UET_EVENT_MIDI : UET_EVENT_SETPIN, plugIndex, total);
    uint8_t* dst;
    if (total > 4)
    {
        e->extra = AllocEventPayload(total);
        dst = e->extra;
    }
    else
        dst = reinterpret_cast<uint8_t*>(&e->parm3);
    if (firstLength > 0)
        std::memcpy(dst, first, firstLength);
    if (secondLength > 0)
        std::memcpy(dst + firstLength, second, secondLength);
    AddEvent(e);
}

void ug_base::AddEventRunFunction(int64_t timestamp, RunFunction fn)
{
    // The function pointer travels as an integer in parm4, and HandleEvent casts it back to the
    // same type before the call.
    AddEvent(new EngineEvent(timestamp, UET_RUN_FUNCTION, 0, 0, 0, reinterpret_cast<intptr_t>(fn)));
}

void ug_base::DropStalePinEvents(int32_t plugIndex)
{
    if (!master)
        return;
    const int64_t B = master->getBlockStart();
    EngineEvent* e = eventsHead.next;
    // The walk runs from latest to earliest, so the first match is the newest value already due.
    // With the block starting at 1000 and events for the pin at 500, 700 and 1200, the one at 1200
    // is passed over, 700 is kept and 500 is deleted.
    bool keptLatest = false;
    while (e != &eventsHead)
    {
        // Taken before the event may be deleted, since its links are gone afterwards.
        EngineEvent* next = e->next;
        if (e->timestamp <= B && isPinEvent(e->type) && e->parm1 == plugIndex)
        {
            if (keptLatest)
            {
                Unlink(e);
                delete e;
            }
            keptLatest = true;
        }
        e = next;
    }
}

void ug_base::DeleteEventsOfType(int32_t type)
{
    const int64_t B = master ? master->getBlockStart() : clock;
    EngineEvent* e = eventsHead.next;
    // The latest events come first, so this skips those after the block start; they are kept
    // whatever their type. Without a master the clock serves as the limit.
    while (e != &eventsHead && e->timestamp > B)
        e = e->next;
    while (e != &eventsHead)
    {
        EngineEvent* next = e->next;
        if (e->type == type)
        {
            Unlink(e);
            delete e;
        }
        e = next;
    }
}

float ug_base::getSampleRate() const { return master ? master->getSampleRate() : 44100.0f; }

// The offset of the clock within the master's block: clock 1064 with a block start of 1024 gives
// 40. Without a master it is 0.
int32_t ug_base::getBlockPosition() const { return master ? (int32_t)(clock - master->getBlockStart()) : 0; }

void ug_base::SetPinValue(EngineEvent* e)
{
    UPlug* p = getPlug(e->parm1);
    // Events write inputs only. An output's variable belongs to the module, which sets it itself.
    if (!p || !p->value || p->direction != DR_IN)
        return;
    const int32_t size = e->parm2;
    const uint8_t* bytes = e->payload();
    if (size > 4 && !bytes)
        return;
    // A payload whose size does not fit the datatype is dropped, never over-read.
    switch (p->datatype)
    {
    case DT_ENUM:
        // TransmitPinValue sends the 16-bit value widened to 4 bytes, so both widths are accepted
        // and the low 16 bits kept. A value of -1 arrives as 0xFFFFFFFF and is stored as -1 again.
        if (size >= 2 && size <= 4)
            *p->valueAs<int16_t>() = (int16_t)(e->parm3 & 0xffff);
        break;
    case DT_TEXT:
        // Text travels as UTF-16, so the byte count must be even: 10 bytes give 5 units, while 9
        // bytes are dropped.
        if ((size & 1) == 0)
        {
            std::u16string units(size / 2, u'\0');
            std::memcpy(units.data(), bytes, size);
            *p->valueAs<std::wstring>() = FromUtf16(units);
        }
        break;
    case DT_DOUBLE:
        if (size == 8)
            std::memcpy(p->value, bytes, 8);
        break;
    case DT_BOOL:
        if (size >= 1 && size <= 4)
            *p->valueAs<bool>() = e->parm3 != 0;
        break;
    case DT_FLOAT:
    case DT_INT:
        if (size == 4)
            std::memcpy(p->value, &e->parm3, 4);
        break;
    case DT_BLOB: p->valueAs<MpBlob>()->setValueRaw(size, bytes); break;
    // Audio pins end here. Their samples lie in buffers, and the event only reports a state change
    // through DeliverPinEvent.
    default: break;
    }
}

// The counterpart of SetPinValue: the sizes sent here must stay within those it accepts for the
// same datatype, or receivers drop the value.
void ug_base::TransmitPinValue(int64_t timestamp, UPlug* p)
{
    if (!p->value)
    {
        // A plug without a variable still transmits, with no bytes, so the receiver is told of the
        // event.
        p->TransmitData(timestamp, 0, nullptr);
        return;
    }
    switch (p->datatype)
    {
    case DT_ENUM:
    {
        int32_t v = *p->valueAs<int16_t>();
        p->TransmitData(timestamp, 4, &v);
        break;
    }
    case DT_TEXT:
    {
        std::u16string units = ToUtf16(*p->valueAs<std::wstring>());
        p->TransmitData(timestamp, (int32_t)units.size() * 2, units.data());
        break;
    }
    case DT_DOUBLE: p->TransmitData(timestamp, 8, p->value); break;
    case DT_BOOL:
    {
        int32_t v = *p->valueAs<bool>() ? 1 : 0;
        p->TransmitData(timestamp, 4, &v);
        break;
    }
    case DT_FLOAT:
    case DT_INT: p->TransmitData(timestamp, 4, p->value); break;
    case DT_BLOB:
    {
        const MpBlob* b = p->valueAs<MpBlob>();
        p->TransmitData(timestamp, b->getSize(), b->getData());
        break;
    }
    default: p->TransmitData(timestamp, 0, nullptr); break;
    }
}

void ug_base::SendChangedOutputs()
{
    for (UPlug* p : plugs)
    {
        if (p->direction != DR_OUT || !(p->flags & PF_VALUE_CHANGED))
            continue;
        if (p->datatype == DT_FSAMPLE)
            p->TransmitState(clock, ST_STATIC);
        else
            TransmitPinValue(clock, p);
        // Cleared after sending, so a change goes out once and the output stays silent until it is
        // flagged again.
        p->flags &= ~(uint32_t)PF_VALUE_CHANGED;
    }
}

void ug_base::SetOutputState(int64_t timestamp, int32_t state)
{
    for (UPlug* p : plugs)
        if (p->direction == DR_OUT && p->datatype == DT_FSAMPLE)
            p->TransmitState(timestamp, state);
}

// --- processing ---

void ug_base::ProcessBlock(int32_t o, int32_t n)
{
    // With no event waiting the block needs no cutting and runs in one call.
    if (!hasEvents()) [[likely]]
    {
        if (n > 0)
        {
            subProcess(this, o, n);
            clock += n;
        }
        return;
    }
    if (n <= 0)
        return;
    const int64_t end = clock + n;
    int32_t remaining = n;
    while (hasEvents())
    {
        EngineEvent* e = eventsHead.prev;
        // An event stamped before the clock is delivered at the clock.
        int64_t due = e->timestamp < clock ? clock : e->timestamp;
        // With clock 1000, n 64 and events at 1010 and 1100, the first piece is 10 samples. The
        // second event lies past the end at 1064, so the piece is then the remaining 54.
        int32_t s = due < end ? (int32_t)(due - clock) : remaining;
        if (s > 0)
        {
            subProcess(this, o, s);
            clock += s;
            remaining -= s;
            // The block is used up, so an event stamped exactly at its end stays in the ring for
            // the next block.
            if (remaining == 0)
                return;
            o += s;
        }
        // All pin values due now are stored before any handler runs, so a handler for one pin
        // already sees the new values of the others changed at the same sample. The events stay
        // linked for the second pass.
        for (EngineEvent* x = eventsHead.prev; x != &eventsHead && x->timestamp <= clock; x = x->prev)
            if (x->type == UET_EVENT_SETPIN)
                SetPinValue(x);
        while (hasEvents() && eventsHead.prev->timestamp <= clock)
        {
            EngineEvent* x = eventsHead.prev;
            // Unlinked before handling, and the ring is read afresh on each turn, because a
            // handler may add or delete events.
            Unlink(x);
            HandleEvent(x);
            delete x;
        }
    }
    // Reached only when the ring has emptied with samples left over; remaining is above zero here.
    subProcess(this, o, remaining);
    clock = end;
}

void ug_base::DeliverPinEvent(EngineEvent* e)
{
    UPlug* p = getPlug(e->parm1);
    if (!p)
        return;
    // A set pin and a streaming stop both count as static; only a streaming start means running.
    const int32_t s = e->type == UET_EVENT_STREAMING_START ? ST_RUN : ST_STATIC;
    p->state = s;
    OnPlugStateChange(e->timestamp, p, s);
    // The static state is visible only during the callback. Code that looks at the plug later
    // finds ST_STOP.
    if (s == ST_STATIC)
        p->state = ST_STOP;
}

void ug_base::HandleEvent(EngineEvent* e)
{
    switch (e->type)
    {
    case UET_SUSPEND:
    case UET_DEACTIVATE_VOICE:
        if (container)
            container->OnVoiceEvent(e);
        break;
    case UET_UI_NOTIFY: OnUiNotify(e->parm1, e->parm2); break;
    case UET_RUN_FUNCTION:
        if (e->parm4)
            reinterpret_cast<RunFunction>(e->parm4)(this);
        break;
    case UET_EVENT_SETPIN:
    case UET_EVENT_STREAMING_START:
    case UET_EVENT_STREAMING_STOP: DeliverPinEvent(e); break;
    // Other types, such as the UET_OPEN that open() queues, have no effect unless a derived class
    // overrides this method.
    default: break;
    }
}

void ug_base::OnUiNotify(int32_t code, int32_t /*value*/)
{
    // This runs while an event is handled, so the changed outputs are sent with the clock of that
    // event's sample.
    if (code == 1)
        SendChangedOutputs();
}

void ug_base::process_idle(int32_t, int32_t)
{
    // Serves as the sub-process after setIdle: the module leaves the run list on the first call
    // where nothing is pending and canSleep agrees. The sleeping flag prevents a second
    // deactivation.
    if (canSleep() && !hasEvents() && !sleeping)
    {
        if (master)
            master->DeactivateModule(this);
        sleeping = true;
    }
}

// The countdown is in samples and starts at one full block, or at 0 without a master.
void ug_base::ResetStaticCount() { staticCount = master ? master->getBlockSize() : 0; }

void ug_base::Sleep()
{
    // Unlike process_idle, this does not ask canSleep; only a pending event holds it back.
    if (!hasEvents() && !sleeping)
    {
        if (master)
            master->DeactivateModule(this);
        sleeping = true;
    }
}

void ug_base::Suspend()
{
    if (flags & UGF_NEVER_SUSPEND)
        return;
    if (master)
        master->DeactivateModule(this);
    // The sleeping flag is left alone, so Wake can tell a module that was already asleep from one
    // that was running.
    flags |= UGF_SUSPENDED;
}

void ug_base::Wake()
{
    if (!(flags & UGF_SUSPENDED))
        return;
    flags &= ~(uint32_t)UGF_SUSPENDED;
    // A module that slept before it was suspended goes back to work only if events have arrived
    // meanwhile. One that was running is put on the run list again at once.
    if (sleeping)
    {
        if (hasEvents())
            Resume();
    }
    else if (master)
        master->ActivateModule(this);
    // A countdown still in progress starts over from a full block; one that has reached zero stays
    // finished.
    if (staticCount > 0)
        ResetStaticCount();
}

void ug_base::open()
{
    ResetStaticCount();
    if (master)
        master->ActivateModule(this);
    // Buffer addresses are handed to the module's own pointers here, so audio storage must have
    // been created by now.
    for (UPlug* p : plugs)
        if (p->bufferMember)
            *p->bufferMember = p->getBuffer();
    flags |= UGF_OPEN;
    // Timestamp 0 is not later than the clock, so ProcessBlock delivers the event before it
    // processes any samples.
    AddEvent(new EngineEvent(0, UET_OPEN));
}

void ug_base::close() { flags &= ~(uint32_t)UGF_OPEN; }

void ug_base::setVoiceId(int32_t id)
{
    flags |= UGF_POLYPHONIC;
    voiceId = id;
}

// --- messages ---

void ug_base::OnQueMessage(int32_t id, my_input_stream& stream)
{
    // A sleeping module is resumed to act on the message. A suspended one stays off the run list,
    // as Wake has to bring it back.
    if (sleeping && !(flags & UGF_SUSPENDED))
        Resume();
    OnMessage(id, stream);
}

void ug_base::OnMessage(int32_t id, my_input_stream& stream)
{
    if (id == FourCC("noti"))
        OnNotiMessage(stream);
}

void ug_base::OnNotiMessage(my_input_stream& stream)
{
    int32_t code = 0, value = 0;
    stream >> code >> value;
    const int64_t t = master ? master->getSubBlockEnd() : clock;
    // The stream is read once and each module from this one to the end of the chain gets its own
    // event. Sent to the root, the message reaches all its voices.
    for (ug_base* m = this; m; m = m->nextClone)
        m->AddEvent(new EngineEvent(t, UET_UI_NOTIFY, code, value));
}

std::wstring ug_base::getModuleName(bool withHandle) const
{
    // The description's name when it has one; modules without a description,
    // or whose description has no name text, show their class name.
    std::wstring w = InternalModules::NameOf(moduleInfo);
    if (w.empty())
        w = className();
    if (withHandle)
        w += L"[" + std::to_wstring(handle) + L"]";
    return w;
}

std::wstring ug_base::className() const
{
    std::string name;
    int status = 0;
    // typeid gives the dynamic type, so a derived module shows its own name. If demangling fails,
    // the raw name is used; the returned text is released with free, which accepts null.
    char* dem = abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status);
    name = status == 0 && dem ? dem : typeid(*this).name();
    std::free(dem);
    if (name.rfind("class ", 0) == 0)
        name.erase(0, 6);
    // Keeps what follows the last "::", so "qx::ug_base" becomes "ug_base".
    if (auto pos = name.rfind("::"); pos != std::string::npos)
        name.erase(0, pos + 2);
    return std::wstring(name.begin(), name.end());
}

void ug_base::ShowMessage(const std::wstring& text, int32_t style)
{
    // Without a master, a shell or a stream the message is dropped silently, so callers need not
    // check first.
    IQxShellDsp* shell = master ? master->getShell() : nullptr;
    my_output_stream* out = shell ? shell->getDspToGuiStream() : nullptr;
    if (!out)
        return;
    const std::wstring msg = getModuleName(false) + L" : " + text;
    // The length precedes the text in the stream, so the UTF-16 size is needed beforehand: a
    // message of 5 units announces 5 * 2 + 8 = 18 bytes.
    const std::u16string units = ToUtf16(msg);
    *out << (int32_t)kMasterHandle << FourCC("mbox") << (int32_t)(units.size() * 2 + 8);
    out->WriteText(msg);
    *out << style;
}

void ug_base::SendRefresh()
{
    IQxShellDsp* shell = master ? master->getShell() : nullptr;
    my_output_stream* out = shell ? shell->getDspToGuiStream() : nullptr;
    if (!out)
        return;
    *out << handle << FourCC("refr") << (int32_t)0;
}

// --- shared tables ---

void ug_base::CreateSharedLookup(const std::wstring& name, LookupTable** out, int32_t key, int32_t size,
                                 bool create, bool shared)
{
    *out = nullptr;
    if (master)
        master->CreateSharedLookup(name, out, key, size, false, create, shared);
}

void ug_base::CreateSharedLookupInteger(const std::wstring& name, LookupTable** out, int32_t key,
                                        int32_t size, bool create, bool shared)
{
    *out = nullptr;
    if (master)
        master->CreateSharedLookup(name, out, key, size, true, create, shared);
}

int32_t ug_base::AllocateSharedTable(const std::wstring& name, void** entries, float key, int32_t sizeBytes,
                                     bool& firstUser, bool shared)
{
    *entries = nullptr;
    firstUser = false;
    LookupTable* t = nullptr;
    // Bytes round up to whole 4-byte entries, so 10 bytes give 3; the 64-bit sum cannot overflow
    // near the top of the range. The key loses its fraction, so 1.2 and 1.9 name the same table.
    if (sizeBytes >= 0)
        CreateSharedLookup(name, &t, (int32_t)key, (int32_t)(((int64_t)sizeBytes + 3) / 4), true, shared);
    if (!t)
        return -1;
    *entries = t->floats();
    // Later callers find the mark set, get firstUser false and use the entries as they are.
    if (!t->isInitialised())
    {
        firstUser = true;
        t->setInitialised(); // this caller fills it before anything else runs
    }
    return 0;
}

const float* ug_base::getSincInterpolationTable()
{
    return master ? qx::getSincInterpolationTable(master) : nullptr;
}

// --- cloning ---

ug_base* ug_base::Clone()
{
    ug_base* c = Create();
    if (c)
        SetupClone(c);
    return c;
}

void ug_base::SetupClone(ug_base* c)
{
    // The clone goes to the end of the chain, which keeps creation order. Its root becomes the
    // module this is called on, so call it on the root to keep chain and root in agreement.
    ug_base* last = this;
    while (last->nextClone)
        last = last->nextClone;
    last->nextClone = c;
    c->cloneRoot = this;
    c->moduleInfo = moduleInfo;
    c->documentObject = documentObject;
    c->handle = handle;
    c->sortOrder = sortOrder;
    c->container = container;
    c->patchManagerContainer = patchManagerContainer;
    c->master = master;
    // Description, container and master are set before this call, because the virtual
    // CreateFixedPlugs it runs may need them.
    c->CopyPlugsFrom(*this);
    // A clone has been neither opened nor suspended yet, so those two flags are not inherited.
    c->flags = flags & ~(uint32_t)(UGF_SUSPENDED | UGF_OPEN);
    if (master) // the flat copy marks clones of one root
        master->flatValid = false;
}

void ug_base::BecomeCloneRoot()
{
    if (cloneRoot == this)
        return;
    // Finds the predecessor and closes the gap. In a chain A, B, C where B leaves, A links to C, C
    // keeps A as its root and B stands alone.
    for (ug_base* m = cloneRoot; m; m = m->nextClone)
        if (m->nextClone == this)
        {
            m->nextClone = nextClone;
            break;
        }
    nextClone = nullptr;
    cloneRoot = this;
    if (master)
        master->flatValid = false;
}

void ug_base::CopyPlugsFrom(const ug_base& prototype)
{
    CreateFixedPlugs();
    // Fixed plugs must come first and in the prototype's order. If the prototype has 5 plugs and 2
    // are fixed, those at 2, 3 and 4 are copied and every index matches.
    for (size_t k = plugs.size(); k < prototype.plugs.size(); ++k)
        AddPlug(UPlug::UPlugCopy(this, *prototype.plugs[k]));
    CreateAudioBuffers();
}

// The caller must make sure that m itself has no event due, as only the nodes after it are tested.
// If clones can follow, m also needs a batch routine, since RunBatch calls it without a null test.
SkipListNode* RunWithClones(ug_base* m, SkipListNode* node, const SkipListNode* end, int32_t offset,
                            int32_t count)
{
    ug_base* batch[kMostClonesTogether];
    int32_t n = 0;
    batch[n++] = m;
    SkipListNode* last = node;
    // Stops at the first node that does not fit, so the batch is an unbroken stretch of the list
    // and the caller can go on after the returned node. Of 40 matching voices the first call takes
    // 32.
    for (SkipListNode* x = node->links[0].next; x != end && n < kMostClonesTogether; x = x->links[0].next)
    {
        EventProcessor* e = EventProcessor::fromNode(x);
        if (!e->standardProcessBlock || !e->quietFor(count))
            break;
        ug_base* c = static_cast<ug_base*>(e);
        // One routine serves the whole batch, so each member must share both the sub-process and
        // the root.
        if (c->subProcess != m->subProcess || c->cloneRoot != m->cloneRoot)
            break;
        batch[n++] = c;
        last = x;
    }
    RunBatch(batch, n, offset, count);
    return last;
}

void RunBatch(ug_base* const* batch, int32_t n, int32_t offset, int32_t count)
{
    if (n == 1)
    {
        // ProcessQuiet moves the clock itself, so this path returns before the loop below would
        // advance it twice.
        batch[0]->ProcessQuiet(offset, count);
        return;
    }
    batch[0]->batchProcess(batch, n, offset, count);
    // Batch routines must leave the clocks alone, as they are advanced here once for every member.
    for (int32_t i = 0; i < n; ++i)
        batch[i]->clock += count;
}

} // namespace qx
