// Effects carrying a project: the header's settings reach the host, version
// limits are kept, and the project's graph plays notes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <thread>
#include <chrono>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "shell/shell_rig.h"
#include "support/project_builder.h"
#include "support/signal_measures.h"

using namespace qx;
using namespace qx::test;

namespace {

// The demo synth; with an automator its root keeps programs of its own,
// with a polyphony parameter the root's voice count is a host parameter.
std::vector<uint8_t> Demo(ProjectFileHeader header = {}, bool automator = false, bool polyphony = false)
{
    ProjectBuilder synth = DemoSynth(false, 0, true);
    // Module 0 is the root container: its name is set here, and the polyphony parameter below is
    // attached to the same index.
    synth.modules[0].name = L"Demo Synth";
    // The parameter starts at 8 in a range of 0 to 32, so the host reads it as 8 / 32 = 0.25.
    // TheRootsParametersAreExportedToTheHost relies on these numbers.
    if (polyphony)
        synth.hostControlParameter(0, 21, L"Polyphony", 8, 0, 32);
    if (automator)
    {
        // MIDI from the root's input reaches the automator too.
        const int a = synth.add(L"QX Patch Automator", {{0, DT_ENUM, L"-1"}, {0, DT_MIDI, L""}});
        // Each MIDI plug of the IO module is wired to plug 1 of the automator, its MIDI input.
        // Without these wires a program change sent by the host would not reach the automator.
        for (int k : synth.modules[(size_t)synth.find(L"IO Mod")].plugs)
            if (synth.plugs[(size_t)k].pin.datatype == DT_MIDI)
                synth.connect(k, synth.plug(a, 1));
    }
    return WriteProjectFile(header, synth);
}

} // namespace

TEST(ShellProject, TheDemoProjectPlaysANote)
{
    ProjectPlugin p(Demo());
    ASSERT_FALSE(p.failed);
    // Rate and block size are given before resume, so the graph is built with them.
    p.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    p.dispatch(effSetBlockSize, 0, 512);
    p.resume();
    Buffers out(2, 512);
    p.replacing(out, 512);
    // A block rendered before any note must be silent, so the level measured later can come from
    // the note alone.
    EXPECT_LT(Rms(out.channels[0]), 1e-6f);
    HostEvents e;
    e.note(0, 0x90, 69, 100);
    p.events(e);
    float level = 0.0f;
    // Twenty blocks of 512 samples are about 0.23 s at 44100 Hz. The loudest block counts, so a
    // slow attack in the first blocks does not fail the test.
    for (int i = 0; i < 20; ++i)
    {
        p.replacing(out, 512);
        level = std::max(level, Rms(out.channels[0]));
    }
    EXPECT_GT(level, 0.05f);
    // The second channel is measured on the last block alone. No note-off is sent, so the note is
    // still held there.
    EXPECT_GT(Rms(out.channels[1]), 0.05f);
}

TEST(ShellProject, ProgramsNamesAndChunksAreTheRootContainers)
{
    ProjectFileHeader h;
    h.programCount = 8;
    ProjectPlugin p(Demo(h, true));
    ASSERT_FALSE(p.failed);
    // The program count in the project header must arrive unchanged in the field the host reads.
    EXPECT_EQ(p.effect->numPrograms, 8);
    char name[32] = "Lead\xe9"; // ANSI text from the host
    p.dispatch(effSetProgramName, 0, 0, name);
    char back[32] = {};
    p.dispatch(effGetProgramName, 0, 0, back);
    EXPECT_STREQ(back, "Lead\xe9");
    // Inside, the name is wide text: the single byte 0xE9 from the host becomes U+00E9, and
    // reading the name back turns it into the same byte again.
    EXPECT_EQ(p.vst->getRootContainer()->getProgramName(), L"Lead\u00e9");
    // The host's index counts from zero while the default names count from one, so index 1 gives
    // number 2.
    p.dispatch(effGetProgramNameIndexed, 1, 0, back);
    EXPECT_STREQ(back, "Patch   2");
    EXPECT_EQ(p.dispatch(effCopyProgram, 3), 1);
}

