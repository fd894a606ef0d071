// The automator output: parameter changes out as controllers, RPN/NRPN data
// entry, SysEx from a pattern, bend, pressure, notes and program changes.
#include <gtest/gtest.h>

#include <vector>

#include "modules/patch_automation_rig.h"
#include "support/counting_allocator.h"

using namespace qx;
using namespace qx::test;

namespace {

using Bytes = std::vector<uint8_t>;
using Messages = std::vector<Bytes>;

TEST(AutomatorOutput, RpnSendsItsAddressOnceThenOnlyData)
{
    AutomationRig rig;
    dsp_patch_parameter_base* rpn = rig.param(0x03000001);
    // The number is 2 * 128 + 5 = 261, sent as high half 2 on controller 99 and low half 5 on 98.
    dsp_patch_parameter_base* nrpn = rig.param(0x04000000 | (2 << 7 | 5));
    rig.start();
    // 0.5 * 16383 = 8191.5 rounds to 8192, which is 64 * 128 + 0. 0.75 gives 12287, which is 95 *
    // 128 + 127.
    rpn->setValueNormalised(0.5f);  // 8192
    rpn->setValueNormalised(0.75f); // 12287
    nrpn->setValueNormalised(1.0f);
    rpn->setValueNormalised(0.0f);
    rig.run();
    // The second RPN value goes out as data only. Using the NRPN changes the selection at the
    // receiver, so the return to the RPN has to send 101 and 100 again before its data.
    EXPECT_EQ(rig.sink->all(), (Messages{{0xB0, 101, 0},
                                         {0xB0, 100, 1},
                                         {0xB0, 6, 64},
                                         {0xB0, 38, 0},
                                         {0xB0, 6, 95},
                                         {0xB0, 38, 127},
                                         {0xB0, 99, 2},
                                         {0xB0, 98, 5},
                                         {0xB0, 6, 127},
                                         {0xB0, 38, 127},
                                         {0xB0, 101, 0},
                                         {0xB0, 100, 1},
                                         {0xB0, 6, 0},
                                         {0xB0, 38, 0}}));
}

TEST(AutomatorOutput, ControllersRoundToSevenBitsAndSkipRepeats)
{
    AutomationRig rig;
    dsp_patch_parameter_base* cc = rig.param(0x02000007);
    dsp_patch_parameter_base* cc6 = rig.param(0x02000006);
    rig.start();
    // 0.5 * 127 = 63.5 and 0.502 * 127 = 63.75 both round to 64. Repeats are judged by the rounded
    // value, not by the float.
    cc->setValueNormalised(0.5f);   // 64
    cc->setValueNormalised(0.502f); // 64 again: nothing
    cc->setValueNormalised(1.0f);
    cc6->setValueNormalised(1.0f); // controller 6 also gets its LSB
    rig.run();
    EXPECT_EQ(rig.sink->all(), (Messages{{0xB0, 7, 64}, {0xB0, 7, 127}, {0xB0, 6, 127}, {0xB0, 38, 0}}));
}

TEST(AutomatorOutput, ChannelOfThePairAndProgramChangesOnChannelOne)
{
    struct Case
    {
        int32_t channel;
        uint8_t status;
    };
    // Channel -1 sends on the same status as channel 0. The others go into the low nibble, as 9
    // does in 0xB9, while the program change keeps 0xC0 in every row.
    for (const Case c : {Case{-1, 0xB0}, Case{0, 0xB0}, Case{9, 0xB9}, Case{15, 0xBF}})
    {
        AutomationRig rig;
        rig.manager->setMidiChannel(c.channel);
        dsp_patch_parameter_base* cc = rig.param(0x02000001);
        rig.start();
        cc->setValueNormalised(1.0f);
        rig.output->SendProgramChange(5);
        rig.run();
        EXPECT_EQ(rig.sink->all(), (Messages{{c.status, 1, 127}, {0xC0, 5, 0}})) << c.channel;
    }
}

TEST(AutomatorOutput, SysexPatternsByteForByte)
{
    struct Case
    {
        const wchar_t* pattern;
        float value;
        Bytes out;
    };
    // SS is a checksum over the bytes after 0x12: 0x40 + 0x01 + 0x30 + 0x7F = 240, which is 112
    // modulo 128, and 128 - 112 = 16 = 0x10. In the lower case row, 0 pairs with F to give 0x0F
    // and the 7 left over is dropped. Unknown letters such as xx yield no byte.
    const Case cases[] = {
        {L"F0 41 10 42 12 40 01 30 vv SS F7",
         1.0f,
         {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x7F, 0x10, 0xF7}},
        // 14-bit halves: 0.5 is 8192, MSB 0x40, LSB 0; the channel nibble.
        {L"F0 7D mm LL MM F7", 0.5f, {0xF0, 0x7D, 0x00, 0x00, 0x40, 0xF7}},
        // Lower case is not hex: "f" is skipped and the nibbles pair up differently.
        {L"f0 F7", 0.2f, {0x0F}},
        {L"F0 xx F7", 0.2f, {0xF0, 0xF7}},
    };
    for (const Case& c : cases)
    {
        AutomationRig rig;
        dsp_patch_parameter_base* p = rig.param(0x05000000);
        p->sysexPattern = c.pattern;
        rig.start();
        p->setValueNormalised(c.value);
        rig.run();
        ASSERT_EQ(rig.sink->got.size(), 1u);
        EXPECT_EQ(rig.sink->got[0].vec(), c.out);
    }

    // Longer than 64 bytes: cut at 64 (its value letters past the cut never
    // count); the same value twice goes out once.
    AutomationRig rig;
    rig.start();
    std::wstring longPattern;
    for (int i = 0; i < 70; ++i)
        longPattern += L"12 ";
    longPattern += L"vv";
    // The cell holds the value last sent, and INT_MAX means nothing was sent yet. The caller keeps
    // it between calls, which is how repeats are found.
    int32_t cell = INT_MAX;
    rig.output->SendParameterMidi(0.3f, 0, 0x05000000, longPattern, false, cell);
    // 0.3 * 127 = 38.1 gives 38. This call must still send although the one before had the same
    // value, because the cut pattern had no value letters left. The third call finds 38 in the
    // cell and stays silent.
    rig.output->SendParameterMidi(0.3f, 0, 0x05000000, L"F0 vv F7", false, cell);
    rig.output->SendParameterMidi(0.3f, 0, 0x05000000, L"F0 vv F7", false, cell);
    rig.run();
    ASSERT_EQ(rig.sink->got.size(), 2u);
    EXPECT_EQ(rig.sink->got[0].size, 64);
    EXPECT_EQ(rig.sink->got[1].vec(), (Bytes{0xF0, 38, 0xF7}));
}

TEST(AutomatorOutput, BendPressureAndNotes)
{
    AutomationRig rig;
    rig.manager->setMidiChannel(2);
    rig.start();
    ug_patch_automator_out* o = rig.output;
    // One cell for each kind of value, so a repeat in one can't silence another. The gate's on and
    // off share a cell, as they are two values of the same parameter.
    int32_t cells[8];
    std::fill(std::begin(cells), std::end(cells), INT_MAX);
    o->SendParameterMidi(0.5f, 0, 0x06000000, L"", false, cells[0]); // 8192
    o->SendParameterMidi(0.5f, 0, 0x06000000, L"", false, cells[0]); // repeat
    o->SendParameterMidi(1.0f, 0, 0x07000000, L"", false, cells[1]);
    o->SendParameterMidi(0.5f, 9, 0x17000009, L"", false, cells[2]);
    // Pitch and velocity send nothing themselves but must come before the gate. The pitch of 60 /
    // 127 given for 3 is why the gate for 3 goes out as note 60, and the velocity is stored under
    // that 60.
    o->SendParameterMidi(60.0f / 127.0f, 3, 0x13000003, L"", false, cells[3]);
    o->SendParameterMidi(1.0f, 60, 0x1500003C, L"", false, cells[4]);
    o->SendParameterMidi(1.0f, 3, 0x14000003, L"", false, cells[5]);
    o->SendParameterMidi(0.0f, 3, 0x14000003, L"", false, cells[5]); // off velocity: 0.5
    o->SendParameterMidi(1.0f, 0, 0x08000000, L"", false, cells[6]); // tempo: no MIDI form
    o->SendParameterMidi(1.0f, 0, 0x18000000, L"", false, cells[7]); // trigger: none either
    rig.run();
    // Ten calls leave five messages. The bend of 8192 is sent low half first as 0, 64, and the
    // default off velocity of 0.5 rounds to 64.
    EXPECT_EQ(rig.sink->all(),
              (Messages{{0xE2, 0, 64}, {0xD2, 127, 0}, {0xA2, 9, 64}, {0x92, 60, 127}, {0x82, 60, 64}}));
}

TEST(AutomatorOutput, ProgramSwitchSendsParametersOnlyWithSendAll)
{
    for (bool sendAll : {false, true})
    {
        AutomationRig rig;
        dsp_patch_parameter_base* differs = rig.param(0x02000010);
        dsp_patch_parameter_base* same = rig.param(0x02000011);
        const float a = 0.0f, b = 1.0f;
        // The third argument is the program: this parameter goes from 0 to 1 between programs 0
        // and 1, while the other one holds 1 in both.
        differs->setStoreValue(&a, 4, 0, 0);
        differs->setStoreValue(&b, 4, 1, 0);
        same->setStoreValue(&b, 4, 0, 0);
        same->setStoreValue(&b, 4, 1, 0);
        rig.automator->sendAll = sendAll;
        rig.start();
        rig.run();
        // Start-up may already have sent something, above all with sendAll set, so only the
        // traffic of the switch is kept.
        rig.sink->got.clear();
        rig.manager->SetProgram(1);
        rig.run();
        Messages want{{0xC0, 1, 0}};
        // Even with sendAll the unchanged parameter stays out, as its 127 equals what went out
        // before.
        if (sendAll)
            want.push_back({0xB0, 0x10, 127});
        EXPECT_EQ(rig.sink->all(), want) << sendAll;
    }
}

TEST(AutomatorOutput, SendAllAtOpenAppliesTheProgram)
{
    AutomationRig rig;
    dsp_patch_parameter_base* cc = rig.param(0x02000005);
    const float v = 1.0f;
    // The value is stored for program 0, the one in use at opening. The program change must leave
    // before the parameter values.
    cc->setStoreValue(&v, 4, 0, 0);
    rig.automator->sendAll = true;
    rig.start();
    rig.run();
    EXPECT_EQ(rig.sink->all(), (Messages{{0xC0, 0, 0}, {0xB0, 5, 127}}));
}

TEST(AutomatorOutput, NothingLeavesAnUnconnectedOrClosedOutput)
{
    AutomationRig rig;
    int32_t cell = INT_MAX;
    rig.output->SendParameterMidi(1.0f, 1, 0x02000001, L"", false, cell); // not open yet
    // A call that sends nothing must leave the cell alone. Otherwise the value would count as sent
    // and be skipped as a repeat once the output can send.
    EXPECT_EQ(cell, INT_MAX);
    rig.start();
    // Cutting the sink's input leaves the open output without a receiver, the second reason to
    // send nothing.
    rig.sink->plugs[0]->DeleteConnections();
    rig.output->SendParameterMidi(1.0f, 1, 0x02000001, L"", false, cell);
    EXPECT_EQ(cell, INT_MAX);
}

TEST(AutomatorOutput, SteadyStateSendsAllocateNothing)
{
    AutomationRig rig;
    dsp_patch_parameter_base* rpn = rig.param(0x03000002);
    dsp_patch_parameter_base* sx = rig.param(0x05000000);
    sx->sysexPattern = L"F0 41 10 42 12 40 01 30 vv SS F7";
    rig.start();
    // Both sweeps once, so the event pools hold as many events as a sweep
    // has in flight (the first value of the first sweep changes nothing).
    for (int i = 0; i < 64; ++i)
    {
        rpn->setValueNormalised(1.0f - (float)i / 64.0f);
        sx->setValueNormalised(1.0f - (float)i / 64.0f);
    }
    rig.run();
    for (int i = 0; i < 64; ++i)
    {
        rpn->setValueNormalised((float)i / 64.0f);
        sx->setValueNormalised((float)i / 64.0f);
    }
    rig.run();
    rig.sink->got.clear();
    // The counter starts after the warm-up and covers both the sends and their delivery in run().
    AllocationCounter c;
    for (int i = 0; i < 64; ++i)
    {
        // A step of 1 / 64 is nearly two 7-bit steps, so every value differs from the one before
        // and none of the sends is skipped as a repeat.
        rpn->setValueNormalised(1.0f - (float)i / 64.0f);
        sx->setValueNormalised(1.0f - (float)i / 64.0f);
    }
    rig.run();
    EXPECT_EQ(c.count(), 0);
}

} // namespace
