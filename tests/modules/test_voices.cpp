// Voice allocation: stealing, overlap, mono priorities, hold pedal, pending
// notes, deactivation of silent voices, per-key tuning and the values sent to
// per-voice plugs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/counting_allocator.h"
#include "support/test_modules.h"
#include "qx_vst/modules/synth/ug_voice_mute.h"

using namespace qx;
using namespace qx::test;

namespace {

// A voice list without modules: allocation decisions only.
struct Bare
{
    VoiceList vl;
    Bare(int voices, int polyphony)
    {
        // The list already holds voice 0, so the loop starts at 1: Bare(3, 2) ends with voices 0
        // to 2. Polyphony 2 then leaves one voice over, on which a new note can start while a
        // stolen one fades.
        for (int i = 1; i < voices; ++i)
            vl.voices.push_back(new Voice(i));
        vl.setPolyphony(polyphony);
    }
    // Per voice: "-" free, else key plus H held, S sustained, R released, F fading.
    std::string describe() const
    {
        std::string s;
        for (Voice* v : vl.voices)
        {
            if (!s.empty())
                s += ' ';
            if (v->isFree())
            {
                s += '-';
                continue;
            }
            s += std::to_string(v->key);
            // Fading is tested before isHeld, so a stolen voice shows as F whatever its key is
            // doing. A voice that is neither fading nor held is in release.
            if (v->state == VoiceState::Fading)
                s += 'F';
            else if (v->isHeld())
                s += v->sustained ? 'S' : 'H';
            else
                s += 'R';
        }
        return s;
    }
};

// kPending stands for a null return from NoteOn, meaning the note waits for a voice. kAny skips
// the check.
constexpr int kPending = -1;
constexpr int kAny = -99;

struct Step
{
    char op; // N note on, U key up, D pedal down, P pedal up
    int64_t t;
    int key;
    int velocity;
    int expectVoice; // for N: the voice index, kPending, or kAny
};

struct Sequence
{
    const char* name;
    int voices, polyphony, mode;
    std::vector<Step> steps;
    const char* finalState;
};

// The low byte 4 selects mono, and the multiple of 256 selects which held key wins: 1 the lowest,
// 2 the highest, 3 the latest. A plain 4, as in "MonoOffFollowsEveryKey", has no priority, so each
// new key takes over.
constexpr int kMonoLow = 1 * 256 + 4;
constexpr int kMonoHigh = 2 * 256 + 4;
constexpr int kMonoLast = 3 * 256 + 4;
// 88200 samples at 44.1 kHz, comfortably past the one-second age at which loudness instead of age
// picks the victim.
constexpr int64_t kTwoSeconds = 2 * 44100;

const std::vector<Sequence>& sequences()
{
    // A local static is built on first use, so it is ready however early test registration asks
    // for it. To read a row: with 3 voices and polyphony 2, the third note finds two held, fades
    // the oldest (60F) and starts on the free voice 2. A fourth fades 62 as well, but no voice is
    // free now, so it waits and the list reads "60F 62F 64H".
    static const std::vector<Sequence> s = {
        {"ThirdKeyStealsOldestHeldAndPlaysOnReserve",
         3,
         2,
         0,
         {{'N', 0, 60, 100, 0}, {'N', 10, 62, 100, 1}, {'N', 20, 64, 100, 2}},
         "60F 62H 64H"},
        {"FourthKeyStealsAgainAndWaits",
         3,
         2,
         0,
         {{'N', 0, 60, 100, 0}, {'N', 10, 62, 100, 1}, {'N', 20, 64, 100, 2}, {'N', 30, 65, 100, kPending}},
         "60F 62F 64H"},
        {"PastOneSecondTheSofterVoiceGoesFirst",
         3,
         2,
         0,
         {{'N', 0, 60, 100, 0}, {'N', 1, 62, 20, 1}, {'N', kTwoSeconds, 64, 100, 2}},
         "60H 62F 64H"},
        {"ReleasedVoiceIsStolenBeforeHeld",
         3,
         2,
         0,
         {{'N', 0, 60, 100, 0}, {'N', 10, 62, 100, 1}, {'U', 15, 62, 0, 0}, {'N', 20, 64, 100, 2}},
         "60H 62F 64H"},
        {"SoftStealRepeatReusesItsVoice", 3, 2, 0, {{'N', 0, 60, 100, 0}, {'N', 10, 60, 100, 0}}, "60H - -"},
        {"HardStealRepeatFadesOldVoice", 3, 2, 1, {{'N', 0, 60, 100, 0}, {'N', 10, 60, 100, 1}}, "60F 60H -"},
        {"ModeThreeActsAsHardSteal", 3, 2, 3, {{'N', 0, 60, 100, 0}, {'N', 10, 60, 100, 1}}, "60F 60H -"},
        {"OverlapReleasesOldVoiceAndKeepsIt",
         3,
         2,
         2,
         {{'N', 0, 60, 100, 0}, {'N', 10, 60, 100, 1}},
         "60R 60H -"},
        {"KeyUpReleasesItsVoice",
         3,
         2,
         0,
         {{'N', 0, 60, 100, 0}, {'N', 5, 62, 100, 1}, {'U', 10, 60, 0, 0}},
         "60R 62H -"},
        {"MonoOffFollowsEveryKey",
         3,
         2,
         4,
         {{'N', 0, 60, 100, 0}, {'N', 10, 64, 100, 0}, {'U', 20, 60, 0, 0}},
         "64H - -"},
        {"MonoLowKeepsLowerKey", 3, 2, kMonoLow, {{'N', 0, 60, 100, 0}, {'N', 10, 64, 100, 0}}, "60H - -"},
        {"MonoLowReturnsToHigherHeldKey",
         3,
         2,
         kMonoLow,
         {{'N', 0, 60, 100, 0}, {'N', 10, 64, 100, 0}, {'U', 20, 60, 0, 0}},
         "64H - -"},
        {"MonoLowReleasingTheIgnoredKeyKeepsTheNote",
         3,
         2,
         kMonoLow,
         {{'N', 0, 60, 100, 0}, {'N', 10, 64, 100, 0}, {'U', 20, 64, 0, 0}},
         "60H - -"},
        {"MonoHighIgnoresLowerKeyAndReturns",
         3,
         2,
         kMonoHigh,
         {{'N', 0, 60, 100, 0}, {'N', 10, 64, 100, 0}, {'N', 20, 62, 100, 0}, {'U', 30, 64, 0, 0}},
         "62H - -"},
        {"MonoLastWalksBackThroughHeldKeys",
         3,
         2,
         kMonoLast,
         {{'N', 0, 60, 100, 0},
          {'N', 10, 62, 100, 0},
          {'N', 20, 64, 100, 0},
          {'U', 30, 64, 0, 0},
          {'U', 40, 62, 0, 0}},
         "60H - -"},
        {"MonoLastLastKeyUpReleases",
         3,
         2,
         kMonoLast,
         {{'N', 0, 60, 100, 0}, {'N', 10, 62, 100, 0}, {'U', 20, 62, 0, 0}, {'U', 30, 60, 0, 0}},
         "60R - -"},
        {"MonoLastOlderKeyUpOnlyReleases",
         3,
         2,
         kMonoLast,
         {{'N', 0, 60, 100, 0}, {'N', 10, 62, 100, 0}, {'U', 20, 60, 0, 0}},
         "62H - -"},
        {"PedalKeepsReleasedKeyHeld",
         3,
         2,
         0,
         {{'D', 0, 0, 0, 0}, {'N', 0, 60, 100, 0}, {'U', 10, 60, 0, 0}},
         "60S - -"},
        {"PedalUpReleasesSustained",
         3,
         2,
         0,
         {{'D', 0, 0, 0, 0}, {'N', 0, 60, 100, 0}, {'N', 5, 62, 100, 1}, {'U', 10, 60, 0, 0}, {'P', 20, 0, 0, 0}},
         "60R 62H -"},
        {"PedalRepeatRestartsSustainedVoice",
         3,
         2,
         0,
         {{'D', 0, 0, 0, 0}, {'N', 0, 60, 100, 0}, {'U', 10, 60, 0, 0}, {'N', 20, 60, 100, 0}},
         "60H - -"},
        {"PedalUpWithoutDownDoesNothing", 3, 2, 0, {{'N', 0, 60, 100, 0}, {'P', 10, 0, 0, 0}}, "60H - -"},
    };
    return s;
}

// Empty because all the data is in the parameter; TEST_P only needs the type to attach the
// sequences to.
class VoiceSequence : public ::testing::TestWithParam<Sequence>
{
};

TEST_P(VoiceSequence, VoicesAndStealing)
{
    const Sequence& sq = GetParam();
    Bare b(sq.voices, sq.polyphony);
    for (size_t i = 0; i < sq.steps.size(); ++i)
    {
        const Step& s = sq.steps[i];
        switch (s.op)
        {
        case 'N':
        {
            // The last argument -1 forces no voice, which leaves the choice to the allocator.
            Voice* v = b.vl.NoteOn(s.t, s.key, s.velocity, sq.mode, -1);
            if (s.expectVoice != kAny)
            {
                // A null voice is mapped to kPending, so a note that waits and a note on a given
                // voice are checked by one comparison. The step index in the message tells which
                // event went wrong.
                EXPECT_EQ(v ? v->index : kPending, s.expectVoice) << "step " << i;
            }
            break;
        }
        case 'U': b.vl.OnKeyUp(s.t, s.key, 0.0f, sq.mode); break;
        case 'D': b.vl.setHoldPedal(s.t, true); break;
        case 'P': b.vl.setHoldPedal(s.t, false); break;
        }
    }
    EXPECT_EQ(b.describe(), sq.finalState);
}

// The sequence names become test names, so they must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Allocation, VoiceSequence, ::testing::ValuesIn(sequences()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VoiceAllocation, StolenVoiceActivityTellsWhetherTheNoteFoundAVoice)
{
    Bare b(3, 2);
    b.vl.NoteOn(0, 60, 100, 0);
    b.vl.NoteOn(10, 62, 100, 0);
    b.vl.NoteOn(20, 64, 100, 0); // steals voice 0, plays on the free voice 2
    // The victim's activity records how the steal ended: 0 when the new note found another voice
    // to play on, -1 when it has to wait for this one.
    EXPECT_EQ(b.vl.voices[0]->activity, 0.0f);
    EXPECT_EQ(b.vl.voices[0]->releaseTime, 20);
    EXPECT_EQ(b.vl.NoteOn(30, 65, 90, 0), nullptr); // steals voice 1, no voice to play on
    EXPECT_EQ(b.vl.voices[1]->activity, -1.0f);
    EXPECT_EQ(b.vl.pendingVelocity(65), 90);
    EXPECT_FALSE(b.vl.isHeld(62)); // a stolen key no longer counts as held
}

TEST(VoiceAllocation, VictimStartedOnTheSameSampleIsReleasedOneSampleLater)
{
    Bare b(3, 2);
    b.vl.NoteOn(100, 60, 100, 1);
    // Mode 1 fades the old voice of a repeated key and starts another. Both notes fall on sample
    // 100, so the old voice's release is moved to 101; otherwise it would start and end on one
    // sample.
    Voice* again = b.vl.NoteOn(100, 60, 100, 1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->index, 1);
    EXPECT_EQ(b.vl.voices[0]->state, VoiceState::Fading);
    EXPECT_EQ(b.vl.voices[0]->releaseTime, 101);
}

TEST(VoiceAllocation, PendingNotePlaysOnceAVoiceIsFreed)
{
    Bare b(3, 2);
    b.vl.NoteOn(0, 60, 100, 0);
    b.vl.NoteOn(10, 62, 100, 0);
    b.vl.NoteOn(20, 64, 100, 0);
    ASSERT_EQ(b.vl.NoteOn(30, 65, 77, 0), nullptr);
    b.vl.DeactivateVoice(40, 2); // held: never freed this way
    EXPECT_EQ(b.vl.pendingVelocity(65), 77);
    // Voice 0 was fading after the steal at 20, so it may be freed, and the waiting key 65 takes
    // it within this same call. Before that, voice 2 was refused because it is still held.
    b.vl.DeactivateVoice(40, 0);
    EXPECT_EQ(b.vl.pendingVelocity(65), 0);
    EXPECT_EQ(b.describe(), "65H 62F 64H");
    // Velocity becomes weight by dividing by 128. A float holds 77 / 128 exactly, so an exact
    // comparison is fine, and it shows that the waiting note kept its own velocity.
    EXPECT_EQ(b.vl.voices[0]->weight, 77 / 128.0f);
}

TEST(VoiceAllocation, ForcedVoiceIndexAndReleaseAll)
{
    Bare b(3, 2);
    EXPECT_EQ(b.vl.NoteOn(0, 60, 100, 0, 1)->index, 1);
    EXPECT_EQ(b.vl.NoteOn(0, 61, 100, 0, 50)->index, 2); // past the end: the last voice
    // ReleaseKey returns the index of the voice it found, or -1 when no voice has the key. A voice
    // already in release is still found by its key.
    EXPECT_EQ(b.vl.ReleaseKey(10, 61), 2);
    EXPECT_EQ(b.vl.ReleaseKey(10, 61), 2); // the released voice of the key again
    EXPECT_EQ(b.vl.ReleaseKey(10, 70), -1);
    b.vl.NoteOn(20, 62, 100, 0, 2);
    // Key -1 releases every sounding voice and returns 0, which here is no voice index: voice 0
    // was never used.
    EXPECT_EQ(b.vl.ReleaseKey(30, -1), 0);
    EXPECT_EQ(b.describe(), "- 60R 62R"); // the never-used voice 0 stays free
    EXPECT_EQ(b.vl.voices[1]->activity, 0.0f);
    EXPECT_EQ(b.vl.voices[2]->activity, 0.0f);
}

TEST(VoiceAllocation, AutomatorReleaseFadesAtOnceAndMonoReturnsToTheLastHeldKey)
{
    Bare b(3, 2);
    b.vl.NoteOn(0, 60, 100, 0);
    b.vl.NoteOn(5, 62, 100, 0);
    // Unlike a key-up, which leaves the voice in release (R), this puts it straight into fading
    // with activity 0 at the given time.
    b.vl.ReleaseKeyVoices(10, 60);
    EXPECT_EQ(b.describe(), "60F 62H -");
    EXPECT_EQ(b.vl.voices[0]->activity, 0.0f);
    EXPECT_EQ(b.vl.voices[0]->releaseTime, 10);

    Bare m(3, 2);
    m.vl.NoteOn(0, 60, 100, kMonoLast);
    m.vl.NoteOn(5, 62, 100, kMonoLast);
    // With 62 gone, last-key priority falls back to 60, which is still held. The same voice takes
    // it over, and its note-on time becomes 10, the moment of the return.
    m.vl.KeyUpBookkeeping(10, 62, kMonoLast); // e.g. a polyphonic gate going to 0
    EXPECT_EQ(m.describe(), "60H - -");
    EXPECT_EQ(m.vl.voices[0]->noteOnTime, 10);
    EXPECT_EQ(m.vl.currentKey, 60);
    EXPECT_FALSE(m.vl.isHeld(62));
}

TEST(VoiceAllocation, MonoRetriggerFlagReachesThePatchManager)
{
    struct Hook : VoiceNoteOnHook
    {
        std::vector<std::pair<int, bool>> calls;
        void OnVoiceNoteOn(int64_t, int key, int, bool retrigger) override
        {
            calls.emplace_back(key, retrigger);
        }
    };
    for (int mode : {4, 5})
    {
        Bare b(3, 2);
        Hook h;
        b.vl.patchManager = &h;
        b.vl.NoteOn(0, 60, 100, mode);
        b.vl.NoteOn(10, 62, 100, mode);
        ASSERT_EQ(h.calls.size(), 2u);
        EXPECT_TRUE(h.calls[0].second);
        // The first note starts from silence and retriggers in both modes. For the second, mono
        // mode 4 glides on without a retrigger while mode 5 asks for one.
        EXPECT_EQ(h.calls[1].second, mode == 5) << mode;
    }
}

TEST(VoiceAllocation, OutOfRangeInputIsIgnored)
{
    Bare b(3, 2);
    // Keys run from 0 to 127 and voices here from 0 to 2, so 128 and voice 3 are the first values
    // past the end, with -1 just below the start.
    EXPECT_EQ(b.vl.NoteOn(0, 128, 100, 0), nullptr);
    EXPECT_EQ(b.vl.NoteOn(0, -1, 100, 0), nullptr);
    b.vl.OnKeyUp(0, 200, 0, 0);
    b.vl.PolyAftertouch(0, 300, 5);
    b.vl.ReleaseKeyVoices(0, 128);
    EXPECT_EQ(b.vl.ReleaseKey(0, 128), -1);
    b.vl.DeactivateVoice(0, 3);
    b.vl.DeactivateVoice(0, -1);
    b.vl.VoiceFellSilent(0, 99);
    EXPECT_EQ(b.describe(), "- - -");

    // Negative settings leave polyphony at 2 and the reserve at 3; oversized ones are cut to 128
    // and 32.
    b.vl.setPolyphony(-3);
    b.vl.setReserveVoices(-1);
    EXPECT_EQ(b.vl.polyphony, 2);
    EXPECT_EQ(b.vl.reserveVoices, 3);
    b.vl.setPolyphony(500);
    b.vl.setReserveVoices(100);
    EXPECT_EQ(b.vl.polyphony, 128);
    EXPECT_EQ(b.vl.reserveVoices, 32);
}

// --- tuning ---

struct TuningLog : hasMidiTuning
{
    std::vector<std::pair<int, int>> changes;
    // Only notified changes are logged, so a key can have a new tuning while the list stays empty.
    // The banked message below relies on that difference.
    void OnTuningChanged(int64_t, int key, int tuning) override { changes.emplace_back(key, tuning); }
};

// Builds a single-note tuning message. An entry is key, semitone and two 7-bit fraction bytes, so
// with sub 2 there are 7 bytes ahead of the first entry; sub 7 adds a bank byte before the count.
std::vector<uint8_t> singleNote(uint8_t sub, std::vector<std::vector<uint8_t>> entries)
{
    std::vector<uint8_t> m = {0xF0, 0x7F, 0x00, 0x08, sub, 0x00};
    if (sub == 7)
        m.push_back(0x00); // bank
    m.push_back((uint8_t)entries.size());
    for (auto& e : entries)
        m.insert(m.end(), e.begin(), e.end());
    m.push_back(0xF7);
    return m;
}

TEST(Tuning, SingleNoteChangeGivesTheQuarterTone)
{
    TuningLog t;
    auto m = singleNote(2, {{69, 69, 0x40, 0x00}, {60, 0x7F, 0x7F, 0x7F}});
    t.OnTuningSysex(0, m.data(), (int32_t)m.size());
    // Tunings are kept in units of 1/16384 semitone. The fraction bytes 0x40 0x00 are 64 * 128 =
    // 8192, half a semitone, hence 69.5.
    EXPECT_EQ(t.getTuningRaw(69), 69 * 16384 + 8192);
    EXPECT_DOUBLE_EQ(t.getTuning(69), 69.5);
    EXPECT_EQ(t.getTuningRaw(60), 60 * 16384); // 7F 7F 7F: no change
    ASSERT_EQ(t.changes.size(), 1u);
    EXPECT_EQ(t.changes[0], std::make_pair(69, 69 * 16384 + 8192));
}

TEST(Tuning, BankedSingleNoteStoresWithoutNotice)
{
    TuningLog t;
    auto m = singleNote(7, {{10, 11, 0, 0}});
    t.OnTuningSysex(0, m.data(), (int32_t)m.size());
    // The banked form alters the stored tuning but calls no OnTuningChanged, so sounding voices
    // aren't told.
    EXPECT_EQ(t.getTuningRaw(10), 11 * 16384);
    EXPECT_TRUE(t.changes.empty());
}

TEST(Tuning, BulkDumpsSetEveryKeyFromTheirOffset)
{
    for (uint8_t sub : {1, 4})
    {
        TuningLog t;
        // Where the table begins: the sub 4 form has one byte more ahead of it. The two bytes
        // after the table stay 0, and the dump is expected to be accepted like that.
        const int first = sub == 1 ? 22 : 23;
        std::vector<uint8_t> m(first + 128 * 3 + 2, 0);
        m[0] = 0xF0;
        m[1] = 0x7E;
        m[3] = 0x08;
        m[4] = sub;
        for (int k = 0; k < 128; ++k) // every key a semitone up, key 127 unchanged
        {
            // Key 127 can't go up a semitone, as 128 doesn't fit in 7 bits. It gets 7F 7F 7F, "no
            // change", instead, which is why 127 changes are logged and not 128.
            const int v = k == 127 ? 0x1FFFFF : (k + 1) * 16384;
            // The 21-bit value is split into three 7-bit bytes, highest first. For key 0 it is
            // 16384, sent as 1, 0, 0.
            m[first + 3 * k] = (uint8_t)(v >> 14);
            m[first + 3 * k + 1] = (uint8_t)((v >> 7) & 0x7F);
            m[first + 3 * k + 2] = (uint8_t)(v & 0x7F);
        }
        t.OnTuningSysex(0, m.data(), (int32_t)m.size());
        EXPECT_EQ(t.getTuningRaw(0), 16384) << int(sub);
        EXPECT_EQ(t.getTuningRaw(126), 127 * 16384);
        EXPECT_EQ(t.getTuningRaw(127), 127 * 16384);
        EXPECT_EQ(t.changes.size(), 127u);
    }
}

TEST(Tuning, ShortOrForeignMessagesChangeNothing)
{
    TuningLog t;
    // A full message is 7 + 2 * 4 bytes plus the end byte. From length 11 on the first entry is
    // complete, yet key 69 must stay as it was: a message cut short is refused whole, not applied
    // in part.
    auto ok = singleNote(2, {{69, 70, 0, 0}, {70, 71, 0, 0}});
    // Each cut of the message short of its last entry, handed over by a heap
    // copy of exactly that length so a read past the end is caught.
    for (size_t len = 0; len < 7 + 2 * 4; ++len)
    {
        std::vector<uint8_t> cut(ok.begin(), ok.begin() + (long)len);
        t.OnTuningSysex(0, cut.empty() ? nullptr : cut.data(), (int32_t)len);
    }
    // One byte short of 128 entries of three bytes. The filler 0x10 would retune nearly every key
    // if the table were read anyway.
    std::vector<uint8_t> bulk(22 + 128 * 3 - 1, 0x10);
    bulk[0] = 0xF0, bulk[1] = 0x7E, bulk[3] = 0x08, bulk[4] = 1;
    t.OnTuningSysex(0, bulk.data(), (int32_t)bulk.size());
    auto badKey = singleNote(2, {{128, 1, 0, 0}});
    t.OnTuningSysex(0, badKey.data(), (int32_t)badKey.size());
    auto otherSub = singleNote(3, {{69, 1, 0, 0}});
    t.OnTuningSysex(0, otherSub.data(), (int32_t)otherSub.size());
    auto notTuning = ok;
    notTuning[3] = 0x09;
    t.OnTuningSysex(0, notTuning.data(), (int32_t)notTuning.size());
    for (int k = 0; k < 128; ++k)
        ASSERT_EQ(t.getTuningRaw(k), k * 16384) << k;
    EXPECT_TRUE(t.changes.empty());
}

// --- voices in a running graph ---

// A note source standing in for the real ones: records what it is told and
// plays pending notes when asked.
struct KeyController : TestSource
{
    struct Got
    {
        int64_t t;
        int32_t type, parm1, parm2, parm3;
    };
    std::vector<Got> got;
    bool announces = true; // off: a note-off says nothing more of a sound already gone
    KeyController()
    {
        flags |= UGF_VOICE_CONTROLLER | UGF_POLYPHONIC | UGF_FULL_VOICE_SET | UGF_NEVER_SUSPEND |
                 UGF_VOICE_MUTE_DEFAULT_ON | UGF_AUTOMATOR;
        // Room for the log is taken up front, so recording an event doesn't allocate during the
        // allocation test at the end.
        got.reserve(1024);
    }
    ug_base* Create() override { return new KeyController(); }
    void HandleEvent(EngineEvent* e) override
    {
        const int32_t ty = e->type;
        // Only these types are logged. Tests that look at got[0] or got.back() depend on other
        // events staying out of it.
        if (ty == VET_NOTE_ON || ty == VET_NOTE_OFF || ty == VET_KEY_VALUE || ty == VET_PLAY_PENDING ||
            ty == VET_TUNING)
            got.push_back({e->timestamp, e->type, e->parm1, e->parm2, e->parm3});
        // The request to play a waiting note goes to the container, which starts the note with the
        // voice just freed. Without this step a stolen voice would go quiet and the note would
        // wait on.
        if (e->type == VET_PLAY_PENDING)
            container->PlayPendingNote(e->timestamp);
        else
            TestSource::HandleEvent(e);
        // Its signal streams while a note sounds: the voice monitor sees it stop.
        if ((ty == VET_NOTE_ON || ty == VET_NOTE_OFF) && announces)
        {
            // A note-on makes the output stream and a note-off makes it static, from the event's
            // own sample on. That stop is how a released voice is seen to have gone quiet.
            running = ty == VET_NOTE_ON;
            Restart(e->timestamp);
        }
    }
    int count(int32_t type) const
    {
        int n = 0;
        for (auto& g : got)
            n += g.type == type;
        return n;
    }
};

struct VoiceGain : TestGain
{
    // The graph's voices hold copies made through Create, and gainOf looks for this exact type, so
    // a copy of the base type would not be found.
    ug_base* Create() override { return new VoiceGain(); }
    void CreateFixedPlugs() override
    {
        TestGain::CreateFixedPlugs();
        plugs[0]->flags |= PF_POLYPHONIC_INPUT;
    }
};

// A shared float output standing in for the patch-parameter setter's
// per-voice host-control plugs.
struct ValueOut : ug_base
{
    float v = 0;
    ValueOut() { setIdle(); }
    ug_base* Create() override { return new ValueOut(); }
    void CreateFixedPlugs() override { AddPlug(DR_OUT, DT_FLOAT, &v); }
};

// A polyphonic graph small enough to follow: a controller and a gain in each voice, feeding one
// shared sink. A test drives the root (NoteOn, ReleaseKey and so on), runs blocks, then looks at
// the state of each voice.
struct PolyGraph
{
    TestShell shell;
    // Declared after shell because it takes the shell's address when it is built.
    QxAudioMaster master{44100.0f, &shell};
    ug_container* root = new ug_container();
    KeyController* note;
    VoiceGain* gain;
    ValueOut* gate;
    // Ungated: nothing of the voice says anything at its release but the
    // controller (the voice list's own bookkeeping is all that changes).
    explicit PolyGraph(int polyphony, int reserve, bool gated = true)
    {
        // Blocks are 128 samples, so one Run(128) in a test is one block. Counts such as "four
        // blocks" below depend on it.
        master.ChooseBlockSize(128);
        master.setRoot(root);
        note = add<KeyController>();
        gain = add<VoiceGain>();
        gate = add<ValueOut>();
        auto* sink = add<SharedGain>();
        ug_base::Connect(note->plugs[0], gain->plugs[0]);
        ug_base::Connect(gain->plugs[1], sink->plugs[0]);
        root->setPolyphony(polyphony);
        root->setReserveVoices(reserve);
        // Polyphony and reserve must be set by now, since they decide how many voices there are: 2
        // and 1 give 3. The per-voice wiring below needs those voices to exist.
        root->FinishBuild();
        // Each voice's gain input follows Voice/Gate.
        for (int i = 0; i < root->voiceCount() && gated; ++i)
            ug_base::Connect(gate->plugs[0], gainOf(i)->plugs[2]);
        // From here on the container writes the gate value of each voice to its connections from
        // this plug, so a note-on sets the gain to 1 and a release sets it to 0.
        root->RegisterVoicePlug(HC_VOICE_GATE, gate->plugs[0]);
        master.Start();
        master.setRunning(true);
        // One block is run before the test begins, so start-up events are done and now() is
        // already past 0.
        master.Run(128);
    }
    template <class T> T* add()
    {
        // The order matters: the module has its master and container before its plugs are made,
        // and storage comes last because it is laid out for plugs that exist.
        auto* m = new T();
        m->master = &master;
        root->AddModule(m);
        m->CreateFixedPlugs();
        m->CreateAudioBuffers();
        m->CreateAllPlugStorage();
        return m;
    }
    VoiceGain* gainOf(int v) const
    {
        for (ug_base* m : root->voice(v)->modules)
            if (auto* g = dynamic_cast<VoiceGain*>(m))
                return g;
        return nullptr;
    }
    KeyController* controllerOf(int v) const
    {
        // The cast is unchecked; it relies on KeyController being the only voice controller put
        // into this graph.
        return static_cast<KeyController*>(root->voice(v)->controller);
    }
    int64_t now() { return master.getSampleClock(); }
};

TEST(VoiceGraph, NoteEventsReachTheVoiceControllerAtTheirSample)
{
    PolyGraph g(2, 1);
    ASSERT_EQ(g.root->voiceCount(), 3);
    const int64_t t = g.now() + 37;
    Voice* v = g.root->NoteOn(t, 64, 90, 0);
    ASSERT_NE(v, nullptr);
    g.master.Run(128);
    KeyController* c = g.controllerOf(v->index);
    ASSERT_EQ(c->count(VET_NOTE_ON), 1);
    EXPECT_EQ(c->got[0].t, t);
    // A note-on carries the tuned pitch in parm1 (64 * 16384 for an untuned key 64), the key in
    // parm2 and the velocity in parm3.
    EXPECT_EQ(c->got[0].parm1, 64 * 16384);
    EXPECT_EQ(c->got[0].parm2, 64);
    EXPECT_EQ(c->got[0].parm3, 90);
    EXPECT_EQ(g.gainOf(v->index)->gain, 1.0f); // Voice/Gate

    g.root->PolyAftertouch(g.now() + 3, 64, 55);
    // Sent after the aftertouch and with a later time. Both fall in the block run next, so the
    // voice is still sounding when the key value reaches it.
    g.root->ReleaseKey(g.now() + 5, 64);
    g.master.Run(128);
    EXPECT_EQ(c->count(VET_KEY_VALUE), 1);
    EXPECT_EQ(c->count(VET_NOTE_OFF), 1);
    EXPECT_EQ(g.gainOf(v->index)->gain, 0.0f);
}

TEST(VoiceGraph, SilentVoiceLeavesTheRunListAndANoteWakesIt)
{
    PolyGraph g(2, 1);
    Voice* v = g.root->NoteOn(g.now() + 10, 60, 100, 0);
    ASSERT_NE(v, nullptr);
    g.master.Run(128);
    VoiceGain* gain = g.gainOf(v->index);
    ASSERT_TRUE(gain->inRunList());

    g.root->ReleaseKey(g.now() + 1, 60);
    // Released and quiet at a block end: the monitor deactivates the voice
    // (fading, "Voice/Active" 0), and suspends it a block later.
    bool deactivated = false;
    // Looks at the state after each block, because fading is a passing stage between playing and
    // free, and a single look at the end would miss it.
    for (int i = 0; i < 4 && v->state != VoiceState::Free; ++i)
    {
        g.master.Run(128);
        if (v->state == VoiceState::Fading)
        {
            deactivated = true;
            EXPECT_EQ(v->activity, 0.0f);
        }
    }
    EXPECT_TRUE(deactivated);
    EXPECT_EQ(v->state, VoiceState::Free);
    EXPECT_TRUE(gain->flags & UGF_SUSPENDED);
    EXPECT_FALSE(gain->inRunList());
    // The count of processed samples is taken once the voice is suspended. An unchanged count
    // after another block proves that the gain really wasn't run.
    const int32_t processed = gain->processedSamples;
    g.master.Run(128);
    EXPECT_EQ(gain->processedSamples, processed); // suspended: not run

    // Soft steal picks another voice first; force this one.
    const int64_t t = g.now() + 77;
    g.root->NoteOn(t, 62, 100, 0, v->index);
    // Checked before the next block runs: NoteOn itself has to lift the suspension, or the voice
    // would miss the start of its note at t.
    EXPECT_FALSE(gain->flags & UGF_SUSPENDED);
    EXPECT_TRUE(gain->inRunList());
    g.master.Run(128);
    KeyController* c = g.controllerOf(v->index);
    ASSERT_GE(c->count(VET_NOTE_ON), 2);
    EXPECT_EQ(c->got.back().type, VET_NOTE_ON);
    EXPECT_EQ(c->got.back().t, t);
    EXPECT_EQ(v->activity, 1.0f);
    EXPECT_GT(gain->processedSamples, processed);
}

// A held voice whose sound has died away (the controller stands in for an
// envelope with no sustain) keeps its monitor asleep; only the voice's
// release or its theft can wake it, and must.
void FallQuiet(PolyGraph& g, Voice* v)
{
    KeyController* c = g.controllerOf(v->index);
    // Stops the signal first, with a change reported inside the next block. Only then are
    // announcements turned off, so that a later note-off changes nothing in the controller's
    // output and can't wake the monitor by that route.
    c->running = false;
    c->Restart(g.now() + 5);
    c->announces = false;
}

TEST(VoiceGraph, MonitorSleepsWhileItsVoiceIsHeldAndWakesOnNoteOff)
{
    // Built ungated, so no gain change at the release can wake the monitor either. Only the voice
    // list's own handling of the release is left to do it.
    PolyGraph g(2, 1, false);
    Voice* v = g.root->NoteOn(g.now() + 10, 60, 100, 0);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->monitor, nullptr);
    for (int i = 0; i < 3; ++i)
        g.master.Run(128);
    EXPECT_TRUE(v->monitor->sleeping) << "asleep while the voice streams";
    FallQuiet(g, v);
    // Twenty quiet blocks, far more than a released voice needs to be freed, show that silence
    // alone does not free a held voice.
    for (int i = 0; i < 20; ++i)
        g.master.Run(128);
    EXPECT_TRUE(v->monitor->sleeping) << "asleep while held and quiet";
    EXPECT_EQ(v->state, VoiceState::Playing) << "a held voice is never freed";

