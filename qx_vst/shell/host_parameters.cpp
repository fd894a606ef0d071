/*
 * Moves values between the host, the document's parameters and the running DSP. The ring carries
 * the record, not the value: the value sits in an atomic, so ApplyOnDsp picks up the newest one
 * however many writes came before. The queued flag keeps a waiting record from being pushed again,
 * and ForgetQueue rescues a parameter value that was still waiting when the master went.
 */
#include "qx_vst/shell/host_parameters.h"

#include <algorithm>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/engine/parameters/dsp_patch_manager.h"
#include "qx_vst/engine/parameters/dsp_patch_parameter.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/graph/iqx_audio_master.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/platform/vst2/vst2_abi.h"
#include "qx_vst/shell/qx_vst_effect.h"

namespace qx {

std::wstring HostParameter::getName() const { return parameter->getName(); }

std::wstring HostParameter::getDisplay() const { return parameter->getDisplayText(); }

bool HostParameter::storesValues() const { return parameter->storedInPatches != 0; }

void HostParameter::setHostIndex(QxVst* e, int32_t index)
{
    hostIndex = index;
    effect = e;
    cachedValue.store(parameter->getNormalized(-1, 0));
    parameter->hostAutomationIndex = index;
}

void HostParameter::setFromHost(float value)
{
    // The cache is set first, so ReportToHost returns early if setNormalized leads to a report of
    // this same value.
    cachedValue.store(value);
    hostValue.store(value);
    pendingForGui.store(false);
    // ReportToHost hands this flag to mayReportToHost, which can then tell a change caused by the
    // host from one made inside. Reset clears it even when setNormalized throws.
    settingFromHost = true;
    struct Reset
    {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{settingFromHost};
    parameter->setNormalized(value);
}

bool HostParameter::queueFromHost(float value, QxAudioMaster& master)
{
    hostValue.store(value);
    cachedValue.store(value);
    // If 0.2, 0.5 and 0.9 arrive before the audio thread gets to the record, they take one ring
    // entry and the DSP receives 0.9.
    if (queued.exchange(true))
        return true; // the audio thread applies the latest value
    if (master.PushHostParameter(this))
        return true;
    // The ring refused the record, so the flag is taken back; otherwise later calls would return
    // true with nothing queued.
    queued.store(false);
    return false;
}

void HostParameter::ApplyOnDsp(IQxAudioMaster* master)
{
    // Cleared before the value is read: a write that lands meanwhile queues
    // the record again instead of being lost.
    queued.store(false);
    const float value = hostValue.load();
    if (!master)
        return;
    if (auto* twin = dynamic_cast<dsp_patch_parameter_base*>(master->HandleToObject(parameter->getHandle())))
        twin->setValueNormalised(value);
}

void HostParameter::ReportToHost(float value)
{
    if (value == cachedValue.load())
        return;
    // Updated even when no automation follows, so getValue returns the new value.
    cachedValue.store(value);
    if (!parameter->mayReportToHost(settingFromHost) || !effect)
        return;
    effect->callHost(vst2::audioMasterAutomate, hostIndex, 0, nullptr, value);
}

void HostParameter::ApplyKeptValue()
{
    if (pendingForGui.exchange(false))
        setFromHost(hostValue.load());
}

bool HostParameter::ForgetQueue()
{
    // A value still in the dying ring never reached a DSP.
    if (!queued.exchange(false))
        return false;
    // hostValue still holds the newest value, so raising the flag is enough for ApplyKeptValue to
    // apply it later.
    pendingForGui.store(true);
    return true;
}

bool ProgramParameter::queueFromHost(int32_t value, QxAudioMaster& master)
{
    program.store(value);
    if (queued.exchange(true))
        return true;
    if (master.PushHostParameter(this))
        return true;
    queued.store(false);
    return false;
}

void ProgramParameter::ApplyOnDsp(IQxAudioMaster* master)
{
    queued.store(false); // before the read, as for the parameters
    const int32_t value = program.load();
    // With another kind of master, no root or no patch manager, the program change is passed over.
    auto* qx = dynamic_cast<QxAudioMaster*>(master);
    ug_container* root = qx ? qx->getRoot() : nullptr;
    if (IDspPatchManager* manager = root ? root->getPatchManager() : nullptr)
        manager->OnProgramChange(value);
}

std::vector<std::unique_ptr<HostParameter>> MakeHostParameters(
    const std::vector<PatchParameter_base*>& parameters)
{
    std::vector<std::unique_ptr<HostParameter>> out;
    for (PatchParameter_base* p : parameters)
        if (p && !p->isPrivate())
            out.push_back(std::make_unique<HostParameter>(p));
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        // A stored "Zoom" comes before an unstored "Attack". Within a group the characters are
        // compared by code, so "Zoom" also precedes "attack".
        if (a->storesValues() != b->storesValues())
            return a->storesValues();
        return a->getName() < b->getName();
    });
    return out;
}

std::vector<PatchParameter_base*> ExportedParameters(CContainer& root)
{
    std::vector<PatchParameter_base*> list;
    if (CPatchManager* pm = root.getPatchManager())
        list = pm->getParameters();
    return list;
}

} // namespace qx
