// Oversampled sub-containers generated from written projects: the demo
// synth inside a container at every listed rate and filter setting plays
// its note at pitch and level, with its onset on time; bad rates and
// settings, and loops through the boundary, are refused naming the
// container with nothing left built; nested oversamplers play.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/qx_exception.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/graph/ug_oversampler.h"
#include "qx_vst/engine/graph/ug_oversampler_io.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "support/activate_root.h"
#include "support/oversampled_projects.h"
#include "support/project_builder.h"
#include "support/signal_measures.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kVersion = 120960;
constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE, MIDI = DT_MIDI;

// The project loaded, with integer container settings (host controls 23,
// 24) kept by the root's patch manager.
struct Oversampled : LoadedProject
{
    ug_container* dsp = nullptr;

    struct Setting
    {
        int32_t hostControl;
        int32_t value;
        int depth; // 1: the root's first sub-container, 2: the one inside it
    };
    Oversampled(ProjectBuilder& p, const std::vector<Setting>& settings)
        : LoadedProject(p.bytes(), kVersion, 44100.0f, 64)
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
            ParameterDescription d;
            d.id = id++;
            d.name = L"Setting";
            d.defaultText = std::to_wstring(s.value);
            d.datatype = DT_INT;
            auto param = CreatePatchParameter(sub(s.depth), d);
            param->hostControl = s.hostControl;
            pm->AddParameter(std::move(param))->CreateStores(true);
        }
    }
    CContainer* sub(int depth = 1) const
    {
        CContainer* c = root;
        for (int d = 0; d < depth && c; ++d)
        {
            CContainer* next = nullptr;
            for (CDocOb* x : c->getChildren())
                if (auto* k = dynamic_cast<CContainer*>(x))
                {
                    next = k;
                    break;
                }
            c = next;
        }
        return c;
    }
    void generate()
    {
        dsp = Generate();
        ASSERT_NE(dsp, nullptr);
    }
    std::vector<float> run(int n)
    {
        std::vector<float> buffer((size_t)n, 0.0f);
        float* channels[1] = {buffer.data()};
        RunBlock(n, channels, 1);
        return buffer;
    }
    void midiAt(int32_t offset, std::vector<uint8_t> bytes)
    {
        shell.in->midiOut.TransmitMidi(master->getSampleClock() + offset, bytes.data(), (int32_t)bytes.size());
    }
    // Index of the first sample louder than the threshold, -1 when none.
    static int onset(const std::vector<float>& v, float threshold = 1e-3f)
    {
        for (size_t i = 0; i < v.size(); ++i)
            if (std::fabs(v[i]) > threshold)
                return (int)i;
        return -1;
    }
};

struct NoteResult
{
    float rms;
    int crossings;
    int onset;
};

// Note 69 at outer offset 37 of a block; a tenth of a second measured after the attack.
NoteResult PlayNote(Oversampled& l)
{
    l.run(256);
    l.midiAt(37, {0x90, 69, 100});
    const std::vector<float> first = l.run(512);
    const std::vector<float> sound = l.run(4410);
    return {Rms(sound), RisingCrossings(sound), Oversampled::onset(first)};
}

// The note of the project as written, with no oversampling setting.
NoteResult PlainNote(ProjectBuilder plain, const std::vector<Oversampled::Setting>& settings = {})
{
    Oversampled off(plain, settings);
    off.generate();
    return PlayNote(off);
}

// An oversampled note heard against the plain one: its pitch (rising
// crossings within one) and its level (within 1 dB).
::testing::AssertionResult SamePitchAndLevel(const NoteResult& r, const NoteResult& plain)
{
    const double db = 20.0 * std::log10(r.rms / plain.rms);
    if (std::abs(r.crossings - plain.crossings) <= 1 && std::fabs(db) <= 1.0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << r.crossings << " crossings against " << plain.crossings << ", " << db << " dB";
}

// The first container's rate, and its filter setting unless 0 (none written).
std::vector<Oversampled::Setting> RateAndSetting(int32_t rate, int32_t setting)
{
    std::vector<Oversampled::Setting> s = {{kHostControlOversamplingRate, rate, 1}};
    if (setting)
        s.push_back({kHostControlOversamplingFilter, setting, 1});
    return s;
}

} // namespace

