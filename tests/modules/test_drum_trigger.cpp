// "Drum Trigger" driven by MIDI through "VST Input", each drum group feeding
// a probe in its own voice: which note plays which drum, the pulse timing
// to the sample, velocity ramps, retriggers, user notes, the hi-hat decay,
// the fixed voices and their sleep, and notes or keys it must ignore.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/modules/synth/ug_drum_trigger.h"
#include "support/counting_allocator.h"
#include "support/test_modules.h"

using namespace qx;
using namespace qx::test;

namespace {

using D = ug_drum_trigger;
constexpr int kAll = D::DRUM_COUNT;

// Records trigger, velocity and (hi-hat) decay by sample time; NaN while
// suspended. Streams while its trigger is high, as a gated sound would, so
// the voice monitor lets the voice go once the trigger falls.
struct DrumProbe : ug_base
{
    float* in[3] = {};
    float* out = nullptr;
    float* quiet = nullptr; // a second way out that never streams
    std::vector<float> rec[3];
    int64_t start = -1;
    int32_t running = -1;
    int decayStates = 0;
    DrumProbe()
    {
        setSubProcess<&DrumProbe::process>();
        for (auto& r : rec)
            r.reserve(1 << 16);
    }
    ug_base* Create() override { return new DrumProbe(); }
    void CreateFixedPlugs() override
    {
        for (auto& p : in)
            AddPlug(DR_IN, DT_FSAMPLE, nullptr, &p);
        AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &quiet); // 3
        AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out);   // 4
    }
    void OnPlugStateChange(int64_t, UPlug* p, int32_t) override
    {
        if (p == plugs[2])
            ++decayStates;
    }
    void process(int32_t o, int32_t n)
    {
        if (start < 0)
            start = clock;
        const size_t at = (size_t)(clock - start);
        bool high = false;
        for (int k = 0; k < 3; ++k)
        {
            if (rec[k].size() < at + n)
                rec[k].resize(at + n, NAN);
            for (int32_t i = 0; i < n; ++i)
                rec[k][at + i] = in[k] ? in[k][o + i] : 0.0f;
        }
        for (int32_t i = 0; i < n; ++i)
            high = high || in[0][o + i] > 0.0f;
        std::fill(out + o, out + o + n, 0.0f);
        const int32_t s = high ? ST_RUN : ST_STATIC;
        if (s != running)
        {
            running = s;
            plugs[4]->TransmitState(clock, s);
        }
    }
    float at(int k, int64_t t) const
    {
        const int64_t i = t - start;
        return i >= 0 && i < (int64_t)rec[k].size() ? rec[k][(size_t)i] : NAN;
    }
};

// A shared end of a probe's chain.
struct DrumSink : ug_base
{
    float* in = nullptr;
    DrumSink()
    {
        flags |= UGF_NO_POLYPHONY;
        setIdle();
    }
    ug_base* Create() override { return new DrumSink(); }
    void CreateFixedPlugs() override { AddPlug(DR_IN, DT_FSAMPLE, nullptr, &in); }
};

struct DrumRig
{
    TestShell shell;
    QxAudioMaster master{44100.0f, &shell};
    ug_container* root = new ug_container();
    ug_vst_in* in;
    D* drum;
    DrumProbe* probes[kAll] = {};
    int64_t t0 = 0;