    g.root->ReleaseKey(g.now() + 3, 60);
    for (int i = 0; i < 4 && v->state != VoiceState::Free; ++i)
        g.master.Run(128);
    EXPECT_EQ(v->state, VoiceState::Free) << "the release woke the monitor";
}

TEST(VoiceGraph, AHeldQuietVoiceWithItsMonitorAsleepIsStolenForAWaitingNote)
{
    // No reserve voice: the note waits for the stolen voice to be freed, and
    // nothing of the voice (not even its activity) changes at the steal.
    PolyGraph g(2, 0, false);
    Voice* a = g.root->NoteOn(g.now() + 1, 60, 100, 0);
    Voice* b = g.root->NoteOn(g.now() + 2, 62, 100, 0);
    ASSERT_TRUE(a && b);
    g.master.Run(128);
    FallQuiet(g, a);
    FallQuiet(g, b);
    for (int i = 0; i < 6; ++i)
        g.master.Run(128);
    ASSERT_TRUE(a->monitor->sleeping);
    ASSERT_TRUE(b->monitor->sleeping);
    // Both voices are held and there is no reserve, so one is stolen and the note has to wait. The
    // null return confirms that nothing was free.
    ASSERT_EQ(g.root->NoteOn(g.now() + 9, 70, 100, 0), nullptr);
    for (int i = 0; i < 6; ++i)
        g.master.Run(128);
    EXPECT_EQ(g.root->pendingVelocity(70), 0);
    // Either voice may be the victim, so both are accepted, as long as one of them now holds key
    // 70.
    EXPECT_TRUE((a->key == 70 && a->isHeld()) || (b->key == 70 && b->isHeld()))
        << "the stolen voice was freed and took the note";
}

