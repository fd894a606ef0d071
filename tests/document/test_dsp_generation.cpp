// Generating the graph of unit generators from a loaded project: a project
// written record for record, loaded through the document loader, generated
// into a new audio master and run with MIDI into "VST Input" and audio
// measured at "VST Output"; feedback loops refused, a loop through a
// feedback delay accepted, defaults on unconnected inputs, excluded modules
// and sub-containers.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/document/generation/feedback_delay_doc.h"
#include "qx_vst/document/objects/line2.h"
#include "qx_vst/document/project/object_loader.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/qx_exception.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/graph/ug_oversampler.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "qx_vst/engine/graph/uplug.h"
#include "qx_vst/modules/synth/ug_voice_monitor.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/registry/module_info.h"
#include "qx_vst/registry/module_registry.h"
#include "support/activate_root.h"
#include "support/project_builder.h"
#include "support/project_writer.h"
#include "support/signal_measures.h"
#include "support/test_modules.h"


using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kVersion = 120960;
constexpr float kRate = 44100.0f;

using Pin = BuilderPin;
using Project = ProjectBuilder;

// A loaded project, generated and running.
struct Loaded : LoadedProject
{
    ug_container* dsp = nullptr;
    ug_vst_in* in = nullptr;
    ug_vst_out* out = nullptr;

    explicit Loaded(Project& p) : LoadedProject(p.bytes(), kVersion, kRate) {}
    void generate()
    {
        dsp = Generate();
        ASSERT_NE(dsp, nullptr);
        in = shell.in;
        out = shell.out;
        ASSERT_TRUE(in && out);
    }
    // Runs n samples into one output buffer per output plug; returns channel 0.
    std::vector<float> run(int n)
    {
        std::vector<float> buffer((size_t)n, 0.0f);
        float* channels[1] = {buffer.data()};
        RunBlock(n, channels, 1);
        return buffer;
    }
    void midi(std::vector<uint8_t> bytes)
    {
        in->midiOut.TransmitMidi(master->getSampleClock(), bytes.data(), (int32_t)bytes.size());
    }
    CUG* module(const std::wstring& name) const
    {
        for (CDocOb* c : root->getChildren())
            if (auto* m = dynamic_cast<CUG*>(c); m && m->getName() == name)
                return m;
        return nullptr;
    }
};

constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE, MIDI = DT_MIDI, ENUM = DT_ENUM;

Project synth(bool inSubContainer = false, int16_t cvExcluded = 0)
{
    return DemoSynth(inSubContainer, cvExcluded);
}

} // namespace

TEST(DspGeneration, ANoteIntoVstInputSoundsAtVstOutputAndStopsAfterRelease)
{
    Project p = synth();
    Loaded l(p);
    l.generate();
    EXPECT_EQ(l.master->getRoot(), l.dsp);
    EXPECT_EQ(l.module(L"Oscillator")->getDspObject()->documentObject, l.module(L"Oscillator"));

    EXPECT_LT(Rms(l.run(2048)), 1e-6f); // silent before a note
    l.midi({0x90, 69, 100});
    l.run(512); // attack
    const std::vector<float> sound = l.run(4410);
    const float playing = Rms(sound);
    EXPECT_GT(playing, 0.05f);
    // Note 69 is 440 Hz: about 44 rising zero crossings in a tenth of a second.
    EXPECT_NEAR(RisingCrossings(sound), 44, 2);
    l.midi({0x80, 69, 0});
    l.run(8192);
    EXPECT_LT(Rms(l.run(2048)), playing * 0.01f);
}

TEST(DspGeneration, RootVoicesFollowTheDefaultsWithoutHostControlParameters)
{
    Project p = synth();
    Loaded l(p);
    l.generate();
    // No "Polyphony" or "ReserveVoices" parameter anywhere: 6 and 3.
    EXPECT_EQ(l.dsp->polyphony, 6);
    EXPECT_EQ(l.dsp->reserveVoices, 3);
}

