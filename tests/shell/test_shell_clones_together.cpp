// Voice clones of a filter due in the same slice run together in one call.
// The packed anchor patch (tests/patches/anchor.qxpatch: saw voices through
// "1 Pole LP" and a VCA) and a voiced effect with both one-pole filters and
// the all-pass, and envelopes ramping in every voice, played through the plug-in's entry with host blocks that
// change per call, render bit for bit as with every clone run alone
// (QX_RUN_CLONES_APART set when the graph is made), allocate nothing on the
// audio thread, and keep bad input samples to the slices that took them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "shell/block_player.h"
#include "shell/packed_plugin.h"
#include "shell/shell_rig.h"
#include "support/counting_allocator.h"
#include "support/patch_fixture.h"
#include "tools/qx_host_core.h"

using namespace qx::host;
using namespace qx::test;

namespace {

constexpr const char* kApart = "QX_RUN_CLONES_APART";

const std::string& AnchorPlugin()
{
    static const PackedPlugin packed(PatchFixture("anchor"), "anchor");
    return packed.path;
}

} // namespace

TEST(ShellClonesTogether, TheAnchorRendersBitForBitAsWithEveryCloneAlone)
{
    // All 16 voices held from the start; voices starting and ending at odd
    // samples, so that clones join and leave the filters' common calls; a
    // note stolen from a held voice. Host blocks steady, odd and changing
    // per call.
    std::vector<NoteAt> held, staggered;
    for (int v = 0; v < 16; ++v)
        held.push_back({0, 0x90, (uint8_t)(36 + 3 * v), 100});
    for (int v = 0; v < 12; ++v)
    {
        staggered.push_back({(int64_t)(v * 777 + 3), 0x90, (uint8_t)(40 + 2 * v), (uint8_t)(60 + v)});
        staggered.push_back({(int64_t)(30000 + v * 1311), 0x80, (uint8_t)(40 + 2 * v), 0});
    }
    for (int v = 0; v < 20; ++v) // beyond the 16 voices
        staggered.push_back({(int64_t)(50000 + v * 97), 0x90, (uint8_t)(70 + v), 90});
    struct Case
    {
        const char* name;
        const std::vector<NoteAt>& notes;
        std::vector<int32_t> blocks;
    };
    for (const Case& c : {Case{"held, 512", held, {512}}, Case{"held, 7", held, {7}},
                          Case{"staggered, 1/7/4096", staggered, {1, 7, 4096, 333, 64}},
                          Case{"staggered, 4096", staggered, {4096}}})
    {
        SCOPED_TRACE(c.name);
        const int64_t total = 70000;
        const Played together = Play(AnchorPlugin(), nullptr, c.notes, c.blocks, total);
        const Played apart = Play(AnchorPlugin(), kApart, c.notes, c.blocks, total);
        ASSERT_EQ(together.left.size(), (size_t)total);
        EXPECT_GT(Peak(together.left), 0.5f) << "it sounds";
        EXPECT_TRUE(SameBits(together.left, apart.left))
            << "first difference at sample " << FirstDifference(together.left, apart.left);
        EXPECT_EQ(together.allocations, 0);
    }
}

namespace {

// Audio in, through a VCA per voice, into a "1 Pole LP", a "1 Pole HP" and
// an "All Pass" per voice, summed out: every voice's filters take the input.
const char* const kVoicedFilters = R"(<?xml version="1.0" encoding="UTF-8"?>
<patch name="Voiced filters" id="QxVf" vendor="Test Vendor" product="Test Product">
  <setting name="Polyphony" value="8" min="1" max="32"/>
  <input name="MIDI" type="midi"/>
  <input name="In" type="audio"/>
  <output name="Out" type="audio"/>
  <module type="Midi to CV" name="Notes"/>
  <module type="ADSR" name="Env">
    <set pin="Decay" value="0"/>
    <set pin="Sustain" value="10"/>
    <set pin="Release" value="0"/>
  </module>
  <module type="VCA" name="Amp">
    <set pin="Response Curve" value="Linear"/>
  </module>
  <module type="1 Pole LP" name="Low">
    <set pin="Pitch" value="7"/>
  </module>
  <module type="1 Pole HP" name="High">
    <set pin="Pitch" value="3"/>
  </module>
  <module type="All Pass" name="Phase">
    <set pin="Pitch" value="6"/>
    <set pin="Resonance" value="3"/>
  </module>
  <wire from="MIDI" to="Notes:MIDI In"/>
  <wire from="Notes:Gate" to="Env:Gate"/>
  <wire from="In" to="Amp:Signal"/>
  <wire from="Amp:Output" to="Phase:Signal"/>
  <wire from="Phase:Output" to="Out"/>
  <wire from="Env:Signal Out" to="Amp:Volume"/>
  <wire from="Amp:Output" to="Low:Signal"/>
  <wire from="Amp:Output" to="High:Signal"/>
  <wire from="Low:Output" to="Out"/>
  <wire from="High:Output" to="Out"/>
</patch>
)";

