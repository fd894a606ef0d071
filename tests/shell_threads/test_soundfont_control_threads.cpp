// The SoundFont player's panel control in a project the plug-in loaded,
// with its twin playing on a host audio thread: patch, bank and channel
// choices, the channel switch, and new files, unloads and reloads made on
// this (the GUI) thread while chords of more notes than voices sound. The
// twin follows through the plug-in's own queue and shares nothing
// unguarded with the control (built and run under ThreadSanitizer by the
// test script).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "qx_vst/controls/editors/soundfont_control.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/engine/sampling/soundfont_bank.h"
#include "qx_vst/modules/synth/ug_sample_player2.h"
#include "qx_vst/panel/context_menu.h"
#include "shell/shell_rig.h"
#include "support/project_builder.h"
#include "support/sf2_writer.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kBlock = 64;

std::vector<uint8_t> Project()
{
    Sf2Bank second = SineBank(8);
    second.presets[1].bank = 1;
    ProjectBuilder p;
    // Its module services the plug-in's queues on the audio thread.
    p.add(L"QX Patch Automator", {{DR_IN, DT_ENUM, L"-1"}, {DR_IN, DT_MIDI, L""}});
    const int sf = p.add(L"Soundfont Player", SoundfontPlayerPins(L"one.sf2"), 0, "Ctl_SamplePlay2");
    p.connect(p.boundary(0, DR_IN, DT_MIDI).second, p.plug(sf, 0));
    p.connect(p.plug(sf, 1), p.boundary(0, DR_OUT, DT_FSAMPLE).second);
    ProjectFileHeader header;
    header.version = kSelfDrawingRectVersion - 1;
    header.embeddedFiles = {{L"one.sf2", SineBank(40).Bytes()}, {L"two.sf2", second.Bytes()}};
    return WriteProjectFile(header, p);
}

} // namespace

TEST(SoundfontControlThreads, ChoicesAndNewFilesWhileTheTwinPlays)
{
    ProjectPlugin plugin(Project());
    ASSERT_FALSE(plugin.failed);
    plugin.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    plugin.dispatch(effSetBlockSize, 0, kBlock);
    plugin.resume();
    Ctl_Soundfont_base* control = nullptr;
    if (CContainer* root = plugin.vst->getApp().getDocument()->findRootContainer())
        for (CDocOb* c : root->getChildren())
            if (auto* s = dynamic_cast<Ctl_Soundfont_base*>(c))
                control = s;
    ASSERT_NE(control, nullptr);
    ASSERT_NE(control->getBank(), nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<int> sounding{0};
    std::thread audio([&] {
        Buffers out(2, kBlock);
        HostEvents on, off;
        // Ten keys against six voices.
        for (int k = 0; k < 10; ++k)
        {
            on.note(0, 0x90, 60 + k, 100);
            off.note(0, 0x80, 60 + k, 0);
        }
        while (!stop)
        {
            const int b = blocks;
            if (b % 30 == 0)
                plugin.events((b / 30) % 2 ? off : on);
            plugin.replacing(out, kBlock);
            for (int i = 0; i < kBlock; ++i)
                if (out.channels[0][(size_t)i] != 0.0f)
                {
                    ++sounding;
                    break;
                }
            ++blocks;
        }
    });
    const auto choose = [&](int32_t mode, int32_t c) {
        control->BuildPopup(mode);
        control->OnCommand(0, kSoundfontCmdFirst + c, -1, -1);
    };
    for (int i = 0; i < 300; ++i)
    {
        choose(0, i % 3);
        choose(2, i % 3);
        choose(1, i % 2);
        if (i % 7 == 0)
            control->OnLButtonUp(nullptr, 0, 50, 6); // the channel switch
        if (i % 50 == 25)
            control->setValueFromText(-1, L"two.sf2");
        if (i % 50 == 40)
            control->OnCommand(0, kSoundfontCmdUnload, -1, -1);
        if (i % 50 == 45)
            control->setValueFromText(-1, L"one.sf2");
        plugin.dispatch(effEditIdle);
        plugin.dispatch(effIdle);
        // A few blocks between choices, so the twin hears of most of them.
        const int b0 = blocks;
        while (blocks < b0 + 2)
            std::this_thread::yield();
    }
    const int before = blocks;
    while (blocks < before + 50)
        std::this_thread::yield();
    stop = true;
    audio.join();
    plugin.dispatch(effIdle);
    EXPECT_GT(blocks.load(), 50);
    EXPECT_GT(sounding.load(), 0);
    // The last file stays loaded and the choices on it hold.
    ASSERT_NE(control->getBank(), nullptr);
    EXPECT_EQ(control->getFileName(), L"one.sf2");
    choose(0, 0);
    choose(1, 0);
    choose(2, 2);
    EXPECT_EQ(control->getTable()[0].patch, 2);
    EXPECT_EQ(control->getTable()[0].bank, 0);
}
