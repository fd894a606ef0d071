// Container graphs: sort order, feedback refusal, adders on shared inputs,
// defaults, polyphony marking with voice mutes and per-voice clones.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qx_vst/engine/graph/qx_exception.h"
#include "qx_vst/modules/synth/ug_adder2.h"
#include "modules/synth_fixture.h"
#include "support/test_modules.h"

using namespace qx;
using namespace qx::test;

namespace {

// Two audio inputs into one output (a + b).
struct Mixer2 : TestGain
{
    float* in2 = nullptr;
    ug_base* Create() override { return new Mixer2(); }
    void CreateFixedPlugs() override
    {
        // The base call comes first so that the inherited plugs keep their indices. The new input
        // follows them at index 3, which the sort tests use for the second input.
        TestGain::CreateFixedPlugs();
        AddPlug(DR_IN, DT_FSAMPLE, nullptr, &in2);
    }
};

// A voice controller streaming a constant, as a note source would.
struct NoteSource : TestSource
{
    NoteSource()
    {
        flags |= UGF_VOICE_CONTROLLER | UGF_POLYPHONIC | UGF_FULL_VOICE_SET | UGF_NEVER_SUSPEND |
                 UGF_VOICE_MUTE_DEFAULT_ON;
    }
    // Create must give the derived type: the splitter test casts each voice's controller to
    // NoteSource without a check.
    ug_base* Create() override { return new NoteSource(); }
};

// A per-voice module whose input passes polyphony.
struct VoiceGain : TestGain
{
    ug_base* Create() override { return new VoiceGain(); }
    void CreateFixedPlugs() override
    {
        TestGain::CreateFixedPlugs();
        plugs[0]->flags |= PF_POLYPHONIC_INPUT;
    }
};


// Joins plug number out of one module to plug number in of another. The numbers are positions in
// plugs and are not checked, so they must match the order in which the modules add their plugs.
void wire(ug_base* from, int out, ug_base* to, int in) { ug_base::Connect(from->plugs[out], to->plugs[in]); }

} // namespace

TEST(ContainerGraph, ChainSortsFromItsEnd)
{
    Graph g;
    auto* a = g.add<TestGain>();
    auto* b = g.add<TestGain>();
    auto* c = g.add<TestGain>();
    wire(a, 1, b, 0);
    wire(b, 1, c, 0);
    g.root->CalcSortOrders();
    // The last module gets 0 and each step towards the source adds 4, so sources carry the higher
    // numbers: c 0, b 4, a 8.
    EXPECT_EQ(c->sortOrder, 0);
    EXPECT_EQ(b->sortOrder, 4);
    EXPECT_EQ(a->sortOrder, 8);
}

TEST(ContainerGraph, AutomatorsSortWellBeforeWhatTheyFeed)
{
    {
        Graph g; // the automator is ordered as a pending source: receivers' max + 204
        auto* a = g.add<TestGain>();
        auto* b = g.add<TestGain>();
        a->flags |= UGF_AUTOMATOR;
        wire(a, 1, b, 0);
        g.root->CalcSortOrders();
        EXPECT_EQ(b->sortOrder, 0);
        EXPECT_EQ(a->sortOrder, 204);
    }
    {
        Graph g; // the automator is the start of its pass: receivers' max + 201
        auto* sink = g.add<TestGain>();
        auto* a = g.add<TestGain>();
        auto* b = g.add<Mixer2>();
        a->flags |= UGF_AUTOMATOR;
        wire(sink, 1, b, 0);
        g.root->CalcSortOrders(); // sorts sink -> b first
        ASSERT_EQ(b->sortOrder, 0);
        ug_base::Connect(a->plugs[1], b->plugs[3]); // into b's second input
        // Setting -1 makes a count as unsorted again, so that the second call handles it while b
        // keeps its 0 from the first. a then comes out at 0 + 201.
        a->sortOrder = -1;
        g.root->CalcSortOrders();
        EXPECT_EQ(a->sortOrder, 201);
    }
}

