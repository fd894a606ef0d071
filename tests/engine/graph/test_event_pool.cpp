// Event blocks as hosts meet them: audio threads that come and go, many
// graphs at once, graphs deleted and built again, and threads outside any
// graph posting and freeing events beside them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "qx_vst/engine/graph/engine_event.h"
#include "qx_vst/engine/graph/event_pool.h"
#include "support/counting_allocator.h"
#include "support/test_modules.h"

using namespace qx;
using namespace qx::test;

namespace {

// Counts the MIDI it is sent and checks every payload byte.
class MidiSink : public ug_base
{
public:
    long messages = 0;
    long damaged = 0;

    MidiSink() { setSubProcess<&MidiSink::process>(); }
    ug_base* Create() override { return new MidiSink(); }
    void CreateFixedPlugs() override { AddPlug(DR_IN, DT_MIDI); }
    void process(int32_t, int32_t) {}
    void HandleEvent(EngineEvent* e) override
    {
        if (e->type == UET_EVENT_MIDI)
        {
            ++messages;
            const uint8_t* bytes = e->payload();
            for (int32_t i = 1; i < e->parm2; ++i)
                damaged += bytes[i] != (uint8_t)(e->parm2 + i);
        }
        ug_base::HandleEvent(e);
    }
};

// A message of `length` bytes that MidiSink can check.
const uint8_t* Message(std::vector<uint8_t>& bytes, int32_t length)
{
    bytes[0] = 0xF0;
    for (int32_t i = 1; i < length; ++i)
        bytes[(size_t)i] = (uint8_t)(length + i);
    return bytes.data();
}

} // namespace

TEST(EventPoolThreads, AGraphRunOnShortLivedThreadsOneAfterAnotherAllocatesNothing)
{
    // As the shell does: the graph's reserve filled while nothing processes,
    // then every block, host events included, under a scope on it.
    Scene scene(128);
    auto* sink = scene.add<MidiSink>(10);
    scene.start();
    scene.master.ReserveEventPayloads(1024, 2);
    scene.master.ReserveEvents(64);
    constexpr int kThreads = 200, kBlocks = 4;
    std::vector<long> allocations(kThreads, -1);
    for (int t = 0; t < kThreads; ++t)
        std::thread([&, t] {
            std::vector<uint8_t> scratch(1024); // the test's own, before counting
            ThreadAllocationCounter counter;
            for (int b = 0; b < kBlocks; ++b)
            {
                EventReserveScope events(scene.master.eventReserve());
                const int64_t now = scene.master.getSampleClock();
                // Inline, small and large payloads.
                for (int k = 0; k < 30; ++k)
                    sink->AddPinDataEvent(now + k, 0, DT_MIDI, Message(scratch, 3), 3);
                for (int k = 0; k < 8; ++k)
                    sink->AddPinDataEvent(now + 40 + k, 0, DT_MIDI, Message(scratch, 20), 20);
                sink->AddPinDataEvent(now + 60, 0, DT_MIDI, Message(scratch, 600), 600);
                scene.master.Run(128);
            }
            allocations[(size_t)t] = counter.count();
        }).join();
    for (int t = 0; t < kThreads; ++t)
        ASSERT_EQ(allocations[(size_t)t], 0) << "thread " << t;
    EXPECT_EQ(sink->messages, (long)kThreads * kBlocks * 39);
    EXPECT_EQ(sink->damaged, 0);
}

