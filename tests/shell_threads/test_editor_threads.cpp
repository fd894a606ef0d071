// The editor opened, painted and closed again and again on the GUI thread
// while the audio thread runs blocks: the panel takes no lock the audio
// thread waits on, and the two share nothing unguarded. Built and run under
// ThreadSanitizer by the test script; off-screen, so no display is needed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "qx_vst/shell/offscreen_editor.h"
#include "shell/shell_rig.h"
#include "support/project_builder.h"

using namespace qx;
using namespace qx::test;

TEST(EditorThreads, OpenPaintAndCloseWhileBlocksRun)
{
    FakeHost host;
    bool failed = false;
    ProjectBuilder synth = DemoSynth();
    ProjectFileHeader header;
    header.panelWidth = 300;
    header.panelHeight = 200;
    auto* vst =
        new QxVst(&FakeHost::callback, WriteProjectFile(header, synth), failed, "/opt/plugins/demo_synth.so");
    ASSERT_FALSE(failed);
    AEffect* effect = vst->getAeffect();
    auto dispatch = [&](VstInt32 op, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                        float opt = 0.0f) { return effect->dispatcher(effect, op, index, value, ptr, opt); };
    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    dispatch(effSetBlockSize, 0, 64);
    dispatch(effMainsChanged, 0, 1);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        Buffers out(2, 64);
        HostEvents notes;
        notes.note(0, 0x90, 60, 100);
        while (!stop)
        {
            if (blocks % 32 == 0)
                effect->dispatcher(effect, effProcessEvents, 0, 0, notes.get(), 0.0f);
            effect->processReplacing(effect, nullptr, out.get(), 64);
            ++blocks;
        }
    });
    std::vector<uint32_t> pixels(300 * 200);
    OffscreenPixels image{300, 200, 300, pixels.data()};
    for (int i = 0; i < 60; ++i)
    {
        ASSERT_EQ(dispatch(effVendorSpecific, kVendorOpenOffscreenEditor), 1);
        for (int k = 0; k < 3; ++k)
        {
            dispatch(effEditIdle);
            ASSERT_EQ(dispatch(effVendorSpecific, kVendorReadOffscreenEditor, 0, &image), 1);
        }
        dispatch(effIdle);
        dispatch(effEditClose);
    }
    // The blocks went on all the while.
    const int before = blocks;
    while (blocks < before + 50)
        std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_GT(blocks.load(), 50);
    dispatch(effMainsChanged, 0, 0);
    dispatch(effClose);
}