TEST(ShellProject, AProgramChosenInsideThePluginReachesTheHost)
{
    ProjectFileHeader h;
    h.programCount = 8;
    ProjectPlugin p(Demo(h, true));
    ASSERT_FALSE(p.failed);
    const int before = p.host.displayUpdates;
    // The program is set on the patch manager directly, not through the dispatcher, as a change
    // made inside the plug-in would be.
    p.vst->getRootContainer()->getPatchManager()->SetProgram(5);
    EXPECT_EQ(p.dispatch(effGetProgram), 5);
    // At least one more display update is required, not an exact number, so several notifications
    // for one change are accepted.
    EXPECT_GT(p.host.displayUpdates, before);
    // The host's own change goes the other way and is not echoed back.
    p.dispatch(effSetProgram, 0, 2);
    EXPECT_EQ(p.vst->getRootContainer()->getCurrentProgram(), 2);
    EXPECT_EQ(p.dispatch(effGetProgram), 2);
}

TEST(ShellProject, AChunkRestoresTheProgramsOnAFreshInstanceAndJunkChangesNothing)
{
    ProjectFileHeader h;
    h.programCount = 8;
    ProjectPlugin p(Demo(h, true));
    ASSERT_FALSE(p.failed);
    char name[32] = "Lead\xe9";
    p.dispatch(effSetProgramName, 0, 0, name);
    char back[32] = {};
    void* data = nullptr;
    const VstIntPtr size = p.dispatch(effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 0);
    ASSERT_NE(data, nullptr);
    // The plug-in hands out a pointer to its own memory. The bytes are copied at once, so the bank
    // does not depend on how long that memory stays valid.
    const std::vector<uint8_t> bank((uint8_t*)data, (uint8_t*)data + size);
    ProjectPlugin fresh(Demo(h, true));
    EXPECT_EQ(fresh.dispatch(effSetChunk, 0, size, const_cast<uint8_t*>(bank.data())), 1);
    fresh.dispatch(effGetProgramName, 0, 0, back);
    EXPECT_STREQ(back, "Lead\xe9");
    // A chunk of junk changes nothing.
    std::vector<uint8_t> junk(bank.size(), 0x5A);
    // The junk has the same length as the real bank, so it has to be refused for its content and
    // not for its size. A refused chunk returns 0.
    EXPECT_EQ(fresh.dispatch(effSetChunk, 0, (VstIntPtr)junk.size(), junk.data()), 0);
    fresh.dispatch(effGetProgramName, 0, 0, back);
    EXPECT_STREQ(back, "Lead\xe9");
}


