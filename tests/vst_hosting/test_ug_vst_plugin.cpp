// "VST Plugin" in a graph built in code, running the test doubles: the
// direct and buffered forms, MIDI intake, MIDI Automation with RPN, SysEx,
// and the plug-in's own MIDI out. Notes come from a module upstream, as in a
// patch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/registry/ug_vst_plugin.h"
#include "support/counting_allocator.h"
#include "support/test_modules.h"
#include "vst_hosting/vst_double_rig.h"

namespace qx {
namespace {

using namespace test;

// Sends its schedule of MIDI messages on "MIDI Out" at their times.
class MidiSender : public ug_base
{
public:
    MidiOutput out;
    // Pairs of absolute sample time and message bytes. The entries must be in ascending time
    // order, because run() stops at the first one that is not due yet and would hold back anything
    // behind it.
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> schedule;
    // Index of the first unsent entry. It is kept from one block to the next, so each message goes
    // out once.
    size_t next = 0;

    MidiSender() { setSubProcess<&MidiSender::run>(); }
    ug_base* Create() override { return new MidiSender(); }
    void CreateFixedPlugs() override { AddPlug(DR_OUT, DT_MIDI); }
    void open() override
    {
        // The plug exists only after CreateFixedPlugs(), so the output is bound here and not in
        // the constructor.
        out.plug = plugs[0];
        ug_base::open();
    }
    bool canSleep() override { return false; }
    void run(int32_t, int32_t n)
    {
        // Takes all entries that fall before the end of this block. With clock 64 and n 64, a
        // message at 70 is sent now and one at 128 waits for the next call.
        for (; next < schedule.size() && schedule[next].first < clock + n; ++next)
        {
            const auto& [t, bytes] = schedule[next];
            // An entry whose time has already passed is sent at the block's start, so no event is
            // stamped earlier than the clock.
            out.TransmitMidi(std::max(t, clock), bytes.data(), static_cast<int32_t>(bytes.size()));
        }
    }
};

// Keeps every sample of its two audio inputs and every MIDI message it gets.
class Capture : public ug_base
{
public:
    // AddPlug() gets the addresses of these pointers. run() records zeros for a pointer that is
    // still null, so both channels grow by n samples per call.
    float* in[2] = {};
    std::vector<float> got[2];
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> midi;

    Capture() { setSubProcess<&Capture::run>(); }
    ug_base* Create() override { return new Capture(); }
    void CreateFixedPlugs() override
    {
        AddPlug(DR_IN, DT_FSAMPLE, nullptr, &in[0]);
        AddPlug(DR_IN, DT_FSAMPLE, nullptr, &in[1]);
        AddPlug(DR_IN, DT_MIDI);
    }
    bool canSleep() override { return false; }
    void run(int32_t o, int32_t n)
    {
        for (int c = 0; c < 2; ++c)
            for (int32_t i = 0; i < n; ++i)
                got[c].push_back(in[c] ? in[c][o + i] : 0.0f);
    }
    void HandleEvent(EngineEvent* e) override
    {
        if (e->type == UET_EVENT_MIDI)
        {
            const uint8_t* b = e->payload();
            // parm2 is the payload's length in bytes. The bytes are copied into a vector of their
            // own, so the tests can read them after the event is gone.
            midi.push_back({e->timestamp, std::vector<uint8_t>(b, b + e->parm2)});
        }
        else
            ug_base::HandleEvent(e);
    }
};

// A parameter record as the document object keeps them.
struct Parameter : IVstAutomatedParameter
{
    // Must be set before the first ApplyMidiValue(), which uses it unchecked. Rig fills it in for
    // every parameter it creates.
    VstEffectWrapper* effect = nullptr;
    int32_t index = 0;
    int32_t source = -1;
    // A 14-bit value with the coarse controller in the upper seven bits and the fine one in the
    // lower seven, so it runs from 0 to 16383.
    int16_t value = 0;
    // Counts the ApplyMidiValue() calls, which lets a test tell a parameter that was left alone
    // from one that was set to 0.
    int32_t applied = 0;
    int32_t getAutomationSource() const override { return source; }
    int16_t getMidiValue() const override { return value; }
    void setMidiValue(int16_t v) override { value = v; }
    void ApplyMidiValue() override
    {
        ++applied;
        // 16256 is 127 << 7, so a coarse value of 127 already gives 1.0 with the fine bits at
        // zero. Anything the fine bits add above that is cut. A coarse 64 gives 8192 / 16256,
        // about 0.504.
        effect->setParameter(index, std::min(1.0f, value / 16256.0f));
    }
};

struct Document : IVstPluginDocument
{
    // Held by value, and getAutomatedParameter() hands out pointers into this vector. Adding
    // parameters later could move them, so Rig fills the vector before it passes the document to
    // the module.
    std::vector<Parameter> parameters;
    int32_t getAutomatedParameterCount() const override { return static_cast<int32_t>(parameters.size()); }
    IVstAutomatedParameter* getAutomatedParameter(int32_t i) const override
    {
        return const_cast<Parameter*>(&parameters[static_cast<size_t>(i)]);
    }
};

// source (a ramp 1, 2, 3 ...) and notes -> VST Plugin (a double) -> capture
struct Rig
{
    Scene scene;
    RecordingOwner owner;
    // Built with the address of owner, so owner has to be declared before it; members are
    // destroyed in reverse order, which keeps the owner alive until the effect is gone.
    VstEffectWrapper effect{&owner};
    Document document;
    TestSource* source;
    MidiSender* notes;
    ug_vst_plugin* plugin;
    Capture* capture;
    DoubleLog* log = nullptr;