    // Probes on the groups listed; `setup` may give the drum's inputs values first.
    // quietFirst: each probe's never-streaming output leaves the voice first.
    explicit DrumRig(std::vector<int> groups = All(), std::function<void(D&)> setup = {},
                     bool quietFirst = false)
    {
        master.ChooseBlockSize(64);
        master.setRoot(root);
        in = add<ug_vst_in>();
        drum = add<D>();
        ug_base::Connect(in->plugs[0], drum->plugs[D::PN_MIDI_IN]);
        const char* decays[] = {"5", "3.5", "2.5"};
        for (int k = 0; k < 3; ++k)
            drum->plugs[D::PN_OPEN_HH_DECAY + k]->SetDefaultFromText(decays[k]);
        if (setup)
            setup(*drum);
        for (int g : groups)
        {
            DrumProbe* p = probes[g] = add<DrumProbe>();
            ug_base::Connect(drum->plugs[D::TriggerPlug(g)], p->plugs[0]);
            ug_base::Connect(drum->plugs[D::VelocityPlug(g)], p->plugs[1]);
            if (g == D::HI_HAT)
                ug_base::Connect(drum->plugs[D::PN_HI_HAT_DECAY], p->plugs[2]);
            if (quietFirst)
                ug_base::Connect(p->plugs[3], add<DrumSink>()->plugs[0]);
            ug_base::Connect(p->plugs[4], add<DrumSink>()->plugs[0]);
        }
        root->FinishBuild();
        master.Start();
        master.setRunning(true);
        run(128);
        t0 = now();
    }
    static std::vector<int> All()
    {
        std::vector<int> g;
        for (int d = 0; d < kAll; ++d)
            g.push_back(d);
        return g;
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
    int64_t now() { return master.getSampleClock(); }
    void run(int n)
    {
        while (n > 0)
        {
            const int k = n < 256 ? n : 256;
            master.Run(k);
            n -= k;
        }
    }
    void midi(int64_t t, std::initializer_list<uint8_t> bytes)
    {
        // Straight from the list: the allocation test counts the test's own too.
        in->midiOut.TransmitMidi(t, bytes.begin(), (int32_t)bytes.size());
    }
    void note(int64_t on, int key, int velocity, int64_t off)
    {
        midi(on, {0x90, (uint8_t)key, (uint8_t)velocity});
        if (off >= 0)
            midi(off, {0x80, (uint8_t)key, 0});
    }
    float trig(int drumIndex, int64_t t) const { return probes[drumIndex]->at(0, t); }
    float vel(int drumIndex, int64_t t) const { return probes[drumIndex]->at(1, t); }
    // The first sample in [from, to) at which the drum's trigger is high; -1 when none.
    int64_t firstHigh(int drumIndex, int64_t from, int64_t to) const
    {
        for (int64_t t = from; t < to; ++t)
            if (trig(drumIndex, t) > 0.0f)
                return t;
        return -1;
    }
};

// The drums whose triggers rose in [from, to).
std::vector<int> Struck(const DrumRig& r, int64_t from, int64_t to)
{
    std::vector<int> s;
    for (int d = 0; d < kAll; ++d)
        if (r.probes[d] && r.firstHigh(d, from, to) >= 0)
            s.push_back(d);
    return s;
}

} // namespace

TEST(DrumTrigger, EachGroupPlaysInAFixedVoiceOfItsOwn)
{
    DrumRig r;
    ASSERT_EQ(r.root->voiceCount(), kAll + 1);
    for (int d = 0; d < kAll; ++d)
    {
        EXPECT_EQ(r.drum->getVoiceNumber(d), d + 1);
        Voice* v = r.root->voice(d + 1);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->controller, r.drum);
        bool found = false;
        for (ug_base* m : v->modules)
            found = found || m == r.probes[d];
        EXPECT_TRUE(found) << "drum " << d;
        EXPECT_TRUE(r.probes[d]->flags & UGF_POLYPHONIC);
    }
    EXPECT_FALSE(r.drum->flags & UGF_POLYPHONIC);
    EXPECT_EQ(r.drum->getPulseLength(), 882);
}

TEST(DrumTrigger, NotesPlayTheirDrums)
{
    struct Case
    {
        int note;
        int drum; // -1: nothing
    };
    const Case cases[] = {
        {35, D::KICK},   {36, D::KICK},     {38, D::SNARE},
        {40, D::SNARE},  {42, D::HI_HAT},   {44, D::HI_HAT},
        {46, D::HI_HAT}, {56, D::COW_BELL}, {45, D::TOM1},
        {41, D::TOM1},   {43, D::TOM1},     {47, D::TOM2},
        {48, D::TOM2},   {50, D::TOM3},     {39, D::CLAP},
        {49, D::CRASH},  {57, D::CRASH},    {54, D::TAMBOURINE},
        {51, D::RIDE},   {62, D::USER1},    {64, D::USER2},
        {70, D::USER3},  {37, D::USER4},    {0, D::USER1},
        {1, D::USER2},   {2, D::USER3},     {3, D::USER4},
        {52, -1},        {58, -1},          {60, -1},
        {127, -1},
    };
    DrumRig r;
    int64_t t = r.t0 + 10;
    for (const Case& c : cases)
    {
        r.note(t, c.note, 100, t + 100);
        r.run(2000);
        const std::vector<int> s = Struck(r, t, t + 2000);
        if (c.drum < 0)
            EXPECT_TRUE(s.empty()) << "note " << c.note;
        else
        {
            EXPECT_EQ(s, std::vector<int>{c.drum}) << "note " << c.note;
            EXPECT_EQ(r.firstHigh(c.drum, t, t + 2000), t + 3) << "note " << c.note;
        }
        t = r.now() + 10;
    }
}