TEST(OversampledContainer, TheSynthPlaysAtPitchAndLevelAtEveryListedRateAndSetting)
{
    const NoteResult reference = PlainNote(DemoSynth(true));
    ASSERT_GT(reference.rms, 0.05f);
    ASSERT_GE(reference.onset, 37);

    struct Case
    {
        int32_t rate, setting; // setting 0: the container has none (4)
    };
    const Case cases[] = {{2, 0}, {3, 0}, {4, 0},  {8, 0},  {16, 0}, {32, 0}, {4, 3}, {4, 5},
                          {4, 7}, {4, 9}, {2, 11}, {4, 16}, {8, 32}, {2, 1},  {4, 10}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("rate " + std::to_string(c.rate) + ", setting " + std::to_string(c.setting));
        ProjectBuilder p = DemoSynth(true);
        Oversampled l(p, RateAndSetting(c.rate, c.setting));
        l.generate();
        auto* os = dynamic_cast<ug_oversampler*>(l.sub()->getDspObject());
        ASSERT_NE(os, nullptr);
        EXPECT_EQ(os->factor, c.rate);
        EXPECT_EQ(os->filterSetting, c.setting ? c.setting : 4);
        EXPECT_EQ(os->getSampleRate(), 44100.0f * c.rate);
        EXPECT_EQ(os->container, l.dsp);
        const NoteResult r = PlayNote(l);
        EXPECT_TRUE(SamePitchAndLevel(r, reference));
        // The onset keeps the note's time: a few samples of filter delay
        // later, or a few earlier where the attack is resolved on the finer grid.
        EXPECT_GE(r.onset, reference.onset - 5);
        EXPECT_LE(r.onset, reference.onset + 12);
        std::printf("rate %d setting %d: onset %+d samples after the plain one\n", c.rate, c.setting,
                    r.onset - reference.onset);
    }
}

TEST(OversampledContainer, VoicesInsideRunAtTheInnerRateAndKeepTheirNotesTimes)
{
    ProjectBuilder p = DemoSynth(true);
    Oversampled l(p, {{kHostControlOversamplingRate, 4, 1}});
    l.generate();
    auto* os = dynamic_cast<ug_oversampler*>(l.sub()->getDspObject());
    ASSERT_NE(os, nullptr);
    ug_container* inner = os->getInnerContainer();
    // 6 voices and 3 spare ones, all inside the one oversampler.
    EXPECT_EQ(inner->voiceCount(), 9);
    l.run(256);
    const int64_t expectedInner = 4 * (l.master->getSampleClock() + 37) + os->timeOffset;
    l.midiAt(37, {0x90, 60, 100});
    l.run(64);
    Voice* v = inner->findVoiceByKey(60);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->noteOnTime, expectedInner);
    // Seven notes on six voices: the seventh steals, a release keeps its time.
    for (int k = 1; k < 7; ++k)
        l.midiAt(0, {0x90, (uint8_t)(60 + k), 100});
    l.run(64);
    EXPECT_EQ(inner->findVoiceByKey(60 + 6) != nullptr, true);
    l.midiAt(10, {0x80, 66, 0});
    const int64_t release = 4 * (l.master->getSampleClock() + 10) + os->timeOffset;
    l.run(64);
    Voice* r = inner->findVoiceByKey(66);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->releaseTime, release);
}

