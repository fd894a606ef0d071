// The patch automator: MIDI decoding into automation values, data entry,
// learn, program changes, tuning, host transport and the queue service tick.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/patch_automation_rig.h"
#include "support/counting_allocator.h"

using namespace qx;
using namespace qx::test;

namespace {

// An id carries the kind of value in its top byte and the key, controller or parameter number in
// the low bits, so the tests build one with OR: kCC | 7 is 0x02000007. Bend, pressure, tempo,
// transport and SysEx are used here with the low bits at zero.
constexpr int32_t kGate = 0x14000000, kPitch = 0x13000000, kVelOn = 0x15000000, kVelOff = 0x16000000,
                  kAfter = 0x17000000, kCC = 0x02000000, kRPN = 0x03000000, kNRPN = 0x04000000,
                  kSysex = 0x05000000, kBend = 0x06000000, kPressure = 0x07000000, kBpm = 0x08000000,
                  kPlaying = 0x09000000, kSongPos = 0x0A000000;

// An expected entry holds only id and value. Time stamps and the raw flag of a logged entry are
// checked separately by the tests that depend on them.
struct Out
{
    int32_t id;
    float v;
};

// Order matters: entry i is compared with entry i. The size check must come first and be fatal,
// because the loop indexes log by the length of want. It only leaves this helper, so the calling
// test goes on. The tolerance of 1e-6 is far below one 14-bit step (about 6.1e-5), so neighbouring
// values can't pass for each other.
void ExpectLog(const std::vector<Logged>& log, const std::vector<Out>& want, const char* what)
{
    ASSERT_EQ(log.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i)
    {
        EXPECT_EQ(log[i].id, want[i].id) << what << " #" << i;
        EXPECT_NEAR(log[i].v, want[i].v, 1e-6) << what << " #" << i;
    }
}

TEST(PatchAutomatorDecode, StatusBytesAndControllersBecomeAutomationValues)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> in;
        std::vector<Out> out;
    };
    const float k127 = 1.0f / 127.0f;
    // Pitch is volts times 0.1: key 60 gives 60 / 12 - 0.75 = 4.25 V, hence 0.425. Bend bytes come
    // low half first, so 0, 64 is 64 * 128 = 8192 out of 16383. A note-on logs gate, pitch,
    // velocity; a note-off logs its velocity before the gate falls. An empty list means the
    // message must leave no entry.
    const Case cases[] = {
        {"note-on",
         {0x90, 60, 100},
         {{kGate | 60, 1.0f}, {kPitch | 60, (60.0f / 12.0f - 0.75f) * 0.1f}, {kVelOn | 60, 100 * k127}}},
        {"note-on A4 is 5 V", {0x90, 69, 1}, {{kGate | 69, 1.0f}, {kPitch | 69, 0.5f}, {kVelOn | 69, k127}}},
        {"note-on velocity 0 is a note-off", {0x90, 60, 0}, {{kVelOff | 60, 0.0f}, {kGate | 60, 0.0f}}},
        {"note-off", {0x80, 61, 64}, {{kVelOff | 61, 64 * k127}, {kGate | 61, 0.0f}}},
        {"poly pressure", {0xA0, 62, 127}, {{kAfter | 62, 1.0f}}},
        {"controller", {0xB0, 7, 100}, {{kCC | 7, 100 * k127}}},
        {"bank select is a plain controller", {0xB0, 0, 5}, {{kCC | 0, 5 * k127}}},
        {"hold pedal", {0xB0, 64, 127}, {{0x2000040, 1.0f}}},
        {"channel pressure", {0xD0, 64}, {{kPressure, 64 * k127}}},
        {"bend centre", {0xE0, 0, 64}, {{kBend, 8192.0f / 16383.0f}}},
        {"bend top", {0xE0, 127, 127}, {{kBend, 1.0f}}},
        {"SysEx 0x41: the byte before checksum and end",
         {0xF0, 0x41, 0x10, 0x42, 0x12, 0x7F, 0x00, 0xF7},
         {{kSysex, 127.0f / 255.0f}}},
        {"SysEx of another maker", {0xF0, 0x43, 0x10, 0x42, 0x12, 0x7F, 0x00, 0xF7}, {}},
        {"clock", {0xF8}, {}},
        {"song position pointer", {0xF2, 1, 2}, {}},
        // bad input
        {"note cut after the key", {0x90, 60}, {}},
        {"status only", {0xB0}, {}},
        {"running status: data bytes without status", {60, 100}, {}},
        {"controller number above 127", {0xB0, 0x85, 10}, {}},
        {"value byte above 127", {0xB0, 7, 0x90}, {}},
        {"SysEx 0x41 shorter than its pattern", {0xF0, 0x41, 0xF7}, {}},
        {"SysEx 0x41 of four bytes", {0xF0, 0x41, 0x10, 0xF7}, {}},
        {"lone SysEx start", {0xF0}, {}},
        {"extended maker id cut", {0xF0, 0x00, 0x20}, {}},
        {"universal real-time cut", {0xF0, 0x7F, 0x7F}, {}},
        {"tuning message cut", {0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x05, 0x40}, {}},
    };
    for (const Case& c : cases)
    {
        // Each row gets a new rig, so no selection, held key or log entry of one message can
        // colour the next.
        AutomationRig rig;
        rig.start();
        rig.midi(10, c.in);
        rig.run();
        ExpectLog(rig.manager->log, c.out, c.what);
        // The stamp given to midi() must reach every value decoded from the message, also when one
        // note-on yields three.
        for (const Logged& l : rig.manager->log)
            EXPECT_EQ(l.t, 10) << c.what;
    }
}

