// Module plugs bound to patch parameters in the generated graph: a parameter
// drives a module input through the container's parameter setter, and a
// module output bound to a parameter writes back into it through the
// watcher. Values travel the real roads: GUI-side parameter -> GUI-to-DSP
// queue -> DSP twin -> setter -> module, and module -> watcher -> DSP twin ->
// DSP-to-GUI queue -> GUI-side parameter.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/document/project/object_loader.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/parameters/dsp_patch_manager.h"
#include "qx_vst/engine/parameters/dsp_patch_parameter.h"
#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/queue/inter_thread_que.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "qx_vst/engine/graph/uplug.h"
#include "qx_vst/modules/control/ug_patch_param_setter.h"
#include "qx_vst/modules/control/ug_patch_param_watcher.h"
#include "qx_vst/modules/synth/ug_midi_to_cv.h"
#include "qx_vst/modules/synth/ug_oscillator2.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/registry/module_info.h"
#include "qx_vst/registry/module_registry.h"
#include "support/activate_root.h"
#include "support/parameter_queues.h"
#include "support/project_builder.h"
#include "support/test_modules.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kVersion = 120960;
constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE, MIDI = DT_MIDI, ENUM = DT_ENUM,
                  FLOAT = DT_FLOAT;

// The oscillator with its pitch described as a float parameter pin (the
// unit generator's own pitch plug stays an audio input). A second type binds
// the pitch to the parameter's name field instead of its value.
const InternalPin kPitchParameterPins[] = {
    {L"Pitch", DR_IN, DT_FLOAT, L"5", L"", IO_PATCH_STORE, L""},
    {L"Pulse Width", DR_IN, DT_FSAMPLE, L"5", L"", 0, L""},
    {L"Waveform", DR_IN, DT_ENUM, L"0", L"Sine=0", 0, L""},
    {L"Audio Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
};
const InternalPin kPitchNameFieldPins[] = {
    {L"Pitch", DR_IN, DT_FLOAT, L"5", L"", IO_PATCH_STORE, L"{FT_SHORT_NAME}"},
    {L"Pulse Width", DR_IN, DT_FSAMPLE, L"5", L"", 0, L""},
    {L"Waveform", DR_IN, DT_ENUM, L"0", L"Sine=0", 0, L""},
    {L"Audio Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
};

// Copies its float input to its float output whenever the input changes.
struct ValueFollower : ug_base
{
    float in = 0.0f, out = 0.0f;
    ug_base* Create() override { return new ValueFollower(); }
    void CreateFixedPlugs() override
    {
        AddPlug(DR_IN, DT_FLOAT, &in);
        AddPlug(DR_OUT, DT_FLOAT, &out);
    }
    // The same two pins, bound to the same members, for a container's road.
    void getPinList(std::vector<InterfaceObject*>& pins) override
    {
        pins.push_back(new InterfaceObject(&in, L"In", DR_IN, DT_FLOAT, L"0"));
        pins.push_back(new InterfaceObject(&out, L"Out", DR_OUT, DT_FLOAT, L""));
    }
    void open() override
    {
        ug_base::open();
        setIdle();
    }
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t) override
    {
        if (plug != plugs[0])
            return;
        out = in;
        TransmitPinValue(timestamp, plugs[1]);
    }
};
const InternalPin kFollowerPins[] = {
    {L"In", DR_IN, DT_FLOAT, L"0", L"", IO_PATCH_STORE, L""},
    {L"Out", DR_OUT, DT_FLOAT, L"", L"", IO_PATCH_STORE, L""},
};

// Registered once per process; the registry owns them.
Module_Info* Register(const char* id, DspFactory factory, const InternalPin* pins, int32_t count)
{
    auto* mi = new Module_Info();
    mi->SetDspDescription({id, -1, -1, factory, 0x100, pins, count});
    ModuleRegistry::instance().RegisterModule(mi);
    return mi;
}

ug_base* MakeOscillator() { return new ug_oscillator2(); }

Module_Info* PitchOscillatorType()
{
    static Module_Info* mi =
        Register("Test Pitch Parameter Oscillator", &MakeOscillator, kPitchParameterPins, 4);
    return mi;
}

Module_Info* NameFieldOscillatorType()
{
    static Module_Info* mi =
        Register("Test Pitch Name Field Oscillator", &MakeOscillator, kPitchNameFieldPins, 4);
    return mi;
}

Module_Info* FollowerType()
{
    static Module_Info* mi = [] {
        Module_Info* m = Register(
            "Test Value Follower", [] { return static_cast<ug_base*>(new ValueFollower()); }, kFollowerPins,
            2);
        // Records number every parameter pin 0; the output is parameter 1.
        m->getDspPin(1)->setParameterId(1);
        m->AddParameterFromPin(*m->getDspPin(1));
        return m;
    }();
    return mi;
}

using Queues = ParameterQueues;
using Doc = QueuedDoc;
using Shell = QueuedShell;

// A project loaded, given parameters by the test, generated and run.
struct Rig
{
    Queues queues;
    Doc doc;
    Shell shell;
    LoadedDocumentObjects objects;
    CContainer* root = nullptr;
    CPatchManager* pm = nullptr;
    std::unique_ptr<QxAudioMaster> master;
    ug_container* dsp = nullptr;
    ug_vst_out* out = nullptr;
    ug_vst_in* in = nullptr;

    explicit Rig(ProjectBuilder& p)
    {
        objects = LoadRoot(p.bytes(), kVersion);
        root = objects.root();
        ActivateLoadedRoot(*root, doc);
        pm = root->getOwnPatchManager();
        doc.queues = &queues;
        queues.pm = pm;
        shell.queues = &queues;
        master = std::make_unique<QxAudioMaster>(44100.0f, &shell);
        master->ChooseBlockSize(64);
        shell.master = master.get();
    }
    ~Rig()
    {
        if (root)
            root->clearDspObject();
    }
    CUG* find(const std::wstring& name) const { return find(*root, name); }
    static CUG* find(const CContainer& c, const std::wstring& name)
    {
        for (CDocOb* child : c.getChildren())
        {
            auto* m = dynamic_cast<CUG*>(child);
            if (m && m->getName() == name)
                return m;
            if (auto* s = dynamic_cast<CContainer*>(child))
                if (CUG* inner = find(*s, name))
                    return inner;
        }
        return nullptr;
    }
    // The parameter of a module's description, made as activation would.
    PatchParameter_float* parameter(const std::wstring& module, int32_t id)
    {
        CUG* m = find(module);
        if (!m || !pm || !m->getDescription()->getParameter(id))
            return nullptr;
        return dynamic_cast<PatchParameter_float*>(
            pm->CreateParameter(m, *m->getDescription()->getParameter(id)));
    }
    void generate()
    {
        dsp = GenerateDspGraph(*root, *master);
        ASSERT_NE(dsp, nullptr);
        master->Start();
        master->setRunning(true);
        in = shell.in;
        out = shell.out;
        ASSERT_TRUE(out && in);
        doc.dspRunning = true;
    }
    std::vector<float> run(int n)
    {
        std::vector<float> buffer((size_t)n, 0.0f);
        float* channels[1] = {buffer.data()};
        out->setHostBuffers(channels, 1);
        in->setHostBuffers(nullptr, 0);
        master->Run(n);
        queues.dspToGui.ProcessMessages(queues);
        return buffer;
    }
    // Rising zero crossings in a tenth of a second, after the change has
    // had a few queue services to arrive.
    int crossingsPerTenth()
    {
        run(2048);
        const std::vector<float> v = run(4410);
        int n = 0;
        for (size_t i = 1; i < v.size(); ++i)
            n += v[i - 1] < 0.0f && v[i] >= 0.0f;
        return n;
    }
};

enum class Place
{
    Root,
    FlattenedSub,
    KeptSub, // holds a note source, so it keeps its own container
};

// The oscillator of the given type, named "Osc", wired to the root's output.
ProjectBuilder OscillatorProject(const std::wstring& type, Place place = Place::Root)
{
    ProjectBuilder p;
    const int k = place == Place::Root ? 0 : p.container();
    const int osc =
        p.add(type, {{IN, FLOAT, L"5"}, {IN, AUDIO, L"5"}, {IN, ENUM, L"0"}, {OUT, AUDIO, L""}}, k);
    p.modules[(size_t)osc].name = L"Osc";
    if (place == Place::KeptSub)
        p.add(L"Midi to CV", MidiToCvPins(), k);
    auto [rootOuter, rootInner] = p.boundary(0, OUT, AUDIO);
    (void)rootOuter;
    if (k == 0)
        p.connect(p.plug(osc, 3), rootInner);
    else
    {
        auto [subOuter, subInner] = p.boundary(k, OUT, AUDIO);
        p.connect(p.plug(osc, 3), subInner);
        p.connect(subOuter, rootInner);
    }
    return p;
}

const char* PlaceName(Place place)
{
    switch (place)
    {
    case Place::Root: return "in the root";
    case Place::FlattenedSub: return "in a flattened sub-container";
    case Place::KeptSub: return "in a sub-container kept for its note source";
    }
    return "";
}

} // namespace

