// The host's events are copied when effProcessEvents hands them over and
// played by the next block: lists the host frees at once, blocks the host
// skips, lists larger than the block's storage, and bad lists.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <set>
#include <vector>

#include "shell/shell_rig.h"
#include "support/counting_allocator.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kFrames = 256;

std::vector<uint8_t> Bytes(std::initializer_list<int> b) { return std::vector<uint8_t>(b.begin(), b.end()); }

// Hands `e` over and destroys it before the block runs, as a host whose
// list lives on its stack does.
void HandOverAndFree(Plugin& p, std::unique_ptr<HostEvents> e)
{
    p.events(*e);
    for (auto& r : e->records)
        std::memset(r.get(), 0xEE, sizeof *r);
    e.reset();
}

} // namespace

TEST(ShellHostEventStorage, EventsOfAFreedListAndOfASkippedBlockAreHeard)
{
    Plugin p(NoteSynth);
    p.resume();
    Buffers out(2, kFrames);
    p.replacing(out, kFrames);
    const int64_t t0 = p.app().getAudioMaster()->getSampleClock();

    auto first = std::make_unique<HostEvents>();
    first->note(10, 0x90, 60, 50);
    first->sysex(20, Bytes({0xF0, 0x01, 0x02, 0x03, 0xF7}));
    HandOverAndFree(p, std::move(first));
    // The host skips the block and hands over the next one's events.
    auto second = std::make_unique<HostEvents>();
    second->note(30, 0x80, 60, 0);
    HandOverAndFree(p, std::move(second));
    p.replacing(out, kFrames);

    const auto& heard = p.graph->note->heard;
    ASSERT_EQ(heard.size(), 4u) << "all-sound-off at resume, then the three events";
    EXPECT_EQ(heard[1].time, t0 + 10);
    EXPECT_EQ(heard[1].bytes, Bytes({0x90, 60, 50}));
    EXPECT_EQ(heard[2].time, t0 + 20);
    EXPECT_EQ(heard[2].bytes, Bytes({0xF0, 0x01, 0x02, 0x03, 0xF7}));
    EXPECT_EQ(heard[3].time, t0 + 30);
    EXPECT_EQ(heard[3].bytes, Bytes({0x80, 60, 0}));
    for (int32_t i = 0; i < kFrames; ++i)
        ASSERT_EQ(out.channels[0][(size_t)i], i >= 10 && i < 30 ? 0.5f : 0.0f) << i;
    EXPECT_EQ(p.vst().droppedHostEvents(), 0u);
}

TEST(ShellHostEventStorage, ResumeAndAnInactivePlugInForgetWhatWasHandedOver)
{
    Plugin p(NoteSynth);
    Buffers out(2, kFrames);
    HostEvents early;
    early.note(0, 0x90, 61, 100);
    p.events(early); // before the first resume: no graph hears it
    p.resume();
    p.replacing(out, kFrames);

    HostEvents stale;
    stale.note(0, 0x90, 62, 100);
    p.events(stale);
    p.suspend();
    p.resume(); // the graph is kept and gets all-sound-off; the note is stale
    p.replacing(out, kFrames);

    HostEvents whileSuspended;
    whileSuspended.note(0, 0x90, 63, 100);
    p.suspend();
    p.events(whileSuspended);
    p.replacing(out, kFrames); // inactive: silence, and the events are gone
    p.resume();
    p.replacing(out, kFrames);

    for (const auto& h : p.graph->note->heard)
        EXPECT_EQ(h.bytes, Bytes({0xB0, 0x78, 0x00})) << "only all-sound-off reaches the graph";
}

