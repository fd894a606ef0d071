/*
 * Keeps outputs for the bound parameters and host controls and wires them to the module inputs
 * that follow them. While the graph is built, ConnectParameter finds or makes an output, registers
 * it with whoever supplies the value and records id and plug index in `bound`. Opening then sends
 * the outputs marked as changed. A clone walks the same list to register its own plugs, so a
 * recorded index has to mean the same plug in both copies.
 */
#include "qx_vst/modules/control/ug_patch_param_setter.h"

#include "qx_vst/modules/pin_list.h"

#include "qx_vst/engine/parameters/dsp_patch_manager.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/graph/ug_container.h"

namespace qx {

namespace {
const bool registered = InternalModules::Register(
    L"QX Patch Parameter Setter", [] { return static_cast<ug_base*>(new ug_patch_param_setter()); });
constexpr uint32_t kNoPolyphonyUp = 0x40000;
} // namespace

ug_patch_param_setter::ug_patch_param_setter()
{
    flags |= kNoPolyphonyUp | UGF_NEVER_SUSPEND;
    setIdle();
}

void ug_patch_param_setter::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_MIDI);
    AddPlug(DR_OUT, DT_MIDI);
    AddPlug(DR_OUT, DT_INT, &virtualVoiceId);
    AddPlug(DR_OUT, DT_FLOAT, &gate);
}

namespace {
const InternalPin kPins[] = {
    {L"MIDI In", DR_IN, DT_MIDI, L"0", L"", 0, L""},
    {L"MIDI Out", DR_OUT, DT_MIDI, L"", L"", 0, L""},
    // Shared by the parameters bound to these per-voice sources.
    {L"Voice/VirtualVoiceId", DR_OUT, DT_INT, L"", L"", IO_PRIVATE, L""},
    {L"Voice/Gate", DR_OUT, DT_FLOAT, L"", L"", IO_PRIVATE, L""},
};
} // namespace

void ug_patch_param_setter::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {{}, {}, Value(&virtualVoiceId), Value(&gate)});
}

bool ug_patch_param_setter::Register(int32_t id, UPlug* out)
{
    ug_container* c = container;
    if (!c)
        return false;
    // The container serves host controls and its patch manager serves parameters, so without a
    // manager host controls can still be bound, but without a container nothing can.
    if (out->flags & PF_HOST_CONTROL)
        return c->ConnectHostControl(id, out);
    IDspPatchManager* m = c->getPatchManager();
    if (!m)
        return false;
    m->ConnectParameterTarget(id, out);
    return true;
}

bool ug_patch_param_setter::ConnectParameter(int32_t id, UPlug* target)
{
    if (!target || target->direction != DR_IN)
        return false;
    // A pin that is both is a host control, as the graph builder binds it.
    const bool hostControl = (target->flags & PF_HOST_CONTROL) != 0;
    // Host controls share an output, parameters do not: a second input for host control 5 is wired
    // to the output already there, while a second input for parameter 5 gets a new one. The kind
    // is compared as well because the id alone does not tell handle 5 from host control 5.
    for (const Binding& b : bound)
    {
        UPlug* out = plugs[(size_t)b.plug];
        if (b.id != id || ((out->flags & PF_HOST_CONTROL) != 0) != hostControl)
            continue;
        for (const PlugConnection* c : out->connections)
            if (c->to == target)
                return true; // bound already: one road, one wire
        if (hostControl)
        {
            Connect(out, target);
            out->flags |= PF_VALUE_CHANGED;
            return true;
        }
    }
    // The flags must be set before Register, which reads PF_HOST_CONTROL to choose the route. The
    // plug joins the module only once that succeeds, so a refused one can be deleted with no
    // binding or wire pointing at it.
    auto* out = new UPlug(this, DR_OUT, target->datatype);
    out->flags |= hostControl ? PF_HOST_CONTROL : (target->flags & PF_PARAMETER);
    out->AllocateStorage();
    // Nobody serves that id: no output, and the input keeps its default.
    if (!Register(id, out))
    {
        delete out;
        return false;
    }
    AddPlug(out);
    bound.push_back({id, out->index});
    Connect(out, target);
    out->flags |= PF_VALUE_CHANGED; // open sends the value
    return true;
}

void ug_patch_param_setter::open()
{
    ug_base::open();
    SendChangedOutputs();
}

ug_base* ug_patch_param_setter::Clone()
{
    auto* c = static_cast<ug_patch_param_setter*>(ug_base::Clone());
    if (!c)
        return nullptr;
    // The copy's plugs get their storage before they are registered under the original's ids.
    c->CreateAllPlugStorage();
    c->bound = bound;
    for (const Binding& b : bound)
        if (UPlug* out = c->getPlug(b.plug))
            c->Register(b.id, out);
    return c;
}

void ug_patch_param_setter::HandleEvent(EngineEvent* e)
{
    if (e->type == VET_PLAY_PENDING)
    {
        if (container)
            container->PlayPendingNote(e->timestamp);
        return;
    }
    ug_base::HandleEvent(e);
}

} // namespace qx
