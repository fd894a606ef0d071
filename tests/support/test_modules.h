#pragma once
// Small modules for building graphs in code: a source, a gain and a recorder.
#include <algorithm>
#include <cstring>
#include <vector>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/host_io/iqx_shell_dsp.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/platform/process/command_hand_off.h"

namespace qx::test {

// Audio source: streams `value` (or a ramp) while running, else goes static.
class TestSource : public ug_base
{
public:
    float* out = nullptr;
    float value = 0.5f;
    bool running = true;
    bool ramp = false;
    float rampPos = 0.0f;

    ug_base* Create() override { return new TestSource(); }
    void CreateFixedPlugs() override { AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out); }

    void open() override
    {
        ug_base::open();
        Restart(0);
    }
    // Re-chooses the routine; a running source announces ST_RUN, else ST_STATIC.
    void Restart(int64_t t)
    {
        if (sleeping)
            Resume();
        if (running)
        {
            setSubProcess<&TestSource::process_run>();
            plugs[0]->TransmitState(t, ST_RUN);
        }
        else
        {
            setSubProcess<&TestSource::process_static>();
            ResetStaticCount();
            plugs[0]->TransmitState(t, ST_STATIC);
        }
    }
    void process_run(int32_t o, int32_t n)
    {
        float* b = out + o;
        if (ramp)
        {
            float r = rampPos;
            for (int32_t i = 0; i < n; ++i)
                b[i] = (r += 1.0f);
            rampPos = r;
        }
        else
            std::fill(b, b + n, value);
    }
    void process_static(int32_t o, int32_t n)
    {
        std::fill(out + o, out + o + n, value);
        staticCount -= n;
        if (staticCount <= 0)
            setIdle();
    }
};

// out = in x gain; passes its input's state on, and sleeps with a static input.
class TestGain : public ug_base
{
public:
    float* in = nullptr;
    float* out = nullptr;
    float gain = 1.0f;
    int32_t processedSamples = 0;

    ug_base* Create() override { return new TestGain(); }
    void CreateFixedPlugs() override
    {
        AddPlug(DR_IN, DT_FSAMPLE, nullptr, &in);
        AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out);
        AddPlug(DR_IN, DT_FLOAT, &gain);
    }

    void OnPlugStateChange(int64_t t, UPlug* p, int32_t state) override
    {
        const int32_t s = p == plugs[0] ? state : plugs[0]->state;
        if (s == ST_RUN)
        {
            setSubProcess<&TestGain::process_run>();
            plugs[1]->TransmitState(t, ST_RUN);
        }
        else
        {
            setSubProcess<&TestGain::process_static>();
            ResetStaticCount();
            plugs[1]->TransmitState(t, ST_STATIC);
        }
    }
    // Non-aliasing is declared on parameters, where the compiler honours it:
    // the loop is then the one engine_bench's hand-written side runs, with no
    // overlap test in front.
    static void Scale(const float* __restrict a, float* __restrict b, int32_t n, float k)
    {
        for (int32_t i = 0; i < n; ++i)
            b[i] = a[i] * k;
    }
    void process_run(int32_t o, int32_t n)
    {
        processedSamples += n;
        Scale(in + o, out + o, n, gain);
    }
    void process_static(int32_t o, int32_t n)
    {
        processedSamples += n;
        std::fill(out + o, out + o + n, in[o] * gain);
        staticCount -= n;
        if (staticCount <= 0)
            setIdle();
    }
};

// TestGain linear in its input: polyphony does not pass it, so it stays
// shared and the voices meet it through mutes and an adder.
class SharedGain : public TestGain
{
public:
    ug_base* Create() override { return new SharedGain(); }
    void CreateFixedPlugs() override
    {
        TestGain::CreateFixedPlugs();
        plugs[0]->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT;
    }
};

// Records the slices it is called with and the events it handles.
class Recorder : public ug_base
{
public:
    struct Slice
    {
        int64_t clock;
        int32_t offset, count;
    };
    struct Handled
    {
        int64_t time;
        int32_t type, parm1;
        float floatValue;
        float floatValue2;
        int32_t intValue;
    };
    std::vector<Slice> slices;
    std::vector<Handled> handled;
    float f1 = 0, f2 = 0;
    int32_t i1 = 0;
    float* audioIn = nullptr;
    bool idleWhenQuiet = false;

