/*
 * Runs the voices of a container, from sorting their modules to starting, stealing and freeing
 * them. While the graph is built, modules are gathered into voices, marked polyphonic and given a
 * monitor on the outputs where the voice's sound leaves. After that NoteOn records the key,
 * AllocateVoice finds a voice or fades another out, and SendVoiceValues passes activity, gate and
 * id to the registered plugs. A note that gets no voice waits in pending until DeactivateVoice
 * frees one. The per-key tables held, velocity, pending and history are shared by these paths and
 * must be kept in step with the voices' states.
 */
#include "qx_vst/engine/graph/voice_list.h"

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/parameters/dsp_patch_manager.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/engine/graph/ug_container.h"

#include <algorithm>
#include <cstring>

namespace qx {

// A module that was not cloned stands for itself when it is shared. A polyphonic one without a
// clone gives null, so that one voice is never wired to another's module.
ug_base* CloneMap::findClone(ug_base* m) const
{
    auto it = map_.find(m);
    if (it != map_.end())
        return it->second;
    return (m->flags & UGF_POLYPHONIC) ? nullptr : m;
}

hasMidiTuning::hasMidiTuning()
{
    // A tuning is the key number times 16384, the scale in which OnTuningSysex assembles its three
    // data bytes. Key 60 starts at 983040.
    for (int k = 0; k < 128; ++k)
        tuning_[k] = k * 16384;
}

Voice::~Voice()
{
    for (auto it = modules.rbegin(); it != modules.rend(); ++it)
        delete *it;
}

// The first voice controller added stays the controller. A second one is still added as a module
// but just shows the message.
ug_base* Voice::AddModule(ug_base* m)
{
    modules.push_back(m);
    if (m->flags & UGF_VOICE_CONTROLLER)
    {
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
    // A sub-container's voices may add adders to this voice: walk a copy.
    const std::vector<ug_base*> sorted = modules;
    for (ug_base* m : sorted)
        if (auto* c = dynamic_cast<ug_container*>(m))
            c->CreateVoices();
}

void Voice::Open(IQxAudioMaster* m, bool setVoiceIds, ug_container* owner)
{
    audioMaster = m;
    // A controller that is no automator (a module that plays its voices from
    // host controls rather than from MIDI notes) lets the patch manager start
    // voices and hand each its polyphonic values.
    if (owner && controller && !(controller->flags & UGF_AUTOMATOR) && controller->container)
        if (auto* pm = dynamic_cast<DspPatchManager*>(controller->container->getPatchManager()))
            owner->patchManager = pm->voiceHook();
    for (ug_base* mod : modules)
    {
        // The master and the voice id have to be in place before open runs, since open may already
        // use them.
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

// Decides which modules exist once per voice. Marks spread downstream from the controller first;
// then a fixed controller numbers its voices itself, while for the others marks spread back
// upstream from the polyphonic inputs. Without a controller nothing is polyphonic.
void Voice::PreparePolyphony(ug_container* owner)
{
    if (!controller)
        return;
    controller->PropagatePolyphonyDownstream();
    if (auto* fixed = dynamic_cast<IFixedVoiceController*>(controller))
    {
        // Each numbered module takes its sources into its voice; a module
        // reached from two voices is shared. The monitors come with the voices.
        controller->voiceId = 0;
        fixed->AssignVoices();
        const std::vector<ug_base*> numbered = modules;
        for (ug_base* m : numbered)
            if (m->voiceId > 0)
            {
                const int32_t id = m->voiceId;
                // The number is cleared before the walk, so that the module enters it unnumbered
                // like its sources.
                m->voiceId = -1;
                m->MarkNoteSourceUpstream(id);
            }
        for (ug_base* m : numbered)
            if (m->voiceId > 0)
                m->setPolyphonic(true);
        return;
    }
    const std::vector<ug_base*> snapshot = modules;
    for (ug_base* m : snapshot)
        if (m->hasPolyphonicInput())
            m->PropagatePolyphonyUpstream();
    // Both marks are needed: a module reached from one direction alone stays shared between the
    // voices.
    for (ug_base* m : snapshot)
        if ((m->flags & UGF_POLY_DOWN_DONE) && (m->flags & UGF_POLY_UP_DONE))
            m->flags |= UGF_POLYPHONIC;
    if (controller->flags & UGF_FULL_VOICE_SET)
        for (ug_base* m : snapshot)
            m->InsertVoiceMutes();
    InsertVoiceMonitor(owner);
}

namespace {
bool isPerVoice(const ug_base* m) { return (m->flags & UGF_POLYPHONIC) != 0; }

bool hasConnectedAudioOutput(const ug_base* m)
{
    for (const UPlug* p : m->plugs)
        if (p->direction == DR_OUT && p->datatype == DT_FSAMPLE && !p->connections.empty())
            return true;
    return false;
}

// The first connected audio output of a per-voice module whose wires reach
// a module that passes the test.
template <typename Test> UPlug* findVoiceOutput(const std::vector<ug_base*>& modules, Test test)
{
    for (ug_base* m : modules)
    {
        if (!isPerVoice(m))
            continue;
        for (UPlug* p : m->plugs)
            if (p->direction == DR_OUT && p->datatype == DT_FSAMPLE)
                for (PlugConnection* c : p->connections)
                    if (c->from == p && test(c->to->owner))
                        return p;
    }
    return nullptr;
}
} // namespace

// Wires a VoiceMonitor to the output by which the voice leaves for shared modules, or, if there is
// none, to the last audio output of its chain. A voice that already has a monitor, or has no such
// output, is left as it is.
void Voice::InsertVoiceMonitor(ug_container* owner)
{
    if (monitor || !owner)
        return;
    // The voice's way into the shared part of the patch, else the end of its chain.
    auto leavesVoice = [](const ug_base* r) { return !isPerVoice(r) && !(r->flags & UGF_VOICE_COMBINER); };
    UPlug* watched = findVoiceOutput(modules, leavesVoice);
    const bool intoShared = watched != nullptr;
    if (!watched)
        watched = findVoiceOutput(
            modules, [](const ug_base* r) { return isPerVoice(r) && !hasConnectedAudioOutput(r); });
    if (!watched)
        return;
    ug_base* m = InternalModules::Create(L"VoiceMonitor");
    auto* watcher = dynamic_cast<IVoiceWatcher*>(m);
    if (!watcher)
    {
        delete m; // the voice gets no monitor
        return;
    }
    // The monitor's suspend request goes to the patch-parameter setter, which
    // is never suspended: it is made now, while the graph is built.
    owner->getPatchParameterSetter();
    ug_base* source = watched->owner;
    m->master = source->master;
    m->patchManagerContainer = source->patchManagerContainer;
    m->CreateFixedPlugs();
    m->CreateAudioBuffers();
    watcher->setVoice(this);
    owner->AddModuleToVoice(this, m);
    m->setPolyphonic(true);
    monitor = m;
    // The wire goes on the plug itself, not on a boundary it is tied to.
    UPlug* tie = watched->tiedPlug;
    watched->tiedPlug = nullptr;
    ug_base::Connect(watched, m->getPlug(1));
    watched->tiedPlug = tie;
    // At the end of a chain the single watched output is enough.
    if (!intoShared)
        return;
    // Every other way out is watched too: a voice whose sound leaves by a
    // later output (a pan's right side while its left is silent) must not be
    // let go while that output still streams.
    for (ug_base* mod : modules)
    {
        // The monitor is itself a per-voice module of this voice by now and must not watch itself.
        if (!isPerVoice(mod) || mod == m)
            continue;
        for (UPlug* p : mod->plugs)
        {
            if (p == watched || p->direction != DR_OUT || p->datatype != DT_FSAMPLE)
                continue;
            // The search finishes before Connect is called, because Connect adds a wire to the
            // list being searched.
            bool leaves = false;
            for (PlugConnection* c : p->connections)
                leaves = leaves || (c->from == p && leavesVoice(c->to->owner));
            if (!leaves)
                continue;
            UPlug* t = p->tiedPlug;
            p->tiedPlug = nullptr;
            ug_base::Connect(p, m->getPlug(1));
            p->tiedPlug = t;
        }
    }
}

VoiceList::VoiceList()
{
    // Voice 0 always exists, which is why the methods below use voices.front() without a check.
    voices.push_back(new Voice(0));
    std::memset(held, 0, sizeof(held));
    std::memset(pending, 0, sizeof(pending));
    std::memset(velocity, 0, sizeof(velocity));
    std::memset(history, -1, sizeof(history)); // an empty ring stops the mono search at once
}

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
    // DistributeByVoiceId gives voice 0's controller to the voices it makes, so asking voice 0 is
    // enough.
    ug_base* c = voices.front()->controller;
    return c && (c->flags & UGF_AUTOMATOR);
}

// --- tuning ---

void hasMidiTuning::OnTuningSysex(int64_t ts, const uint8_t* m, int32_t length)
{
    if (!m || length < 5 || m[0] != 0xF0 || (m[1] != 0x7E && m[1] != 0x7F) || m[3] != 0x08)
        return;
    const int sub = m[4];
    int first = 0; // offset of the first entry
    int entries = 0;
    bool keyed = false; // entries start with their key
    switch (sub)
    {
    case 1:
        first = 22;
        entries = 128;
        break;
    case 4:
        first = 23;
        entries = 128;
        break;
    case 2:
        if (length < 7)
            return;
        first = 7;
        entries = m[6];
        keyed = true;
        break;
    case 7:
        if (length < 8)
            return;
        first = 8;
        entries = m[7];
        keyed = true;
        break;
    default: return;
    }
    const int entrySize = keyed ? 4 : 3;
    // For sub-type 2 with three entries, 7 + 3 * 4 = 19 bytes must be present. The sum is made in
    // 64 bits and checked before any entry is read.
    if ((int64_t)first + (int64_t)entries * entrySize > length)
        return; // shorter than its layout: nothing is trusted
    // Sub-type 7 stores the tuning silently: sounding notes keep their pitch and the next NoteOn
    // picks up the new one.
    const bool notify = sub != 7;
    const uint8_t* e = m + first;
    for (int i = 0; i < entries; ++i, e += entrySize)
    {
        const int key = keyed ? e[0] : i;
        const uint8_t* d = keyed ? e + 1 : e;
        if (key >= 128 || ((d[0] | d[1] | d[2]) & 0x80))
            continue; // no such key, or not a data byte
        // Three 7-bit digits: 60, 64, 0 gives (60 * 128 + 64) * 128 = 991232, half a key above key
        // 60.
        const int32_t tuning = ((int32_t)d[0] * 128 + d[1]) * 128 + d[2];
        if (tuning == 0x1FFFFF || tuning == tuning_[key])
            continue; // 7F 7F 7F: no change
        tuning_[key] = tuning;
        if (notify)
            OnTuningChanged(ts, key, tuning);
    }
}

void VoiceList::OnTuningChanged(int64_t ts, int key, int tuning)
{
    // Voices that are fading out keep the tuning they have.
    for (Voice* v : voices)
        if (v->state == VoiceState::Playing && v->key == key && v->controller)
            v->controller->AddEvent(new EngineEvent(ts, VET_TUNING, tuning, key));
}

// --- voices ---

void Voice::Start(int64_t ts, int k)
{
    key = (int16_t)k;
    noteOnTime = ts;
    releaseTime = kTimeNever;
    sustained = 0;
    // Deactivate suspends the polyphonic modules when it frees a voice, so only a voice coming
    // from Free has to wake them.
    if (state == VoiceState::Free)
        for (ug_base* m : modules)
            if (m->flags & UGF_POLYPHONIC)
                m->Wake();
    state = VoiceState::Playing;
}

void Voice::WakeMonitor()
{
    if (monitor && monitor->sleeping && !(monitor->flags & UGF_SUSPENDED))
        monitor->Resume();
}

// Starts the release but leaves the state at Playing, so the voice goes on sounding and can still
// be found by its key or stolen.
void Voice::PostNoteOff(int64_t ts)
{
    releaseTime = ts;
    sustained = 0;
    WakeMonitor();
    if (controller)
        controller->AddEvent(new EngineEvent(ts, VET_NOTE_OFF, 0, key));
}

// Puts a released voice to rest and tells whether it was really freed. Callers use the answer to
// decide whether a waiting note can be played.
bool Voice::Deactivate(int64_t ts)
{
    // A note that started at or after the request was made keeps its voice.
    if (isHeld() || state == VoiceState::Free || noteOnTime >= ts)
        return false;
    // Modules that are not polyphonic may serve other voices too and are left running.
    for (ug_base* m : modules)
        if (m->flags & UGF_POLYPHONIC)
            m->Suspend();
    state = VoiceState::Free;
    releaseTime = 0;
    return true;
}

// --- voice list: helpers ---

float VoiceList::voiceSampleRate() const
{
    IQxAudioMaster* m = voices.front()->audioMaster;
    const float sr = m ? m->getSampleRate() : 0.0f;
    return sr > 0.0f ? sr : 44100.0f;
}

void VoiceList::pushHistory(int key)
{
    // The ring holds the last 16 keys; a further push overwrites the oldest. Valid keys fit an
    // int8_t, which leaves -1 free to mean empty.
    historyPos = (historyPos + 1) % 16;
    history[historyPos] = (int8_t)key;
}

// Finds the key a mono voice should go back to when one is let go, or -1 to leave the voice as it
// is. The caller must clear held for the released key first, or the search could find that same
// key.
int VoiceList::monoReturnKey(int released, int priority)
{
    switch (priority)
    {
    case NP_LOW:
        // Just the lowest held key matters. With 45 still down, letting go of 40 returns 45, but
        // letting go of 50 returns -1 because 45 was already the one that counted.
        for (int k = 0; k < 128; ++k)
            if (held[k])
                return k > released ? k : -1;
        return -1;
    case NP_HIGH:
        for (int k = 127; k >= 0; --k)
            if (held[k])
                return k < released ? k : -1;
        return -1;
    case NP_LAST:
    {
        // Only letting go of the newest key changes the note. After 60, 64, 67, releasing 64
        // returns -1; releasing 67 then passes over 64, which is no longer held, and returns 60.
        if (historyPos < 0 || history[historyPos] != released)
            return -1;
        // Step back over keys let go since; the ring ends at its first -1.
        // The key found stays, and the next push goes after it.
        history[historyPos] = -1;
        for (int step = 1; step < 16; ++step)
        {
            historyPos = historyPos == 0 ? 15 : historyPos - 1;
            const int k = history[historyPos];
            if (k < 0)
                return -1;
            if (held[k])
                return k;
            history[historyPos] = -1;
        }
        return -1;
    }
    default: return -1;
    }
}

// --- voice list: notes ---

Voice* VoiceList::NoteOn(int64_t ts, int key, int vel, int mode, int voiceIndex)
{
    if (key < 0 || key >= 128)
        return nullptr;
    vel = std::clamp(vel, 0, 127);
    const int low = voiceModeLow(mode);
    const bool mono = voiceModeIsMono(mode);
    // In VM_MONO a note played while another key is current does not retrigger. It has to be
    // worked out before currentKey is overwritten.
    const bool retrigger = !(low == VM_MONO && currentKey != -1);
    currentKey = key;
    velocity[key] = (uint8_t)vel;
    held[key] = 1;
    pushHistory(key);

    if (mono)
    {
        const int priority = voiceModePriority(mode);
        // The losing key has already been entered in held and in the history, so it can still
        // sound once the winning key is let go.
        if (priority == NP_LOW)
            for (int k = 0; k < key; ++k)
                if (held[k])
                    return voices.front();
        if (priority == NP_HIGH)
            for (int k = key + 1; k < 128; ++k)
                if (held[k])
                    return voices.front();
    }

    // A given index beyond the last voice uses the last one; a negative index leaves the choice to
    // AllocateVoice.
    Voice* v = voiceIndex >= 0 ? voices[std::min(voiceIndex, voiceCount() - 1)] : AllocateVoice(ts, key, mode);
    if (!v)
    {
        // The stored velocity doubles as the mark that this key is waiting; PlayPendingNote takes
        // it up again.
        pending[key] = (uint8_t)vel;
        pendingMode = mode;
        return nullptr;
    }
    // Has to be asked before Start changes the voice's state.
    const bool fresh = v->isFresh();
    v->Start(ts, key);
    // The low byte of the mode is replaced by the fresh flag: 0x0203 with a fresh voice is passed
    // on as 0x0201.
    if (patchManager)
        patchManager->OnVoiceNoteOn(ts, key, (mode & ~0xFF) | (fresh ? 1 : 0), retrigger);
    // For a voice that is not fresh its own activity is passed, which SendVoiceValues sees as
    // unchanged and does not send.
    SendVoiceValues(ts, v, fresh ? 1.0f : v->activity, 1.0f, key);
    pending[key] = 0;
    if (v->controller)
        v->controller->AddEvent(new EngineEvent(ts, VET_NOTE_ON, tuning_[key], key, vel));
    return v;
}

// Chooses the voice for a key: voice 0 in the mono modes, otherwise a free one, fading out a
// victim where the limit or the steal mode asks for it. The result can be null even after a victim
// was chosen, because the victim still has to fade. The note then waits in pending until a voice
// is freed.
Voice* VoiceList::AllocateVoice(int64_t ts, int key, int mode)
{
    if (key < 0 || key >= 128)
        return nullptr;
    const int low = voiceModeLow(mode);
    Voice* result = nullptr;
    if (low >= VM_MONO)
        result = voices.front();
    else
    {
        const uint32_t n = (uint32_t)voices.size();
        // The search begins one voice further each time, so that a voice just freed is not at once
        // taken again. With four voices, 3 is followed by 0.
        roundRobin = (roundRobin + 1) % n;
        Voice* freeVoice = voices[roundRobin]->state == VoiceState::Free ? voices[roundRobin] : nullptr;
        int count = freeVoice ? 1 : 0;

        int keyUse[128] = {};
        // In overlap mode this counts the playing voices on each key, so that doubled keys are
        // given up first.
        if (low == VM_OVERLAP)
            for (Voice* v : voices)
                if (v->state == VoiceState::Playing)
                    ++keyUse[v->key & 127];

        const double sr = voiceSampleRate();
        Voice* sameKey = nullptr;
        Voice* heldBest = nullptr;
        Voice* releasedBest = nullptr;
        double heldScore = 0.0, releasedScore = 0.0;
        for (Voice* v : voices)
        {
            if (v->isFree())
            {
                if (!freeVoice)
                {
                    // Just one free voice is counted, standing for the note about to start. With a
                    // polyphony of 4, three sounding voices make 4 and nothing is stolen; four
                    // make 5 and one must go.
                    freeVoice = v;
                    ++count;
                }
                continue;
            }
            if (v->state != VoiceState::Playing)
                continue; // fading out
            if (v->key == key && low == VM_SOFT_STEAL)
            {
                freeVoice = v; // the key's own voice plays it again
                continue;
            }
            if (v->key == key && (low == VM_HARD_STEAL || low == VM_HARD_STEAL_ALT))
            {
                // The same-key voice will be replaced, so it does not count against the limit, and
                // it becomes the victim whatever the count is.
                --count;
                sameKey = v;
                continue;
            }
            ++count;
            if (low == VM_OVERLAP && v->key == key && v->isHeld())
                ReleaseVoice(ts, v, -10.0f);
            // Weight is velocity / 128, so softer notes score higher and are taken earlier:
            // velocity 32 adds 0.75, velocity 96 adds 0.25.
            const double w = 1.0 - v->weight;
            if (v->isHeld())
            {
                if (v->noteOnTime < ts)
                {
                    // Age counts for one second at most. Between two notes held longer than that
                    // the softer goes: velocity 32 scores 1.75 against 1.25 for velocity 96. Notes
                    // that start at this very timestamp are not candidates.
                    const double score = std::min((double)(ts - v->noteOnTime) / sr, 1.0) + w;
                    if (score > heldScore)
                    {
                        heldScore = score;
                        heldBest = v;
                    }
                }
            }
            else
            {
                // Time since release is not capped. A voice released half a second ago, on a key
                // with two playing voices and at velocity 64, scores 0.5 + 2 + 0.5 = 3.
                const double score = (double)(ts - v->releaseTime) / sr + keyUse[v->key & 127] + w;
                if (score > releasedScore)
                {
                    releasedScore = score;
                    releasedBest = v;
                }
            }
        }

        Voice* victim = sameKey;
        if (!victim)
        {
            if (count <= polyphony && freeVoice)
                victim = nullptr;
            else
            {
                // Any released voice that scored is given up before a held one, whatever their
                // scores.
                victim = releasedBest ? releasedBest : heldBest;
                if (!victim)
                    return nullptr;
            }
        }
        if (victim)
        {
            // If the victim started at this same timestamp, its release is put one sample later,
            // so that it does not fall on its own start.
            const int64_t t = victim->noteOnTime == ts ? ts + 1 : ts;
            ReleaseVoice(t, victim, freeVoice ? 0.0f : -1.0f);
            victim->sustained = 0;
            // A Fading voice is left out of the count and of later victim searches; it can be used
            // again after Deactivate has set it Free.
            victim->state = VoiceState::Fading;
            victim->releaseTime = t;
            victim->WakeMonitor();
            KeyUpBookkeeping(t, victim->key, 0);
        }
        result = freeVoice;
    }
    // Reads the velocity NoteOn stored for this key, which must therefore be written before a
    // voice is allocated.
    if (result)
        result->weight = velocity[key] / 128.0f;
    return result;
}

// Closes the gate and posts the note-off but leaves the state alone; a caller that wants the voice
// out of use sets Fading itself.
void VoiceList::ReleaseVoice(int64_t ts, Voice* v, float activity)
{
    SendVoiceValues(ts, v, activity, 0.0f, -1);
    v->PostNoteOff(ts);
}

// Each value has a range that means "do not send": activity at or below -10, gate at or below -1,
// and a negative id. Activity is also skipped when it has not changed.
void VoiceList::SendVoiceValues(int64_t ts, Voice* v, float activity, float gate, int32_t id)
{
    // Timestamps are in this container's clock; a plug inside an oversampler
    // takes them in its own.
    auto* self = dynamic_cast<ug_container*>(this);
    auto at = [&](UPlug* p) {
        ug_container* box = p->owner ? p->owner->container : nullptr;
        return box && self ? box->ConvertTime(self, ts) : ts;
    };
    if (activity > -10.0f && activity != v->activity)
    {
        v->activity = activity;
        for (UPlug* p : activePlugs)
            p->TransmitDataToVoice(at(p), v->index, sizeof(float), &activity);
    }
    if (id >= 0)
        for (UPlug* p : virtualIdPlugs)
            p->TransmitDataToVoice(at(p), v->index, sizeof(int32_t), &id);
    if (gate > -1.0f)
        for (UPlug* p : gatePlugs)
            p->TransmitDataToVoice(at(p), v->index, sizeof(float), &gate);
}

// Handles a released key in three ways: a mono mode may go back to another held key, a pressed
// hold pedal puts the release off, and otherwise the key's voice is released now.
void VoiceList::OnKeyUp(int64_t ts, int key, float /*releaseVelocity*/, int mode)
{
    if (key < 0 || key >= 128)
        return;
    held[key] = 0;
    const int priority = voiceModePriority(mode);
    if (voiceModeIsMono(mode) && priority != NP_OFF)
    {
        const int k = monoReturnKey(key, priority);
        if (k >= 0)
        {
            // The other key is replayed at the velocity it was struck with. The mode is rebuilt as
            // VM_MONO with the same priority, so no retrigger happens while a key is still
            // current.
            NoteOn(ts, k, velocity[k], priority * 256 + VM_MONO, -1);
            return;
        }
    }
    if (holdPedal)
    {
        // The voice is only marked; its note-off is sent when setHoldPedal sees the pedal lifted.
        if (Voice* v = findVoiceByKey(key))
            v->sustained = 1;
        return;
    }
    ReleaseKey(ts, (int16_t)key);
}

// Releases one voice of the key and returns its index, or -1 if none plays it. A negative key
// releases every voice that is not free and returns 0.
int16_t VoiceList::ReleaseKey(int64_t ts, int16_t key)
{
    if (key < 0)
    {
        // Voices never started or already free have nothing to release; a
        // release would make a never-used voice look busy.
        for (Voice* v : voices)
            if (!v->isFree())
                ReleaseVoice(ts, v, 0.0f);
        return 0;
    }
    if (key >= 128)
        return -1;
    // A note still waiting for a voice is dropped with its key, or it would start after the key
    // was let go.
    pending[key] = 0;
    Voice* chosen = nullptr;
    int64_t latest = 0;
    for (Voice* v : voices)
    {
        if (v->state != VoiceState::Playing || v->key != key)
            continue;
        // With several voices on the key, the first that is held and not sustained is taken;
        // failing that, the one with the latest release time.
        if (v->isHeld() && !v->sustained)
        {
            chosen = v;
            break;
        }
        if (v->releaseTime > latest)
        {
            latest = v->releaseTime;
            chosen = v;
        }
    }
    if (!chosen)
        return -1;
    ReleaseVoice(ts, chosen, -10.0f);
    return (int16_t)chosen->index;
}

// Prefers voices as ReleaseKey does but does not look at their state, so a fading voice can be
// found too. One that Deactivate has freed has release time 0 and cannot win by time.
Voice* VoiceList::findVoiceByKey(int key) const
{
    Voice* chosen = nullptr;
    int64_t latest = 0;
    for (Voice* v : voices)
    {
        if (v->key != key)
            continue;
        if (v->isHeld() && !v->sustained)
            return v;
        if (v->releaseTime > latest)
        {
            latest = v->releaseTime;
            chosen = v;
        }
    }
    return chosen;
}

void VoiceList::setHoldPedal(int64_t ts, bool down)
{
    if (down)
    {
        holdPedal = 1;
        return;
    }
    // A pedal-up without a pedal-down before it does nothing.
    if (!holdPedal)
        return;
    holdPedal = 0;
    for (Voice* v : voices)
        if (v->sustained)
            v->PostNoteOff(ts);
}

void VoiceList::PolyAftertouch(int64_t ts, int key, int value)
{
    if (key < 0 || key >= 128)
        return;
    // When several voices share the key, just the one findVoiceByKey prefers receives the value.
    Voice* v = findVoiceByKey(key);
    if (v && v->controller)
        v->controller->AddEvent(new EngineEvent(ts, VET_KEY_VALUE, value & 0xFFFF, key));
}

// Sends every playing voice of the key straight into Fading. The controller gets no note-off
// event; the plugs see activity and gate drop to zero instead.
void VoiceList::ReleaseKeyVoices(int64_t ts, int key)
{
    if (key < 0 || key >= 128)
        return;
    for (Voice* v : voices)
    {
        if (v->state != VoiceState::Playing || v->key != key)
            continue;
        v->sustained = 0;
        v->state = VoiceState::Fading;
        v->releaseTime = ts;
        v->WakeMonitor();
        SendVoiceValues(ts, v, 0.0f, 0.0f, -1);
    }
    KeyUpBookkeeping(ts, key, 0);
}

// Clears all traces of a key whose voice was taken away and, in a mono mode with a priority,
// starts the key to go back to. ReleaseKeyVoices and AllocateVoice pass mode 0.
void VoiceList::KeyUpBookkeeping(int64_t ts, int key, int mode)
{
    if (key < 0 || key >= 128)
        return;
    pending[key] = 0;
    held[key] = 0;
    if (currentKey == key)
        currentKey = -1;
    const int priority = voiceModePriority(mode);
    if (!voiceModeIsMono(mode) || priority == NP_OFF)
        return;
    const int k = monoReturnKey(key, priority);
    if (k < 0)
        return;
    // The key returned to is entered again as held, newest and current, as NoteOn would do.
    held[k] = 1;
    pushHistory(k);
    currentKey = k;
    Voice* v = AllocateVoice(ts, k, mode);
    v->Start(ts, k);
    if (patchManager)
        patchManager->OnVoiceNoteOn(ts, k, 0, voiceModeLow(mode) != VM_MONO);
    // The voice now plays k, so k is its virtual voice id (as on the
    // note-off road through NoteOn).
    SendVoiceValues(ts, v, 1.0f, 1.0f, k);
}

// Plays one waiting note per call, the lowest key first; others go on waiting for the next freed
// voice.
void VoiceList::PlayPendingNote(int64_t ts)
{
    for (int k = 0; k < 128; ++k)
        if (pending[k])
        {
            const int vel = pending[k];
            // Cleared before NoteOn, which sets it again if there is still no voice.
            pending[k] = 0;
            NoteOn(ts, k, vel, pendingMode, -1);
            return;
        }
}

void VoiceList::ClearHeldKeys() { std::memset(held, 0, sizeof(held)); }

void VoiceList::ClearVoiceModule(ug_base* c)
{
    for (Voice* v : voices)
        if (v->controller == c)
            v->key = 0;
}

// --- voice events ---

void VoiceList::DeactivateVoice(int64_t ts, int32_t index)
{
    Voice* v = voice(index);
    // Waiting notes are looked at only when the voice was really freed; a refused request changes
    // nothing.
    if (v && v->Deactivate(ts))
        OnVoiceDeactivated(ts);
}

// Reacts to a voice's output having gone silent. Held voices are left alone, since silence may be
// just a pause in the note, and so is a voice whose note started at or after the report. The voice
// becomes Fading here, not Free: its modules run on until Deactivate.
void VoiceList::VoiceFellSilent(int64_t ts, int32_t index)
{
    Voice* v = voice(index);
    if (!v || v->isHeld() || (v->releaseTime != 0 && v->noteOnTime >= ts))
        return;
    SendVoiceValues(ts, v, 0.0f, -1.0f, -1);
    v->state = VoiceState::Fading;
}

void VoiceList::OnVoiceDeactivated(int64_t ts)
{
    bool any = false;
    for (uint8_t p : pending)
        any |= p != 0;
    if (!any)
        return;
    Voice* v0 = voices.front();
    // The waiting note is timed at the end of the current sub-block, not at the time of the
    // request.
    if (v0->audioMaster)
        ts = v0->audioMaster->getSubBlockEnd();
    ug_base* target =
        (v0->controller && (v0->controller->flags & UGF_AUTOMATOR)) ? v0->controller : pendingNoteReceiver();
    if (target)
        target->AddEvent(new EngineEvent(ts, VET_PLAY_PENDING));
    else
        PlayPendingNote(ts); // nobody to post to: a waiting note must not be lost
}

// --- set-up ---

void VoiceList::RegisterVoicePlug(int32_t id, UPlug* plug)
{
    switch (id)
    {
    case HC_VOICE_GATE: gatePlugs.push_back(plug); break;
    case HC_VOICE_VIRTUAL_ID: virtualIdPlugs.push_back(plug); break;
    case HC_VOICE_ACTIVE: activePlugs.push_back(plug); break;
    default: break;
    }
}

// Moves numbered modules out of voice 0 into the voices of their numbers, for controllers without
// a full voice set. Modules numbered below 1 stay in voice 0.
void VoiceList::DistributeByVoiceId()
{
    Voice* v0 = voices.front();
    if (!v0->controller || (v0->controller->flags & UGF_FULL_VOICE_SET))
        return;
    std::vector<ug_base*> keep;
    std::vector<ug_base*> moving = v0->modules;
    for (ug_base* m : moving)
    {
        if (m->voiceId < 1)
        {
            keep.push_back(m);
            continue;
        }
        // Missing voices are made up to the number needed: with voice 0 alone, a module numbered 3
        // creates voices 1, 2 and 3. Each gets its index as key and shares voice 0's controller.
        while (voiceCount() <= m->voiceId)
        {
            auto* v = new Voice(voiceCount());
            v->key = (int16_t)v->index;
            v->controller = v0->controller;
            voices.push_back(v);
        }
        voices[m->voiceId]->modules.push_back(m);
    }
    v0->modules = std::move(keep);
    // Monitors come last, because each searches the modules its own voice has ended up with.
    if (auto* owner = dynamic_cast<ug_container*>(this))
        for (Voice* v : voices)
            v->InsertVoiceMonitor(owner);
}

void VoiceList::ProgramChangeVoices(ug_container* c, int32_t program)
{
    for (Voice* v : voices)
    {
        // Voices that are not open are skipped, and so are empty ones, which have no first module
        // to take the master from.
        if (!v->opened || v->modules.empty())
            continue;
        IQxAudioMaster* m = v->modules.front()->master;
        const int64_t t = m ? m->getSubBlockEnd() : 0;
        // Modules that belong to another container's patch manager keep their program.
        for (ug_base* mod : v->modules)
            if (mod->patchManagerContainer == c)
                mod->OnProgramChange(t, program);
    }
}

} // namespace qx
