// The pattern sequencers' documents: what a new step and drum sequencer
// hold, the bars they build (ties, accents, empty bars, values outside the
// MIDI range), pattern and chain selection, the archive records at both
// sides of the panel-rectangle version with counts that do not fit, the
// older stored form, and the panel visual that only carries the rectangle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/controls/sequencers/drum_sequencer.h"
#include "qx_vst/controls/sequencers/pattern_sequencer.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/registry/module_registry.h"
#include "support/project_writer.h"

using namespace qx;
using namespace qx::test;

namespace {

// Checks the step and drum sequencer documents by what they play and what they read. Build lets a
// sequencer fill a MidiBar, and Events turns it into a list with absolute ticks, so whole bars can
// be compared. Read writes a record, reads it back at a chosen document version and checks by a
// marker that exactly the record was consumed. Patterns and steps count from 0, and a new
// sequencer has pattern 1 current. This version lies above 111000, so records read without another
// version include the panel rectangle.
constexpr int32_t kVersion = 120960;

// One MIDI message at its absolute tick. The defaulted comparison takes in all four fields, which
// lets vectors of events be compared directly.
struct Ev
{
    int64_t tick;
    int32_t status, d1, d2;
    bool operator==(const Ev&) const = default;
};

// Used by the test messages when lists differ. The stream is put back to decimal after the status,
// or the two data values would come out in hex too.
std::ostream& operator<<(std::ostream& os, const Ev& e)
{
    return os << "{" << e.tick << ", 0x" << std::hex << e.status << std::dec << ", " << e.d1 << ", " << e.d2
              << "}";
}

std::vector<Ev> Events(const MidiBar& bar)
{
    std::vector<Ev> out;
    int64_t t = 0;
    for (int32_t k = 0; k < bar.size(); ++k)
    {
        // Each delta counts from the event before, so the sum so far is the tick within the bar.
        t += bar[k].delta;
        const int32_t m = bar[k].message;
        // The status is in the lowest byte and the data follow upwards: 0x643090 is status 0x90,
        // note 0x30 = 48 and velocity 0x64 = 100.
        out.push_back({t, m & 0xFF, (m >> 8) & 0xFF, (m >> 16) & 0xFF});
    }
    return out;
}

// The length is the bar's own, not the tick of its last event; it is filled in only if the caller
// passes a pointer.
template <typename Seq> std::vector<Ev> Build(Seq& seq, int32_t pattern, int64_t* length = nullptr)
{
    auto bar = std::make_unique<MidiBar>();
    seq.BuildBar(pattern, *bar);
    if (length)
        *length = bar->length;
    return Events(*bar);
}

// One sequencer record, read back at version v.
template <typename T>
std::unique_ptr<T> Read(const char* cls, const PatternSeqRecord& r, int32_t v = kVersion,
                        size_t* left = nullptr)
{
    ProjectWriter w(v);
    w.beginCug(7, 0, cls);
    w.cugTail(L"Seq");
    w.patternSeqTail(r);
    w.archive() << (int32_t)0x5EED; // a marker: the record must end exactly before it
    Archive ar(w.bytes());
    // Set before reading, since the layout of the record depends on it.
    ar.setDocumentVersion(v);
    std::unique_ptr<T> o(ar.ReadObjectAs<T>());
    int32_t marker = 0;
    // A record read too short or too long would leave the archive at another place and give
    // another number here.
    ar >> marker;
    EXPECT_EQ(marker, 0x5EED);
    if (left)
        *left = ar.getRemaining();
    return o;
}

// Returns the text of the archive error, or an empty string if the record was read. The class name
// in the record decides what is made, so the common base CPattSeq serves for both sequencers.
std::string ReadError(const char* cls, const PatternSeqRecord& r)
{
    try
    {
        Read<CPattSeq>(cls, r);
    }
    catch (const ArchiveException& e)
    {
        return e.what();
    }
    return {};
}

// Modulation is not a parameter here; a test that needs it sets the field on the result.
NoteStep Note(int32_t n, bool tie = false, int32_t velocity = 100)
{
    NoteStep s;
    s.note = n;
    s.tie = tie;
    s.velocity = velocity;
    return s;
}

// Pattern 2 of a step sequencer made of these steps.
std::vector<Ev> BuildSteps(const std::vector<NoteStep>& steps, int64_t* length = nullptr)
{
    // The pattern is selected first because setStepCount works on the current pattern, while
    // setStep and BuildBar are told which one to use.
    CStepSeq2 seq;
    seq.selectPattern(2);
    seq.setStepCount((int32_t)steps.size());
    for (size_t k = 0; k < steps.size(); ++k)
        seq.setStep(2, (int32_t)k, steps[k]);
    return Build(seq, 2, length);
}

constexpr int32_t C4 = 60, D4 = 62;

} // namespace

