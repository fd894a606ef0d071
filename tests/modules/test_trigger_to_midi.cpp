// "Trigger to MIDI": gate edges become note-ons and note-offs at their
// samples, note and velocity read from the voltages at the rising sample.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "modules/patch_automation_rig.h"
#include "modules/synth_fixture.h"
#include "support/counting_allocator.h"
#include "qx_vst/modules/synth/ug_cv_midi.h"

using namespace qx;
using namespace qx::test;

namespace {

using Bytes = std::vector<uint8_t>;
using C = ug_cv_midi;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The module is made from its display name, the way a saved patch would name it, and wired to a
// sink that logs each MIDI message with its time. Tests attach their sources between construction
// and g.start().
struct Rig
{
    SynthGraph g;
    ug_base* m;
    MidiSink* sink;
    Rig()
    {
        m = g.make(L"Trigger to MIDI");
        sink = g.add<MidiSink>();
        ug_base::Connect(m->plugs[C::PN_MIDI_OUT], sink->plugs[0]);
    }
    // The cast is unchecked: it holds only while "Trigger to MIDI" is the name under which
    // ug_cv_midi is registered.
    C* cv() { return static_cast<C*>(m); }
};

// A gate of 5 V over [on, off) in a streaming signal.
std::vector<float> Gate(int on, int off, int length = 512)
{
    std::vector<float> g((size_t)length, 0.0f);
    // The range is half open and one unit is 10 V, so 0.5 is 5 V. With on = 37 and off = 300 the
    // last high sample is 299, and the falling edge is seen at 300.
    for (int i = on; i < off; ++i)
        g[(size_t)i] = 0.5f;
    return g;
}

TEST(TriggerToMidi, NoteAndVelocityFromTheVoltagesAtTheRisingSample)
{
    struct Case
    {
        const char* what;
        float pitchVolts, velocityVolts;
        int16_t scale, channel;
        Bytes on, off;
    };
    // Volt-per-octave pitch puts key 69 at 5 V, so 6.05 V is 69 + 1.05 * 12 = 81.6, sent as 82. In
    // 1 V/kHz, 1 V is 1000 Hz: 69 + 12 * log2(1000 / 440) = 83.2, sent as 83. A velocity of 5 V is
    // 0.5 * 127 = 63.5, sent as 63. Velocity stops at 1 because a note-on with velocity 0 counts
    // as a note-off in MIDI.
    const Case cases[] = {
        {"defaults", 5.0f, 5.0f, 0, 0, {0x90, 69, 63}, {0x80, 69, 0x40}},
        {"velocity 0 V is 1", 5.0f, 0.0f, 0, 0, {0x90, 69, 1}, {0x80, 69, 0x40}},
        {"velocity 10 V is 127", 5.0f, 10.0f, 0, 0, {0x90, 69, 127}, {0x80, 69, 0x40}},
        {"velocity beyond 10 V", 5.0f, 30.0f, 0, 0, {0x90, 69, 127}, {0x80, 69, 0x40}},
        {"6.05 V: the nearest note", 6.05f, 5.0f, 0, 0, {0x90, 82, 63}, {0x80, 82, 0x40}},
        {"1 V/kHz 1 V", 1.0f, 5.0f, 1, 0, {0x90, 83, 63}, {0x80, 83, 0x40}},
        {"1 V/kHz 5 V truncates", 5.0f, 5.0f, 1, 0, {0x90, 111, 63}, {0x80, 111, 0x40}},
        {"1 V/kHz 0 V", 0.0f, 5.0f, 1, 0, {0x90, 0, 63}, {0x80, 0, 0x40}},
        {"1 V/kHz below 0 V", -2.0f, 5.0f, 1, 0, {0x90, 0, 63}, {0x80, 0, 0x40}},
        {"channel All sends on 1", 5.0f, 5.0f, 0, -1, {0x90, 69, 63}, {0x80, 69, 0x40}},
        {"channel 16", 5.0f, 5.0f, 0, 15, {0x9F, 69, 63}, {0x8F, 69, 0x40}},
        // bad input
        {"channel -5 as 1", 5.0f, 5.0f, 0, -5, {0x90, 69, 63}, {0x80, 69, 0x40}},
        {"channel 20 as 1", 5.0f, 5.0f, 0, 20, {0x90, 69, 63}, {0x80, 69, 0x40}},
        {"far below the keys", -30.0f, 5.0f, 0, 0, {0x90, 0, 63}, {0x80, 0, 0x40}},
        {"far above the keys", 30.0f, 5.0f, 0, 0, {0x90, 127, 63}, {0x80, 127, 0x40}},
        {"NaN pitch and velocity", kNaN, kNaN, 0, 0, {0x90, 0, 1}, {0x80, 0, 0x40}},
        {"NaN pitch 1 V/kHz", kNaN, 5.0f, 1, 0, {0x90, 0, 63}, {0x80, 0, 0x40}},
        {"+inf", kInf, kInf, 0, 0, {0x90, 127, 127}, {0x80, 127, 0x40}},
        {"+inf 1 V/kHz", kInf, 5.0f, 1, 0, {0x90, 127, 63}, {0x80, 127, 0x40}},
        {"-inf", -kInf, -kInf, 0, 0, {0x90, 0, 1}, {0x80, 0, 0x40}},
        {"1e30", 1e30f, 1e30f, 1, 0, {0x90, 127, 127}, {0x80, 127, 0x40}},
        {"-1e30", -1e30f, -1e30f, 0, 0, {0x90, 0, 1}, {0x80, 0, 0x40}},
    };
    for (const Case& c : cases)
    {
        // A fresh graph for each row, so no note, channel or clock carries over, and the expected
        // times can be plain indices into the gate.
        Rig r;
        r.g.player(r.m, C::PN_GATE, Gate(37, 300));
        r.g.constant(r.m, C::PN_PITCH, c.pitchVolts * 0.1f);
        r.g.constant(r.m, C::PN_VELOCITY, c.velocityVolts * 0.1f);
        // Channel and scale are written straight into the members before the start, which lets a
        // row hold values such as -5 or 20 that lie outside the 16 channels.
        r.cv()->channel = c.channel;
        r.cv()->freqScale = c.scale;
        r.g.start();
        r.g.run(512);
        // This has to be an ASSERT: the lines below index got[0] and got[1], which a missing
        // message would put out of range.
        ASSERT_EQ(r.sink->got.size(), 2u) << c.what;
        EXPECT_EQ(r.sink->got[0].vec(), c.on) << c.what;
        EXPECT_EQ(r.sink->got[0].t, 37) << c.what;
        EXPECT_EQ(r.sink->got[1].vec(), c.off) << c.what;
        EXPECT_EQ(r.sink->got[1].t, 300) << c.what;
    }
}

TEST(TriggerToMidi, EdgesInOneSliceEachAtItsSampleTheOffRepeatingItsNote)
{
    Rig r;
    // On at 3, off at 5, on at 6, off at 7: all inside the first slice.
    std::vector<float> gate(256, 0.0f);
    gate[3] = gate[4] = gate[6] = 0.5f;
    r.g.player(r.m, C::PN_GATE, gate);
    // Pitch moves every sample: each note-on takes its own sample's pitch,
    // each note-off the note it ends.
    std::vector<float> pitch(256);
    // Sample i carries key 69 + i, so the note-on at 3 is 72 and the one at 6 is 75. By the
    // note-offs at 5 and 7 the pitch has moved on to 74 and 76, so a note-off that read the pitch
    // again would name the wrong key.
    for (size_t i = 0; i < pitch.size(); ++i)
        pitch[i] = (5.0f + (float)i / 12.0f) * 0.1f;
    r.g.player(r.m, C::PN_PITCH, pitch);
    r.g.constant(r.m, C::PN_VELOCITY, 0.5f);
    r.g.start();
    r.g.run(128);
    ASSERT_EQ(r.sink->got.size(), 4u);
    const Bytes want[4] = {{0x90, 72, 63}, {0x80, 72, 0x40}, {0x90, 75, 63}, {0x80, 75, 0x40}};
    const int64_t at[4] = {3, 5, 6, 7};
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(r.sink->got[(size_t)k].vec(), want[k]) << k;
        EXPECT_EQ(r.sink->got[(size_t)k].t, at[k]) << k;
    }
}