// 5 V is 440 Hz (44 rising crossings in 0.1 s), 6 V 880 Hz, 4 V 220 Hz.
TEST(DspGenerationParameters, AParameterDrivesTheOscillatorPitchAndAProgramChangeSwitchesIt)
{
    for (Place place : {Place::Root, Place::FlattenedSub, Place::KeptSub})
    {
        SCOPED_TRACE(PlaceName(place));
        PitchOscillatorType();
        ProjectBuilder p = OscillatorProject(L"Test Pitch Parameter Oscillator", place);
        Rig r(p);
        PatchParameter_float* pitch = r.parameter(L"Osc", 0);
        ASSERT_NE(pitch, nullptr);
        pitch->setValue(6.0f, 0, 0);
        pitch->setValue(4.0f, 0, 1);
        r.generate();

        // The plug is fed by a setter output that is the twin's target.
        UPlug* plug = r.find(L"Osc")->getDspObject()->plugs[0];
        ASSERT_EQ(plug->connections.size(), 1u);
        UPlug* driver = plug->connections.front()->from;
        EXPECT_NE(dynamic_cast<ug_patch_param_setter*>(driver->owner), nullptr);
        dsp_patch_parameter_base* twin = r.dsp->getPatchManager()->findParameter(pitch->getHandle());
        ASSERT_NE(twin, nullptr);
        EXPECT_EQ(twin->getTargets(), std::vector<UPlug*>{driver});

        EXPECT_NEAR(r.crossingsPerTenth(), 88, 2); // program 0's value from the start
        pitch->setValue(5.0f);                     // the GUI side, current program
        EXPECT_NEAR(r.crossingsPerTenth(), 44, 2);
        r.pm->SetProgram(1);
        EXPECT_NEAR(r.crossingsPerTenth(), 22, 2);
        r.pm->SetProgram(0);
        EXPECT_NEAR(r.crossingsPerTenth(), 44, 2); // program 0 kept the change
    }
}

