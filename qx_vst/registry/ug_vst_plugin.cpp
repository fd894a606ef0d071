/*
 * Runs a VST 2 plug-in as one module of the audio graph, turning queued events and plug buffers
 * into the calls the plug-in expects. In ProcessBlock, due MIDI moves from the event queue into a
 * byte ring or becomes controller events that change parameters; the chosen sub-process then
 * builds the plug-in's event list from the ring and calls it for audio, either directly on the
 * plugs' buffers or staged in blocks of 32 frames. setHostedPlugin has to come before open, which
 * collects the buffers, sizes the scratch memory and resumes the plug-in; close suspends it. MIDI
 * the plug-in sends during a call returns through SendPluginMidi, timed from pluginFrameZero_.
 */
#include "qx_vst/registry/ug_vst_plugin.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "qx_vst/engine/text/text_util_midi.h"
#include "qx_vst/modules/pin_list.h"
#include "qx_vst/registry/vst_effect_wrapper.h"

namespace qx {

using namespace vst2;

namespace {
// Initialising this constant is what registers the factory under its name; the value itself is not
// read here.
const bool registered =
    InternalModules::Register(L"VST Plugin", [] { return static_cast<ug_base*>(new ug_vst_plugin()); });

// The rows stand in the order of the Pin enum, and getPinList passes one variable per row in the
// same order, so a row added or moved here has to be matched in both places.
const InternalPin kPins[] = {
    {L"MIDI In", DR_IN, DT_MIDI, L"", L"", 0, L"MIDI Input Plug"},
    {L"Channel", DR_IN, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     IO_AUDIO_RATE_INPUT | IO_IGNORE_PATCH_CHANGE, L"MIDI Channel"},
    {L"MIDI Out", DR_OUT, DT_MIDI, L"", L"", 0, L"MIDI Output Plug"},
    {L"Signal in", DR_IN, DT_FSAMPLE, L"0", L"", IO_AUDIO_RATE_INPUT | IO_VARIABLE_COUNT, L""},
    {L"Signal Out", DR_OUT, DT_FSAMPLE, L"", L"", IO_VARIABLE_COUNT, L""},
    {L"ProcessReplacing Fix", DR_IN, DT_BOOL, L"0", L"", IO_MINIMISED,
     L"Some Plugins malfunction in 'ProcessReplacing' mode. This works around the 'bug'"},
    {L"Data Alignment Fix", DR_IN, DT_BOOL, L"0", L"", IO_MINIMISED,
     L"Some Plugins expect audio aligned in memory. This fixes the problem (with some "
     L"performance overhead)"},
    {L"MIDI Automation", DR_IN, DT_BOOL, L"0", L"", IO_MINIMISED,
     L"Enables Automation of incoming MIDI to plugin's paramters"},
    {L"Controls On Panel", DR_IN, DT_BOOL, L"0", L"", IO_MINIMISED, L""},
    {L"Patch Bar On Panel", DR_IN, DT_BOOL, L"1", L"", IO_MINIMISED | IO_FLAG_0x8000000, L""},
};

// Events a limit a plug-in's outgoing list is believed up to, and SysEx bytes.
constexpr int32_t kMaxPluginEvents = 4096;
// 1,048,576 bytes; a longer dump from the plug-in is dropped whole, not cut.
constexpr int32_t kMaxSysexBytes = 1 << 20;

// The top byte of a parameter's automation source; the low bits hold the controller or parameter
// number. A source of 0x02000007 is therefore controller 7.
enum AutomationKind : int32_t
{
    kKindCc = 2,
    kKindRpn = 3,
    kKindNrpn = 4,
};
} // namespace

// --- VstEventList -----------------------------------------------------------

size_t VstEventList::BlockBytes(int32_t capacity)
{
    // The declared array is only the start of the slots, so the size is counted from its offset.
    // With the 16-byte header and 8-byte pointers, a capacity of 10 takes 16 + 80 = 96 bytes.
    return offsetof(VstEvents, events) + sizeof(VstEvent*) * static_cast<size_t>(capacity);
}

// A block exists from construction on, which is why size, Clear and Add can read block_ without a
// null check.
VstEventList::VstEventList() { Reserve(10); }

VstEventList::~VstEventList() { std::free(block_); }

// Grows only, and keeps the events already listed. A growth moves the block, so a pointer taken
// from events() before it is stale afterwards.
void VstEventList::Reserve(int32_t capacity)
{
    if (capacity <= capacity_ && block_)
        return;
    // Zeroed memory makes a fresh list start with numEvents at 0. The old block is still untouched
    // if this fails, so the list survives the exception.
    auto* block = static_cast<VstEvents*>(std::calloc(1, BlockBytes(capacity)));
    if (!block)
        throw std::bad_alloc();
    if (block_)
    {
        // The header is copied with the slots, which carries the event count over to the new
        // block.
        std::memcpy(block, block_, BlockBytes(capacity_));
        std::free(block_);
    }
    block_ = block;
    capacity_ = capacity;
}

void VstEventList::Add(VstEvent* event)
{
    // Growth allocates, so the module reserves the largest possible list in its constructor and
    // this branch stays idle on the audio thread.
    if (block_->numEvents == capacity_)
        Reserve(capacity_ + 10);
    // Through a pointer to the first slot: the block is longer than declared.
    VstEvent** slots = &block_->events[0];
    slots[block_->numEvents++] = event;
}

// --- ug_vst_plugin ----------------------------------------------------------

ug_vst_plugin::ug_vst_plugin()
{
    // The run loop may go round ProcessBlock when nothing is due in the
    // slice: the MIDI intake there takes only what is due, so a slice with
    // nothing due is the plug-in's call alone either way.
    flags |= UGF_NEVER_SUSPEND;
    // One event per ring record at most, each record at least 16 bytes.
    const size_t most = static_cast<size_t>(outgoing_.getSize() / 16 + 1);
    // The event list stores pointers into these pools and into midiBytes_, so they get their full
    // size here and must not be resized while a list is in use. A ring of 1024 bytes gives 1024 /
    // 16 + 1 = 65 entries in each pool.
    midiPool_.resize(most);
    sysexPool_.resize(most);
    midiBytes_.resize(static_cast<size_t>(outgoing_.getSize()));
    events_.Reserve(static_cast<int32_t>(most));
    setIdle();
}

ug_vst_plugin::~ug_vst_plugin() = default;

// The fixed pins keep their table ids; the audio plugs the document object
// shapes after the plug-in come after them.
void ug_vst_plugin::CreateFixedPlugs()
{
    // The two audio pins are absent from this table, so a plug's position differs from its pin id
    // and the id has to be set explicitly.
    struct Fixed
    {
        int32_t pin, direction, datatype;
        void* variable;
    };
    const Fixed fixed[] = {
        {kMidiIn, DR_IN, DT_MIDI, nullptr},
        {kChannel, DR_IN, DT_ENUM, &midiChannel_},
        {kMidiOut, DR_OUT, DT_MIDI, &midiOut_},
        {kProcessReplacingFix, DR_IN, DT_BOOL, &processReplacingFix_},
        {kDataAlignmentFix, DR_IN, DT_BOOL, &dataAlignmentFix_},
        {kMidiAutomation, DR_IN, DT_BOOL, &midiAutomation_},
        {kControlsOnPanel, DR_IN, DT_BOOL, &panelSwitches_},
        {kPatchBarOnPanel, DR_IN, DT_BOOL, &panelSwitches_},
    };
    for (const Fixed& f : fixed)
    {
        auto* p = new UPlug(this, f.direction, f.datatype);
        p->BindVariable(f.variable);
        p->pinId = f.pin;
        AddPlug(p);
    }
}

// Several plugs may share one pin id here: every audio input gets kSignalIn and every audio output
// kSignalOut. Channels are told apart by their order in plugs, which open follows.
UPlug* ug_vst_plugin::AddAudioPlug(int32_t direction)
{
    UPlug* p = AddPlug(direction, DT_FSAMPLE);
    p->pinId = direction == DR_IN ? kSignalIn : kSignalOut;
    return p;
}

void ug_vst_plugin::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins,
               {{},
                Value(&midiChannel_),
                Value(&midiOut_),
                {},
                {},
                Value(&processReplacingFix_),
                Value(&dataAlignmentFix_),
                Value(&midiAutomation_),
                Value(&panelSwitches_),
                Value(&panelSwitches_)});
}