TEST(TriggerToMidi, ChannelChangedDuringANoteEndsItOnItsOwnChannel)
{
    Rig r;
    r.g.player(r.m, C::PN_GATE, Gate(10, 400, 1024));
    r.g.constant(r.m, C::PN_PITCH, 0.5f);
    r.g.constant(r.m, C::PN_VELOCITY, 0.5f);
    r.cv()->channel = 2;
    r.g.start();
    r.g.run(128);
    // The note began at sample 10 on channel index 2 (status 0x92) and the gate falls at 400, well
    // after this change. The note-off must still be 0x82; 0x89 would leave the note hanging on the
    // receiver.
    pinValue(r.m, C::PN_CHANNEL, 9);
    r.g.run(512);
    ASSERT_EQ(r.sink->got.size(), 2u);
    EXPECT_EQ(r.sink->got[0].vec(), (Bytes{0x92, 69, 63}));
    EXPECT_EQ(r.sink->got[1].vec(), (Bytes{0x82, 69, 0x40}));
}

TEST(TriggerToMidi, StaticGateSendsAtTheSampleItsValueArrivesAndSleeps)
{
    Rig r;
    // A constant source delivers its value once instead of streaming, so the edge has to be found
    // from that single value and no later sample brings another chance.
    TestSource* gate = r.g.constant(r.m, C::PN_GATE, 0.5f);
    r.g.constant(r.m, C::PN_PITCH, 0.5f);
    r.g.constant(r.m, C::PN_VELOCITY, 0.5f);
    r.g.start();
    r.g.run(512);
    ASSERT_EQ(r.sink->got.size(), 1u);
    EXPECT_EQ(r.sink->got[0].vec(), (Bytes{0x90, 69, 63}));
    EXPECT_EQ(r.sink->got[0].t, 0);
    EXPECT_TRUE(r.m->sleeping);
    // A new static value is looked at once, at its sample.
    r.g.run(13);
    set(gate, 0.0f);
    r.g.run(256);
    ASSERT_EQ(r.sink->got.size(), 2u);
    EXPECT_EQ(r.sink->got[1].vec(), (Bytes{0x80, 69, 0x40}));
    // 512 samples and then 13 had run when the gate was set to 0, so the note-off is due at 525,
    // not at the start of a later block.
    EXPECT_EQ(r.sink->got[1].t, 525);
    EXPECT_TRUE(r.m->sleeping);
}

