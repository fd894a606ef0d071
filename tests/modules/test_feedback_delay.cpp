// Feedback delays: a loop through one sorts and runs, delayed by exactly one
// internal block (audio and MIDI); plug states reach the output half one
// block later; voices pair their clones of the two halves.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qx_vst/engine/graph/qx_exception.h"
#include "qx_vst/modules/synth/ug_feedback_delay.h"
#include "support/test_modules.h"

using namespace qx;
using namespace qx::test;

namespace {

// Plugs are addressed by their index, which is the order of the AddPlug calls in CreateFixedPlugs.
// The output comes first: wire(sum, 2, tap, 0) feeds plug 2 of sum into plug 0 of tap.
void wire(ug_base* from, int out, ug_base* to, int in) { ug_base::Connect(from->plugs[out], to->plugs[in]); }

// 1.0 at one absolute sample, else 0; always streaming.
struct Impulse : TestSource
{
    // Absolute sample time of the single 1.0, counted from the start of the run and not from a
    // block edge.
    int64_t at = 0;
    ug_base* Create() override { return new Impulse(); }
    void open() override
    {
        ug_base::open();
        // The base class opens first, then the routine is chosen and the running state announced
        // at time 0, so that downstream modules treat the output as a stream from the first
        // sample.
        setSubProcess<&Impulse::process_impulse>();
        plugs[0]->TransmitState(0, ST_RUN);
    }
    void process_impulse(int32_t o, int32_t n)
    {
        // o is the place in the buffer and clock the time of the first sample of this call, so
        // buffer index o + i carries time clock + i. Comparing times keeps the impulse in place
        // however the host cuts its calls.
        for (int32_t i = 0; i < n; ++i)
            out[o + i] = clock + i == at ? 1.0f : 0.0f;
    }
};

// out = a + b, always streaming.
struct Sum : ug_base
{
    // Either input pointer may be null; process reads a null input as silence.
    float* a = nullptr;
    float* b = nullptr;
    float* out = nullptr;
    ug_base* Create() override { return new Sum(); }
    void CreateFixedPlugs() override
    {
        AddPlug(DR_IN, DT_FSAMPLE, nullptr, &a);
        AddPlug(DR_IN, DT_FSAMPLE, nullptr, &b);
        AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out);
    }
    void open() override
    {
        ug_base::open();
        setSubProcess<&Sum::process>();
        // Plug 2 is the output, after the two inputs added in CreateFixedPlugs.
        plugs[2]->TransmitState(0, ST_RUN);
    }
    void process(int32_t o, int32_t n)
    {
        for (int32_t i = o; i < o + n; ++i)
            out[i] = (a ? a[i] : 0.0f) + (b ? b[i] : 0.0f);
    }
};

// A per-voice Sum, for polyphonic containers.
struct VoiceSum : Sum
{
    // Without this override Sum's Create would be inherited and return a plain Sum, which has no
    // polyphonic plugs and is not found by a cast to VoiceSum.
    ug_base* Create() override { return new VoiceSum(); }
    void CreateFixedPlugs() override
    {
        // Sum has to add the plugs first, since plugs[0] and plugs[1] do not exist before that.
        Sum::CreateFixedPlugs();
        plugs[0]->flags |= PF_POLYPHONIC_INPUT;
        plugs[1]->flags |= PF_POLYPHONIC_INPUT;
    }
};

// Keeps every sample of its input and the states it was told, with their times.
struct Tap : ug_base
{
    float* in = nullptr;
    // One entry per processed sample. The tests use the index as absolute time, which holds
    // because the tap runs from sample 0 without a gap.
    std::vector<float> samples;
    std::vector<std::pair<int64_t, int32_t>> states;
    ug_base* Create() override { return new Tap(); }
    void CreateFixedPlugs() override { AddPlug(DR_IN, DT_FSAMPLE, nullptr, &in); }
    void open() override
    {
        ug_base::open();
        setSubProcess<&Tap::process>();
    }
    // It records and does nothing else. The routine set in open stays in place when the input
    // turns static, so samples goes on growing and back() shows what the input buffer holds at the
    // end.
    void OnPlugStateChange(int64_t t, UPlug*, int32_t state) override { states.push_back({t, state}); }
    void process(int32_t o, int32_t n)
    {
        for (int32_t i = o; i < o + n; ++i)
            samples.push_back(in ? in[i] : 0.0f);
    }
};