// PolyGraph adds no mute module itself; it is looked up among the modules that the built voice
// contains. Returns null when the voice has none.
ug_voice_mute* MuteOf(const PolyGraph& g, int v)
{
    for (ug_base* m : g.root->voice(v)->modules)
        if (auto* mute = dynamic_cast<ug_voice_mute*>(m))
            return mute;
    return nullptr;
}

TEST(VoiceGraph, VoiceMuteHandsItsInputOnWhilePassingAndTakesItBackToMute)
{
    PolyGraph g(2, 1);
    Voice* v = g.root->NoteOn(g.now() + 10, 60, 100, 0);
    ASSERT_NE(v, nullptr);
    ug_voice_mute* mute = MuteOf(g, v->index);
    ASSERT_NE(mute, nullptr);
    UPlug* adderInput = nullptr;
    // The mute's output feeds both the voice's monitor and the adder that mixes the voices.
    // Skipping the monitor's connection leaves the adder's input.
    for (PlugConnection* c : mute->plugs[2]->connections)
        if (c->to->owner != v->monitor)
            adderInput = c->to;
    ASSERT_NE(adderInput, nullptr);
    for (int i = 0; i < 3; ++i)
        g.master.Run(128);
    EXPECT_TRUE(mute->handingOn);
    // The pointers are compared, not the samples: while passing, the adder must read the very
    // buffer the mute receives, with no copy between.
    EXPECT_EQ(adderInput->getBuffer(), mute->plugs[0]->getBuffer()) << "the adder reads the voice itself";
    const int32_t before = g.gainOf(v->index)->processedSamples;
    g.master.Run(128);
    // Handing the buffer on must not cut the gain out of the run; it still has to fill that buffer
    // each block.
    EXPECT_GT(g.gainOf(v->index)->processedSamples, before);

    g.root->ReleaseKey(g.now() + 3, 60);
    for (int i = 0; i < 4 && v->state != VoiceState::Free; ++i)
        g.master.Run(128);
    ASSERT_EQ(v->state, VoiceState::Free);
    EXPECT_FALSE(mute->handingOn);
    // Once muted, the adder must be back on the mute's own buffer. Had it kept the voice's buffer,
    // it could go on summing whatever the suspended voice last left there.
    EXPECT_EQ(adderInput->getBuffer(), mute->plugs[2]->getBuffer()) << "muted: its own silent block";
    for (int32_t i = 0; i < 128; ++i)
        ASSERT_EQ(adderInput->getBuffer()[i], 0.0f);
}

