// A packed synth (tests/patches/voices.qxpatch) played through its VST 2
// entry with the command line host's core, as a user plays it: more notes
// than it has voices, staccato runs, note storms, and a note after a long
// silence. Nothing here frees a voice by hand; the patch's voice monitors
// must do it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/packed_plugin.h"
#include "support/patch_fixture.h"
#include "tools/qx_host_core.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

constexpr double kRate = 44100.0;

// Six voices and three in reserve.
std::string packedSynth()
{
    static const PackedPlugin packed(PatchFixture("voices"), "voices");
    return packed.path;
}

MidiAt Note(double seconds, uint8_t status, int key, int velocity)
{
    MidiAt m;
    m.seconds = seconds;
    m.bytes[0] = status;
    m.bytes[1] = (uint8_t)key;
    m.bytes[2] = (uint8_t)velocity;
    return m;
}

size_t At(double seconds) { return (size_t)std::llround(seconds * kRate); }

float Rms(const std::vector<float>& s, double from, double to)
{
    const size_t a = At(from), b = std::min(s.size(), At(to));
    double sum = 0.0;
    for (size_t i = a; i < b; ++i)
        sum += (double)s[i] * s[i];
    return b > a ? (float)std::sqrt(sum / (double)(b - a)) : 0.0f;
}

float Peak(const std::vector<float>& s, size_t from, size_t to)
{
    float p = 0.0f;
    for (size_t i = from; i < to && i < s.size(); ++i)
        p = std::max(p, std::fabs(s[i]));
    return p;
}

// The synth's left channel for `events` over `seconds`.
std::vector<float> Play(const std::vector<MidiAt>& events, double seconds, int32_t block = 512)
{
    HostedPlugin plugin;
    EXPECT_TRUE(plugin.load(packedSynth())) << plugin.error();
    if (!plugin.effect())
        return {};
    return Render(plugin, events, RenderSettings{kRate, block, seconds})[0];
}

} // namespace

TEST(ShellVoices, EveryNoteOfALongStaccatoRunIsHeard)
{
    // Three times the synth's nine voices, one after another.
    std::vector<MidiAt> events;
    constexpr int kNotes = 30;
    for (int n = 0; n < kNotes; ++n)
    {
        const double on = 0.15 * n;
        events.push_back(Note(on, 0x90, 48 + n % 24, 100));
        events.push_back(Note(on + 0.1, 0x80, 48 + n % 24, 0));
    }
    const std::vector<float> left = Play(events, 0.15 * kNotes + 0.5);
    ASSERT_FALSE(left.empty());
    for (int n = 0; n < kNotes; ++n)
        EXPECT_GT(Rms(left, 0.15 * n, 0.15 * n + 0.1), 0.1f) << "note " << n + 1;
    EXPECT_LT(Peak(left, At(0.15 * kNotes + 0.2), left.size()), 1e-6f) << "silent after the last";
}

TEST(ShellVoices, OverlappingNotesBeyondTheVoiceCountLeaveEveryVoiceFreeAfterRelease)
{
    // Twelve held together (more than nine voices: some are stolen), all let
    // go, then one more note: it sounds.
    for (int held : {9, 12})
    {
        SCOPED_TRACE(held);
        std::vector<MidiAt> events;
        for (int n = 0; n < held; ++n)
            events.push_back(Note(0.01 * n, 0x90, 60 + n, 100));
        for (int n = 0; n < held; ++n)
            events.push_back(Note(0.5, 0x80, 60 + n, 0));
        events.push_back(Note(1.0, 0x90, 72, 100));
        events.push_back(Note(1.3, 0x80, 72, 0));
        const std::vector<float> left = Play(events, 1.6);
        ASSERT_FALSE(left.empty());
        EXPECT_GT(Rms(left, 0.2, 0.5), 0.1f);
        EXPECT_LT(Peak(left, At(0.7), At(1.0)), 1e-6f);
        EXPECT_GT(Rms(left, 1.02, 1.3), 0.1f) << "the note after the release";
    }
}