TEST(DrumTrigger, PulseLastsTwentyMillisecondsOrUntilThreeSamplesAfterTheRelease)
{
    DrumRig r;
    // A short note: released 1 ms (44 samples) after its note-on.
    const int64_t a = r.t0 + 21;
    r.note(a, 36, 127, a + 44);
    // A long note on the snare, let go 2000 samples later.
    const int64_t b = r.t0 + 50;
    r.note(b, 38, 64, b + 2000);
    r.run(3000);
    for (int64_t t = a; t < a + 3; ++t)
        ASSERT_EQ(r.trig(D::KICK, t), 0.0f) << t - a;
    for (int64_t t = a + 3; t < a + 882; ++t)
        ASSERT_EQ(r.trig(D::KICK, t), 1.0f) << t - a;
    EXPECT_EQ(r.trig(D::KICK, a + 882), 0.0f);
    for (int64_t t = b + 3; t < b + 2003; ++t)
        ASSERT_EQ(r.trig(D::SNARE, t), 1.0f) << t - b;
    EXPECT_EQ(r.trig(D::SNARE, b + 2003), 0.0f);
    // Velocity: a straight line to v/127 in 4 samples, then held.
    const float v = 64.0f / 127.0f;
    EXPECT_EQ(r.vel(D::SNARE, b - 1), 0.0f);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(r.vel(D::SNARE, b + k), v * (float)(k + 1) / 4.0f, 1e-6) << k;
    EXPECT_FLOAT_EQ(r.vel(D::SNARE, b + 1500), v);
    EXPECT_FLOAT_EQ(r.vel(D::KICK, a + 500), 1.0f);
}

TEST(DrumTrigger, ASecondNoteDipsTheTriggerAndOvertakesTheFirstRelease)
{
    DrumRig r;
    const int64_t a = r.t0 + 5;
    r.note(a, 35, 100, a + 44);        // its fall would come at a + 882
    r.note(a + 100, 35, 50, a + 2000); // retriggered while high
    r.run(3000);
    EXPECT_EQ(r.trig(D::KICK, a + 99), 1.0f);
    for (int64_t t = a + 100; t < a + 103; ++t)
        EXPECT_EQ(r.trig(D::KICK, t), 0.0f) << t - a;
    for (int64_t t = a + 103; t < a + 2003; ++t)
        ASSERT_EQ(r.trig(D::KICK, t), 1.0f) << t - a;
    EXPECT_EQ(r.trig(D::KICK, a + 2003), 0.0f);
    // The velocity moves from the first note's to the second's.
    EXPECT_FLOAT_EQ(r.vel(D::KICK, a + 200), 50.0f / 127.0f);
}

TEST(DrumTrigger, VelocityZeroReleasesAndOtherMidiIsIgnored)
{
    DrumRig r;
    const int64_t a = r.t0 + 5;
    r.midi(a, {0x90, 38, 90});
    r.midi(a + 1000, {0x90, 38, 0});
    // Odd and short messages between: none moves anything or reads past its end.
    const int64_t b = a + 200;
    r.midi(b, {0x90});
    r.midi(b + 1, {0x90, 36});
    r.midi(b + 2, {0x26, 0x40, 0x40}); // data bytes without a status
    r.midi(b + 3, {0xB0, 123, 0});     // all notes off is not a drum message
    r.midi(b + 4, {0xE0, 0x00, 0x40});
    r.midi(b + 5, {0xA0, 36, 100});
    r.midi(b + 6, {0xF0, 0x7E, 0x7F, 0x08, 0x02, 0x00, 0x01, 0x45, 0x45, 0x00, 0x00, 0xF7});
    r.midi(b + 7, {0xC0, 5});
    r.run(3000);
    for (int64_t t = a + 3; t < a + 1003; ++t)
        ASSERT_EQ(r.trig(D::SNARE, t), 1.0f) << t - a;
    EXPECT_EQ(r.trig(D::SNARE, a + 1003), 0.0f);
    EXPECT_TRUE(Struck(r, a, a + 3000) == std::vector<int>{D::SNARE});
}