namespace {

// An oscillator alone, its pitch unconnected with the given default text.
Project lonelyOscillator(const std::wstring& pitchDefault, int16_t excluded = 0)
{
    Project p;
    const int osc = p.add(
        L"Oscillator", {{IN, AUDIO, pitchDefault}, {IN, AUDIO, L"5"}, {IN, ENUM, L"0"}, {OUT, AUDIO, L""}});
    p.modules[(size_t)osc].excluded = excluded;
    auto [outer, inner] = p.boundary(0, OUT, AUDIO);
    (void)outer;
    p.connect(p.plug(osc, 3), inner);
    return p;
}

} // namespace

TEST(DspGeneration, AnUnconnectedAudioInputTakesItsDefaultTextAsVolts)
{
    // "5" reads 0.5 (5 V, 440 Hz at one volt per octave), "6" an octave higher.
    struct Case
    {
        const wchar_t* text;
        int crossingsPerTenth;
    };
    for (Case c : {Case{L"5", 44}, Case{L"6", 88}, Case{L"4", 22}})
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        Project p = lonelyOscillator(c.text);
        Loaded l(p);
        l.generate();
        l.run(1024);
        EXPECT_NEAR(RisingCrossings(l.run(4410)), c.crossingsPerTenth, 2);
    }
}

TEST(DspGeneration, AnExcludedModuleGetsNoUnitGeneratorAndItsWiresAreSkipped)
{
    Project p = lonelyOscillator(L"5", 1);
    Loaded l(p);
    l.generate();
    EXPECT_EQ(l.module(L"Oscillator")->getDspObject(), nullptr);
    l.run(256);
    EXPECT_LT(Rms(l.run(1024)), 1e-6f);
}

TEST(DspGeneration, FeedbackLoopsFailWithTheModulesOnTheLoopAndLeaveNothingBuilt)
{
    struct Case
    {
        const char* what;
        bool selfWire;
        const wchar_t* path;
    };
    for (Case c :
         {Case{"a module wired to itself", true, L"ug_vca"}, Case{"a loop of two", false, L"ug_vca->ug_vca"}})
    {
        SCOPED_TRACE(c.what);
        Project p;
        const int a = p.add(L"VCA", VcaPins(L"10"));
        if (c.selfWire)
            p.wire(a, 2, a, 0);
        else
        {
            const int b = p.add(L"VCA", VcaPins(L"10"));
            p.wire(a, 2, b, 0);
            p.wire(b, 2, a, 0);
        }
        Loaded l(p);
        try
        {
            GenerateDspGraph(*l.root, *l.master);
            ADD_FAILURE() << "a feedback loop was built";
        }
        catch (const QxException& e)
        {
            EXPECT_EQ(e.code, QxException::FeedbackLoop);
            EXPECT_EQ(e.text, c.path);
            // The handles are the document's: the modules can be shown.
            ASSERT_FALSE(e.handles.empty());
            for (int32_t h : e.handles)
            {
                auto* m = dynamic_cast<CUG*>(l.doc.getRegistry().findObject(h));
                ASSERT_NE(m, nullptr) << h;
                EXPECT_EQ(m->getName(), L"VCA");
            }
        }
        // Nothing half-built stays behind.
        EXPECT_EQ(l.master->getRoot(), nullptr);
        for (CDocOb* ch : l.root->getChildren())
        {
            if (auto* m = dynamic_cast<CUG*>(ch))
            {
                EXPECT_EQ(m->getDspObject(), nullptr);
            }
        }
        EXPECT_EQ(l.root->getDspObject(), nullptr);
    }
}