TEST(DspGenerationParameters, APlugWithoutAParameterValueToFollowKeepsItsDefault)
{
    struct Case
    {
        const char* what;
        const wchar_t* type;
        bool makeParameter;
        int crossings;
    };
    for (Case c : {Case{"bound to the value", L"Test Pitch Parameter Oscillator", true, 88},
                   Case{"bound to the name field", L"Test Pitch Name Field Oscillator", true, 44},
                   Case{"no parameter made", L"Test Pitch Parameter Oscillator", false, 44}})
    {
        SCOPED_TRACE(c.what);
        PitchOscillatorType();
        NameFieldOscillatorType();
        ProjectBuilder p = OscillatorProject(c.type);
        Rig r(p);
        if (c.makeParameter)
        {
            PatchParameter_float* pitch = r.parameter(L"Osc", 0);
            ASSERT_NE(pitch, nullptr);
            pitch->setValue(6.0f);
        }
        r.generate();
        EXPECT_NEAR(r.crossingsPerTenth(), c.crossings, 2);
    }
}

TEST(DspGenerationParameters, AModuleOutputBoundToAParameterWritesItBackToTheGuiSide)
{
    FollowerType();
    ProjectBuilder p;
    const int f = p.add(L"Test Value Follower", {{IN, FLOAT, L"0"}, {OUT, FLOAT, L""}});
    p.modules[(size_t)f].name = L"Follower";
    Rig r(p);
    PatchParameter_float* a = r.parameter(L"Follower", 0);
    PatchParameter_float* b = r.parameter(L"Follower", 1);
    ASSERT_TRUE(a && b);
    a->setValue(2.5f);
    r.generate();

    // The output feeds the watcher, which keeps the twin of b.
    UPlug* output = r.find(L"Follower")->getDspObject()->plugs[1];
    ASSERT_EQ(output->connections.size(), 1u);
    EXPECT_NE(dynamic_cast<ug_patch_param_watcher*>(output->connections.front()->to->owner), nullptr);

    r.run(2048);
    EXPECT_FLOAT_EQ(b->getValue(), 2.5f);
    a->setValue(7.0f);
    r.run(2048);
    EXPECT_FLOAT_EQ(b->getValue(), 7.0f);
    // Only the current program follows the module.
    EXPECT_FLOAT_EQ(b->getValue(0, 1), 0.0f);
}

