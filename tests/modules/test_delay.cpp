// "Delay" and "Delay2": line length and delay in samples, feedback echoes,
// interpolation, the eight routines agreeing, draining to sleep, bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "modules/synth_fixture.h"
#include "qx_vst/modules/synth/ug_delay.h"
#include "support/counting_allocator.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct DelayRig
{
    SynthGraph g;
    ug_delay* delay;
    Tap* out;
    explicit DelayRig(const wchar_t* id = L"Delay", float rate = 44100.0f, const char* time = nullptr)
        : g(rate)
    {
        delay = static_cast<ug_delay*>(g.make(id));
        out = g.tap(delay, ug_delay::PN_OUT);
        if (time)
            delay->plugs[ug_delay::PN_TIME]->SetDefaultFromText(time);
    }
    void interpolate(bool on) { delay->plugs[ug_delay::PN_INTERPOLATE]->SetDefaultFromText(on ? "1" : "0"); }
    void start(int32_t samples = 0)
    {
        const InternalPin* pins = dynamic_cast<ug_delay2*>(delay) ? ug_delay2::kPins : ug_delay::kPins;
        g.defaults(delay, pins, ug_delay::PN_COUNT);
        g.start();
        g.run(samples);
    }
    const std::vector<float>& heard() const { return out->heard; }
    int32_t lastState() const { return out->states.empty() ? -1 : out->states.back().second; }
};

std::vector<float> Impulse(float height = 1.0f) { return {height, 0.0f}; }

// Index of the first sample that is not 0, -1 for none.
int64_t FirstSound(const std::vector<float>& s, size_t from = 0)
{
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] != 0.0f)
            return (int64_t)i;
    return -1;
}

bool AllFinite(const std::vector<float>& s, size_t& at)
{
    for (at = 0; at < s.size(); ++at)
        if (!std::isfinite(s[at]))
            return false;
    return true;
}

} // namespace

TEST(Delay, LineLengthFromTheDelayTimeIsBounded)
{
    struct Case
    {
        float rate, seconds;
        int32_t length;
    };
    const Case cases[] = {
        {44100, 0.25f, 11025}, {48000, 20.0f, 480000}, {44100, 10.0f, 441000}, {44100, 1e9f, 441000},
        {44100, kInf, 441000}, {44100, 0.0f, 1},       {44100, -5.0f, 1},      {44100, -kInf, 1},
        {44100, kNaN, 1},      {44100, 1e-6f, 1},      {44100, 1.0f, 44100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ug_delay::LineLength(c.rate, c.seconds), c.length) << c.seconds << " s at " << c.rate;
}

TEST(Delay, AnImpulseComesOutAfterTheDelayTheModulationGives)
{
    struct Case
    {
        const wchar_t* id;
        float rate;
        const char* time; // null: the pin's default
        float modulation; // NaN: the pin's default
        int64_t delay;
    };
    const Case cases[] = {
        {L"Delay", 44100, nullptr, kNaN, 11025},            // defaults, +5 V
        {L"Delay", 44100, nullptr, -0.5f, 1},               // -5 V
        {L"Delay", 44100, nullptr, 0.0f, 11025 + 1 - 5512}, // 0 V: the middle
        {L"Delay2", 44100, "0.5", 0.5f, 22050 + 1 - 11025}, // 5 V: L + 1 - L/2
        {L"Delay2", 44100, "0.5", 0.0f, 1},
        {L"Delay2", 44100, "0.5", 1.0f, 22050},
        {L"Delay2", 44100, "0.5", 3.0f, 22050}, // past the top: the whole line
        {L"Delay", 48000, "20", kNaN, 480000},
        {L"Delay", 44100, "0", kNaN, 1},
        {L"Delay", 44100, "-3", kNaN, 1},
        {L"Delay", 44100, "nan", kNaN, 1},
        {L"Delay", 44100, "1e9", -0.5f, 1}, // a 10 s line, read one sample back
        {L"Delay", 44100, "inf", -0.5f, 1},
        {L"Delay", 44100, "-inf", kNaN, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.time ? c.time : "default") + " s, modulation " +
                     std::to_string(c.modulation));
        DelayRig rig(c.id, c.rate, c.time);
        rig.g.player(rig.delay, ug_delay::PN_IN, Impulse());
        if (!std::isnan(c.modulation))
            rig.g.constant(rig.delay, ug_delay::PN_MODULATION, c.modulation);
        rig.start((int32_t)c.delay + 300);
        EXPECT_EQ(FirstSound(rig.heard()), c.delay);
        EXPECT_EQ(rig.heard()[(size_t)c.delay], 1.0f);
        EXPECT_EQ(FirstSound(rig.heard(), (size_t)c.delay + 1), -1) << "one echo only";
        EXPECT_LE(rig.delay->lineLength(), (int32_t)c.rate * 10);
    }
}