// --- a new document ---

TEST(PatternSequencers, NewStepSequencerHoldsSixteenDefaultStepsInEveryPattern)
{
    CStepSeq2 seq;
    EXPECT_EQ(seq.getCurrentPattern(), 1);
    EXPECT_EQ(seq.getTempo(), 120.0f);
    EXPECT_EQ(seq.chainEntry(0), 1);
    // Chain entry 0 names pattern 1; -1 in the rest means that no pattern is chained there.
    for (int32_t k = 1; k < CPattSeq::kChainLength; ++k)
        ASSERT_EQ(seq.chainEntry(k), -1) << k;
    EXPECT_FALSE(seq.chainMode());
    EXPECT_EQ(seq.getEditIndex(), 0);
    EXPECT_FALSE(seq.isEditable());
    for (int32_t p = 0; p < 32; ++p)
    {
        ASSERT_EQ(seq.getStepCount(p), 16) << p;
        // Goes past the step count of 16: the unused half of each pattern holds default steps as
        // well, ready for a larger count.
        for (int32_t s = 0; s < 32; ++s)
            ASSERT_EQ(seq.getStep(p, s), (NoteStep{48, 100, 1, 0, false})) << p << " " << s;
    }
}

TEST(PatternSequencers, NewDrumSequencerHoldsTheDefaultBeatInEveryPattern)
{
    CDrumSeq seq;
    EXPECT_EQ(seq.getCurrentPattern(), 1);
    EXPECT_EQ(seq.getSelectedRow(), 1);
    EXPECT_EQ(seq.getRowCount(), 17);
    EXPECT_EQ(seq.getRowName(0), L"AC");
    EXPECT_EQ(seq.getRowName(16), L"CL");
    // Bit n of a step's mask is row n of the kit. 0x2 is row 1, 0x6 is rows 1 and 2, and 0x1000 is
    // row 12; row 0 is the accent, which the default beat leaves out.
    const uint32_t beat[16] = {0x2, 0, 0x1000, 0, 0x6, 0, 0x1000, 0, 0x2, 0, 0x1000, 0, 0x6, 0, 0x1000, 0};
    for (int32_t p = 0; p < 32; ++p)
    {
        ASSERT_EQ(seq.getStepCount(p), 16);
        // Unlike the note steps, the drum steps past the count are empty.
        for (int32_t s = 0; s < 32; ++s)
            ASSERT_EQ(seq.getMask(p, s), s < 16 ? beat[s] : 0u) << p << " " << s;
    }
}

// --- bars of the step sequencer ---

TEST(PatternSequencers, DefaultStepBarHasOneControllerAndANoteOnEachStep)
{
    CStepSeq2 seq;
    int64_t length = 0;
    const std::vector<Ev> ev = Build(seq, 1, &length);
    EXPECT_EQ(length, 96);
    // One controller and 16 pairs of note-on and note-off make 33 events.
    ASSERT_EQ(ev.size(), 33u);
    EXPECT_EQ(ev[0], (Ev{0, 0xB0, 1, 0}));
    for (int32_t k = 0; k < 16; ++k)
    {
        // A step lasts six ticks and its note five: step 1 sounds from 6 to 11, step 15 from 90 to
        // 95, and the bar ends at 96.
        EXPECT_EQ(ev[1 + 2 * k], (Ev{6 * k, 0x90, 48, 100}));
        EXPECT_EQ(ev[2 + 2 * k], (Ev{6 * k + 5, 0x80, 48, 100}));
    }
}

