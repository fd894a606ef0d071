/*
 * Drives a QxVst effect through its C entry points and records what it asks of the host. Plugin
 * hands the effect a CodeGraph whose fill function wires engine modules by hand, while
 * ProjectPlugin gives it project bytes; both send effOpen when built and effClose when destroyed.
 * In between, a test calls resume, passes events ahead of the processing call they belong to, and
 * reads the samples from Buffers. Calls the other way reach FakeHost::callback, which finds its
 * host through one static pointer shared by the whole process, so a test keeps one host alive at a
 * time. Modules such as NoteLevel and TimeListener record what arrives inside the graph, for
 * comparison with what the host sent.
 */
#pragma once
// An effect as a host sees it: a fake host callback, host buffers and event
// blocks, and graphs built in code through the application's graph source.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "qx_vst/engine/graph/engine_event.h"
#include "qx_vst/engine/graph/iqx_audio_master.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/qx_exception.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "qx_vst/platform/vst2/vst2_abi.h"
#include "qx_vst/shell/graph_source.h"
#include "qx_vst/shell/qx_vst_effect.h"

namespace qx::test {

using namespace qx::vst2;

// What the host was asked and sent.
struct FakeHost
{
    struct Event
    {
        int32_t type;
        int32_t delta;
        std::vector<uint8_t> bytes;
        bool operator==(const Event&) const = default;
    };
    int wantMidi = 0;
    std::vector<VstIntPtr> timeMasks;
    // While false, audioMasterGetTime is answered with 0, as by a host without time information;
    // the request is still logged in timeMasks.
    bool giveTime = false;
    VstTimeInfo time{};
    std::vector<Event> received;
    struct Automation
    {
        int32_t index;
        float value;
        bool operator==(const Automation&) const = default;
    };
    std::vector<Automation> automated;
    int displayUpdates = 0;

    // The callback is a plain C function that is given no pointer to its host, so it looks here.
    // The latest FakeHost built takes the place, and destroying one empties it.
    static inline FakeHost* current = nullptr;
    FakeHost() { current = this; }
    ~FakeHost() { current = nullptr; }

    static VstIntPtr callback(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
    {
        FakeHost* h = current;
        // Answered ahead of the null test, so the version is the one question that gets an answer
        // with no FakeHost alive.
        if (opcode == audioMasterVersion)
            return 2400;
        if (!h)
            return 0;
        switch (opcode)
        {
        case audioMasterAutomate: h->automated.push_back({index, opt}); return 1;
        case audioMasterWantMidi: ++h->wantMidi; return 1;
        case audioMasterUpdateDisplay: ++h->displayUpdates; return 1;
        case audioMasterGetTime:
            h->timeMasks.push_back(value);
            // The effect gets the address of the member itself, so a test can change time between
            // blocks and the next request sees it.
            return h->giveTime ? reinterpret_cast<VstIntPtr>(&h->time) : 0;
        case audioMasterProcessEvents:
        {
            const auto* ev = static_cast<const VstEvents*>(ptr);
            const VstEvent* const* slots = &ev->events[0]; // longer than declared
            for (int32_t i = 0; i < ev->numEvents; ++i)
            {
                const VstEvent* e = slots[i];
                Event got{e->type, e->deltaFrames, {}};
                if (e->type == kVstSysExType)
                {
                    const auto* s = reinterpret_cast<const VstMidiSysexEvent*>(e);
                    // Copied out, so received stays valid after the sender reuses its dump.
                    got.bytes.assign(s->sysexDump, s->sysexDump + s->dumpBytes);
                }
                else
                {
                    const auto* m = reinterpret_cast<const VstMidiEvent*>(e);
                    // All four bytes are kept, the one after a three-byte message included, so an
                    // expected note-on must be written as four bytes too, such as 0x90, 60, 100, 0
                    // where the sender left the last one zero.
                    got.bytes.assign(m->midiData, m->midiData + 4);
                }
                h->received.push_back(std::move(got));
            }
            return 1;
        }
        default: return 0;
        }
    }
};

// Host buffers: `channels` of `frames` samples, all `fill`.
struct Buffers
{
    std::vector<std::vector<float>> channels;
    // These point into the samples of channels, so the vectors there must not be resized once the
    // constructor has run.
    std::vector<float*> pointers;
    Buffers(int32_t count, int32_t frames, float fill = 0.0f)
        : channels((size_t)count, std::vector<float>((size_t)frames, fill))
    {
        for (auto& c : channels)
            pointers.push_back(c.data());
    }
    float** get() { return pointers.empty() ? nullptr : pointers.data(); }
    void fill(float v)
    {
        for (auto& c : channels)
            std::fill(c.begin(), c.end(), v);
    }
};

// A VstEvents block the host owns until the next processing call.
struct HostEvents
{
    // Each record has an allocation of its own, so its address holds while the vector grows and
    // get can be called after the last one is added.
    std::vector<std::unique_ptr<VstMidiSysexEvent>> records; // large enough for either kind
    // sysexDump points into these. When the outer vector grows, the inner ones are moved and keep
    // their storage, so earlier records still point at their bytes.
    std::vector<std::vector<char>> dumps;
    // Storage for the block get returns; VstIntPtr elements give it the alignment that pointers
    // need.
    std::vector<VstIntPtr> words;