TEST(Delay, BadModulationReadsAsTheEndsOfItsRange)
{
    // NaN as the top of the range (the whole line), infinities and huge values
    // as the nearer end; streaming and static, with and without interpolation.
    struct Case
    {
        float modulation;
        int64_t delay;
    };
    const Case cases[] = {{kNaN, 441}, {kInf, 441}, {1e30f, 441}, {-kInf, 1}, {-1e30f, 1}};
    for (bool streaming : {false, true})
        for (bool interp : {false, true})
            for (const Case& c : cases)
            {
                SCOPED_TRACE(std::to_string(c.modulation) + (streaming ? " streaming" : " static") +
                             (interp ? " interpolated" : ""));
                DelayRig rig(L"Delay", 44100, "0.01");
                rig.interpolate(interp);
                rig.g.player(rig.delay, ug_delay::PN_IN, Impulse());
                if (streaming)
                    rig.g.player(rig.delay, ug_delay::PN_MODULATION, {c.modulation});
                else
                    rig.g.constant(rig.delay, ug_delay::PN_MODULATION, c.modulation);
                rig.start(1000);
                EXPECT_EQ(FirstSound(rig.heard()), c.delay);
                EXPECT_EQ(rig.heard()[(size_t)c.delay], 1.0f);
            }
}

TEST(Delay, FeedbackEchoesTakeThePreviousOutputSample)
{
    DelayRig rig(L"Delay", 44100, "0.01"); // L = D = 441
    rig.g.player(rig.delay, ug_delay::PN_IN, Impulse());
    rig.g.constant(rig.delay, ug_delay::PN_FEEDBACK, 0.5f); // 5 V
    rig.start(1400);
    const std::vector<float>& s = rig.heard();
    const int64_t d = 441;
    std::vector<std::pair<int64_t, float>> echoes;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] != 0.0f)
            echoes.push_back({(int64_t)i, s[i]});
    const std::vector<std::pair<int64_t, float>> expected = {{d, 1.0f}, {2 * d + 1, 0.5f}, {3 * d + 2, 0.25f}};
    EXPECT_EQ(echoes, expected);
}

TEST(Delay, InterpolationReadsBetweenNeighbouringSamples)
{
    // Delay2 with L = 100 and p = (1 - m) L = 10.25: a quarter of the way from
    // x[n - 91] towards x[n - 90]. A ramp input x[n] = n + 1 shows the fraction.
    DelayRig rig(L"Delay2", 44100, "0.00227");
    ASSERT_EQ(ug_delay::LineLength(44100, 0.00227f), 100);
    const float m = 0.8975f;
    const float p = (1.0f - m) * 100.0f;
    ASSERT_EQ(std::floor(p), 10.0f);
    ASSERT_NEAR(p - 10.0f, 0.25f, 1e-4f);
    rig.interpolate(true);
    std::vector<float> ramp(600);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float)(i + 1);
    rig.g.player(rig.delay, ug_delay::PN_IN, ramp);
    rig.g.constant(rig.delay, ug_delay::PN_MODULATION, m);
    rig.start(500);
    for (size_t n = 100; n < 500; n += 37)
        EXPECT_NEAR(rig.heard()[n], (float)(n + 1) - 91.0f + (p - 10.0f), 1e-3f) << n;

    // Off: the sample at n - 91.
    DelayRig plain(L"Delay2", 44100, "0.00227");
    plain.g.player(plain.delay, ug_delay::PN_IN, ramp);
    plain.g.constant(plain.delay, ug_delay::PN_MODULATION, m);
    plain.start(500);
    for (size_t n = 100; n < 500; n += 37)
        EXPECT_EQ(plain.heard()[n], (float)(n + 1) - 91.0f) << n;
}