TEST(ShellProject, CapabilitiesCategoryAndPinsComeFromTheProject)
{
    ProjectFileHeader h;
    h.vstFlags = kVstFlagSynth;
    ProjectPlugin synth(Demo(h));
    ASSERT_FALSE(synth.failed);
    char text[64];
    std::strcpy(text, "receiveVstMidiEvent");
    // The answers have three values: 1 for yes, -1 for no and 0 for don't know, which the unlisted
    // "receiveVstEvents" gets below.
    EXPECT_EQ(synth.dispatch(effCanDo, 0, 0, text), 1);
    std::strcpy(text, "sendVstMidiEvent");
    EXPECT_EQ(synth.dispatch(effCanDo, 0, 0, text), -1);
    std::strcpy(text, "sendVstTimeInfo");
    EXPECT_EQ(synth.dispatch(effCanDo, 0, 0, text), -1);
    std::strcpy(text, "receiveVstEvents");
    EXPECT_EQ(synth.dispatch(effCanDo, 0, 0, text), 0);
    EXPECT_EQ(synth.dispatch(effGetPlugCategory), kPlugCategSynth);
    VstPinProperties pin{};
    EXPECT_EQ(synth.dispatch(effGetOutputProperties, 1, 0, &pin), 1);
    // The plug's own name (boundary plugs without a name decorator read "Spare").
    const std::wstring plugName = synth.vst->getRootContainer()->findNthPlug(DR_OUT, DT_FSAMPLE, 1)->getName();
    EXPECT_EQ(std::string(pin.label), std::string(plugName.begin(), plugName.end()));
    // The short label field holds 8 characters including the closing zero, so at most 7 characters
    // of the name fit.
    EXPECT_EQ(std::string(pin.shortLabel), std::string(plugName.begin(), plugName.end()).substr(0, 7));
    EXPECT_EQ(pin.flags, kVstPinIsActive);
    // Pin indexes start at zero: with two outputs, 2 is the first index out of range. The synth
    // has no audio input, so input 0 is refused too.
    EXPECT_EQ(synth.dispatch(effGetOutputProperties, 2, 0, &pin), 0);
    EXPECT_EQ(synth.dispatch(effGetInputProperties, 0, 0, &pin), 0);

    // The assignment replaces the synth flag instead of adding to it, so the same graph must now
    // report itself as an effect that asks for time info.
    h.vstFlags = kVstFlagWantsTimeInfo; // no synthesiser
    ProjectPlugin effect(Demo(h));
    std::strcpy(text, "sendVstTimeInfo");
    EXPECT_EQ(effect.dispatch(effCanDo, 0, 0, text), 1);
    EXPECT_EQ(effect.dispatch(effGetPlugCategory), kPlugCategEffect);
    EXPECT_FALSE(effect.effect->flags & effFlagsIsSynth);
}

TEST(ShellProject, TheRootsParametersAreExportedToTheHost)
{
    ProjectPlugin p(Demo({}, false, true));
    ASSERT_FALSE(p.failed);
    ASSERT_EQ(p.effect->numParams, 1);
    char text[32] = {};
    p.dispatch(effGetParamName, 0, 0, text);
    EXPECT_STREQ(text, "Polyphony");
    EXPECT_FLOAT_EQ(p.effect->getParameter(p.effect, 0), 0.25f); // 8 of 0..32
    p.dispatch(effGetParamDisplay, 0, 0, text);
    EXPECT_STREQ(text, "8");
    p.resume();
    // The parameter's value must also arrive in the running graph as a voice count, not just in
    // the text shown to the host.
    EXPECT_EQ(p.vst->getApp().getAudioMaster()->getRoot()->polyphony, 8);

    // 0.125 of the range 0 to 32 is 4, the value displayed below.
    p.effect->setParameter(p.effect, 0, 0.125f);
    EXPECT_FLOAT_EQ(p.effect->getParameter(p.effect, 0), 0.125f);
    p.dispatch(effGetParamDisplay, 0, 0, text);
    EXPECT_STREQ(text, "4");
    // The voice count is read when the graph is built.
    p.dispatch(effMainsChanged, 0, 0);
    // The changed rate makes the following resume build the graph anew, which then picks up the 4
    // voices.
    p.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    p.resume();
    EXPECT_EQ(p.vst->getApp().getAudioMaster()->getRoot()->polyphony, 4);

    // The value is the program's: a bank chunk carries it to a fresh instance.
    void* data = nullptr;
    const VstIntPtr size = p.dispatch(effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 0);
    const std::vector<uint8_t> bank((uint8_t*)data, (uint8_t*)data + size);
    // The fresh instance starts at the project's default of 0.25, so reading 0.125 afterwards
    // shows that the chunk carried the value.
    ProjectPlugin fresh(Demo({}, false, true));
    EXPECT_EQ(fresh.dispatch(effSetChunk, 0, size, const_cast<uint8_t*>(bank.data())), 1);
    EXPECT_FLOAT_EQ(fresh.effect->getParameter(fresh.effect, 0), 0.125f);
}