TEST(OversampledContainer, BadRatesAndSettingsAreRefusedNamingTheContainer)
{
    struct Case
    {
        int32_t rate, setting;
        const wchar_t* says;
    };
    const Case cases[] = {
        {-1, 0, L"rate of -1"},
        {-33, 9, L"rate of -33"},
        {-0x7FFFFFFF, 0, L"rate of -2147483647"},
        {INT32_MIN, 0, L"rate of -2147483648"},
        {-2, -1, L"filter setting -1"},
        {1, 0, L"rate of 1"},
        {33, 0, L"rate of 33"},
        {0x7FFFFFFF, 0, L"rate of 2147483647"},
        {4, -1, L"filter setting -1"},
        {4, 1025, L"filter setting 1025"},
        {4, 0x7FFFFFFF, L"filter setting 2147483647"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        ProjectBuilder p = DemoSynth(true);
        // Setting 0 written as such (the container has it): refused too.
        Oversampled l(
            p, {{kHostControlOversamplingRate, c.rate, 1}, {kHostControlOversamplingFilter, c.setting, 1}});
        bool refused = false;
        try
        {
            GenerateDspGraph(*l.root, *l.master);
        }
        catch (const QxException& e)
        {
            refused = true;
            EXPECT_EQ(e.text.rfind(L"The container \"Sub\" ", 0), 0u)
                << std::string(e.text.begin(), e.text.end());
            const int64_t factor = std::llabs((int64_t)c.rate);
            const std::wstring says =
                c.setting == 0 && factor >= 2 && factor <= 32 ? L"filter setting 0" : c.says;
            EXPECT_NE(e.text.find(says), std::wstring::npos) << std::string(e.text.begin(), e.text.end());
        }
        EXPECT_TRUE(refused);
        EXPECT_EQ(l.master->getRoot(), nullptr);
        EXPECT_EQ(l.root->getDspObject(), nullptr);
        EXPECT_EQ(l.sub()->getDspObject(), nullptr);
        for (CDocOb* x : l.sub()->getChildren())
            if (auto* m = dynamic_cast<CUG*>(x))
            {
                EXPECT_EQ(m->getDspObject(), nullptr);
            }
    }
    // Setting 0 of a container: refused as well (order below 1).
    ProjectBuilder p = DemoSynth(true);
    Oversampled l(p, {{kHostControlOversamplingRate, 2, 1}, {kHostControlOversamplingFilter, 0, 1}});
    EXPECT_THROW(GenerateDspGraph(*l.root, *l.master), QxException);
    EXPECT_EQ(l.master->getRoot(), nullptr);
}

namespace {

// Root -> Sub (outer) -> Sub (inner) holding the demo voice; MIDI in and
// audio out through both boundaries.
ProjectBuilder NestedSynth()
{
    ProjectBuilder p;
    const int outer = p.container(0);
    const int k = p.container(outer);
    auto [midiOuter, midiInner] = p.boundary(k, IN, MIDI);
    auto [audioOuter, audioInner] = p.boundary(k, OUT, AUDIO);
    p.connect(p.plug(AddDemoVoice(p, k, midiInner), 2), audioInner);
    auto [oMidiOuter, oMidiInner] = p.boundary(outer, IN, MIDI);
    auto [oAudioOuter, oAudioInner] = p.boundary(outer, OUT, AUDIO);
    p.connect(oMidiInner, midiOuter);
    p.connect(audioOuter, oAudioInner);
    auto [rMidiOuter, rMidiInner] = p.boundary(0, IN, MIDI);
    auto [rAudioOuter, rAudioInner] = p.boundary(0, OUT, AUDIO);
    (void)rMidiOuter;
    (void)rAudioOuter;
    p.connect(rMidiInner, oMidiOuter);
    p.connect(oAudioOuter, rAudioInner);
    return p;
}

} // namespace

TEST(OversampledContainer, NestedOversamplersMultiplyTheirRates)
{
    const NoteResult reference = PlainNote(NestedSynth());
    ASSERT_GT(reference.rms, 0.05f);

    ProjectBuilder p = NestedSynth();
    Oversampled l(p, {{kHostControlOversamplingRate, 2, 1},
                      {kHostControlOversamplingRate, 4, 2},
                      {kHostControlOversamplingFilter, 16, 2}});
    l.generate();
    auto* os = dynamic_cast<ug_oversampler*>(l.sub(1)->getDspObject());
    auto* inner = dynamic_cast<ug_oversampler*>(l.sub(2)->getDspObject());
    ASSERT_NE(os, nullptr);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->container, os->getInnerContainer());
    EXPECT_EQ(inner->getSampleRate(), 44100.0f * 8);
    const NoteResult r = PlayNote(l);
    EXPECT_TRUE(SamePitchAndLevel(r, reference));
}

