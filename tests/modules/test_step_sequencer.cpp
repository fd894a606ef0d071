// "Step Sequencer" ("Drum Sequencer" is the same class): clocks to the
// sample on its own tempo and on MIDI clock, bars from a pattern source,
// transposition, the chain, reloads, and bad patterns.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "modules/patch_automation_rig.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/control/ug_step_sequencer.h"

using namespace qx;
using namespace qx::test;

namespace {

using Bytes = std::vector<uint8_t>;
using Seq = ug_step_sequencer;

// Packs a short MIDI message with the status in the lowest byte, then the two data bytes:
// Pack(0x90, 60, 100) is 0x643C90. Data bytes of 128 and more pass unmasked, which the bad-pattern
// test relies on.
int32_t Pack(uint8_t s, uint8_t d1 = 0, uint8_t d2 = 0) { return s | d1 << 8 | d2 << 16; }

// Patterns by number; counts what the sequencer asks.
struct Patterns : StepPatternSource
{
    struct Pattern
    {
        // Length in clocks. A test that sets only the events gets a 96-clock bar.
        int64_t length = 96;
        std::vector<MidiEvent> events;
    };
    std::map<int32_t, Pattern> patterns;
    int32_t current = 0;
    bool chain = false;
    std::array<int32_t, kChainSlots> slots{};
    std::vector<int32_t> built; // pattern numbers filled, in order
    int32_t slotOutOfRange = 0; // reads past the slots

    int32_t currentPattern() override { return current; }
    bool chainMode() override { return chain; }
    // A slot outside the array is counted and answered with 0 instead of being read, so a bad
    // index shows up as a failed expectation and not as a crash.
    int32_t chainEntry(int32_t slot) override
    {
        if (slot < 0 || slot >= kChainSlots)
        {
            ++slotOutOfRange;
            return 0;
        }
        return slots[(size_t)slot];
    }
    void BuildBar(int32_t p, MidiBar& bar) override
    {
        // Recorded before the lookup, so numbers without a pattern count as well; the chain test
        // finds its -1 and -7 here.
        built.push_back(p);
        auto it = patterns.find(p);
        if (it == patterns.end())
        {
            bar.length = 6; // as the document answers an unknown or negative number
            return;
        }
        // Passed on unchecked: lengths of 0 and -5 have to reach the sequencer as they are.
        bar.length = it->second.length;
        // Deltas count from the previous event, so order matters: 0, 6, 42, 0, 12 put events on
        // clocks 0, 6, 48, 48 and 60.
        for (const MidiEvent& e : it->second.events)
            bar.Add(e.delta, e.message);
    }
};

struct Rig
{
    TestShell shell;
    QxAudioMaster master;
    ug_container* root;
    Seq* seq;
    MidiSink* sink;