TEST(ShellVoices, ANoteStormInOneBlockLosesNoVoice)
{
    // A thousand note-ons in one block, across all keys, then their
    // note-offs and note-offs of keys never played; a note afterwards sounds.
    std::vector<MidiAt> events;
    for (int n = 0; n < 1000; ++n)
        events.push_back(Note(0.1, 0x90, n % 128, 1 + n % 127));
    for (int k = 0; k < 128; ++k)
        events.push_back(Note(0.3, 0x80, k, 0));
    for (int k = 0; k < 128; ++k)
        events.push_back(Note(0.4, 0x80, k, 0)); // note-offs without note-ons
    for (int n = 0; n < 9; ++n)
    {
        events.push_back(Note(1.0 + 0.2 * n, 0x90, 60 + n, 100));
        events.push_back(Note(1.1 + 0.2 * n, 0x80, 60 + n, 0));
    }
    const std::vector<float> left = Play(events, 3.0);
    ASSERT_FALSE(left.empty());
    for (float s : left)
        ASSERT_TRUE(std::isfinite(s));
    EXPECT_LT(Peak(left, At(0.6), At(1.0)), 1e-6f);
    for (int n = 0; n < 9; ++n)
        EXPECT_GT(Rms(left, 1.0 + 0.2 * n, 1.1 + 0.2 * n), 0.1f) << "note " << n + 1;
}

TEST(ShellVoices, ANoteAfterASecondOfSilenceSoundsFromItsSample)
{
    // The voices have long been asleep; the note must start on time and as
    // loud as the same note on a fresh instance.
    const double fresh = 68.0 / kRate; // 44100 = 86 x 512 + 68
    const std::vector<float> first =
        Play({Note(fresh, 0x90, 69, 100), Note(fresh + 0.2, 0x80, 69, 0)}, fresh + 0.3);
    ASSERT_FALSE(first.empty());
    const size_t freshStart = At(fresh);
    for (double on : {1.0, 2.0})
    {
        SCOPED_TRACE(on);
        const std::vector<float> left = Play({Note(0.1, 0x90, 60, 100), Note(0.2, 0x80, 60, 0),
                                              Note(on, 0x90, 69, 100), Note(on + 0.2, 0x80, 69, 0)},
                                             on + 0.3);
        ASSERT_FALSE(left.empty());
        const size_t start = At(on);
        EXPECT_EQ(Peak(left, At(0.5), start), 0.0f);
        size_t onset = start;
        while (onset < left.size() && left[onset] == 0.0f)
            ++onset;
        size_t freshOnset = freshStart;
        while (freshOnset < first.size() && first[freshOnset] == 0.0f)
            ++freshOnset;
        EXPECT_EQ(onset - start, freshOnset - freshStart);
        EXPECT_NEAR(Rms(left, on, on + 0.05), Rms(first, fresh, fresh + 0.05), 0.02f);
    }
}

TEST(ShellVoices, VoiceCountsAtOneAndAtTheMostChangedWhileNotesHold)
{
    // The synth's host parameter 0 is its "Polyphony" (1..32), read when the
    // graph is next built: at the host's next resume.
    HostedPlugin plugin;
    ASSERT_TRUE(plugin.load(packedSynth())) << plugin.error();
    qx::vst2::AEffect* e = plugin.effect();
    const RenderSettings settings{kRate, 256, 1.0};
    int lastKey = -1;
    for (float polyphony : {0.0f, 1.0f, 0.0f})
    {
        SCOPED_TRACE(polyphony);
        // Notes still held from the render before: their note-offs reach a
        // new graph that never saw them.
        std::vector<MidiAt> events;
        if (lastKey >= 0)
            for (int k = 40; k <= lastKey; ++k)
                events.push_back(Note(0.0, 0x80, k, 0));
        // More notes than voices, one after another; each must sound.
        for (int n = 0; n < 40; ++n)
            events.push_back(Note(0.02 * n, 0x90, 40 + n, 100));
        lastKey = 40 + 39;
        e->setParameter(e, 0, polyphony);
        const std::vector<float> left = Render(plugin, events, settings)[0];
        ASSERT_EQ(left.size(), At(1.0));
        for (float s : left)
            ASSERT_TRUE(std::isfinite(s));
        for (int n = 0; n < 40; ++n)
            EXPECT_GT(Rms(left, 0.02 * n + 0.005, 0.02 * n + 0.02), 0.05f) << "note " << n + 1;
    }
}