// Where BadSine puts a NaN, +inf and -inf.
constexpr int64_t kBadAt[] = {10000, 17001, 23002};

// A sine with a NaN, +inf and -inf in it, and a run of 4000 denormals from
// `denormalsFrom`.
std::vector<float> BadSine(int64_t total, int64_t denormalsFrom)
{
    std::vector<float> input((size_t)total);
    for (int64_t i = 0; i < total; ++i)
        input[(size_t)i] = 0.5f * std::sin(0.05f * (float)i);
    input[(size_t)kBadAt[0]] = std::numeric_limits<float>::quiet_NaN();
    input[(size_t)kBadAt[1]] = std::numeric_limits<float>::infinity();
    input[(size_t)kBadAt[2]] = -std::numeric_limits<float>::infinity();
    for (int64_t i = denormalsFrom; i < denormalsFrom + 4000; ++i)
        input[(size_t)i] = std::numeric_limits<float>::denorm_min() * (float)(1 + i % 7);
    return input;
}

// Eight voices held, five samples apart.
std::vector<NoteAt> EightHeldNotes()
{
    std::vector<NoteAt> notes;
    for (int v = 0; v < 8; ++v)
        notes.push_back({(int64_t)(5 * v), 0x90, (uint8_t)(50 + v), 100});
    return notes;
}

} // namespace

TEST(ShellClonesTogether, BadInputStaysInTheSlicesThatTookItAndTheRenderMatchesApart)
{
    // A sine with a NaN, +inf, -inf and a run of denormals in it, eight
    // voices held, host blocks of 1, 7 and 4096 in turn.
    const PackedPlugin packed(qx::patch::PatchToProject(kVoicedFilters), "voiced_filters");
    const int64_t total = 40000;
    const std::vector<float> input = BadSine(total, 30000);
    const std::vector<NoteAt> notes = EightHeldNotes();
    const std::vector<int32_t> blocks = {1, 7, 4096};
    const Played together = Play(packed.path, nullptr, notes, blocks, total, &input);
    const Played apart = Play(packed.path, kApart, notes, blocks, total, &input);
    ASSERT_EQ(together.left.size(), (size_t)total);
    EXPECT_TRUE(SameBits(together.left, apart.left))
        << "first difference at sample " << FirstDifference(together.left, apart.left);
    EXPECT_EQ(together.allocations, 0);
    // Non-finite only from a bad sample to the end of its slice (at most an
    // internal block), and bounded by the voices' gain everywhere else.
    for (int64_t i = 0; i < total; ++i)
    {
        bool afterBad = false;
        for (int64_t b : kBadAt)
            afterBad = afterBad || (i >= b && i < b + 512);
        const float y = together.left[(size_t)i];
        if (!afterBad)
        {
            ASSERT_TRUE(std::isfinite(y)) << "sample " << i;
            ASSERT_LE(std::fabs(y), 8.0f * 3.0f) << "sample " << i;
        }
    }
    EXPECT_GT(Peak(together.left, 0, 9000), 0.5f) << "it sounds";
    // Over the denormal run every filter settles to nothing.
    for (int64_t i = 33000; i < 34000; ++i)
        ASSERT_LT(std::fabs(together.left[(size_t)i]), 1e-3f) << "sample " << i;
}