    // The rig keeps only a pointer to the source, so a test must declare its Patterns before the
    // Rig and let it outlive it. A null source is allowed and gives empty bars.
    explicit Rig(float rate = 48000.0f, int16_t sync = Seq::kInternal, Patterns* source = nullptr)
        : master(rate, &shell)
    {
        master.ChooseBlockSize(256);
        // The root must exist before the first add(), which puts its module into it.
        root = new ug_container();
        master.setRoot(root);
        seq = add<Seq>();
        sink = add<MidiSink>();
        ug_base::Connect(seq->plugs[Seq::kMidiOut], sink->plugs[0]);
        *seq->plugs[Seq::kClockSync]->valueAs<int16_t>() = sync;
        // Sync and source are set before Start because the sequencer acts on them at open: it
        // loads the first bar there and, on its own tempo, sends Start.
        seq->setPatternSource(source);
        root->FinishBuild();
        master.Start();
        master.setRunning(true);
    }
    // Brings a module to the point where it can be connected. The master and the container come
    // first, then plugs, buffers and storage; Connect and the pin writes in the constructor need
    // those plugs in place.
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
    // `at` is an absolute sample time. The tests queue their input before run(), so the events lie
    // ahead of the clock.
    void midi(int64_t at, Bytes b)
    {
        seq->AddPinDataEvent(at, Seq::kMidiIn, DT_MIDI, b.data(), (int32_t)b.size());
    }
    void run(int64_t samples)
    {
        while (samples > 0)
        {
            // Long runs go in pieces that fit the 32-bit count: 1,000,001 samples are 244 runs of
            // 4096 and one of 577.
            const int32_t n = (int32_t)std::min<int64_t>(samples, 4096);
            master.Run(n);
            samples -= n;
        }
    }
    // Times of the messages whose first byte is `status`.
    std::vector<int64_t> times(uint8_t status) const
    {
        std::vector<int64_t> t;
        // The size is tested first, since an empty message has no first byte to compare.
        for (const auto& m : sink->got)
            if (m.size > 0 && m.bytes[0] == status)
                t.push_back(m.t);
        return t;
    }
    // Everything but clocks.
    std::vector<std::pair<int64_t, Bytes>> notes() const
    {
        std::vector<std::pair<int64_t, Bytes>> v;
        // Any first byte below 0xF0 passes, so controllers are included, and so would be a stray
        // data byte that the sequencer should have dropped.
        for (const auto& m : sink->got)
            if (m.size > 0 && m.bytes[0] < 0xF0)
                v.push_back({m.t, m.vec()});
        return v;
    }
    // "refr" messages sent so far.
    int32_t refreshes() const
    {
        int32_t n = 0;
        const auto& b = shell.toGui.bytes;
        // Walks the queued records: a 12-byte header with the id at offset 4 and the payload
        // length at offset 8, then the payload. The loop condition keeps the header reads inside
        // the buffer.
        for (size_t at = 0; at + 12 <= b.size();)
        {
            int32_t id = 0, len = 0;
            std::memcpy(&id, b.data() + at + 4, 4);
            std::memcpy(&len, b.data() + at + 8, 4);
            n += id == FourCC("refr");
            // A negative length counts as 0, so the walk moves on by at least the header and must
            // end.
            at += 12 + (size_t)std::max(0, len);
        }
        return n;
    }
};

} // namespace

TEST(StepSequencer, BothIdsMakeTheSequencer)
{
    for (const wchar_t* id : {L"Step Sequencer", L"Drum Sequencer"})
    {
        ug_base* m = InternalModules::Create(id);
        EXPECT_NE(dynamic_cast<Seq*>(m), nullptr);
        delete m;
    }
}

// At the default 120 BPM and 24 clocks a beat, a clock lasts rate / 48 samples. At 44.1 kHz that
// is 918.75: clocks fall on 0, 918, 1837, 2756 and 3675, hence gaps of 918, 919, 919, 919.
// Dropping the fraction would put clock 1000 at 918000 and not 918750.
TEST(StepSequencer, InternalClockFallsOnItsSamplesThroughTheCarry)
{
    struct Case
    {
        float rate;
        std::vector<int64_t> gaps; // repeating
        int64_t clock1000;
    };
    for (const Case& c : {Case{48000.0f, {1000}, 1000000}, Case{44100.0f, {918, 919, 919, 919}, 918750},
                          Case{96000.0f, {2000}, 2000000}})
    {
        Rig r(c.rate); // no pattern source: empty bars, still Start and clock
        // One sample more, because clock 1000 falls exactly on sample clock1000; with clock 0 that
        // makes 1001.
        r.run(c.clock1000 + 1);
        const auto clocks = r.times(0xF8);
        ASSERT_EQ(clocks.size(), 1001u) << c.rate;
        EXPECT_EQ(clocks[0], 0) << "the first clock on the first sample";
        for (size_t k = 1; k < clocks.size(); ++k)
            ASSERT_EQ(clocks[k] - clocks[k - 1], c.gaps[(k - 1) % c.gaps.size()]) << c.rate << " " << k;
        EXPECT_EQ(clocks[1000], c.clock1000) << c.rate;
        ASSERT_FALSE(r.sink->got.empty());
        EXPECT_EQ(r.sink->got[0].vec(), Bytes{0xFA}) << "Start goes first, at open";
        EXPECT_EQ(r.sink->got[0].t, 0);
        EXPECT_TRUE(r.notes().empty());
    }
}

