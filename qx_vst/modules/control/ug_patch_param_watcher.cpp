/*
 * Passes values that modules write back to the patch parameters they belong to. AddParameter grows
 * `parameters` and the plugs from kFirstWatched on together, so entry k belongs to plug
 * kFirstWatched + k: plug 5 serves parameter 2. Opening marks the inputs fed by per-voice modules,
 * and OnPlugStateChange uses that mark to choose the voice a value is delivered for. Parameters
 * therefore have to be added before the module opens.
 */
#include "qx_vst/modules/control/ug_patch_param_watcher.h"

#include "qx_vst/modules/pin_list.h"

#include "qx_vst/engine/parameters/dsp_patch_parameter.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/graph/ug_container.h"

namespace qx {

namespace {
const bool registered = InternalModules::Register(
    L"QX Patch Parameter Watcher", [] { return static_cast<ug_base*>(new ug_patch_param_watcher()); });
constexpr uint32_t kPassesPolyphony = 0x80000;
} // namespace

ug_patch_param_watcher::ug_patch_param_watcher()
{
    flags |= kPassesPolyphony | UGF_NEVER_SUSPEND;
    setIdle();
}

void ug_patch_param_watcher::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_MIDI);
    AddPlug(DR_OUT, DT_MIDI);
    AddPlug(DR_IN, DT_INT, &virtualVoiceId)->flags |= PF_HOST_CONTROL | PF_POLYPHONIC_INPUT;
}

namespace {
const InternalPin kPins[] = {
    {L"MIDI In", DR_IN, DT_MIDI, L"0", L"", IO_PRIVATE, L""},
    {L"MIDI Out", DR_OUT, DT_MIDI, L"", L"", IO_PRIVATE, L""},
    {L"Voice/VirtualVoiceId", DR_IN, DT_INT, L"", L"", IO_HOST_CONTROL | IO_POLYPHONIC, L""},
};
} // namespace

void ug_patch_param_watcher::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {{}, {}, Value(&virtualVoiceId)});
}

void ug_patch_param_watcher::AddParameter(dsp_patch_parameter_base* parameter, UPlug* source)
{
    if (!parameter || !source || source->direction != DR_OUT)
        return;
    auto* in = new UPlug(this, DR_IN, source->datatype);
    in->flags |= PF_POLYPHONIC_INPUT;
    in->AllocateStorage();
    parameters.push_back(parameter);
    AddPlug(in);
    Connect(source, in);

    // Orders the automator output after the watcher.
    UPlug* midiOut = plugs[kMidiOut];
    // One wire serves all watched parameters. While none exists, each parameter added tries again,
    // so an automator output that appears later is still found.
    if (!midiOut->connections.empty())
        return;
    ug_container* owner = patchManagerContainer ? patchManagerContainer : container;
    ug_base* output = owner ? owner->getAutomatorOutput() : nullptr;
    if (UPlug* hidden = output ? output->getPlug(1) : nullptr)
        if (hidden->datatype == DT_MIDI && hidden->direction == DR_IN)
            Connect(midiOut, hidden);
}

void ug_patch_param_watcher::open()
{
    // Marked before the base class opens, so the voice is already right for values delivered from
    // then on. The first connection alone decides.
    for (size_t k = 0; k < parameters.size(); ++k)
    {
        UPlug* in = plugs[kFirstWatched + k];
        if (!in->connections.empty() && (in->connections.front()->from->owner->flags & UGF_POLYPHONIC))
            in->flags |= kFromVoice;
    }
    ug_base::open();
}

void ug_patch_param_watcher::OnPlugStateChange(int64_t, UPlug* plug, int32_t)
{
    // After a change of voice id the per-voice inputs speak for another voice, so their present
    // values are delivered again under the new id. Inputs from other sources have no voice and are
    // left out.
    if (plug->index == kVoiceId)
    {
        for (size_t k = 0; k < parameters.size(); ++k)
        {
            UPlug* in = plugs[kFirstWatched + k];
            if (in->flags & kFromVoice)
                parameters[k]->OnPinValue(virtualVoiceId, in);
        }
        return;
    }
    // The MIDI input, plug 0, gives -3 here and is dropped. Values whose source is not per voice
    // go to voice 0.
    const int32_t k = plug->index - kFirstWatched;
    if (k < 0 || k >= (int32_t)parameters.size())
        return;
    parameters[(size_t)k]->OnPinValue((plug->flags & kFromVoice) ? virtualVoiceId : 0, plug);
}

ug_base* ug_patch_param_watcher::Clone()
{
    auto* c = static_cast<ug_patch_param_watcher*>(ug_base::Clone());
    if (!c)
        return nullptr;
    c->CreateAllPlugStorage();
    // Original and copy deliver to the same parameter objects, which neither of them owns.
    c->parameters = parameters;
    return c;
}

} // namespace qx