TEST(EventPoolThreads, GraphsOnTheirOwnThreadsAndThreadsWithoutAGraphShareNoBlock)
{
    // Four graphs' threads post past their reserves (the rest comes from and
    // goes to the shared parks) while four other threads make and free
    // events outside any graph. A block handed out twice shows as a record
    // or payload changed under its holder.
    constexpr int kEach = 4, kRounds = 200, kBurst = 150;
    std::atomic<long> damaged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2 * kEach; ++t)
        threads.emplace_back([&, t] {
            EventReserve own;
            own.Fill(50);
            std::unique_ptr<EventReserveScope> scope;
            if (t < kEach)
                scope = std::make_unique<EventReserveScope>(own);
            std::vector<EngineEvent*> held;
            held.reserve(kBurst);
            for (int round = 0; round < kRounds; ++round)
            {
                for (int k = 0; k < kBurst; ++k)
                {
                    const int32_t mark = t * 100000 + k;
                    auto* e = new EngineEvent(round, UET_EVENT_MIDI, mark, 24);
                    e->extra = AllocEventPayload(k % 3 == 0 ? 300 : 24);
                    std::memset(e->extra, t, 24);
                    held.push_back(e);
                }
                for (int k = 0; k < kBurst; ++k)
                {
                    EngineEvent* e = held[(size_t)k];
                    bool same = e->parm1 == t * 100000 + k && e->timestamp == round;
                    for (int i = 0; i < 24; ++i)
                        same = same && e->extra[i] == (uint8_t)t;
                    damaged += !same;
                    delete e;
                }
                held.clear();
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(damaged.load(), 0);
}

TEST(EventPool, AReserveKeepsItsNeedAndADeletedGraphsBlocksServeTheNext)
{
    auto first = std::make_unique<EventReserve>();
    first->Fill(3000);
    EXPECT_EQ(first->held(0), 3000u);
    EXPECT_EQ(first->held(1), 3000u);
    {
        // A block beyond the reserve's need is parked for others, not kept.
        EventReserveScope scope(*first);
        std::vector<EngineEvent*> burst;
        for (int k = 0; k < 3500; ++k)
            burst.push_back(new EngineEvent());
        for (EngineEvent* e : burst)
            delete e;
        EXPECT_EQ(first->held(0), 3000u);
    }
    first.reset();
    // The next graph, built while the first is gone, is filled from what the
    // first one held: nothing new from the heap.
    AllocationCounter counter;
    EventReserve second;
    second.Fill(3000);
    EXPECT_EQ(counter.count(), 0);
    EXPECT_EQ(second.held(0), 3000u);
}

namespace {

// Resident anonymous memory of this process in KiB; -1 where the system
// does not say (not Linux).
long ResidentAnonymousKiB()
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "RssAnon:")
        {
            long kib = -1;
            status >> kib;
            return kib;
        }
    return -1;
}

} // namespace

TEST(EventPool, AWorstCaseReserveTakesMemoryOnlyForWhatItHandsOut)
{
    // A host's worst case (a full block of host events for several MIDI
    // receivers) kept as address space: held all the same, memory only for
    // the written part.
    const long before = ResidentAnonymousKiB();
    auto reserve = std::make_unique<EventReserve>();
    reserve->Fill(60000, 100, 0);
    const long after = ResidentAnonymousKiB();
    EXPECT_GE(reserve->held(0), 60000u);
    EXPECT_EQ(reserve->held(0) - reserve->untouched(0), 100u);
    EXPECT_EQ(reserve->held(1), 60000u);
    EXPECT_EQ(reserve->untouched(1), 60000u);
    if (before >= 0)
    {
        EXPECT_LT(after - before, 1024) << "60,000 written records and payloads would take about 12 MiB";
    }

    // A flood through the reserve: every block comes from it, none from the
    // heap, and no block is handed out twice.
    constexpr int kFlood = 60000;
    std::vector<EngineEvent*> flood;
    flood.reserve(kFlood);
    long damaged = 0;
    {
        EventReserveScope scope(*reserve);
        ThreadAllocationCounter counter;
        for (int k = 0; k < kFlood; ++k)
        {
            auto* e = new EngineEvent(k, UET_EVENT_MIDI, k, 24);
            e->extra = AllocEventPayload(24);
            std::memset(e->extra, k & 0xFF, 24);
            flood.push_back(e);
        }
        EXPECT_EQ(counter.count(), 0);
        for (int k = 0; k < kFlood; ++k)
        {
            EngineEvent* e = flood[(size_t)k];
            bool same = e->parm1 == k;
            for (int i = 0; i < 24; ++i)
                same = same && e->extra[i] == (uint8_t)(k & 0xFF);
            damaged += !same;
            delete e;
        }
        EXPECT_EQ(counter.count(), 0);
        EXPECT_EQ(reserve->held(0), 60000u);
    }
    EXPECT_EQ(damaged, 0);
    // Deleted with more blocks than the parks take: what does not fit stays
    // in the spare space (never handed to the heap, which did not make it),
    // and the next graph's reserve is filled without the heap.
    reserve.reset();
    AllocationCounter counter;
    EventReserve next;
    next.Fill(60000, 0, 0);
    EXPECT_EQ(counter.count(), 0);
    EXPECT_EQ(next.held(0), 60000u);
}
