/*
 * Holds the modules of each voice and drives them as a group: sorting, opening, closing, voice ids
 * and the marking of polyphonic modules. AddModule picks the controller from which
 * PreparePolyphony starts, so a voice's modules must be added before that call. The list starts
 * with one voice, which is why front() and back() are used without an empty check.
 */
#include "qx_vst/engine/voice_list.h"

#include "qx_vst/engine/ug_base.h"
#include "qx_vst/engine/ug_container.h"

#include <algorithm>

namespace qx {

ug_base* CloneMap::findClone(ug_base* m) const
{
    auto it = map_.find(m);
    if (it != map_.end())
        return it->second;
    return (m->flags & UGF_POLYPHONIC) ? nullptr : m;
}

hasMidiTuning::hasMidiTuning()
{
    // Fixed point with 16384 steps per key: key 60 starts as 983040, which getTuning reads back as
    // 60.0.
    for (int k = 0; k < 128; ++k)
        tuning_[k] = k * 16384;
}

Voice::~Voice()
{
    for (auto it = modules.rbegin(); it != modules.rend(); ++it)
        delete *it;
}

ug_base* Voice::AddModule(ug_base* m)
{
    modules.push_back(m);
    if (m->flags & UGF_VOICE_CONTROLLER)
    {
        // The first controller wins; a further one still joins the modules and only brings up the
        // message.
        if (!controller)
            controller = m;
        else if (controller != m)
            m->ShowMessage(L"You have several 'MIDI to CV', 'Soundfont Player', or 'Drum Trigger' "
                           L"modules together. Put each in it's own container.");
    }
    return m;
}

void Voice::SortModules()
{
    // Descending sort order; equal orders keep their relative position.
    std::stable_sort(modules.begin(), modules.end(),
                     [](const ug_base* a, const ug_base* b) { return a->sortOrder > b->sortOrder; });
    // Runs after the sort, so nested containers create their voices in descending sort order.
    for (ug_base* m : modules)
        if (auto* c = dynamic_cast<ug_container*>(m))
            c->CreateVoices();
}

void Voice::Open(IQxAudioMaster* m, bool setVoiceIds, ug_container* /*owner*/)
{
    audioMaster = m;
    for (ug_base* mod : modules)
    {
        mod->master = m;
        if (setVoiceIds && (mod->flags & UGF_POLYPHONIC))
            mod->setVoiceId(index);
        mod->open();
    }
    opened = 1;
}

void Voice::Close()
{
    if (!opened)
        return;
    for (ug_base* m : modules)
        m->close();
    opened = 0;
}

void Voice::SetVoiceIds(int32_t id)
{
    for (ug_base* m : modules)
        if (m->flags & UGF_POLYPHONIC)
            m->setVoiceId(id);
}

void Voice::PreparePolyphony()
{
    if (!controller)
        return;
    controller->PropagatePolyphonyDownstream();
    // The loops walk a copy, so a call that adds modules to this voice cannot invalidate the
    // iteration.
    const std::vector<ug_base*> snapshot = modules;
    for (ug_base* m : snapshot)
        if (m->hasPolyphonicInput())
            m->PropagatePolyphonyUpstream();
    // A module that carries just one of the two marks keeps its flags, so this test has to follow
    // both propagation steps.
    for (ug_base* m : snapshot)
        if ((m->flags & UGF_POLY_DOWN_DONE) && (m->flags & UGF_POLY_UP_DONE))
            m->flags |= UGF_POLYPHONIC;
    if (controller->flags & UGF_FULL_VOICE_SET)
        for (ug_base* m : snapshot)
            m->InsertVoiceMutes();
}

VoiceList::VoiceList() { voices.push_back(new Voice(0)); }

VoiceList::~VoiceList()
{
    for (auto it = voices.rbegin(); it != voices.rend(); ++it)
        delete *it;
}

void VoiceList::CollectAllModules(std::vector<ug_base*>& out) const
{
    for (Voice* v : voices)
        out.insert(out.end(), v->modules.begin(), v->modules.end());
}

bool VoiceList::isAutomatorControlled() const
{
    ug_base* c = voices.front()->controller;
    return c && (c->flags & UGF_AUTOMATOR);
}

} // namespace qx