TEST(DrumTrigger, UserNotesTakeTheirNumbersAndTheLowerUserWins)
{
    DrumRig r(DrumRig::All(), [](D& d) {
        d.plugs[D::PN_USER1_NOTE]->SetDefaultFromText("60");
        d.plugs[D::PN_USER1_NOTE + 1]->SetDefaultFromText("60");  // equal: user 1 wins
        d.plugs[D::PN_USER1_NOTE + 2]->SetDefaultFromText("38");  // the snare's note
        d.plugs[D::PN_USER1_NOTE + 3]->SetDefaultFromText("300"); // outside the range: no note
    });
    struct Case
    {
        int note, drum;
    };
    const Case cases[] = {{60, D::USER1}, {38, D::USER3}, {40, D::SNARE}, {1, D::USER2},
                          {3, D::USER4},  {37, -1},       {44, D::HI_HAT}};
    int64_t t = r.t0 + 10;
    for (const Case& c : cases)
    {
        r.note(t, c.note, 100, t + 10);
        r.run(1500);
        const std::vector<int> s = Struck(r, t, t + 1500);
        if (c.drum < 0)
            EXPECT_TRUE(s.empty()) << "note " << c.note;
        else
            EXPECT_EQ(s, std::vector<int>{c.drum}) << "note " << c.note;
        t = r.now() + 10;
    }
}

TEST(DrumTrigger, HiHatDecayComesFromTheNoteStruckAndIsSentOnChange)
{
    DrumRig r;
    DrumProbe* p = r.probes[D::HI_HAT];
    const int before = p->decayStates;
    struct Case
    {
        int note;
        float decay;
        bool sent;
    };
    const Case cases[] = {
        {42, 0.25f, true}, {42, 0.25f, false}, {46, 0.5f, true},
        {44, 0.35f, true}, {44, 0.35f, false}, {42, 0.25f, true},
    };
    int64_t t = r.t0 + 10;
    int sent = 0;
    for (const Case& c : cases)
    {
        r.note(t, c.note, 100, t + 10);
        r.run(1500);
        sent += c.sent;
        EXPECT_FLOAT_EQ(p->at(2, t + 1), c.decay) << "note " << c.note;
        EXPECT_EQ(p->decayStates - before, sent) << "note " << c.note;
        t = r.now() + 10;
    }
}

TEST(DrumTrigger, AnUnconnectedGroupGetsNoVoiceAndMovesNothing)
{
    DrumRig r({D::KICK, D::CRASH});
    EXPECT_EQ(r.root->voiceCount(), 3);
    EXPECT_EQ(r.drum->getVoiceNumber(D::KICK), 1);
    EXPECT_EQ(r.drum->getVoiceNumber(D::SNARE), -1);
    EXPECT_EQ(r.drum->getVoiceNumber(D::CRASH), 2);
    const int64_t a = r.t0 + 3;
    r.note(a, 38, 100, a + 50);
    r.note(a + 10, 57, 100, a + 50);
    r.run(1000);
    EXPECT_EQ(r.root->voice(1)->releaseTime, 0) << "the kick's voice never started";
    EXPECT_EQ(r.firstHigh(D::CRASH, a, a + 1000), a + 13);
    EXPECT_EQ(r.firstHigh(D::KICK, a, a + 1000), -1);
}

