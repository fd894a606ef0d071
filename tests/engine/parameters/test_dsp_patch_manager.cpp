// The DSP patch manager: controllers, RPN, NRPN, SysEx and per-voice sources
// turned into parameter changes, MIDI learn, programs and channels, the
// container's queue messages, host parameters and the host-control table.
#include <gtest/gtest.h>

#include <cstring>

#include "qx_vst/engine/values/datatype_names.h"
#include "qx_vst/engine/queue/msg_que_output_stream.h"
#include "support/counting_allocator.h"
#include "test_dsp_parameters_rig.h"

using namespace qx;
using namespace qx::test;

namespace {

// Packs 32-bit words in the machine's own byte order, to build payloads and to compare with the
// bytes sent to the GUI. Words({5}) is four bytes long.
std::vector<uint8_t> Words(std::initializer_list<int32_t> w)
{
    std::vector<uint8_t> out(w.size() * 4);
    std::memcpy(out.data(), w.begin(), out.size());
    return out;
}

TEST(DspPatchManagerControllers, EachSourceMovesItsParameter)
{
    // The value a 0..10 float parameter takes for a normalised controller value.
    struct Row
    {
        const char* what;
        int32_t id;
        float normalised;
        float expected;
    };
    // Each expected value is the normalised one times 10. For the 14-bit pair, 0x2000 is 8192, and
    // 8192 / 16383 * 10 is about 5.0003, just above the middle.
    const Row rows[] = {
        {"CC 7", AutomationId(kAutoCC, 7), 100.0f / 127.0f, 1000.0f / 127.0f},
        {"14-bit CC pair 1/33", AutomationId(kAutoCC, 1), 0x2000 / 16383.0f, 10.0f * 0x2000 / 16383.0f},
        {"RPN 0 (bend range)", AutomationId(kAutoRPN, 0), 0.25f, 2.5f},
        {"NRPN 0x3FFF", AutomationId(kAutoNRPN, 0x3FFF), 0.5f, 5.0f},
        {"SysEx", AutomationId(kAutoSysex, 0), 0.75f, 7.5f},
        {"Bender", AutomationId(kAutoBender, 0), 1.0f, 10.0f},
    };
    for (const Row& r : rows)
    {
        // A fresh rig per row keeps the bindings and values of one source from reaching the next.
        Rig rig;
        auto* p = rig.make(PID_FLOAT, 100, 1);
        auto* other = rig.make(PID_FLOAT, 101, 1);
        p->setAutomation(r.id);
        // Bound to the very next id, so a lookup that matched too loosely would move this one as
        // well.
        other->setAutomation(r.id + 1);
        rig.manager->OnControllerValue(0, r.id, r.normalised);
        EXPECT_NEAR(FloatAt(p, 0, 0), r.expected, 1e-5) << r.what;
        EXPECT_EQ(FloatAt(other, 0, 0), 0.0f) << r.what;
    }
}

TEST(DspPatchManagerControllers, SeveralParametersOnOneControllerAllMove)
{
    Rig rig;
    auto* a = rig.make(PID_FLOAT, 100, 1);
    auto* b = rig.make(PID_BOOL, 101, 1);
    a->setAutomation(AutomationId(kAutoCC, 7));
    b->setAutomation(AutomationId(kAutoCC, 7));
    // One normalised value is converted by each parameter for itself: 0.6 becomes 6.0 in the float
    // and 1 in the bool.
    rig.manager->OnControllerValue(0, AutomationId(kAutoCC, 7), 0.6f);
    EXPECT_FLOAT_EQ(FloatAt(a, 0, 0), 6.0f);
    EXPECT_EQ(*static_cast<const uint8_t*>(b->store(0)->getData(0)), 1);

    // Rebinding moves the parameter off the old controller.
    a->setAutomation(AutomationId(kAutoCC, 8));
    rig.manager->OnControllerValue(0, AutomationId(kAutoCC, 7), 0.1f);
    EXPECT_FLOAT_EQ(FloatAt(a, 0, 0), 6.0f);
    rig.manager->OnControllerValue(0, AutomationId(kAutoCC, 8), 0.1f);
    EXPECT_FLOAT_EQ(FloatAt(a, 0, 0), 1.0f);
}

TEST(DspPatchManagerControllers, PerVoiceSourceReachesTheKeysEntry)
{
    Rig rig;
    auto* vel = rig.make(PID_FLOAT, 100, 1, 128);
    vel->setAutomation(AutomationId(kAutoVoiceVelocityOn, 0));
    // The parameter is bound with number 0 but the event carries key 60. The key picks the voice
    // entry rather than the parameter, so 0.5 lands as 5.0 in voice 60 while voices 0 and 61 keep
    // their zero.
    rig.manager->OnControllerValue(0, AutomationId(kAutoVoiceVelocityOn, 60), 0.5f);
    EXPECT_FLOAT_EQ(FloatAt(vel, 60, 0), 5.0f);
    EXPECT_EQ(FloatAt(vel, 0, 0), 0.0f);
    EXPECT_EQ(FloatAt(vel, 61, 0), 0.0f);
}

TEST(DspPatchManagerControllers, SteadyStateControllerValuesAllocateNothing)
{
    Rig rig;
    auto* p = rig.make(PID_FLOAT, 100, 128);
    p->ConnectPlug(rig.sink->plugs[0]);
    p->setAutomation(AutomationId(kAutoCC, 7));
    rig.start();
    // Four blocks run before counting starts, so that anything allocated once on first use stays
    // out of the count.
    for (int i = 0; i < 4; ++i)
    {
        rig.manager->OnControllerValue(rig.master.getSampleClock(), AutomationId(kAutoCC, 7), 0.1f * i);
        rig.run();
    }
    // The shell's own record of requests would otherwise grow during the counted loop and be
    // charged to the engine.
    rig.shell.writers.reserve(64);
    AllocationCounter c;
    for (int i = 0; i < 16; ++i)
    {
        rig.manager->OnControllerValue(rig.master.getSampleClock(), AutomationId(kAutoCC, 7), 0.05f * i);
        rig.run();
    }
    EXPECT_EQ(c.count(), 0);
    // The last pass has i = 15, so 0.75 normalised arrives at the sink as 7.5. This shows that the
    // counted blocks really carried values.
    EXPECT_FLOAT_EQ(rig.sink->f1, 0.05f * 15 * 10);
}

TEST(DspPatchManagerLearn, NextControllerIsAssignedAndReported)
{
    Rig rig;
    auto* p = rig.make(PID_FLOAT, 100, 1);
    p->setAutomation(AutomationId(kAutoCC, 7));
    rig.manager->OnControllerValue(0, AutomationId(kAutoCC, 7), 0.2f);
    EXPECT_FLOAT_EQ(FloatAt(p, 0, 0), 2.0f);

    // "CCID" of -2 through the queue starts the learn.
    interThreadQue q(32768);
    {
        my_msg_que_output_stream s(q, 100, "CCID");
        // The payload length of 4 goes first, then the value. The message is addressed to handle
        // 100, the parameter itself, not to the container.
        s << (int32_t)4 << (int32_t)kAutomationLearn;
        s.Commit();
    }
    struct Router : interThreadQueUser
    {
        QxAudioMaster& m;
        explicit Router(QxAudioMaster& m) : m(m) {}
        // Passes each message to the master, which finds the receiver by its handle.
        bool OnQueMessage(int32_t h, int32_t id, my_input_stream& s) override
        {
            return m.OnQueMessage(h, id, s);
        }
    } router(rig.master);
    q.ProcessMessages(router);
    EXPECT_EQ(rig.manager->getLearnTarget(), p);

    // Host time never completes a learn.
    rig.manager->OnControllerValue(0, AutomationId(kAutoTimeTransport, 0), 1.0f);
    EXPECT_EQ(rig.manager->getLearnTarget(), p);
    // Starting a learn sends the GUI nothing; a report goes out only when a controller has been
    // assigned.
    EXPECT_TRUE(rig.shell.toGui.bytes.empty());

    rig.manager->OnControllerValue(0, AutomationId(kAutoCC, 1), 0.9f);
    // The controller that completes the learn also clears the target, so a later controller cannot
    // take the binding over.
    EXPECT_EQ(rig.manager->getLearnTarget(), nullptr);
    EXPECT_EQ(p->automationId, AutomationId(kAutoCC, 1));
    EXPECT_FLOAT_EQ(FloatAt(p, 0, 0), 9.0f); // applied at once
    // In order: the parameter's handle, the message id, a payload length of 4 and the newly
    // assigned automation id.
    EXPECT_EQ(rig.shell.toGui.bytes, Words({100, FourCC("lern"), 4, AutomationId(kAutoCC, 1)}));

    // The old controller no longer moves it.
    rig.manager->OnControllerValue(0, AutomationId(kAutoCC, 7), 0.0f);
    EXPECT_FLOAT_EQ(FloatAt(p, 0, 0), 9.0f);
}

TEST(DspPatchManagerLearn, RebindingEndsAPendingLearn)
{
    Rig rig;
    auto* p = rig.make(PID_FLOAT, 100, 1);
    // Binding to kAutomationLearn starts a learn directly, without the queue. Any stale target
    // left after the next binding would let CC 1 below take the parameter.
    p->setAutomation(kAutomationLearn);
    p->setAutomation(kAutomationNone);
    EXPECT_EQ(rig.manager->getLearnTarget(), nullptr);
    rig.manager->OnControllerValue(0, AutomationId(kAutoCC, 1), 0.5f);
    EXPECT_EQ(p->automationId, kAutomationNone);
    EXPECT_TRUE(rig.shell.toGui.bytes.empty());
}

TEST(DspPatchManagerPrograms, SwitchResendsOnlyDifferingValuesAndReportsMidiChanges)
{
    Rig rig;
    auto* same = rig.make(PID_FLOAT, 100, 128);
    auto* differs = rig.make(PID_FLOAT, 101, 128);
    auto* single = rig.make(PID_FLOAT, 102, 1);
    // With the editor flag set on all three, the bytes sent to the GUI consist of the program
    // message alone, which the exact comparison below relies on.
    same->noEditor = differs->noEditor = single->noEditor = 1;
    SetFloat(same, 1.0f, 0);
    SetFloat(same, 1.0f, 3);
    SetFloat(differs, 1.0f, 0);
    SetFloat(differs, 2.0f, 3);
    rig.modules.midiOut = true;

    rig.manager->OnProgramChange(3);
    EXPECT_EQ(rig.manager->getCurrentProgram(), 3);
    // The parameter named same holds 1.0 in programs 0 and 3, and single has one patch for every
    // program, so neither has a new value to send.
    ASSERT_EQ(rig.modules.midi.size(), 1u); // only the parameter whose value differs
    // The value sent is normalised over 0..10, so the 2.0 stored in program 3 goes out as 0.2.
    EXPECT_FLOAT_EQ(rig.modules.midi[0].normalised, 0.2f);
    EXPECT_EQ(rig.modules.midi[0].flags, 1);
    EXPECT_EQ(rig.modules.programChanges, std::vector<int32_t>{3});
    EXPECT_EQ(rig.modules.pluginPrograms, std::vector<int32_t>{3});
    // The message carries the root container's handle 7, not that of a parameter, then its id, the
    // length 4 and the program.
    EXPECT_EQ(rig.shell.toGui.bytes, Words({7, FourCC("pat2"), 4, 3}));

    // The current program again changes nothing.
    rig.manager->SetProgram(3);
    EXPECT_EQ(rig.modules.midi.size(), 1u);
    EXPECT_EQ(rig.modules.programChanges.size(), 1u);

    // Applying the program re-sends every monophonic parameter.
    rig.manager->ApplyProgram();
    // One send from the switch plus one for each of the three parameters, whether or not its value
    // differs, makes four.
    EXPECT_EQ(rig.modules.midi.size(), 4u);
    EXPECT_EQ(rig.modules.programChanges, (std::vector<int32_t>{3, 3}));
}

TEST(DspPatchManagerMessages, SetpSetcHppcAndShortPayloads)
{
    Rig rig;
    auto* p = rig.make(PID_FLOAT, 100, 128);
    p->hostParameterIndex = 2;
    // Needed after hostParameterIndex is set, because the manager builds its lookup by host index
    // here; the "hppc" message below depends on it.
    rig.manager->Initialise();
    struct ToManager : interThreadQueUser
    {
        DspPatchManager& m;
        // Hands messages straight to the manager and leaves out the master, so the handle 7 used
        // by send plays no part in finding the receiver.
        explicit ToManager(DspPatchManager& m) : m(m) {}
        bool OnQueMessage(int32_t, int32_t id, my_input_stream& s) override
        {
            m.OnQueMessage(id, s);
            return true;
        }
    } receiver(*rig.manager);
    interThreadQue q(32768);
    auto send = [&](const char* id, std::vector<uint8_t> payload) {
        my_msg_que_output_stream s(q, 7, id);
        // The length is taken from the payload itself, so a short payload is still a well-formed
        // message in the queue and the ones after it stay readable.
        s << (int32_t)payload.size();
        s.Write(payload.data(), (int)payload.size());
        s.Commit();
    };
    send("setc", Words({5}));
    send("setp", {1, 0});        // short: dropped
    send("hppc", Words({2}));    // value missing: dropped
    send("hppc", Words({9, 0})); // no such host index
    float v = 6.5f;
    std::vector<uint8_t> hppc = Words({2, 0});
    // The second word carries the bits of a float, in the parameter's own range: 6.5 is stored as
    // 6.5 and is not scaled by 10.
    std::memcpy(hppc.data() + 4, &v, 4);
    send("hppc", hppc);
    send("xxxx", Words({1}));
    send("setp", Words({4}));
    q.ProcessMessages(receiver);

    EXPECT_EQ(rig.manager->getMidiChannel(), 5);
    EXPECT_EQ(rig.modules.channels, std::vector<int32_t>{5});
    EXPECT_EQ(rig.manager->getCurrentProgram(), 4);
    // The "hppc" message was queued before "setp", so the value belongs to program 0 although
    // program 4 is current by now.
    EXPECT_FLOAT_EQ(FloatAt(p, 0, 0), 6.5f);    // stored into the program current at the time
    EXPECT_TRUE(rig.shell.toGui.bytes.empty()); // "setp" is the editor's own: no "pat2"
}

TEST(DspPatchManagerVoices, TriggerParametersCountRetriggeredNoteOns)
{
    Rig rig;
    for (int i = 1; i < 4; ++i)
        rig.root->voices.push_back(new Voice(i));
    rig.root->setPolyphony(4);
    // Connects the container's voice handling to the manager; the count at the end of this test
    // depends on it.
    rig.root->patchManager = rig.manager->voiceHook();
    auto* trig = rig.make(PID_FLOAT, 100, 1, 128);
    auto* vel = rig.make(PID_FLOAT, 101, 1, 128);
    trig->setAutomation(AutomationId(kAutoVoiceTrigger, 0));
    vel->setAutomation(AutomationId(kAutoVoiceVelocityOn, 0));
    trig->noEditor = vel->noEditor = 1;
    rig.manager->Initialise();

    // The last argument tells whether the note retriggers. With false the counter stays at 0 and
    // the key's entry is unchanged.
    Voice* v = rig.manager->OnVoiceNoteOn(0, 60, 0, false);
    EXPECT_EQ(v, nullptr); // no voice plays 60 yet
    EXPECT_EQ(IntAt(trig, 60, 0), 0);
    rig.manager->OnVoiceNoteOn(0, 60, 0, true);
    rig.manager->OnVoiceNoteOn(0, 62, 0, true);
    // The count is stored as a raw integer even though the parameter is a PID_FLOAT, hence IntAt.
    // Read as an integer, a float 1.0 would be 1065353216.
    EXPECT_EQ(IntAt(trig, 60, 0), 1);
    // One counter serves all keys, so key 62 gets 2 as the second trigger, not 1 as its own first.
    EXPECT_EQ(IntAt(trig, 62, 0), 2);
    EXPECT_EQ(rig.manager->getTriggerCounter(), 2);

    // The voice list calls through the hook at a real note-on.
    rig.root->NoteOn(0, 64, 100, 0);
    EXPECT_NE(rig.root->findVoiceByKey(64), nullptr);
    EXPECT_EQ(rig.manager->getTriggerCounter(), 3);
}

TEST(DspPatchManagerSetup, InitialiseIndexesHostParametersAndSendsValues)
{
    Rig rig;
    auto* a = rig.make(PID_FLOAT, 100, 1);
    auto* b = rig.make(PID_FLOAT, 101, 1);
    auto* timed = rig.make(PID_FLOAT, 102, 1);
    auto* timed2 = rig.make(PID_FLOAT, 103, 1);
    a->hostParameterIndex = 5;
    b->hostParameterIndex = 0;
    timed->setAutomation(AutomationId(kAutoTimeBpm, 0));
    timed2->setAutomation(AutomationId(kAutoTimeSongPosition, 0));
    SetFloat(a, 3.0f, 0);
    a->ConnectPlug(rig.sink->plugs[0]);
    rig.manager->Initialise();
    // Two parameters follow host time, yet the modules are asked only once.
    EXPECT_EQ(rig.modules.sendAllRequests, 1);

    // Indexes 5 and 0 are in use with nothing between them, so the lookup must cope with gaps.
    // This call takes a normalised value, and 0.5 becomes 5.0.
    rig.manager->setHostParameterNormalisedAt(0, 5, 0.5f);
    EXPECT_FLOAT_EQ(FloatAt(a, 0, 0), 5.0f);
    rig.manager->setHostParameterNormalisedAt(0, 0, 0.1f);
    EXPECT_FLOAT_EQ(FloatAt(b, 0, 0), 1.0f);
    rig.manager->setHostParameterNormalisedAt(0, 3, 0.9f); // gap: ignored
    rig.manager->setHostParameterNormalisedAt(0, 99, 0.9f);
    rig.manager->setHostParameterNormalisedAt(0, -1, 0.9f);
    // Takes the value in the parameter's own range, unlike the normalised calls above: 8.0 is
    // stored as 8.0.
    rig.manager->setHostParameterValue(5, 8.0);
    EXPECT_FLOAT_EQ(FloatAt(a, 0, 0), 8.0f);

    rig.start();
    rig.run();
    // The sink sees the latest value, not the 3.0 that was stored when the plug was connected.
    EXPECT_FLOAT_EQ(rig.sink->f1, 8.0f);
}

TEST(DspPatchManagerSetup, ConnectionsByHandleAndHostControl)
{
    Rig rig;
    auto* p = rig.make(PID_FLOAT, 100, 1);
    p->hostControl = 15;
    EXPECT_EQ(rig.manager->findParameter(100), p);
    EXPECT_EQ(rig.manager->findParameter(555), nullptr);
    rig.manager->ConnectParameterPlug(100, rig.sink->plugs[1]);
    rig.manager->ConnectParameterPlug(555, rig.sink->plugs[1]); // unknown: ignored
    // The unknown handle 555 added nothing, so the count is still one.
    EXPECT_EQ(p->getTargets().size(), 1u);
    EXPECT_TRUE(rig.manager->ConnectParameterByKey(15, rig.setter->plugs[0]));
    // The result tells the caller whether a parameter with that host control exists; a false
    // result leaves the targets alone.
    EXPECT_FALSE(rig.manager->ConnectParameterByKey(16, rig.setter->plugs[0]));
    EXPECT_EQ(p->getTargets().size(), 2u);
    // An output plug is watched, not driven.
    rig.manager->ConnectParameterPlug(100, rig.setter->plugs[1]);
    ASSERT_EQ(rig.modules.watched.size(), 1u);
    EXPECT_EQ(rig.modules.watched[0].second, rig.setter->plugs[1]);

    // The gate automation shares the setter's plug 3.
    auto* gate = rig.make(PID_FLOAT, 101, 1);
    gate->setAutomation(AutomationId(kAutoVoiceGate, 0));
    gate->ConnectPlug(rig.sink->plugs[0]);
    gate->ConnectPlug(rig.sink->plugs[5]);
    // Both sink plugs were offered, but the gate parameter drives the setter's plug in their place
    // and adds it only once, however many connections are asked for.
    ASSERT_EQ(gate->getTargets().size(), 1u);
    EXPECT_EQ(gate->getTargets()[0], rig.setter->plugs[3]);
}

TEST(DspPatchManagerSetup, CreateParameterFromDescription)
{
    Rig rig;
    struct Row
    {
        int32_t datatype, typeCode;
    };
    // Enum and int share type code 9, so a type code alone does not tell these two datatypes
    // apart.
    for (Row r : {Row{DT_ENUM, 9}, Row{DT_TEXT, 1}, Row{DT_BOOL, -1}, Row{DT_FLOAT, 6}, Row{DT_INT, 9},
                  Row{DT_BLOB, 10}})
    {
        DspParameterDescription d;
        d.datatype = r.datatype;
        auto* p = rig.manager->CreateParameter(d);
        ASSERT_NE(p, nullptr) << r.datatype;
        EXPECT_EQ(p->getTypeCode(), r.typeCode);
        // A description that does not ask to ignore program changes gets one patch for each of 128
        // programs.
        EXPECT_EQ(p->store(0)->getPatchCount(), 128);
    }
    DspParameterDescription midi;
    midi.datatype = DT_MIDI;
    // MIDI has no parameter type, so callers must expect a null result from CreateParameter.
    EXPECT_EQ(rig.manager->CreateParameter(midi), nullptr);

    // Polyphonic and automated by the virtual voice id: each key's own number, one patch.
    DspParameterDescription vvid;
    vvid.datatype = DT_INT;
    vvid.polyphonic = true;
    vvid.automation = AutomationId(kAutoVoiceVirtualId, 0);
    // This flag is what reduces the store to a single patch, shared by all programs.
    vvid.flags = DspParameterDescription::kIgnoreProgramChange;
    auto* p = rig.manager->CreateParameter(vvid);
    ASSERT_EQ(p->voiceCount(), 128);
    EXPECT_EQ(p->store(0)->getPatchCount(), 1);
    EXPECT_EQ(IntAt(p, 0, 0), 0);
    // The entries start out filled by voice index, so key 77 reads 77 before any event has
    // arrived.
    EXPECT_EQ(IntAt(p, 77, 0), 77);

    // A polyphonic velocity parameter is filed under its kind alone.
    DspParameterDescription vel;
    vel.polyphonic = true;
    vel.automation = AutomationId(kAutoVoiceVelocityOn, 0);
    auto* v = rig.manager->CreateParameter(vel);
    rig.manager->OnControllerValue(0, AutomationId(kAutoVoiceVelocityOn, 60), 0.3f);
    // The description left its datatype at the default, which here behaves as a float over 0..10:
    // 0.3 for key 60 is stored as 3.0 in voice 60.
    EXPECT_FLOAT_EQ(FloatAt(v, 60, 0), 3.0f);
}

TEST(HostControlTable, NamesDatatypesAndAutomation)
{
    // Checks that names are unique as well as present, since two ids sharing a name could not both
    // come back from it.
    for (int32_t id = 0; id < kHostControlCount; ++id)
        EXPECT_EQ(HostControlFromName(HostControlName(id)), id) << id;
    // Ids outside the table are answered with an empty name, or -1 for datatype and automation, so
    // callers can ask without a range check.
    EXPECT_EQ(HostControlName(25), L"");
    EXPECT_EQ(HostControlName(-1), L"");
    EXPECT_EQ(HostControlDatatype(25), -1);
    EXPECT_EQ(HostControlAutomation(25), -1);
    EXPECT_EQ(HostControlAutomation(16), 0x02000040);
    EXPECT_EQ(HostControlAutomation(11), 0x1B000000);
    EXPECT_EQ(HostControlDatatype(20), 4);
    EXPECT_EQ(HostControlDatatype(23), 0);
    // Runs one step past the table at both ends, where the answer must be false; only 14 and 21 to
    // 24 are container settings.
    for (int32_t id = -1; id <= 25; ++id)
        EXPECT_EQ(HostControlIsContainerSetting(id), id == 14 || (id >= 21 && id <= 24)) << id;
}

TEST(DspPatchManagerProxy, ForwardsConnectionsToTheOuterManager)
{
    Rig rig;
    auto* p = rig.make(PID_FLOAT, 100, 1);
    p->hostControl = 3;
    DspPatchManagerProxy proxy(rig.manager);
    proxy.ConnectParameterPlug(100, rig.sink->plugs[0]);
    EXPECT_EQ(p->getTargets().size(), 1u);
    EXPECT_TRUE(proxy.ConnectParameterByKey(3, rig.setter->plugs[0]));
    // Lookups are not forwarded: the outer manager does own a parameter with handle 100, yet the
    // proxy reports none. Its current program is its own fixed answer too.
    EXPECT_EQ(proxy.findParameter(100), nullptr);
    EXPECT_EQ(proxy.getCurrentProgram(), 0);
    DspParameterDescription d;
    EXPECT_NE(proxy.CreateParameter(d), nullptr);
    // The parameter made through the proxy belongs to the outer manager: the one from make plus
    // this one gives two.
    EXPECT_EQ(rig.manager->getParameters().size(), 2u);
}

} // namespace