    explicit Rig(const char* library, int32_t hostBlock = 64, int32_t parameters = 0) : scene(hostBlock)
    {
        // Load() returns true when the library is refused, so false is the success here. The log
        // is fetched only after this, and the plug counts below come from the loaded effect.
        EXPECT_FALSE(effect.Load(doublePathW(library)));
        log = logOf(doublePath(library));
        // The orders 30, 20, 10 and 0 put the source and the notes ahead of the plug-in and the
        // capture behind it, so a block's audio and MIDI pass through the whole chain within one
        // Run().
        source = scene.add<TestSource>(30); // the run list goes from high to low
        source->ramp = true;
        notes = scene.add<MidiSender>(20);
        // Set up step by step because its audio plugs depend on the loaded effect: the fixed plugs
        // come first, then one plug per input and output, and the buffers and plug storage once
        // the list is complete.
        plugin = new ug_vst_plugin();
        plugin->sortOrder = 10;
        plugin->master = &scene.master;
        scene.root->AddModule(plugin);
        plugin->CreateFixedPlugs();
        for (int32_t i = 0; i < effect.getNumInputs(); ++i)
            plugin->AddAudioPlug(DR_IN);
        for (int32_t i = 0; i < effect.getNumOutputs(); ++i)
            plugin->AddAudioPlug(DR_OUT);
        plugin->CreateAudioBuffers();
        plugin->CreateAllPlugStorage();
        capture = scene.add<Capture>(0);
        for (int32_t i = 0; i < parameters; ++i)
            document.parameters.push_back(Parameter{});
        for (int32_t i = 0; i < parameters; ++i)
        {
            document.parameters[static_cast<size_t>(i)].effect = &effect;
            document.parameters[static_cast<size_t>(i)].index = i;
        }
        plugin->setHostedPlugin(&effect, &document);
        owner.dsp = plugin;
        // Input 1 of the plug-in stays unconnected.
        ug_base::Connect(source->plugs[0], audio(DR_IN, 0));
        ug_base::Connect(notes->plugs[0], plugin->getPlugById(ug_vst_plugin::kMidiIn));
        ug_base::Connect(audio(DR_OUT, 0), capture->plugs[0]);
        // A double with a single output has no second plug. audio() then returns null and the
        // capture's second input stays unconnected.
        if (UPlug* second = audio(DR_OUT, 1))
            ug_base::Connect(second, capture->plugs[1]);
        ug_base::Connect(plugin->getPlugById(ug_vst_plugin::kMidiOut), capture->plugs[2]);
    }
    UPlug* audio(int32_t direction, int32_t k)
    {
        for (UPlug* p : plugin->plugs)
            if (p->datatype == DT_FSAMPLE && p->direction == direction && k-- == 0)
                return p;
        return nullptr;
    }
    void setSwitch(int32_t pin, bool on)
    {
        // The event addresses the plug by its index in the list, not by its id, so the id is
        // looked up first. The tests post these events before scene.start(), at time 0.
        const int32_t index = plugin->getPlugById(pin)->index;
        plugin->AddPinDataEvent(0, index, DT_BOOL, &on, 1);
    }
    void setChannel(int16_t channel)
    {
        plugin->AddPinDataEvent(0, plugin->getPlugById(ug_vst_plugin::kChannel)->index, DT_ENUM, &channel,
                                sizeof(channel));
    }
    // Call it in ascending order of t, as MidiSender's schedule requires.
    void note(int64_t t, std::vector<uint8_t> bytes) { notes->schedule.push_back({t, std::move(bytes)}); }
};

TEST(UgVstPlugin, PinListIsTheModulesTable)
{
    ug_vst_plugin m;
    // getPinList() fills this with objects that the caller has to delete, which the loop does
    // after checking each one.
    std::vector<InterfaceObject*> pins;
    m.getPinList(pins);
    ASSERT_EQ(pins.size(), 10u);
    const wchar_t* names[] = {L"MIDI In",
                              L"Channel",
                              L"MIDI Out",
                              L"Signal in",
                              L"Signal Out",
                              L"ProcessReplacing Fix",
                              L"Data Alignment Fix",
                              L"MIDI Automation",
                              L"Controls On Panel",
                              L"Patch Bar On Panel"};
    const uint32_t flags[] = {0, 3, 0, 0x41, 0x40, 0x40000, 0x40000, 0x40000, 0x40000, 0x8040000};
    for (size_t i = 0; i < pins.size(); ++i)
    {
        EXPECT_EQ(pins[i]->getName(nullptr), names[i]);
        EXPECT_EQ(pins[i]->flags(), flags[i]) << i;
        delete pins[i];
    }
}

TEST(UgVstPlugin, DirectFormRunsOnTheHostBuffersAndStartsThePlugin)
{
    Rig rig("identity");
    rig.scene.start();
    // Checked before any Run(): starting the scene alone must switch the plug-in on and give it
    // the sample rate and block size.
    EXPECT_EQ(rig.log->mains, 1);
    EXPECT_EQ(rig.log->sampleRate, 44100.0f);
    EXPECT_EQ(rig.log->blockSizeAnswer, rig.scene.master.getBlockSize());
    rig.scene.master.Run(64);
    rig.scene.master.Run(64);
    // The ramp makes sample i equal to i + 1. 128 unbroken values over two blocks therefore show
    // that nothing is delayed, repeated or lost at the block boundary.
    ASSERT_EQ(rig.capture->got[0].size(), 128u);
    for (size_t i = 0; i < 128; ++i)
        ASSERT_EQ(rig.capture->got[0][i], static_cast<float>(i + 1)) << i;
    // The unconnected input reads silence.
    EXPECT_EQ(*std::max_element(rig.capture->got[1].begin(), rig.capture->got[1].end()), 0.0f);
    EXPECT_GT(rig.log->replacingCalls, 0);
    EXPECT_EQ(rig.log->processCalls, 0);
}

TEST(UgVstPlugin, TwoInputsAndSixOutputsEachOnTheirPlugs)
{
    Rig rig("io26");
    // The double copies input c % 2 to output c.
    rig.scene.start();
    rig.scene.master.Run(64);
    EXPECT_EQ(rig.plugin->getAudioInputCount(), 2);
    EXPECT_EQ(rig.plugin->getAudioOutputCount(), 6);
    for (int k = 0; k < 6; ++k)
    {
        // Read straight from the plug's buffer, since Capture has only two audio inputs. Frame 9
        // of the ramp holds 10.
        const float* out = rig.audio(DR_OUT, k)->getBuffer();
        EXPECT_EQ(out[9], k % 2 == 0 ? 10.0f : 0.0f) << k; // input 1 is unconnected
    }
}

TEST(UgVstPlugin, WithoutReplacingTheOutputsAreZeroedBeforeProcess)
{
    Rig rig("no_replacing");
    rig.scene.start();
    // Several blocks are needed to see the zeroing. process() adds to what the buffer holds, so
    // with the first block left in it, sample 64 would read 65 + 1 instead of 65.
    for (int b = 0; b < 4; ++b)
        rig.scene.master.Run(64);
    ASSERT_EQ(rig.capture->got[0].size(), 256u);
    for (size_t i = 0; i < 256; ++i)
        ASSERT_EQ(rig.capture->got[0][i], static_cast<float>(i + 1)) << i;
    EXPECT_EQ(rig.log->replacingCalls, 0);
}

TEST(UgVstPlugin, ProcessReplacingFixUsesTheAccumulatingCall)
{
    Rig rig("identity");
    // The double does offer the replacing call, as the direct test above shows, so only this
    // switch leads to process(). Sample 100 lies in the second block and would be too large if the
    // outputs were not cleared.
    rig.setSwitch(ug_vst_plugin::kProcessReplacingFix, true);
    rig.scene.start();
    rig.scene.master.Run(64);
    rig.scene.master.Run(64);
    EXPECT_GT(rig.log->processCalls, 0);
    EXPECT_EQ(rig.capture->got[0][100], 101.0f);
}

TEST(UgVstPlugin, DataAlignmentFixCallsThePluginWith32Frames)
{
    struct Case
    {
        std::vector<int32_t> hostCalls;
        int32_t lag;
    };
    // Multiples of 32 pass without delay. A first call of 10 frames cannot fill a 32-frame block,
    // so 10 silent frames go out and the signal stays 10 late: output 10 holds 1. Both cases add
    // up to 192 frames, which makes six plug-in calls.
    for (const Case& c : {Case{{64, 64, 64}, 0}, Case{{10, 54, 10, 54, 64}, 10}})
    {
        SCOPED_TRACE(c.lag);
        Rig rig("identity");
        rig.setSwitch(ug_vst_plugin::kDataAlignmentFix, true);
        rig.scene.start();
        int32_t total = 0;
        for (int32_t n : c.hostCalls)
        {
            rig.scene.master.Run(n);
            total += n;
        }
        // The limit keeps the index below 512 however many calls were counted.
        for (int32_t k = 0; k < std::min(rig.log->calls, 512); ++k)
            ASSERT_EQ(rig.log->callFrames[k], 32) << k;
        EXPECT_EQ(rig.log->calls, total / 32);
        const std::vector<float>& out = rig.capture->got[0];
        ASSERT_EQ(out.size(), static_cast<size_t>(total));
        for (int32_t i = 0; i < total; ++i)
        {
            // Frames the plug-in has not produced yet are silence.
            const float expected = i < c.lag ? 0.0f : static_cast<float>(i - c.lag + 1);
            ASSERT_EQ(out[static_cast<size_t>(i)], expected) << i;
        }
    }
}

TEST(UgVstPlugin, NotesReachThePluginAtTheirFrameWithUnusedBytesZero)
{
    for (bool buffered : {false, true})
    {
        SCOPED_TRACE(buffered);
        Rig rig("identity");
        rig.setSwitch(ug_vst_plugin::kDataAlignmentFix, buffered);
        rig.note(5, {0x90, 60, 100});
        rig.note(70, {0xC0, 7});
        rig.scene.start();
        for (int b = 0; b < 3; ++b)
            rig.scene.master.Run(64);
        ASSERT_EQ(rig.log->eventCount, 2);
        const DoubleEvent& on = rig.log->events[0];
        EXPECT_EQ(on.type, vst2::kVstMidiType);
        // Direct: the block starts at 0 and 64; buffered: every 32 frames.
        EXPECT_EQ(on.deltaFrames, 5);
        const DoubleEvent& program = rig.log->events[1];
        // Both forms give 6. The direct block starts at 64, and so does the 32-frame block that
        // holds frame 70, which covers 64 to 95.
        EXPECT_EQ(program.deltaFrames, buffered ? 70 - 64 : 70 - 64);
        // A program change has two bytes, so the remaining two of the event must read zero and not
        // keep bytes of the note before it.
        EXPECT_EQ((std::vector<int>{program.bytes[0], program.bytes[1], program.bytes[2], program.bytes[3]}),
                  (std::vector<int>{0xC0, 7, 0, 0}));
    }
}

TEST(UgVstPlugin, MidiAutomationOnTheSelectedChannel)
{
    Rig rig("identity", 64, 4);
    // The source code holds the kind of controller above bit 24 and its number below.
    rig.document.parameters[0].source = 2 << 24 | 7; // CC 7
    rig.document.parameters[1].source = 3 << 24 | 5; // RPN 5
    rig.document.parameters[2].source = 3 << 24 | 5; // RPN 5 as well
    rig.document.parameters[3].source = 3 << 24 | 6; // RPN 6: not selected
    rig.setSwitch(ug_vst_plugin::kMidiAutomation, true);
    rig.setChannel(0);            // channel 1
    rig.note(1, {0xB1, 7, 100});  // channel 2: passes as MIDI
    rig.note(2, {0xB0, 7, 127});  // channel 1: sets the CC-7 parameter's high bits
    rig.note(3, {0xB0, 39, 127}); // and its fine controller the low bits
    // Controllers 101 and 100 choose the RPN, high part first, and controller 6 then carries its
    // coarse value. The order matters, since the value goes to whichever RPN is selected when it
    // arrives.
    rig.note(4, {0xB0, 101, 0});
    rig.note(5, {0xB0, 100, 5});
    rig.note(6, {0xB0, 6, 64});  // RPN 5 high bits
    rig.note(7, {0xB0, 10, 33}); // no parameter on CC 10: MIDI
    rig.scene.start();
    rig.scene.master.Run(64);
    EXPECT_EQ(rig.document.parameters[0].value, 127 << 7 | 127);
    // 16383 / 16256 is above 1: the plug-in gets 1.0.
    EXPECT_FLOAT_EQ(rig.log->parameters[0], 1.0f);
    // Both parameters on RPN 5 follow the one message, with 64 << 7 = 8192. The parameter on RPN 6
    // must not even be applied, which its counter shows.
    EXPECT_EQ(rig.document.parameters[1].value, 64 << 7);
    EXPECT_EQ(rig.document.parameters[2].value, 64 << 7);
    EXPECT_EQ(rig.document.parameters[3].value, 0);
    EXPECT_EQ(rig.document.parameters[3].applied, 0);
    EXPECT_FLOAT_EQ(rig.log->parameters[1], (64 << 7) / 16256.0f);
    // What reached the plug-in as MIDI: channel 2's CC 7, the RPN selection
    // (100 and 101 have automation lists, so they are taken) is not MIDI, CC 10.
    ASSERT_EQ(rig.log->eventCount, 2);
    EXPECT_EQ(rig.log->events[0].bytes[0], 0xB1);
    EXPECT_EQ(rig.log->events[0].deltaFrames, 1);
    EXPECT_EQ(rig.log->events[1].bytes[1], 10);
}

TEST(UgVstPlugin, ControllersPassAsMidiWithoutAutomation)
{
    Rig rig("identity", 64, 1);
    // The parameter has a matching source, but the automation switch is not set, so the controller
    // must reach the plug-in and leave the parameter alone.
    rig.document.parameters[0].source = 2 << 24 | 7;
    rig.setChannel(0);
    rig.note(2, {0xB0, 7, 100});
    rig.scene.start();
    rig.scene.master.Run(64);
    ASSERT_EQ(rig.log->eventCount, 1);
    EXPECT_EQ(rig.log->events[0].bytes[0], 0xB0);
    EXPECT_EQ(rig.document.parameters[0].applied, 0);
}

TEST(UgVstPlugin, SysExGoesWholeOnAnyChannelAndTooLargeIsDropped)
{
    std::vector<uint8_t> dump(200, 0x11);
    dump.front() = 0xF0;
    dump.back() = 0xF7;
    std::vector<uint8_t> huge(5000, 0x22);
    huge.front() = 0xF0;
    huge.back() = 0xF7;
    for (bool buffered : {false, true})
    {
        SCOPED_TRACE(buffered);
        Rig rig("identity");
        rig.setSwitch(ug_vst_plugin::kDataAlignmentFix, buffered);
        rig.setChannel(3);
        // The oversized dump comes first to show that it is dropped whole and does not keep the
        // next ones from passing.
        rig.note(10, huge);
        rig.note(12, dump);
        // Two dumps wait in the same block, so each needs its own bytes until the plug-in has read
        // them. The size of 200 counts the F0 and F7 at the ends.
        rig.note(13, dump);
        rig.scene.start();
        for (int b = 0; b < 3; ++b)
            rig.scene.master.Run(64);
        ASSERT_EQ(rig.log->eventCount, 2);
        for (int k = 0; k < 2; ++k)
        {
            const DoubleEvent& e = rig.log->events[k];
            EXPECT_EQ(e.type, vst2::kVstSysExType);
            EXPECT_EQ(e.sysexSize, 200);
            EXPECT_EQ(e.sysexFirst, 0xF0);
            EXPECT_EQ(e.sysexLast, 0xF7);
        }
    }
}

TEST(UgVstPlugin, PluginMidiComesOutOfMidiOut)
{
    Rig rig("identity");
    rig.log->echoEvents = 1;
    rig.note(20, {0x90, 64, 80});
    rig.scene.start();
    rig.scene.master.Run(64);
    // The second block shows that the echoed note is not sent again. Its time is the block's
    // start, 0, plus the offset of 20.
    rig.scene.master.Run(64);
    ASSERT_EQ(rig.capture->midi.size(), 1u);
    EXPECT_EQ(rig.capture->midi[0].first, 20);
    EXPECT_EQ(rig.capture->midi[0].second, (std::vector<uint8_t>{0x90, 64, 80}));
}

TEST(UgVstPlugin, BadOutgoingEventListsSendNothingWrong)
{
    Rig rig("identity");
    rig.scene.start();
    rig.scene.master.Run(64);
    vst2::VstMidiSysexEvent badSysex{};
    badSysex.type = vst2::kVstSysExType;
    badSysex.dumpBytes = -4;
    vst2::VstMidiSysexEvent nullDump{};
    nullDump.type = vst2::kVstSysExType;
    nullDump.dumpBytes = 10;
    vst2::VstMidiEvent good{};
    good.type = vst2::kVstMidiType;
    good.midiData[0] = static_cast<char>(0x80);
    good.midiData[1] = 1;
    // Laid out like the head of VstEvents, with room for four pointers, so that it can be passed
    // by cast. Only the last entry can be sent; the others are a null pointer, a negative size and
    // a dump without data.
    struct
    {
        int32_t numEvents;
        vst2::VstIntPtr reserved;
        vst2::VstEvent* events[4];
    } list{4,
           0,
           {nullptr, reinterpret_cast<vst2::VstEvent*>(&badSysex),
            reinterpret_cast<vst2::VstEvent*>(&nullDump), reinterpret_cast<vst2::VstEvent*>(&good)}};
    rig.plugin->SendPluginMidi(nullptr);
    list.numEvents = -1;
    rig.plugin->SendPluginMidi(reinterpret_cast<vst2::VstEvents*>(&list));
    list.numEvents = 4;
    rig.plugin->SendPluginMidi(reinterpret_cast<vst2::VstEvents*>(&list));
    // Runs one more block so that whatever SendPluginMidi() passed on reaches the capture. The
    // null list, the negative count and the three unusable entries must add nothing to the single
    // good message.
    rig.scene.master.Run(64);
    ASSERT_EQ(rig.capture->midi.size(), 1u);
    EXPECT_EQ(rig.capture->midi[0].second[0], 0x80);
}

TEST(UgVstPlugin, SteadyBlocksAllocateNothing)
{
    Rig rig("identity", 64, 2);
    rig.document.parameters[0].source = 2 << 24 | 1;
    rig.setSwitch(ug_vst_plugin::kMidiAutomation, true);
    // A note every 7 samples up to 2560. The test runs 4 + 30 blocks, 2176 samples, so MIDI keeps
    // coming during the whole measurement.
    for (int64_t t = 0; t < 64 * 40; t += 7)
        rig.note(t, {0x90, static_cast<uint8_t>(t % 128), 100});
    rig.scene.start();
    for (int b = 0; b < 4; ++b)
        rig.scene.master.Run(64);
    // The capture grows with each block, and a reallocation there would be counted too. Room for
    // 4096 samples covers the 2176 that are played.
    rig.capture->got[0].reserve(64 * 64);
    rig.capture->got[1].reserve(64 * 64);
    // Created after the first four blocks, so what the engine allocates while it gets going is not
    // counted.
    AllocationCounter counter;
    for (int b = 0; b < 30; ++b)
        rig.scene.master.Run(64);
    EXPECT_EQ(counter.count(), 0);
}

} // namespace
} // namespace qx
