// "MIDI In" sends what is queued into it to the sample, "MIDI Out" takes MIDI
// and does nothing; the obsolete modules warn once each and write nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/patch_automation_rig.h"
#include "modules/synth_fixture.h"
#include "qx_vst/modules/control/ug_midi_in_out.h"
#include "qx_vst/modules/control/ug_obsolete.h"

using namespace qx;
using namespace qx::test;

namespace {

using Bytes = std::vector<uint8_t>;

// Collects the texts of all message boxes in the stream. A record has a header of 12 bytes, with
// its type at byte 4 and the length of the rest at byte 8, so 12 plus that length leads to the
// next record.
std::vector<std::wstring> MessageBoxes(const VectorStream& s)
{
    std::vector<std::wstring> texts;
    for (size_t at = 0; at + 12 <= s.bytes.size(); at += 12 + (size_t)s.wordAt(at + 8))
        if (s.wordAt(at + 4) == FourCC("mbox"))
        {
            // Counts 16-bit characters, not bytes. The text itself starts 4 bytes later, at 16.
            const int32_t n = s.wordAt(at + 12);
            std::wstring t;
            for (int32_t k = 0; k < n; ++k)
            {
                // Copied bytewise because the text may start at any address in the byte buffer,
                // even one not aligned for a char16_t.
                char16_t u;
                std::memcpy(&u, s.bytes.data() + at + 16 + 2 * k, 2);
                t.push_back((wchar_t)u);
            }
            texts.push_back(t);
        }
    return texts;
}

TEST(MidiIn, QueuedRecordsLeaveAtTheirSampleLateOnesAtTheSliceStart)
{
    // Slices of 128 samples start at 256, 384 and 512, and the times below are chosen around
    // these.
    SynthGraph g(44100.0f, 128);
    auto* in = static_cast<ug_midi_in*>(g.make(L"MIDI In"));
    auto* sink = g.add<MidiSink>();
    ug_base::Connect(in->plugs[ug_midi_in::kMidiData], sink->plugs[0]);
    g.start();
    // The temporary bytes are gone at the end of the statement, so the later checks hold only if
    // QueueMidi has copied them by then.
    ASSERT_TRUE(in->QueueMidi(300, Bytes{0x90, 60, 100}.data(), 3));
    ASSERT_TRUE(in->QueueMidi(300, Bytes{0x90, 64, 100}.data(), 3)); // equal times keep their order
    ASSERT_TRUE(in->QueueMidi(384, Bytes{0xF8}.data(), 1));          // the next slice's first sample
    // Runs samples 0 to 255, which ends just before the slice that holds 300.
    g.run(256);
    EXPECT_TRUE(sink->got.empty()) << "nothing before its time";
    g.run(256);
    ASSERT_EQ(sink->got.size(), 3u);
    EXPECT_EQ(sink->got[0].t, 300);
    EXPECT_EQ(sink->got[0].vec(), (Bytes{0x90, 60, 100}));
    EXPECT_EQ(sink->got[1].t, 300);
    EXPECT_EQ(sink->got[1].vec(), (Bytes{0x90, 64, 100}));
    EXPECT_EQ(sink->got[2].t, 384);
    EXPECT_EQ(sink->got[2].vec(), (Bytes{0xF8}));
    // Stamped before the present slice: sent at its first sample, not dropped.
    ASSERT_TRUE(in->QueueMidi(10, Bytes{0x80, 60, 0}.data(), 3));
    // The clock stands at 512 by now, so the record stamped 10 is long past and is expected at
    // 512.
    g.run(128);
    ASSERT_EQ(sink->got.size(), 4u);
    EXPECT_EQ(sink->got[3].t, 512);
    EXPECT_EQ(sink->got[3].vec(), (Bytes{0x80, 60, 0}));
    // A full queue refuses whole records; what it took still leaves intact,
    // the records that wrap the ring's end included.
    Bytes sysex(100, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    // Nothing runs during the loop, so the queue is not emptied and must refuse in the end. Six to
    // ten records of 100 bytes are expected to fit.
    int taken = 0;
    while (in->QueueMidi(g.master.getSampleClock(), sysex.data(), (int32_t)sysex.size()))
        ++taken;
    EXPECT_GT(taken, 5);
    EXPECT_LT(taken, 11);
    sink->got.clear();
    g.run(128);
    ASSERT_EQ(sink->got.size(), (size_t)taken);
    // Three records a round, 60 in all, in a ring that took ten at most. Its end is thus passed
    // several times, at changing places within a record, and each round is played out before the
    // next.
    for (int round = 0; round < 20; ++round)
    {
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(in->QueueMidi(g.master.getSampleClock() + k, sysex.data(), (int32_t)sysex.size()));
        g.run(128);
    }
    EXPECT_EQ(sink->got.size(), (size_t)taken + 60);
    // Just the first 64 of the 100 bytes can be checked, so the last one kept is a filler 0x11 and
    // not the closing F7.
    for (const MidiSink::Message& m : sink->got)
    {
        ASSERT_EQ(m.size, 64); // the sink keeps 64
        EXPECT_EQ(m.bytes[0], 0xF0);
        EXPECT_EQ(m.bytes[63], 0x11);
    }
}

TEST(MidiOut, TakesMidiAndDoesNothing)
{
    SynthGraph g;
    auto* in = static_cast<ug_midi_in*>(g.make(L"MIDI In"));
    ug_base* out = g.make(L"MIDI Out");
    ug_base::Connect(in->plugs[0], out->plugs[ug_midi_out::kMidiIn]);
    g.start();
    g.run(256);
    // Asleep before any message, so the check after the next run shows that it went back to sleep.
    EXPECT_TRUE(out->sleeping);
    // One message on each of ten successive samples, so the module is handed several within a
    // block.
    for (int k = 0; k < 10; ++k)
        in->QueueMidi(g.master.getSampleClock() + k, Bytes{0x90, 60, 100}.data(), 3);
    g.run(256);
    EXPECT_TRUE(out->sleeping) << "handled and back to sleep";
    EXPECT_TRUE(g.shell.toGui.bytes.empty());
}

TEST(ObsoleteModules, WarnOnceEachAtOpenAndWriteNothing)
{
    // The plug count pins the layout, since the output and input lists below are plug numbers.
    struct Case
    {
        const wchar_t* id;
        int32_t plugs;
        std::vector<int32_t> outputs;
        std::vector<int32_t> audioInputs;
    };
    const std::vector<Case> cases = {
        {L"Switch_obs", 6, {2, 3, 4, 5}, {1}},
        {L"Switch2_obs", 6, {5}, {1, 2, 3, 4}},
        {L"Button",
         11,
         {ug_obs_UPushButton::kSignalOut, ug_obs_UPushButton::kInverseOut},
         {ug_obs_UPushButton::kLoValue, ug_obs_UPushButton::kHiValue}},
    };
    for (const Case& c : cases)
    {
        const std::string name(c.id, c.id + wcslen(c.id));
        SCOPED_TRACE(name);
        SynthGraph g;
        ug_base* m = g.make(c.id);
        ASSERT_EQ((int32_t)m->plugs.size(), c.plugs);
        // A steady signal on the audio inputs makes the silence mean something: a module that
        // still passed its input on would put out 0.7.
        for (int32_t p : c.audioInputs)
            g.constant(m, p, 0.7f);
        std::vector<Tap*> taps;
        for (int32_t p : c.outputs)
            taps.push_back(g.tap(m, p));
        g.start();
        g.run(1000);
        m->close();
        m->open(); // a second open of the same instance stays quiet
        g.run(1000);
        for (Tap* t : taps)
        {
            // Both runs of 1000 samples, before and after the module was closed and opened again.
            ASSERT_EQ(t->heard.size(), 2000u);
            for (float v : t->heard)
                ASSERT_EQ(v, 0.0f);
            EXPECT_TRUE(t->states.empty()) << "no output state is ever announced";
        }
        const std::vector<std::wstring> boxes = MessageBoxes(g.shell.toGui);
        // One box after two opens: the second gave no further warning.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0],
                  std::wstring(c.id) + L" :  This patch contains an obsolete module, it will be disabled");
        // The message box type follows the text.
        EXPECT_EQ(g.shell.toGui.wordAt(g.shell.toGui.bytes.size() - 4), 0);
    }
}

} // namespace