    void note(int32_t delta, uint8_t status, uint8_t d1, uint8_t d2)
    {
        auto r = std::make_unique<VstMidiSysexEvent>();
        auto* m = reinterpret_cast<VstMidiEvent*>(r.get());
        *m = {};
        m->type = kVstMidiType;
        m->byteSize = sizeof(VstMidiEvent);
        m->deltaFrames = delta;
        m->midiData[0] = (char)status;
        m->midiData[1] = (char)d1;
        m->midiData[2] = (char)d2;
        records.push_back(std::move(r));
    }
    void sysex(int32_t delta, std::vector<uint8_t> bytes)
    {
        dumps.emplace_back(bytes.begin(), bytes.end());
        auto r = std::make_unique<VstMidiSysexEvent>();
        *r = {};
        r->type = kVstSysExType;
        r->byteSize = sizeof(VstMidiSysexEvent);
        r->deltaFrames = delta;
        r->dumpBytes = (int32_t)bytes.size();
        r->sysexDump = dumps.back().data();
        records.push_back(std::move(r));
    }
    // An event of a kind that may be neither MIDI nor sysex: only type and time are set, and
    // byteSize stays 0.
    void other(int32_t delta, int32_t type)
    {
        auto r = std::make_unique<VstMidiSysexEvent>();
        *r = {};
        r->type = type;
        r->deltaFrames = delta;
        records.push_back(std::move(r));
    }
    // Builds the block anew from the records at each call, which can allocate and end the life of
    // the block returned before. Play therefore calls it for every block before its allocation
    // counter starts.
    VstEvents* get()
    {
        // Two words cover the header, the event count (padded on 64-bit systems) and the reserved
        // word; one pointer per record follows. Three records on a 64-bit system take 5 words,
        // with the slots at bytes 16, 24 and 32.
        words.assign(2 + records.size(), 0);
        auto* ev = reinterpret_cast<VstEvents*>(words.data());
        ev->numEvents = (int32_t)records.size();
        auto** slots = reinterpret_cast<VstEvent**>(words.data() + 2);
        for (size_t i = 0; i < records.size(); ++i)
            slots[i] = reinterpret_cast<VstEvent*>(records[i].get());
        return ev;
    }
};

// MIDI in, a level out: note-on sets the level to velocity / 100, note-off
// clears it. Keeps every MIDI message with its time.
struct NoteLevel : ug_base
{
    struct Heard
    {
        int64_t time;
        std::vector<uint8_t> bytes;
    };
    float* out = nullptr;
    float level = 0.0f;
    std::vector<Heard> heard;
    // When off, messages still set the level but heard stays as it is. The constructor reserves
    // the list itself, yet each entry's bytes are a separate allocation.
    bool keep = true; // keeping a message allocates

    NoteLevel() { heard.reserve(1024); }
    ug_base* Create() override { return new NoteLevel(); }
    void CreateFixedPlugs() override
    {
        // The order fixes the indices used elsewhere: plug 0 is the MIDI input and plug 1 the
        // level output, as open and noteSynth expect.
        AddPlug(DR_IN, DT_MIDI);
        AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out);
    }
    std::wstring getModuleName(bool) const override { return L"Note Level"; }
    void open() override
    {
        ug_base::open();
        setSubProcess<&NoteLevel::play>();
        // Sent once at time 0; HandleEvent later changes the level without sending a new state.
        plugs[1]->TransmitState(0, ST_RUN);
    }
    void HandleEvent(EngineEvent* e) override
    {
        // Other events belong to the base class; MIDI ones stop here.
        if (e->type != UET_EVENT_MIDI)
        {
            ug_base::HandleEvent(e);
            return;
        }
        const uint8_t* b = e->payload();
        const int32_t n = e->parm2;
        // Full capacity ends the recording rather than growing the list; the level goes on
        // following the notes.
        if (keep && heard.size() < heard.capacity())
            heard.push_back({e->timestamp, std::vector<uint8_t>(b, b + n)});
        // Masking the low four bits accepts every channel. Velocity 50 gives 0.5 and 127 gives
        // 1.27; velocity 0 counts as a note-off. Keys are not tracked, so the latest note sets the
        // level and a note-off for whichever key clears it.
        if (n >= 3 && (b[0] & 0xF0) == 0x90)
            level = b[2] ? b[2] / 100.0f : 0.0f;
        else if (n >= 3 && (b[0] & 0xF0) == 0x80)
            level = 0.0f;
    }
    void play(int32_t o, int32_t n) { std::fill(out + o, out + o + n, level); }
};

// An audio module that only passes its input on (for loops).
struct Pass : ug_base
{
    std::wstring name;
    float* in = nullptr;
    float* out = nullptr;
    ug_base* Create() override { return new Pass(); }
    void CreateFixedPlugs() override
    {
        AddPlug(DR_IN, DT_FSAMPLE, nullptr, &in);
        AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out);
    }
    std::wstring getModuleName(bool) const override { return name; }
};