TEST(PatternSequencers, StepBarsFollowTiesRestsAndModulation)
{
    NoteStep modulated = Note(C4);
    modulated.modulation = 64;
    struct Case
    {
        const char* what;
        std::vector<NoteStep> steps;
        std::vector<Ev> events; // the controller of value 0 at 0 comes first in every case
        int64_t length;
    };
    // Step k starts at 6k and an untied note ends at 6k + 5. In the first case the tie leaves out
    // the off at 5 and the on at 6, so the pair sounds from 0 to 11. A tie on the last step has
    // nothing to join: its off comes at 6 + 7 = 13 and the bar grows from 12 to 13 ticks. Values
    // outside the range drop the events but not the time, so the next good note still starts at
    // 12.
    const Case cases[] = {
        {"a tie joins two same notes",
         {Note(C4, true), Note(C4), Note(C4)},
         {{0, 0x90, C4, 100}, {11, 0x80, C4, 100}, {12, 0x90, C4, 100}, {17, 0x80, C4, 100}},
         18},
        {"a tie into another note: the new note-on, then the held note's off",
         {Note(C4, true), Note(D4)},
         {{0, 0x90, C4, 100}, {6, 0x90, D4, 100}, {6, 0x80, C4, 100}, {11, 0x80, D4, 100}},
         12},
        {"a tied last step ends one tick after its sixth",
         {Note(C4), Note(D4, true)},
         {{0, 0x90, C4, 100}, {5, 0x80, C4, 100}, {6, 0x90, D4, 100}, {13, 0x80, D4, 100}},
         13},
        {"a rest ends a held note",
         {Note(C4, true), Note(-1), Note(D4)},
         {{0, 0x90, C4, 100}, {6, 0x80, C4, 100}, {12, 0x90, D4, 100}, {17, 0x80, D4, 100}},
         18},
        {"a change of modulation is sent before the note",
         {Note(C4), modulated},
         {{0, 0x90, C4, 100}, {5, 0x80, C4, 100}, {6, 0xB0, 1, 64}, {6, 0x90, C4, 100}, {11, 0x80, C4, 100}},
         12},
        {"notes and velocities outside 0..127 give no event",
         {Note(200), Note(C4, false, 300), Note(D4)},
         {{12, 0x90, D4, 100}, {17, 0x80, D4, 100}},
         18},
        {"a held note outside the range ends without an event", {Note(128, true), Note(128, true)}, {}, 13},
    };
    for (const Case& c : cases)
    {
        int64_t length = 0;
        // The bar opens with the modulation controller even when no note follows.
        std::vector<Ev> expected{{0, 0xB0, 1, 0}};
        expected.insert(expected.end(), c.events.begin(), c.events.end());
        EXPECT_EQ(BuildSteps(c.steps, &length), expected) << c.what;
        EXPECT_EQ(length, c.length) << c.what;
    }
}

TEST(PatternSequencers, NoPatternOrNoStepsIsAnEmptyBarOfSixTicks)
{
    CStepSeq2 notes;
    CDrumSeq drums;
    // Pattern 3 has to be current before its count can be set to 0.
    notes.selectPattern(3);
    notes.setStepCount(0);
    drums.selectPattern(3);
    drums.setStepCount(0);
    // Only 3 is an existing pattern here, and it has no steps; the others lie outside 0..31. Both
    // kinds give the length of one step, not 0.
    for (int32_t pattern : {-1, -5, 3, 32, 40})
    {
        int64_t a = 0, b = 0;
        EXPECT_TRUE(Build(notes, pattern, &a).empty()) << pattern;
        EXPECT_TRUE(Build(drums, pattern, &b).empty()) << pattern;
        EXPECT_EQ(a, 6) << pattern;
        EXPECT_EQ(b, 6) << pattern;
    }
}

// --- bars of the drum sequencer ---

TEST(PatternSequencers, DefaultDrumBarPlaysKickSnareAndHiHat)
{
    CDrumSeq seq;
    int64_t length = 0;
    const std::vector<Ev> ev = Build(seq, 1, &length);
    EXPECT_EQ(length, 96);
    std::vector<Ev> expected;
    for (int32_t beat = 0; beat < 4; ++beat)
    {
        // Four steps of six ticks make a beat, so the kick falls on 0, 24, 48 and 72.
        const int64_t t = 24 * beat;
        expected.push_back({t, 0x90, 35, 90});
        // The snare joins on the second and fourth beat, where the mask is 0x6. All note-ons of a
        // step come before its note-offs, in the order of the rows.
        if (beat % 2)
            expected.push_back({t, 0x90, 38, 90});
        expected.push_back({t + 1, 0x80, 35, 90});
        if (beat % 2)
            expected.push_back({t + 1, 0x80, 38, 90});
        // Two steps after the beat, at steps 2, 6, 10 and 14, the mask is 0x1000.
        expected.push_back({t + 12, 0x90, 46, 90});
        expected.push_back({t + 13, 0x80, 46, 90});
    }
    EXPECT_EQ(ev, expected);
}