TEST(PatchAutomatorDecode, ChannelComesFromThePatchManager)
{
    AutomationRig rig;
    // Channels count from zero: 2 matches status 0xB2. It is set before start(), and afterwards
    // both halves of the pair must report it.
    rig.manager->setMidiChannel(2);
    rig.start();
    EXPECT_EQ(rig.automator->midiChannel, 2);
    EXPECT_EQ(rig.output->getMidiChannel(), 2);
    rig.midi(0, {0xB3, 7, 1}); // channel 4: dropped
    rig.midi(1, {0xB2, 7, 2});
    rig.run();
    ExpectLog(rig.manager->log, {{kCC | 7, 2.0f / 127.0f}}, "channel 3 only");

    // "setc" to the container moves the pair.
    std::vector<uint8_t> payload(4);
    const int32_t ch = 5;
    std::memcpy(payload.data(), &ch, 4);
    // A small stream over a byte vector. canRead tells whether n more bytes remain and Read moves
    // the position on: with the four payload bytes, canRead(4) holds at the start and canRead(1)
    // no longer does after they are read.
    struct Bytes : my_input_stream
    {
        std::vector<uint8_t> b;
        size_t at = 0;
        void Read(void* d, int n) override
        {
            std::memcpy(d, b.data() + at, (size_t)n);
            at += (size_t)n;
        }
        bool canRead(int64_t n) override { return at + (size_t)n <= b.size(); }
    } s;
    s.b = payload;
    // The message goes to the container, not to the automator, so the three checks below show that
    // automator, output and manager end up on the same channel.
    rig.root->OnMessage(FourCC("setc"), s);
    EXPECT_EQ(rig.automator->midiChannel, 5);
    EXPECT_EQ(rig.output->getMidiChannel(), 5);
    EXPECT_EQ(rig.manager->getMidiChannel(), 5);
}

