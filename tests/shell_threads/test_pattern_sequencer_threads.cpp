// A drum and a step sequencer in a written project loaded by the plug-in:
// the GUI thread edits steps, changes step counts, selects patterns, rows
// and chain entries and sets the tempo while the audio thread plays and the
// twins build their bars from the same documents (built and run under
// ThreadSanitizer by the test script).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "qx_vst/controls/drum_sequencer.h"
#include "qx_vst/controls/pattern_sequencer.h"
#include "qx_vst/document/container.h"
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

} // namespace

TEST(PatternSequencerThreads, TheGuiEditsWhileTheTwinsBuildBars)
{
    FakeHost host;
    bool failed = false;
    QxVst* vst = new QxVst(&FakeHost::callback, SequencerProject(), failed, "/opt/plugins/sequencers.so");
    ASSERT_FALSE(failed);
    AEffect* effect = vst->getAeffect();
    auto dispatch = [&](VstInt32 op, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f) {
        return effect->dispatcher(effect, op, index, value, ptr, opt);
    };
    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    dispatch(effSetBlockSize, 0, kBlock);
    dispatch(effMainsChanged, 0, 1);
    CDrumSeq* drums = nullptr;
    CStepSeq2* notes = nullptr;
    if (CContainer* root = vst->getApp().getDocument()->findRootContainer())
        for (CDocOb* c : root->getChildren())
        {
            if (auto* d = dynamic_cast<CDrumSeq*>(c))
                drums = d;
            if (auto* s = dynamic_cast<CStepSeq2*>(c))
                notes = s;
        }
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
        dispatch(effEditIdle);
        dispatch(effIdle); // "refr" reaches the documents
    }
    stop = true;
    audio.join();
    EXPECT_GE(blocks.load(), 20000);
    dispatch(effMainsChanged, 0, 0);
    dispatch(effClose);
}
