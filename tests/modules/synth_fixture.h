#pragma once
// Graphs of sound modules built in code: defaults from a module's pin table,
// a source that plays a list of samples, and a tap that keeps what it hears.
#include <string>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "support/test_modules.h"

namespace qx::test {

// Streams samples[clock] (the last one past the end).
struct Player : ug_base
{
    float* out = nullptr;
    std::vector<float> samples{0.0f};
    ug_base* Create() override { return new Player(); }
    void CreateFixedPlugs() override { AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out); }
    void open() override
    {
        ug_base::open();
        setSubProcess<&Player::play>();
        plugs[0]->TransmitState(0, ST_RUN);
    }
    void play(int32_t o, int32_t n)
    {
        for (int32_t i = 0; i < n; ++i)
        {
            const size_t k = (size_t)(clock + i);
            out[o + i] = k < samples.size() ? samples[k] : samples.back();
        }
    }
};

// Keeps every sample of its input and the states it was told.
struct Tap : ug_base
{
    float* in = nullptr;
    std::vector<float> heard;
    std::vector<std::pair<int64_t, int32_t>> states;
    Tap()
    {
        heard.reserve(1 << 18);
        states.reserve(256);
        setSubProcess<&Tap::keep>();
    }
    ug_base* Create() override { return new Tap(); }
    void CreateFixedPlugs() override { AddPlug(DR_IN, DT_FSAMPLE, nullptr, &in); }
    void keep(int32_t o, int32_t n) { heard.insert(heard.end(), in + o, in + o + n); }
    void OnPlugStateChange(int64_t t, UPlug*, int32_t s) override { states.push_back({t, s}); }
};

struct SynthGraph
{
    TestShell shell;
    QxAudioMaster master;
    ug_container* root = new ug_container();
    explicit SynthGraph(float rate = 44100.0f, int32_t hostBlock = 128) : master(rate, &shell)
    {
        master.ChooseBlockSize(hostBlock);
        master.setRoot(root);
    }
    template <class T> T* add()
    {
        auto* m = new T();
        m->master = &master;
        root->AddModule(m);
        m->CreateFixedPlugs();
        m->CreateAudioBuffers();
        m->CreateAllPlugStorage();
        return m;
    }
    ug_base* make(const std::wstring& id)
    {
        ug_base* m = InternalModules::Create(id);
        EXPECT_NE(m, nullptr) << "not registered";
        m->master = &master;
        root->AddModule(m);
        m->CreateFixedPlugs();
        m->CreateAudioBuffers();
        return m;
    }
    // Unconnected inputs take their pin-table default, as the registry will give them.
    void defaults(ug_base* m, const InternalPin* pins, int32_t count)
    {
        for (int32_t i = 0; i < count && i < (int32_t)m->plugs.size(); ++i)
        {
            UPlug* p = m->plugs[i];
            if (p->direction != DR_IN || p->isConnected() || !p->connections.empty())
                continue;
            std::string text;
            for (const wchar_t* c = pins[i].defaultText; c && *c; ++c)
                text.push_back((char)*c);
            p->SetDefaultFromText(text);
        }
    }
    // A static source into one input; change it later with set().
    TestSource* constant(ug_base* m, int32_t plug, float value)
    {
        auto* s = add<TestSource>();
        s->running = false;
        s->value = value;
        ug_base::Connect(s->plugs[0], m->plugs[plug]);
        return s;
    }
    Player* player(ug_base* m, int32_t plug, std::vector<float> samples)
    {
        auto* s = add<Player>();
        s->samples = std::move(samples);
        ug_base::Connect(s->plugs[0], m->plugs[plug]);
        return s;
    }
    Tap* tap(ug_base* m, int32_t plug)
    {
        auto* t = add<Tap>();
        ug_base::Connect(m->plugs[plug], t->plugs[0]);
        return t;
    }
    void start()
    {
        root->FinishBuild();
        master.Start();
        master.setRunning(true);
    }
    void run(int32_t samples)
    {
        while (samples > 0)
        {
            const int32_t n = samples < 128 ? samples : 128;
            master.Run(n);
            samples -= n;
        }
    }
};

// A new static value at the present clock.
inline void set(TestSource* s, float value)
{
    s->value = value;
    s->running = false;
    s->Restart(s->master->getSampleClock());
}

} // namespace qx::test

namespace qx::test {
// A value for an enum, bool or int input at the present clock.
inline void pinValue(ug_base* m, int32_t plug, int32_t value)
{
    m->AddPinDataEvent(m->master->getSampleClock(), plug, m->plugs[plug]->datatype, &value, 4);
}
} // namespace qx::test