namespace {

// One filter form per voice between two VCAs on the audio input ("Out"; a
// linear filter with a voiceless input and output would take the voices'
// sum instead), and a second of the same form on the voice's own saw into a
// VCA ("Clean"): that one never sees the bad samples. Pitch and resonance
// fixed, so the clones run their batch routine.
struct FilterForm
{
    const char* name;
    const char* module;
    const char* sets;
    const char* out;    // the output wired on
    const char* extras; // more outputs of "Bad" into "Out" and of "Good" into "Clean"
    // How long a non-finite state may last: to the end of the slice it came
    // in, or to the next once-a-second check for the equaliser.
    int64_t nonFiniteFor;
    const char* in = "Signal"; // the input the bad and the saw signals go to
};

std::string VoicedFilterPatch(const FilterForm& f)
{
    std::string s = R"(<?xml version="1.0" encoding="UTF-8"?>
<patch name="Voiced filter" id="QxVg" vendor="Test Vendor" product="Test Product">
  <setting name="Polyphony" value="8" min="1" max="32"/>
  <input name="MIDI" type="midi"/>
  <input name="In" type="audio"/>
  <output name="Out" type="audio"/>
  <output name="Clean" type="audio"/>
  <module type="Midi to CV" name="Notes"/>
  <module type="ADSR" name="Env">
    <set pin="Decay" value="0"/><set pin="Sustain" value="10"/><set pin="Release" value="0"/>
  </module>
  <module type="VCA" name="Amp"><set pin="Response Curve" value="Linear"/></module>
  <module type="VCA" name="Amp2"><set pin="Response Curve" value="Linear"/></module>
  <module type="VCA" name="Gate"><set pin="Response Curve" value="Linear"/></module>
  <module type="Oscillator" name="Osc"><set pin="Waveform" value="Saw"/></module>
  <wire from="MIDI" to="Notes:MIDI In"/>
  <wire from="Notes:Gate" to="Env:Gate"/>
  <wire from="Notes:Pitch" to="Osc:Pitch"/>
  <wire from="Env:Signal Out" to="Amp:Volume"/>
  <wire from="Env:Signal Out" to="Amp2:Volume"/>
  <wire from="Env:Signal Out" to="Gate:Volume"/>
  <wire from="In" to="Gate:Signal"/>
  <wire from="Amp:Output" to="Out"/>
  <wire from="Amp2:Output" to="Clean"/>
)";
    for (const char* name : {"Bad", "Good"})
        s += std::string("  <module type=\"") + f.module + "\" name=\"" + name + "\">" + f.sets +
             "</module>\n";
    s += std::string("  <wire from=\"Gate:Output\" to=\"Bad:") + f.in + "\"/>\n  <wire from=\"Bad:" + f.out +
         "\" to=\"Amp:Signal\"/>\n  <wire from=\"Osc:Audio Out\" to=\"Good:" + f.in +
         "\"/>\n  <wire from=\"Good:" + f.out + "\" to=\"Amp2:Signal\"/>\n" + f.extras + "</patch>\n";
    return s;
}

} // namespace

