// "Switch (1->Many)" and "Switch (Many->1)": routing by choice over the
// copies of their auto-duplicating pin, silence left on abandoned outputs,
// and the states they pass on.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "modules/synth_fixture.h"
#include "qx_vst/modules/control/ug_switch.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kBlock = 128;

// A ramp 1, 2, 3, ... so that every sample tells where it came from.
std::vector<float> Ramp(size_t n, float from = 1.0f)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = from + (float)i;
    return v;
}

struct OneToMany
{
    SynthGraph g{44100.0f, kBlock};
    ug_switch* m;
    std::vector<Tap*> outs;
    explicit OneToMany(int32_t outputs)
    {
        m = static_cast<ug_switch*>(g.make(L"Switch (1->Many)"));
        // The copies the document adds, one plug each.
        for (int32_t k = 0; k < outputs; ++k)
            m->AddPlug(DR_OUT, DT_FSAMPLE);
        m->CreateAudioBuffers();
        m->CreateAllPlugStorage();
        for (int32_t k = 0; k < outputs; ++k)
            outs.push_back(g.tap(m, ug_switch::PN_FIRST_OUTPUT + k));
    }
    void choose(int32_t c) { pinValue(m, ug_switch::PN_CHOICE, c); }
};

struct ManyToOne
{
    SynthGraph g{44100.0f, kBlock};
    ug_switch2* m;
    Tap* out;
    explicit ManyToOne(int32_t inputs)
    {
        m = static_cast<ug_switch2*>(g.make(L"Switch (Many->1)"));
        for (int32_t k = 0; k < inputs; ++k)
            m->AddPlug(DR_IN, DT_FSAMPLE);
        m->CreateAudioBuffers();
        m->CreateAllPlugStorage();
        out = g.tap(m, ug_switch2::PN_OUTPUT);
    }
    void choose(int32_t c) { pinValue(m, ug_switch2::PN_CHOICE, c); }
};

TEST(SwitchOneToMany, ChoiceIsClampedToTheOutputs)
{
    // Three outputs: below the first is the first, past the last the last.
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {-3, 0}, {-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 2}, {1000, 2}, {-32768, 0}, {32767, 2}};
    for (auto [choice, expected] : cases)
    {
        SCOPED_TRACE(choice);
        OneToMany s(3);
        s.g.player(s.m, ug_switch::PN_INPUT, Ramp(1024));
        s.choose(choice);
        s.g.start();
        s.g.run(512);
        EXPECT_EQ(s.m->currentOutput(), ug_switch::PN_FIRST_OUTPUT + expected);
        for (int32_t k = 0; k < 3; ++k)
        {
            const std::vector<float>& y = s.outs[(size_t)k]->heard;
            ASSERT_EQ(y.size(), 512u);
            for (size_t i = 0; i < y.size(); ++i)
                ASSERT_EQ(y[i], k == expected ? 1.0f + (float)i : 0.0f) << "output " << k << " at " << i;
            // The chosen output streams; the others say they are static.
            ASSERT_FALSE(s.outs[(size_t)k]->states.empty());
            EXPECT_EQ(s.outs[(size_t)k]->states.back().second, k == expected ? ST_RUN : ST_STATIC);
        }
    }
}

TEST(SwitchOneToMany, SwitchingWhileRunningLeavesOneBlockOfZerosOnTheOldOutput)
{
    OneToMany s(2);
    // Non-zero everywhere, so a sample left unwritten would show.
    s.g.player(s.m, ug_switch::PN_INPUT, Ramp(4096));
    s.choose(0);
    s.g.start();
    s.g.run(256);
    // Output 0's buffer holds input samples: only the silence clears them.
    s.m->AddPinDataEvent(300, ug_switch::PN_CHOICE, DT_ENUM, std::array<int32_t, 1>{1}.data(), 4);
    s.g.run(1024);
    const std::vector<float>& a = s.outs[0]->heard;
    const std::vector<float>& b = s.outs[1]->heard;
    for (size_t i = 0; i < 300; ++i)
    {
        ASSERT_EQ(a[i], 1.0f + (float)i) << i;
        ASSERT_EQ(b[i], 0.0f) << i;
    }
    for (size_t i = 300; i < a.size(); ++i)
    {
        ASSERT_EQ(a[i], 0.0f) << i;
        ASSERT_EQ(b[i], 1.0f + (float)i) << i;
    }
    EXPECT_EQ(s.outs[0]->states.back(), (std::pair<int64_t, int32_t>{300, ST_STATIC}));
    EXPECT_EQ(s.outs[1]->states.back(), (std::pair<int64_t, int32_t>{300, ST_RUN}));
    // Back again: output 1 is cut to zeros, output 0 carries the input at once.
    s.m->AddPinDataEvent(1300, ug_switch::PN_CHOICE, DT_ENUM, std::array<int32_t, 1>{0}.data(), 4);
    s.g.run(512);
    EXPECT_EQ(a[1299], 0.0f);
    EXPECT_EQ(a[1300], 1301.0f);
    EXPECT_EQ(b[1299], 1300.0f);
    EXPECT_EQ(b[1300], 0.0f);
    EXPECT_EQ(b.back(), 0.0f);
}