TEST(StepSequencer, TempoIsClampedAndTakesEffectAtTheNextClock)
{
    struct Case
    {
        float bpm;
        double samplesPerClock; // at 48 kHz
    };
    // Samples per clock are 120000 / BPM at 48 kHz, with the tempo held to 1..300: 500 BPM counts
    // as 300 and gives 400, while zero, negative and NaN count as 1.
    const Case cases[] = {{0.0f, 120000.0}, {-20.0f, 120000.0}, {NAN, 120000.0}, {1.0f, 120000.0},
                          {500.0f, 400.0},  {300.0f, 400.0},    {240.0f, 500.0}};
    for (const Case& c : cases)
    {
        Rig r;
        EXPECT_DOUBLE_EQ(r.seq->samplesPerClock(), 1000.0);
        r.run(1500); // clocks at 0 and 1000; the next is already set for 2000
        r.seq->setTempo(c.bpm);
        EXPECT_DOUBLE_EQ(r.seq->samplesPerClock(), c.samplesPerClock) << c.bpm;
        // Reaches sample 3500 + 3 clocks of the new length, well past clock 3, even at 120000
        // samples a clock.
        r.run(2000 + 3 * (int64_t)c.samplesPerClock);
        const auto clocks = r.times(0xF8);
        ASSERT_GE(clocks.size(), 4u) << c.bpm;
        // The clock already set keeps its old time; the new tempo shows first in the gap after it.
        EXPECT_EQ(clocks[2], 2000) << c.bpm;
        EXPECT_EQ(clocks[3] - clocks[2], (int64_t)c.samplesPerClock) << c.bpm;
    }
}

TEST(StepSequencer, ABarOf96ClocksPlaysItsEventsLightsTheBeatAndLoadsTheNextBar)
{
    Patterns src;
    // Note 60 on at clock 0, off at 6; note 64 on at 48 with a controller on the same clock.
    src.patterns[3].events = {{0, 0, Pack(0x90, 60, 100)},
                              {6, 0, Pack(0x80, 60, 0)},
                              {42, 0, Pack(0x90, 64, 90)},
                              {0, 0, Pack(0xB0, 7, 33)},
                              {12, 0, Pack(0x80, 64, 0)}};
    src.current = 3;
    Rig r(48000.0f, Seq::kInternal, &src);
    *r.seq->plugs[Seq::kChannel]->valueAs<int16_t>() = 2; // MIDI channel 3
    const int32_t atOpen = r.refreshes();
    EXPECT_EQ(atOpen, 1) << "the first bar loads at open";
    // Clock k falls on sample 1000 k: run to each clock and count the refreshes.
    std::vector<int32_t> lit;
    int32_t seen = atOpen;
    for (int64_t k = 0; k < 2 * 96; ++k)
    {
        // One sample for clock 0, then 1000 per step, so each step ends just after sample 1000 k
        // has been played.
        r.run(k == 0 ? 1 : 1000);
        const int32_t now = r.refreshes();
        // Notes that a refresh came in this step, not how many.
        if (now != seen)
            lit.push_back((int32_t)k);
        seen = now;
        if (k % 96 == 12)
        {
            EXPECT_EQ(r.seq->beatIndicator(), 0);
        }
        if (k % 96 == 48)
        {
            EXPECT_EQ(r.seq->beatIndicator(), 100);
        }
    }
    // Beat at 0, 12, 48, 60 of each bar; clock 95 also loads the next bar.
    EXPECT_EQ(lit, (std::vector<int32_t>{0, 12, 48, 60, 95, 96, 108, 144, 156, 191}));
    // Times are clock x 1000, and the second bar repeats the first 96000 later. The channel pin
    // replaces the low half of the status, 0x90 becoming 0x92, and events on one clock keep their
    // pattern order.
    const std::vector<std::pair<int64_t, Bytes>> want = {
        {0, {0x92, 60, 100}},    {6000, {0x82, 60, 0}},    {48000, {0x92, 64, 90}}, {48000, {0xB2, 7, 33}},
        {60000, {0x82, 64, 0}},  {96000, {0x92, 60, 100}}, {102000, {0x82, 60, 0}}, {144000, {0x92, 64, 90}},
        {144000, {0xB2, 7, 33}}, {156000, {0x82, 64, 0}}};
    EXPECT_EQ(r.notes(), want);
    EXPECT_EQ(src.built, std::vector<int32_t>{3}) << "the same pattern is not filled again";
}