// The base opens first, then the buffer pointers are collected in plug order, so index i in
// hostIn_ or hostOut_ is channel i of the plug-in. These pointers are kept for the whole run.
void ug_vst_plugin::open()
{
    ug_base::open();
    hostIn_.clear();
    hostOut_.clear();
    for (UPlug* p : plugs)
    {
        if (p->datatype != DT_FSAMPLE)
            continue;
        (p->direction == DR_IN ? hostIn_ : hostOut_).push_back(p->getBuffer());
    }
    watchedReplacing_ = getPlugById(kProcessReplacingFix);
    watchedAlignment_ = getPlugById(kDataAlignmentFix);
    midiOut_.plug = getPlugById(kMidiOut);

    const int32_t block = std::max(master ? master->getBlockSize() : 0, 2 * kStage);
    const bool loaded = effect_ && effect_->isLoaded();
    // The plug-in's counts can differ from the plugs (a project written for
    // another version of it): its extra channels read silence and write
    // into a spill buffer.
    const size_t ins = std::max(hostIn_.size(), static_cast<size_t>(loaded ? effect_->getNumInputs() : 0));
    const size_t outs = std::max(hostOut_.size(), static_cast<size_t>(loaded ? effect_->getNumOutputs() : 0));
    // Both buffers must have their final size before the pointer tables below take their
    // addresses, because assign may move the storage.
    silence_.assign(static_cast<size_t>(block), 0.0f);
    spill_.assign(static_cast<size_t>(block), 0.0f);
    // At least one entry each, even for a plug-in without inputs or outputs. With one output plug
    // and a plug-in of two outputs, pluginOut_ has two entries, both on the spill buffer at first,
    // and outStage_ has 2 * 64 = 128 floats.
    pluginIn_.assign(std::max<size_t>(ins, 1), silence_.data());
    pluginOut_.assign(std::max<size_t>(outs, 1), spill_.data());
    inStage_.assign(pluginIn_.size() * 2 * kStage, 0.0f);
    outStage_.assign(pluginOut_.size() * 2 * kStage, 0.0f);
    staged_ = 0;
    readPosition_ = kStage;
    // Needs hostOut_ filled, since directPlug_ gets one entry per output found above.
    FindDirectOutputs();

    if (loaded)
    {
        const float rate = getSampleRate();
        const int32_t internalBlock = master ? master->getBlockSize() : 0;
        // Rate and block size go in before resume, so the plug-in wakes with them set, and are
        // repeated after it.
        effect_->setSampleRate(rate);
        effect_->setBlockSize(internalBlock);
        effect_->resume();
        effect_->setSampleRate(rate);
        effect_->setBlockSize(internalBlock);
        SetOutputState(clock, ST_RUN);
        ChooseSubProcess();
    }
    else
    {
        // Nothing to run: the outputs stay silent.
        for (float* b : hostOut_)
            if (b)
                std::fill(b, b + block, 0.0f);
        setSubProcess<&ug_base::process_nothing>();
    }
    RebuildAutomationLists();
}