// 10,000 events in one call: 1,000 notes held, then 8,000 controller moves
// with the 1,000 note-offs among them. The storage keeps 4,096: every
// release first, then the others in the host's order; no note hangs and
// the drops are counted. Nothing is allocated, not even by the first such
// block.
TEST(ShellHostEventStorage, AListLargerThanTheStorageKeepsEveryReleaseAndCountsTheRest)
{
    Plugin p(NoteSynth);
    p.resume();
    Buffers out(2, kFrames);
    p.replacing(out, kFrames);
    HostEvents e;
    for (int k = 0; k < 1000; ++k)
        e.note(0, (uint8_t)(0x90 | (k % 16)), (uint8_t)(k / 16), 100);
    for (int k = 0; k < 8000; ++k)
    {
        e.note(1 + k / 40, 0xB0, 7, (uint8_t)(k & 0x7F));
        if (k % 8 == 7)
            e.note(1 + k / 40, (uint8_t)(0x80 | ((k / 8) % 16)), (uint8_t)((k / 8) / 16), 0);
    }
    ASSERT_EQ(e.records.size(), 10000u);
    VstEvents* list = e.get();

    NoteLevel* note = p.graph->note;
    note->keep = false;
    long allocations;
    {
        AllocationCounter counter;
        p.dispatch(effProcessEvents, 0, 0, list);
        p.replacing(out, kFrames);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(p.vst().droppedHostEvents(), 10000u - 4096u);

    note->keep = true;
    note->heard.clear();
    note->heard.reserve(5000);
    p.dispatch(effProcessEvents, 0, 0, list);
    p.replacing(out, kFrames);
    EXPECT_EQ(p.vst().droppedHostEvents(), 2 * (10000u - 4096u));
    ASSERT_EQ(note->heard.size(), 4096u);
    std::set<int> sounding;
    int controllers = 0;
    for (const auto& h : note->heard)
    {
        const int key = (h.bytes[0] & 0x0F) * 128 + h.bytes[1];
        if ((h.bytes[0] & 0xF0) == 0x90)
            sounding.insert(key);
        else if ((h.bytes[0] & 0xF0) == 0x80)
            EXPECT_EQ(sounding.erase(key), 1u) << "a release of a note that was not on";
        else
            ++controllers;
    }
    EXPECT_TRUE(sounding.empty()) << sounding.size() << " notes hang";
    EXPECT_EQ(controllers, 4096 - 2000) << "the first controller moves, in order";
}

// Lists a careless or hostile host may hand over: each is taken without
// harm, and a note handed over with it still sounds at its sample.
TEST(ShellHostEventStorage, BadListsAreTakenWithoutHarm)
{
    struct Case
    {
        const char* what;
        void (*make)(HostEvents&);
        uint64_t droppedSysex;
    } cases[] = {
        {"negative offset", [](HostEvents& e) { e.note(-100000, 0xB0, 1, 2); }, 0},
        {"huge offset", [](HostEvents& e) { e.note(INT_MAX, 0xB0, 1, 2); }, 0},
        {"empty SysEx", [](HostEvents& e) { e.sysex(5, {}); }, 0},
        {"1 MiB SysEx", [](HostEvents& e) { e.sysex(5, std::vector<uint8_t>(1 << 20, 0x10)); }, 1},
        {"SysEx past 64 KiB in all",
         [](HostEvents& e) {
             e.sysex(5, std::vector<uint8_t>(40000, 0x10));
             e.sysex(6, std::vector<uint8_t>(40000, 0x10));
         },
         1},
        {"SysEx without bytes",
         [](HostEvents& e) {
             e.sysex(5, {0xF0, 0xF7});
             e.records.back()->sysexDump = nullptr;
         },
         0},
        {"unknown type", [](HostEvents& e) { e.other(5, 99); }, 0},
    };
    for (const Case& c : cases)
    {
        Plugin p(NoteSynth);
        p.resume();
        Buffers out(2, kFrames);
        p.replacing(out, kFrames);
        const int64_t t0 = p.app().getAudioMaster()->getSampleClock();
        HostEvents e;
        c.make(e);
        e.note(50, 0x90, 64, 100);
        VstEvents* list = e.get();
        p.dispatch(effProcessEvents, 0, 0, list);
        p.replacing(out, kFrames);
        EXPECT_EQ(out.channels[0][49], 0.0f) << c.what;
        EXPECT_EQ(out.channels[0][50], 1.0f) << c.what;
        EXPECT_EQ(p.vst().droppedHostSysex(), c.droppedSysex) << c.what;
        bool heard = false;
        for (const auto& h : p.graph->note->heard)
            heard = heard || (h.time == t0 + 50 && h.bytes == Bytes({0x90, 64, 100}));
        EXPECT_TRUE(heard) << c.what;
    }

    // Null lists, null events and counts of none.
    Plugin p(NoteSynth);
    p.resume();
    Buffers out(2, kFrames);
    p.dispatch(effProcessEvents, 0, 0, nullptr);
    HostEvents holes;
    holes.note(3, 0x90, 65, 100);
    VstEvents* list = holes.get();
    list->events[0] = nullptr;
    p.dispatch(effProcessEvents, 0, 0, list);
    list->numEvents = -5;
    p.dispatch(effProcessEvents, 0, 0, list);
    p.replacing(out, kFrames);
    EXPECT_EQ(out.channels[0][10], 0.0f) << "nothing was played";
}