TEST(PatternSequencers, DrumAccentRaisesVelocityAndIsNeverSent)
{
    struct Case
    {
        uint32_t mask;
        std::vector<Ev> events;
    };
    // In 0x3 the accent bit lifts the velocity of row 1 from 90 to 110. Alone, as 0x1, it sounds
    // nothing. 0x10002 is row 1 together with row 16, the last of the 17 rows; 0xFFFE0000 has only
    // bits 17 to 31.
    const Case cases[] = {
        {0x3, {{0, 0x90, 35, 110}, {1, 0x80, 35, 110}}},
        {0x1, {}},
        {0x10002, {{0, 0x90, 35, 90}, {0, 0x90, 75, 90}, {1, 0x80, 35, 90}, {1, 0x80, 75, 90}}},
        {0xFFFE0000, {}}, // rows past the kit have no note
    };
    for (const Case& c : cases)
    {
        CDrumSeq seq;
        seq.selectPattern(4);
        seq.setStepCount(1);
        seq.setMask(4, 0, c.mask);
        int64_t length = 0;
        EXPECT_EQ(Build(seq, 4, &length), c.events) << std::hex << c.mask;
        // A single step gives six ticks, whether or not anything sounds in it.
        EXPECT_EQ(length, 6);
    }
}

TEST(PatternSequencers, DrumStepsEditTheSelectedRowOfTheCurrentPattern)
{
    CDrumSeq seq;
    // Row 2 is bit 0x4; setStep and isStepSet take only a step and work on this row.
    seq.setSelectedRow(2);
    EXPECT_FALSE(seq.isStepSet(1));
    seq.setStep(1, true);
    EXPECT_TRUE(seq.isStepSet(1));
    EXPECT_EQ(seq.getMask(1, 1), 0x4u);
    // Step 4 holds 0x6 by default. Clearing row 2 leaves 0x2, so the other row in the same mask is
    // not disturbed.
    seq.setStep(4, false);
    EXPECT_EQ(seq.getMask(1, 4), 0x2u);
    EXPECT_EQ(seq.getMask(2, 1), 0u);

    // A negative number means no current pattern: the edit is dropped and the step reads as not
    // set.
    seq.selectPattern(-1);
    seq.setStep(0, true);
    EXPECT_FALSE(seq.isStepSet(0));
    for (int32_t p = 0; p < 32; ++p)
        ASSERT_EQ(seq.getMask(p, 0), 0x2u) << p;

    seq.selectPattern(5);
    // The steps are emptied but their number stays, so the bar is silent and still 96 ticks long.
    seq.ClearPattern(true);
    EXPECT_EQ(seq.getStepCount(5), 16);
    int64_t length = 0;
    EXPECT_TRUE(Build(seq, 5, &length).empty());
    EXPECT_EQ(length, 96);
    EXPECT_EQ(seq.getMask(6, 0), 0x2u);

    seq.setMask(5, 3, 0x80);
    // Copies pattern 5 to 7 through 9, both ends included; 10 and 6 on either side keep their own
    // steps.
    seq.CopySteps(5, 7, 9);
    for (int32_t p : {7, 8, 9})
        EXPECT_EQ(seq.getMask(p, 3), 0x80u);
    EXPECT_EQ(seq.getMask(10, 3), 0u);
    EXPECT_EQ(seq.getMask(6, 0), 0x2u);
}

// --- selection ---

