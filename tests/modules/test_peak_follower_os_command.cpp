// "Peak Follower": attack and decay one millisecond per volt, magnitude of
// negative inputs, streaming times, bad samples and bad times. "OS Command":
// the trigger thresholds, one start per rise, the 16 starts a GUI tick can
// take at most, and commands that start nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "modules/synth_fixture.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/modules/synth/ug_peak_det.h"
#include "qx_vst/modules/synth/ug_system_command.h"
#include "qx_vst/platform/process/command_hand_off.h"

using namespace qx;
using namespace qx::test;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
constexpr float kRate = 44100.0f;

struct FollowerRig
{
    SynthGraph g{kRate};
    ug_peak_det* m;
    Tap* out;
    FollowerRig(const std::vector<float>& in, float attackVolts = 8.0f, float decayVolts = 7.0f)
    {
        m = static_cast<ug_peak_det*>(g.make(L"Peak Follower"));
        g.player(m, ug_peak_det::PN_SIGNAL_IN, in);
        g.constant(m, ug_peak_det::PN_ATTACK, attackVolts * 0.1f);
        g.constant(m, ug_peak_det::PN_DECAY, decayVolts * 0.1f);
        out = g.tap(m, ug_peak_det::PN_SIGNAL_OUT);
        g.start();
    }
};

std::vector<float> Step(float level, int32_t on, int32_t total)
{
    std::vector<float> v((size_t)total, 0.0f);
    std::fill(v.begin(), v.begin() + on, level);
    return v;
}

} // namespace

TEST(PeakFollower, AttackAndDecayOneMillisecondPerVolt)
{
    // 5 V for 0.1 s, then silence; also a -5 V step, followed by its magnitude.
    for (float level : {0.5f, -0.5f})
    {
        const int32_t on = 4410;
        FollowerRig rig(Step(level, on, 8820));
        rig.g.run(8820);
        const std::vector<float>& y = rig.out->heard;
        ASSERT_EQ(y.size(), 8820u);
        const size_t tau8 = (size_t)std::lround(0.008 * kRate); // 352.8 samples
        EXPECT_NEAR(y[tau8 - 1], 0.5f * (1.0f - std::exp(-1.0f)), 0.002f);
        EXPECT_NEAR(y[on - 1], 0.5f, 1e-4f);
        const size_t tau7 = (size_t)std::lround(0.007 * kRate);
        EXPECT_NEAR(y[on - 1 + tau7], 0.5f * std::exp(-1.0f), 0.002f);
        EXPECT_LT(y.back(), 1e-5f);
        for (float v : y)
            ASSERT_GE(v, 0.0f);
    }
}

TEST(PeakFollower, StreamingTimesAreReadPerSample)
{
    // Attack swept from 1 V to 20 V while a tone plays: the follower must
    // match the rule applied sample by sample.
    const int32_t n = 4096;
    std::vector<float> in((size_t)n), attack((size_t)n), decay((size_t)n);
    for (int32_t i = 0; i < n; ++i)
    {
        in[(size_t)i] = 0.4f * (float)std::sin(0.05 * i);
        attack[(size_t)i] = 0.1f + 1.9f * (float)i / (float)n;
        decay[(size_t)i] = i % 1000 < 500 ? 0.7f : -1.0f; // negative: the 0.01 ms floor
    }
    SynthGraph g{kRate};
    auto* m = static_cast<ug_peak_det*>(g.make(L"Peak Follower"));
    g.player(m, ug_peak_det::PN_SIGNAL_IN, in);
    g.player(m, ug_peak_det::PN_ATTACK, attack);
    g.player(m, ug_peak_det::PN_DECAY, decay);
    Tap* out = g.tap(m, ug_peak_det::PN_SIGNAL_OUT);
    g.start();
    g.run(n);
    float l = 0.0f;
    for (int32_t i = 0; i < n; ++i)
    {
        const float a = std::fabs(in[(size_t)i]);
        const float t = l < a ? attack[(size_t)i] : decay[(size_t)i];
        const float c = std::exp(-100.0f / (kRate * std::max(t, 0.001f)));
        l = a + (l - a) * c;
        ASSERT_NEAR(out->heard[(size_t)i], l, 1e-5f) << i;
    }
}

TEST(PeakFollower, BadSamplesAndTimesStayBounded)
{
    // One NaN sample amid a tone: counted as 0, the level goes on following.
    std::vector<float> in(2000, 0.3f);
    in[500] = kNaN;
    in[600] = kInf;
    in[700] = -kInf;
    in[800] = 1e30f;
    in[900] = -1e30f;
    for (float t : {kNaN, -kInf, kInf, 0.0f, -5.0f, 1e30f})
    {
        SCOPED_TRACE(t);
        FollowerRig rig(in, t * 10.0f, t * 10.0f);
        rig.g.run(2000);
        for (float v : rig.out->heard)
            ASSERT_TRUE(std::isfinite(v));
    }
    // NaN times count as the 0.01 ms floor: the level is the input at once.
    FollowerRig fast(in, kNaN, kNaN);
    fast.g.run(2000);
    EXPECT_NEAR(fast.out->heard[400], 0.3f, 1e-6f);
    EXPECT_NEAR(fast.out->heard[1999], 0.3f, 1e-6f);
    EXPECT_EQ(ug_peak_det::Coefficient(kNaN, kRate), ug_peak_det::Coefficient(0.001f, kRate));
}

