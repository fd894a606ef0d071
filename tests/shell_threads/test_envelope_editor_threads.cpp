// The envelope editor in a written project loaded by the plug-in: its
// segment tables reach the "Multistage Env" twin through the plug-in's own
// queue and play; and the GUI thread publishing tables while the audio
// thread takes and releases them shares nothing unguarded (built and run
// under ThreadSanitizer by the test script).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "qx_vst/controls/editors/envelope_editor.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/modules/synth/ug_envelope_ms.h"
#include "shell/shell_rig.h"
#include "support/project_builder.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kBlock = 64;

// MIDI -> Midi to CV gate -> Multistage Env (its editor) -> the output;
// optionally a module of a type nobody installed after it.
std::vector<uint8_t> EnvelopeProject(bool unknownModule = false)
{
    ProjectBuilder p;
    const int cv = p.add(L"Midi to CV", MidiToCvPins());
    // Its module services the plug-in's queues on the audio thread.
    p.add(L"QX Patch Automator", {{DR_IN, DT_ENUM, L"-1"}, {DR_IN, DT_MIDI, L""}});
    const int env = p.add(L"Multistage Env",
                          {{DR_IN, DT_FSAMPLE, L"0"},
                           {DR_IN, DT_FSAMPLE, L"10"},
                           {DR_OUT, DT_FSAMPLE, L""},
                           {DR_IN, DT_BOOL, L"0"}},
                          0, "Ctl_Env_Edit");
    p.connect(p.boundary(0, DR_IN, DT_MIDI).second, p.plug(cv, 0));
    p.wire(cv, 3, env, ug_envelope_ms::PN_GATE);
    p.connect(p.plug(env, ug_envelope_ms::PN_OUT), p.boundary(0, DR_OUT, DT_FSAMPLE).second);
    if (unknownModule)
        p.add(L"No Such Module", {{DR_IN, DT_FSAMPLE, L"0"}});
    // Before the version whose self-drawing records carry a panel rectangle.
    ProjectFileHeader header;
    header.version = kSelfDrawingRectVersion - 1;
    return WriteProjectFile(header, p);
}

struct EnvelopePlugin
{
    FakeHost host;
    QxVst* vst = nullptr;
    AEffect* effect = nullptr;
    Ctl_Env_Edit* editor = nullptr;

    EnvelopePlugin()
    {
        bool failed = false;
        vst = new QxVst(&FakeHost::callback, EnvelopeProject(), failed, "/opt/plugins/envelope.so");
        EXPECT_FALSE(failed);
        effect = vst->getAeffect();
        dispatch(effOpen);
        dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        dispatch(effSetBlockSize, 0, kBlock);
        dispatch(effMainsChanged, 0, 1);
        if (CContainer* root = vst->getApp().getDocument()->findRootContainer())
            for (CDocOb* c : root->getChildren())
                if (auto* e = dynamic_cast<Ctl_Env_Edit*>(c))
                    editor = e;
    }
    ~EnvelopePlugin()
    {
        dispatch(effMainsChanged, 0, 0);
        dispatch(effClose);
    }
    VstIntPtr dispatch(VstInt32 op, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f)
    {
        return effect->dispatcher(effect, op, index, value, ptr, opt);
    }
    // Plays n blocks; the first sample of the last one.
    float play(int32_t n, HostEvents* events = nullptr)
    {
        Buffers out(2, kBlock);
        for (int32_t i = 0; i < n; ++i)
        {
            if (events && i == 0)
                dispatch(effProcessEvents, 0, 0, events->get());
            effect->processReplacing(effect, nullptr, out.get(), kBlock);
        }
        return out.channels[0][0];
    }
};

} // namespace