TEST(PatternSequencers, SelectingPatternsAndChainEntries)
{
    CStepSeq2 seq;
    seq.setEditIndex(9);
    EXPECT_EQ(seq.getEditIndex(), 9);
    // Numbers above the last pattern are cut to 31. Selecting also puts the edit index back to 0.
    seq.selectPattern(40);
    EXPECT_EQ(seq.getCurrentPattern(), 31);
    EXPECT_EQ(seq.getEditIndex(), 0);
    seq.setEditIndex(99);
    // The edit index is held within the steps of the pattern: 99 becomes 15 with 16 steps, and
    // shrinking to 4 steps pulls it back to 3.
    EXPECT_EQ(seq.getEditIndex(), 15);
    seq.setStepCount(4);
    EXPECT_EQ(seq.getEditIndex(), 3);
    seq.setStepCount(40);
    // 32 steps is the most a pattern holds.
    EXPECT_EQ(seq.getStepCount(31), 32);
    seq.selectPattern(-5);
    // A negative number is not cut to 0 but kept as it is, and stands for no pattern.
    EXPECT_EQ(seq.getCurrentPattern(), -5);
    seq.setStepCount(3); // no current pattern: nothing changes
    seq.ClearPattern(false);
    // Pattern 31 is left out because its count was changed above.
    for (int32_t p = 0; p < 31; ++p)
        ASSERT_EQ(seq.getStepCount(p), 16) << p;

    seq.setChainMode(true);
    seq.selectChainEntry(250);
    // The chain has 100 entries, so 250 is cut to 99. That entry is still -1, and selecting it
    // leaves no current pattern.
    EXPECT_EQ(seq.getChainPosition(), 99);
    EXPECT_EQ(seq.getCurrentPattern(), -1); // entry 99
    // In chain mode a selected pattern is also stored in the current chain entry, after the cut to
    // 31.
    seq.selectPattern(40);
    EXPECT_EQ(seq.chainEntry(99), 31);
    seq.selectChainEntry(-3);
    EXPECT_EQ(seq.getChainPosition(), 0);
    EXPECT_EQ(seq.getCurrentPattern(), 1);
    // Asking for an entry outside 0..99 gives -1, the same as an unused entry.
    EXPECT_EQ(seq.chainEntry(-1), -1);
    EXPECT_EQ(seq.chainEntry(100), -1);
}

// --- archive ---

TEST(PatternSequencers, StoredDrumPatternsAreReadWithTheRectangleFrom111000)
{
    PatternSeqRecord r;
    r.drum = true;
    r.tempo = 96.5f;
    r.chainMode = true;
    r.chain = {2, 3, -1};
    r.currentPattern = 3;
    r.masks = {{0x2}, {}, {0x3, 0x0, 0x1000}};
    // The last version without the panel rectangle and the first one with it.
    for (int32_t v : {110999, 111000})
    {
        auto seq = Read<CDrumSeq>("CDrumSeq", r, v);
        EXPECT_EQ(seq->getTempo(), 96.5f);
        EXPECT_TRUE(seq->chainMode());
        EXPECT_EQ(seq->chainEntry(0), 2);
        EXPECT_EQ(seq->chainEntry(1), 3);
        EXPECT_EQ(seq->chainEntry(2), -1);
        EXPECT_EQ(seq->chainEntry(3), -1);
        EXPECT_EQ(seq->getCurrentPattern(), 3);
        EXPECT_EQ(seq->getStepCount(0), 1);
        EXPECT_EQ(seq->getStepCount(1), 0);
        EXPECT_EQ(seq->getStepCount(2), 3);
        // Patterns that the record does not fill have no steps; they do not keep the 16 of a new
        // sequencer.
        EXPECT_EQ(seq->getStepCount(31), 0);
        EXPECT_EQ(seq->getMask(2, 0), 0x3u);
        EXPECT_EQ(seq->getMask(2, 2), 0x1000u);
        const DocRect stored{10, 20, 110, 70}, none{0, 0, 0, 0};
        EXPECT_EQ(seq->getRect(kViewPanel), v >= 111000 ? stored : none) << v;
    }
}