TEST(OversampledContainer, BelowTheHostRateTheSynthKeepsPitchLevelAndTheNotesTime)
{
    const NoteResult reference = PlainNote(DemoSynth(true));
    ASSERT_GT(reference.rms, 0.05f);

    struct Case
    {
        int32_t rate, setting; // setting 0: the container has none (4)
    };
    // At -8 the default order's stop band (19 dB) would let the sine's images
    // through: order 9 there.
    const Case cases[] = {{-2, 0}, {-3, 0}, {-4, 0}, {-8, 9}, {-2, 9}, {-4, 3}, {-2, 16}, {-4, 32}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("rate " + std::to_string(c.rate) + ", setting " + std::to_string(c.setting));
        const int32_t f = -c.rate;
        ProjectBuilder p = DemoSynth(true);
        Oversampled l(p, RateAndSetting(c.rate, c.setting));
        l.generate();
        auto* os = dynamic_cast<ug_oversampler*>(l.sub()->getDspObject());
        ASSERT_NE(os, nullptr);
        EXPECT_EQ(os->factor, f);
        EXPECT_FALSE(os->multiply);
        EXPECT_EQ(os->getSampleRate(), 44100.0f / f);
        ug_container* inner = os->getInnerContainer();
        // The note reaches the inner voice at the first inner sample taken at
        // or after it.
        l.run(256);
        const int64_t T = l.master->getSampleClock() + 37;
        l.midiAt(37, {0x90, 69, 100});
        const std::vector<float> first = l.run(512);
        const std::vector<float> sound = l.run(4410);
        Voice* v = inner->findVoiceByKey(69);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->noteOnTime, (T - os->timeOffset + f - 1) / f);
        const NoteResult r{Rms(sound), RisingCrossings(sound), Oversampled::onset(first)};
        EXPECT_TRUE(SamePitchAndLevel(r, reference));
        std::printf("rate %d setting %d: onset %+d samples after the plain one\n", c.rate, c.setting,
                    r.onset - reference.onset);
        // Later by the note's rounding (up to f - 1), the note source's gate
        // delay of 3 samples at the inner rate and the filters' delay.
        EXPECT_GE(r.onset, reference.onset);
        EXPECT_LE(r.onset, reference.onset + 8 * f);
        // A release keeps its time the same way.
        const int64_t R = l.master->getSampleClock() + 10;
        l.midiAt(10, {0x80, 69, 0});
        l.run(64);
        EXPECT_EQ(v->releaseTime, (R - os->timeOffset + f - 1) / f);
    }
}

TEST(OversampledContainer, NestedDividingAndMultiplyingOversamplersCombineTheirRates)
{
    const NoteResult reference = PlainNote(NestedSynth());
    ASSERT_GT(reference.rms, 0.05f);
    // Outer rate, inner rate (setting 9 where the voice runs at a quarter).
    for (auto [outer, in] : {std::pair{4, -2}, {-2, 4}, {-2, -2}})
    {
        SCOPED_TRACE(std::to_string(outer) + " then " + std::to_string(in));
        ProjectBuilder p = NestedSynth();
        Oversampled l(p, {{kHostControlOversamplingRate, outer, 1},
                          {kHostControlOversamplingRate, in, 2},
                          {kHostControlOversamplingFilter, 9, 1},
                          {kHostControlOversamplingFilter, 9, 2}});
        l.generate();
        auto* os = dynamic_cast<ug_oversampler*>(l.sub(1)->getDspObject());
        auto* inner = dynamic_cast<ug_oversampler*>(l.sub(2)->getDspObject());
        ASSERT_NE(os, nullptr);
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->container, os->getInnerContainer());
        auto scale = [](float r, int32_t rate) { return rate > 0 ? r * rate : r / -rate; };
        EXPECT_EQ(inner->getSampleRate(), scale(scale(44100.0f, outer), in));
        const NoteResult r = PlayNote(l);
        EXPECT_TRUE(SamePitchAndLevel(r, reference));
        EXPECT_GE(r.onset, reference.onset - 5);
        EXPECT_LE(r.onset, reference.onset + 40);
    }
}

