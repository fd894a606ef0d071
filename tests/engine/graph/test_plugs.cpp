// Plug states, values, wiring and connection rules.
#include <gtest/gtest.h>

#include <iterator>

#include "qx_vst/engine/values/mp_blob.h"
#include "support/test_modules.h"

using namespace qx;
using namespace qx::test;

// Checks what crosses a wire between plugs: state changes, shared sample blocks, MIDI and typed
// values, along with which connections are accepted and what a clone takes over. A test builds a
// Scene, adds modules with explicit sort orders and joins plugs by index through ug_base::Connect.
// States, MIDI and changed values reach the receiver as queued events, so a test must run the
// receiver's ProcessBlock over their times before reading what arrived. Audio needs no event,
// because a connected input reads the source's own block.
TEST(Plugs, StaticIsAnnouncedOncePerInstantUnlessRunningInBetween)
{
    Scene scene(128);
    auto* src = scene.add<TestSource>(20);
    auto* r = scene.add<Recorder>(10);
    ug_base::Connect(src->plugs[0], r->plugs[4]);
    UPlug* out = src->plugs[0];
    // The event list is a ring closed by eventsHead, so the walk stops on returning to the head
    // and an empty queue counts 0.
    auto queued = [&] {
        int n = 0;
        for (EngineEvent* e = r->eventsHead.prev; e != &r->eventsHead; e = e->prev)
            ++n;
        return n;
    };
    out->TransmitState(5, ST_STATIC);
    out->TransmitState(5, ST_STATIC);
    // Both calls name instant 5, so the second adds no event.
    EXPECT_EQ(queued(), 1);
    // Static is no lasting state: the source plug rests at ST_STOP, and lastStaticTime holds the
    // instant of the announcement.
    EXPECT_EQ(out->state, ST_STOP);
    EXPECT_EQ(out->lastStaticTime, 5);

    out->TransmitState(9, ST_RUN);
    out->TransmitState(9, ST_RUN); // already running: nothing
    EXPECT_EQ(queued(), 2);
    out->TransmitState(9, ST_STATIC); // replaces the start of the same instant
    // The count stays 2: one event from instant 5 and one at instant 9, where the static took the
    // place of the run instead of following it.
    EXPECT_EQ(queued(), 2);
    EXPECT_EQ(r->eventsHead.next->type, UET_EVENT_STREAMING_STOP);
}

TEST(Plugs, ReceiverSeesStaticAsAOneOffState)
{
    struct StateSeer : Recorder
    {
        std::vector<int32_t> states;
        void OnPlugStateChange(int64_t, UPlug* p, int32_t s) override
        {
            states.push_back(s);
            // Inside the callback the plug already carries the announced state, so a module may
            // read either the argument or p->state.
            EXPECT_EQ(p->state, s);
        }
    };
    Scene scene(128);
    auto* src = scene.add<TestSource>(20);
    auto* r = scene.add<StateSeer>(10);
    ug_base::Connect(src->plugs[0], r->plugs[4]);
    src->plugs[0]->TransmitState(0, ST_RUN);
    src->plugs[0]->TransmitState(3, ST_STATIC);
    // Ten frames from 0 cover both events, at 0 and at 3.
    r->ProcessBlock(0, 10);
    EXPECT_EQ(r->states, (std::vector<int32_t>{ST_RUN, ST_STATIC}));
    // ST_STATIC is visible only during the callback; once the block is done the input reads as
    // stopped.
    EXPECT_EQ(r->plugs[4]->state, ST_STOP);
}

TEST(Plugs, AudioInputsShareTheSourceBlock)
{
    Scene scene(128);
    auto* src = scene.add<TestSource>(20);
    auto* g = scene.add<TestGain>(10);
    ug_base::Connect(src->plugs[0], g->plugs[0]);
    // The pointers are equal, so connecting copies no samples: whatever the source writes is at
    // once what the gain reads.
    EXPECT_EQ(g->plugs[0]->getBuffer(), src->plugs[0]->getBuffer());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(src->plugs[0]->getBuffer()) % 32, 0u);
    EXPECT_TRUE(g->plugs[0]->isConnected());
    EXPECT_TRUE(src->plugs[0]->isConnected());
    EXPECT_FALSE(g->plugs[2]->isConnected());

    src->plugs[0]->ParseValue("5"); // volts
    // 5 volts are stored as a tenth, 0.5, across the whole block; samples 0 and 127 are its two
    // ends. The value shows up here without any ProcessBlock, since the block is shared.
    EXPECT_FLOAT_EQ(g->plugs[0]->getBuffer()[0], 0.5f);
    EXPECT_FLOAT_EQ(g->plugs[0]->getBuffer()[127], 0.5f);
}