TEST(ShellClonesTogether, EveryBatchedFilterFormKeepsBadInputToItsSliceAndRendersAsApart)
{
    // The bad input above (the denormal run later) into the one-pole low-pass, Moog, SV and
    // parametric filters' fixed forms and "Multiply", host blocks steady at 1, 7 and 4096 and
    // changing per call.
    // The equaliser keeps a non-finite history to its next check (open, then
    // every second): a second and an internal block is its window.
    const int64_t slice = 512, toCheck = (int64_t)kBlockPlayerRate + 4096;
    const FilterForm forms[] = {
        // Eight voices: one group of the low-pass's pairs.
        {"1 Pole LP", "1 Pole LP", R"(<set pin="Pitch" value="7"/>)", "Output", "", slice},
        {"Moog Filter", "Moog Filter", R"(<set pin="Pitch" value="6"/><set pin="Resonance" value="6"/>)",
         "Output", "", slice},
        // Cut-off moving per sample: each voice's own sine at its note, rectified
        // (the tables' range).
        {"Moog Filter, pitch swept", "Moog Filter", R"(<set pin="Resonance" value="6"/>)", "Output",
         R"(<module type="Oscillator" name="Sweep"/><wire from="Notes:Pitch" to="Sweep:Pitch"/>)"
         R"(<module type="Rectifier" name="Up"/><wire from="Sweep:Audio Out" to="Up:Signal in"/>)"
         R"(<wire from="Up:Signal Out" to="Bad:Pitch"/><wire from="Up:Signal Out" to="Good:Pitch"/>)",
         slice},
        {"SV Filter, Low Pass only", "SV Filter",
         R"(<set pin="Pitch" value="6"/><set pin="Resonance" value="7"/>)", "Low Pass", "", slice},
        {"SV Filter, Hi Pass only", "SV Filter",
         R"(<set pin="Pitch" value="4"/><set pin="Resonance" value="7"/>)", "Hi Pass", "", slice},
        {"SV Filter, all four outputs", "SV Filter",
         R"(<set pin="Pitch" value="5"/><set pin="Resonance" value="7"/>)", "Low Pass",
         R"(<wire from="Bad:Hi Pass" to="Out"/><wire from="Bad:Band Pass" to="Out"/>)"
         R"(<wire from="Bad:Band Reject" to="Out"/><wire from="Good:Band Pass" to="Clean"/>)",
         slice},
        {"SV Filter, Low Pass only, pitch swept", "SV Filter", R"(<set pin="Resonance" value="7"/>)",
         "Low Pass",
         R"(<module type="Oscillator" name="Sweep"/><wire from="Notes:Pitch" to="Sweep:Pitch"/>)"
         R"(<module type="Rectifier" name="Up"/><wire from="Sweep:Audio Out" to="Up:Signal in"/>)"
         R"(<wire from="Up:Signal Out" to="Bad:Pitch"/><wire from="Up:Signal Out" to="Good:Pitch"/>)",
         slice},
        {"SV Filter, all four outputs, pitch and resonance swept", "SV Filter", "", "Low Pass",
         R"(<module type="Oscillator" name="Sweep"/><wire from="Notes:Pitch" to="Sweep:Pitch"/>)"
         R"(<module type="Rectifier" name="Up"/><wire from="Sweep:Audio Out" to="Up:Signal in"/>)"
         R"(<wire from="Up:Signal Out" to="Bad:Pitch"/><wire from="Up:Signal Out" to="Good:Pitch"/>)"
         R"(<wire from="Up:Signal Out" to="Bad:Resonance"/><wire from="Up:Signal Out" to="Good:Resonance"/>)"
         R"(<wire from="Bad:Hi Pass" to="Out"/><wire from="Bad:Band Pass" to="Out"/>)"
         R"(<wire from="Bad:Band Reject" to="Out"/><wire from="Good:Band Pass" to="Clean"/>)",
         slice},
        {"Parametric EQ", "Parametric EQ",
         R"(<set pin="Pitch" value="5"/><set pin="Resonance" value="0.5"/><set pin="Boost/Cut" value="-2"/>)",
         "Output", "", toCheck},
        // Stateless: both inputs streaming per voice, the bad samples on the
        // first and each voice's own sine on the second.
        {"Multiply, both inputs streaming", "Multiply", "", "Output",
         R"(<module type="Oscillator" name="Sweep"/><wire from="Notes:Pitch" to="Sweep:Pitch"/>)"
         R"(<wire from="Sweep:Audio Out" to="Bad:Input 2"/><wire from="Sweep:Audio Out" to="Good:Input 2"/>)",
         slice, "Input 1"},
    };
    const int64_t total = 70000;
    const std::vector<float> input = BadSine(total, 60000);
    const std::vector<NoteAt> notes = EightHeldNotes();
    const std::vector<std::vector<int32_t>> blockCases = {{1}, {7}, {4096}, {1, 7, 4096, 333, 64}};
    for (const FilterForm& form : forms)
    {
        SCOPED_TRACE(form.name);
        const PackedPlugin packed(qx::patch::PatchToProject(VoicedFilterPatch(form)), "voiced_filter");
        for (const std::vector<int32_t>& blocks : blockCases)
        {
            SCOPED_TRACE("first host block " + std::to_string(blocks[0]) + " of " +
                         std::to_string(blocks.size()));
            const Played together = Play(packed.path, nullptr, notes, blocks, total, &input);
            const Played apart = Play(packed.path, kApart, notes, blocks, total, &input);
            ASSERT_EQ(together.left.size(), (size_t)total);
            EXPECT_TRUE(SameBits(together.left, apart.left))
                << "first difference at sample " << FirstDifference(together.left, apart.left);
            EXPECT_TRUE(SameBits(together.clean, apart.clean))
                << "clean, first difference at sample " << FirstDifference(together.clean, apart.clean);
            EXPECT_EQ(together.allocations, 0);
            for (int64_t i = 0; i < total; ++i)
            {
                bool afterBad = false;
                for (int64_t b : kBadAt)
                    afterBad = afterBad || (i >= b && i < b + form.nonFiniteFor);
                const float y = together.left[(size_t)i];
                if (!afterBad)
                {
                    ASSERT_TRUE(std::isfinite(y)) << "sample " << i;
                    ASSERT_LE(std::fabs(y), 8.0f * 4.0f * 8.0f) << "sample " << i;
                }
                const float c = together.clean[(size_t)i];
                ASSERT_TRUE(std::isfinite(c) && std::fabs(c) <= 8.0f * 4.0f * 8.0f)
                    << "the filter that took no bad sample, sample " << i << ": " << c;
            }
            EXPECT_GT(Peak(together.left, 0, 9000), 0.1f) << "it sounds";
            EXPECT_GT(Peak(together.clean, 60000, 64000), 0.1f) << "the clean side sounds";
            for (int64_t i = 63000; i < 64000; ++i)
                ASSERT_LT(std::fabs(together.left[(size_t)i]), 1e-3f) << "settled, sample " << i;
        }
    }
}

