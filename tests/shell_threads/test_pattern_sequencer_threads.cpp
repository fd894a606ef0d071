// Pattern sequencers in a written project loaded by the plug-in: edits,
// tempo and pattern changes made on the document reach the next bar the
// twin plays; and the GUI thread editing steps, changes step counts, selects patterns, rows
// and chain entries and sets the tempo while the audio thread plays and the
// twins build their bars from the same documents (built and run under
// ThreadSanitizer by the test script).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "qx_vst/controls/sequencers/drum_sequencer.h"
#include "qx_vst/controls/sequencers/pattern_sequencer.h"
#include "qx_vst/document/objects/container.h"
#include "shell/shell_rig.h"
#include "support/project_builder.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kBlock = 64;

std::vector<uint8_t> SequencerProject()
{
    ProjectBuilder p;
    PatternSeqRecord drums;
    drums.drum = true;
    drums.tempo = 300.0f;
    drums.masks.assign(4, {0x3, 0x1002});
    PatternSeqRecord notes;
    notes.tempo = 300.0f;
    notes.chainMode = true;
    notes.chain = {0, 1, 2, 3, 1, 2, 3, 1, 2, 3};
    notes.notes.assign(4, {{60, 100, 5, 1, true}, {62, 90, 0, 1, false}});
    const int d = p.addPatternSequencer(drums);
    const int n = p.addPatternSequencer(notes);
    p.connect(p.plug(d, 3), p.boundary(0, DR_OUT, DT_MIDI).second);
    p.connect(p.plug(n, 3), p.boundary(0, DR_OUT, DT_MIDI).second);
    const int tone = p.add(L"1 KHz Tone", {{DR_OUT, DT_FSAMPLE, L"0"}});
    p.connect(p.plug(tone, 0), p.boundary(0, DR_OUT, DT_FSAMPLE).second);
    ProjectFileHeader header;
    return WriteProjectFile(header, p);
}

// The plug-in made from a project, opened and running at 48 kHz.
struct SequencerPlugin
{
    FakeHost host;
    QxVst* vst = nullptr;
    AEffect* effect = nullptr;
    int64_t at = 0;

    explicit SequencerPlugin(const std::vector<uint8_t>& project)
    {
        bool failed = false;
        vst = new QxVst(&FakeHost::callback, project, failed, "/opt/plugins/sequencers.so");
        EXPECT_FALSE(failed);
        effect = vst->getAeffect();
        dispatch(effOpen);
        dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
        dispatch(effSetBlockSize, 0, kBlock);
        dispatch(effMainsChanged, 0, 1);
    }
    ~SequencerPlugin()
    {
        dispatch(effMainsChanged, 0, 0);
        dispatch(effClose);
    }
    VstIntPtr dispatch(VstInt32 op, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f)
    {
        return effect->dispatcher(effect, op, index, value, ptr, opt);
    }
    template <typename T> T* find()
    {
        if (CContainer* root = vst->getApp().getDocument()->findRootContainer())
            for (CDocOb* c : root->getChildren())
                if (auto* d = dynamic_cast<T*>(c))
                    return d;
        return nullptr;
    }
    // Plays up to sample `until`; the note-ons sent meanwhile as {sample, note}.
    std::vector<std::pair<int64_t, int32_t>> playTo(int64_t until)
    {
        std::vector<std::pair<int64_t, int32_t>> ons;
        Buffers out(2, kBlock);
        for (; at < until; at += kBlock)
        {
            const size_t before = host.received.size();
            effect->processReplacing(effect, nullptr, out.get(), kBlock);
            for (size_t k = before; k < host.received.size(); ++k)
                if ((host.received[k].bytes[0] & 0xF0) == 0x90)
                    ons.push_back({at + host.received[k].delta, host.received[k].bytes[1]});
        }
        return ons;
    }
};

} // namespace

TEST(PatternSequencerRoad, EditsTempoAndPatternChangesReachTheNextBar)
{
    ProjectBuilder p;
    PatternSeqRecord drums;
    drums.drum = true;
    drums.currentPattern = 2;
    drums.masks.assign(4, {});
    drums.masks[2] = {0x2};         // one step: bars of 6 clocks
    drums.masks[3] = {0x4, 0, 0x4}; // three steps
    const int d = p.addPatternSequencer(drums);
    p.connect(p.plug(d, 3), p.boundary(0, DR_OUT, DT_MIDI).second);
    const int tone = p.add(L"1 KHz Tone", {{DR_OUT, DT_FSAMPLE, L"0"}});
    p.connect(p.plug(tone, 0), p.boundary(0, DR_OUT, DT_FSAMPLE).second);
    ProjectFileHeader header;
    SequencerPlugin plugin(WriteProjectFile(header, p));
    CDrumSeq* seq = plugin.find<CDrumSeq>();
    ASSERT_NE(seq, nullptr);
    using Ons = std::vector<std::pair<int64_t, int32_t>>;
    // 120 BPM: 1000 samples per clock.
    EXPECT_EQ(plugin.playTo(10000), (Ons{{0, 35}, {6000, 35}}));
    seq->setMask(2, 0, 0x800); // the same pattern, rebuilt at the next bar
    EXPECT_EQ(plugin.playTo(13000), (Ons{{12000, 42}}));
    // The clock at 14000 was due before the change; from there on 500
    // samples per clock, so clock 18 falls on 16000.
    seq->setTempo(240.0f);
    EXPECT_EQ(plugin.playTo(17000), (Ons{{16000, 42}}));
    seq->selectPattern(3); // 18 clocks: notes on clocks 24 and 36, the next bar on 42
    EXPECT_EQ(plugin.playTo(28100), (Ons{{19000, 38}, {25000, 38}, {28000, 38}}));
}