TEST(Delay, EveryRoutineGivesTheSameSamples)
{
    // Modulation and feedback once static (read at the slice's first sample),
    // once streaming the same values; interpolation on and off.
    std::vector<float> input(3000);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (float)std::sin(0.01 * (double)i * (double)i / 100.0);
    for (bool interp : {false, true})
    {
        std::vector<std::vector<float>> results;
        for (int routine = 0; routine < 4; ++routine)
        {
            DelayRig rig(L"Delay", 44100, "0.01");
            rig.interpolate(interp);
            rig.g.player(rig.delay, ug_delay::PN_IN, input);
            if (routine & 1)
                rig.g.player(rig.delay, ug_delay::PN_MODULATION, {0.1234f});
            else
                rig.g.constant(rig.delay, ug_delay::PN_MODULATION, 0.1234f);
            if (routine & 2)
                rig.g.player(rig.delay, ug_delay::PN_FEEDBACK, {0.7f});
            else
                rig.g.constant(rig.delay, ug_delay::PN_FEEDBACK, 0.7f);
            rig.start(2500);
            results.push_back(rig.heard());
        }
        ASSERT_GT(FirstSound(results[0]), 0);
        for (int routine = 1; routine < 4; ++routine)
            EXPECT_EQ(results[(size_t)routine], results[0]) << "routine " << routine << " interp " << interp;
    }
}

TEST(Delay, GoesStaticOnlyAfterAWholeLineOfSilenceAndSleeps)
{
    // A burst, then the input static at 0; feedback 5 V keeps echoes coming.
    DelayRig rig(L"Delay", 44100, "0.01"); // L = 441
    TestSource* src = rig.g.add<TestSource>();
    src->value = 0.5f;
    ug_base::Connect(src->plugs[0], rig.delay->plugs[ug_delay::PN_IN]);
    rig.g.constant(rig.delay, ug_delay::PN_FEEDBACK, 0.5f);
    rig.start(200);
    set(src, 0.0f);
    rig.g.run(3000);
    EXPECT_EQ(rig.lastState(), ST_RUN) << "echoes are still coming";
    EXPECT_FALSE(rig.delay->isIdle());
    rig.g.run(150000);
    ASSERT_EQ(rig.lastState(), ST_STATIC);
    const int64_t staticAt = rig.out->states.back().first;
    int64_t lastSound = -1;
    for (size_t i = 0; i < rig.heard().size(); ++i)
        if (rig.heard()[i] != 0.0f)
            lastSound = (int64_t)i;
    ASSERT_GT(lastSound, 3000) << "the echoes ran for a while";
    EXPECT_GE(staticAt - (lastSound + 1), 441) << "a whole line of zeros first";
    EXPECT_LE(staticAt - (lastSound + 1), 441 + 128);
    EXPECT_TRUE(rig.delay->isIdle());
    EXPECT_FALSE(rig.delay->inRunList());

    // Sound again wakes it and plays through the line.
    set(src, 0.25f);
    rig.g.run(1000);
    EXPECT_EQ(rig.lastState(), ST_RUN);
    EXPECT_GT(FirstSound(rig.heard(), (size_t)staticAt + 500), 0);
}