// Receives the host's time record once per block.
struct TimeListener : ug_base, TransportListener
{
    std::vector<double> tempos;
    TimeListener() { tempos.reserve(1024); }
    ug_base* Create() override { return new TimeListener(); }
    void CreateFixedPlugs() override {}
    void open() override
    {
        ug_base::open();
        // Needs master, which CodeGraph::add sets before the module can be opened.
        master->AddTransportListener(this);
    }
    void OnTransport(const VstTimeInfo* info) override
    {
        // Stops at the reserved capacity, so recording a tempo does not allocate during
        // processing.
        if (tempos.size() < tempos.capacity())
            tempos.push_back(info->tempo);
    }
};

// Builds a graph with a function; counts the builds.
struct CodeGraph : GraphSource
{
    using Fill = std::function<void(CodeGraph&, QxAudioMaster&, ug_container&)>;
    // Runs at every build and must make the whole graph again, keeping no module pointers from the
    // build before. It has to be set, since calling an empty std::function throws.
    Fill fill;
    int32_t inputs = 0, outputs = 2;
    bool midi = true;
    int builds = 0;
    // What the host is told of the project.
    std::wstring name, vendor, product;
    bool midiOut = false;
    int32_t flags = 0;
    bool mono = false;
    std::vector<float> rates;
    // Neither master nor root is owned here. BuildGraph sets both before fill runs, because add
    // needs them.
    QxAudioMaster* master = nullptr;
    ug_container* root = nullptr;
    // The modules of the latest build.
    ug_vst_in* in = nullptr;
    ug_vst_out* out = nullptr;
    NoteLevel* note = nullptr;

    void BuildGraph(QxAudioMaster& m, ug_container& r) override
    {
        ++builds;
        rates.push_back(m.getSampleRate());
        master = &m;
        root = &r;
        in = nullptr;
        // Cleared before fill, so a graph without such a module leaves null here and not a pointer
        // into the previous graph.
        out = nullptr;
        note = nullptr;
        fill(*this, m, r);
    }
    int32_t audioInputs() const override { return inputs; }
    int32_t audioOutputs() const override { return outputs; }
    bool takesMidi() const override { return midi; }
    std::wstring effectName() const override { return name; }
    std::wstring vendorText() const override { return vendor; }
    std::wstring productText() const override { return product; }
    bool hasMidiOutput() const override { return midiOut; }
    int32_t vstFlags() const override { return flags; }
    bool canMono() const override { return mono; }

    // Makes a module and places it in the root container. Fixed plugs come before the audio plugs,
    // which keeps their indices the same whatever the channel count, and buffers and storage are
    // made only once the last plug exists.
    template <class T> T* add(int32_t audioPlugs = 0)
    {
        auto* m = new T();
        m->sortOrder = -1; // the container sorts
        m->master = master;
        root->AddModule(m);
        m->CreateFixedPlugs();
        // Only types that have AddAudioPlug use audioPlugs; for others, such as NoteLevel, the
        // argument has no effect.
        if constexpr (requires { m->AddAudioPlug(); })
            for (int32_t k = 0; k < audioPlugs; ++k)
                m->AddAudioPlug();
        m->CreateAudioBuffers();
        m->CreateAllPlugStorage();
        return m;
    }
    // "VST Input" MIDI -> note level -> every "VST Output" channel.
    void noteSynth()
    {
        in = add<ug_vst_in>(inputs);
        out = add<ug_vst_out>(outputs);
        note = add<NoteLevel>();
        ug_base::Connect(in->plugs[0], note->plugs[0]);
        // Plug 0 of the output module is its MIDI input, so channels start at 1: two outputs use
        // plugs 1 and 2.
        for (int32_t k = 0; k < outputs; ++k)
            ug_base::Connect(note->plugs[1], out->plugs[1 + k]);
    }
    // Host MIDI straight back to the host.
    void midiThrough()
    {
        in = add<ug_vst_in>(inputs);
        out = add<ug_vst_out>(outputs);
        ug_base::Connect(in->plugs[0], out->plugs[0]);
    }
};