TEST(ContainerGraph, FeedbackLoopIsRefusedWithItsPath)
{
    // Each module has a type of its own, so the expected text can tell the three apart and follow
    // the path in signal order.
    struct LoopA : TestGain
    {
        ug_base* Create() override { return new LoopA(); }
    };
    struct LoopB : LoopA
    {
        ug_base* Create() override { return new LoopB(); }
    };
    struct LoopC : LoopA
    {
        ug_base* Create() override { return new LoopC(); }
    };
    Graph g;
    auto* a = g.add<LoopA>();
    auto* b = g.add<LoopB>();
    auto* c = g.add<LoopC>();
    a->handle = 1;
    b->handle = 2;
    c->handle = 3;
    wire(a, 1, b, 0);
    wire(b, 1, c, 0);
    // This wire closes the ring. Connecting is outside the try block, so the exception must come
    // from the sort and not from the wiring.
    wire(c, 1, a, 0);
    try
    {
        g.root->CalcSortOrders();
        FAIL() << "loop accepted";
    }
    catch (const QxException& e)
    {
        EXPECT_EQ(e.code, 1);
        EXPECT_EQ(e.text, L"LoopA->LoopB->LoopC");
        // The handles run against the signal, from c back to a, while the text runs with it.
        EXPECT_EQ(e.handles, (std::vector<int32_t>{3, 2, 1}));
    }
}

TEST(ContainerGraph, SelfLoopIsRefusedAndADiamondAccepted)
{
    {
        Graph g;
        auto* a = g.add<TestGain>();
        wire(a, 1, a, 0);
        EXPECT_THROW(g.root->CalcSortOrders(), QxException);
    }
    {
        Graph g;
        auto* a = g.add<TestGain>();
        auto* b = g.add<TestGain>();
        auto* c = g.add<TestGain>();
        // a reaches d along two paths, and meeting d a second time through c must not be taken for
        // a loop. b and c go into separate inputs, 0 and 3, so no adder comes between them and d.
        auto* d = g.add<Mixer2>();
        wire(a, 1, b, 0);
        wire(a, 1, c, 0);
        wire(b, 1, d, 0);
        wire(c, 1, d, 3);
        EXPECT_NO_THROW(g.root->CalcSortOrders());
        EXPECT_GT(a->sortOrder, b->sortOrder);
        EXPECT_GT(a->sortOrder, c->sortOrder);
        EXPECT_GT(b->sortOrder, d->sortOrder);
        EXPECT_GT(c->sortOrder, d->sortOrder);
    }
}

TEST(ContainerGraph, DeepChainSortsWithoutRecursion)
{
    Graph g;
    std::vector<TestGain*> chain;
    // A sort that called itself for each module would nest 10,000 calls deep here. The first
    // module has 9,999 steps below it, hence 4 * 9999 = 39996.
    for (int i = 0; i < 10000; ++i)
    {
        chain.push_back(g.add<TestGain>());
        if (i > 0)
            wire(chain[i - 1], 1, chain[i], 0);
    }
    g.root->CalcSortOrders();
    EXPECT_EQ(chain.back()->sortOrder, 0);
    EXPECT_EQ(chain.front()->sortOrder, 4 * 9999);
}

TEST(ContainerGraph, SeveralSourcesIntoOneInputShareOneAdder)
{
    Graph g;
    auto* s1 = g.add<TestSource>();
    auto* s2 = g.add<TestSource>();
    auto* s3 = g.add<TestSource>();
    auto* dst = g.add<TestGain>();
    s1->value = 0.1f;
    s2->value = 0.2f;
    s3->value = 0.4f;
    wire(s1, 0, dst, 0);
    wire(s2, 0, dst, 0);
    wire(s3, 0, dst, 0);
    // The adder is looked up before g.start(), as it is the wiring that creates it. 0.1, 0.2 and
    // 0.4 sum to 0.7, compared with a tolerance because float addition rounds.
    std::vector<ug_adder2*> adders;
    for (ug_base* m : g.root->getModules())
        if (auto* a = dynamic_cast<ug_adder2*>(m))
            adders.push_back(a);
    ASSERT_EQ(adders.size(), 1u);
    EXPECT_EQ(adders[0]->plugs.size(), 4u); // out + three inputs
    g.start();
    g.master.Run(128);
    EXPECT_NEAR(dst->out[0], 0.7f, 1e-6);
    EXPECT_NEAR(dst->out[127], 0.7f, 1e-6);
}