TEST(PatchAutomatorDataEntry, RpnAndNrpnSelectionAndFourteenBitValues)
{
    AutomationRig rig;
    dsp_patch_parameter_base* rpn0 = rig.param(kRPN | 0);
    // A parameter number is its high half times 128 plus its low half: 5 * 128 + 127 = 767. This
    // is the number in force after controller 99 alone has been sent.
    dsp_patch_parameter_base* nrpn = rig.param(kNRPN | (5 * 128 + 127));
    rig.start();
    auto cc = [&](int c, int v) { rig.midi(0, {0xB0, (uint8_t)c, (uint8_t)v}); };
    cc(101, 0);
    cc(100, 0);
    // Controller 6 sets the high seven bits and 38 the low seven: 2 * 128 = 256, then 256 + 0,
    // then 256 + 5 = 261. The middle one is logged although the value is unchanged.
    cc(6, 2);
    cc(38, 0);
    cc(38, 5);
    // NRPN MSB alone: the LSB half reads 127, and the RPN is no longer selected.
    cc(99, 5);
    cc(6, 1);
    // The low half 3 makes the number 5 * 128 + 3 = 643. That parameter has its own value,
    // starting from zero: controller 38 with 9 gives 9, not 128 + 9.
    cc(98, 3);
    cc(38, 9);
    // Back to RPN 0: its last value is remembered.
    cc(101, 0);
    cc(100, 0);
    // The high half 2 from the first round is still there and only the low half is replaced: 256 +
    // 1 = 257.
    cc(38, 1);
    rig.run();
    const float d = 1.0f / 16383.0f;
    // The selecting controllers 98 to 101 leave no entry of their own, so just the six data
    // messages show up.
    ExpectLog(rig.manager->log,
              {{kRPN | 0, 256 * d},
               {kRPN | 0, 256 * d},
               {kRPN | 0, 261 * d},
               {kNRPN | 767, 128 * d},
               {kNRPN | 643, 9 * d},
               {kRPN | 0, 257 * d}},
              "data entry");
    EXPECT_NEAR(rpn0->getValueNormalised(0), 257 * d, 1e-6);
    // The 9 sent to 643 must not have touched this one, which still holds 1 * 128.
    EXPECT_NEAR(nrpn->getValueNormalised(0), 128 * d, 1e-6);
}

TEST(PatchAutomatorDataEntry, WithNothingSelectedIsAFourteenBitController6)
{
    AutomationRig rig;
    dsp_patch_parameter_base* p = rig.param(kCC | 6);
    rig.start();
    rig.midi(0, {0xB0, 6, 3});
    rig.midi(0, {0xB0, 38, 7});
    rig.run();
    // 3 * 128 = 384, then 384 + 7 = 391. Controller 38 is folded into controller 6 and logs
    // nothing under its own number.
    ExpectLog(rig.manager->log, {{kCC | 6, 384 / 16383.0f}, {kCC | 6, 391 / 16383.0f}}, "cc 6/38");
    EXPECT_NEAR(p->getValueNormalised(0), 391 / 16383.0f, 1e-6);
}

TEST(PatchAutomatorControllers, AllNotesOffReleasesEveryKeyAfterItsOwnValue)
{
    for (int c : {120, 123})
    {
        AutomationRig rig;
        rig.start();
        rig.midi(0, {0xB0, (uint8_t)c, 0});
        rig.run();
        // The controller's own value comes first, then an off velocity of 64 and a zero gate for
        // each key from 0 to 127, 257 entries in all. No note was played before, so the release
        // doesn't depend on a key being down.
        std::vector<Out> want{{kCC | c, 0.0f}};
        for (int k = 0; k < 128; ++k)
        {
            want.push_back({kVelOff | k, 64.0f / 127.0f});
            want.push_back({kGate | k, 0.0f});
        }
        ExpectLog(rig.manager->log, want, "all notes off");
    }
}

TEST(PatchAutomatorControllers, ParametersMoveThroughTheRealManager)
{
    AutomationRig rig;
    dsp_patch_parameter_base* cc = rig.param(kCC | 74);
    dsp_patch_parameter_base* bend = rig.param(kBend);
    dsp_patch_parameter_base* sysex = rig.param(kSysex);
    // The gate is read by key further down: key 40 must rise while key 41 stays at zero.
    dsp_patch_parameter_base* gate = rig.param(kGate, true);
    rig.start();
    rig.midi(0, {0xB0, 74, 127});
    rig.midi(0, {0xE0, 0, 64});
    // The SysEx value byte is scaled by 255 and not by 127, so 0x40 gives 64 / 255, about 0.251.
    rig.midi(0, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0xF7});
    rig.midi(0, {0x90, 40, 90});
    rig.run();
    EXPECT_FLOAT_EQ(cc->getValueNormalised(0), 1.0f);
    // 8192 / 16383 is slightly above one half, since 14 bits have no exact middle.
    EXPECT_NEAR(bend->getValueNormalised(0), 0.50003f, 1e-5);
    EXPECT_NEAR(sysex->getValueNormalised(0), 64.0f / 255.0f, 1e-6);
    EXPECT_FLOAT_EQ(gate->getValueNormalised(40), 1.0f);
    EXPECT_FLOAT_EQ(gate->getValueNormalised(41), 0.0f);
}