TEST(DspGeneration, ALoopThroughAFeedbackDelayBuildsAndRuns)
{
    Project p;
    const int vca = p.add(L"VCA", VcaPins(L"10"));
    const int delay = p.add(L"Feedback Delay", {{IN, AUDIO, L"0"}, {OUT, AUDIO, L""}, {OUT, AUDIO, L""}}, 0,
                            "CFeedbackDelay");
    p.wire(vca, 2, delay, 0);
    p.wire(delay, 1, vca, 0);
    auto [outer, inner] = p.boundary(0, OUT, AUDIO);
    (void)outer;
    p.connect(p.plug(vca, 2), inner);
    Loaded l(p);
    l.generate();
    auto* doc = dynamic_cast<CFeedbackDelayBase*>(l.module(L"Feedback Delay"));
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(doc->getDspObject(), nullptr);
    ASSERT_NE(doc->getCompanion(), nullptr);
    // The wire from the delay's output leaves from the companion.
    UPlug* vcaIn = l.module(L"VCA")->getDspObject()->plugs[0];
    ASSERT_FALSE(vcaIn->connections.empty());
    EXPECT_EQ(vcaIn->connections.front()->from->owner, doc->getCompanion());
    l.run(1024);
}

namespace {

// A note at 440 Hz for a tenth of a second; the level and the crossings.
std::pair<float, int> playNote(Loaded& l)
{
    l.run(256);
    l.midi({0x90, 69, 100});
    l.run(512);
    const std::vector<float> sound = l.run(4410);
    return {Rms(sound), RisingCrossings(sound)};
}

CUG* childNamed(const CContainer& k, const std::wstring& name)
{
    for (CDocOb* c : k.getChildren())
        if (auto* m = dynamic_cast<CUG*>(c); m && m->getName() == name)
            return m;
    return nullptr;
}

} // namespace

TEST(DspGeneration, SubContainersAreKeptOrFlattenedByWhatTheyHold)
{
    struct Case
    {
        const char* what;
        int16_t cvExcluded;
        bool kept;
    };
    for (Case c :
         {Case{"holding a Midi to CV: kept", 0, true}, Case{"its Midi to CV excluded: flattened", 1, false}})
    {
        SCOPED_TRACE(c.what);
        Project p = synth(true, c.cvExcluded);
        Loaded l(p);
        l.generate();
        auto* sub = dynamic_cast<CContainer*>(l.module(L"Sub"));
        ASSERT_NE(sub, nullptr);
        auto* subDsp = dynamic_cast<ug_container*>(sub->getDspObject());
        ASSERT_NE(subDsp, nullptr);
        // The sub-container's own unit generator is in the root either way.
        EXPECT_EQ(subDsp->container, l.dsp);
        ug_base* osc = childNamed(*sub, L"Oscillator")->getDspObject();
        ASSERT_NE(osc, nullptr);
        EXPECT_EQ(osc->container, c.kept ? subDsp : l.dsp);
        EXPECT_EQ(childNamed(*sub, L"Midi to CV")->getDspObject() != nullptr, c.kept);
        const auto [level, crossings] = playNote(l);
        if (c.kept)
        {
            EXPECT_GT(level, 0.05f);
            EXPECT_NEAR(crossings, 44, 2);
        }
        else
        {
            // Without a note source the gate never opens.
            EXPECT_LT(level, 1e-6f);
        }
    }
}

TEST(DspGeneration, AFlattenedSubContainerPassesSoundThroughItsBoundary)
{
    Project p;
    const int k = p.container();
    const int osc = p.add(L"Oscillator", OscillatorPins(), k);
    auto [subOuter, subInner] = p.boundary(k, OUT, AUDIO);
    auto [rootOuter, rootInner] = p.boundary(0, OUT, AUDIO);
    (void)rootOuter;
    p.connect(p.plug(osc, 3), subInner);
    p.connect(subOuter, rootInner);
    Loaded l(p);
    l.generate();
    auto* sub = dynamic_cast<CContainer*>(l.module(L"Sub"));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(childNamed(*sub, L"Oscillator")->getDspObject()->container, l.dsp);
    l.run(1024);
    const std::vector<float> sound = l.run(4410);
    EXPECT_GT(Rms(sound), 0.05f);
    EXPECT_NEAR(RisingCrossings(sound), 44, 2);
}