TEST(Adder, StaticAndStreamingInputs)
{
    struct Seer : TestGain
    {
        std::vector<int32_t> states;
        ug_base* Create() override { return new Seer(); }
        void OnPlugStateChange(int64_t t, UPlug* p, int32_t s) override
        {
            if (p == plugs[0])
                states.push_back(s);
            TestGain::OnPlugStateChange(t, p, s);
        }
    };
    {
        // 2 V and 3 V from outputs that never announce a state (ST_STOP): a static 5 V.
        struct Silent : ug_base
        {
            ug_base* Create() override { return new Silent(); }
            void CreateFixedPlugs() override { AddPlug(DR_OUT, DT_FSAMPLE); }
        };
        Graph g;
        auto* a = g.add<Silent>();
        auto* b = g.add<Silent>();
        auto* dst = g.add<Seer>();
        a->plugs[0]->ParseValue("2");
        b->plugs[0]->ParseValue("3");
        wire(a, 0, dst, 0);
        wire(b, 0, dst, 0);
        ug_base* adder = dst->plugs[0]->connections.front()->from->owner;
        g.start();
        // Silent sends no state changes of its own, so the test makes this call by hand. plugs[0]
        // is the adder's output, so plugs[1] is its first input.
        adder->OnPlugStateChange(0, adder->plugs[1], ST_STOP);
        g.master.Run(128);
        EXPECT_NEAR(dst->in[5], 0.5f, 1e-6);
        ASSERT_FALSE(dst->states.empty());
        EXPECT_EQ(dst->states.back(), ST_STATIC);
    }
    {
        // +1 V and -1 V beside a streaming input: the stream passes bit-identical.
        Graph g;
        auto* plus = g.add<TestSource>();
        auto* minus = g.add<TestSource>();
        auto* ramp = g.add<TestSource>();
        auto* dst = g.add<TestGain>();
        // The two static values cancel exactly, so the static sum is 0 and adding it changes no
        // sample. Adding 0.1 and -0.1 to the stream one after the other could round, which the
        // exact ASSERT_EQ would catch.
        plus->running = minus->running = false;
        plus->value = 0.1f;
        minus->value = -0.1f;
        ramp->ramp = true;
        ramp->rampPos = 0.3f;
        wire(plus, 0, dst, 0);
        wire(ramp, 0, dst, 0);
        wire(minus, 0, dst, 0);
        g.start();
        g.master.Run(128);
        g.master.Run(128);
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ(dst->in[i], ramp->out[i]) << i;
    }
}

TEST(Adder, AStreamThatStopsJoinsTheStaticSum)
{
    Graph g;
    auto* a = g.add<TestSource>();
    auto* b = g.add<TestSource>();
    auto* c = g.add<TestSource>();
    auto* dst = g.add<TestGain>();
    a->value = 0.1f;
    b->value = 0.2f;
    c->value = 0.4f;
    wire(a, 0, dst, 0);
    wire(b, 0, dst, 0);
    wire(c, 0, dst, 0);
    g.start();
    g.master.Run(128);
    c->running = false;
    // With the clock at 128 this falls on sample 138, inside the next block. c keeps its value of
    // 0.4 as it turns static, so the sum must be 0.7 both at the end of that block and at the
    // start of the next.
    c->Restart(g.master.getSampleClock() + 10); // c goes static at offset 10
    g.master.Run(128);
    EXPECT_TRUE(dst->plugs[0]->state == ST_RUN || dst->plugs[0]->state == ST_STOP);
    EXPECT_NEAR(dst->out[127], 0.7f, 1e-6);
    g.master.Run(128);
    EXPECT_NEAR(dst->out[0], 0.7f, 1e-6);
}

TEST(Adder, ManyStreamsAddInOneOrderWithAndWithoutAStaticInput)
{
    // 1, 2, 9, 17 and 19 streams (several passes of the sum, and part ones),
    // with and without a static 0.1 V beside them, in slices of odd lengths.
    // Magnitudes far apart, so that another order of adding rounds another
    // way: the sum is the first streaming input (plus the static value), then
    // the others from the last to the second, as the inputs were always added.
    for (int streams : {1, 2, 9, 17, 19})
        for (bool withStatic : {false, true})
        {
            if (streams == 1 && !withStatic)
                continue; // one wire alone has no adder
            SCOPED_TRACE(std::to_string(streams) + (withStatic ? " streams and a static input" : " streams"));
            SynthGraph g;
            auto* tap = g.add<Tap>();
            std::vector<Player*> players;
            for (int k = 0; k < streams; ++k)
            {
                std::vector<float> samples;
                // 600 samples are more than the 333 that the slices below add up to, so no player
                // reaches its end.
                for (int i = 0; i < 600; ++i)
                    samples.push_back((k % 3 == 0   ? 1e6f
                                       : k % 3 == 1 ? 1.0f
                                                    : 1e-6f) *
                                      std::sin(0.1f * (float)(i + 1) * (float)(k + 1)));
                players.push_back(g.player(tap, 0, samples));
            }
            if (withStatic)
                g.constant(tap, 0, 0.1f);
            g.start();
            for (int32_t n : {7, 1, 128, 3, 64, 125, 5})
                g.master.Run(n);
            // The players in the adder's input order.
            ug_adder2* adder = nullptr;
            for (ug_base* m : g.root->getModules())
                if (auto* a = dynamic_cast<ug_adder2*>(m))
                    adder = a;
            ASSERT_NE(adder, nullptr);
            // lastStreaming is the index of the last stream, not a count: 17 streams give 16.
            ASSERT_EQ(adder->lastStreaming, streams - 1);
            // Matches the adder's buffer pointers to the players' outputs, so the expected sum
            // follows the adder's own input order and not the order of wiring. The size check
            // fails if a stream was not found.
            std::vector<const Player*> inOrder;
            for (int j = 0; j < streams; ++j)
                for (const Player* p : players)
                    if (p->out == adder->streaming[(size_t)j])
                        inOrder.push_back(p);
            ASSERT_EQ(inOrder.size(), (size_t)streams);
            const size_t total = tap->heard.size();
            ASSERT_EQ(total, (size_t)333);
            for (size_t i = 0; i < total; ++i)
            {
                // For three streams and a static input the order is s0 + 0.1 + s2 + s1. The sum is
                // kept in a float and built in the adder's order, so the comparison can be exact.
                float expected = inOrder[0]->samples[i];
                if (withStatic)
                    expected += 0.1f;
                for (int k = streams - 1; k >= 1; --k)
                    expected += inOrder[(size_t)k]->samples[i];
                ASSERT_EQ(tap->heard[i], expected) << "sample " << i;
            }
        }
}