// Passes MIDI straight on and keeps what it saw.
struct MidiThru : ug_base
{
    MidiOutput midiOut;
    // Holds its own copy of the bytes, so an entry stays valid after the event it came from is
    // gone.
    struct Seen
    {
        int64_t time;
        std::vector<uint8_t> bytes;
    };
    std::vector<Seen> seen;
    ug_base* Create() override { return new MidiThru(); }
    void CreateFixedPlugs() override
    {
        AddPlug(DR_IN, DT_MIDI);
        AddPlug(DR_OUT, DT_MIDI, &midiOut);
    }
    void open() override
    {
        ug_base::open();
        // There is no audio routine to run; all the work is done in HandleEvent.
        setIdle();
    }
    void HandleEvent(EngineEvent* e) override
    {
        // Events of other types still need the base class, so they are handed on unchanged.
        if (e->type != UET_EVENT_MIDI)
        {
            ug_base::HandleEvent(e);
            return;
        }
        const uint8_t* p = e->payload();
        // parm2 is the length of the payload in bytes. The copy and the transmission both use
        // clock, so this module adds no time of its own and a loop through it is as long as the
        // delay alone.
        seen.push_back({clock, std::vector<uint8_t>(p, p + e->parm2)});
        midiOut.TransmitMidi(clock, p, e->parm2);
    }
};

// Either pointer is null when AddFeedbackDelay stopped early, so each test asserts both before
// using them.
template <class In, class Out> struct Halves
{
    In* in = nullptr;
    Out* out = nullptr;
};

// A Graph at any sample rate.
struct GraphAt : Scene
{
    GraphAt(int32_t hostBlock, float rate) : Scene(hostBlock, rate) {}
    template <class T> T* add() { return Scene::add<T>(-1); }
    // Returns null for an id that InternalModules does not know. The plugs are created here, well
    // before start, because wire indexes them while the graph is still being put together.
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
        // FinishBuild comes after all wiring and before the run. It is also the step that throws
        // when the connections form a loop.
        root->FinishBuild();
        Scene::start();
    }
};

// Both halves in the graph's root, paired as the document does it.
template <class In, class Out, class G> Halves<In, Out> AddFeedbackDelay(G& g, const wchar_t* id)
{
    // G can be any graph type with make, master and root, so both Graph and GraphAt fit.
    Halves<In, Out> h;
    h.in = dynamic_cast<In*>(g.make(id));
    // A cast of null gives null, so this one check covers an unknown id as well as a module of
    // another type.
    if (!h.in)
        return h;
    h.out = dynamic_cast<Out*>(h.in->CreateOutputHalf());
    if (!h.out)
        return h;
    // The output half comes from CreateOutputHalf and not from make, so it gets the same setup by
    // hand: master, place in the root, plugs, buffers. Pairing comes last, when both halves have
    // their plugs.
    h.out->master = &g.master;
    g.root->AddModule(h.out);
    h.out->CreateFixedPlugs();
    h.out->CreateAudioBuffers();
    EXPECT_TRUE(h.in->PairWith(h.out));
    return h;
}

template <class G> auto AddAudioDelay(G& g)
{
    // The id and the two types have to agree. A mismatch makes the cast fail and returns null
    // halves.
    return AddFeedbackDelay<ug_feedback_delay, ug_feedback_delay_out>(g, L"Feedback Delay");
}
template <class G> auto AddMidiDelay(G& g)
{
    return AddFeedbackDelay<ug_feedback_delay_midi, ug_feedback_delay_midi_out>(g, L"Feedback Delay - MIDI");
}

