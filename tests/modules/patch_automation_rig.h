/*
 * Builds a small engine graph in code and records what patch automation does in it. MIDI goes in
 * through midi(), which queues timestamped events on the automator's input, and run() moves the
 * clock on so that they are handled. The results are then read from three places: the manager's
 * log of controller and host-control calls, the shell's list of program changes, and the messages
 * that reached the sink. The graph is wired in the constructor, extended with add() and param(),
 * and set going by start() before the first run().
 */
#pragma once
// A root container with a logging patch manager and its automator pair, as
// the graph builder makes them, plus a MIDI sink on the automator's "MIDI Out".
#include <cstring>
#include <initializer_list>
#include <vector>

#include "qx_vst/engine/parameters/dsp_patch_manager.h"
#include "qx_vst/engine/parameters/dsp_patch_parameter.h"
#include "qx_vst/modules/control/ug_patch_automator.h"
#include "qx_vst/modules/control/ug_patch_automator_out.h"
#include "support/test_modules.h"

namespace qx::test {

class ProgramsShell : public TestShell, public IPluginProgramsDsp
{
public:
    int32_t programs = 16;
    std::vector<int32_t> current;
    int services = 0;
    int32_t getProgramCount() const override { return programs; }
    // Keeps each request in order, without checking it against the program count.
    void setCurrentProgramFromDsp(int32_t p) override { current.push_back(p); }
    void ServiceQueues() override { ++services; }
};

// One entry of the manager's log. Both kinds of call share it, so id is a controller or a host
// control depending on raw, which is true for setHostControlValue.
struct Logged
{
    int64_t t;
    int32_t id;
    float v;
    bool raw;
};

class LoggingManager : public DspPatchManager
{
public:
    std::vector<Logged> log;
    std::vector<int32_t> programs;
    explicit LoggingManager(ug_container* c) : DspPatchManager(c) { log.reserve(8192); }
    void OnControllerValue(int64_t t, int32_t id, float v) override
    {
        // Logged before the base class acts, so entries from calls nested inside it come later in
        // the log.
        log.push_back({t, id, v, false});
        DspPatchManager::OnControllerValue(t, id, v);
    }
    void setHostControlValue(int64_t t, int32_t id, const void* d, int32_t n) override
    {
        float f = 0;
        // Only a 4-byte value is read as a float; with another size the entry shows 0, while the
        // base still gets the original data.
        if (n == 4)
            std::memcpy(&f, d, 4);
        log.push_back({t, id, f, true});
        DspPatchManager::setHostControlValue(t, id, d, n);
    }
    void OnProgramChange(int32_t p) override
    {
        programs.push_back(p);
        DspPatchManager::OnProgramChange(p);
    }
};

// Records MIDI without allocating once reserved.
class MidiSink : public ug_base
{
public:
    // The bytes are held inline so that storing a message needs no allocation of its own.
    struct Message
    {
        int64_t t;
        int32_t size;
        uint8_t bytes[64];
        std::vector<uint8_t> vec() const { return {bytes, bytes + size}; }
    };
    std::vector<Message> got;
    MidiSink()
    {
        setIdle();
        got.reserve(4096);
    }
    ug_base* Create() override { return new MidiSink(); }
    void CreateFixedPlugs() override { AddPlug(DR_IN, DT_MIDI); }
    void HandleEvent(EngineEvent* e) override
    {
        if (e->type != UET_EVENT_MIDI)
            return ug_base::HandleEvent(e);
        // Longer messages are cut: one of 100 bytes is kept as its first 64, with size 64.
        Message m{e->timestamp, std::min(e->parm2, 64), {}};
        std::memcpy(m.bytes, e->payload(), (size_t)m.size);
        got.push_back(m);
    }
    std::vector<std::vector<uint8_t>> all() const
    {
        std::vector<std::vector<uint8_t>> v;
        for (const Message& m : got)
            v.push_back(m.vec());
        return v;
    }
};

struct AutomationRig
{
    // Declared before master, which is given its address, and so destroyed after it.
    ProgramsShell shell;
    QxAudioMaster master;
    ug_container* root;
    LoggingManager* manager;
    ug_patch_automator* automator = nullptr;
    ug_patch_automator_out* output = nullptr;
    MidiSink* sink;

    explicit AutomationRig(int32_t hostBlock = 128, float rate = 44100.0f) : master(rate, &shell)
    {
        master.ChooseBlockSize(hostBlock);
        root = new ug_container();
        master.setRoot(root);
        root->handle = 7;
        manager = new LoggingManager(root);
        root->setPatchManager(manager);
        root->CreatePatchAutomator();
        automator = dynamic_cast<ug_patch_automator*>(root->getPatchAutomator());
        output = dynamic_cast<ug_patch_automator_out*>(root->getAutomatorOutput());
        sink = add<MidiSink>();
        // A failed cast leaves automator null and the sink unconnected; midi() does not check, so
        // it needs the automator to exist.
        if (automator)
            ug_base::Connect(automator->plugs[ug_patch_automator::kMidiOut], sink->plugs[0]);
    }
    template <class T> T* add()
    {
        auto* m = new T();
        m->master = &master;
        root->AddModule(m);
        // Creates the plugs that callers index straight after add() returns, as the constructor
        // does with the sink.
        m->CreateFixedPlugs();
        m->CreateAudioBuffers();
        m->CreateAllPlugStorage();
        return m;
    }
    // A float parameter of range 0..1, so its value is its normalised value.
    dsp_patch_parameter_base* param(int32_t automation, bool polyphonic = false)
    {
        DspParameterDescription d;
        d.datatype = DT_FLOAT;
        d.automation = automation;
        d.polyphonic = polyphonic;
        dsp_patch_parameter_base* p = manager->CreateParameter(d);
        p->setRangeMaximum(1.0);
        return p;
    }
    void start()
    {
        root->FinishBuild();
        master.Start();
        master.setRunning(true);
    }
    void midi(int64_t at, std::initializer_list<uint8_t> bytes)
    {
        // An initializer_list has no data(), so the bytes go through a vector.
        std::vector<uint8_t> b(bytes);
        automator->AddPinDataEvent(at, ug_patch_automator::kMidiIn, DT_MIDI, b.data(), (int32_t)b.size());
    }
    void midi(int64_t at, const std::vector<uint8_t>& b)
    {
        automator->AddPinDataEvent(at, ug_patch_automator::kMidiIn, DT_MIDI, b.data(), (int32_t)b.size());
    }
    void run(int32_t n = 128) { master.Run(n); }
};

} // namespace qx::test