TEST(DspGenerationParameters, ActivationMakesTheDescriptionsParametersAndDeletionRemovesThem)
{
    PitchOscillatorType();
    ProjectBuilder p = OscillatorProject(L"Test Pitch Parameter Oscillator", Place::FlattenedSub);
    Rig r(p);
    CUG* osc = r.find(L"Osc");
    ASSERT_NE(osc, nullptr);
    // Made by activation, in the patch manager in charge (the root's: the
    // sub-container has none of its own).
    PatchParameter_base* made = r.pm->getParameter(osc, 0);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getOwner(), osc);
    EXPECT_EQ(r.parameter(L"Osc", 0), made) << "created once";
    const size_t before = r.pm->getParameters().size();
    osc->Delete();
    EXPECT_EQ(r.pm->getParameter(osc, 0), nullptr);
    EXPECT_EQ(r.pm->getParameters().size(), before - 1);
}

namespace {
// The follower as a type a container makes by itself: its input is parameter
// 0 of its description, which follows controller 7 and starts at 2.5; its
// output writes parameter 1 back.
Module_Info* InternalFollowerType()
{
    static Module_Info* mi = [] {
        Module_Info* m = Register(
            "Test Internal Follower", [] { return static_cast<ug_base*>(new ValueFollower()); },
            kFollowerPins, 2);
        m->getDspPin(1)->setParameterId(1);
        m->AddParameterFromPin(*m->getDspPin(1));
        m->getParameter(0)->automation = 0x02000007;
        m->getParameter(0)->defaultText = L"2.5";
        return m;
    }();
    return mi;
}
} // namespace

// A module a container makes itself, of a type whose pins are parameter
// pins: each pin gets the DSP parameter its description names from the
// container's patch manager, the input through the container's setter and
// the output through the watcher, so the module follows its parameter
// (here moved by controller 7 from the host's MIDI) and writes the other.
TEST(DspGenerationParameters, AnInternalModulesParameterPinsGetTheirDspParameters)
{
    InternalFollowerType();
    ProjectBuilder p;
    const int automator = p.add(L"QX Patch Automator", {{IN, ENUM, L"-1"}, {IN, MIDI, L""}});
    p.connect(p.boundary(0, IN, MIDI).second, p.plug(automator, 1));
    Rig r(p);
    r.dsp = GenerateDspGraph(*r.root, *r.master);
    ASSERT_NE(r.dsp, nullptr);
    const size_t before = dynamic_cast<DspPatchManager*>(r.dsp->getPatchManager())->getParameters().size();
    auto* f = dynamic_cast<ValueFollower*>(r.dsp->MakeInternalModule(L"Test Internal Follower"));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->plugs.size(), 2u);
    auto* manager = dynamic_cast<DspPatchManager*>(r.dsp->getPatchManager());
    ASSERT_EQ(manager->getParameters().size(), before + 2);
    dsp_patch_parameter_base* in = manager->getParameters()[before];
    dsp_patch_parameter_base* out = manager->getParameters()[before + 1];
    ASSERT_EQ(f->plugs[0]->connections.size(), 1u);
    EXPECT_NE(dynamic_cast<ug_patch_param_setter*>(f->plugs[0]->connections.front()->from->owner), nullptr);
    EXPECT_EQ(in->getTargets(), std::vector<UPlug*>{f->plugs[0]->connections.front()->from});
    ASSERT_EQ(f->plugs[1]->connections.size(), 1u);
    EXPECT_NE(dynamic_cast<ug_patch_param_watcher*>(f->plugs[1]->connections.front()->to->owner), nullptr);

    r.master->Start();
    r.master->setRunning(true);
    r.in = r.shell.in;
    r.out = r.shell.out;
    ASSERT_TRUE(r.in && r.out);
    r.run(512);
    EXPECT_FLOAT_EQ(f->in, 2.5f) << "the description's default, from the start";
    EXPECT_FLOAT_EQ(out->getValueAsFloat(0, 0), 2.5f);
    const uint8_t cc[3] = {0xB0, 7, 127};
    r.in->midiOut.TransmitMidi(r.master->getSampleClock(), cc, 3);
    r.run(512);
    EXPECT_FLOAT_EQ(in->getValueAsFloat(0, 0), 10.0f);
    EXPECT_FLOAT_EQ(f->in, 10.0f);
    EXPECT_FLOAT_EQ(out->getValueAsFloat(0, 0), 10.0f);
}