TEST(PatternSequencers, StoredNotePatternsKeepTheirFieldOrder)
{
    PatternSeqRecord r;
    r.notes.resize(2);
    r.notes[1] = {{60, 90, 7, 3, true}, {-1, 0, 0, 0, false}};
    auto seq = Read<CStepSeq2>("CStepSeq2", r);
    EXPECT_EQ(seq->getStepCount(0), 0);
    EXPECT_EQ(seq->getStepCount(1), 2);
    // The record stores modulation before the third NoteStep field: its 7, 3 becomes 3, 7 here.
    // The 7 is what the bar below sends as the controller value.
    EXPECT_EQ(seq->getStep(1, 0), (NoteStep{60, 90, 3, 7, true}));
    EXPECT_EQ(seq->getStep(1, 1).note, -1);
    int64_t length = 0;
    // The tied note is ended by the rest at tick 6, and the rest's modulation of 0 is sent just
    // before that note-off.
    EXPECT_EQ(Build(*seq, 1, &length),
              (std::vector<Ev>{{0, 0xB0, 1, 7}, {0, 0x90, 60, 90}, {6, 0xB0, 1, 0}, {6, 0x80, 60, 90}}));
    EXPECT_EQ(length, 12);
}

TEST(PatternSequencers, CountsBeyondTheArraysAreReadWholeAndCut)
{
    PatternSeqRecord r;
    r.drum = true;
    // Twenty entries more than the chain holds. Entry 99 differs from its neighbours to show that
    // the last one kept comes from its own place.
    r.chain.assign(120, 4);
    r.chain[99] = 9;
    r.currentPattern = 40;
    r.masks.assign(3, {});
    // Eight steps too many, with a different mask at 31, the last that is kept. Pattern 1 after it
    // shows whether the surplus was read past.
    r.masks[0].assign(40, 0x2);
    r.masks[0][31] = 0x4;
    r.masks[1] = {0x1000};
    auto seq = Read<CDrumSeq>("CDrumSeq", r);
    EXPECT_EQ(seq->getStepCount(0), 32);
    EXPECT_EQ(seq->getMask(0, 31), 0x4u);
    EXPECT_EQ(seq->getStepCount(1), 1); // still aligned after the surplus
    EXPECT_EQ(seq->getMask(1, 0), 0x1000u);
    EXPECT_EQ(seq->chainEntry(99), 9);
    // A current pattern out of range plays an empty bar.
    EXPECT_EQ(seq->getCurrentPattern(), 40);
    int64_t length = 0;
    EXPECT_TRUE(Build(*seq, seq->getCurrentPattern(), &length).empty());
    EXPECT_EQ(length, 6);
    seq->setStep(0, true); // no pattern 40 to edit
    seq->setStepCount(3);
    seq->ClearPattern(false);
    // The edits were not moved to pattern 31 in place of 40.
    EXPECT_EQ(seq->getStepCount(31), 0);
}

TEST(PatternSequencers, ImpossibleCountsAreClearErrors)
{
    struct Case
    {
        const char* what;
        bool drum;
        std::optional<int32_t> chainCount;
        std::vector<std::pair<int, int32_t>> stored;
        const char* error;
    };
    // 1000 note steps are not much, but more than the data left, which is enough for an error.
    // 0x40000000 masks of four bytes are 2^32 bytes, a size that would wrap to 0 in 32 bits.
    const Case cases[] = {
        {"huge chain", true, 0x7FFFFFFF, {}, "end of data"},
        {"negative chain", false, -2, {}, "chain count is negative"},
        {"huge steps", true, {}, {{0, 0x40000000}}, "end of data"},
        {"negative steps", false, {}, {{5, -1}}, "step count is negative"},
        {"huge note steps", false, {}, {{31, 1000}}, "end of data"},
    };
    for (const Case& c : cases)
    {
        PatternSeqRecord r;
        r.drum = c.drum;
        r.chainCount = c.chainCount;
        r.storedSteps = c.stored;
        const std::string e = ReadError(c.drum ? "CDrumSeq" : "CStepSeq2", r);
        // Only a part of the message is looked for, so wording around it may change.
        EXPECT_NE(e.find(c.error), std::string::npos) << c.what << ": " << e;
    }
}

