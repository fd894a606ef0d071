// The host's MIDI on the user's road: a packed synth played through the
// plug-in's entry by hosts that free their event list as soon as
// effProcessEvents returns (the interface promises nothing longer), and
// texts a host reads and writes in its own code page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"
#include "shell/packed_plugin.h"
#include "support/project_builder.h"
#include "tools/qx_host_core.h"

using namespace qx::host;
using namespace qx::test;
namespace vst2 = qx::vst2;

namespace {

std::vector<uint8_t> Synth()
{
    ProjectBuilder synth = DemoSynth(false, 0, true);
    return WriteProjectFile({}, synth);
}

MidiAt Note(double seconds, uint8_t status, uint8_t key, uint8_t velocity)
{
    MidiAt m;
    m.seconds = seconds;
    m.bytes[0] = status, m.bytes[1] = key, m.bytes[2] = velocity;
    return m;
}

} // namespace

// Twenty overlapping notes (more than the synth has voices), at offsets that
// fall anywhere in a block, several in one block: a host that scribbles over
// and frees its list right after the call is heard exactly as one that keeps
// it. A plug-in that read the list in the next block would play the
// scribbled notes (or, in the sanitizer build, be stopped at the read).
TEST(ShellHostEvents, AListFreedRightAfterTheCallIsHeardAsAKeptOne)
{
    PackedPlugin packed(Synth(), "freed_events");
    std::vector<MidiAt> notes;
    for (int k = 0; k < 20; ++k)
    {
        const double on = 0.0113 + 0.0371 * k;
        notes.push_back(Note(on, 0x90, (uint8_t)(48 + k), (uint8_t)(40 + 3 * k)));
        notes.push_back(Note(on + 0.25 + 0.0007 * k, 0x80, (uint8_t)(48 + k), 0));
    }
    RenderSettings settings;
    settings.seconds = 1.5;
    settings.blockSize = 256;
    const std::vector<float> kept = packed.render(notes, settings);
    settings.eventsFreedAfterCall = true;
    const std::vector<float> freed = packed.render(notes, settings);

    ASSERT_EQ(kept.size(), freed.size());
    ASSERT_GT(Rms(kept), 0.01f) << "the notes sound";
    size_t first = kept.size();
    for (size_t i = 0; i < kept.size(); ++i)
        if (kept[i] != freed[i])
        {
            first = i;
            break;
        }
    EXPECT_EQ(first, kept.size()) << "the renders part at sample " << first;
}

// A name with characters of the host's code page beyond Latin-1 ("€", curly
// quotes) goes out and comes back as Windows-1252 bytes, for a program and
// for a parameter; characters the code page lacks become '?'.
TEST(ShellHostEvents, TextsTravelAsWindows1252Bytes)
{
    ProjectBuilder p;
    p.add(L"QX Patch Automator", {{qx::DR_IN, qx::DT_ENUM, L"-1"}, {qx::DR_IN, qx::DT_MIDI, L""}});
    const int slider = p.add(L"Slider", SliderPins());
    p.bindParameter(slider, 12, L"\u20acuro \u201cq\u201d \u4e2d", 2.0f, 0.0f, 10.0f);
    p.connect(p.plug(slider, 6), p.boundary(0, qx::DR_OUT, qx::DT_FSAMPLE).second);
    ProjectFileHeader h;
    h.pluginId = L"QxTx";
    PackedPlugin packed(WriteProjectFile(h, p), "texts");
    HostedPlugin plugin;
    ASSERT_TRUE(plugin.load(packed.path)) << plugin.error();

    char sent[] = "\x80uro \x93q\x94";
    plugin.dispatch(vst2::effSetProgramName, 0, 0, sent);
    char back[64];
    std::memset(back, '#', sizeof back);
    plugin.dispatch(vst2::effGetProgramName, 0, 0, back);
    EXPECT_STREQ(back, sent);

    const int32_t index = plugin.parameterIndex("\x80uro \x93q\x94 ?");
    EXPECT_GE(index, 0) << "the parameter's name as the host reads it";
}
