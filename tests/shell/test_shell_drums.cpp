// A drum kit played from MIDI through the packed plug-in's entry: "Drum
// Trigger" kick and snare groups each gate a "1 KHz Tone" through a VCA into
// a "Pan" of their own (-5 V and +5 V), and the pans meet in a stereo "VST
// Output". Written as a project, packed into a copy of the runtime and
// rendered by the host core: the kick sounds left only, the snare right
// only, each from 3 samples after its note's sample.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/build_dir.h"
#include "qx_vst/engine/values/engine_types.h"
#include "support/keep_mapped.h"
#include "shell/drums_project.h"
#include "support/project_builder.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"

using namespace qx::host;
using namespace qx::test;
using qx::test::drums::DrumsProject;
namespace fs = std::filesystem;

namespace {

constexpr double kRate = 44100.0;


struct Note
{
    int key;
    double on, hold; // seconds
};

// Both channels of the packed kit playing `notes`.
std::vector<std::vector<float>> Play(const std::vector<Note>& notes, double seconds)
{
    static int played = 0;
    const std::string path = (fs::temp_directory_path() / ("qx_drums_" + std::to_string(::getpid()) + "_" +
                                                           std::to_string(++played) + ".so"))
                                 .string();
    qx::pack::PackProject(qx::test::RuntimeLibrary(), DrumsProject(), path);
    std::vector<std::vector<float>> out;
    {
        HostedPlugin plugin;
        EXPECT_TRUE(plugin.load(path)) << plugin.error();
        KeepMappedToTheEnd(path); // each play has its own file
        if (plugin.effect())
        {
            std::vector<MidiAt> events;
            for (const Note& n : notes)
            {
                MidiAt a;
                a.seconds = n.on;
                a.bytes[0] = 0x99; // channel 10, as drum parts go
                a.bytes[1] = (uint8_t)n.key;
                a.bytes[2] = 127;
                MidiAt b = a;
                b.seconds = n.on + n.hold;
                b.bytes[0] = 0x89;
                events.push_back(a);
                events.push_back(b);
            }
            out = Render(plugin, events, RenderSettings{kRate, 512, seconds});
        }
    }
    fs::remove(path);
    return out;
}

size_t FirstSound(const std::vector<float>& s, size_t from = 0)
{
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] != 0.0f)
            return i;
    return s.size();
}

double Peak(const std::vector<float>& s, size_t from, size_t to)
{
    double m = 0.0;
    for (size_t i = from; i < to && i < s.size(); ++i)
        m = std::max(m, (double)std::fabs(s[i]));
    return m;
}

} // namespace

TEST(ShellDrums, KickSoundsLeftAndSnareRightEachThreeSamplesAfterItsNote)
{
    // Note 36 is the kick's alias; the snare's note comes while the kick's
    // voice sleeps again. 4410 and 26460 samples at 44.1 kHz.
    const double kickOn = 0.1, snareOn = 0.6;
    const std::vector<std::vector<float>> s = Play({{36, kickOn, 0.1}, {38, snareOn, 0.1}}, 1.0);
    ASSERT_EQ(s.size(), 2u);
    const std::vector<float>& l = s[0];
    const std::vector<float>& r = s[1];
    const size_t kick = (size_t)std::llround(kickOn * kRate), snare = (size_t)std::llround(snareOn * kRate);

    EXPECT_EQ(FirstSound(l), kick + 3);
    EXPECT_EQ(FirstSound(r), snare + 3);
    // Each sounds for its note (released 0.1 s later, the trigger 3 samples after).
    const size_t hold = (size_t)std::llround(0.1 * kRate);
    EXPECT_GT(Peak(l, kick + 3, kick + hold), 0.45);
    EXPECT_LT(Peak(l, kick + 3, kick + hold), 0.5001);
    EXPECT_GT(Peak(r, snare + 3, snare + hold), 0.45);
    EXPECT_EQ(FirstSound(l, kick + hold + 3), l.size()) << "the kick ends with its trigger";
    EXPECT_EQ(FirstSound(r, snare + hold + 3), r.size()) << "the snare ends with its trigger";
    // Nothing of the kick on the right, nothing of the snare on the left.
    EXPECT_EQ(Peak(r, 0, snare + 3), 0.0);
    EXPECT_EQ(Peak(l, kick + hold + 3, l.size()), 0.0);

    // The tone is 1 kHz: 44.1 samples per cycle, so 100 rising zero
    // crossings in 0.1 s, less the first and the last.
    int crossings = 0;
    for (size_t i = kick + 4; i < kick + hold; ++i)
        crossings += l[i - 1] < 0.0f && l[i] >= 0.0f;
    EXPECT_NEAR(crossings, 100, 1);
}

TEST(ShellDrums, AShortNoteStillGivesTheWholePulse)
{
    // Let go 1 ms after it was struck: the trigger, and the tone, last 20 ms
    // (882 samples) from the note.
    const double on = 0.2;
    const std::vector<std::vector<float>> s = Play({{38, on, 0.001}}, 0.5);
    ASSERT_EQ(s.size(), 2u);
    const size_t at = (size_t)std::llround(on * kRate);
    EXPECT_EQ(FirstSound(s[1]), at + 3);
    EXPECT_GT(Peak(s[1], at + 800, at + 882), 0.45) << "still sounding near the pulse's end";
    EXPECT_EQ(FirstSound(s[1], at + 882), s[1].size());
    EXPECT_EQ(Peak(s[0], 0, s[0].size()), 0.0);
}