TEST(PatchAutomatorControllers, LearnTakesTheNextControllerReceived)
{
    AutomationRig rig;
    dsp_patch_parameter_base* p = rig.param(kAutomationNone);
    // The parameter starts without an automation id and is then set to learn. The first controller
    // to arrive, 21, fixes the id; had 22 been taken as well, the id or the final value would
    // differ.
    p->setAutomation(kAutomationLearn);
    rig.start();
    rig.midi(0, {0xB0, 21, 10});
    rig.midi(5, {0xB0, 22, 100}); // not learnt: only the first
    rig.midi(9, {0xB0, 21, 127});
    rig.run();
    EXPECT_EQ(p->automationId, kCC | 21);
    EXPECT_FLOAT_EQ(p->getValueNormalised(0), 1.0f);
}

TEST(PatchAutomatorPrograms, ProgramChangesBelowTheCountSwitchAndGoOut)
{
    AutomationRig rig;
    // With 16 programs, 0 to 15 are valid. Program 20 must be dropped without a trace, so all
    // three checks below expect the 3 alone.
    rig.shell.programs = 16;
    rig.start();
    rig.midi(0, {0xC0, 20});
    rig.midi(1, {0xC0, 3});
    rig.run();
    EXPECT_EQ(rig.manager->programs, std::vector<int32_t>{3});
    EXPECT_EQ(rig.manager->getCurrentProgram(), 3);
    EXPECT_EQ(rig.shell.current, std::vector<int32_t>{3});
    // The switch goes out as a program change, always on channel 1.
    rig.run();
    ASSERT_EQ(rig.sink->got.size(), 1u);
    // The message arrives as three bytes with a zero at the end, although a program change carries
    // one data byte.
    EXPECT_EQ(rig.sink->got[0].vec(), (std::vector<uint8_t>{0xC0, 3, 0}));
}

TEST(PatchAutomatorTuning, RetunedKeysResendTheirPitchAndNotesUseIt)
{
    AutomationRig rig;
    rig.start();
    // Single-note change: key 69 to 70 semitones.
    rig.midi(0, {0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, 69, 70, 0, 0, 0xF7});
    rig.midi(1, {0x90, 69, 127});
    rig.run();
    const float p70 = (70.0f / 12.0f - 0.75f) * 0.1f;
    ASSERT_GE(rig.manager->log.size(), 4u);
    // Entry 0 is the pitch sent again by the retuning itself. The note-on then adds gate, pitch
    // and velocity, which puts its pitch at entry 2.
    EXPECT_EQ(rig.manager->log[0].id, kPitch | 69);
    EXPECT_NEAR(rig.manager->log[0].v, p70, 1e-6);
    EXPECT_EQ(rig.manager->log[2].id, kPitch | 69);
    EXPECT_NEAR(rig.manager->log[2].v, p70, 1e-6);
}

TEST(PatchAutomatorTuning, KeyBasedReleaseLetsTheKeyGo)
{
    AutomationRig rig;
    rig.start();
    // The key is marked as held directly, with no note-on, so the test covers the release alone.
    // In the message below, 60 is the key and 0x78, 0 is controller 120 with value 0.
    rig.root->held[60] = 1;
    rig.midi(0, {0xF0, 0x7F, 0x7F, 0x0A, 0x01, 0x00, 60, 0x78, 0x00, 0xF7});
    rig.run();
    EXPECT_EQ(rig.root->held[60], 0);
}

// Fields not set here are zero. ppqPos counts quarter notes, so a sixteenth is 0.25.
vst2::VstTimeInfo Time(double tempo, double ppq, bool playing)
{
    vst2::VstTimeInfo t{};
    t.tempo = tempo;
    t.ppqPos = ppq;
    t.flags = playing ? vst2::kVstTransportPlaying : 0;
    return t;
}

