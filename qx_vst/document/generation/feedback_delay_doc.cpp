#include "qx_vst/document/generation/feedback_delay_doc.h"

#include "qx_vst/document/generation/dsp_generation.h"

#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/graph/iqx_audio_master.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/modules/synth/ug_feedback_delay_pair.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/registry/module_info.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {

const ArchiveClass CFeedbackDelay::kArchiveClass("CFeedbackDelay", 1, &CFeedbackDelay::CreateObject);
const ArchiveClass CFeedbackDelayMidi::kArchiveClass("CFeedbackDelayMidi", 1,
                                                     &CFeedbackDelayMidi::CreateObject);

Module_Info* CFeedbackDelay::companionDescription() const
{
    if (Module_Info* d = ModuleRegistry::instance().getModuleInfo(L"Feedback Delay"))
        return d;
    return getDescription();
}

void CFeedbackDelayBase::clearDspObject()
{
    CUG::clearDspObject();
    companion_ = nullptr;
}

ug_base* CFeedbackDelayBase::CreateDspObject()
{
    clearDspObject();
    Module_Info* description = getDescription();
    if (isKeptOutOfDsp(*this) || !description)
        return nullptr;
    ug_base* in = description->CreateDspInstance();
    if (!in)
        return nullptr;
    auto* pair = dynamic_cast<FeedbackDelayInput*>(in);
    ug_base* out = pair ? pair->CreateOutputHalf() : nullptr;
    if (!out)
    {
        // Neither half works alone, and a lone half would let a loop through.
        delete in;
        return nullptr;
    }
    in->moduleInfo = description;
    out->moduleInfo = companionDescription();
    in->documentObject = out->documentObject = this;
    // Both halves take their plugs from the same pin list.
    in->CreateFixedPlugs();
    out->CreateFixedPlugs();
    if (!pair->PairWith(out))
    {
        delete out;
        delete in;
        return nullptr;
    }
    setDspObject(in);
    companion_ = out;
    // The document plugs name the input half's plugs by pin id; wires to its
    // outputs follow the pairing to the companion.
    for (CPlug4* p : getPlugs())
        setDspLink(p, (!p->isGuiPlug() || p->isUiAndDsp()) ? in->getPlugById(p->getId()) : nullptr);
    return in;
}

ug_base* CFeedbackDelayBase::AddToDspContainer(ug_container* target, ug_container* owner)
{
    if (!target)
        return nullptr;
    ug_base* in = CreateDspObject();
    if (!in)
        return nullptr;
    ug_base* out = companion_;
    for (ug_base* m : {in, out})
    {
        target->AddModule(m);
        m->master = target->master;
        m->patchManagerContainer = owner;
        m->CreateAudioBuffers();
        m->CreateAllPlugStorage();
    }
    // Messages for this module go to its input half; the companion has its own handle.
    if (IQxAudioMaster* master = target->master)
    {
        if (getHandle() >= 0)
            master->RegisterHandle(in, getHandle());
        else
            master->AllocateHandle(in);
        master->AllocateHandle(out);
    }
    ConnectPatchParameters(*this, *target);
    return in;
}

} // namespace qx