TEST(ShellProject, DeletingTheGraphClearsTheDocumentsLinksToIt)
{
    ProjectPlugin p(Demo());
    ASSERT_FALSE(p.failed);
    p.resume();
    CContainer* root = p.vst->getRootContainer();
    ASSERT_NE(root->getDspObject(), nullptr);
    p.dispatch(effMainsChanged, 0, 0);
    p.dispatch(effSetSampleRate, 0, 0, nullptr, 96000.0f);
    p.resume(); // rebuilt at the new rate
    // The link must be set before the stop, otherwise finding it null afterwards would prove
    // nothing.
    ASSERT_NE(root->getDspObject(), nullptr);
    p.vst->getApp().StopDspNow();
    EXPECT_EQ(root->getDspObject(), nullptr);
    // Modules keep pointers into the graph as the root does. One left set after the graph is
    // deleted would dangle, so each direct child that is a module is checked.
    for (CDocOb* child : root->getChildren())
    {
        if (auto* m = dynamic_cast<CUG*>(child))
        {
            EXPECT_EQ(m->getDspObject(), nullptr) << m->getName();
        }
    }
}

TEST(ShellProject, AProjectWithALoopShowsTheFeedbackPathAndStaysSilent)
{
    ProjectBuilder synth = DemoSynth(false, 0, true);
    const int osc = synth.find(L"Oscillator"), vca = synth.find(L"VCA");
    synth.wire(vca, 2, osc, 1); // the VCA's output back into the oscillator
    // The capture is in place before the plug-in exists, so the message raised while the graph is
    // built is caught.
    MessageCapture messages;
    ProjectPlugin p(WriteProjectFile({}, synth));
    ASSERT_FALSE(p.failed); // the project loads; its graph cannot be built
    p.resume();
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_NE(messages.messages()[0].text.find(L"->"), std::wstring::npos)
        << std::string(messages.messages()[0].text.begin(), messages.messages()[0].text.end());
    HostEvents e;
    e.note(0, 0x90, 69, 100);
    p.events(e);
    // The buffers start filled with 1.0, so a level of exactly zero shows that the plug-in wrote
    // silence and did not just leave them untouched.
    Buffers out(2, 512, 1.0f);
    for (int i = 0; i < 4; ++i)
        p.replacing(out, 512);
    EXPECT_EQ(Rms(out.channels[0]), 0.0f);
    // After a failed build there is no audio master, so code that runs without a graph must expect
    // null here.
    EXPECT_EQ(p.vst->getApp().getAudioMaster(), nullptr);
}

TEST(ShellProject, AMidiProgramChangeSwitchesTheProgramTheHostSees)
{
    ProjectFileHeader h;
    h.programCount = 8;
    ProjectPlugin p(Demo(h, true));
    ASSERT_FALSE(p.failed);
    p.resume();
    HostEvents e;
    // 0xC0 is a program change on the first MIDI channel; its data byte 3 is the zero-based
    // program number.
    e.note(0, 0xC0, 3, 0);
    p.events(e);
    Buffers out(2, 256);
    p.replacing(out, 256);
    p.replacing(out, 256);
    // The host sees the new program straight after the audio blocks, before any idle call has
    // brought the document up to date.
    EXPECT_EQ(p.dispatch(effGetProgram), 3);
    // The GUI side hears of it at the next timer ticks.
    for (int i = 0; i < 5; ++i)
    {
        // Idle work depends on elapsed time, so the loop waits between calls: five rounds give the
        // timer at least 150 ms to pass the change on.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        p.dispatch(effIdle);
    }
    EXPECT_EQ(p.vst->getRootContainer()->getCurrentProgram(), 3);
    // The document catching up must not disturb the number the host already reads.
    EXPECT_EQ(p.dispatch(effGetProgram), 3);
}
