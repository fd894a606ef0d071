// What the effect answers the host about itself: names, capabilities, the
// category, pins and speaker arrangements.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/shell_rig.h"

using namespace qx;
using namespace qx::test;

namespace {

// Leaves the graph empty, enough for tests that only question the effect and never listen to it.
void Nothing(CodeGraph&, QxAudioMaster&, ug_container&) {}

// A host text buffer of `size` bytes with guard bytes after it.
struct HostText
{
    static constexpr size_t kGuard = 16;
    std::string bytes;
    size_t size;
    // The whole buffer starts as '#', so a text left without its terminator reads on into the
    // guard and fails the comparison. The string's own final null still stops that read.
    explicit HostText(size_t n) : bytes(n + kGuard, '#'), size(n) {}
    char* get() { return bytes.data(); }
    std::string text() const { return std::string(bytes.c_str()); }
    // Starts at `size`, the first byte the host did not offer, so a terminator written one place
    // too far is caught as well.
    bool guardIntact() const { return bytes.compare(size, kGuard, std::string(kGuard, '#')) == 0; }
};

// A host-owned arrangement of `channels` speakers.
struct HostArrangement
{
    // Storage in pointer-sized words rather than bytes keeps the arrangement aligned for the cast.
    // `a` points into this vector, so it is valid only as long as this object.
    std::vector<VstIntPtr> words;
    VstSpeakerArrangement* a;
    // Room for the declared struct and ten more speaker records; the extra word makes up for the
    // division rounding down. Everything starts at zero, so speaker records the tests never fill
    // still have defined contents.
    HostArrangement(int32_t channels, int32_t type)
        : words((sizeof(VstSpeakerArrangement) + sizeof(VstSpeakerProperties) * 10) / sizeof(VstIntPtr) + 1, 0)
    {
        a = reinterpret_cast<VstSpeakerArrangement*>(words.data());
        a->type = type;
        a->numChannels = channels;
    }
};

} // namespace

TEST(ShellHostOps, NamesAreCutToTheHostsWidthsAndAlwaysTerminated)
{
    Plugin p(Nothing);
    // 44 characters for a 32-byte buffer: 31 must survive and the last byte is the terminator. The
    // 31-character product name below is the longest that fits uncut.
    p.graph->name = std::wstring(40, L'N') + L"tail";
    // The first character exists in the host's code page as the byte E9; the second does not and
    // must come back as '?'.
    p.graph->vendor = L"Vendor \u00e9\u4e2d";
    p.graph->product = std::wstring(31, L'P');

    struct Case
    {
        VstInt32 op;
        std::string expected;
    } cases[] = {
        {effGetEffectName, std::string(31, 'N')},
        {effGetVendorString, "Vendor \xe9?"},
        {effGetProductString, std::string(31, 'P')},
    };
    for (const Case& c : cases)
    {
        // A new buffer for each opcode, so a terminator left by the previous answer cannot hide a
        // missing one.
        HostText t(32);
        EXPECT_EQ(p.dispatch(c.op, 0, 0, t.get()), 1) << c.op;
        EXPECT_EQ(t.text(), c.expected) << c.op;
        EXPECT_TRUE(t.guardIntact()) << "opcode " << c.op << " wrote past the host's 32 bytes";
    }
    // Program names have a narrower field, 24 bytes. Only the guard is checked here, not the text.
    HostText program(24);
    EXPECT_EQ(p.dispatch(effGetProgramNameIndexed, 0, 0, program.get()), 1);
    EXPECT_TRUE(program.guardIntact());
    EXPECT_EQ(p.dispatch(effGetVendorVersion), 1);
    EXPECT_EQ(p.dispatch(effGetVstVersion), 2300);
}

TEST(ShellHostOps, CanDoAnswersTheThreeCapabilitiesByteForByte)
{
    Plugin p(Nothing);
    auto canDo = [&](const char* text) {
        // The dispatcher takes a mutable pointer, so the literal is copied first.
        std::string s(text);
        return p.dispatch(effCanDo, 0, 0, s.data());
    };
    // Nothing declared: no MIDI out, flags 0.
    p.graph->midi = true;
    // 1 means yes, -1 means no, and 0 means the question is not known. A wrong capital or a
    // trailing space therefore gives 0, not -1.
    EXPECT_EQ(canDo("receiveVstMidiEvent"), 1);
    EXPECT_EQ(canDo("sendVstMidiEvent"), -1);
    EXPECT_EQ(canDo("sendVstTimeInfo"), -1);
    EXPECT_EQ(canDo("receiveVstTimeInfo"), 0);
    EXPECT_EQ(canDo("ReceiveVstMidiEvent"), 0) << "case-sensitive";
    EXPECT_EQ(canDo("receiveVstMidiEvent "), 0);

    // The same effect is asked again after its graph changes, so the answers have to be worked out
    // at each call and not remembered from the first.
    p.graph->midi = false;
    p.graph->midiOut = true;
    p.graph->flags = kVstFlagWantsTimeInfo;
    EXPECT_EQ(canDo("receiveVstMidiEvent"), -1);
    EXPECT_EQ(canDo("sendVstMidiEvent"), 1);
    EXPECT_EQ(canDo("sendVstTimeInfo"), 1);
}