TEST(EnvelopeEditorRoad, TheTwinPlaysTheEditorsEnvelopeAndItsEdits)
{
    EnvelopePlugin plugin;
    ASSERT_NE(plugin.editor, nullptr);
    Ctl_Env_Edit& env = *plugin.editor;
    ASSERT_EQ(env.points().size(), 3u);
    HostEvents on;
    on.note(0, 0x90, 60, 100);
    // Up to 1.0 in 0.1 s, then down to the 0.8 sustain by 0.4 s, held.
    plugin.play(1, &on);
    EXPECT_NEAR(plugin.play(68), 1.0f, 0.02f); // about 0.1 s
    EXPECT_NEAR(plugin.play(400), 0.8f, 1e-4f);

    // A drag of the sustain point down: the twin moves to the new level.
    const int32_t w = 200, h = 100;
    const float px = (float)w / env.getSpan();
    const int32_t x = (int32_t)(0.4f * px), y = (int32_t)(h / 2.0f - 0.8f * h / 2.0f);
    env.PressAt(w, h, x, y);
    env.DragTo(w, h, x, y + 30); // 0.8 - 30 / 50 = 0.2; x is 0.39 s
    env.Release();
    EXPECT_NEAR(env.points()[1].level, 0.2f, 1e-6);
    plugin.dispatch(effEditIdle);
    plugin.dispatch(effIdle);
    EXPECT_NEAR(plugin.play(600), 0.2f, 1e-3f);
    EXPECT_EQ(env.getValueAsText(-1), L"(0.1,1)S(0.39,0.2)(1,0)");
    // Only the newest tables are kept.
    EXPECT_LE(env.tables().recordCount(), 3);
}

TEST(EnvelopeTableThreads, TheEditorPublishesWhileTheTwinTakesAndReleases)
{
    EnvelopePlugin plugin;
    ASSERT_NE(plugin.editor, nullptr);
    Ctl_Env_Edit& env = *plugin.editor;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        Buffers out(2, kBlock);
        HostEvents on, off;
        on.note(0, 0x90, 60, 100);
        off.note(0, 0x80, 60, 0);
        while (!stop)
        {
            const int b = blocks;
            if (b % 40 == 0)
                plugin.effect->dispatcher(plugin.effect, effProcessEvents, 0, 0,
                                          (b / 40) % 2 ? off.get() : on.get(), 0.0f);
            plugin.effect->processReplacing(plugin.effect, nullptr, out.get(), kBlock);
            ++blocks;
        }
    });
    // Drags publish a table per move; the timer's idle carries the notices.
    const int32_t w = 200, h = 100;
    for (int i = 0; i < 400; ++i)
    {
        const float px = (float)w / env.getSpan();
        const env_seg p = env.points()[1];
        const int32_t x = (int32_t)((env.getOffset() + p.time) * px);
        const int32_t y = (int32_t)(h / 2.0f - p.level * h / 2.0f);
        env.PressAt(w, h, x, y);
        for (int k = 0; k < 5; ++k)
            env.DragTo(w, h, x + (k % 2 ? 3 : -3), y + (i % 2 ? k : -k));
        env.Release();
        plugin.dispatch(effEditIdle);
        plugin.dispatch(effIdle);
    }
    const int before = blocks;
    while (blocks < before + 50)
        std::this_thread::yield();
    stop = true;
    audio.join();
    plugin.dispatch(effIdle);
    EXPECT_GT(blocks.load(), 50);
    // Tables nobody holds were freed on the way: 2400 were published, the
    // two newest stay, and each voice's envelope may still hold its own (a
    // suspended voice takes the newest only when it plays again). Eight
    // voices and three in reserve.
    env.tables().Collect();
    EXPECT_LE(env.tables().recordCount(), 2 + 8 + 3);
}

TEST(EnvelopeEditorRoad, AProjectRefusedAfterTheEditorJoinedItsProgramsGoesWhole)
{
    // The editor is active (one of its patch manager's clients) when the
    // next module is refused; the load fails and everything it made goes.
    ProjectPlugin plugin(EnvelopeProject(true), "/opt/plugins/envelope.so");
    EXPECT_TRUE(plugin.failed);
}