TEST(Plugs, MidiInputsTakeAnyNumberOfSources)
{
    struct MidiSource : Recorder
    {
        MidiOutput midiOut;
        void CreateFixedPlugs() override { AddPlug(DR_OUT, DT_MIDI, &midiOut); }
    };
    Scene scene(128);
    auto* a = scene.add<MidiSource>(30);
    auto* b = scene.add<MidiSource>(29);
    auto* r = scene.add<Recorder>(10);
    ug_base::Connect(a->plugs[0], r->plugs[3]);
    ug_base::Connect(b->plugs[0], r->plugs[3]);
    // A MIDI input keeps every source, unlike an audio input, which holds on to the first one.
    EXPECT_EQ(r->plugs[3]->connections.size(), 2u);
    const uint8_t on[3] = {0x90, 60, 100};
    a->midiOut.TransmitMidi(4, on, 3);
    // The same three-byte message is handed over in two pieces, 2 bytes and then 1, and still
    // arrives as one event, which keeps the total at 2.
    b->midiOut.TransmitMidi(4, on, 2, on + 2, 1);
    r->ProcessBlock(0, 8);
    ASSERT_EQ(r->handled.size(), 2u);
    EXPECT_EQ(r->handled[0].type, UET_EVENT_MIDI);
    EXPECT_EQ(r->handled[1].time, 4);
}

TEST(Plugs, ValuesTravelByDatatype)
{
    // Each input is bound to a member, so a received value can be read straight from the struct.
    struct Typed : Recorder
    {
        int16_t e = 0;
        std::wstring text;
        double d = 0;
        bool flag = false;
        MpBlob blob;
        void CreateFixedPlugs() override
        {
            AddPlug(DR_IN, DT_ENUM, &e);
            AddPlug(DR_IN, DT_TEXT, &text);
            AddPlug(DR_IN, DT_DOUBLE, &d);
            AddPlug(DR_IN, DT_BOOL, &flag);
            AddPlug(DR_IN, DT_BLOB, &blob);
        }
    };
    struct Sender : Recorder
    {
        void CreateFixedPlugs() override
        {
            // This order must match the inputs of Typed, because the plugs are joined index by
            // index.
            for (int dt : {DT_ENUM, DT_TEXT, DT_DOUBLE, DT_BOOL, DT_BLOB})
                AddPlug(new UPlug(this, DR_OUT, dt));
        }
    };
    Scene scene(128);
    auto* s = scene.add<Sender>(20);
    auto* t = scene.add<Typed>(10);
    for (int i = 0; i < 5; ++i)
        ug_base::Connect(s->plugs[i], t->plugs[i]);
    *s->plugs[0]->valueAs<int16_t>() = -3;
    *s->plugs[1]->valueAs<std::wstring>() = L"h\u00e9llo \U0001F3B5";
    *s->plugs[2]->valueAs<double>() = 1.0 / 3.0;
    *s->plugs[3]->valueAs<bool>() = true;
    // A six-byte blob is not a whole number of 4-byte words, so its length has to travel exactly.
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    s->plugs[4]->valueAs<MpBlob>()->setValueRaw(6, bytes);
    // The values above were written straight into plug storage, which marks nothing; without the
    // flag SendChangedOutputs would have no change to send.
    for (UPlug* p : s->plugs)
        p->flags |= PF_VALUE_CHANGED;
    // Sending also clears PF_VALUE_CHANGED on each output, as the last loop checks, so a value
    // goes out once per change.
    s->SendChangedOutputs();
    t->ProcessBlock(0, 4);
    EXPECT_EQ(t->e, -3);
    EXPECT_EQ(t->text, L"h\u00e9llo \U0001F3B5");
    EXPECT_DOUBLE_EQ(t->d, 1.0 / 3.0);
    EXPECT_TRUE(t->flag);
    EXPECT_EQ(t->blob, *s->plugs[4]->valueAs<MpBlob>());
    for (UPlug* p : s->plugs)
        EXPECT_FALSE(p->flags & PF_VALUE_CHANGED);
}