// Fills directPlug_ in parallel with hostOut_. Only one output module can be served: the first
// that qualifies becomes directPort_, and outputs leading to another keep -1 and use their own
// buffers.
void ug_vst_plugin::FindDirectOutputs()
{
    directPort_ = nullptr;
    directPlug_.assign(hostOut_.size(), -1);
    int32_t channel = 0;
    for (UPlug* p : plugs)
    {
        if (p->datatype != DT_FSAMPLE || p->direction != DR_OUT)
            continue;
        // Counted before the tests below, so outputs that are skipped still take up their channel
        // number and the index stays in step with hostOut_.
        const int32_t c = channel++;
        // Read by one "VST Output" plug and nothing else, that plug fed by
        // nothing else: its buffer is then only that module's copy source.
        if (p->connections.size() != 1 || !p->getBuffer())
            continue;
        UPlug* to = p->connections[0]->to;
        auto* port = to ? dynamic_cast<ug_vst_out*>(to->owner) : nullptr;
        if (!port || to->connections.size() != 1 || to->getBuffer() != p->getBuffer() ||
            (directPort_ && port != directPort_))
            continue;
        // A negative index means the module does not count this plug among its audio plugs;
        // directPort_ is set only after this check, so a plug index of 0 or more always comes with
        // a port.
        const int32_t k = port->AudioPlugIndex(to);
        if (k < 0)
            continue;
        directPort_ = port;
        directPlug_[(size_t)c] = k;
    }
}

