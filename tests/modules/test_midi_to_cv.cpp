// "Midi to CV" and its note-source base in a polyphonic container, driven by
// MIDI through "VST Input": gate timing to the sample, pitch, glide and bend,
// velocity ramps on reused voices, the MIDI decoder and the voice-list road.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <initializer_list>
#include <tuple>
#include <vector>

#include "qx_vst/engine/parameters/dsp_patch_manager.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/modules/synth/ug_midi_to_cv.h"
#include "support/test_modules.h"

using namespace qx;
using namespace qx::test;

namespace {

using M = ug_midi_to_cv;

// Per voice: records Gate, Pitch, Velocity and Aftertouch sample by sample.
struct Probe : ug_base
{
    float* in[4] = {};
    float* out = nullptr;
    std::vector<float> rec[4];
    int64_t start = -1;
    Probe()
    {
        setSubProcess<&Probe::process>();
        // Room for 65,536 samples per signal up front, so that recording rarely has to move its
        // buffers while the graph runs.
        for (auto& r : rec)
            r.reserve(1 << 16);
    }
    ug_base* Create() override { return new Probe(); }
    void CreateFixedPlugs() override
    {
        for (auto& p : in)
            AddPlug(DR_IN, DT_FSAMPLE, nullptr, &p)->flags |= PF_POLYPHONIC_INPUT;
        AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out);
    }
    void process(int32_t o, int32_t n)
    {
        // The first processed sample becomes index 0. Voices can start at different times, so each
        // probe keeps its own start and at() converts from absolute time.
        if (start < 0)
            start = clock;
        // By sample time: a suspended voice leaves a gap of NaN.
        const size_t at = (size_t)(clock - start);
        for (int k = 0; k < 4; ++k)
        {
            // Grows to the end of this block and fills with NaN whatever was skipped since the
            // last one. After a gap of 64 samples, 64 NaNs stand before the newly copied data.
            if (rec[k].size() < at + n)
                rec[k].resize(at + n, NAN);
            std::copy(in[k] + o, in[k] + o + n, rec[k].begin() + (long)at);
        }
    }
    // Times before the start or past the end give NaN. NaN equals nothing, so an exact check on a
    // sample that was never recorded fails instead of passing by chance.
    float at(int k, int64_t t) const
    {
        const int64_t i = t - start;
        return i >= 0 && i < (int64_t)rec[k].size() ? rec[k][i] : NAN;
    }
};
// The order must match the probe's inputs and the four outputs that follow kGate, because the
// constructor connects them by index.
enum Signal
{
    GATE,
    PITCH,
    VELOCITY,
    AFTERTOUCH
};

// A "Midi to CV" that also tells which banks it was given.
struct BankLog : ug_midi_to_cv
{
    std::vector<std::pair<int, int>> banks;
    int channelChanges = 0;
    ug_base* Create() override { return new BankLog(); }
    void OnBankChange(int channel, int bank) override { banks.emplace_back(channel, bank); }
    void OnChannelChange() override { ++channelChanges; }
};

// A shared float output standing in for the per-voice host controls.
struct ValueOut : ug_base
{
    float v = 0;
    ValueOut() { setIdle(); }
    ug_base* Create() override { return new ValueOut(); }
    void CreateFixedPlugs() override { AddPlug(DR_OUT, DT_FLOAT, &v); }
};

// A polyphonic container with one "Midi to CV" and one probe per voice. Messages enter through the
// host input's MIDI output at absolute sample times, and tests read the result from the probe of
// the voice that played the key.
struct Synth
{
    TestShell shell;
    QxAudioMaster master{44100.0f, &shell};
    ug_container* root = new ug_container();
    ug_vst_in* in;
    BankLog* cv;
    TestSource* portamento;
    ValueOut* active;
    int64_t t0 = 0;

