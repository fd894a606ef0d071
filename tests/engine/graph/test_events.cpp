// Event ordering, coalescing, delivery inside the sub-block loop, and bad input.
#include <gtest/gtest.h>

#include "support/test_modules.h"

using namespace qx;
using namespace qx::test;

namespace {

// The pointer is to the parameter, which is gone on return, so the four bytes have to be taken
// during the call.
void postFloat(ug_base* m, int64_t t, int32_t plug, float v) { m->AddPinDataEvent(t, plug, DT_FLOAT, &v, 4); }

struct EventsTest : ::testing::Test
{
    // Declared before the recorder because members are initialised in this order and the recorder
    // is made by the scene.
    Scene scene{128};
    Recorder* r = scene.add<Recorder>(10);
};

} // namespace

TEST_F(EventsTest, EqualTimestampsKeepInsertionOrderForNonPinEvents)
{
    // Types 14, 4, 15 are not in numeric order, so sorting by type would show. The event at 5 is
    // posted last, so only its time can bring it to the front.
    r->AddEvent(new EngineEvent(10, 14));
    r->AddEvent(new EngineEvent(10, 4));
    r->AddEvent(new EngineEvent(10, 15));
    r->AddEvent(new EngineEvent(5, 22));
    r->ProcessBlock(0, 20);
    ASSERT_EQ(r->handled.size(), 4u);
    EXPECT_EQ(r->handled[0].type, 22);
    EXPECT_EQ(r->handled[1].type, 14);
    EXPECT_EQ(r->handled[2].type, 4);
    EXPECT_EQ(r->handled[3].type, 15);
    EXPECT_EQ(r->handled[1].time, 10);
}

TEST_F(EventsTest, PinEventsOfOneInstantArriveInPlugOrderAndCoalescePerPlug)
{
    // Plugs are posted as 5, 1, 0, so plug order cannot be mistaken for posting order. Of the six
    // posts at time 7, four survive, one for each plug.
    postFloat(r, 7, 5, 1.0f);
    postFloat(r, 7, 1, 2.0f);
    postFloat(r, 7, 0, 3.0f); // replaced below
    r->AddEvent(new EngineEvent(7, UET_EVENT_STREAMING_START, 2));
    postFloat(r, 7, 0, 4.0f);
    int32_t v = 9;
    r->AddPinDataEvent(7, 2, DT_INT, &v, 4); // replaces the state event of plug 2
    r->ProcessBlock(0, 10);

    std::vector<int32_t> plugsSeen;
    for (auto& h : r->handled)
    {
        EXPECT_EQ(h.type, UET_EVENT_SETPIN);
        plugsSeen.push_back(h.parm1);
    }
    EXPECT_EQ(plugsSeen, (std::vector<int32_t>{0, 1, 2, 5}));
    // Every value of the instant is stored before the first handler runs.
    EXPECT_FLOAT_EQ(r->handled[0].floatValue, 4.0f);
    // Recorded while plug 0 was being handled, yet it already shows the 2.0 sent to plug 1 and the
    // 9 sent to plug 2.
    EXPECT_FLOAT_EQ(r->handled[0].floatValue2, 2.0f);
    EXPECT_EQ(r->handled[0].intValue, 9);
}

TEST_F(EventsTest, SubProcessIsCutAtEventTimesAndEventsAtTheEndWait)
{
    r->AddEvent(new EngineEvent(0, 14));
    r->AddEvent(new EngineEvent(30, 14));
    r->AddEvent(new EngineEvent(64, 14));
    r->ProcessBlock(0, 64);
    // The event at 0 cuts no empty slice before itself. The one at 30 splits the block into [0,
    // 30) and [30, 64), and 30 + 34 gives the full 64.
    ASSERT_EQ(r->slices.size(), 2u);
    EXPECT_EQ(r->slices[0].offset, 0);
    EXPECT_EQ(r->slices[0].count, 30);
    EXPECT_EQ(r->slices[1].offset, 30);
    EXPECT_EQ(r->slices[1].count, 34);
    ASSERT_EQ(r->handled.size(), 2u); // the one at 64 waits
    EXPECT_EQ(r->clock, 64);
    // The block end is exclusive, so 64 belongs to this block. Its event is due on the first
    // sample and the ten samples stay one slice.
    r->ProcessBlock(64, 10);
    ASSERT_EQ(r->handled.size(), 3u);
    EXPECT_EQ(r->handled[2].time, 64);
    EXPECT_EQ(r->slices.back().count, 10);
}