struct LoopCase
{
    // Becomes part of the test's name, where gtest accepts letters, digits and underscores, so no
    // spaces here.
    const char* name;
    int32_t hostBlock;
    int64_t impulseAt;
    std::vector<int32_t> chunks; // host calls, repeated until enough samples ran
};

class FeedbackLoop : public ::testing::TestWithParam<LoopCase>
{
};

} // namespace

// impulse -> sum -> delay in; delay out -> sum: the impulse comes round once per block.
TEST_P(FeedbackLoop, DelaysByExactlyOneInternalBlock)
{
    const LoopCase& c = GetParam();
    Graph g(c.hostBlock);
    auto* imp = g.add<Impulse>();
    imp->at = c.impulseAt;
    auto* sum = g.add<Sum>();
    auto fb = AddAudioDelay(g);
    ASSERT_TRUE(fb.in && fb.out);
    auto* tap = g.add<Tap>();
    wire(imp, 0, sum, 0);
    wire(sum, 2, fb.in, ug_feedback_delay::PN_IN);
    wire(fb.in, ug_feedback_delay::PN_OUT, sum, 1); // lands on the output half
    wire(sum, 2, tap, 0);

    // The connection was asked for on the input half but is held by the output half. That leaves
    // no path from one half to the other in the graph, which is why it can be sorted at all.
    EXPECT_TRUE(fb.in->plugs[ug_feedback_delay::PN_OUT]->connections.empty());
    ASSERT_EQ(fb.out->plugs[ug_feedback_delay::PN_OUT]->connections.size(), 1u);
    g.start();
    // The module nearer the source has the higher sortOrder. Sound goes from the output half
    // through sum to the input half, so the orders must fall in that direction.
    EXPECT_GT(fb.out->sortOrder, sum->sortOrder);
    EXPECT_GT(sum->sortOrder, fb.in->sortOrder);

    const int64_t B = g.master.getBlockSize();
    // Long enough for the impulse and five repeats, with 3 samples after the last. With impulseAt
    // 10 and B 64 this is 333, and the ones are expected at 10, 74, 138, 202, 266 and 330.
    const int64_t total = c.impulseAt + 5 * B + 3;
    for (size_t k = 0; (int64_t)tap->samples.size() < total; ++k)
        g.master.Run(c.chunks[k % c.chunks.size()]);
    for (int64_t s = 0; s < total; ++s)
    {
        // The first condition is needed because a negative remainder can also be 0: with impulseAt
        // 100 and B 64, sample 36 gives -64 % 64 == 0 and would be taken for a hit.
        const bool hit = s >= c.impulseAt && (s - c.impulseAt) % B == 0;
        // Exact comparison is right here, since the loop adds nothing but zeros and ones.
        ASSERT_EQ(tap->samples[s], hit ? 1.0f : 0.0f) << "sample " << s << ", block " << B;
    }
}