    // `setup` runs on the prototype and every clone before the graph starts.
    template <class F> Synth(int polyphony, int reserve, F setup, float portamentoVolts = 0.0f)
    {
        master.ChooseBlockSize(64);
        master.setRoot(root);
        in = add<ug_vst_in>();
        cv = add<BankLog>();
        auto* probe = add<Probe>();
        auto* sink = add<SharedGain>();
        portamento = add<TestSource>();
        portamento->running = false;
        // Signals are scaled so that 1.0 is 10 V, hence the factor 0.1.
        portamento->value = portamentoVolts * 0.1f;
        active = add<ValueOut>();
        ug_base::Connect(in->plugs[0], cv->plugs[M::kMidiIn]);
        ug_base::Connect(portamento->plugs[0], cv->plugs[M::kPortamentoTime]);
        for (int k = 0; k < 4; ++k)
            ug_base::Connect(cv->plugs[M::kGate + k], probe->plugs[k]);
        ug_base::Connect(probe->plugs[4], sink->plugs[0]);
        root->setPolyphony(polyphony);
        root->setReserveVoices(reserve);
        root->FinishBuild();
        // This waits for FinishBuild, as the voices have to exist before each one's module can be
        // connected to the shared voice-active value.
        for (int i = 0; i < root->voiceCount(); ++i)
            ug_base::Connect(active->plugs[0], voiceCv(i)->plugs[M::kVoiceActive]);
        root->RegisterVoicePlug(HC_VOICE_ACTIVE, active->plugs[0]);
        // Follows the clone chain from the prototype, so each voice has the same settings before
        // the master starts.
        for (ug_base* m = cv; m; m = m->nextClone)
            setup(*static_cast<BankLog*>(m));
        master.Start();
        master.setRunning(true);
        // One block is run first so that start-up is over before the first note. Tests count from
        // t0 and can look at the samples just before it.
        run(64);
        t0 = now();
    }
    explicit Synth(int polyphony = 4, int reserve = 1) : Synth(polyphony, reserve, [](BankLog&) {}) {}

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
    // Splits long runs into pieces of at most 256 samples. Events keep their absolute times, so
    // the split does not move them.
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
        std::vector<uint8_t> b(bytes);
        in->midiOut.TransmitMidi(t, b.data(), (int32_t)b.size());
    }
    void midi(int64_t t, const std::vector<uint8_t>& b)
    {
        in->midiOut.TransmitMidi(t, b.data(), (int32_t)b.size());
    }
    Probe* probe(int v) const
    {
        for (ug_base* m : root->voice(v)->modules)
            if (auto* p = dynamic_cast<Probe*>(m))
                return p;
        return nullptr;
    }
    BankLog* voiceCv(int v) const { return static_cast<BankLog*>(root->voice(v)->controller); }
    // The voice playing `key`, or the one that played it last: a voice the
    // monitor has freed keeps its key but no release time.
    int voiceOf(int key) const
    {
        // A voice found by the container comes first. Otherwise the free voices are searched from
        // the highest index down, and a key no voice has gives -1.
        if (Voice* v = root->findVoiceByKey(key))
            return v->index;
        for (int i = root->voiceCount() - 1; i >= 0; --i)
            if (root->voice(i)->key == key && root->voice(i)->state == VoiceState::Free)
                return i;
        return -1;
    }
    // The probe of the voice playing `key`.
    Probe* of(int key) const
    {
        const int v = voiceOf(key);
        return v >= 0 ? probe(v) : nullptr;
    }
    // Counts voices that are playing and still held. A released voice that sounds on is left out,
    // although a note kept by the pedal is counted.
    int heldVoices() const
    {
        int n = 0;
        for (Voice* v : root->voices)
            n += v->state == VoiceState::Playing && v->isHeld();
        return n;
    }
};

constexpr float kOctave = 0.1f;
// Key 69 is 0.5, or 5 V, and an octave is 12 / 120 = 0.1, or 1 V. Key 81 gives 0.6 and key 57
// gives 0.4.
float keyPitch(int key) { return (float)((key - 69) / 120.0 + 0.5); }

// The first sample from `from` on at which the signal equals `value`; -1 when none before `to`.
int64_t firstAt(const Probe* p, int k, int64_t from, int64_t to, float value)
{
    // Compares exactly, so it finds the sample on which a ramp lands on its target and not one
    // that merely comes close.
    for (int64_t t = from; t < to; ++t)
        if (p->at(k, t) == value)
            return t;
    return -1;
}

// --- gate timing ---

TEST(MidiToCvGate, NoteOnAndOffMoveTheGateThreeSamplesLater)
{
    Synth s;
    // Neither time is on a block boundary, so a gate that moved only at block starts would be
    // caught.
    const int64_t on = s.t0 + 37, off = s.t0 + 300;
    s.midi(on, {0x90, 60, 100});
    s.midi(off, {0x80, 60, 0});
    s.run(600);
    Probe* p = s.of(60);
    ASSERT_NE(p, nullptr);
    for (int64_t t = s.t0; t < on + 3; ++t)
        ASSERT_EQ(p->at(GATE, t), 0.0f) << t - on;
    for (int64_t t = on + 3; t < off + 3; ++t)
        ASSERT_EQ(p->at(GATE, t), 1.0f) << t - on;
    for (int64_t t = off + 3; t < off + 200; ++t)
        ASSERT_EQ(p->at(GATE, t), 0.0f) << t - off;
}

// Both messages carry the same time, yet an envelope must still see a rising edge. The gate has to
// be high for exactly the sample at t + 3.
TEST(MidiToCvGate, NoteOffOnTheSameSampleStillGivesOneHighSample)
{
    Synth s;
    // t0 is 64, so t is 127 and the pulse falls in the block that starts at 128.
    const int64_t t = s.t0 + 63; // across a block boundary
    s.midi(t, {0x90, 60, 100});
    s.midi(t, {0x80, 60, 0});
    s.run(256);
    // The note has been released by now, so voice 0 is tried by its stored key before the general
    // search.
    Probe* p = s.probe(s.root->voice(0)->key == 60 ? 0 : s.voiceOf(60));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->at(GATE, t + 2), 0.0f);
    EXPECT_EQ(p->at(GATE, t + 3), 1.0f);
    EXPECT_EQ(p->at(GATE, t + 4), 0.0f);
    EXPECT_EQ(p->at(GATE, t + 100), 0.0f);
}