TEST(Defaults, UnconnectedInputGetsItsDefaultAtTimeZero)
{
    struct Seer : TestGain
    {
        std::vector<std::pair<int64_t, int32_t>> states;
        ug_base* Create() override { return new Seer(); }
        void OnPlugStateChange(int64_t t, UPlug* p, int32_t s) override
        {
            if (p == plugs[0])
                states.push_back({t, s});
            TestGain::OnPlugStateChange(t, p, s);
        }
    };
    Graph g;
    auto* m = g.add<Seer>();
    m->plugs[0]->SetDefaultFromText("7");
    ug_base* setter = g.root->getDefaultSetter();
    EXPECT_EQ(g.root->getDefaultSetter(), setter);
    // 6 replaces 7 on the same driver, so the setter still has one plug and the input reads 0.6.
    // The driver must also stay invisible: isConnected() is false although a value arrives.
    m->plugs[0]->SetDefaultFromText("6"); // reuses the hidden driver
    EXPECT_EQ(setter->plugs.size(), 1u);
    EXPECT_FALSE(m->plugs[0]->isConnected());
    g.start();
    g.master.Run(128);
    for (int i = 0; i < 128; ++i)
        ASSERT_NEAR(m->in[i], 0.6f, 1e-6);
    ASSERT_EQ(m->states.size(), 1u);
    EXPECT_EQ(m->states[0], (std::pair<int64_t, int32_t>{0, ST_STATIC}));
    g.master.Run(256);
    EXPECT_FALSE(setter->inRunList()); // the setter sleeps once its values are out
}

TEST(Polyphony, PerVoiceSignalsMeetASharedModuleThroughMutesAndOneAdder)
{
    Graph g;
    auto* note = g.add<NoteSource>();
    auto* osc = g.add<VoiceGain>();
    auto* filter = g.add<SharedGain>(); // its input does not pass polyphony: shared
    wire(note, 0, osc, 0);
    wire(osc, 1, filter, 0);
    // Set before g.start(), which needs both numbers to build the voices: 8 voices and none in
    // reserve make the count of 8 checked below.
    g.root->setPolyphony(8);
    g.root->setReserveVoices(0);
    g.start();

    EXPECT_TRUE(osc->flags & UGF_POLYPHONIC);
    EXPECT_FALSE(filter->flags & UGF_POLYPHONIC);
    ASSERT_EQ(g.root->voiceCount(), 8);
    int mutes = 0;
    ug_adder2* adder = nullptr;
    for (ug_base* m : g.root->getModules())
    {
        if (m->flags & UGF_VOICE_MUTE)
            ++mutes;
        // Adders inside a voice carry UGF_POLYPHONIC and are skipped, which leaves the shared one
        // that collects the voices: an output plus 8 inputs, 9 plugs.
        if (auto* a = dynamic_cast<ug_adder2*>(m); a && !(a->flags & UGF_POLYPHONIC))
            adder = a; // not a voice's monitor
    }
    EXPECT_EQ(mutes, 8);
    ASSERT_NE(adder, nullptr);
    EXPECT_EQ(adder->plugs.size(), 9u); // one input per voice
    EXPECT_FALSE(adder->flags & UGF_POLYPHONIC);
    for (int v = 1; v < 8; ++v)
        EXPECT_EQ(g.root->voice(v)->modules.size(), 4u); // controller, osc, mute, monitor

    g.master.Run(128);
    EXPECT_EQ(filter->out[100], 0.0f) << "free voices reach no shared module";
    // Three overlapping notes on different keys take three voices, so the shared filter must see
    // three times one voice's value. The other five stay muted and add nothing.
    for (int key = 60; key < 63; ++key)
        g.root->NoteOn(g.master.getSampleClock(), key, 100, VM_OVERLAP);
    g.master.Run(128);
    g.master.Run(128);
    EXPECT_NEAR(filter->out[100], 3 * note->value, 1e-5); // each sounding voice reaches the filter
}