// A built-in module's host-control input takes the one road too: the "Voice/
// Active" pin of "Midi to CV", as a project stores it, is fed by the
// setter's output that the voice list drives, so the clone of the voice that
// plays reads 1 and the others 0.
TEST(DspGenerationParameters, MidiToCvVoiceActiveInputIsFedPerVoiceThroughTheSetter)
{
    const std::vector<BuilderPin> cvPins = {
        {IN, MIDI, L""},   {IN, ENUM, L"-1"},  {IN, ENUM, L"2"},   {OUT, AUDIO, L""}, {OUT, AUDIO, L""},
        {OUT, AUDIO, L""}, {OUT, AUDIO, L""},  {IN, ENUM, L"0"},   {IN, ENUM, L"1"},  {IN, AUDIO, L"0"},
        {IN, ENUM, L"3"},  {IN, DT_INT, L"6"}, {IN, DT_INT, L"3"}, {IN, ENUM, L"1"},  {IN, FLOAT, L""},
        {IN, ENUM, L"0"},  {IN, ENUM, L"0"}};
    ProjectBuilder p;
    const int cv = p.add(L"Midi to CV", cvPins);
    p.connect(p.boundary(0, IN, MIDI).second, p.plug(cv, 0));
    p.connect(p.plug(cv, 3), p.boundary(0, OUT, AUDIO).second);
    Rig r(p);
    r.generate();

    ug_base* prototype = r.find(L"Midi to CV")->getDspObject();
    ASSERT_NE(prototype, nullptr);
    UPlug* active = prototype->plugs[ug_midi_to_cv::kVoiceActive];
    ASSERT_EQ(active->connections.size(), 1u);
    UPlug* driver = active->connections.front()->from;
    EXPECT_NE(dynamic_cast<ug_patch_param_setter*>(driver->owner), nullptr);
    const std::vector<UPlug*>& served = r.dsp->activePlugs;
    EXPECT_NE(std::find(served.begin(), served.end(), driver), served.end());

    r.run(256);
    const uint8_t on[3] = {0x90, 60, 100};
    r.in->midiOut.TransmitMidi(r.master->getSampleClock(), on, 3);
    r.run(256);
    int playing = 0;
    for (Voice* v : r.dsp->voices)
        for (ug_base* m : v->modules)
            if (auto* c = dynamic_cast<ug_midi_to_cv*>(m))
            {
                SCOPED_TRACE("voice " + std::to_string(v->index));
                const float a = *c->plugs[ug_midi_to_cv::kVoiceActive]->valueAs<float>();
                EXPECT_FLOAT_EQ(a, v->key == 60 && v->state == VoiceState::Playing ? 1.0f : 0.0f);
                playing += a == 1.0f;
            }
    EXPECT_EQ(playing, 1);
}