TEST(SwitchOneToMany, AStaticInputIsCopiedForOneBlockAndTheModuleSleeps)
{
    OneToMany s(2);
    TestSource* src = s.g.constant(s.m, ug_switch::PN_INPUT, 0.25f);
    s.choose(1);
    s.g.start();
    s.g.run(kBlock * 3);
    EXPECT_TRUE(s.m->sleeping);
    EXPECT_EQ(s.outs[1]->heard.back(), 0.25f);
    EXPECT_EQ(s.outs[0]->heard.back(), 0.0f);
    EXPECT_EQ(s.outs[1]->states.back().second, ST_STATIC);
    // A new static value wakes it for one block more; a new choice too.
    set(src, -0.5f);
    s.g.run(kBlock * 2);
    EXPECT_EQ(s.outs[1]->heard.back(), -0.5f);
    EXPECT_TRUE(s.m->sleeping);
    s.choose(0);
    s.g.run(kBlock * 3);
    EXPECT_EQ(s.outs[0]->heard.back(), -0.5f);
    EXPECT_EQ(s.outs[1]->heard.back(), 0.0f);
    EXPECT_EQ(s.outs[0]->states.back().second, ST_STATIC);
    EXPECT_TRUE(s.m->sleeping);
}

TEST(SwitchOneToMany, WithoutOutputsItIdles)
{
    OneToMany s(0);
    s.g.player(s.m, ug_switch::PN_INPUT, Ramp(64));
    s.choose(5);
    s.g.start();
    s.g.run(512);
    EXPECT_EQ(s.m->outputCount(), 0);
    EXPECT_EQ(s.m->currentOutput(), -1);
    EXPECT_TRUE(s.m->sleeping);
}

TEST(SwitchManyToOne, ChoiceIsClampedToTheInputs)
{
    const std::vector<std::pair<int32_t, int32_t>> cases = {{-3, 0}, {0, 0}, {1, 1},
                                                            {2, 2},  {3, 2}, {1000, 2}};
    for (auto [choice, expected] : cases)
    {
        SCOPED_TRACE(choice);
        ManyToOne s(3);
        for (int32_t k = 0; k < 3; ++k)
            s.g.player(s.m, ug_switch2::PN_FIRST_INPUT + k, Ramp(1024, 1000.0f * (float)(k + 1)));
        s.choose(choice);
        s.g.start();
        s.g.run(256);
        EXPECT_EQ(s.m->currentInput(), expected);
        const std::vector<float>& y = s.out->heard;
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_EQ(y[i], 1000.0f * (float)(expected + 1) + (float)i) << i;
        EXPECT_EQ(s.out->states.back().second, ST_RUN);
    }
}

TEST(SwitchManyToOne, WithoutInputsItGivesZerosAndStatic)
{
    ManyToOne s(0);
    s.choose(2);
    s.g.start();
    s.g.run(512);
    EXPECT_EQ(s.m->currentInput(), -1);
    ASSERT_EQ(s.out->heard.size(), 512u);
    for (float y : s.out->heard)
        ASSERT_EQ(y, 0.0f);
    ASSERT_FALSE(s.out->states.empty());
    EXPECT_EQ(s.out->states.back().second, ST_STATIC);
    EXPECT_TRUE(s.m->sleeping);
}

TEST(SwitchManyToOne, AnUnchosenInputsChangeChangesNothing)
{
    ManyToOne s(2);
    TestSource* chosen = s.g.constant(s.m, ug_switch2::PN_FIRST_INPUT, 0.5f);
    TestSource* other = s.g.constant(s.m, ug_switch2::PN_FIRST_INPUT + 1, 0.75f);
    (void)chosen;
    s.choose(0);
    s.g.start();
    s.g.run(kBlock * 3);
    ASSERT_TRUE(s.m->sleeping);
    const size_t states = s.out->states.size();
    // The other input starts streaming, then settles on a new value.
    other->running = true;
    other->Restart(s.g.master.getSampleClock());
    s.g.run(kBlock * 3);
    set(other, -1.0f);
    s.g.run(kBlock * 3);
    EXPECT_EQ(s.out->states.size(), states);
    for (size_t i = 0; i < s.out->heard.size(); ++i)
        ASSERT_EQ(s.out->heard[i], 0.5f) << i;
    EXPECT_TRUE(s.m->isIdle());
    // Chosen now: its value and state reach the output.
    s.choose(1);
    s.g.run(kBlock * 3);
    EXPECT_EQ(s.out->heard.back(), -1.0f);
    EXPECT_EQ(s.out->states.back().second, ST_STATIC);
    EXPECT_TRUE(s.m->sleeping);
}

} // namespace