TEST(Polyphony, ReachingAnotherNoteSourceIsRefused)
{
    Graph g;
    auto* first = g.add<NoteSource>();
    auto* osc = g.add<VoiceGain>();
    auto* second = g.add<NoteSource>();
    // Still a voice controller, but no longer polyphonic itself, so the refusal must come from
    // osc's per-voice signal reaching it.
    second->flags &= ~(uint32_t)UGF_POLYPHONIC;
    ug_base::Connect(first->plugs[0], osc->plugs[0]);
    // The per-voice signal goes into the second note source through a plain input.
    auto* in = second->AddPlug(DR_IN, DT_FSAMPLE);
    ug_base::Connect(osc->plugs[1], in);
    try
    {
        g.root->FinishBuild();
        FAIL() << "polyphony into a note source accepted";
    }
    catch (const QxException& e)
    {
        EXPECT_EQ(e.code, 3);
        // The exception names osc, the module whose signal arrives, and not the note source that
        // it reaches.
        EXPECT_EQ(e.module, osc);
    }
}

TEST(ContainerGraph, EmptyGraphRunsSilently)
{
    Graph g;
    g.start();
    g.master.Run(512);
    g.master.Run(0);
    EXPECT_EQ(g.master.getSampleClock(), 512);
}

TEST(Polyphony, AVoiceSplitterPutsVoiceNOnOutputNPlusOne)
{
    struct Case
    {
        int outputs;
        std::vector<float> expected; // per output: which voice's value arrives
    };
    // Voices 0..3 play, each with its own value; only the first `outputs` appear.
    for (const Case& c : {Case{3, {0.1f, 0.2f, 0.3f}}, Case{1, {0.1f}}})
    {
        SCOPED_TRACE(c.outputs);
        Graph g;
        auto* note = g.add<NoteSource>();
        ug_base* splitter = g.make(L"VoiceSplitter");
        ASSERT_NE(splitter, nullptr);
        wire(note, 0, splitter, 0);
        std::vector<SharedGain*> sinks;
        for (int k = 0; k < c.outputs; ++k)
        {
            // One plug per output the user added, as the document makes them.
            UPlug* out = splitter->AddPlug(DR_OUT, DT_FSAMPLE);
            // This plug is added after g.make() has returned, so the test allocates its storage
            // itself, before connecting it.
            out->AllocateStorage();
            sinks.push_back(g.add<SharedGain>());
            ug_base::Connect(out, sinks.back()->plugs[0]);
        }
        g.root->setPolyphony(6);
        g.root->setReserveVoices(0);
        g.root->FinishBuild();
        EXPECT_FALSE(sinks[0]->flags & UGF_POLYPHONIC) << "polyphony stops at the splitter";
        // The voices exist only after FinishBuild(), and each gets its own value before the start:
        // voice 0 has 0.1, voice 1 has 0.2. A value on the wrong output therefore shows up in the
        // comparison.
        for (int v = 0; v < g.root->voiceCount(); ++v)
            static_cast<NoteSource*>(g.root->voice(v)->controller)->value = 0.1f * (float)(v + 1);
        g.Scene::start();
        // Four of the six voices play. With one output, voices 1 to 3 have none to go to, and
        // their 0.2 to 0.4 must not leak into output 1.
        for (int v = 0; v < 4; ++v)
            g.root->NoteOn(g.master.getSampleClock(), 60 + v, 100, VM_OVERLAP, v);
        for (int i = 0; i < 4; ++i)
            g.master.Run(128);
        for (int k = 0; k < c.outputs; ++k)
            EXPECT_NEAR(sinks[(size_t)k]->out[100], c.expected[(size_t)k], 1e-6) << "output " << k + 1;
    }
}