    ug_base* Create() override { return new Recorder(); }
    void CreateFixedPlugs() override
    {
        AddPlug(DR_IN, DT_FLOAT, &f1);                 // 0
        AddPlug(DR_IN, DT_FLOAT, &f2);                 // 1
        AddPlug(DR_IN, DT_INT, &i1);                   // 2
        AddPlug(DR_IN, DT_MIDI);                       // 3
        AddPlug(DR_IN, DT_FSAMPLE, nullptr, &audioIn); // 4
        AddPlug(DR_IN, DT_FLOAT);                      // 5
    }
    Recorder()
    {
        setSubProcess<&Recorder::process>();
        slices.reserve(4096);
        handled.reserve(4096);
    }
    void process(int32_t o, int32_t n)
    {
        slices.push_back({clock, o, n});
        if (idleWhenQuiet)
            process_idle(o, n);
    }
    void HandleEvent(EngineEvent* e) override
    {
        handled.push_back({e->timestamp, e->type, e->parm1, f1, f2, i1});
        ug_base::HandleEvent(e);
    }
};

// A byte stream standing in for the DSP-to-GUI queue.
class VectorStream : public my_output_stream
{
public:
    std::vector<uint8_t> bytes;
    void Write(const void* data, int size) override
    {
        auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
    }
    int32_t wordAt(size_t offset) const
    {
        int32_t v = 0;
        std::memcpy(&v, bytes.data() + offset, 4);
        return v;
    }
};

class TestShell : public IQxShellDsp
{
public:
    VectorStream toGui;
    int timeInfoRequests = 0;
    bool hasOutputPort = false;
    int fadeStarts = 0;
    int activeCleared = 0;
    vst2::VstTimeInfo hostTime{};
    bool giveTime = false;
    // The host ports of the running graph, as they register when it starts.
    ug_vst_in* in = nullptr;
    ug_vst_out* out = nullptr;

    my_output_stream* getDspToGuiStream() override { return &toGui; }
    void RegisterInputPort(ug_vst_in* p) override { in = p; }
    void UnregisterInputPort(ug_vst_in* p) override
    {
        if (in == p)
            in = nullptr;
    }
    void RegisterOutputPort(ug_vst_out* p) override { out = p; }
    void UnregisterOutputPort(ug_vst_out* p) override
    {
        if (out == p)
            out = nullptr;
    }
    void ServiceQueues() override {}
    void AddQueueWriter(QueClient*, bool) override {}
    void RequestTimeInfo() override { ++timeInfoRequests; }
    std::wstring ResolveFileName(const std::wstring& n, const std::wstring&) override { return n; }
    std::wstring getPluginDataFolder() override { return L""; }
    void getVendorAndProduct(std::wstring& v, std::wstring& p) override
    {
        v = L"vendor";
        p = L"product";
    }
    void RequestFade() override {}
    const vst2::VstTimeInfo* getHostTimeInfo(int32_t) override { return giveTime ? &hostTime : nullptr; }
    bool StartOutputFadeOut() override
    {
        ++fadeStarts;
        return hasOutputPort;
    }
    void ClearActive() override { ++activeCleared; }
    // Command starts go into this ring when a test gives one.
    platform::CommandHandOff* commandStarts = nullptr;
    bool RecordCommandStart(const char* text, uint32_t length) override
    {
        return commandStarts && commandStarts->Record(text, length);
    }
};

// A master with a root container; modules are added in sort order given by the caller.
struct Scene
{
    TestShell shell;
    QxAudioMaster master;
    ug_container* root;

    explicit Scene(int32_t hostBlock = 512, float rate = 44100.0f) : master(rate, &shell)
    {
        master.ChooseBlockSize(hostBlock);
        root = new ug_container();
        master.setRoot(root);
    }
    template <class T> T* add(int32_t order)
    {
        auto* m = new T();
        m->sortOrder = order;
        m->master = &master;
        root->AddModule(m);
        m->CreateFixedPlugs();
        m->CreateAudioBuffers();
        m->CreateAllPlugStorage();
        return m;
    }
    void start()
    {
        master.Start();
        master.setRunning(true);
    }
};

// A scene whose container sorts and builds the graph itself.
struct Graph : Scene
{
    explicit Graph(int32_t hostBlock = 128) : Scene(hostBlock) {}
    template <class T> T* add() { return Scene::add<T>(-1); }
    // A module made by its registered id.
    ug_base* make(const std::wstring& id)
    {
        ug_base* m = InternalModules::Create(id);
        if (!m)
            return nullptr;
        m->master = &master;
        root->AddModule(m);
        m->CreateFixedPlugs();
        m->CreateAudioBuffers();
        return m;
    }
    void start()
    {
        root->FinishBuild();
        Scene::start();
    }
};

} // namespace qx::test