TEST(VoiceGraph, PendingNoteIsPlayedThroughTheControllerWhenAVoiceFrees)
{
    PolyGraph g(2, 1);
    g.root->NoteOn(g.now() + 1, 60, 100, 0);
    g.root->NoteOn(g.now() + 2, 62, 100, 0);
    g.root->NoteOn(g.now() + 3, 64, 100, 0);
    // Two voices and one in reserve take the first three notes, the third by stealing. The fourth
    // steals again but finds nothing free, so it waits.
    ASSERT_EQ(g.root->NoteOn(g.now() + 4, 65, 100, 0), nullptr);
    g.master.Run(128);
    int faded = -1;
    for (int i = 0; i < 3; ++i)
        if (g.root->voice(i)->state == VoiceState::Fading)
            faded = i;
    ASSERT_GE(faded, 0);
    // The stolen voice falls silent; once the monitor has it suspended, the
    // waiting note takes it.
    for (int i = 0; i < 4; ++i)
        g.master.Run(128);
    EXPECT_EQ(g.root->pendingVelocity(65), 0);
    bool playing = false;
    // Any voice may end up with the note; what counts is that key 65 sounds and is held.
    for (int i = 0; i < 3; ++i)
        playing |= g.root->voice(i)->key == 65 && g.root->voice(i)->isHeld();
    EXPECT_TRUE(playing);
}