TEST(TriggerToMidi, KilohertzTriggerGivesEveryEdgeAndOnlyValidBytes)
{
    Rig r;
    // 1 kHz square at 44.1 kHz with NaN and infinities mixed in: NaN and
    // -inf are low, +inf high.
    std::vector<float> gate(44100);
    // The integer quotient numbers the half periods, each 22.05 samples long, and even ones are
    // high. 44100 samples hold 2000 of them, starting high and ending low: 1000 rises and 1000
    // falls, hence exactly 2000 messages below.
    for (size_t i = 0; i < gate.size(); ++i)
        gate[i] = (i * 2000 / 44100) % 2 == 0 ? 0.5f : 0.0f;
    gate[5022] = kNaN; // inside a low half: no edge
    gate[100] = kInf;  // inside a high half: no edge
    r.g.player(r.m, C::PN_GATE, gate);
    std::vector<float> pitch(44100);
    // The swing of a million units either way drives the pitch far past both ends of the keyboard,
    // so the key byte depends on clamping for nearly every note.
    for (size_t i = 0; i < pitch.size(); ++i)
        pitch[i] = (float)std::sin((double)i * 0.01) * 1e6f;
    r.g.player(r.m, C::PN_PITCH, pitch);
    r.g.constant(r.m, C::PN_VELOCITY, kNaN);
    r.g.start();
    r.g.run(44100);
    ASSERT_EQ(r.sink->got.size(), 2000u);
    for (size_t k = 0; k < r.sink->got.size(); ++k)
    {
        const auto& m = r.sink->got[k];
        ASSERT_EQ(m.size, 3);
        EXPECT_EQ(m.bytes[0], k % 2 == 0 ? 0x90 : 0x80) << k;
        EXPECT_LT(m.bytes[1], 0x80) << k;
        EXPECT_LT(m.bytes[2], 0x80) << k;
        // The velocity input is NaN throughout, and it must still come out as at least 1, or the
        // note-on would be read as a note-off.
        EXPECT_GE(m.bytes[2], 1) << k;
        if (k % 2 == 1)
        {
            // Messages alternate on and off, so the one before an odd index is its note-on. The
            // pitch has moved since then, yet the key must be the same.
            EXPECT_EQ(m.bytes[1], r.sink->got[k - 1].bytes[1]) << k;
        }
    }
}

TEST(TriggerToMidi, SteadyNotesAllocateNothing)
{
    Rig r;
    std::vector<float> gate(8192);
    // The gate flips every 20 samples, which gives about 204 messages in the 4096 measured
    // samples. The check for more than 150 shows that notes were really sent while allocations
    // were counted.
    for (size_t i = 0; i < gate.size(); ++i)
        gate[i] = (i / 20) % 2 == 0 ? 0.5f : 0.0f;
    r.g.player(r.m, C::PN_GATE, gate);
    r.g.constant(r.m, C::PN_PITCH, 0.5f);
    r.g.constant(r.m, C::PN_VELOCITY, 0.5f);
    r.g.start();
    r.g.run(2048); // warm-up: the event pool grows to what the notes need
    const size_t before = r.sink->got.size();
    long allocations = 0;
    {
        // The counter lives only around the run, and its result is copied out before the EXPECT
        // lines, whose own work is thereby left out of the count.
        AllocationCounter counter;
        r.g.run(4096);
        allocations = counter.count();
    }
    EXPECT_GT(r.sink->got.size(), before + 150);
    EXPECT_EQ(allocations, 0);
}

} // namespace