void ug_vst_plugin::close()
{
    if (effect_ && effect_->isLoaded())
        effect_->suspend();
    ug_base::close();
}

// Called from open and again whenever one of the two compatibility switches changes. The
// sub-process is a template instance per mode, so the choice is made here once and not in every
// slice.
void ug_vst_plugin::ChooseSubProcess()
{
    if (!effect_ || !effect_->isLoaded())
        return;
    replacing_ = effect_->canReplacing() && !processReplacingFix_;
    if (!dataAlignmentFix_)
    {
        if (replacing_)
            setSubProcess<&ug_vst_plugin::processDirect<true>>();
        else
            setSubProcess<&ug_vst_plugin::processDirect<false>>();
        return;
    }
    // The plug-in's pointers stay on the staging buffers, its outputs on
    // their second halves.
    staged_ = 0;
    // Starting at 32 means that no finished frames are waiting: the unread part of an output slot
    // ends at index 32, and here it is empty.
    readPosition_ = kStage;
    std::fill(inStage_.begin(), inStage_.end(), 0.0f);
    std::fill(outStage_.begin(), outStage_.end(), 0.0f);
    // Each channel owns a slot of 64 floats. Input is gathered in the first 32; the plug-in writes
    // its output to 32..63, leaving 0..31 for frames carried over. Output channel 1 therefore
    // starts at 1 * 64 + 32 = 96.
    for (size_t i = 0; i < pluginIn_.size(); ++i)
        pluginIn_[i] = inStage_.data() + i * 2 * kStage;
    for (size_t i = 0; i < pluginOut_.size(); ++i)
        pluginOut_[i] = outStage_.data() + i * 2 * kStage + kStage;
    if (replacing_)
        setSubProcess<&ug_vst_plugin::processBuffered<true>>();
    else
        setSubProcess<&ug_vst_plugin::processBuffered<false>>();
}

void ug_vst_plugin::OnPlugStateChange(int64_t, UPlug* plug, int32_t)
{
    // The null test matters because both watched pointers are null until open has looked them up.
    if (plug && (plug == watchedReplacing_ || plug == watchedAlignment_))
        ChooseSubProcess();
}

// --- MIDI to the plug-in ------------------------------------------------------

bool ug_vst_plugin::matchesChannel(const uint8_t* bytes, int32_t size) const
{
    // midiChannel_ counts from 0, so 2 matches a status byte of 0x92; -1 takes every channel.
    // System messages (0xF0 and up) carry no channel and match, as do bytes that are no status
    // byte.
    if (midiChannel_ == -1 || size <= 0)
        return true;
    const uint8_t status = bytes[0];
    if (status >= 0xF0 || status < 0x80)
        return true;
    return (status & 0x0F) == midiChannel_;
}

// Takes the MIDI events before end out of the queue, end itself excluded. The automation pass has
// to run first, since whatever is still MIDI afterwards goes to the plug-in; a controller turned
// into an event is therefore not sent to it as MIDI as well.
void ug_vst_plugin::TakeMidi(int64_t end)
{
    if (midiAutomation_)
    {
        // Controllers with parameters assigned become controller events.
        for (EngineEvent* e = eventsHead.next; e != &eventsHead;)
        {
            // The neighbour is saved before the event is unlinked and added again, otherwise the
            // walk would follow the event's new links.
            EngineEvent* earlier = e->next;
            if (e->type == UET_EVENT_MIDI && e->timestamp < end && e->parm2 >= 2 && e->parm2 <= 4)
            {
                const uint8_t* m = e->payload();
                const int32_t cc = m[1] & 0x7F;
                // Only controllers with a non-empty parameter list are converted. Controllers 98
                // to 101 qualify through the lists of RPN and NRPN parameters, which is how the
                // selecting messages reach OnController.
                if ((m[0] & 0xF0) == 0xB0 && matchesChannel(m, e->parm2) &&
                    listStart_[cc + 1] > listStart_[cc])
                {
                    const int32_t value = e->parm2 >= 3 ? (m[2] & 0x7F) : 0;
                    // The same event object is reused and keeps its timestamp, so the parameter
                    // change happens at the time of the controller. It leaves the queue first
                    // because its type and fields change.
                    Unlink(e);
                    e->type = kControllerEvent;
                    e->parm1 = cc;
                    e->parm2 = value;
                    e->parm3 = 0;
                    AddEvent(e);
                }
            }
            e = earlier;
        }
    }
    // This walk runs from the earliest event to the latest, so records enter the ring in time
    // order, as BuildEventList needs when it stops at the first one not yet due.
    for (EngineEvent* e = eventsHead.prev; e != &eventsHead;)
    {
        EngineEvent* later = e->prev;
        if (e->type == UET_EVENT_MIDI && e->timestamp < end)
        {
            Unlink(e);
            const int32_t size = e->parm2;
            const uint8_t* bytes = e->payload();
            // Every channel reaches the plug-in (the channel chooses the
            // controllers that automate); a full ring drops the record.
            if (size > 0 && bytes)
                outgoing_.Write(e->timestamp, bytes, size);
            delete e;
        }
        e = later;
    }
}

