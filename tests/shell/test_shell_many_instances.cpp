// Many instances of one packed plug-in open at once in one process, as a
// large session holds them: each made through the entry, resumed, played a
// block with a note, and all closed again; nothing fails, nothing leaks
// (the sanitizer build's leak checker), every one sounds.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "shell/packed_plugin.h"
#include "support/project_builder.h"
#include "tools/qx_host_core.h"

using namespace qx::host;
using namespace qx::test;
namespace vst2 = qx::vst2;

TEST(ShellManyInstances, HundredsOpenAtOnceEachPlaysAndAllClose)
{
    ProjectBuilder synth = DemoSynth(false, 0, true);
    PackedPlugin packed(WriteProjectFile({}, synth), "many");
    std::vector<std::unique_ptr<HostedPlugin>> open;
    for (int i = 0; i < QX_MANY_INSTANCES; ++i)
    {
        auto p = std::make_unique<HostedPlugin>();
        ASSERT_TRUE(p->load(packed.path)) << "instance " << i << ": " << p->error();
        p->dispatch(vst2::effSetSampleRate, 0, 0, nullptr, 44100.0f);
        p->dispatch(vst2::effSetBlockSize, 0, 64);
        p->dispatch(vst2::effMainsChanged, 0, 1);
        open.push_back(std::move(p));
    }
    int sounding = 0;
    for (auto& p : open)
    {
        vst2::VstMidiEvent note{};
        note.type = vst2::kVstMidiType;
        note.byteSize = sizeof note;
        note.midiData[0] = (char)0x90;
        note.midiData[1] = 69;
        note.midiData[2] = 100;
        vst2::VstEvents list{};
        list.numEvents = 1;
        list.events[0] = reinterpret_cast<vst2::VstEvent*>(&note);
        p->dispatch(vst2::effProcessEvents, 0, 0, &list);
        float left[64] = {}, right[64] = {};
        float* out[2] = {left, right};
        float peak = 0.0f;
        for (int b = 0; b < 8; ++b)
        {
            p->effect()->processReplacing(p->effect(), nullptr, out, 64);
            for (float v : left)
                peak = std::max(peak, std::fabs(v));
        }
        sounding += peak > 0.01f ? 1 : 0;
    }
    EXPECT_EQ(sounding, QX_MANY_INSTANCES);
    for (auto& p : open)
        p->dispatch(vst2::effMainsChanged, 0, 0);
    open.clear(); // effClose and unload, every one
}