TEST(MidiToCvGate, NoteOnWithVelocityZeroIsANoteOff)
{
    Synth s;
    const int64_t on = s.t0 + 5, off = s.t0 + 100;
    s.midi(on, {0x90, 64, 90});
    s.midi(off, {0x90, 64, 0});
    s.run(300);
    Probe* p = s.of(64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->at(GATE, off + 2), 1.0f);
    EXPECT_EQ(p->at(GATE, off + 3), 0.0f);
    EXPECT_EQ(s.heldVoices(), 0);
}

// Under soft steal the same voice takes the key again. Its gate has to fall at b and rise at b +
// 3, or an envelope would see no new note.
TEST(MidiToCvGate, RepeatedKeyOnItsOwnVoiceDropsTheGateForThreeSamples)
{
    Synth s(4, 1, [](BankLog& m) { m.polyphonyMode = 0; }); // soft steal
    const int64_t a = s.t0 + 10, b = s.t0 + 500;
    s.midi(a, {0x90, 60, 100});
    s.midi(b, {0x90, 60, 100});
    s.run(700);
    Probe* p = s.of(60);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->at(GATE, b - 1), 1.0f);
    for (int d = 0; d < 3; ++d)
        EXPECT_EQ(p->at(GATE, b + d), 0.0f) << d;
    EXPECT_EQ(p->at(GATE, b + 3), 1.0f);
}

// --- voice stealing as a listener hears it ---

TEST(MidiToCvSteal, HardStealReleasesTheOldVoiceAndStartsAnother)
{
    Synth s(4, 1, [](BankLog& m) { m.polyphonyMode = 1; });
    const int64_t a = s.t0 + 10, b = s.t0 + 400;
    s.midi(a, {0x90, 60, 100});
    // The second note lies beyond this run, so the voice that took the first one can be noted
    // before the steal.
    s.run(200);
    const int first = s.voiceOf(60);
    s.midi(b, {0x90, 60, 100});
    s.run(400);
    const int second = s.voiceOf(60);
    ASSERT_NE(first, second);
    Probe* old = s.probe(first);
    Probe* fresh = s.probe(second);
    // The old voice's gate falls as at a note-off, so its envelope releases.
    EXPECT_EQ(old->at(GATE, b + 2), 1.0f);
    EXPECT_EQ(old->at(GATE, b + 3), 0.0f);
    EXPECT_EQ(fresh->at(GATE, b + 2), 0.0f);
    EXPECT_EQ(fresh->at(GATE, b + 3), 1.0f);
}

// The voice is already sounding when the louder note arrives, so a jump from 1/127 to full
// velocity would click. The ramp must be smooth and end on the exact value.
TEST(MidiToCvSteal, VelocityOfAReusedVoiceGlidesInsteadOfJumping)
{
    Synth s(4, 1, [](BankLog& m) { m.polyphonyMode = 0; });
    const int64_t a = s.t0 + 10, b = s.t0 + 400;
    s.midi(a, {0x90, 60, 1});
    s.midi(b, {0x90, 60, 127});
    s.run(800);
    Probe* p = s.of(60);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->at(VELOCITY, a), 1.0f / 127.0f); // first note: a jump
    // The length is (1 + change) * 60 samples. Here the change is 126/127, so (1.992) * 60 cuts to
    // 119.
    const int expectLength = (int)((1.0f - 1.0f / 127.0f + 1.0f) * 60.0f);
    float largestStep = 0.0f;
    for (int64_t t = b; t < b + 200; ++t)
        largestStep = std::max(largestStep, std::fabs(p->at(VELOCITY, t) - p->at(VELOCITY, t - 1)));
    // The average step is about 1/119, and an S-curve is steeper in the middle, so twice that is
    // allowed. A jump would show a step near 1.
    EXPECT_LT(largestStep, 2.0f / expectLength); // an S-curve, no step
    EXPECT_LT(p->at(VELOCITY, b + expectLength - 2), 1.0f);
    EXPECT_FLOAT_EQ(p->at(VELOCITY, b + expectLength + 1), 1.0f);
}

TEST(MidiToCvSteal, VelocityRampLengthFollowsTheChange)
{
    // 0 -> 127 takes 120 samples, a small change about 60.
    for (auto [v1, v2, length] : {std::tuple{0, 127, 120}, std::tuple{64, 70, 62}})
    {
        Synth s;
        const int64_t a = s.t0 + 10, b = s.t0 + 300;
        // Notes are given straight to the container with voice 2 named, so both land on the same
        // voice whatever the allocation rules would choose. The change from 64 to 70 is 6/127, and
        // (1 + 0.047) * 60 cuts to 62.
        ASSERT_NE(s.root->NoteOn(a, 60, v1, 0, 2), nullptr);
        ASSERT_NE(s.root->NoteOn(b, 61, v2, 0, 2), nullptr); // the same voice again
        s.run(700);
        Probe* p = s.probe(2);
        const float target = v2 / 127.0f;
        EXPECT_NE(p->at(VELOCITY, b + length - 3), target) << v1;
        EXPECT_FLOAT_EQ(p->at(VELOCITY, b + length), target) << v1;
    }
}