void ug_vst_plugin::ProcessBlock(int32_t offset, int32_t frames)
{
    if (!hasEvents()) [[likely]]
    {
        // Most slices: no MIDI and no pin change to take, the plug-in runs.
        if (frames > 0)
        {
            // The sub-process reads clock as the time of its first frame, so the clock advances
            // only after the call.
            subProcess(this, offset, frames);
            clock += frames;
        }
        return;
    }
    if (frames > 0)
    {
        // Switches and the channel set for now apply to the MIDI taken now.
        for (EngineEvent* x = eventsHead.prev; x != &eventsHead && x->timestamp <= clock; x = x->prev)
            if (x->type == UET_EVENT_SETPIN)
                SetPinValue(x);
        // Takes the MIDI of the whole slice before the base runs it. The pin changes applied above
        // stay in the queue and are handled again by the base.
        TakeMidi(clock + frames);
    }
    ug_base::ProcessBlock(offset, frames);
}

// Moves the records due before start + frames from the ring into events_. With start 1000 and 32
// frames, a record at 1010 gets an offset of 10, one at 990 is late and gets 0, and one at 1032
// waits for the next call.
void ug_vst_plugin::BuildEventList(int64_t start, int32_t frames)
{
    events_.Clear();
    size_t used = 0, midi = 0, sysex = 0;
    while (!outgoing_.isEmpty() && outgoing_.PeekTime() - start < frames)
    {
        int64_t time = 0;
        const int32_t room = static_cast<int32_t>(midiBytes_.size() - used);
        uint8_t* bytes = midiBytes_.data() + used;
        const int32_t size = outgoing_.ReadRecord(time, bytes, room);
        if (size < 0 || midi >= midiPool_.size() || sysex >= sysexPool_.size())
            break; // cannot happen: the pools hold what the ring can
        if (size == 0)
            continue;
        const int32_t delta = static_cast<int32_t>(std::max<int64_t>(0, time - start));
        if (bytes[0] == 0xF0)
        {
            VstMidiSysexEvent& s = sysexPool_[sysex++];
            s = VstMidiSysexEvent{};
            s.type = kVstSysExType;
            s.byteSize = 24;
            s.deltaFrames = delta;
            s.dumpBytes = size;
            s.sysexDump = reinterpret_cast<char*>(bytes);
            // A SysEx event points at its bytes in midiBytes_, so they are kept until the plug-in
            // has been called. Short messages are copied into the event, so used stays put and the
            // next record overwrites their bytes.
            used += static_cast<size_t>(size);
            events_.Add(reinterpret_cast<VstEvent*>(&s));
        }
        else
        {
            VstMidiEvent& m = midiPool_[midi++];
            m = VstMidiEvent{};
            m.type = kVstMidiType;
            m.byteSize = 24;
            m.deltaFrames = delta;
            // At most three bytes are copied; a shorter message leaves the rest at zero from the
            // reset above.
            std::memcpy(m.midiData, bytes, static_cast<size_t>(std::min(size, 3)));
            events_.Add(reinterpret_cast<VstEvent*>(&m));
        }
    }
}