namespace {

// Loads a project and gives the root's patch manager host-control
// parameters owned by the given containers.
struct WithSettings : Loaded
{
    struct Setting
    {
        int32_t hostControl;
        std::wstring value;
        std::wstring container; // name of the owning container
    };
    WithSettings(Project& p, const std::vector<Setting>& settings) : Loaded(p)
    {
        CPatchManager* pm = root->getOwnPatchManager();
        if (!pm)
        {
            ADD_FAILURE() << "no patch manager";
            return;
        }
        int32_t id = 0;
        for (const Setting& s : settings)
        {
            CUG* owner = s.container == L"Root" ? root : module(s.container);
            ParameterDescription d;
            d.id = id++;
            d.name = L"Setting";
            d.defaultText = s.value;
            d.datatype = DT_INT;
            auto param = CreatePatchParameter(owner, d);
            param->hostControl = s.hostControl;
            pm->AddParameter(std::move(param))->CreateStores(true);
        }
    }
};

} // namespace

TEST(DspGeneration, VoiceSettingsComeFromTheNearestContainerWithAParameter)
{
    Project p = synth(true);
    WithSettings l(p, {{kHostControlPolyphony, L"2", L"Root"}, {kHostControlReserveVoices, L"1", L"Root"}});
    l.generate();
    EXPECT_EQ(l.dsp->polyphony, 2);
    EXPECT_EQ(l.dsp->reserveVoices, 1);
    // The sub-container has no parameter of its own and takes the root's.
    auto* sub = dynamic_cast<ug_container*>(l.module(L"Sub")->getDspObject());
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->polyphony, 2);
    EXPECT_EQ(sub->reserveVoices, 1);
    EXPECT_GT(playNote(l).first, 0.05f);
}

TEST(DspGeneration, AnOversampledSubContainerPlaysAndRateOffIsPlain)
{
    Project p = synth(true);
    WithSettings l(p, {{kHostControlOversamplingRate, L"4", L"Sub"}});
    l.generate();
    EXPECT_NE(dynamic_cast<ug_oversampler*>(l.module(L"Sub")->getDspObject()), nullptr);
    EXPECT_GT(playNote(l).first, 0.05f);

    // Rate 0 is off: a plain container.
    Project q = synth(true);
    WithSettings off(q, {{kHostControlOversamplingRate, L"0", L"Sub"}});
    off.generate();
    EXPECT_NE(dynamic_cast<ug_container*>(off.module(L"Sub")->getDspObject()), nullptr);
    EXPECT_GT(playNote(off).first, 0.05f);
}

