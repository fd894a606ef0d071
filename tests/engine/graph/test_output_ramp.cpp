// Output ramps: the values of step, linear and cubic ramps, the stream states
// they announce, and the extra block before the module may sleep.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "qx_vst/engine/graph/output_ramp.h"
#include "support/test_modules.h"

using namespace qx;
using namespace qx::test;

namespace {

// A module with one ramped output; a value on its float input is the new target.
class RampModule : public ug_base
{
public:
    OutputRamp ramp{OutputRamp::kLinear, 4};
    float* out = nullptr;
    float targetIn = 0.0f;

    ug_base* Create() override { return new RampModule(); }
    void CreateFixedPlugs() override
    {
        AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out);
        AddPlug(DR_IN, DT_FLOAT, &targetIn);
    }
    void open() override
    {
        ug_base::open();
        ramp.Attach(plugs[0]);
        setSubProcess<&RampModule::sub_process>();
    }
    void OnPlugStateChange(int64_t t, UPlug* p, int32_t) override
    {
        if (p != plugs[1])
            return;
        ramp.SetTarget(t, targetIn);
        setSubProcess<&RampModule::sub_process>();
    }
    void sub_process(int32_t o, int32_t n)
    {
        bool canSleep = true;
        ramp.Process(o, n, canSleep);
        if (canSleep)
            setIdle();
    }
};

struct StateEvent
{
    int64_t time;
    int32_t state;
    bool operator==(const StateEvent&) const = default;
};

std::vector<StateEvent> States(const Recorder& r)
{
    std::vector<StateEvent> v;
    for (const auto& h : r.handled)
        if (h.type == UET_EVENT_STREAMING_START || h.type == UET_EVENT_STREAMING_STOP)
            v.push_back({h.time, h.type == UET_EVENT_STREAMING_START ? ST_RUN : ST_STATIC});
    return v;
}

TEST(OutputRamp, RampValuesAndStatesThroughTheRunLoop)
{
    struct Case
    {
        const char* name;
        int32_t mode, length;
        std::vector<float> block; // the block in which the target 1.0 arrives at its start
        std::vector<StateEvent> states;
    };
    const Case cases[] = {
        {"linear", OutputRamp::kLinear, 4, {0.25f, 0.5f, 0.75f, 1, 1, 1, 1, 1}, {{16, ST_RUN}, {19, ST_STATIC}}},
        {"cubic",
         OutputRamp::kCubic,
         4,
         {0.15625f, 0.5f, 0.84375f, 1, 1, 1, 1, 1},
         {{16, ST_RUN}, {19, ST_STATIC}}},
        {"step", OutputRamp::kStep, 4, {1, 1, 1, 1, 1, 1, 1, 1}, {{16, ST_STATIC}}},
        {"length 0", OutputRamp::kCubic, 0, {1, 1, 1, 1, 1, 1, 1, 1}, {{16, ST_STATIC}}},
    };
    for (const Case& c : cases)
    {
        Scene scene(8);
        auto* m = scene.add<RampModule>(2);
        m->ramp = OutputRamp(c.mode, c.length);
        auto* rec = scene.add<Recorder>(1);
        ug_base::Connect(m->plugs[0], rec->plugs[4]);
        scene.start();
        scene.master.Run(16);
        // Attaching settles the output at 0 on its first sample.
        EXPECT_EQ(States(*rec), (std::vector<StateEvent>{{0, ST_STATIC}})) << c.name;
        rec->handled.clear();
        const float one = 1.0f;
        m->AddPinDataEvent(16, 1, DT_FLOAT, &one, 4);
        scene.master.Run(8);
        EXPECT_EQ(std::vector<float>(m->out, m->out + 8), c.block) << c.name;
        EXPECT_EQ(States(*rec), c.states) << c.name;
    }
}