TEST(Delay, AStaticNonZeroInputNeverDrains)
{
    DelayRig rig(L"Delay", 44100, "0.001");
    rig.g.constant(rig.delay, ug_delay::PN_IN, 0.3f);
    rig.start(20000);
    EXPECT_EQ(rig.lastState(), ST_RUN);
    EXPECT_EQ(rig.heard().back(), 0.3f);
}

TEST(Delay, AShortLineSleepsOnlyWithItsWholeOutputBufferSilent)
{
    // A one-sample line: the output buffer must hold zeros everywhere once
    // the module says static, though one sample of silence empties the line.
    DelayRig rig(L"Delay", 44100, "0");
    TestSource* src = rig.g.add<TestSource>();
    src->value = 0.5f;
    ug_base::Connect(src->plugs[0], rig.delay->plugs[ug_delay::PN_IN]);
    rig.start(100);
    set(src, 0.0f);
    rig.g.run(2000);
    ASSERT_EQ(rig.lastState(), ST_STATIC);
    const UPlug* out = rig.delay->plugs[ug_delay::PN_OUT];
    const float* b = out->getBuffer();
    for (int32_t i = 0; i < rig.g.master.getBlockSize(); ++i)
        ASSERT_EQ(b[i], 0.0f) << i;
}

TEST(Delay, BadInputSamplesNeverReachTheOutput)
{
    // NaN, infinities and huge values on each audio input, with and without
    // interpolation, static and streaming: every output sample finite, and an
    // impulse after the bad stretch comes out as it should.
    const float bad[] = {kNaN, kInf, -kInf, 1e30f, -1e30f};
    for (int pin : {ug_delay::PN_IN, ug_delay::PN_MODULATION, ug_delay::PN_FEEDBACK})
        for (float v : bad)
            for (bool interp : {false, true})
            {
                SCOPED_TRACE("pin " + std::to_string(pin) + " value " + std::to_string(v) +
                             (interp ? " interpolated" : ""));
                DelayRig rig(L"Delay", 44100, "0.01");
                rig.interpolate(interp);
                std::vector<float> burst(600, 0.3f); // a bad stretch, then good signal
                for (size_t i = 100; i < 200; ++i)
                    burst[i] = v;
                std::vector<float> in(4000, 0.0f), mod{0.2f}, fb{0.9f};
                if (pin == ug_delay::PN_IN)
                    in.assign(burst.begin(), burst.end());
                else
                    for (size_t i = 0; i < 600; ++i)
                        in[i] = 0.3f;
                if (pin == ug_delay::PN_MODULATION)
                    mod = burst;
                if (pin == ug_delay::PN_FEEDBACK)
                    fb = burst;
                in.resize(4000, 0.0f);
                in[3000] = 1.0f; // the probe
                if (pin == ug_delay::PN_MODULATION || pin == ug_delay::PN_FEEDBACK)
                {
                    // After the bad stretch: no feedback, a known delay.
                    if (pin == ug_delay::PN_MODULATION)
                        mod[599] = 0.5f, fb = {0.0f};
                    else
                        fb[599] = 0.0f;
                }
                rig.g.player(rig.delay, ug_delay::PN_IN, in);
                rig.g.player(rig.delay, ug_delay::PN_MODULATION, mod);
                rig.g.player(rig.delay, ug_delay::PN_FEEDBACK, fb);
                rig.start(5000);
                size_t at = 0;
                EXPECT_TRUE(AllFinite(rig.heard(), at)) << "sample " << at;
                if (pin != ug_delay::PN_MODULATION)
                    continue;
                EXPECT_EQ(rig.heard()[3000 + 441], 1.0f) << "the line plays on";
            }
}