TEST(PatternSequencers, StoredTemposThatAreNotPositiveStayInTheDocument)
{
    for (float tempo : {0.0f, -30.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        PatternSeqRecord r;
        r.drum = true;
        r.tempo = tempo;
        auto seq = Read<CDrumSeq>("CDrumSeq", r);
        // NaN is not equal to itself, so it needs a test of its own.
        EXPECT_TRUE(seq->getTempo() == tempo || (std::isnan(tempo) && std::isnan(seq->getTempo())));
    }
}

TEST(PatternSequencers, OlderStepSequencerIsReadAndKeptToItself)
{
    OldStepSeqRecord r;
    r.patterns = {{{60, 100, 5, 1}, {62, 90, 6, 2}}, {}};
    r.patterns.resize(34); // more patterns than there are: read whole
    // The surplus pattern has a step, so skipping it takes more than reading an empty count.
    r.patterns[33] = {{1, 2, 3, 4}};
    r.chainMode = true;
    r.chain = {0, 1, -1};
    ProjectWriter w(kVersion);
    w.beginCug(3, 0, "CStepSeq");
    w.cugTail(L"Old");
    w.oldStepSeqTail(r);
    Archive ar(w.bytes());
    ar.setDocumentVersion(kVersion);
    std::unique_ptr<CStepSeq> old(ar.ReadObjectAs<CStepSeq>());
    // Nothing follows the record, so nothing may be left over.
    EXPECT_EQ(ar.getRemaining(), 0u);
    // The rectangle and the tempo are not set above; they come from the defaults of
    // OldStepSeqRecord.
    EXPECT_EQ(old->getOldRect(), (DocRect{1, 2, 3, 4}));
    EXPECT_EQ(old->getTempo(), 100.0f);
    EXPECT_EQ(old->getStepCount(0), 2);
    EXPECT_EQ(old->getStep(0, 1).velocity, 90);
    EXPECT_EQ(old->getStep(0, 1).modulation, 6);
    EXPECT_EQ(old->getStep(0, 1).third, 2);
    EXPECT_TRUE(old->isChainMode());
    EXPECT_EQ(old->getChainEntry(1), 1);
    // The chain stored three entries; the one after them is unused.
    EXPECT_EQ(old->getChainEntry(3), -1);
    // Not a pattern source: its twin would play empty bars.
    EXPECT_EQ(dynamic_cast<StepPatternSource*>(static_cast<CUG*>(old.get())), nullptr);
}

// --- registry ---

TEST(PatternSequencers, ModuleTypesMakeTheirDocuments)
{
    ModuleRegistry& r = ModuleRegistry::instance();
    std::unique_ptr<CDocOb> step(r.getModuleInfo(L"Step Sequencer")->CreateDocObject());
    std::unique_ptr<CDocOb> drum(r.getModuleInfo(L"Drum Sequencer")->CreateDocObject());
    // The name "Step Sequencer" makes the newer document, not the older CStepSeq.
    EXPECT_NE(dynamic_cast<CStepSeq2*>(step.get()), nullptr);
    EXPECT_NE(dynamic_cast<CDrumSeq*>(drum.get()), nullptr);
}

// --- the panel visual ---

namespace {
// A group that reports the kind of view it is told to, which lets CreateVisual be tried for a
// structure view and a panel without building either.
struct KindGroup : CGroupStack
{
    int32_t kind;
    explicit KindGroup(int32_t k) : kind(k) {}
    int32_t getViewKind() override { return kind; }
};
} // namespace

TEST(PatternSequencers, PanelVisualCarriesTheRectangleAndIsOnlyOnThePanel)
{
    CDrumSeq seq;
    GuiPinMap pins;
    KindGroup structure(kViewStructure);
    seq.CreateVisual(&structure, pins);
    // In the structure view the call adds nothing to the group.
    EXPECT_TRUE(structure.getItems().empty());

    auto panel = std::make_unique<KindGroup>(kViewPanel);
    seq.CreateVisual(panel.get(), pins);
    ASSERT_EQ(panel->getItems().size(), 1u);
    auto* visual = dynamic_cast<ctl_step_seq*>(panel->getItems()[0].visual);
    ASSERT_NE(visual, nullptr);
    EXPECT_EQ(visual->getDocObject(), static_cast<CDocOb*>(&seq));
    visual->Open();
    // A rectangle set on the visual is written through to the document's panel rectangle.
    visual->setRect({5, 6, 205, 106});
    EXPECT_EQ(seq.getRect(kViewPanel), (DocRect{5, 6, 205, 106}));
    // Deletes the visual while seq still exists; the pointer visual is not valid after this.
    panel->DeleteOwnedChildren(); // as the panel view does when it goes
    panel.reset();
}