TEST(StepSequencer, ForceReloadRefillsTheSamePatternAtTheNextBar)
{
    Patterns src;
    src.patterns[1].length = 4;
    src.current = 1;
    Rig r(48000.0f, Seq::kInternal, &src);
    // The next bar is chosen on the last clock of the present one. Stopping at clock 12, the first
    // of a bar, leaves that choice for clock 15, so each later change is picked up within the next
    // 4 clocks.
    r.run(12 * 1000 + 1); // clocks 0..12: three bars
    EXPECT_EQ(src.built, std::vector<int32_t>{1});
    r.seq->RequestReload();
    r.run(4 * 1000);
    EXPECT_EQ(src.built, (std::vector<int32_t>{1, 1}));
    src.current = 2; // a new pattern needs no reload
    r.run(4 * 1000);
    EXPECT_EQ(src.built, (std::vector<int32_t>{1, 1, 2}));
    src.current = 1; // the other bar still holds 1
    r.run(4 * 1000);
    EXPECT_EQ(src.built, (std::vector<int32_t>{1, 1, 2}));
}

TEST(StepSequencer, TranspositionFromMidiInHoldsForTheNoteOff)
{
    Patterns src;
    // All within one 96-clock bar, on clocks 2, 12 and 22. The note-off at 12 must repeat the 65
    // that was sent, though the transposition has moved to -2 by then; otherwise 65 would hang.
    src.patterns[0].events = {{2, 0, Pack(0x90, 60, 100)},
                              {10, 0, Pack(0x80, 60, 0)},
                              {10, 0, Pack(0x80, 50, 0)}}; // an off without an on
    Rig r(48000.0f, Seq::kInternal, &src);
    // Transposition is the incoming note minus 60. Velocity 0 counts too, although MIDI often
    // reads such a note-on as a note-off.
    r.midi(500, {0x95, 65, 0});    // any channel and velocity: +5
    r.midi(5000, {0x90, 58, 100}); // -2 before the note-off
    r.run(30 * 1000);
    EXPECT_EQ(r.seq->transposition(), -2);
    // The off without an on keeps the present transposition (not note + 9999).
    const std::vector<std::pair<int64_t, Bytes>> want = {
        {2000, {0x90, 65, 100}}, {12000, {0x80, 65, 0}}, {22000, {0x80, 48, 0}}};
    EXPECT_EQ(r.notes(), want);
}

TEST(StepSequencer, MidiClockSyncStartsStopsAndSilencesHeldNotes)
{
    Patterns src;
    // Note 67 has no off and the off for 60 waits for clock 51, so both are still sounding when
    // Stop comes after two clocks.
    src.patterns[0].events = {
        {0, 0, Pack(0x90, 60, 100)}, {1, 0, Pack(0x90, 67, 100)}, {50, 0, Pack(0x80, 60, 0)}};
    Rig r(48000.0f, Seq::kMidiInSync, &src);
    r.midi(100, {0xF8}); // before any start: nothing
    r.midi(200, {0xFA});
    r.midi(300, {0xF8});
    r.midi(400, {0xF8});
    r.midi(500, {0xFC});
    r.midi(600, {0xF8}); // stopped again
    // Continue resumes where the bar stood. Had it begun again like Start, the clock at 800 would
    // play note 60 once more.
    r.midi(700, {0xFB});
    r.midi(800, {0xF8});
    r.run(1000);
    std::vector<std::pair<int64_t, Bytes>> got;
    // Clocks are kept here, unlike in notes(), to check the order within a sample: the clock
    // before its notes, Stop before the note-offs.
    for (const auto& m : r.sink->got)
        got.push_back({m.t, m.vec()});
    const std::vector<std::pair<int64_t, Bytes>> want = {
        {200, {0xFA}}, {300, {0xF8}},        {300, {0x90, 60, 100}}, {400, {0xF8}}, {400, {0x90, 67, 100}},
        {500, {0xFC}}, {500, {0x80, 60, 0}}, {500, {0x80, 67, 0}},   {700, {0xFB}}, {800, {0xF8}}};
    EXPECT_EQ(got, want) << "no Start at open, and no clock of its own";
}