void ug_vst_plugin::CallPlugin(bool replacing, float** in, float** out, int32_t frames)
{
    AEffect* e = effect_->effect();
    // Events go in before the audio call, because their offsets refer to the frames of the block
    // that follows.
    if (events_.size() > 0)
        e->dispatcher(e, effProcessEvents, 0, 0, events_.events(), 0.0f);
    if (replacing)
        e->processReplacing(e, in, out, frames);
    else
    {
        // The older process call adds to what the output buffers hold, so they have to start at
        // zero; processReplacing overwrites them.
        for (size_t i = 0; i < pluginOut_.size(); ++i)
            std::fill(out[i], out[i] + frames, 0.0f);
        e->process(e, in, out, frames);
    }
}

// Every slice of the plug-in: kept to its few loads and the calls it makes.
template <bool Replacing> void ug_vst_plugin::processDirect(int32_t offset, int32_t frames)
{
    // Set before any call into the plug-in, which may send MIDI from within it; SendPluginMidi
    // adds each event's offset to this time.
    pluginFrameZero_ = clock;
    AEffect* e = effect_->effect();
    if (!outgoing_.isEmpty()) [[unlikely]]
    {
        BuildEventList(clock, frames);
        if (events_.size() > 0)
            e->dispatcher(e, effProcessEvents, 0, 0, events_.events(), 0.0f);
    }
    float** const in = pluginIn_.data();
    float** const out = pluginOut_.data();
    for (size_t i = 0, n = hostIn_.size(); i < n; ++i)
        in[i] = hostIn_[i] ? hostIn_[i] + offset : silence_.data();
    if constexpr (Replacing)
    {
        // One pass: each output's own buffer, or the host's where "VST
        // Output" lets this slice go there.
        float* const* const own = hostOut_.data();
        const int32_t* const plug = directPlug_.data();
        for (size_t i = 0, n = hostOut_.size(); i < n; ++i)
        {
            float* at = own[i] ? own[i] + offset : spill_.data();
            // DirectPosition returns null when this slice cannot go to the host's buffer, and the
            // plug's own buffer is then used. WroteDirect tells the output module that the channel
            // is already in place.
            if (plug[i] >= 0)
                if (float* host = directPort_->DirectPosition(plug[i]))
                {
                    at = host;
                    directPort_->WroteDirect(plug[i], host);
                }
            out[i] = at;
        }
        e->processReplacing(e, in, out, frames);
    }
    else
    {
        for (size_t i = 0, n = hostOut_.size(); i < n; ++i)
            out[i] = hostOut_[i] ? hostOut_[i] + offset : spill_.data();
        for (size_t i = 0; i < pluginOut_.size(); ++i)
            std::fill(out[i], out[i] + frames, 0.0f);
        e->process(e, in, out, frames);
    }
}

template <bool Replacing> void ug_vst_plugin::processBuffered(int32_t offset, int32_t frames)
{
    constexpr int32_t kSlot = 2 * kStage;
    int32_t doneIn = 0, doneOut = 0;
    // The time of the first frame in the staging buffer. At clock 20 with 20 frames already
    // staged, the block being gathered began at 0.
    int64_t start = clock - staged_;
    while (doneIn < frames)
    {
        // Takes what is still needed to fill 32 frames, or what the slice has left. In slices of
        // 20 frames from a fresh start, the first stages 20 and makes no call; the second adds 12,
        // calls the plug-in, then stages its remaining 8.
        const int32_t c = std::min(kStage - staged_, frames - doneIn);
        for (size_t i = 0; i < pluginIn_.size(); ++i)
        {
            float* stage = inStage_.data() + i * kSlot + staged_;
            if (i < hostIn_.size() && hostIn_[i])
                std::memcpy(stage, hostIn_[i] + offset + doneIn, sizeof(float) * c);
            else
                std::fill(stage, stage + c, 0.0f);
        }
        staged_ += c;
        doneIn += c;
        int32_t limit = kStage;
        if (staged_ == kStage)
        {
            pluginFrameZero_ = start;
            BuildEventList(start, kStage);
            CallPlugin(Replacing, pluginIn_.data(), pluginOut_.data(), kStage);
            staged_ = 0;
            // Right after a call, readable output runs to index 64; without one it ends at 32.
            // Reading past 32 at other times would repeat frames of an earlier block.
            limit = kSlot;
            start += kStage;
        }
        // k frames go out now and g stay for later. In the second 20-frame slice, readPosition_ is
        // 32 and limit is 64, so k is 20 and g is 64 - 32 - 20 = 12.
        const int32_t k = std::min(frames - doneOut, limit - readPosition_);
        const int32_t g = limit - readPosition_ - k;
        for (size_t i = 0; i < hostOut_.size(); ++i)
        {
            float* stage = outStage_.data() + i * kSlot;
            if (hostOut_[i])
                std::memcpy(hostOut_[i] + offset + doneOut, stage + readPosition_, sizeof(float) * k);
            // The unread frames move so that they end at index 32, directly before the place where
            // the next call writes, which keeps the output continuous. Source and target can
            // overlap, hence memmove. In the example, 12 frames move from 52..63 to 20..31, and
            // reading resumes at 20.
            std::memmove(stage + kStage - g, stage + readPosition_ + k, sizeof(float) * g);
        }
        readPosition_ = kStage - g;
        doneOut += k;
    }
    // Frames the plug-in has not produced yet are silence.
    for (float* b : hostOut_)
        if (b && doneOut < frames)
            std::fill(b + offset + doneOut, b + offset + frames, 0.0f);
}