TEST(DrumTrigger, SilentDrumVoicesSleepAndWakeForTheNextNote)
{
    DrumRig r({D::KICK, D::SNARE});
    const int64_t a = r.t0 + 7;
    r.note(a, 36, 100, a + 10);
    r.run(4000);
    // The kick fell at a + 882; its voice has been let go and its probe suspended.
    EXPECT_EQ(r.root->voice(1)->state, VoiceState::Free);
    EXPECT_TRUE(r.probes[D::KICK]->flags & UGF_SUSPENDED);
    EXPECT_FALSE(r.drum->inRunList()) << "nothing to write: the trigger sleeps";
    const int64_t b = r.now() + 30;
    r.note(b, 36, 100, b + 2000);
    r.run(1000);
    EXPECT_EQ(r.root->voice(1)->state, VoiceState::Playing);
    EXPECT_FALSE(r.probes[D::KICK]->flags & UGF_SUSPENDED);
    EXPECT_EQ(r.firstHigh(D::KICK, b, b + 1000), b + 3);
    EXPECT_EQ(r.trig(D::KICK, b + 900), 1.0f);
}

TEST(DrumTrigger, KeysOutsideTheKeyTableFromTheVoiceListAreIgnored)
{
    DrumRig r({D::KICK});
    // The voice list may start or release a drum voice for any MIDI key.
    const int64_t a = r.t0 + 5;
    for (int key : {58, 100, 127})
    {
        r.root->NoteOn(a, key, 100, -1, 1);
        r.root->ReleaseKey(a + 1, (int16_t)key);
    }
    r.root->ReleaseKey(a + 2, -1);
    r.run(1000);
    EXPECT_EQ(r.firstHigh(D::KICK, a, a + 1000), -1);
    // The kick still plays.
    const int64_t b = r.now() + 1;
    r.note(b, 35, 100, b + 5);
    r.run(1000);
    EXPECT_EQ(r.firstHigh(D::KICK, b, b + 1000), b + 3);
}

TEST(DrumTrigger, AGroupFeedingOnlySharedModulesKeepsItsVoiceWithoutAnInverter)
{
    ASSERT_FALSE(InternalModules::isRegistered(L"Inverter"));
    TestShell shell;
    QxAudioMaster master(44100.0f, &shell);
    master.ChooseBlockSize(64);
    auto* root = new ug_container();
    master.setRoot(root);
    auto add = [&](ug_base* m) {
        m->master = &master;
        root->AddModule(m);
        m->CreateFixedPlugs();
        m->CreateAudioBuffers();
        return m;
    };
    auto* drum = static_cast<D*>(add(new D()));
    ug_base* sink = add(new DrumSink());
    ug_base::Connect(drum->plugs[D::TriggerPlug(D::SNARE)], sink->plugs[0]);
    const size_t before = root->getModules().size();
    root->FinishBuild();
    EXPECT_EQ(drum->getVoiceNumber(D::SNARE), 1);
    EXPECT_EQ(root->voiceCount(), 1) << "nothing moved into a voice";
    EXPECT_EQ(root->getModules().size(), before) << "no module added behind the group";
    EXPECT_TRUE(shell.toGui.bytes.empty()) << "and no message";
    master.Start();
    master.setRunning(true);
    master.Run(512);
}

TEST(DrumTrigger, AVoiceIsKeptWhileAnyOfItsWaysOutStreams)
{
    // The probe's first connected output never streams; its second streams
    // while the trigger is high. A note let go after 1 ms keeps its voice
    // awake until the trigger falls 20 ms after the note.
    DrumRig r({D::SNARE}, {}, true);
    const int64_t a = r.t0 + 9;
    r.note(a, 38, 100, a + 44);
    r.run(3000);
    for (int64_t t = a + 3; t < a + 882; ++t)
        ASSERT_EQ(r.trig(D::SNARE, t), 1.0f) << "suspended early, " << t - a;
    EXPECT_EQ(r.trig(D::SNARE, a + 882), 0.0f);
    EXPECT_EQ(r.root->voice(1)->state, VoiceState::Free) << "let go once silent";
}

TEST(DrumTrigger, NotesAllocateNothingOnceWarm)
{
    DrumRig r({D::KICK, D::HI_HAT});
    auto play = [&](int key) {
        const int64_t a = r.now() + 11;
        r.note(a, key, 100, a + 30);
        r.run(2000);
    };
    for (int k : {36, 46, 42, 44})
        play(k);
    AllocationCounter c;
    play(35);
    play(42);
    play(44);
    EXPECT_EQ(c.count(), 0);
}