namespace {

// Envelopes on their own: each voice's ramps (tens of slices long) summed out.
const char* const kVoicedEnvelopes = R"(<?xml version="1.0" encoding="UTF-8"?>
<patch name="Voiced envelopes" id="QxVe" vendor="Test Vendor" product="Test Product">
  <setting name="Polyphony" value="8" min="1" max="32"/>
  <input name="MIDI" type="midi"/>
  <output name="Out" type="audio"/>
  <module type="Midi to CV" name="Notes"/>
  <module type="ADSR" name="Env">
    <set pin="Attack" value="3"/><set pin="Decay" value="2.5"/>
    <set pin="Sustain" value="6"/><set pin="Release" value="3"/>
  </module>
  <wire from="MIDI" to="Notes:MIDI In"/>
  <wire from="Notes:Gate" to="Env:Gate"/>
  <wire from="Env:Signal Out" to="Out"/>
</patch>
)";

} // namespace

TEST(ShellClonesTogether, EnvelopeRampsOfEveryVoiceRenderAsApart)
{
    // Voices starting and releasing at odd samples, so that in one slice some
    // clones ramp on past its end, some end a segment inside it, some hold or
    // rest; then more notes than voices, stealing held ones mid-ramp.
    std::vector<NoteAt> notes;
    for (int v = 0; v < 8; ++v)
    {
        notes.push_back({(int64_t)(v * 613 + 1), 0x90, (uint8_t)(48 + v), (uint8_t)(70 + 5 * v)});
        notes.push_back({(int64_t)(14000 + v * 1999), 0x80, (uint8_t)(48 + v), 0});
    }
    for (int v = 0; v < 12; ++v)
        notes.push_back({(int64_t)(36000 + v * 389), 0x90, (uint8_t)(70 + v), 90});
    const PackedPlugin packed(qx::patch::PatchToProject(kVoicedEnvelopes), "voiced_envelopes");
    const int64_t total = 60000;
    for (const std::vector<int32_t>& blocks :
         std::vector<std::vector<int32_t>>{{512}, {7}, {4096}, {1, 7, 4096, 333, 64}})
    {
        SCOPED_TRACE("first host block " + std::to_string(blocks[0]) + " of " + std::to_string(blocks.size()));
        const Played together = Play(packed.path, nullptr, notes, blocks, total);
        const Played apart = Play(packed.path, kApart, notes, blocks, total);
        ASSERT_EQ(together.left.size(), (size_t)total);
        EXPECT_GT(Peak(together.left, 0, 14000), 2.0f) << "the voices' attacks sound";
        EXPECT_TRUE(SameBits(together.left, apart.left))
            << "first difference at sample " << FirstDifference(together.left, apart.left);
        EXPECT_EQ(together.allocations, 0);
    }
}