TEST(OversampledContainer, ALoopThroughTheBoundaryIsAFeedbackRefusal)
{
    // The container's output goes back into its own input, outside.
    ProjectBuilder p;
    const int k = p.container(0);
    const int osc = p.add(L"Oscillator", OscillatorPins(), k);
    const int vca = p.add(L"VCA", VcaPins(L"5"), k);
    auto [in, inInner] = p.boundary(k, IN, AUDIO);
    auto [out, outInner] = p.boundary(k, OUT, AUDIO);
    p.connect(inInner, p.plug(vca, 1));
    p.wire(osc, 3, vca, 0);
    p.connect(p.plug(vca, 2), outInner);
    p.connect(out, in);
    p.connect(out, p.boundary(0, OUT, AUDIO).second);
    Oversampled l(p, {{kHostControlOversamplingRate, 2, 1}});
    EXPECT_THROW(GenerateDspGraph(*l.root, *l.master), QxException);
    EXPECT_EQ(l.master->getRoot(), nullptr);
    EXPECT_EQ(l.sub()->getDspObject(), nullptr);
}

namespace {

// Root -> Poly (plain: the Midi to CV) -> Voice (oversampled: Oscillator,
// ADSR and VCA, the pitch and gate coming in as audio).
ProjectBuilder PolyHoldingOversampledVoice()
{
    ProjectBuilder p;
    const int poly = p.container(0);
    const int cv = p.add(L"Midi to CV", MidiToCvPins(), poly);
    const int k = p.container(poly);
    const int osc = p.add(L"Oscillator", OscillatorPins(), k);
    const int adsr = p.add(L"ADSR", AdsrPins(), k);
    const int vca = p.add(L"VCA", VcaPins(), k);
    auto [gateOuter, gateInner] = p.boundary(k, IN, AUDIO);
    auto [pitchOuter, pitchInner] = p.boundary(k, IN, AUDIO);
    auto [audioOuter, audioInner] = p.boundary(k, OUT, AUDIO);
    p.connect(pitchInner, p.plug(osc, 0));
    p.connect(gateInner, p.plug(adsr, 0));
    p.wire(osc, 3, vca, 0);
    p.wire(adsr, 6, vca, 1);
    p.connect(p.plug(vca, 2), audioInner);
    auto [pMidiOuter, pMidiInner] = p.boundary(poly, IN, MIDI);
    auto [pAudioOuter, pAudioInner] = p.boundary(poly, OUT, AUDIO);
    p.connect(pMidiInner, p.plug(cv, 0));
    p.connect(p.plug(cv, 3), gateOuter);
    p.connect(p.plug(cv, 4), pitchOuter);
    p.connect(audioOuter, pAudioInner);
    p.connect(p.boundary(0, IN, MIDI).second, pMidiOuter);
    p.connect(pAudioOuter, p.boundary(0, OUT, AUDIO).second);
    return p;
}

// The oversampler of each voice of a container, in voice order.
std::vector<ug_oversampler*> PerVoiceOversamplers(ug_container* c)
{
    std::vector<ug_oversampler*> out;
    for (int v = 0; v < c->voiceCount(); ++v)
        for (ug_base* m : c->voice(v)->modules)
            if (auto* o = dynamic_cast<ug_oversampler*>(m))
                out.push_back(o);
    return out;
}

} // namespace