// --- controllers --------------------------------------------------------------

void ug_vst_plugin::RebuildAutomationLists()
{
    // Builds the per-controller lists in two passes: the first counts the entries of each list,
    // the second fills them from the running totals. Both passes must see the same parameters and
    // sources. Without parameters all starts are 0 and every list is empty.
    std::fill(std::begin(listStart_), std::end(listStart_), 0);
    const int32_t count = parameters_ ? std::max(parameters_->getAutomatedParameterCount(), 0) : 0;
    // A parameter joins at most four lists, so count * 4 entries are enough. The vector grows but
    // does not shrink.
    if (automationEntries_.size() < static_cast<size_t>(count) * 4)
        automationEntries_.resize(static_cast<size_t>(count) * 4);
    // Which lists a parameter joins, by its source.
    auto lists = [](int32_t source, int32_t(&out)[4]) {
        const int32_t kind = (source >> 24) & 0xFF;
        if (source == -1)
            return 0;
        if (kind == kKindCc)
        {
            const int32_t c = source & 0x7F;
            out[0] = c;
            // Controllers 0 to 31 have their fine half 32 higher, so a parameter on controller 7
            // joins lists 7 and 39; one on controller 40 joins only list 40.
            if (c < 32)
            {
                out[1] = c + 32;
                return 2;
            }
            return 1;
        }
        if (kind == kKindRpn || kind == kKindNrpn)
        {
            // The two selecting controllers and the two data entry controllers, 6 and 38. The
            // selectors are listed so that TakeMidi converts them too.
            out[0] = kind == kKindRpn ? 101 : 99;
            out[1] = kind == kKindRpn ? 100 : 98;
            out[2] = 6;
            out[3] = 38;
            return 4;
        }
        return 0;
    };
    int32_t sizes[128] = {};
    for (int32_t i = 0; i < count; ++i)
        if (IVstAutomatedParameter* p = parameters_->getAutomatedParameter(i))
        {
            int32_t l[4];
            const int32_t n = lists(p->getAutomationSource(), l);
            for (int32_t k = 0; k < n; ++k)
                ++sizes[l[k]];
        }
    for (int32_t c = 0; c < 128; ++c)
        listStart_[c + 1] = listStart_[c] + sizes[c];
    int32_t fill[128];
    std::copy(listStart_, listStart_ + 128, fill);
    // Filling from the last parameter to the first puts the highest index at the front of each
    // list, which is the order OnController applies them in.
    for (int32_t i = count - 1; i >= 0; --i)
        if (IVstAutomatedParameter* p = parameters_->getAutomatedParameter(i))
        {
            int32_t l[4];
            const int32_t n = lists(p->getAutomationSource(), l);
            for (int32_t k = 0; k < n; ++k)
                automationEntries_[static_cast<size_t>(fill[l[k]]++)] = p;
        }
}

void ug_vst_plugin::OnUiNotify(int32_t code, int32_t value)
{
    if (code == 8)
        RebuildAutomationLists();
    else
        ug_base::OnUiNotify(code, value);
}