// Keeps the order of the entries and returns a copy, which must be fetched again after the rig has
// run on.
std::vector<Logged> Only(const std::vector<Logged>& log, int32_t id)
{
    std::vector<Logged> v;
    for (const Logged& l : log)
        if (l.id == id)
            v.push_back(l);
    return v;
}

TEST(PatchAutomatorTransport, FirstCallWhileStoppedSendsTempoStateAndPosition)
{
    AutomationRig rig;
    rig.start();
    rig.automator->ListenToTransport();
    rig.automator->ListenToTransport(); // once only
    EXPECT_EQ(rig.shell.timeInfoRequests, 1);
    const vst2::VstTimeInfo t = Time(120.0, 0.0, false);
    rig.master.NotifyTransportListeners(&t);
    // This is a reference, so the later size check sees what further calls add.
    const std::vector<Logged>& log = rig.manager->log;
    ASSERT_EQ(log.size(), 3u);
    // Tempo is passed as plain BPM, marked raw, while the playing state is an ordinary value.
    EXPECT_TRUE(log[0].raw);
    EXPECT_EQ(log[0].id, kBpm);
    EXPECT_FLOAT_EQ(log[0].v, 120.0f);
    EXPECT_EQ(log[1].id, kPlaying);
    EXPECT_FALSE(log[1].raw);
    EXPECT_FLOAT_EQ(log[1].v, 0.0f);
    EXPECT_EQ(log[2].id, kSongPos);
    EXPECT_FLOAT_EQ(log[2].v, 0.0f);

    // Unchanged: nothing more. A tempo single precision cannot hold: every block.
    rig.master.NotifyTransportListeners(&t);
    EXPECT_EQ(log.size(), 3u);
    const vst2::VstTimeInfo odd = Time(120.3, 0.0, false);
    rig.master.NotifyTransportListeners(&odd);
    rig.master.NotifyTransportListeners(&odd);
    // One entry from 120 and one from each of the two calls with 120.3.
    EXPECT_EQ(Only(log, kBpm).size(), 3u);
}

TEST(PatchAutomatorTransport, SongPositionIsStampedEverySixteenthAndFollowsJumps)
{
    AutomationRig rig(128, 48000.0f);
    dsp_patch_parameter_base* pos = rig.param(kSongPos);
    rig.start();
    rig.automator->ListenToTransport();
    const vst2::VstTimeInfo play = Time(120.0, 0.0, true);
    rig.master.NotifyTransportListeners(&play);
    // 160 runs of 125 samples cover 0 to 19999. Stamps fall at 0, 6000, 12000 and 18000; the next
    // one, at 24000, lies outside.
    for (int i = 0; i < 20000 / 125; ++i) // 125 divides 20000; 48 kHz / 120 BPM: 6000 per sixteenth
        rig.run(125);
    std::vector<Logged> p = Only(rig.manager->log, kSongPos);
    ASSERT_EQ(p.size(), 4u);
    for (size_t i = 0; i < p.size(); ++i)
    {
        EXPECT_EQ(p[i].t, (int64_t)(6000 * i));
        EXPECT_FLOAT_EQ(p[i].v, 0.25f * (float)i);
    }
    EXPECT_FLOAT_EQ(pos->getValueNormalised(0), 0.75f);

    // The host jumps to quarter 10: re-sent at once, then counted on from there.
    const vst2::VstTimeInfo jump = Time(120.0, 10.0, true);
    rig.master.NotifyTransportListeners(&jump);
    // Another 8000 samples end at 28000, so the jump's own entry at 20000 is followed by just one
    // more, at 26000.
    for (int i = 0; i < 8000 / 125; ++i)
        rig.run(125);
    p = Only(rig.manager->log, kSongPos);
    ASSERT_EQ(p.size(), 6u);
    EXPECT_EQ(p[4].t, 20000);
    EXPECT_FLOAT_EQ(p[4].v, 10.0f);
    EXPECT_EQ(p[5].t, 26000);
    EXPECT_FLOAT_EQ(p[5].v, 10.25f);

    // Stopping reports the state and the position, and counting stops.
    const vst2::VstTimeInfo stop = Time(120.0, 10.25, false);
    rig.master.NotifyTransportListeners(&stop);
    // Counted after the stop has sent its own position, so only entries made by continued counting
    // could change the number. The 12500 samples that follow would hold two sixteenths if it still
    // ran.
    const size_t n = Only(rig.manager->log, kSongPos).size();
    for (int i = 0; i < 100; ++i)
        rig.run(125);
    EXPECT_EQ(Only(rig.manager->log, kSongPos).size(), n);
    EXPECT_FLOAT_EQ(Only(rig.manager->log, kPlaying).back().v, 0.0f);
}