TEST_F(EventsTest, SetBlockStartClockRestampsEventsInThePast)
{
    r->AddEvent(new EngineEvent(400, 14, 1));
    r->AddEvent(new EngineEvent(700, 14, 2));
    r->AddEvent(new EngineEvent(1500, 14, 3));
    r->setBlockStartClock(1000);
    std::vector<int64_t> times;
    // The queue is a ring closed by eventsHead: following prev from it visits the events from
    // earliest to latest, and reaching it again is the end.
    for (EngineEvent* e = r->eventsHead.prev; e != &r->eventsHead; e = e->prev)
        times.push_back(e->timestamp);
    EXPECT_EQ(times, (std::vector<int64_t>{1000, 1000, 1500}));
    EXPECT_EQ(r->clock, 1000);
    // Both early events now carry 1000, so only parm1 can tell which comes first.
    EXPECT_EQ(r->eventsHead.prev->parm1, 1); // relative order kept
}

TEST_F(EventsTest, SuspendedModuleKeepsOnlyTheLatestDueValueButAllMidi)
{
    scene.start();
    r->Suspend();
    ASSERT_TRUE(r->flags & UGF_SUSPENDED);
    for (int i = 0; i < 10; ++i)
    {
        // Each round posts a value already due at the block start, then runs a block in which the
        // suspended module must handle nothing.
        postFloat(r, scene.master.getSampleClock(), 0, (float)i);
        const uint8_t note[3] = {0x90, (uint8_t)(60 + i), 100};
        r->AddPinDataEvent(scene.master.getSampleClock(), 3, DT_MIDI, note, 3);
        scene.master.Run(128);
    }
    postFloat(r, scene.master.getSampleClock() + 1000, 0, 99.0f); // later than the block start
    int values = 0, midi = 0;
    for (EngineEvent* e = r->eventsHead.prev; e != &r->eventsHead; e = e->prev)
    {
        if (e->type == UET_EVENT_MIDI)
            ++midi;
        else if (e->type == UET_EVENT_SETPIN)
            ++values;
    }
    // The ten due values shrink to the last one, 9.0. The other is the 99.0, stamped 1000 samples
    // ahead and so not merged with it.
    EXPECT_EQ(values, 2);
    EXPECT_EQ(midi, 10);
    EXPECT_FALSE(r->inRunList());

    r->Wake();
    EXPECT_TRUE(r->inRunList());
    scene.master.Run(128);
    // One block of 128 samples does not reach the 99.0, so the kept 9.0 is what the module shows.
    EXPECT_FLOAT_EQ(r->f1, 9.0f);
}

TEST_F(EventsTest, PostingWakesASleeperButNotASuspendedModule)
{
    scene.start();
    r->idleWhenQuiet = true;
    scene.master.Run(128); // delivers UET_OPEN, then sleeps
    EXPECT_TRUE(r->sleeping);
    EXPECT_FALSE(r->inRunList());
    ASSERT_FALSE(r->handled.empty());
    EXPECT_EQ(r->handled[0].type, UET_OPEN);

    // The event is due five samples on, but the module has to rejoin the run list at the post
    // itself, before any block runs.
    postFloat(r, scene.master.getSampleClock() + 5, 0, 1.0f);
    EXPECT_TRUE(r->inRunList());
    EXPECT_FALSE(r->sleeping);

    scene.master.Run(128);
    EXPECT_TRUE(r->sleeping);
    // The flag is set by hand on a module that is already asleep, so the flag alone has to stop
    // the post from waking it.
    r->flags |= UGF_SUSPENDED;
    postFloat(r, scene.master.getSampleClock() + 5, 0, 2.0f);
    EXPECT_FALSE(r->inRunList());
}