TEST(Plugs, PlugsOfDifferentDatatypesAreNeverJoined)
{
    // Every datatype on both sides, each input holding a value of its own
    // that a join would overwrite (or read as another type).
    static constexpr int kTypes[] = {DT_ENUM,    DT_TEXT,  DT_MIDI, DT_DOUBLE, DT_BOOL,
                                     DT_FSAMPLE, DT_FLOAT, DT_INT,  DT_BLOB};
    struct Typed : Recorder
    {
        int16_t e = 7;
        std::wstring text = L"kept";
        double d = 2.5;
        bool flag = true;
        float* audio = nullptr;
        float f = 1.5f;
        int32_t i = 9;
        MpBlob blob;
        void CreateFixedPlugs() override
        {
            AddPlug(DR_IN, DT_ENUM, &e);
            AddPlug(DR_IN, DT_TEXT, &text);
            AddPlug(DR_IN, DT_MIDI);
            AddPlug(DR_IN, DT_DOUBLE, &d);
            AddPlug(DR_IN, DT_BOOL, &flag);
            AddPlug(DR_IN, DT_FSAMPLE, nullptr, &audio);
            AddPlug(DR_IN, DT_FLOAT, &f);
            AddPlug(DR_IN, DT_INT, &i);
            AddPlug(DR_IN, DT_BLOB, &blob);
        }
    };
    struct Sender : Recorder
    {
        MidiOutput midiOut;
        void CreateFixedPlugs() override
        {
            // Both modules follow the order of kTypes, so equal indices mean equal datatypes. The
            // array is static because a member function of a local struct cannot use the enclosing
            // function's automatic variables this way.
            for (int dt : kTypes)
                if (dt == DT_MIDI)
                    AddPlug(DR_OUT, DT_MIDI, &midiOut);
                else
                    AddPlug(new UPlug(this, DR_OUT, dt));
        }
    };
    Scene scene(128);
    auto* s = scene.add<Sender>(20);
    auto* t = scene.add<Typed>(10);
    *s->plugs[1]->valueAs<std::wstring>() = std::wstring(100, L'x');
    // Taken before the first attempt, so that a join which swapped in the source's block would
    // show as a changed pointer.
    const float* ownBlock = t->plugs[5]->getBuffer();
    // Nine types give 81 pairs; leaving out the 9 equal ones, 72 joins are tried on the same two
    // modules.
    for (size_t a = 0; a < std::size(kTypes); ++a)
        for (size_t b = 0; b < std::size(kTypes); ++b)
            if (a != b)
            {
                SCOPED_TRACE(testing::Message() << kTypes[a] << " -> " << kTypes[b]);
                ug_base::Connect(s->plugs[a], t->plugs[b]);
                // A refusal leaves no trace on either end, so the next pair starts with unwired
                // plugs.
                EXPECT_FALSE(s->plugs[a]->isConnected());
                EXPECT_FALSE(t->plugs[b]->isConnected());
            }
    EXPECT_EQ(t->e, 7);
    EXPECT_EQ(t->text, L"kept");
    EXPECT_EQ(t->d, 2.5);
    EXPECT_TRUE(t->flag);
    EXPECT_EQ(t->plugs[5]->getBuffer(), ownBlock);
    EXPECT_EQ(t->f, 1.5f);
    EXPECT_EQ(t->i, 9);
    // The same plugs of one datatype still join.
    ug_base::Connect(s->plugs[6], t->plugs[6]);
    EXPECT_TRUE(t->plugs[6]->isConnected());
}

TEST(Plugs, AnOutputAtTheFarEndOfAWireKeepsItsOwnBlock)
{
    // A project can wire two outputs; the second is no input to fill.
    Scene scene(128);
    auto* a = scene.add<TestSource>(30);
    auto* b = scene.add<TestSource>(29);
    // The block pointer is taken before the wire is made, to compare it afterwards.
    float* own = b->plugs[0]->getBuffer();
    ug_base::Connect(a->plugs[0], b->plugs[0]);
    EXPECT_EQ(b->plugs[0]->getBuffer(), own);
    b->plugs[0]->ParseValue("5");
    // Writing through the plug still fills its own block up to the last sample.
    EXPECT_FLOAT_EQ(own[127], 0.5f);
}

TEST(Plugs, SecondSourceWithoutAnAdderKeepsTheFirst)
{
    Scene scene(128);
    auto* a = scene.add<TestSource>(30);
    auto* b = scene.add<TestSource>(29);
    auto* g = scene.add<TestGain>(10);
    ug_base::Connect(a->plugs[0], g->plugs[0]);
    ug_base::Connect(b->plugs[0], g->plugs[0]);
    // An assertion, because the next line indexes connection 0. The second Connect is refused
    // instead of replacing the first.
    ASSERT_EQ(g->plugs[0]->connections.size(), 1u);
    EXPECT_EQ(g->plugs[0]->connections[0]->from, a->plugs[0]);
    EXPECT_EQ(g->plugs[0]->getBuffer(), a->plugs[0]->getBuffer());
}

TEST(Plugs, CloneCopiesPlugsAndClearsSuspendAndOpen)
{
    Scene scene(128);
    auto* g = scene.add<TestGain>(10);
    // Added after the fixed plugs, so equal plug counts show that Clone copies the actual list and
    // does not merely rebuild the fixed set.
    g->AddPlug(new UPlug(g, DR_IN, DT_FLOAT)); // a dynamic plug
    g->flags |= UGF_POLYPHONIC | UGF_SUSPENDED | UGF_OPEN;
    g->handle = 55;
    auto* c = static_cast<TestGain*>(g->Clone());
    scene.root->AddModule(c);
    EXPECT_EQ(c->plugs.size(), g->plugs.size());
    // Of the three flags set above only the polyphonic one survives: being suspended or open
    // belongs to the running module, not to its copy.
    EXPECT_EQ(c->flags, (uint32_t)UGF_POLYPHONIC);
    // The handle is copied too, so original and clone answer to the same number.
    EXPECT_EQ(c->handle, 55);
    EXPECT_EQ(c->sortOrder, 10);
    EXPECT_EQ(c->getCloneRoot(), g);
    EXPECT_EQ(g->nextClone, c);
    // A clone needs a block of its own here, or two modules would write over each other's samples.
    EXPECT_NE(c->plugs[1]->getBuffer(), g->plugs[1]->getBuffer());
}