TEST(ShellHostOps, CategoryFromTheSynthFlagThenTheChannelCounts)
{
    // The synth flag wins over any channel count, as 6 in and 6 out shows. Without it, more than
    // two channels on either side means surround, so 3 in and 2 out is enough.
    struct Case
    {
        int32_t flags, inputs, outputs;
        VstIntPtr category;
    } cases[] = {
        {kVstFlagSynth, 0, 2, kPlugCategSynth},
        {kVstFlagSynth, 6, 6, kPlugCategSynth},
        {0, 2, 2, kPlugCategEffect},
        {0, 0, 0, kPlugCategEffect},
        {0, 3, 2, kPlugSurroundFx},
        {0, 2, 6, kPlugSurroundFx},
    };
    for (const Case& c : cases)
    {
        // Plugin takes the outputs before the inputs, the reverse of the order in Case.
        Plugin p(Nothing, c.outputs, c.inputs);
        p.graph->flags = c.flags;
        EXPECT_EQ(p.dispatch(effGetPlugCategory), c.category)
            << "flags " << c.flags << " in " << c.inputs << " out " << c.outputs;
    }
}

TEST(ShellHostOps, PinPropertiesFlagStereoOnlyForEvenCountsWithTheStereoFlag)
{
    // Flag bit 1 marks the pin active and bit 2 stereo, so 3 is both. Three ports with the stereo
    // flag give 1, because the last pin would have no partner.
    struct Case
    {
        int32_t ports, flags, expected;
    } cases[] = {{4, kVstFlagStereoPins, 3},
                 {3, kVstFlagStereoPins, 1},
                 {2, kVstFlagStereoPins, 3},
                 {1, kVstFlagStereoPins, 1},
                 {4, 0, 1}};
    for (const Case& c : cases)
    {
        Plugin p(Nothing, c.ports, c.ports);
        p.graph->flags = c.flags;
        VstPinProperties in, out;
        // Filled with a non-zero pattern so that the zeros checked below can only come from the
        // effect.
        std::memset(&in, 0x55, sizeof in);
        ASSERT_EQ(p.dispatch(effGetInputProperties, 0, 0, &in), 1);
        // The index counts from 0 and the label from 1: with 4 ports, index 3 is asked and "Out 4"
        // expected.
        ASSERT_EQ(p.dispatch(effGetOutputProperties, c.ports - 1, 0, &out), 1);
        EXPECT_EQ(in.flags, c.expected) << c.ports << " ports, flags " << c.flags;
        EXPECT_EQ(out.flags, c.expected) << c.ports << " ports, flags " << c.flags;
        EXPECT_EQ(in.arrangementType, 0);
        EXPECT_EQ(in.future[0], 0) << "the record is zeroed";
        EXPECT_STREQ(in.label, "In 1");
        EXPECT_EQ(std::string(out.label), "Out " + std::to_string(c.ports));
    }
}

TEST(ShellHostOps, PinPropertiesOfAMissingPinAreZeroedAndRefused)
{
    Plugin p(Nothing, 2, 1);
    VstPinProperties pin;
    // With one input, index 1 is the first past the end; -1 catches a check of the upper bound
    // alone.
    for (VstInt32 index : {1, -1, 100})
    {
        // Filled again each time round, since the previous refusal has already zeroed the record.
        std::memset(&pin, 0x55, sizeof pin);
        EXPECT_EQ(p.dispatch(effGetInputProperties, index, 0, &pin), 0) << index;
        EXPECT_EQ(pin.flags, 0);
        EXPECT_EQ(pin.label[0], 0);
    }
    EXPECT_EQ(p.dispatch(effGetOutputProperties, 2, 0, &pin), 0);
    // Index 1 is a real output here, so the refusal is due to the null record alone.
    EXPECT_EQ(p.dispatch(effGetOutputProperties, 1, 0, nullptr), 0);
}

TEST(ShellHostOps, PinShortLabelIsCutToEightBytes)
{
    struct LongNames : CodeGraph
    {
        std::wstring outputName(int32_t) const override { return L"Left Output Channel"; }
    };
    FakeHost host;
    auto g = std::make_unique<LongNames>();
    // Set before the move below, which leaves `g` empty.
    g->fill = Nothing;
    auto* vst = new QxVst(&FakeHost::callback, std::move(g), "/opt/plugins/demo_synth.so");
    AEffect* e = vst->getAeffect();
    e->dispatcher(e, effOpen, 0, 0, nullptr, 0);
    VstPinProperties pin;
    ASSERT_EQ(e->dispatcher(e, effGetOutputProperties, 0, 0, &pin, 0), 1);
    EXPECT_STREQ(pin.label, "Left Output Channel");
    // Seven characters and a terminator. Both strings are built with an explicit length of 8 so
    // that the final null is compared too.
    EXPECT_EQ(std::string(pin.shortLabel, 8), std::string("Left Ou\0", 8));
    EXPECT_EQ(pin.future[0], 0) << "the short label stays inside its 8 bytes";
    e->dispatcher(e, effClose, 0, 0, nullptr, 0);
}