TEST(OversampledContainer, EveryOuterVoiceHasAnOversamplerWithInnerVoicesOfItsOwn)
{
    ProjectBuilder p = PolyHoldingOversampledSynth().p;
    Oversampled l(p, {{kHostControlPolyphony, 2, 1},
                      {kHostControlReserveVoices, 0, 1},
                      {kHostControlPolyphony, 6, 2},
                      {kHostControlReserveVoices, 3, 2},
                      {kHostControlOversamplingRate, 4, 2}});
    l.generate();
    auto* poly = dynamic_cast<ug_container*>(l.sub(1)->getDspObject());
    ASSERT_NE(poly, nullptr);
    ASSERT_EQ(poly->voiceCount(), 2);
    const std::vector<ug_oversampler*> os = PerVoiceOversamplers(poly);
    ASSERT_EQ(os.size(), 2u);
    ASSERT_NE(os[0], os[1]);
    ASSERT_NE(os[0]->getInnerContainer(), os[1]->getInnerContainer());
    for (ug_oversampler* o : os)
        EXPECT_EQ(o->getInnerContainer()->voiceCount(), 9);

    // Both outer voices held on channel 1; the notes on channel 2 reach the
    // inner voices of both at inner times.
    l.run(256);
    l.midiAt(0, {0x90, 30, 100});
    l.midiAt(0, {0x90, 31, 100});
    l.run(64);
    const int64_t at = l.master->getSampleClock() + 37;
    l.midiAt(37, {0x91, 60, 100});
    l.run(64);
    for (ug_oversampler* o : os)
    {
        Voice* v = o->getInnerContainer()->findVoiceByKey(60);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->noteOnTime, 4 * at + o->timeOffset);
    }
    // Seven notes on six voices: the seventh steals the first, in each clone.
    for (int k = 1; k < 7; ++k)
        l.midiAt(3 * k, {0x91, (uint8_t)(60 + k), 100});
    l.run(64);
    for (ug_oversampler* o : os)
    {
        ug_container* inner = o->getInnerContainer();
        int held = 0;
        for (int v = 0; v < inner->voiceCount(); ++v)
            held += inner->voice(v)->isHeld() && inner->voice(v)->state == VoiceState::Playing;
        EXPECT_EQ(held, 6);
        EXPECT_NE(inner->findVoiceByKey(66), nullptr);
    }
    // A release keeps its time.
    const int64_t release = l.master->getSampleClock() + 10;
    l.midiAt(10, {0x81, 66, 0});
    l.run(64);
    for (ug_oversampler* o : os)
    {
        Voice* r = o->getInnerContainer()->findVoiceByKey(66);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->releaseTime, 4 * release + o->timeOffset);
    }
}

TEST(OversampledContainer, SixOuterVoicesEachHaveTheirOwnOversamplerAndKeepTheNotesTime)
{
    const NoteResult reference = PlainNote(PolyHoldingOversampledVoice(), {{kHostControlPolyphony, 6, 1}});
    ASSERT_GT(reference.rms, 0.05f);

    // Below the host rate too: each voice's oversampler is woken by its note
    // after its clock stood still, and takes the next outer sample first.
    for (int32_t rate : {4, -2, -4})
    {
        SCOPED_TRACE(rate);
        ProjectBuilder p = PolyHoldingOversampledVoice();
        Oversampled l(p, {{kHostControlPolyphony, 6, 1}, {kHostControlOversamplingRate, rate, 2}});
        l.generate();
        auto* poly = dynamic_cast<ug_container*>(l.sub(1)->getDspObject());
        ASSERT_NE(poly, nullptr);
        ASSERT_EQ(poly->voiceCount(), 9);
        const std::vector<ug_oversampler*> os = PerVoiceOversamplers(poly);
        ASSERT_EQ(os.size(), 9u);
        for (size_t i = 0; i < os.size(); ++i)
        {
            EXPECT_EQ(os[i]->factor, std::abs(rate));
            EXPECT_EQ(os[i]->multiply, rate > 0);
            EXPECT_EQ(os[i]->getInModule()->oversampler, os[i]);
            EXPECT_EQ(os[i]->getOutModule()->oversampler, os[i]);
            for (size_t j = 0; j < i; ++j)
                EXPECT_NE(os[i]->getInnerContainer(), os[j]->getInnerContainer());
        }
        const NoteResult r = PlayNote(l);
        EXPECT_TRUE(SamePitchAndLevel(r, reference));
        if (rate > 0)
        {
            EXPECT_GE(r.onset, reference.onset - 5);
            EXPECT_LE(r.onset, reference.onset + 12);
        }
        else
        {
            // The gate crosses as audio: on the coarser grid the attack can
            // pass the threshold up to a factor of samples sooner.
            EXPECT_GE(r.onset, reference.onset + rate);
            EXPECT_LE(r.onset, reference.onset + 8 * -rate);
        }
    }
}