// The cases move the impulse against the block edge: 63 is the last sample of the first block of
// 64, 100 lies in the second block. The uneven chunks make host calls start and end inside a
// block, which must not change the delay.
INSTANTIATE_TEST_SUITE_P(HostCuts, FeedbackLoop,
                         ::testing::Values(LoopCase{"WholeBlocks", 64, 10, {64}},
                                           LoopCase{"ImpulseOnABlockEdge", 64, 63, {64}},
                                           LoopCase{"UnevenHostCalls", 64, 100, {50, 37, 1, 90}},
                                           LoopCase{"Block96", 96, 5, {96, 13}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FeedbackDelay, TheSameLoopWithoutItIsRefused)
{
    Graph g(64);
    auto* sum = g.add<Sum>();
    auto* gain = g.add<TestGain>();
    wire(sum, 2, gain, 0);
    wire(gain, 1, sum, 1);
    try
    {
        // Building is enough; the graph is never started. An exception of another type is not
        // caught here and fails the test through gtest.
        g.root->FinishBuild();
        FAIL() << "loop accepted";
    }
    catch (const QxException& e)
    {
        EXPECT_EQ(e.code, QxException::FeedbackLoop);
    }
}

TEST(FeedbackDelay, StaticStatesReachTheOutputOneBlockLaterAndRepeatsAreDropped)
{
    Graph g(64);
    auto* src = g.add<TestSource>();
    // A source that is not running announces ST_STATIC in place of ST_RUN.
    src->running = false;
    src->value = 0.3f;
    auto fb = AddAudioDelay(g);
    ASSERT_TRUE(fb.in && fb.out);
    auto* tap = g.add<Tap>();
    wire(src, 0, fb.in, ug_feedback_delay::PN_IN);
    wire(fb.in, ug_feedback_delay::PN_OUT, tap, 0);
    g.start();
    const int64_t B = g.master.getBlockSize();

    g.master.Run(2 * (int32_t)B);
    // The output half's own static state at open, then the input's one block later.
    ASSERT_EQ(tap->states, (std::vector<std::pair<int64_t, int32_t>>{{0, ST_STATIC}, {B, ST_STATIC}}));
    EXPECT_FLOAT_EQ(tap->samples.back(), 0.3f);

    // The offsets 5, 7 and 3 put each change inside a block, so a state that was moved to a block
    // edge would show up as a wrong time.
    const int64_t t1 = g.master.getSampleClock() + 5;
    src->Restart(t1); // the same static value again: not announced
    g.master.Run(2 * (int32_t)B);
    EXPECT_EQ(tap->states.size(), 2u);

    src->value = 0.7f;
    const int64_t t2 = g.master.getSampleClock() + 7;
    src->Restart(t2);
    g.master.Run(3 * (int32_t)B);
    ASSERT_EQ(tap->states.size(), 3u);
    // With B 64 the clock stands at 256 here, so the change is made at 263 and must arrive at 327.
    // Three blocks are run so that the new value also has time to fill the buffer.
    EXPECT_EQ(tap->states[2], (std::pair<int64_t, int32_t>{t2 + B, ST_STATIC}));
    EXPECT_FLOAT_EQ(tap->samples.back(), 0.7f); // the final value stays in the buffer

    src->running = true;
    const int64_t t3 = g.master.getSampleClock() + 3;
    src->Restart(t3);
    g.master.Run(2 * (int32_t)B);
    ASSERT_EQ(tap->states.size(), 4u);
    // A change from static to running is passed on with the same delay as a change of value.
    EXPECT_EQ(tap->states[3], (std::pair<int64_t, int32_t>{t3 + B, ST_RUN}));
}

TEST(FeedbackDelay, DelayTimeOutReadsTheBlockInMillisecondsPerVolt)
{
    struct Case
    {
        int32_t block;
        float rate;
        // A tenth of the block's length in milliseconds: 96 / 44100 s is 2.177 ms, read as 0.2177.
        // The cases vary the block at one rate and the rate at one block, so both parts of the
        // quotient are covered.
        float expected;
    };
    for (const Case& c :
         {Case{96, 44100.0f, 0.2177f}, Case{64, 44100.0f, 0.1451f}, Case{64, 48000.0f, 0.1333f}})
    {
        SCOPED_TRACE(c.block);
        GraphAt g(c.block, c.rate);
        auto fb = AddAudioDelay(g);
        ASSERT_TRUE(fb.in && fb.out);
        auto* tap = g.add<Tap>();
        wire(fb.in, ug_feedback_delay::PN_DELAY_TIME, tap, 0);
        g.start();
        g.master.Run(c.block);
        ASSERT_EQ(tap->samples.size(), (size_t)c.block);
        EXPECT_NEAR(tap->samples.back(), c.expected, 1e-4);
        g.master.Run(4 * c.block);
        // The buffer must keep its value while the module sleeps, hence the second look at the tap
        // after four more blocks.
        EXPECT_FALSE(fb.out->inRunList()); // written once, then asleep
        EXPECT_NEAR(tap->samples.back(), c.expected, 1e-4);
    }
}

TEST(FeedbackDelayMidi, ALoopRepeatsTheBytesOncePerBlock)
{
    Graph g(64);
    auto* thru = g.add<MidiThru>();
    auto fb = AddMidiDelay(g);
    ASSERT_TRUE(fb.in && fb.out);
    wire(thru, 1, fb.in, ug_feedback_delay_midi::PN_MIDI_IN);
    wire(fb.in, ug_feedback_delay_midi::PN_MIDI_OUT, thru, 0); // lands on the output half
    g.start();
    EXPECT_GT(fb.out->sortOrder, thru->sortOrder);
    EXPECT_GT(thru->sortOrder, fb.in->sortOrder);
    const int64_t B = g.master.getBlockSize();

    // The two messages differ in length, 3 and 7 bytes, so a delay that kept a fixed size or mixed
    // up the lengths would fail on the bytes.
    const std::vector<uint8_t> note{0x93, 60, 100};
    const std::vector<uint8_t> sysex{0xF0, 0x7D, 1, 2, 3, 4, 0xF7};
    // Both events go straight to the thru's input plug 0, at samples 10 and 20. It plays the part
    // of the source as well as of a module in the loop.
    thru->AddPinDataEvent(10, 0, DT_MIDI, note.data(), (int32_t)note.size());
    thru->AddPinDataEvent(20, 0, DT_MIDI, sysex.data(), (int32_t)sysex.size());
    for (int i = 0; i < 7; ++i)
        g.master.Run(50); // host calls that do not match the block

    std::vector<std::pair<int64_t, std::vector<uint8_t>>> expected;
    // Seven calls of 50 samples end at 350, so later repeats are not expected. With B 64, k runs
    // from 0 to 5, the last pair falls at 330 and 340, and 12 messages are seen in time order.
    for (int64_t k = 0; 10 + k * B < 350; ++k)
    {
        expected.push_back({10 + k * B, note});
        if (20 + k * B < 350)
            expected.push_back({20 + k * B, sysex});
    }
    ASSERT_EQ(thru->seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(thru->seen[i].time, expected[i].first) << i;
        EXPECT_EQ(thru->seen[i].bytes, expected[i].second) << i;
    }
}

TEST(FeedbackDelay, EachVoicePairsItsOwnClonesOfTheTwoHalves)
{
    struct NoteSource : TestSource
    {
        NoteSource()
        {
            // Set in the constructor so that each instance made through Create carries the same
            // flags as the first.
            flags |= UGF_VOICE_CONTROLLER | UGF_POLYPHONIC | UGF_FULL_VOICE_SET | UGF_NEVER_SUSPEND |
                     UGF_VOICE_MUTE_DEFAULT_ON;
        }
        ug_base* Create() override { return new NoteSource(); }
    };
    Graph g(64);
    auto* note = g.add<NoteSource>();
    auto* sum = g.add<VoiceSum>();
    auto fb = AddAudioDelay(g);
    ASSERT_TRUE(fb.in && fb.out);
    wire(note, 0, sum, 0);
    wire(sum, 2, fb.in, ug_feedback_delay::PN_IN);
    wire(fb.in, ug_feedback_delay::PN_OUT, sum, 1);
    g.root->setPolyphony(4);
    // Without reserve voices the count checked below is exactly the polyphony of 4.
    g.root->setReserveVoices(0);
    g.start();
    // The test sets this flag on neither half. Both must get it while the graph is built, or they
    // would not be cloned for each voice.
    ASSERT_TRUE(fb.in->flags & UGF_POLYPHONIC);
    ASSERT_TRUE(fb.out->flags & UGF_POLYPHONIC);
    ASSERT_EQ(g.root->voiceCount(), 4);
    std::vector<VoiceSum*> sums;
    for (int v = 0; v < 4; ++v)
    {
        ug_feedback_delay* in = nullptr;
        ug_feedback_delay_out* out = nullptr;
        for (ug_base* m : g.root->voice(v)->modules)
        {
            if (auto* x = dynamic_cast<ug_feedback_delay*>(m))
                in = x;
            if (auto* x = dynamic_cast<ug_feedback_delay_out*>(m))
                out = x;
            if (auto* x = dynamic_cast<VoiceSum*>(m))
                sums.push_back(x);
        }
        ASSERT_TRUE(in && out) << "voice " << v;
        // A clone still pointing at a half in another voice would mix the voices' loops, so the
        // pointers are checked in both directions.
        EXPECT_EQ(in->partner, out) << "voice " << v;
        EXPECT_EQ(out->partner, in) << "voice " << v;
    }
    ASSERT_EQ(sums.size(), 4u);
    g.master.Run(256);
    // Each voice's loop adds its own 0.5 once per block: 4 blocks give 2.0.
    for (VoiceSum* s : sums)
        EXPECT_FLOAT_EQ(s->out[0], 4 * note->value);
}

// Whichever half a voice clones first, the second completes the pair; a
// shared partner is paired with the clone directly. Both kinds of pair.
template <class In, class Out> void CheckClonePairing(const wchar_t* id)
{
    for (bool outFirst : {false, true})
        for (bool sharedPartner : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "outFirst " << outFirst << " shared " << sharedPartner);
            Graph g(64);
            auto h = AddFeedbackDelay<In, Out>(g, id);
            ASSERT_TRUE(h.in && h.out);
            // No build runs here to spread the polyphony, so the flags are set by hand. An output
            // half left without the flag stands for one that all voices share.
            h.in->flags |= UGF_POLYPHONIC;
            if (!sharedPartner)
                h.out->flags |= UGF_POLYPHONIC;
            // Both clones are made with the same map; it is the link through which the second
            // clone can find the first.
            CloneMap map;
            // A shared output half is not cloned, so the input half is cloned whatever outFirst
            // says.
            ug_base* first = outFirst && !sharedPartner ? h.out->CloneAndRecord(g.root, map)
                                                        : h.in->CloneAndRecord(g.root, map);
            g.root->AddModule(first);
            if (sharedPartner)
            {
                auto* c = dynamic_cast<In*>(first);
                ASSERT_TRUE(c);
                // The shared half now points at the clone and no longer at the prototype h.in, so
                // the prototypes' pairing is not checked in this branch.
                EXPECT_EQ(c->partner, h.out);
                EXPECT_EQ(h.out->partner, c);
                continue;
            }
            ug_base* second =
                outFirst ? h.in->CloneAndRecord(g.root, map) : h.out->CloneAndRecord(g.root, map);
            g.root->AddModule(second);
            // The order of cloning is undone here, so that the checks below read the same for both
            // orders.
            auto* cin = dynamic_cast<In*>(outFirst ? second : first);
            auto* cout = dynamic_cast<Out*>(outFirst ? first : second);
            ASSERT_TRUE(cin && cout);
            EXPECT_EQ(cin->partner, cout);
            EXPECT_EQ(cout->partner, cin);
            EXPECT_EQ(h.in->partner, h.out); // the prototypes keep each other
            EXPECT_EQ(h.out->partner, h.in);
        }
}

TEST(FeedbackDelay, ClonesPairInEitherOrder)
{
    CheckClonePairing<ug_feedback_delay, ug_feedback_delay_out>(L"Feedback Delay");
    CheckClonePairing<ug_feedback_delay_midi, ug_feedback_delay_midi_out>(L"Feedback Delay - MIDI");
}