namespace {

// A module that only lists its pins: audio in, a GUI-only pin, audio out;
// doubles its input.
const InternalPin kListedPins[] = {
    {L"In", DR_IN, DT_FSAMPLE, L"0", L"", 0, L""},
    {L"Label", DR_IN, DT_TEXT, L"", L"", IO_UI_COMMUNICATION, L""},
    {L"Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
};

struct ListedDoubler : ug_base
{
    ug_base* Create() override { return new ListedDoubler(); }
    void getPinList(std::vector<InterfaceObject*>& pins) override
    {
        for (int32_t i = 0; i < 3; ++i)
            pins.push_back(new InterfaceObject(i, kListedPins[i]));
    }
    void open() override
    {
        ug_base::open();
        setSubProcess<&ListedDoubler::process>();
        plugs[1]->TransmitState(0, ST_RUN);
    }
    void process(int32_t offset, int32_t count)
    {
        const float* in = plugs[0]->getBuffer() + offset;
        float* out = plugs[1]->getBuffer() + offset;
        for (int32_t i = 0; i < count; ++i)
            out[i] = 2.0f * in[i];
    }
};

ug_base* makeListedDoubler() { return new ListedDoubler(); }

} // namespace

TEST(DspGeneration, AModuleThatOnlyListsItsPinsGetsPlugsForItsDspPins)
{
    static const bool registered = InternalModules::Register(L"Test Listed Doubler", &makeListedDoubler) &&
                                   ModuleRegistry::instance().RegisterModule(new Module_Info(
                                       L"Test Listed Doubler", -1, -1, nullptr, &makeListedDoubler, 0));
    ASSERT_TRUE(registered);
    Project p;
    const int osc = p.add(L"Oscillator", OscillatorPins());
    const int twice =
        p.add(L"Test Listed Doubler", {{IN, AUDIO, L"0"}, {IN, DT_TEXT, L""}, {OUT, AUDIO, L""}});
    p.modules[(size_t)twice].name = L"Doubler";
    p.plugs[(size_t)p.plug(twice, 1)].pin.flags = IO_UI_COMMUNICATION; // the GUI-only pin
    auto [outer, inner] = p.boundary(0, OUT, AUDIO);
    (void)outer;
    p.wire(osc, 3, twice, 0);
    p.connect(p.plug(twice, 2), inner);

    // The same oscillator straight to the output, for the level.
    Project q = lonelyOscillator(L"5");
    Loaded direct(q);
    direct.generate();
    direct.run(1024);
    const float level = Rms(direct.run(4410));

    Loaded l(p);
    l.generate();
    CUG* doc = l.module(L"Doubler");
    ASSERT_NE(doc, nullptr);
    ug_base* dsp = doc->getDspObject();
    ASSERT_NE(dsp, nullptr);
    ASSERT_EQ(dsp->plugs.size(), 2u); // no plug for the GUI-only pin
    EXPECT_EQ(doc->getDspLink(doc->getPlug(1)), nullptr);
    EXPECT_EQ(doc->getDspLink(doc->getPlug(2)), dsp->plugs[1]);
    l.run(1024);
    EXPECT_NEAR(Rms(l.run(4410)), 2.0f * level, 0.01f * level);
}

TEST(DspGeneration, OnlyAContainerWithItsOwnPatchManagerGetsAPatchAutomator)
{
    Project p = synth(true);
    Loaded l(p);
    l.generate();
    ASSERT_NE(l.root->getOwnPatchManager(), nullptr);
    EXPECT_NE(l.dsp->getPatchAutomator(), nullptr);
    EXPECT_NE(l.dsp->getAutomatorOutput(), nullptr);
    EXPECT_EQ(l.dsp->patchManagerContainer, l.dsp);

    auto* sub = dynamic_cast<ug_container*>(l.module(L"Sub")->getDspObject());
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(dynamic_cast<CContainer*>(l.module(L"Sub"))->getOwnPatchManager(), nullptr);
    EXPECT_EQ(sub->getPatchAutomator(), nullptr);
    EXPECT_EQ(sub->getAutomatorOutput(), nullptr);
    // Its modules are served by the root's patch manager.
    EXPECT_EQ(sub->patchManagerContainer, l.dsp);
    ug_base* osc = childNamed(*dynamic_cast<CContainer*>(l.module(L"Sub")), L"Oscillator")->getDspObject();
    EXPECT_EQ(osc->patchManagerContainer, l.dsp);
    EXPECT_GT(playNote(l).first, 0.05f);
}

TEST(DspGeneration, AWireIntoASubContainerWhoseInnerSideIsUnwiredMakesNoConnection)
{
    struct Case
    {
        const char* what;
        bool innerWired;
        int16_t innerExcluded;
        bool connected;
    };
    for (Case c : {Case{"inner side unwired", false, 0, false},
                   Case{"inner side to an excluded module", true, 1, false},
                   Case{"inner side to a module", true, 0, true}})
    {
        SCOPED_TRACE(c.what);
        Project p;
        const int osc = p.add(L"Oscillator", OscillatorPins());
        const int k = p.container();
        auto [outer, inner] = p.boundary(k, IN, AUDIO);
        p.connect(p.plug(osc, 3), outer);
        if (c.innerWired)
        {
            const int vca = p.add(L"VCA", VcaPins(L"10"), k);
            p.modules[(size_t)vca].excluded = c.innerExcluded;
            p.connect(inner, p.plug(vca, 0));
        }
        Loaded l(p);
        l.generate();
        // Before the boundary is collapsed the wire would end on the sub-container's plug.
        UPlug* oscOut = l.module(L"Oscillator")->getDspObject()->plugs[3];
        EXPECT_EQ(!oscOut->connections.empty(), c.connected);
        l.run(256);
    }
}

namespace {

// The demo synth with the oscillator also wired straight to the output.
Project droneCandidate()
{
    Project p = synth();
    const int osc = p.find(L"Oscillator");
    const int io = p.find(L"IO Mod");
    // The output boundary's inner plug is the IO Mod's second plug.
    p.connect(p.plug(osc, 3), p.modules[(size_t)io].plugs[1]);
    return p;
}

// Note source -> oscillator pitch; oscillator -> VCA with a fixed volume -> output.
Project fixedVolumeVoices()
{
    Project p;
    const int cv = p.add(L"Midi to CV", MidiToCvPins());
    const int osc = p.add(L"Oscillator", OscillatorPins());
    const int vca = p.add(L"VCA", VcaPins(L"10"));
    auto [midiOuter, midiInner] = p.boundary(0, IN, MIDI);
    auto [audioOuter, audioInner] = p.boundary(0, OUT, AUDIO);
    (void)midiOuter;
    (void)audioOuter;
    p.connect(midiInner, p.plug(cv, 0));
    p.wire(cv, 4, osc, 0);
    p.wire(osc, 3, vca, 0);
    p.connect(p.plug(vca, 2), audioInner);
    return p;
}

} // namespace

TEST(DspGenerationVoices, FreeVoicesReachNoSharedModule)
{
    Project p = droneCandidate();
    Loaded l(p);
    l.generate();
    l.run(1024);
    EXPECT_LT(Rms(l.run(2048)), 1e-6f) << "no note is playing";
}

TEST(DspGenerationVoices, AVoiceFeedingASharedModuleSounds)
{
    Project p = fixedVolumeVoices();
    Loaded l(p);
    l.generate();
    l.midi({0x90, 69, 100});
    l.run(512);
    EXPECT_GT(Rms(l.run(4410)), 0.05f);
}

namespace {

// The demo synth with its envelope's times and sustain set (volts as text).
Project shapedSynth(const wchar_t* decay, const wchar_t* sustain, const wchar_t* release)
{
    Project p = synth();
    const int adsr = p.find(L"ADSR");
    p.plugs[(size_t)p.plug(adsr, 2)].pin.defaultText = decay;
    p.plugs[(size_t)p.plug(adsr, 3)].pin.defaultText = sustain;
    p.plugs[(size_t)p.plug(adsr, 4)].pin.defaultText = release;
    return p;
}

// The voice the last note went to, and whether its modules are running.
struct VoiceView
{
    Voice* voice = nullptr;
    bool running() const
    {
        for (ug_base* m : voice->modules)
            if ((m->flags & UGF_POLYPHONIC) && m->inRunList())
                return true;
        return false;
    }
};

VoiceView voicePlaying(ug_container* dsp, int key) { return {dsp->findVoiceByKey(key)}; }

} // namespace

TEST(DspGenerationVoices, AReleasedVoiceLeavesTheRunListAndANewNoteBringsItBack)
{
    Project p = synth();
    Loaded l(p);
    l.generate();
    l.run(4096);
    for (Voice* v : l.dsp->voices)
        EXPECT_EQ(v->state, VoiceState::Free) << "voice " << v->index << ": never played, asleep";

    l.midi({0x90, 60, 100});
    l.run(1024);
    VoiceView v = voicePlaying(l.dsp, 60);
    ASSERT_NE(v.voice, nullptr);
    EXPECT_TRUE(v.running());
    l.midi({0x80, 60, 0});
    l.run(8192);
    EXPECT_EQ(v.voice->state, VoiceState::Free);
    EXPECT_FALSE(v.running());
    EXPECT_LT(Rms(l.run(1024)), 1e-6f);

    // Every voice in turn, more notes than voices: each sounds.
    for (int n = 0; n < 2 * l.dsp->voiceCount(); ++n)
    {
        l.midi({0x90, (uint8_t)(40 + n), 100});
        EXPECT_GT(Rms(l.run(2048)), 0.05f) << "note " << n;
        l.midi({0x80, (uint8_t)(40 + n), 0});
        l.run(4096);
    }
}

TEST(DspGenerationVoices, AHeldVoiceStaysHoweverQuietAndAReleaseTailIsHeardToItsEnd)
{
    // No sustain: the held voice falls silent but must keep its note.
    {
        Project p = shapedSynth(L"1", L"0", L"0");
        Loaded l(p);
        l.generate();
        l.midi({0x90, 64, 100});
        l.run(44100);
        EXPECT_LT(Rms(l.run(4096)), 1e-6f);
        VoiceView v = voicePlaying(l.dsp, 64);
        ASSERT_NE(v.voice, nullptr);
        EXPECT_EQ(v.voice->state, VoiceState::Playing);
        EXPECT_TRUE(v.voice->isHeld());
        l.midi({0x80, 64, 0});
        l.run(4096);
        EXPECT_EQ(v.voice->state, VoiceState::Free);
    }
    // The same with the voice's clock past 2^31 samples (13 hours at 44.1 kHz).
    {
        Project p = shapedSynth(L"1", L"0", L"0");
        Loaded l(p);
        l.generate();
        l.midi({0x90, 64, 100});
        l.run(44100);
        VoiceView v = voicePlaying(l.dsp, 64);
        ASSERT_NE(v.voice, nullptr);
        ug_voice_monitor* monitor = nullptr;
        for (ug_base* m : v.voice->modules)
            if (auto* x = dynamic_cast<ug_voice_monitor*>(m))
                monitor = x;
        ASSERT_NE(monitor, nullptr);
        monitor->clock += int64_t{1} << 32; // keeps its place in the block
        l.run(8192);
        EXPECT_EQ(v.voice->state, VoiceState::Playing);
        EXPECT_TRUE(v.voice->isHeld());
    }
    // A long release: the voice goes only once the tail has stopped.
    {
        Project p = shapedSynth(L"0", L"10", L"6");
        Loaded l(p);
        l.generate();
        l.midi({0x90, 64, 100});
        l.run(4096);
        VoiceView v = voicePlaying(l.dsp, 64);
        ASSERT_NE(v.voice, nullptr);
        l.midi({0x80, 64, 0});
        // The voice may go in the block its tail ends in, never before: once
        // it is free, nothing more is heard.
        int blocksHeard = 0, block = 0;
        for (; block < 400 && v.voice->state != VoiceState::Free; ++block)
            blocksHeard += Rms(l.run(1024)) > 1e-4f;
        EXPECT_GT(blocksHeard, 4) << "the tail is long";
        EXPECT_GE(blocksHeard, block - 1) << "quiet blocks before the voice went";
        EXPECT_EQ(v.voice->state, VoiceState::Free) << "freed once the tail ended";
        EXPECT_EQ(Rms(l.run(4096)), 0.0f);
    }
}

TEST(DspGenerationVoices, AShortNoteOnAWokenVoiceIsNotCut)
{
    // A note of 20 samples with a long release, played on a fresh graph and
    // then on voices woken from sleep: the same sound to its last sample.
    auto play = [](Loaded& l) {
        l.midi({0x90, 64, 100});
        std::vector<float> s = l.run(20);
        l.midi({0x80, 64, 0});
        const std::vector<float> rest = l.run(16384);
        s.insert(s.end(), rest.begin(), rest.end());
        return s;
    };
    auto lastSound = [](const std::vector<float>& s) {
        size_t last = 0;
        for (size_t i = 0; i < s.size(); ++i)
            if (s[i] != 0.0f)
                last = i;
        return last;
    };
    Project p = shapedSynth(L"0", L"10", L"6");
    Loaded fresh(p);
    fresh.generate();
    const std::vector<float> reference = play(fresh);
    ASSERT_GT(lastSound(reference), 1000u);
    ASSERT_LT(lastSound(reference), 15000u);

    Loaded l(p);
    l.generate();
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        l.run(44100 + 17 * round);
        for (Voice* v : l.dsp->voices)
            ASSERT_EQ(v->state, VoiceState::Free) << "voice " << v->index << " asleep";
        const std::vector<float> woken = play(l);
        EXPECT_NEAR((double)lastSound(woken), (double)lastSound(reference), 2.0);
        EXPECT_NEAR(Rms(woken), Rms(reference), Rms(reference) * 0.01f);
        for (Voice* v : l.dsp->voices)
            EXPECT_EQ(v->state, VoiceState::Free) << "freed after its tail";
    }
}

