// Host automation from a thread of the host's own while the audio thread runs
// blocks and the GUI thread reads: the road through the audio master's ring.
// Built and run under ThreadSanitizer by the test script.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qx_vst/engine/graph/qx_audio_master.h"
#include "shell/shell_rig.h"
#include "support/project_builder.h"

using namespace qx;
using namespace qx::test;

namespace {

// The demo synth with its voice count as the host parameter "Polyphony", 1..32.
std::vector<uint8_t> Project()
{
    ProjectBuilder synth = DemoSynth(false, 0, true);
    synth.modules[0].name = L"Demo Synth";
    synth.hostControlParameter(0, 21, L"Polyphony", 8, 1, 32);
    return WriteProjectFile({}, synth);
}

} // namespace

TEST(HostParameterThreads, AutomationFromAHostThreadWhileBlocksRunAndTheGuiReads)
{
    FakeHost host;
    bool failed = false;
    auto* vst = new QxVst(&FakeHost::callback, Project(), failed, "/opt/plugins/demo_synth.so");
    ASSERT_FALSE(failed);
    AEffect* effect = vst->getAeffect();
    auto dispatch = [&](VstInt32 op, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                        float opt = 0.0f) { return effect->dispatcher(effect, op, index, value, ptr, opt); };
    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    dispatch(effSetBlockSize, 0, 64);
    dispatch(effMainsChanged, 0, 1);
    ASSERT_EQ(effect->numParams, 1);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        Buffers out(2, 64);
        HostEvents notes;
        notes.note(0, 0x90, 60, 100);
        VstEvents* on = notes.get();
        while (!stop)
        {
            if (blocks % 16 == 0)
                effect->dispatcher(effect, effProcessEvents, 0, 0, on, 0.0f);
            effect->processReplacing(effect, nullptr, out.get(), 64);
            ++blocks;
        }
    });
    std::thread automation([&] {
        // Sweeps with values no host should send among them.
        const float odd[] = {std::nanf(""), -1.0f, 2.0f, INFINITY};
        for (int i = 0; i < 4000; ++i)
        {
            effect->setParameter(effect, 0, (float)(i % 100) / 99.0f);
            if (i % 50 == 0)
                effect->setParameter(effect, 0, odd[(i / 50) % 4]);
        }
        effect->setParameter(effect, 0, 0.0f);
        effect->setParameter(effect, 0, 1.0f);
    });
    // The GUI thread: the host reads values and displays, the timer runs.
    char text[64];
    while (blocks < 2000)
    {
        const float v = effect->getParameter(effect, 0);
        EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << v;
        dispatch(effGetParamDisplay, 0, 0, text);
        vst->getApp().OnTimer();
    }
    automation.join();
    // The last value reaches the DSP and comes back to the GUI side: the
    // audio thread takes the ring each block, but the echo waits for the
    // queue service (every few blocks) and the GUI's next tick, so allow a
    // few services rather than a fixed count of blocks.
    const int settled = blocks + 400;
    while (blocks < settled)
    {
        vst->getApp().OnTimer();
        dispatch(effGetParamDisplay, 0, 0, text);
        if (std::strcmp(text, "32") == 0)
            break;
    }
    stop = true;
    audio.join();
    vst->getApp().OnTimer();
    dispatch(effGetParamDisplay, 0, 0, text);
    EXPECT_STREQ(text, "32") << "getParameter " << effect->getParameter(effect, 0);
    dispatch(effMainsChanged, 0, 0);
    dispatch(effClose);
}