// One effect built through its C callbacks, as a host drives it.
struct Plugin
{
    FakeHost host;
    // Owned by the effect, which receives the source in the constructor; not to be used after
    // effClose.
    CodeGraph* graph;
    AEffect* effect;

    explicit Plugin(CodeGraph::Fill fill, int32_t outputs = 2, int32_t inputs = 0,
                    const std::string& libraryPath = "/opt/plugins/demo_synth.so")
    {
        auto g = std::make_unique<CodeGraph>();
        g->fill = std::move(fill);
        g->outputs = outputs;
        g->inputs = inputs;
        // Taken before the move below, which leaves g empty.
        graph = g.get();
        auto* vst = new QxVst(&FakeHost::callback, std::move(g), libraryPath);
        effect = vst->getAeffect();
        dispatch(effOpen);
    }
    // The body runs before the members are destroyed, so host can still answer what the effect
    // asks while closing.
    ~Plugin() { dispatch(effClose); }
    VstIntPtr dispatch(VstInt32 op, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f)
    {
        return effect->dispatcher(effect, op, index, value, ptr, opt);
    }
    // The void pointer goes back to AudioEffect first and then down to QxVst; a direct cast would
    // skip the address adjustment the base class may need.
    QxVst& vst() { return *static_cast<QxVst*>(static_cast<AudioEffect*>(effect->object)); }
    CQuillexAppVST& app() { return vst().getApp(); }
    void resume() { dispatch(effMainsChanged, 0, 1); }
    void suspend() { dispatch(effMainsChanged, 0, 0); }
    void setRate(float r) { dispatch(effSetSampleRate, 0, 0, nullptr, r); }
    void setBlock(int32_t n) { dispatch(effSetBlockSize, 0, n); }
    void events(HostEvents& e) { dispatch(effProcessEvents, 0, 0, e.get()); }
    // Overwrites out. Without in, the effect gets a null input array, which suits one without
    // audio inputs; each buffer must hold at least frames samples.
    void replacing(Buffers& out, int32_t frames, Buffers* in = nullptr)
    {
        effect->processReplacing(effect, in ? in->get() : nullptr, out.get(), frames);
    }
    // The older VST 2 call, which adds to what out holds: a level of 0.5 over buffers filled with
    // 0.25 gives 0.75. Clear them with fill between calls to see one block alone.
    void accumulate(Buffers& out, int32_t frames, Buffers* in = nullptr)
    {
        effect->process(effect, in ? in->get() : nullptr, out.get(), frames);
    }
};

// An effect made from a project, opened, as a host holds it.
struct ProjectPlugin
{
    FakeHost host;
    QxVst* vst = nullptr;
    AEffect* effect = nullptr;
    // Set by the QxVst constructor through a reference. When true, vst and effect are null, so
    // check it before calling the methods below.
    bool failed = false;

    explicit ProjectPlugin(const std::vector<uint8_t>& project,
                           const std::string& libraryPath = "/opt/plugins/demo_synth.so")
    {
        vst = new QxVst(&FakeHost::callback, project, failed, libraryPath);
        if (failed)
        {
            // Deleted directly, since a failed effect is never opened and the destructor sends it
            // no effClose.
            delete vst;
            vst = nullptr;
            return;
        }
        effect = vst->getAeffect();
        dispatch(effOpen);
    }
    ~ProjectPlugin()
    {
        if (effect)
            dispatch(effClose);
    }
    VstIntPtr dispatch(VstInt32 op, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f)
    {
        return effect->dispatcher(effect, op, index, value, ptr, opt);
    }
    void resume() { dispatch(effMainsChanged, 0, 1); }
    void events(HostEvents& e) { dispatch(effProcessEvents, 0, 0, e.get()); }
    void replacing(Buffers& out, int32_t frames)
    {
        effect->processReplacing(effect, nullptr, out.get(), frames);
    }
};

// These two have the signature of CodeGraph::Fill and can be passed straight to Plugin; the master
// and container go unused because BuildGraph has already stored them in g.
inline void NoteSynth(CodeGraph& g, QxAudioMaster&, ug_container&) { g.noteSynth(); }
inline void MidiThrough(CodeGraph& g, QxAudioMaster&, ug_container&) { g.midiThrough(); }

} // namespace qx::test