TEST(ShellHostOps, SpeakerArrangementsTakenOrRefusedPerSide)
{
    struct Case
    {
        int32_t inputs, outputs;
        bool mono;
        int32_t hostIn, hostOut;
        VstIntPtr answer;
        int32_t keptIn, typeIn, keptOut, typeOut;
    } cases[] = {
        // Matching counts are taken as the host gives them.
        {2, 2, false, 2, 2, 1, 2, 1, 2, 1},
        // A 6-channel host input on a stereo project: a new stereo input, false.
        {2, 2, false, 6, 2, 0, 2, 1, 2, 1},
        // The output side is refused alone; the input side is still taken.
        {2, 6, false, 2, 1, 0, 2, 1, 6, 15},
        // Can-mono with fewer than 3 inputs takes anything on both sides.
        {2, 2, true, 6, 1, 1, 6, 1, 1, 1},
        // Can-mono does not apply from 3 inputs on.
        {3, 2, true, 1, 1, 0, 3, 7, 2, 1},
    };
    // Each case needs its own effect, because an arrangement once taken stays in place.
    for (const Case& c : cases)
    {
        Plugin p(Nothing, c.outputs, c.inputs);
        p.graph->mono = c.mono;
        HostArrangement in(c.hostIn, 1), out(c.hostOut, 1);
        // The input arrangement travels as an integer in the value argument and the output one in
        // the pointer argument.
        EXPECT_EQ(p.dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(in.a), out.a), c.answer)
            << c.inputs << "/" << c.outputs << " host " << c.hostIn << "/" << c.hostOut;
        // The effect fills in these pointers to arrangements it holds itself, so the test frees
        // nothing and reads them while `p` is alive.
        VstSpeakerArrangement *gotIn = nullptr, *gotOut = nullptr;
        ASSERT_EQ(p.dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&gotIn), &gotOut), 1);
        ASSERT_TRUE(gotIn && gotOut);
        EXPECT_EQ(gotIn->numChannels, c.keptIn);
        EXPECT_EQ(gotOut->numChannels, c.keptOut);
        // The type is checked only where the count differs from the host's, that is, where the
        // side was refused. For 2 in and 6 out offered 2 and 1, the input is skipped and the
        // output must still be type 15.
        if (gotIn->numChannels != c.hostIn)
        {
            EXPECT_EQ(gotIn->type, c.typeIn);
        }
        if (gotOut->numChannels != c.hostOut)
        {
            EXPECT_EQ(gotOut->type, c.typeOut);
        }
    }
}

TEST(ShellHostOps, SpeakerArrangementWithANullSideChangesNothing)
{
    Plugin p(Nothing, 2, 2);
    HostArrangement one(1, 0);
    // First the output side is missing, then the input side; a 0 in the value argument is a null
    // input arrangement.
    EXPECT_EQ(p.dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(one.a), nullptr), 0);
    EXPECT_EQ(p.dispatch(effSetSpeakerArrangement, 0, 0, one.a), 0);
    VstSpeakerArrangement *gotIn = nullptr, *gotOut = nullptr;
    p.dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&gotIn), &gotOut);
    EXPECT_EQ(gotIn->numChannels, 2);
    EXPECT_EQ(gotOut->numChannels, 2);
}

// A host arrangement wider than the effect's ports (taken under can-mono)
// never makes processing touch more channels than the effect has.
TEST(ShellHostOps, ProcessingIsClampedToThePortsWhateverTheArrangement)
{
    Plugin p(NoteSynth, 2, 2);
    p.graph->mono = true;
    HostArrangement in(8, 22), out(8, 22);
    ASSERT_EQ(p.dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(in.a), out.a), 1);
    p.resume();
    HostEvents notes;
    // Velocity 50 makes the synth hold a level of 0.5, the value looked for at the end of the
    // second block.
    notes.note(0, 0x90, 60, 50);
    p.events(notes);
    constexpr int32_t kFrames = 64;
    // 7.0 is a level the synth does not produce here, so any channel still holding it was left
    // untouched.
    Buffers outputs(8, kFrames, 7.0f), inputs(8, kFrames, 0.25f);
    p.replacing(outputs, kFrames, &inputs);
    p.replacing(outputs, kFrames, &inputs);
    for (int32_t c = 0; c < 2; ++c)
        EXPECT_EQ(outputs.channels[(size_t)c][kFrames - 1], 0.5f) << "channel " << c;
    for (int32_t c = 2; c < 8; ++c)
        for (float v : outputs.channels[(size_t)c])
            ASSERT_EQ(v, 7.0f) << "channel " << c << " is beyond the effect's outputs";
    p.suspend();
    // A fresh buffer, so the 0 in channel 1 can only be silence written by the suspended effect.
    // Channel 2 is the first one past its two outputs.
    Buffers silent(8, kFrames, 7.0f);
    p.replacing(silent, kFrames);
    EXPECT_EQ(silent.channels[1][0], 0.0f);
    EXPECT_EQ(silent.channels[2][0], 7.0f) << "the silence is clamped too";
}