TEST(Delay, RunawayFeedbackStaysFiniteAndALineOfInfinityDrains)
{
    // 20 V feedback doubles each echo until the sum overflows; the overflowed
    // sample is written as 0, so the line empties and the delay sleeps.
    DelayRig rig(L"Delay", 44100, "0.001"); // L = 44
    rig.g.player(rig.delay, ug_delay::PN_IN, Impulse(1e30f));
    rig.g.constant(rig.delay, ug_delay::PN_FEEDBACK, 2.0f);
    rig.start(40000);
    size_t at = 0;
    EXPECT_TRUE(AllFinite(rig.heard(), at)) << "sample " << at;
    EXPECT_EQ(rig.heard().back(), 0.0f);

    // Full feedback (10 V) holds the echo at its level for ever.
    DelayRig held(L"Delay", 44100, "0.001");
    held.g.player(held.delay, ug_delay::PN_IN, Impulse(0.5f));
    held.g.constant(held.delay, ug_delay::PN_FEEDBACK, 1.0f);
    held.start(20000);
    float peak = 0.0f;
    for (size_t i = 19000; i < 20000; ++i)
        peak = std::max(peak, std::fabs(held.heard()[i]));
    EXPECT_EQ(peak, 0.5f);
}

TEST(Delay, ANewDelayTimeClearsTheLine)
{
    DelayRig rig(L"Delay", 44100, "0.01");
    rig.g.player(rig.delay, ug_delay::PN_IN, {0.0f, 0.0f, 0.0f, 1.0f, 0.0f});
    rig.start(200);
    const float seconds = 0.02f;
    rig.delay->AddPinDataEvent(rig.g.master.getSampleClock(), ug_delay::PN_TIME, DT_FLOAT, &seconds, 4);
    rig.g.run(2000);
    EXPECT_EQ(rig.delay->lineLength(), 882);
    EXPECT_EQ(FirstSound(rig.heard()), -1) << "the impulse went with the old line";
}

TEST(Delay, ADelayTimeClearsALineThatHeldSoundAtTheSameOrAShorterLength)
{
    // The same time again and a shorter one: the line keeps its memory, and
    // what was written before must still go.
    for (const float seconds : {0.01f, 0.005f})
    {
        DelayRig rig(L"Delay", 44100, "0.01");
        rig.g.player(rig.delay, ug_delay::PN_IN, {0.0f, 0.0f, 0.0f, 1.0f, 0.0f});
        rig.start(200);
        const float* line = rig.delay->lineData();
        rig.delay->AddPinDataEvent(rig.g.master.getSampleClock(), ug_delay::PN_TIME, DT_FLOAT, &seconds, 4);
        rig.g.run(2000);
        EXPECT_EQ(rig.delay->lineLength(), (int32_t)(44100 * seconds)) << seconds;
        EXPECT_EQ(rig.delay->lineData(), line) << seconds;
        EXPECT_EQ(FirstSound(rig.heard()), -1) << "the impulse went with the old line at " << seconds;
    }
}

TEST(Delay, TheLineIsMadeAtOpenAndNothingIsAllocatedWhileItPlays)
{
    DelayRig rig(L"Delay2", 44100, "2");
    rig.interpolate(true);
    std::vector<float> in(1 << 16), mod(1 << 16);
    for (size_t i = 0; i < in.size(); ++i)
    {
        in[i] = (float)std::sin(0.05 * (double)i);
        mod[i] = 0.5f + 0.4f * (float)std::sin(0.001 * (double)i);
    }
    rig.g.player(rig.delay, ug_delay::PN_IN, in);
    rig.g.player(rig.delay, ug_delay::PN_MODULATION, mod);
    rig.g.constant(rig.delay, ug_delay::PN_FEEDBACK, 0.3f);
    rig.g.defaults(rig.delay, ug_delay2::kPins, ug_delay::PN_COUNT);
    rig.g.root->FinishBuild();
    rig.g.master.Start();
    rig.g.master.setRunning(true);
    ASSERT_EQ(rig.delay->lineLength(), 88200) << "sized at open, before the first event";
    const float* line = rig.delay->lineData();
    rig.g.run(256); // the first events: the delay time arrives
    EXPECT_EQ(rig.delay->lineData(), line) << "the first value found the line sized";
    AllocationCounter c;
    rig.g.run(60000);
    EXPECT_EQ(c.count(), 0);
    EXPECT_EQ(rig.delay->lineData(), line);
}