// Idles as a host's GUI thread does until `done` holds (at most 3 s).
template <typename F> bool IdleUntil(SequencerPlugin& plugin, F done)
{
    for (int k = 0; k < 300 && !done(); ++k)
    {
        plugin.dispatch(effEditIdle);
        plugin.dispatch(effIdle);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

TEST(PatternSequencerRoad, TheDocumentFollowsTheChainTheTwinPlays)
{
    ProjectBuilder p;
    PatternSeqRecord notes;
    notes.chainMode = true;
    notes.chain = {0, 3, 4, -1};
    notes.currentPattern = 0;
    notes.notes.assign(5, {{60, 100, 0, 1, false}}); // one step each: 6000 samples a bar
    const int n = p.addPatternSequencer(notes);
    p.connect(p.plug(n, 3), p.boundary(0, DR_OUT, DT_MIDI).second);
    const int tone = p.add(L"1 KHz Tone", {{DR_OUT, DT_FSAMPLE, L"0"}});
    p.connect(p.plug(tone, 0), p.boundary(0, DR_OUT, DT_FSAMPLE).second);
    ProjectFileHeader header;
    SequencerPlugin plugin(WriteProjectFile(header, p));
    CStepSeq2* seq = plugin.find<CStepSeq2>();
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->getChainPosition(), 0);

    plugin.playTo(3000); // the first chain bar: entry 1
    EXPECT_TRUE(IdleUntil(plugin, [&] { return seq->getChainPosition() == 1; }));
    EXPECT_EQ(seq->getCurrentPattern(), 3);
    plugin.playTo(9000); // entry 2
    EXPECT_TRUE(IdleUntil(plugin, [&] { return seq->getChainPosition() == 2; }));
    EXPECT_EQ(seq->getCurrentPattern(), 4);
    plugin.playTo(15000); // entry 3 ends the chain: no pattern from then on
    EXPECT_TRUE(IdleUntil(plugin, [&] { return seq->getChainPosition() == 3; }));
    EXPECT_EQ(seq->getCurrentPattern(), -1);
    EXPECT_TRUE(plugin.playTo(40000).empty());
    EXPECT_EQ(seq->chainEntry(1), 3); // following the twin leaves the chain as it was
    EXPECT_EQ(seq->chainEntry(2), 4);
}

TEST(PatternSequencerThreads, TheGuiEditsWhileTheTwinsBuildBars)
{
    SequencerPlugin plugin(SequencerProject());
    AEffect* effect = plugin.effect;
    CDrumSeq* drums = plugin.find<CDrumSeq>();
    CStepSeq2* notes = plugin.find<CStepSeq2>();
    ASSERT_NE(drums, nullptr);
    ASSERT_NE(notes, nullptr);
    ASSERT_NE(drums->getTwin(), nullptr);
    ASSERT_NE(notes->getTwin(), nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        Buffers out(2, kBlock);
        while (!stop)
        {
            effect->processReplacing(effect, nullptr, out.get(), kBlock);
            ++blocks;
        }
    });
    for (int i = 0; blocks < 20000 || i < 5000; ++i)
    {
        drums->selectPattern(i % 5 - 1); // -1 too
        drums->setSelectedRow(1 + i % 16);
        drums->setStep(i % 2, i % 3 != 0);
        drums->setStepCount(1 + i % 3);
        drums->setTempo(i % 7 ? 300.0f : 0.0f);
        NoteStep s;
        s.note = 40 + i % 60;
        s.tie = i % 2;
        notes->setStep(i % 4, i % 2, s);
        notes->selectChainEntry(i % 10);
        notes->setChainMode(i % 11 != 0);
        notes->CopySteps(i % 4, 0, 3);
        plugin.dispatch(effEditIdle);
        plugin.dispatch(effIdle); // "refr" reaches the documents
    }
    stop = true;
    audio.join();
    EXPECT_GE(blocks.load(), 20000);
}