TEST(VoiceGraph, RetunedKeyReachesSoundingVoiceAndLaterNotes)
{
    PolyGraph g(2, 1);
    Voice* v = g.root->NoteOn(g.now() + 1, 69, 100, 0);
    auto m = singleNote(2, {{69, 69, 0x40, 0x00}});
    g.root->OnTuningSysex(g.now() + 2, m.data(), (int32_t)m.size());
    g.master.Run(128);
    KeyController* c = g.controllerOf(v->index);
    // The voice was already sounding when the key was retuned, so it must get exactly one tuning
    // event, with the new pitch in parm1 and its key in parm2.
    ASSERT_EQ(c->count(VET_TUNING), 1);
    EXPECT_EQ(c->got.back().parm1, 69 * 16384 + 8192);
    EXPECT_EQ(c->got.back().parm2, 69);
    Voice* w = g.root->NoteOn(g.now() + 1, 69, 100, 0);
    g.master.Run(128);
    // The last logged event is now the second note-on. It must start at the stored 69.5, with no
    // tuning event needed to correct it.
    EXPECT_EQ(g.controllerOf(w->index)->got.back().parm1, 69 * 16384 + 8192);
}

TEST(VoiceGraph, NoteHandlingDoesNotAllocateOnceWarm)
{
    PolyGraph g(8, 2);
    // 24 notes on 10 voices force steals and waiting notes, then come pedal down, every other key
    // up, pedal up and release of all. Times rise from 0 to 60, so the whole burst falls within
    // the one block run at its end.
    auto burst = [&](int base) {
        for (int k = 0; k < 24; ++k)
            g.root->NoteOn(g.now() + k, base + k, 100, 0);
        g.root->setHoldPedal(g.now() + 30, true);
        for (int k = 0; k < 24; k += 2)
            g.root->OnKeyUp(g.now() + 40, base + k, 0, 0);
        g.root->setHoldPedal(g.now() + 50, false);
        g.root->ReleaseKey(g.now() + 60, -1);
        g.master.Run(128);
    };
    burst(30); // warm the event pool
    burst(40);
    AllocationCounter counter;
    // The keys differ from those of the two warm-up bursts, so what was warmed up has to serve for
    // any key, not only for keys played before.
    burst(50);
    EXPECT_EQ(counter.count(), 0);
}

} // namespace