TEST(OutputRamp, SettledOutputFillsOneMoreBlockThenTheModuleSleeps)
{
    Scene scene(8);
    auto* m = scene.add<RampModule>(1);
    scene.start();
    const float one = 1.0f;
    m->AddPinDataEvent(2, 1, DT_FLOAT, &one, 4); // ramp over samples 2..5
    const float nan = std::numeric_limits<float>::quiet_NaN();
    int written = 0;
    // Calls of 3 samples cut the 8-sample blocks into uneven slices.
    for (int64_t c = 0; c < 24; c += 3)
    {
        std::fill(m->out, m->out + 8, nan);
        scene.master.Run(3);
        for (int64_t t = c; t < c + 3; ++t)
        {
            const float v = m->out[t % 8];
            if (std::isnan(v))
                continue;
            if (t >= 6)
            {
                EXPECT_EQ(v, 1.0f) << "sample " << t;
                ++written;
            }
        }
    }
    // The ramp ends at sample 5; its slice [3, 6) is already done. Then 8 more.
    EXPECT_EQ(written, 8);
    EXPECT_TRUE(m->isIdle());
    EXPECT_TRUE(m->sleeping);
}

// Direct calls on a ramp bound to a plug of a module in an idle scene.
struct Bench
{
    Scene scene{8};
    RampModule* m;
    float* out;
    OutputRamp ramp{OutputRamp::kLinear, 8};
    Bench()
    {
        m = scene.add<RampModule>(1);
        out = m->plugs[0]->getBuffer(); // the module is never opened here
        ramp.Attach(m->plugs[0]);
        bool sleep = true;
        ramp.Process(0, 1, sleep); // the attach step
        Drain();
    }
    // Runs the countdown out.
    void Drain()
    {
        bool sleep = false;
        while (!sleep)
        {
            sleep = true;
            ramp.Process(0, 8, sleep);
        }
    }
    UPlug* plug() { return m->plugs[0]; }
};

TEST(OutputRamp, SameTargetWhileSettledSendsNothing)
{
    Bench b;
    const int64_t lastStatic = b.plug()->lastStaticTime;
    b.ramp.SetTarget(40, 0.0f);
    EXPECT_TRUE(b.ramp.isSettled());
    EXPECT_EQ(b.plug()->state, ST_STOP);
    EXPECT_EQ(b.plug()->lastStaticTime, lastStatic);
    bool sleep = true;
    std::fill(b.out, b.out + 8, 5.0f);
    b.ramp.Process(0, 8, sleep);
    EXPECT_TRUE(sleep);
    EXPECT_EQ(b.out[0], 5.0f) << "nothing written";
}

TEST(OutputRamp, NewTargetMidRampStartsFromThePresentValue)
{
    Bench b;
    b.ramp.SetTarget(0, 1.0f); // 0.125 per sample over 8
    EXPECT_EQ(b.plug()->state, ST_RUN);
    bool sleep = true;
    b.ramp.Process(0, 4, sleep);
    EXPECT_FALSE(sleep);
    EXPECT_EQ(b.out[3], 0.5f);
    b.ramp.SetTargetIn(4, 0.0f, 4);
    b.ramp.Process(4, 4, sleep);
    EXPECT_EQ(std::vector<float>(b.out + 4, b.out + 8), (std::vector<float>{0.375f, 0.25f, 0.125f, 0.0f}));
    EXPECT_TRUE(b.ramp.isSettled());
    EXPECT_EQ(b.plug()->lastStaticTime, 7);
}

TEST(OutputRamp, ResetCountdownRefillsOnlyWhileACountdownIsPending)
{
    Bench b;
    b.ramp.ResetCountdown(); // countdown over: stays over
    bool sleep = true;
    b.ramp.Process(0, 8, sleep);
    EXPECT_TRUE(sleep);

    b.ramp.SetTargetIn(0, 2.0f, 0);
    b.ramp.Process(0, 1, sleep); // settles; 8 samples of countdown follow
    b.ramp.Process(1, 5, sleep);
    b.ramp.ResetCountdown(); // 3 left: back to a full block
    int filled = 0;
    for (;;)
    {
        sleep = true;
        b.ramp.Process(0, 2, sleep);
        if (sleep)
            break;
        filled += 2;
    }
    EXPECT_EQ(filled, 8);
}

TEST(OutputRamp, UnknownModeLeavesTheOutputAlone)
{
    Bench b;
    b.ramp = OutputRamp(7, 4);
    b.ramp.Attach(b.plug()); // the attach step is a step whatever the mode
    bool sleep = true;
    b.ramp.Process(0, 1, sleep);
    EXPECT_TRUE(b.ramp.isSettled());
    b.ramp.SetTarget(1, 3.0f);
    EXPECT_TRUE(b.ramp.isSettled());
    EXPECT_EQ(b.ramp.getValue(), 0.0f);
    EXPECT_EQ(b.plug()->state, ST_STOP);
}

} // namespace
