#include "qx_vst/modules/control/ug_patch_param_setter.h"

#include "qx_vst/modules/pin_list.h"

#include "qx_vst/engine/parameters/dsp_patch_manager.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/graph/ug_container.h"

namespace qx {

namespace {
const bool registered = InternalModules::Register(L"QX Patch Parameter Setter", [] {
    return static_cast<ug_base*>(new ug_patch_param_setter());
});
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
    {L"MIDI In", DR_IN, DT_MIDI, L"0", L"", 0x0, L""},
    {L"MIDI Out", DR_OUT, DT_MIDI, L"", L"", 0x0, L""},
    // Shared by the parameters bound to these per-voice sources.
    {L"Voice/VirtualVoiceId", DR_OUT, DT_INT, L"", L"", 0x100, L""},
    {L"Voice/Gate", DR_OUT, DT_FLOAT, L"", L"", 0x100, L""},
};
} // namespace

void ug_patch_param_setter::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {{}, {}, Value(&virtualVoiceId), Value(&gate)});
}

void ug_patch_param_setter::Register(int32_t id, UPlug* out)
{
    ug_container* c = container;
    if (!c)
        return;
    if (out->flags & PF_HOST_CONTROL)
        c->ConnectHostControl(id, out);
    else if (IDspPatchManager* m = c->getPatchManager())
        m->ConnectParameterTarget(id, out);
}

void ug_patch_param_setter::ConnectParameter(int32_t id, UPlug* target)
{
    if (!target || target->direction != DR_IN)
        return;
    if (target->flags & PF_HOST_CONTROL)
        for (const Binding& b : bound)
        {
            UPlug* out = plugs[(size_t)b.plug];
            if (b.id == id && (out->flags & PF_HOST_CONTROL))
            {
                Connect(out, target);
                out->flags |= PF_VALUE_CHANGED;
                return;
            }
        }
    auto* out = new UPlug(this, DR_OUT, target->datatype);
    out->flags |= target->flags & (PF_PARAMETER | PF_HOST_CONTROL);
    out->AllocateStorage();
    AddPlug(out);
    bound.push_back({id, out->index});
    Register(id, out);
    Connect(out, target);
    out->flags |= PF_VALUE_CHANGED; // open sends the value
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