void ug_vst_plugin::HandleEvent(EngineEvent* e)
{
    // The controller events made by TakeMidi end here. MIDI events are not handed on to the base.
    if (e->type == kControllerEvent)
        OnController(e->parm1, e->parm2);
    else if (e->type != UET_EVENT_MIDI)
        ug_base::HandleEvent(e);
}

void ug_vst_plugin::OnController(int32_t ch, int32_t v)
{
    // Controllers 98 to 101 only select a parameter number and change no value. Selecting one kind
    // clears the other, so data entry afterwards acts on the kind chosen last.
    switch (ch)
    {
    case 98:
        SetController14Lsb(nrpn_, v);
        rpn_ = -1;
        return;
    case 99:
        SetController14Msb(nrpn_, v);
        rpn_ = -1;
        return;
    case 100:
        SetController14Lsb(rpn_, v);
        nrpn_ = -1;
        return;
    case 101:
        SetController14Msb(rpn_, v);
        nrpn_ = -1;
        return;
    default: break;
    }
    if (ch < 0 || ch > 127)
        return;
    bool changed = false;
    for (int32_t k = listStart_[ch]; k < listStart_[ch + 1]; ++k)
    {
        IVstAutomatedParameter* p = automationEntries_[static_cast<size_t>(k)];
        const int32_t source = p->getAutomationSource();
        const int32_t kind = (source >> 24) & 0xFF;
        const int32_t number = source & 0xFFFFFF;
        // Finds the controller that carries the coarse half of this parameter: its own number, or
        // 6 for an RPN or NRPN parameter that is currently selected. An unselected one keeps -1
        // and is skipped, although it is in the data entry lists.
        int32_t target = -1;
        if (kind == kKindCc)
            target = source & 0x7F;
        else if ((kind == kKindRpn && rpn_ >= 0 && number == rpn_) ||
                 (kind == kKindNrpn && nrpn_ >= 0 && number == nrpn_))
            target = 6;
        if (target < 0)
            continue;
        // The current value is read first because a controller replaces only one half of it; the
        // other half has to be kept.
        int16_t value = p->getMidiValue();
        if (ch == target)
            SetController14Msb(value, v);
        else if (target < 32 && ch == target + 32)
            SetController14Lsb(value, v);
        else
            continue;
        p->setMidiValue(value);
        p->ApplyMidiValue();
        changed = true;
    }
    // One refresh after the loop covers all parameters that this controller moved.
    if (changed)
        SendRefresh();
}

// --- the plug-in's requests -----------------------------------------------------

VstTimeInfo* ug_vst_plugin::getTimeInfo(int32_t flags)
{
    // The plug-in reads the record only; the interface hands it out writable.
    return master ? const_cast<VstTimeInfo*>(master->getTimeInfo(flags)) : nullptr;
}

VstIntPtr ug_vst_plugin::setTime(void* timeRecord)
{
    return master ? master->CallHost(audioMasterSetTime, 0, 0, timeRecord, 0.0f) : 0;
}

void ug_vst_plugin::SendPluginMidi(VstEvents* list)
{
    // A count outside 1 to 4096 rejects the whole list, while a bad entry further down is skipped
    // on its own.
    if (!list || list->numEvents <= 0 || list->numEvents > kMaxPluginEvents)
        return;
    // Through a pointer to the first slot: the list is longer than declared.
    const VstEvent* const* slots = &list->events[0];
    for (int32_t i = 0; i < list->numEvents; ++i)
    {
        const VstEvent* e = slots[i];
        if (!e)
            continue;
        // Offsets count from frame 0 of the current call, and negative ones are raised to 0: with
        // the call at 1000, an offset of 5 gives 1005 and -3 gives 1000.
        const int64_t time = pluginFrameZero_ + std::max(e->deltaFrames, 0);
        if (e->type == kVstMidiType)
        {
            const auto* m = reinterpret_cast<const VstMidiEvent*>(e);
            midiOut_.TransmitMidi(time, m->midiData, 3);
        }
        else if (e->type == kVstSysExType)
        {
            const auto* s = reinterpret_cast<const VstMidiSysexEvent*>(e);
            if (s->sysexDump && s->dumpBytes > 0 && s->dumpBytes <= kMaxSysexBytes)
                midiOut_.TransmitMidi(time, s->sysexDump, s->dumpBytes);
        }
    }
}

} // namespace qx