TEST(PatchAutomatorQueues, TopLevelTickPeriodFollowsRateAndBlockSize)
{
    struct Case
    {
        float rate;
        int32_t expected;
    };
    // The periods are whole blocks of 128 samples: 3, 1 and 7. The low rate shows that the period
    // doesn't fall below one block.
    for (const Case c : {Case{44100.0f, 384}, Case{12000.0f, 128}, Case{96000.0f, 896}})
    {
        AutomationRig rig(128, c.rate);
        ASSERT_EQ(rig.master.getBlockSize(), 128);
        rig.start();
        EXPECT_EQ(rig.automator->queueServicePeriod(), c.expected) << c.rate;
        // The extra sample lets the run reach the tick at exactly five periods, 1920 for a period
        // of 384. A tick at time 0 would make the count six.
        rig.run(c.expected * 5 + 1);
        EXPECT_EQ(rig.shell.services, 5) << c.rate;
    }
}

TEST(PatchAutomatorQueues, InnerContainersDoNotServiceTheQueues)
{
    AutomationRig rig;
    auto* inner = new ug_container();
    // The inner container is put together by hand: master first, then its place in the root, then
    // a patch manager, and the automator last.
    inner->master = &rig.master;
    rig.root->AddModule(inner);
    inner->setPatchManager(new DspPatchManager(inner));
    inner->CreatePatchAutomator();
    auto* a = dynamic_cast<ug_patch_automator*>(inner->getPatchAutomator());
    ASSERT_NE(a, nullptr);
    rig.start();
    rig.run(384 * 3 + 1);
    // A period of 0 stands for no queue service at all.
    EXPECT_EQ(a->queueServicePeriod(), 0);
    EXPECT_EQ(rig.shell.services, 3); // the top level's only
}

TEST(PatchAutomatorSteadyState, DecodingAllocatesNothing)
{
    AutomationRig rig;
    rig.param(kCC | 7);
    rig.param(kRPN | 3);
    rig.param(kGate, true);
    rig.start();
    auto burst = [&] {
        for (int i = 0; i < 20; ++i)
        {
            rig.midi(i, {0xB0, 7, (uint8_t)i});
            rig.midi(i, {0xB0, 101, 0});
            rig.midi(i, {0xB0, 100, 3});
            rig.midi(i, {0xB0, 6, (uint8_t)i});
            rig.midi(i, {0x90, 60, 100});
            rig.midi(i, {0x80, 60, 0});
        }
    };
    // Warm up the event pools, then count the decoding only.
    burst();
    rig.run();
    // clear() keeps the vector's capacity. The burst logged more entries than the counted part
    // will, so the log itself doesn't need to grow while allocations are counted.
    rig.manager->log.clear();
    // The vectors are built before the counter exists, as building them allocates. The other
    // messages are plain arrays on the stack.
    std::vector<std::vector<uint8_t>> msgs;
    for (int i = 0; i < 20; ++i)
        msgs.push_back({0xB0, 7, (uint8_t)i});
    {
        AllocationCounter c;
        for (int i = 0; i < 20; ++i)
        {
            rig.automator->OnMidiData(3, msgs[(size_t)i].data());
            // RPN 3 is still selected from the burst, so this takes the data entry path without
            // selecting again.
            const uint8_t d[3] = {0xB0, 38, (uint8_t)i};
            rig.automator->OnMidiData(3, d);
            const uint8_t n[3] = {0x90, 60, 100};
            rig.automator->OnMidiData(3, n);
        }
        rig.run();
        EXPECT_EQ(c.count(), 0);
    }
}

} // namespace