TEST(PeakFollower, NeverSleeps)
{
    FollowerRig rig(std::vector<float>(10, 0.0f));
    rig.g.run(44100);
    EXPECT_FALSE(rig.m->isIdle());
    ASSERT_FALSE(rig.out->states.empty());
    EXPECT_EQ(rig.out->states.front().second, ST_RUN);
}

namespace {

struct CommandRig
{
    std::unique_ptr<platform::CommandHandOff> ring = std::make_unique<platform::CommandHandOff>();
    SynthGraph g{kRate};
    ug_system_command* m;
    CommandRig(const std::wstring& command)
    {
        g.shell.commandStarts = ring.get();
        m = static_cast<ug_system_command*>(g.make(L"OS Command"));
        const std::u16string units = ToUtf16(command);
        m->AddPinDataEvent(0, ug_system_command::PN_COMMAND, DT_TEXT, units.data(), (int32_t)units.size() * 2);
    }
    std::vector<std::string> drain()
    {
        std::vector<std::string> got;
        ring->Drain([&](const char* t, uint32_t n) { got.emplace_back(t, n); });
        return got;
    }
};

} // namespace

TEST(OsCommand, RisesAboveAThirdFireOnceUntilBelowASixth)
{
    struct Case
    {
        const char* name;
        std::vector<float> volts; // each held 100 samples
        int32_t starts;
    };
    const Case cases[] = {
        {"2.5 V never", {0, 2.5f, 0, 2.5f}, 0},
        {"3.4 V once", {0, 3.4f, 3.4f, 3.4f}, 1},
        {"2 V and 4 V between the thresholds", {0, 4, 2, 4, 2, 4, 2}, 1},
        {"again after 1.6 V", {0, 4, 1.6f, 4, 1.6f, 4}, 3},
        {"3.33 V is not above", {0, 3.3333f, 0}, 0},
        {"high at the start fires", {5, 5}, 1},
        {"NaN changes nothing", {0, kNaN, 0, 4, kNaN, 4}, 1},
        {"+inf, -inf, 1e30", {kInf, -kInf, 1e30f, -1e30f, 1e30f}, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CommandRig rig(L"touch fired");
        std::vector<float> samples;
        for (float v : c.volts)
            samples.insert(samples.end(), 100, v * 0.1f);
        rig.g.player(rig.m, ug_system_command::PN_TRIGGER, samples);
        rig.g.start();
        rig.g.run((int32_t)samples.size());
        const std::vector<std::string> got = rig.drain();
        EXPECT_EQ((int32_t)got.size(), c.starts);
        for (const std::string& s : got)
            EXPECT_EQ(s, "touch fired");
    }
}

TEST(OsCommand, SettledTriggerIsTestedOnceAndSleeps)
{
    CommandRig rig(L"touch fired");
    TestSource* trigger = rig.g.constant(rig.m, ug_system_command::PN_TRIGGER, 0.5f);
    rig.g.start();
    rig.g.run(8192);
    EXPECT_EQ(rig.m->rises, 1);
    EXPECT_EQ(rig.drain().size(), 1u);
    EXPECT_TRUE(rig.m->isIdle());
    set(trigger, 0.0f);
    rig.g.run(256);
    set(trigger, 0.4f);
    rig.g.run(256);
    EXPECT_EQ(rig.drain().size(), 1u);
    set(trigger, 0.2f); // between the thresholds: still high
    rig.g.run(256);
    set(trigger, 0.4f);
    rig.g.run(256);
    EXPECT_EQ(rig.drain().size(), 0u);
}

TEST(OsCommand, AKilohertzTriggerRecordsNoMoreThanTheRingTakes)
{
    CommandRig rig(L"touch fired");
    std::vector<float> samples(44100);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (i % 44) < 22 ? 0.5f : 0.0f; // about 1 kHz
    rig.g.player(rig.m, ug_system_command::PN_TRIGGER, samples);
    rig.g.start();
    rig.g.run(44100);
    EXPECT_GE(rig.m->rises, 1000);
    // No GUI tick in between: 16 wait, the rest were dropped.
    EXPECT_EQ(rig.m->recorded, 16);
    EXPECT_EQ(rig.drain().size(), 16u);
}

TEST(OsCommand, EmptyBlankOrHugeCommandsRecordNothing)
{
    for (const std::wstring& command : {std::wstring(), std::wstring(L"  \t "), std::wstring(10000, L'a')})
    {
        CommandRig rig(command);
        rig.g.player(rig.m, ug_system_command::PN_TRIGGER, std::vector<float>(300, 0.5f));
        rig.g.start();
        rig.g.run(300);
        EXPECT_EQ(rig.m->rises, 1);
        EXPECT_EQ(rig.drain().size(), 0u);
    }
    // A command changed while the trigger is high starts at the next rise.
    CommandRig rig(L"");
    std::vector<float> samples(600, 0.5f);
    std::fill(samples.begin() + 300, samples.begin() + 400, 0.0f);
    rig.g.player(rig.m, ug_system_command::PN_TRIGGER, samples);
    rig.g.start();
    rig.g.run(200);
    const std::u16string units = ToUtf16(L"echo \u00e9t\u00e9");
    rig.m->AddPinDataEvent(rig.g.master.getSampleClock(), ug_system_command::PN_COMMAND, DT_TEXT,
                           units.data(), (int32_t)units.size() * 2);
    rig.g.run(400);
    const std::vector<std::string> got = rig.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "echo \xc3\xa9t\xc3\xa9"); // UTF-8
}