TEST(StepSequencer, AChainPlaysEntriesOneTo99ThenAnEmptyBarThenTheCurrentPattern)
{
    struct Case
    {
        const char* what;
        int32_t negativeAt;        // 0: none
        std::vector<int32_t> tail; // the last bars filled
    };
    for (const Case& c :
         {Case{"99 entries", 0, {98, 99, -1, 500}}, Case{"a negative entry", 40, {38, 39, -7, 500}}})
    {
        Patterns src;
        src.chain = true;
        src.current = 500;
        // Slot k holds pattern k, so `built` shows which slots were read; the first being 1 shows
        // that slot 0 is passed over. One-clock bars get through the chain in 99 clocks.
        for (int32_t k = 0; k < StepPatternSource::kChainSlots; ++k)
        {
            src.slots[(size_t)k] = k;
            src.patterns[k].length = 1;
        }
        // 0 can stand for "none" because slot 0 is not played.
        if (c.negativeAt)
            src.slots[(size_t)c.negativeAt] = -7;
        src.patterns[500].length = 1;
        Rig r(48000.0f, Seq::kInternal, &src);
        r.run(200 * 1000);
        // Guards the end() - 4 below.
        ASSERT_GE(src.built.size(), 4u) << c.what;
        EXPECT_EQ(src.built.front(), 1) << c.what;
        EXPECT_EQ(std::vector<int32_t>(src.built.end() - 4, src.built.end()), c.tail) << c.what;
        EXPECT_TRUE(r.seq->chainEnded()) << c.what;
        EXPECT_EQ(src.slotOutOfRange, 0) << c.what << ": read past the 100 slots";
    }
}

TEST(StepSequencer, BadPatternsNeitherStallNorReadOutOfBounds)
{
    struct Case
    {
        const char* what;
        int64_t length;
        std::vector<MidiEvent> events;
        int32_t eventsWanted; // within the first 40 clocks
    };
    std::vector<MidiEvent> many(10000, MidiEvent{0, 0, Pack(0xB0, 1, 2)});
    // Bars of 0 and -5 clocks must act as one-clock bars: 40 events in 40 clocks. A hugely
    // negative delta plays at once, a hugely positive one lies beyond the bar. In the last case
    // the program change survives, as MIDI gives it one data byte and its 200 is not used.
    const Case cases[] = {
        {"bar of 0 clocks", 0, {{0, 0, Pack(0xB0, 1, 1)}}, 40},
        {"bar of -5 clocks", -5, {{0, 0, Pack(0xB0, 1, 1)}}, 40},
        {"delta of 2^31 (wraps to INT_MIN)", 96, {{INT_MIN, 0, Pack(0xB0, 1, 1)}}, 1},
        {"delta of INT_MAX", 96, {{INT_MAX, 0, Pack(0xB0, 1, 1)}}, 0},
        {"10,000 events per bar", 96, many, MidiBar::kMaxEvents},
        {"notes of 128 and more",
         96,
         {{0, 0, Pack(0x90, 128, 1)},
          {0, 0, Pack(0x80, 200, 0)},
          {0, 0, Pack(0x90, 1, 130)},
          {0, 0, Pack(0x40, 1, 1)},
          {0, 0, Pack(0xC0, 5, 200)}},
         1},
    };
    for (const Case& c : cases)
    {
        Patterns src;
        src.patterns[0].length = c.length;
        src.patterns[0].events = c.events;
        Rig r(48000.0f, Seq::kInternal, &src);
        // Samples 0 to 39999 hold clocks 0 to 39, less than one bar of 96, so those patterns play
        // once.
        r.run(40 * 1000);
        EXPECT_EQ(r.times(0xF8).size(), 40u) << c.what << ": the clock keeps running";
        EXPECT_EQ((int32_t)r.notes().size(), c.eventsWanted) << c.what;
    }
}

TEST(StepSequencer, BadMidiInIsIgnored)
{
    // Empty, oversized, without a status, cut short, or with data above 127. Had one of the
    // messages with note 70 been taken, the transposition would read 10.
    const std::vector<Bytes> inputs = {{},     {0xF0},     Bytes(65536, 0x11), {0x3C, 0x40},   {0x40},
                                       {0x90}, {0x90, 70}, {0x90, 200, 1},     {0x90, 70, 128}};
    for (int16_t sync : {Seq::kInternal, Seq::kMidiInSync})
    {
        Rig r(48000.0f, sync);
        for (const Bytes& b : inputs)
            r.midi(10, b);
        r.run(5000);
        EXPECT_EQ(r.seq->transposition(), 0) << sync;
        // Own tempo: clocks at 0, 1000, 2000, 3000 and 4000. Under MIDI sync no Start came in, so
        // none may go out.
        EXPECT_EQ(r.times(0xF8).size(), sync == Seq::kInternal ? 5u : 0u) << sync;
    }
}