TEST(MidiToCvSteal, WokenVoiceJumpsToItsVelocity)
{
    Synth s;
    s.root->NoteOn(s.t0 + 10, 60, 20, 0, 1);
    s.root->ReleaseKey(s.t0 + 50, 60);
    s.run(512); // released and silent: the monitor frees the voice
    // The rest of the test means something only if the voice really went to sleep in between.
    ASSERT_EQ(s.root->voice(1)->state, VoiceState::Free);
    const int64_t t = s.now() + 7;
    s.root->NoteOn(t, 62, 120, 0, 1);
    s.run(128);
    // A silent voice has nothing to click, so the new velocity must be there on the note's own
    // sample and not after a ramp.
    EXPECT_FLOAT_EQ(s.probe(1)->at(VELOCITY, t), 120 / 127.0f);
}

// --- pitch, glide and bend ---

TEST(MidiToCvPitch, FiveVoltsBeforeAnyNoteAndOneVoltPerOctave)
{
    Synth s;
    // The sample just before t0 comes from the warm-up run, before any note was sent.
    EXPECT_FLOAT_EQ(s.probe(0)->at(PITCH, s.t0 - 1), 0.5f);
    const int64_t t = s.t0 + 20;
    s.midi(t, {0x90, 81, 100});
    s.midi(t + 1, {0x90, 57, 100});
    s.run(200);
    EXPECT_FLOAT_EQ(s.of(81)->at(PITCH, t), 0.6f);
    EXPECT_FLOAT_EQ(s.of(57)->at(PITCH, t + 1), 0.4f);
    // The second note starts at t + 1, so its voice must still show the resting 5 V one sample
    // earlier.
    EXPECT_FLOAT_EQ(s.of(57)->at(PITCH, t), 0.5f);
}

// The fraction bytes 40 00 are 64 * 128 = 8192 of 16384, half a semitone, which is 0.5 / 120 on
// the signal. The held note has to take it on the message's sample, without a glide.
TEST(MidiToCvPitch, RetunedHeldKeyMovesItsPitchAtOnce)
{
    Synth s;
    const int64_t t = s.t0 + 20;
    s.midi(t, {0x90, 69, 100});
    // Single-note tuning change: key 69 to 69 + 1/2 semitone.
    s.midi(t + 50, std::vector<uint8_t>{0xF0, 0x7F, 0x00, 0x08, 0x02, 0x00, 0x01, 69, 69, 0x40, 0x00, 0xF7});
    s.run(300);
    Probe* p = s.of(69);
    EXPECT_FLOAT_EQ(p->at(PITCH, t + 49), 0.5f);
    EXPECT_FLOAT_EQ(p->at(PITCH, t + 50), 0.5f + 0.5f / 120.0f);
}

struct GlideCase
{
    const char* name;
    int16_t rate; // 0 constant time, 1 constant rate
    float volts;  // Portamento Time
    int fromKey, toKey;
    double seconds; // expected glide length
};

class MidiToCvGlide : public ::testing::TestWithParam<GlideCase>
{
};