TEST(DspGenerationVoices, AVoiceSplitterInAProjectGivesEachVoiceItsOutput)
{
    // Note source -> oscillator -> "VoiceSplitter" with three outputs (copies
    // of its auto-duplicating "Output"), each to an output of the root.
    Project p;
    const int cv = p.add(L"Midi to CV", MidiToCvPins());
    const int osc = p.add(L"Oscillator", OscillatorPins());
    const int split =
        p.add(L"VoiceSplitter", {{IN, AUDIO, L"0"}, {OUT, AUDIO, L""}, {OUT, AUDIO, L""}, {OUT, AUDIO, L""}});
    for (int k = 1; k <= 3; ++k)
    {
        ProjectBuilder::Plug& q = p.plugs[(size_t)p.plug(split, k)];
        q.pin.pinId = 1;
        q.pin.flags = IO_AUTODUPLICATE | IO_VARIABLE_COUNT;
    }
    auto [midiOuter, midiInner] = p.boundary(0, IN, MIDI);
    (void)midiOuter;
    p.connect(midiInner, p.plug(cv, 0));
    p.wire(cv, 4, osc, 0);
    p.wire(osc, 3, split, 0);
    for (int k = 1; k <= 3; ++k)
        p.connect(p.plug(split, k), p.boundary(0, OUT, AUDIO).second);
    Loaded l(p);
    l.generate();
    ug_base* splitter = l.module(L"VoiceSplitter")->getDspObject();
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter->plugs.size(), 4u);

    // Per output, the level of the next 2048 samples.
    auto levels = [&] {
        std::vector<std::vector<float>> b(3, std::vector<float>(2048, 0.0f));
        float* channels[3] = {b[0].data(), b[1].data(), b[2].data()};
        l.RunBlock(2048, channels, 3);
        return std::vector<float>{Rms(b[0]), Rms(b[1]), Rms(b[2])};
    };
    EXPECT_EQ(levels(), (std::vector<float>{0.0f, 0.0f, 0.0f}));
    // Held notes, one more each time: voice n sounds on output n + 1 alone.
    std::vector<bool> sounding(3, false);
    for (int n = 0; n < 6; ++n)
    {
        const uint8_t key = (uint8_t)(50 + 5 * n);
        l.midi({0x90, key, 100});
        const std::vector<float> level = levels();
        Voice* v = l.dsp->findVoiceByKey(key);
        ASSERT_NE(v, nullptr);
        if (v->index < 3)
            sounding[(size_t)v->index] = true;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(level[(size_t)k] > 0.05f, sounding[(size_t)k])
                << "note " << n << " on voice " << v->index << ", output " << k + 1;
    }
}