TEST_F(EventsTest, BadInputIsIgnoredOrDeliveredAtTheClock)
{
    r->ProcessBlock(0, 100); // clock 100
    // Stamped before the clock: delivered at the clock, never a negative slice.
    postFloat(r, 40, 0, 5.0f);
    r->ProcessBlock(100, 10);
    ASSERT_EQ(r->handled.size(), 1u);
    // The record keeps its own stamp of 40 although it is handled with the clock at 100.
    EXPECT_EQ(r->handled[0].time, 40);
    EXPECT_FLOAT_EQ(r->handled[0].floatValue, 5.0f);
    for (auto& s : r->slices)
        EXPECT_GT(s.count, 0);

    // Plug indices out of range: nothing is queued.
    postFloat(r, 120, 99, 1.0f);
    postFloat(r, 120, -1, 1.0f);
    // Meaningful because the block before has emptied the queue.
    EXPECT_FALSE(r->hasEvents());

    // A value whose size does not fit the datatype is not stored.
    double d = 3.0;
    r->AddPinDataEvent(120, 0, DT_FLOAT, &d, 8);
    r->AddPinDataEvent(120, 2, DT_INT, &d, 2);
    r->ProcessBlock(110, 20);
    // 5.0 is left from the late event above, so the eight-byte value changed nothing.
    EXPECT_FLOAT_EQ(r->f1, 5.0f);
    EXPECT_EQ(r->i1, 0);

    // An event record for a plug that does not exist is handled without harm.
    r->AddEvent(new EngineEvent(130, UET_EVENT_SETPIN, 42, 4));
    r->AddEvent(new EngineEvent(130, UET_EVENT_STREAMING_START, 42));
    r->ProcessBlock(130, 5);
    r->ProcessBlock(135, 0); // zero counts do nothing
    EXPECT_EQ(r->clock, 135);
}

TEST_F(EventsTest, PayloadsTravelInlineOrOnTheHeap)
{
    const uint8_t sysex[9] = {0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7};
    // Two pieces, 5 and 4 bytes, have to arrive as one message of 9.
    r->AddPinDataEvent(3, 3, DT_MIDI, sysex, 5, sysex + 5, 4);
    const uint8_t cc[3] = {0xB0, 7, 100};
    r->AddPinDataEvent(3, 3, DT_MIDI, cc, 3);
    EngineEvent* first = r->eventsHead.prev;
    ASSERT_EQ(first->type, UET_EVENT_MIDI);
    ASSERT_EQ(first->parm2, 9);
    EXPECT_EQ(0, std::memcmp(first->payload(), sysex, 9));
    EngineEvent* second = first->prev;
    // Three bytes fit in the record itself, so there is no separate block, and the byte after them
    // reads zero.
    EXPECT_EQ(second->extra, nullptr);
    EXPECT_EQ(0, std::memcmp(second->payload(), cc, 3));
    EXPECT_EQ(second->payload()[3], 0);
}

TEST_F(EventsTest, RunFunctionCallsTheModuleAtItsSample)
{
    struct Timed : Recorder
    {
        int64_t calledAt = -1;
        void Fire() { calledAt = clock; }
    };
    auto* t = scene.add<Timed>(3);
    t->AddEventRunFunction<&Timed::Fire>(17);
    t->ProcessBlock(0, 64);
    // The block is cut at 17, so the clock read inside the call is 17 and not the block's start at
    // 0 or its end at 64.
    EXPECT_EQ(t->calledAt, 17);
}

TEST_F(EventsTest, NotiMessageReachesPrototypeAndClones)
{
    scene.start();
    Recorder* clone = static_cast<Recorder*>(r->Clone());
    scene.root->AddModule(clone);
    // Serves the two words in order, 8 bytes in all. Read does not check for the end, so the
    // reader must not ask for more.
    struct Bytes : my_input_stream
    {
        int32_t w[2] = {1, 7};
        int pos = 0;
        void Read(void* d, int n) override
        {
            std::memcpy(d, reinterpret_cast<uint8_t*>(w) + pos, n);
            pos += n;
        }
    } in;
    // Only the prototype is given the message; the loop below checks that the clone got it too.
    r->OnQueMessage(FourCC("noti"), in);
    for (Recorder* m : {r, clone})
    {
        ASSERT_TRUE(m->hasEvents());
        // next is the latest end of the queue, so events still waiting from the start do not
        // disturb the check.
        EXPECT_EQ(m->eventsHead.next->type, UET_UI_NOTIFY);
        EXPECT_EQ(m->eventsHead.next->timestamp, scene.master.getSubBlockEnd());
        // The second word of the stream, 7, ends up in parm2.
        EXPECT_EQ(m->eventsHead.next->parm2, 7);
    }
}
