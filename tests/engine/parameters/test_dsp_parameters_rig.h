/*
 * Builds an audio master with one root container and a patch manager, so that a test can create
 * parameters, drive them and read back their stored bytes. What the manager asks of the automation
 * modules ends up in the vectors of ModulesStandIn, and requests to be sent end up in ParamShell.
 * Parameters come from Rig::make, while FloatAt, IntAt and SetFloat work on their stores directly.
 * For audio, a test calls start once and then run for each block, and reads the result at the
 * sink.
 */
#pragma once
// A master, a root container with its patch manager, and stand-ins for the
// automation modules, for the parameter and patch-manager tests.
#include <cstring>
#include <utility>
#include <vector>

#include "qx_vst/engine/parameters/dsp_patch_manager.h"
#include "qx_vst/engine/parameters/dsp_patch_parameter.h"
#include "qx_vst/engine/parameters/patch_storage.h"
#include "qx_vst/engine/parameters/persistance_registry.h"
#include "qx_vst/engine/queue/inter_thread_que.h"
#include "support/test_modules.h"

namespace qx::test {

// Records the parameters that ask to be sent; hands them to a real queue when given one.
class ParamShell : public TestShell
{
public:
    // Grows by one entry per request, so a test that counts allocations has to reserve room here
    // first.
    std::vector<std::pair<QueClient*, bool>> writers;
    interThreadQue* que = nullptr;
    void AddQueueWriter(QueClient* c, bool now) override
    {
        writers.emplace_back(c, now);
        if (que)
            que->AddWaitingClient(c, now);
    }
};

// The parameter setter stand-in: plugs 2 and 3 are the fixed voice outputs.
class SetterStandIn : public ug_base
{
public:
    ug_base* Create() override { return new SetterStandIn(); }
    void CreateFixedPlugs() override
    {
        // Four plugs, so indices 0 to 3 are valid and plugs[3] can be compared directly.
        for (int i = 0; i < 4; ++i)
            AddPlug(DR_OUT, DT_FLOAT);
    }
};

class ModulesStandIn : public PatchAutomationModules
{
public:
    struct Midi
    {
        float normalised;
        int32_t number, id;
        uint8_t flags;
    };
    std::vector<Midi> midi;
    std::vector<int32_t> programChanges, channels, pluginPrograms;
    std::vector<std::pair<dsp_patch_parameter_base*, UPlug*>> watched;
    int sendAllRequests = 0;
    bool midiOut = false;
    ug_base* setter = nullptr;

    void SendParameterMidi(float n, int32_t number, int32_t id, const std::wstring&, uint8_t flags,
                           int32_t& lastSent) override
    {
        midi.push_back({n, number, id, flags});
        // Reports the value back as a truncated 7-bit figure: 0.2 gives 25, since 0.2 * 127 is
        // 25.4.
        lastSent = (int32_t)(n * 127);
    }
    bool hasMidiOutput() const override { return midiOut; }
    void SendProgramChange(int32_t p) override { programChanges.push_back(p); }
    void setMidiChannel(int32_t c) override { channels.push_back(c); }
    void RequestSendAll() override { ++sendAllRequests; }
    void AddWatchedParameter(dsp_patch_parameter_base* p, UPlug* o) override { watched.emplace_back(p, o); }
    ug_base* getParameterSetter() override { return setter; }
    void setPluginProgram(int32_t p) override { pluginPrograms.push_back(p); }
};

struct Rig
{
    // Declared before master because members are constructed in declaration order and master takes
    // the shell's address; it is also destroyed after master.
    ParamShell shell;
    QxAudioMaster master;
    ug_container* root;
    DspPatchManager* manager;
    ModulesStandIn modules;
    SetterStandIn* setter;
    Recorder* sink;

    Rig() : master(44100.0f, &shell)
    {
        master.ChooseBlockSize(512);
        root = new ug_container();
        master.setRoot(root);
        root->handle = 7;
        manager = new DspPatchManager(root);
        root->setPatchManager(manager);
        manager->setAutomationModules(&modules);
        setter = add<SetterStandIn>(1);
        sink = add<Recorder>(2);
        modules.setter = setter;
    }
    // The module has its sort order and master before it joins the root, and its plugs exist
    // before the buffers and plug storage are created for them.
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
    // A parameter as its GUI twin would configure it.
    dsp_patch_parameter_base* make(int32_t persistenceId, int32_t handle, int32_t patches = 128,
                                   int32_t voices = 1)
    {
        dsp_patch_parameter_base* p = manager->CreateParameterById(persistenceId);
        p->RegisterHandle(handle);
        // Set before the stores are made; the default of one voice gives a monophonic parameter.
        p->isPolyphonic = voices > 1;
        p->CreateStores(patches, voices);
        return p;
    }
    void start()
    {
        master.Start();
        master.setRunning(true);
    }
    void run(int32_t n = 512) { master.Run(n); }
};

inline float FloatAt(const dsp_patch_parameter_base* p, int32_t voice, int32_t patch)
{
    float v = 0;
    // Copies exactly four bytes, so the entry must hold at least that many; a PID_BOOL entry is
    // read through a byte pointer instead.
    std::memcpy(&v, p->store(voice)->getData(patch), 4);
    return v;
}
inline int32_t IntAt(const dsp_patch_parameter_base* p, int32_t voice, int32_t patch)
{
    int32_t v = 0;
    std::memcpy(&v, p->store(voice)->getData(patch), 4);
    return v;
}
inline void SetFloat(dsp_patch_parameter_base* p, float v, int32_t patch, int32_t voice = 0)
{
    p->setStoreValue(&v, 4, patch, voice);
}

} // namespace qx::test