// The second key comes while the first is still down. The pitch must move one way only, arrive
// within two samples of the computed time and keep the gate high.
TEST_P(MidiToCvGlide, LegatoNoteGlidesForTheGivenTime)
{
    const GlideCase& c = GetParam();
    Synth s(
        4, 1,
        [&](BankLog& m) {
            m.monoMode = 1;
            m.portamentoRate = c.rate;
        },
        c.volts);
    // Without auto glide the first note glides too (from 5 V): the second
    // comes once that glide is over.
    const int64_t a = s.t0 + 10, b = s.t0 + 20000;
    s.midi(a, {0x90, (uint8_t)c.fromKey, 100});
    s.midi(b, {0x90, (uint8_t)c.toKey, 100});
    // At 1 V the glide is 2^(1 - 26/3) s, about 4.92 ms or 217 samples. The two octaves at 5 V
    // take about 6945.
    const int expected = (int)std::lround(c.seconds * 44100.0);
    s.run(20000 + expected + 1000);
    Probe* p = s.probe(0); // mono: voice 0 plays every note
    ASSERT_FLOAT_EQ(p->at(PITCH, b - 1), keyPitch(c.fromKey));
    const float target = keyPitch(c.toKey);
    const int64_t reached = firstAt(p, PITCH, b, b + expected + 1000, target);
    ASSERT_GE(reached, 0);
    // Two samples of tolerance cover rounding of the length and which sample counts as the first
    // step.
    EXPECT_NEAR((double)(reached - b), expected, 2.0);
    // Monotonic towards the target, and the gate never dropped (no retrigger).
    for (int64_t t = b + 1; t <= reached; ++t)
    {
        const float step = p->at(PITCH, t) - p->at(PITCH, t - 1);
        ASSERT_TRUE(c.toKey > c.fromKey ? step >= 0.0f : step <= 0.0f) << t - b;
        ASSERT_EQ(p->at(GATE, t), 1.0f);
    }
    EXPECT_FLOAT_EQ(p->at(PITCH, reached + 500), target);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MidiToCvGlide,
    ::testing::Values(
        // 2^(V - 8.667) seconds: 1 V about 4.9 ms whatever the interval.
        GlideCase{"ConstantTimeOneVoltUp", 0, 1.0f, 60, 72, std::exp2(1.0 - 26.0 / 3.0)},
        GlideCase{"ConstantTimeOneVoltDownFar", 0, 1.0f, 84, 40, std::exp2(1.0 - 26.0 / 3.0)},
        // Constant rate at 5 V: 78.7 ms per octave, two octaves 157 ms.
        GlideCase{"ConstantRateTwoOctaves", 1, 5.0f, 69, 93, 2.0 * std::exp2(5.0 - 26.0 / 3.0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MidiToCvPitch, ZeroPortamentoTimeJumps)
{
    Synth s(
        4, 1, [](BankLog& m) { m.monoMode = 1; }, 0.0f);
    const int64_t a = s.t0 + 10, b = s.t0 + 100;
    s.midi(a, {0x90, 60, 100});
    s.midi(b, {0x90, 72, 100});
    s.run(300);
    EXPECT_FLOAT_EQ(s.probe(0)->at(PITCH, b), keyPitch(72));
}

// With auto glide the glide depends on whether a key is still held, so one sequence tests both:
// the note at b follows a release and must jump, while the one at c overlaps and must glide.
TEST(MidiToCvPitch, AutoGlideGlidesOnlyLegato)
{
    Synth s(
        4, 1,
        [](BankLog& m) {
            m.monoMode = 1;
            m.autoGlide = 1;
        },
        1.0f);
    const int64_t a = s.t0 + 10, off = s.t0 + 100, b = s.t0 + 400, c = s.t0 + 500;
    s.midi(a, {0x90, 60, 100});
    s.midi(off, {0x80, 60, 0});
    s.midi(b, {0x90, 72, 100}); // after every key was let go: a jump
    s.midi(c, {0x90, 60, 100}); // legato: a glide
    s.run(1200);
    Probe* p = s.probe(0);
    EXPECT_FLOAT_EQ(p->at(PITCH, b), keyPitch(72));
    // Ten samples into a glide of about 217 the pitch is still well above its target, and 400
    // samples in it has arrived.
    EXPECT_GT(p->at(PITCH, c + 10), keyPitch(60) + 0.01f);
    EXPECT_FLOAT_EQ(p->at(PITCH, c + 400), keyPitch(60));
}

TEST(MidiToCvPitch, MonoRetriggerDropsTheGateOnLegatoNotes)
{
    Synth s(4, 1, [](BankLog& m) {
        m.monoMode = 1;
        m.retrigger = 1;
    });
    const int64_t a = s.t0 + 10, b = s.t0 + 200;
    s.midi(a, {0x90, 60, 100});
    s.midi(b, {0x90, 64, 100});
    s.run(400);
    Probe* p = s.probe(0);
    EXPECT_EQ(p->at(GATE, b - 1), 1.0f);
    // With retrigger the gate falls on the new note's own sample and is up again three samples
    // later, although the first key was never released.
    EXPECT_EQ(p->at(GATE, b), 0.0f);
    EXPECT_EQ(p->at(GATE, b + 3), 1.0f);
}

TEST(MidiToCvPitch, FullBendRisesLinearlyWithinOneSixtiethSecond)
{
    Synth s;
    const int64_t a = s.t0 + 10, b = s.t0 + 100;
    s.midi(a, {0x90, 69, 100});
    s.midi(b, {0xE0, 0x7F, 0x7F});
    s.run(1500);
    Probe* p = s.of(69);
    // A full upward bend is 8191/8192 of the two-semitone range, so it ends just short of 2 / 120
    // above 5 V.
    const float top = 0.5f + 2.0f * (8191.0f / 8192.0f) / 120.0f;
    const int64_t reached = firstAt(p, PITCH, b, b + 1500, top);
    ASSERT_GE(reached, 0);
    // 44100 / 60 = 735 samples.
    EXPECT_NEAR((double)(reached - b), 735.0, 1.0);
    const float mid = p->at(PITCH, b + 367);
    // The line takes its first step on sample b itself, so at b + 367 there have been 368 of the
    // 735 steps.
    EXPECT_NEAR(mid, 0.5f + (top - 0.5f) * 368.0f / 735.0f, 1e-4f);
    // Bend back to the middle.
    s.midi(s.now() + 1, {0xE0, 0x00, 0x40});
    s.run(1000);
    EXPECT_FLOAT_EQ(p->at(PITCH, s.now() - 1), 0.5f);
}

// The bend arrives while no voice plays, so it has to be kept per channel and be in the pitch from
// the note's first sample, with no glide down from 5 V.
TEST(MidiToCvPitch, ANewNoteStartsFromTheStoredBend)
{
    Synth s;
    s.midi(s.t0 + 1, {0xE0, 0x00, 0x00}); // full down, no note playing
    s.run(100);
    const int64_t t = s.now() + 5;
    s.midi(t, {0x90, 69, 100});
    s.run(100);
    EXPECT_FLOAT_EQ(s.of(69)->at(PITCH, t), 0.5f - 2.0f / 120.0f);
}

// The glide time grows as a power of two of the voltage, so 30 V asks for an enormous length, -30
// V for almost none, and NaN for no number at all. The pitch must stay finite on each sample.
TEST(MidiToCvPitch, FarOutPortamentoVoltagesNeverGiveNaN)
{
    for (float volts : {-30.0f, 30.0f, NAN})
    {
        Synth s(
            4, 1, [](BankLog& m) { m.monoMode = 1; }, volts);
        s.midi(s.t0 + 1, {0x90, 60, 100});
        s.midi(s.t0 + 50, {0x90, 72, 100});
        s.run(2000);
        Probe* p = s.probe(0);
        for (int64_t t = s.t0; t < s.now(); ++t)
            ASSERT_TRUE(std::isfinite(p->at(PITCH, t))) << volts << " at " << t - s.t0;
    }
}

// --- aftertouch ---

TEST(MidiToCvAftertouch, PolyPressureReachesOnlyItsKeyAndChannelPressureEveryVoice)
{
    Synth s;
    const int64_t t = s.t0 + 10;
    s.midi(t, {0x90, 60, 100});
    s.midi(t, {0x90, 64, 100});
    s.midi(t + 50, {0xA0, 64, 127});
    s.run(200);
    EXPECT_EQ(s.of(60)->at(AFTERTOUCH, t + 100), 0.0f);
    Probe* p = s.of(64);
    // One sample into a four-sample line, the wide tolerance accepts anything from 0.24 to 0.76,
    // so the test does not fix which step is the first. Three samples later the value must be
    // exact.
    EXPECT_NEAR(p->at(AFTERTOUCH, t + 51), 0.5f, 0.26f); // a 4-sample line
    EXPECT_FLOAT_EQ(p->at(AFTERTOUCH, t + 54), 1.0f);

    s.midi(s.now() + 3, {0xD0, 0});
    s.run(100);
    EXPECT_EQ(s.of(64)->at(AFTERTOUCH, s.now() - 1), 0.0f);
    s.midi(s.now() + 3, {0xD0, 127});
    s.run(100);
    int sounding = 0;
    // Only voices in the Playing state are read. A sleeping voice records nothing, and its probe
    // would return NaN.
    for (int v = 0; v < s.root->voiceCount(); ++v)
        if (s.root->voice(v)->state == VoiceState::Playing)
        {
            ++sounding;
            EXPECT_FLOAT_EQ(s.probe(v)->at(AFTERTOUCH, s.now() - 1), 1.0f) << v;
        }
    EXPECT_EQ(sounding, 2) << "the free voices sleep";
    // A sleeping voice takes the pressure when its next note wakes it.
    s.midi(s.now() + 3, {0x90, 67, 100});
    s.run(100);
    // The new note sent no pressure of its own, so the 1.0 can only come from the channel value
    // stored earlier.
    EXPECT_FLOAT_EQ(s.of(67)->at(AFTERTOUCH, s.now() - 1), 1.0f);
}

// --- the decoder and the voice list ---

TEST(NoteSourceMidi, ChannelFilterLetsTuningThrough)
{
    Synth s(4, 1, [](BankLog& m) { m.midiChannel = 3; });
    s.midi(s.t0 + 1, {0x94, 60, 100}); // MIDI channel 5
    s.midi(s.t0 + 2, std::vector<uint8_t>{0xF0, 0x7F, 0x00, 0x08, 0x02, 0x00, 0x01, 60, 61, 0, 0, 0xF7});
    s.run(64);
    EXPECT_EQ(s.heldVoices(), 0);
    // Tuning is kept in units of 1/16384 semitone, so key 60 retuned to exactly 61 reads 61 *
    // 16384.
    EXPECT_EQ(s.root->getTuningRaw(60), 61 * 16384);
    s.midi(s.now() + 1, {0x93, 60, 100}); // MIDI channel 4
    s.run(64);
    EXPECT_EQ(s.heldVoices(), 1);
}

TEST(NoteSourceMidi, ControllersPedalAndAllNotesOff)
{
    Synth s;
    s.midi(s.t0 + 1, {0xB0, 64, 127});
    s.midi(s.t0 + 2, {0x90, 60, 100});
    s.midi(s.t0 + 3, {0x80, 60, 0});
    s.run(64);
    EXPECT_EQ(s.heldVoices(), 1); // sustained by the pedal
    const int64_t up = s.now() + 10;
    // Controller 64 put the pedal down and controller 69 lets it go, so both must act on one
    // shared hold state.
    s.midi(up, {0xB0, 69, 0}); // the other hold pedal lets go
    s.run(64);
    EXPECT_EQ(s.heldVoices(), 0);
    // The note-off came long before, but the gate falls three samples after the pedal is released,
    // as it would after a normal note-off.
    EXPECT_EQ(s.of(60)->at(GATE, up + 3), 0.0f);

    s.midi(s.now() + 1, {0x90, 62, 100});
    s.midi(s.now() + 1, {0x90, 64, 100});
    // Controller 123 has to release both voices and also clear the container's held keys, which is
    // why both are checked.
    s.midi(s.now() + 2, {0xB0, 123, 0});
    s.run(64);
    EXPECT_EQ(s.heldVoices(), 0);
    EXPECT_FALSE(s.root->isHeld(62));
    EXPECT_FALSE(s.root->isHeld(64));
}

// The steps build on each other: bend range and the selected parameter on channel index 5 carry
// over from one message to the next, so their order can't be changed.
TEST(NoteSourceMidi, BendBytesRpnAndBankSelect)
{
    Synth s;
    // Asks for the table again on each use, so that each check sees the state after the latest
    // run.
    auto table = [&] { return s.cv->channelTable(); };
    struct BendCase
    {
        uint8_t lsb, msb;
        float bend;
    };
    for (auto c :
         {BendCase{0x00, 0x00, -1.0f}, BendCase{0x00, 0x40, 0.0f}, BendCase{0x7F, 0x7F, 8191.0f / 8192.0f}})
    {
        s.midi(s.now() + 1, {0xE2, c.lsb, c.msb});
        s.run(16);
        EXPECT_EQ(table()[2].bend, c.bend);
    }
    // The bends went to channel index 2, so index 0 must still be at rest.
    EXPECT_EQ(table()[0].bend, 0.0f);
    EXPECT_EQ(table()[5].bendRange, 2.0f);

    s.midi(s.now() + 1, {0xB5, 6, 12}); // no RPN selected yet: RPN 0
    s.run(16);
    EXPECT_EQ(table()[5].bendRange, 12.0f);
    s.midi(s.now() + 1, {0xB5, 6, 2});
    s.midi(s.now() + 1, {0xB5, 38, 64});
    s.run(16);
    // Controller 38 adds hundredths of 128: 64 / 128 is half a semitone on top of the 2 set
    // before.
    EXPECT_EQ(table()[5].bendRange, 2.5f);

    s.midi(s.now() + 1, {0xB5, 99, 1}); // NRPN: data entry goes elsewhere
    s.midi(s.now() + 1, {0xB5, 100, 0});
    s.midi(s.now() + 1, {0xB5, 6, 7});
    s.run(16);
    // After controller 99 selects an NRPN, sending controller 100 alone is not enough to return to
    // RPN 0, so the data entry of 7 must not reach the bend range.
    EXPECT_EQ(table()[5].bendRange, 2.5f);
    s.midi(s.now() + 1, {0xB5, 101, 0}); // both halves of RPN 0 again
    s.midi(s.now() + 1, {0xB5, 6, 7});
    s.run(16);
    // The coarse value replaces the whole semitones and leaves the fraction, so 2.5 becomes 7.5.
    EXPECT_EQ(table()[5].bendRange, 7.5f);

    s.midi(s.now() + 1, {0xB9, 0, 0});
    s.midi(s.now() + 1, {0xB0, 0, 0});
    s.midi(s.now() + 1, {0xB9, 0, 5});
    s.run(16);
    ASSERT_EQ(s.cv->banks.size(), 3u);
    // Bank 0 on channel index 9 is reported as 128, while the same bank on channel 0 stays 0 and
    // bank 5 on channel 9 stays 5.
    EXPECT_EQ(s.cv->banks[0], std::make_pair(9, 128));
    EXPECT_EQ(s.cv->banks[1], std::make_pair(0, 0));
    EXPECT_EQ(s.cv->banks[2], std::make_pair(9, 5));
}

// Each message lacks a byte or starts with a data byte. None may start a note, move the bend, or
// be completed with bytes from a neighbouring message.
TEST(NoteSourceMidi, ShortAndStrayMessagesAreIgnored)
{
    Synth s;
    for (auto m :
         {std::vector<uint8_t>{0x90}, std::vector<uint8_t>{0x90, 60}, std::vector<uint8_t>{0x3C, 60, 100},
          std::vector<uint8_t>{0xE0, 0x7F}, std::vector<uint8_t>{0xB0, 64}, std::vector<uint8_t>{0xA0, 60},
          std::vector<uint8_t>{0xF0, 0x7F, 0x00}, std::vector<uint8_t>{0xD0}})
        s.midi(s.now() + 1, m);
    s.run(64);
    EXPECT_EQ(s.heldVoices(), 0);
    EXPECT_EQ(s.cv->channelTable()[0].bend, 0.0f);
}

TEST(NoteSourceMidi, ChannelChangeReleasesVoicesOnlyWhenTheValueChanges)
{
    Synth s;
    auto setChannel = [&](int16_t ch) {
        // An enum value travels as two bytes, hence the int16_t and the size of 2.
        s.cv->AddPinDataEvent(s.now() + 1, M::kChannel, DT_ENUM, &ch, 2);
        s.run(64);
    };
    s.midi(s.now() + 1, {0x90, 60, 100});
    s.run(64);
    const int before = s.cv->channelChanges;
    // The module already listens to all channels, which is -1, so sending it again must not cut
    // the sounding note.
    setChannel(-1); // unchanged
    EXPECT_EQ(s.heldVoices(), 1);
    EXPECT_EQ(s.cv->channelChanges, before);
    setChannel(0);
    // The note came in on channel 0 and the new setting still includes that channel, yet the
    // change itself releases it.
    EXPECT_EQ(s.heldVoices(), 0);
    EXPECT_EQ(s.cv->channelChanges, before + 1);
}

// In mono mode the word is priority * 256 + 4, plus 1 for retrigger, so priority 3 gives 768 + 5.
// Without mono it is just the polyphony mode, and retrigger and priority don't count. A polyphony
// mode of -1 gives 768 whatever the others say.
TEST(NoteSourceMidi, ModeWordFromThePins)
{
    struct Case
    {
        int16_t poly, mono, retrigger, priority;
        int32_t word;
    };
    for (auto c : {Case{0, 0, 0, 3, 0}, Case{2, 0, 1, 3, 2}, Case{1, 1, 0, 2, 2 * 256 + 4},
                   Case{1, 1, 1, 3, 3 * 256 + 5}, Case{-1, 1, 1, 1, 768}})
    {
        ug_midi_to_cv m;
        m.polyphonyMode = c.poly;
        m.monoMode = c.mono;
        m.retrigger = c.retrigger;
        m.monoNotePriority = c.priority;
        EXPECT_EQ(m.VoiceAllocationMode(), c.word) << c.poly << c.mono << c.retrigger;
    }
}

// With both voices taken, the third note can't start at once. Its velocity is stored with the key
// until the stolen voice has faded and been freed, and then it plays without another message.
TEST(NoteSourceVoices, PendingNotePlaysWhenAVoiceIsFreed)
{
    Synth s(1, 1, [](BankLog& m) { m.polyphonyMode = 0; }); // two voices
    s.midi(s.t0 + 1, {0x90, 60, 100});
    s.midi(s.t0 + 2, {0x90, 62, 100});
    s.midi(s.t0 + 3, {0x90, 64, 100}); // steals 60, waits for a voice
    s.run(64);
    // The pending velocity doubles as the waiting mark: 100 while the note waits, 0 once it has
    // been played.
    ASSERT_EQ(s.root->pendingVelocity(64), 100);
    int faded = -1;
    for (int v = 0; v < 2; ++v)
        if (s.root->voice(v)->state == VoiceState::Fading)
            faded = v;
    ASSERT_GE(faded, 0);
    s.run(512); // the stolen voice falls silent and the monitor frees it
    EXPECT_EQ(s.root->pendingVelocity(64), 0);
    const int played = s.voiceOf(64);
    ASSERT_GE(played, 0);
    EXPECT_TRUE(s.root->voice(played)->isHeld());
    // The voice has to sound like one started directly, with the gate up and the pitch of key 64.
    EXPECT_EQ(s.probe(played)->at(GATE, s.now() - 1), 1.0f);
    EXPECT_FLOAT_EQ(s.probe(played)->at(PITCH, s.now() - 1), keyPitch(64));
}

TEST(NoteSourceVoices, SettledVoicesSleepAndClonesReadNoMidi)
{
    Synth s;
    EXPECT_TRUE(s.cv->nextClone != nullptr);
    // Only the prototype listens to MIDI, and the clones get their notes through the voice list. A
    // clone with its own MIDI connection would handle each message a second time.
    for (ug_base* m = s.cv->nextClone; m; m = m->nextClone)
        EXPECT_TRUE(m->plugs[M::kMidiIn]->connections.empty());
    s.midi(s.now() + 1, {0x90, 60, 100});
    s.midi(s.now() + 100, {0x80, 60, 0});
    s.run(1024);
    // After the release and a long enough silence no voice's module may be left in the run list,
    // the prototype's included.
    for (int v = 0; v < s.root->voiceCount(); ++v)
        EXPECT_FALSE(s.voiceCv(v)->inRunList()) << v;
    // MIDI wakes the master again.
    s.midi(s.now() + 1, {0x90, 62, 100});
    s.run(64);
    EXPECT_EQ(s.of(62)->at(GATE, s.now() - 1), 1.0f);
}

} // namespace

// A polyphony mode of -1 hands the choice to the patch manager, so the repeated key is played
// under both modes and the voice number shows which one was followed.
TEST(MidiToCvSteal, OverriddenModeFollowsTheContainersPatchManager)
{
    for (int32_t mode : {0, 1}) // soft steal keeps the key's voice, hard steal takes another
    {
        Synth s(4, 1, [](BankLog& m) { m.polyphonyMode = -1; });
        auto* pm = new DspPatchManager(s.root);
        // The mode is set and the manager attached before the first note, so both notes are
        // allocated under the same rule.
        pm->setVoiceAllocationMode(mode);
        s.root->setPatchManager(pm);
        s.midi(s.t0 + 10, {0x90, 60, 100});
        s.run(200);
        // Read before the second note arrives, because afterwards the search would find whichever
        // voice holds the key then.
        const int first = s.voiceOf(60);
        s.midi(s.t0 + 400, {0x90, 60, 100});
        s.run(400);
        if (mode == 0)
            EXPECT_EQ(s.voiceOf(60), first);
        else
            EXPECT_NE(s.voiceOf(60), first);
    }
}
