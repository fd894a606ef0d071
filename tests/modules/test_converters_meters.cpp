// "Voltage To List", "VoltsToFloat"/"VoltsToFloat2" and "Volt Meter": list
// choices with hysteresis, level readings sent at their update rate only
// when they changed, sleep on a static input, and bad samples, lists and
// rates.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <limits>
#include <string>
#include <vector>

#include "modules/synth_fixture.h"
#include "support/counting_allocator.h"
#include "qx_vst/modules/control/ug_volt_meter.h"
#include "qx_vst/modules/control/ug_voltage_to_enum.h"
#include "qx_vst/modules/control/ug_volts_to_float.h"

using namespace qx;
using namespace qx::test;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Keeps each value sent to its input (float or enum), with its time.
template <int32_t Datatype> struct ValueTap : ug_base
{
    // Only the member matching Datatype is bound to the input plug; the other stays 0.
    float f = 0.0f;
    int16_t e = 0;
    // Enum choices are stored as floats too, so both kinds of tap share one type. An int16_t fits
    // a float exactly, so tests may compare choices with ==.
    std::vector<std::pair<int64_t, float>> got;
    ValueTap()
    {
        setIdle();
        // The room is taken up front so that push_back does not allocate while the allocation test
        // is counting. A test that records more than 4096 values inside a counted stretch would
        // break that.
        got.reserve(4096);
    }
    ug_base* Create() override { return new ValueTap(); }
    void CreateFixedPlugs() override
    {
        // Datatype is fixed for each instantiation, yet both branches must compile, which is why
        // both members exist in either kind of tap.
        if (Datatype == DT_ENUM)
            AddPlug(DR_IN, DT_ENUM, &e);
        else
            AddPlug(DR_IN, DT_FLOAT, &f);
    }
    void OnPlugStateChange(int64_t t, UPlug*, int32_t) override
    {
        // The value is read from the bound member, so it must already hold the new value when this
        // is called. The state argument is ignored: each call counts as one value sent.
        got.push_back({t, Datatype == DT_ENUM ? (float)e : f});
    }
};

std::vector<float> Sine(float peakVolts, size_t length, double hz = 441.0, double rate = 44100.0)
{
    // Volts become samples at a tenth, so 10 V is 1.0. The default 441 Hz at 44100 gives a cycle
    // of exactly 100 samples.
    std::vector<float> s(length);
    for (size_t i = 0; i < length; ++i)
        s[i] = peakVolts * 0.1f * (float)std::sin(2.0 * std::numbers::pi * hz * (double)i / rate);
    return s;
}

// --- Voltage To List ---

struct ListRig
{
    SynthGraph g;
    ug_voltage_to_enum* m;
    ValueTap<DT_ENUM>* tap;
    explicit ListRig(const std::wstring& list)
    {
        m = static_cast<ug_voltage_to_enum*>(g.make(L"Voltage To List"));
        // The list takes effect at once, without a running graph: one test reads entryCount()
        // straight after this constructor. Plug 0, the voltage, is left for each test to drive.
        m->setEnumListText(list);
        tap = g.add<ValueTap<DT_ENUM>>();
        // Connected before the graph starts, so that the choice sent at time 0 is caught as well.
        ug_base::Connect(m->plugs[ug_voltage_to_enum::PN_LIST_OUT], tap->plugs[0]);
    }
    // Drops the times, for tests that care only about which choices were sent and in what order.
    std::vector<float> values() const
    {
        std::vector<float> v;
        for (auto [t, x] : tap->got)
            v.push_back(x);
        return v;
    }
};

// Each step holds its voltage for 100 samples.
std::vector<float> Steps(std::initializer_list<float> volts)
{
    // For example {0, 5, 10} becomes 300 samples: 100 each of 0.0, 0.5 and 1.0.
    std::vector<float> s;
    for (float v : volts)
        s.insert(s.end(), 100, v * 0.1f);
    return s;
}

TEST(VoltageToList, ThreeEntriesAtZeroFiveTenVoltsAndTheirHysteresisWindow)
{
    struct Case
    {
        const char* what;
        // An initializer_list does not own its numbers. They live as long as `cases` because the
        // array is brace-initialised in place; a Case built elsewhere and copied in would be left
        // pointing at dead storage.
        std::initializer_list<float> volts;
        std::vector<float> sent;
    };
    // Three entries cut the range into thirds, and the chosen one reaches a third of an entry past
    // its edges. The first therefore holds up to (1 + 1/3) / 3 = 0.4444: 4.4 V still keeps 3, and
    // 4.5 V moves to 7. Only changes are listed in `sent`, so a voltage that stays in the window
    // adds nothing.
    const Case cases[] = {
        {"0, 5, 10 V pick the three", {0.0f, 5.0f, 10.0f}, {3, 7, 11}},
        {"inside the middle's window", {5.0f, 2.3f, 7.7f, 5.0f}, {7}},
        {"below 2.2 V", {5.0f, 2.1f}, {7, 3}},
        {"above 7.8 V", {5.0f, 7.9f}, {7, 11}},
        {"up from the first needs more than 4.44 V", {0.0f, 4.4f, 4.5f}, {3, 7}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh module, because with hysteresis the choice depends on the one
        // before it.
        ListRig r(L"Low=3,Mid=7,High=11");
        const std::vector<float> in = Steps(c.volts);
        r.g.player(r.m, 0, in);
        r.g.start();
        r.g.run((int32_t)in.size());
        EXPECT_EQ(r.values(), c.sent);
    }
    // The middle entry's window: (1 - 1/3) / 3 and (2 + 1/3) / 3.
    ListRig r(L"Low=3,Mid=7,High=11");
    // The bounds belong to the entry chosen at the time, so 5 V has to be played before the middle
    // entry's window can be read.
    r.g.constant(r.m, 0, 0.5f);
    r.g.start();
    r.g.run(256);
    EXPECT_NEAR(r.m->lowerBound() * 10.0f, 2.2222f, 1e-3f);
    EXPECT_NEAR(r.m->upperBound() * 10.0f, 7.7778f, 1e-3f);
}

TEST(VoltageToList, SentAtTheSampleOfTheChangeAndStaticInputChosenOnceThenAsleep)
{
    ListRig r(L"a,b,c");
    std::vector<float> in(1000, 0.0f);
    // 333 is odd, so the step falls inside a block of any even size. The time expected below is
    // that of the sample itself, not of a block's start.
    std::fill(in.begin() + 333, in.end(), 1.0f);
    Player* p = r.g.player(r.m, 0, in);
    r.g.start();
    r.g.run(500);
    ASSERT_EQ(r.tap->got.size(), 2u);
    EXPECT_EQ(r.tap->got[0].first, 0);
    EXPECT_EQ(r.tap->got[1], (std::pair<int64_t, float>{333, 2.0f}));
    (void)p;

    ListRig s(L"a,b,c");
    TestSource* c = s.g.constant(s.m, 0, 0.5f);
    s.g.start();
    s.g.run(512);
    ASSERT_EQ(s.tap->got.size(), 1u);
    EXPECT_EQ(s.tap->got[0].second, 1.0f);
    // The source has to change after this point, so that the second value shows a static change
    // waking a sleeping module.
    EXPECT_TRUE(s.m->sleeping);
    set(c, 0.0f);
    s.g.run(256);
    ASSERT_EQ(s.tap->got.size(), 2u);
    EXPECT_EQ(s.tap->got[1].second, 0.0f);
}

TEST(VoltageToList, EmptyMalformedLongAndRangeLists)
{
    struct Case
    {
        const char* what;
        std::wstring list;
        float volts;
        int32_t entries;
        std::vector<float> sent;
    };
    std::wstring thousand;
    // Builds "0=0,1=2,...,999=1998". 5 V lands on entry 0.5 * 1000 = 500, whose value is 1000; 10
    // V would land on 1000, one past the end, and is held to entry 999, value 1998.
    for (int k = 0; k < 1000; ++k)
        thousand += (k ? L"," : L"") + std::to_wstring(k) + L"=" + std::to_wstring(2 * k);
    // An entry without a value takes the previous value plus one, starting from 0. In "x=5,y,=z,w"
    // y is 6, the unreadable "=z" gives 0 and w is 1. Three commas make three entries, as nothing
    // is counted after the last one, so 10 V gives 2. The huge range stops at 32767 because the
    // value sent is 16 bits wide.
    const Case cases[] = {
        {"empty: nothing sent", L"", 5.0f, 0, {}},
        {"commas only", L",,,", 10.0f, 3, {2}},
        {"names without values count on", L"x=5,y,=z,w", 10.0f, 4, {1}},
        {"garbage values read as numbers", L"a=?,b=--3,c=1e9", 0.0f, 3, {0}},
        {"1000 entries, 5 V", thousand, 5.0f, 1000, {1000}},
        {"1000 entries, 10 V", thousand, 10.0f, 1000, {1998}},
        {"range, 10 V", L"range 3,9", 10.0f, 7, {9}},
        {"a range of millions, no walk, values saturate", L"range 0,100000000", 10.0f, 100000001, {32767}},
        {"reversed range: empty", L"range 9,3", 5.0f, 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ListRig r(c.list);
        EXPECT_EQ(r.m->entryCount(), c.entries);
        r.g.constant(r.m, 0, c.volts * 0.1f);
        r.g.start();
        r.g.run(256);
        EXPECT_EQ(r.values(), c.sent);
    }
}

TEST(VoltageToList, NaNChoosesNothingInfinitiesAndHugeValuesPickTheEnds)
{
    struct Case
    {
        float sample;
        std::vector<float> sent; // after a start on the middle entry
    };
    const Case cases[] = {
        {kNaN, {1}}, {kInf, {1, 2}}, {-kInf, {1, 0}}, {1e30f, {1, 2}}, {-1e30f, {1, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sample);
        ListRig r(L"a,b,c");
        std::vector<float> in(200, 0.5f);
        std::fill(in.begin() + 100, in.end(), c.sample);
        // One good sample is enough to bring the choice back.
        in.push_back(0.5f); // and back to the middle
        r.g.player(r.m, 0, in);
        r.g.start();
        r.g.run(400);
        std::vector<float> want = c.sent;
        // NaN leaves the middle entry chosen, so returning to 0.5 sends nothing more. The other
        // cases moved to an end and must send 1 again: {1, 2} becomes {1, 2, 1}.
        if (want.back() != 1.0f)
            want.push_back(1.0f);
        EXPECT_EQ(r.values(), want);
    }
    // Static bad values alike.
    for (float v : {kNaN, kInf, -1e30f})
    {
        ListRig r(L"a,b,c");
        r.g.constant(r.m, 0, v);
        r.g.start();
        r.g.run(256);
        // v != v holds only for NaN, which from a fresh start sends no value at all, not even a
        // default entry.
        EXPECT_EQ(r.values(), v != v ? std::vector<float>{} : std::vector<float>{v > 0 ? 2.0f : 0.0f});
    }
}

// --- VoltsToFloat ---

using V = ug_volts_to_float;

struct FloatRig
{
    SynthGraph g;
    V* m;
    ValueTap<DT_FLOAT>* tap;
    explicit FloatRig(int16_t response, const wchar_t* id = L"VoltsToFloat", int16_t rate = 10,
                      int32_t hostBlock = 128)
        : g(44100.0f, hostBlock)
    {
        m = static_cast<V*>(g.make(id));
        // Response and rate are written straight into the module's members, which works because
        // the graph has not started. A change during a run goes through pinValue instead, as the
        // sleeping test does.
        m->response = response;
        m->updateRate = rate;
        tap = g.add<ValueTap<DT_FLOAT>>();
        ug_base::Connect(m->plugs[V::PN_FLOAT_OUT], tap->plugs[0]);
    }
};

TEST(VoltsToFloat, StaticSilenceReportsOnceThenSleepsInEveryResponse)
{
    // dB Peak -160, VU and PPM -157, HeadRoom +160 (negated), volts 0.
    const float want[] = {-157.0f, -157.0f, -160.0f, 160.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (int16_t response = 0; response < 8; ++response)
    {
        SCOPED_TRACE(response);
        FloatRig r(response);
        r.g.constant(r.m, V::PN_VOLTS_IN, 0.0f);
        r.g.start();
        // A second holds about ten periods at this rate, so a single reading shows that an
        // unchanged value is not sent again.
        r.g.run(44100);
        ASSERT_EQ(r.tap->got.size(), 1u);
        EXPECT_EQ(r.tap->got[0].first, 0);
        EXPECT_FLOAT_EQ(r.tap->got[0].second, want[response]);
        EXPECT_TRUE(r.m->sleeping);
        EXPECT_FALSE(r.m->reportPending());
    }
}

TEST(VoltsToFloat, ReadingsOfConstantsAndSines)
{
    struct Case
    {
        const char* what;
        int16_t response;
        std::vector<float> in; // empty: static value `volts`
        float volts;
        float want;
        float tolerance;
    };
    // The wanted values follow from samples at a tenth of the volts: 1 V is 20 log10(0.1) = -20
    // dB, negated to 20 for HeadRoom; a 5 V peak is 20 log10(0.5) = -6.0206 dB; and its RMS is 5 /
    // sqrt(2) = 3.5355 V.
    const Case cases[] = {
        {"HeadRoom of 10 V", V::kHeadRoom, {}, 10.0f, 0.0f, 1e-4f},
        {"HeadRoom of 1 V", V::kHeadRoom, {}, 1.0f, 20.0f, 1e-4f},
        // Between two peaks the follower falls for at most 50 samples (0.33 dB).
        {"Peak of a 5 V sine", V::kPeak, Sine(5.0f, 44100), 0, -6.0206f, 0.35f},
        // 4410 Hz: the ripple of the squared signal hardly passes the 100 Hz pole.
        {"VU of a full-scale sine (RMS -3 dB, +3)", V::kVu, Sine(10.0f, 88200, 4410.0), 0, 0.0f, 0.05f},
        {"PPM of a full-scale sine", V::kPpm, Sine(10.0f, 88200, 4410.0), 0, 0.0f, 0.05f},
        {"Volts RMS of a 5 V sine", V::kRms, Sine(5.0f, 88200, 4410.0), 0, 3.5355f, 0.02f},
        {"Volts DC (Fast) reads the input", V::kDcFast, {}, 2.5f, 2.5f, 1e-5f},
        {"Volts DC Average", V::kDcAverage, {}, -3.0f, -3.0f, 1e-3f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FloatRig r(c.response);
        if (c.in.empty())
            r.g.constant(r.m, V::PN_VOLTS_IN, c.volts * 0.1f);
        else
            r.g.player(r.m, V::PN_VOLTS_IN, c.in);
        r.g.start();
        // Constants get three seconds so that the averaging responses can settle. Sines run for
        // exactly their own length, so the last reading is still taken from the signal.
        r.g.run(c.in.empty() ? 44100 * 3 : (int32_t)c.in.size());
        ASSERT_FALSE(r.tap->got.empty());
        EXPECT_NEAR(r.tap->got.back().second, c.want, c.tolerance);
    }
}

TEST(VoltsToFloat, ClipDetectTenAfterAPeriodWithTenVoltsThenZero)
{
    FloatRig r(V::kClipDetect);
    EXPECT_EQ(V::PeriodFor(44100.0f, 10), 4396);
    std::vector<float> in(44100, 0.0f);
    // A single full-scale sample inside the first period, 0 to 4396. The reading at 4396 reports
    // it, the next one at 8792 clears it, and later zeros are not repeated.
    in[1000] = 1.0f;
    r.g.player(r.m, V::PN_VOLTS_IN, in);
    r.g.start();
    r.g.run(44100);
    const std::vector<std::pair<int64_t, float>> want = {{0, 0.0f}, {4396, 10.0f}, {8792, 0.0f}};
    EXPECT_EQ(r.tap->got, want);
}

TEST(VoltsToFloat, SecondTypeLetsPolyphonyThroughAndBothSumVoices)
{
    // Neither graph is started: the flags have to be right as soon as the module is made.
    FloatRig a(V::kPeak), b(V::kPeak, L"VoltsToFloat2");
    EXPECT_TRUE(a.m->flags & UGF_NO_POLYPHONY);
    EXPECT_FALSE(b.m->flags & UGF_NO_POLYPHONY);
    EXPECT_TRUE(a.m->flags & UGF_VOICE_COMBINER);
    EXPECT_TRUE(b.m->flags & UGF_VOICE_COMBINER);
    EXPECT_FALSE(a.m->plugs[V::PN_VOLTS_IN]->flags & PF_POLYPHONIC_INPUT);
}

TEST(VoltsToFloat, ResponseChangedWhileAsleepIsReported)
{
    FloatRig r(V::kDcFast);
    r.g.constant(r.m, V::PN_VOLTS_IN, 0.1f);
    r.g.start();
    r.g.run(44100);
    // Without this check the new response might reach a module that is still running, and the test
    // would no longer show that the pin change alone wakes it while the input stays put.
    ASSERT_TRUE(r.m->sleeping);
    ASSERT_FALSE(r.tap->got.empty());
    EXPECT_FLOAT_EQ(r.tap->got.back().second, 1.0f);
    pinValue(r.m, V::PN_RESPONSE, V::kHeadRoom);
    r.g.run(44100);
    EXPECT_NEAR(r.tap->got.back().second, 20.0f, 1e-4f);
    EXPECT_TRUE(r.m->sleeping);
}

TEST(VoltsToFloat, BadSamplesAndRatesLeaveFiniteReportsAndAMovingClock)
{
    for (int16_t response = 0; response < 8; ++response)
        for (float bad : {kNaN, kInf, -kInf, 1e30f, -1e30f})
        {
            SCOPED_TRACE(std::to_string(response) + " " + std::to_string(bad));
            FloatRig r(response);
            // The first 20000 samples alternate, 0.05 at even places and the bad value at odd
            // ones, so good and bad samples meet within the same block.
            std::vector<float> in(20000, bad);
            for (size_t i = 0; i < in.size(); i += 2)
                in[i] = 0.05f;
            in.resize(60000, 0.05f); // then a clean 0.5 V
            r.g.player(r.m, V::PN_VOLTS_IN, in);
            r.g.start();
            r.g.run(60000 + 44100);
            for (auto [t, v] : r.tap->got)
                ASSERT_TRUE(std::isfinite(v)) << t;
            ASSERT_FALSE(r.tap->got.empty());
            // OutputFor turns a level into the reading. Clip detection gets 0 because 0.5 V does
            // not clip; the other responses have settled on 0.05.
            const float clean = V::OutputFor(response, response == V::kClipDetect ? 0.0f : 0.05f);
            EXPECT_NEAR(r.tap->got.back().second, clean, 0.02f);
        }
    // Rates <= 0 (or absurd) from a project: the period is at least a sample.
    EXPECT_EQ(V::PeriodFor(44100.0f, 0), 1470000);
    for (int16_t rate : {(int16_t)-1, (int16_t)-5, (int16_t)-32768, (int16_t)32767})
    {
        EXPECT_GE(V::PeriodFor(44100.0f, rate), 1) << rate;
        FloatRig r(V::kDcFast, L"VoltsToFloat", rate);
        r.g.player(r.m, V::PN_VOLTS_IN, Sine(5.0f, 2000));
        r.g.start();
        r.g.run(2048);
        // The clock must cover the whole run: a next report due no later than the present one
        // would keep the module from moving on.
        EXPECT_EQ(r.g.master.getSampleClock(), 2048) << rate;
        EXPECT_FALSE(r.tap->got.empty());
    }
}

// --- Volt Meter ---

using M = ug_volt_meter;

struct MeterRig
{
    SynthGraph g;
    M* m;
    ValueTap<DT_FLOAT>* tap;
    explicit MeterRig(int16_t mode, int16_t rate = 2, int32_t hostBlock = 128) : g(44100.0f, hostBlock)
    {
        m = static_cast<M*>(g.make(L"Volt Meter"));
        m->mode = mode;
        m->updateRate = rate;
        tap = g.add<ValueTap<DT_FLOAT>>();
        ug_base::Connect(m->plugs[M::PN_PATCH_VALUE], tap->plugs[0]);
    }
    // Calls the master directly, so the test decides how many samples each host block holds.
    void runHostBlocks(int32_t blocks, int32_t n)
    {
        for (int32_t k = 0; k < blocks; ++k)
            g.master.Run(n);
    }
};

TEST(VoltMeter, ReadingsPublishedTimesTenAtTheUpdateRate)
{
    struct Case
    {
        const char* what;
        int16_t mode;
        std::vector<float> in; // empty: static `volts`
        float volts;
        float want;
    };
    // AC RMS is the mean of the squares with no root taken, then times ten: a full-scale sine
    // gives 0.5 * 10 = 5, and a constant 2 V gives 0.2 * 0.2 * 10 = 0.4.
    const Case cases[] = {
        {"AC RMS of a 10 V-peak sine tends to 5, not 7.07", M::kAcRms, Sine(10.0f, 44100 * 3), 0, 5.0f},
        {"AC RMS of a constant 2 V is its square", M::kAcRms, {}, 2.0f, 0.4f},
        {"DC of a constant 3 V", M::kDc, {}, 3.0f, 3.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MeterRig r(c.mode);
        if (c.in.empty())
            r.g.constant(r.m, M::PN_SIGNAL_IN, c.volts * 0.1f);
        else
            r.g.player(r.m, M::PN_SIGNAL_IN, c.in);
        r.g.start();
        r.g.run(44100 * 3);
        ASSERT_GE(r.tap->got.size(), 2u);
        EXPECT_EQ(r.tap->got[0].first, 0);
        // Regular: every half second.
        EXPECT_EQ(r.tap->got[1].first, 22050);
        EXPECT_NEAR(r.tap->got.back().second, c.want, 0.05f);
    }
    // Here the period is the plain quotient, 44100 / 5, and rate 0 gives the same half second as
    // rate 2.
    EXPECT_EQ(M::PeriodFor(44100.0f, 5), 8820);
    EXPECT_EQ(M::PeriodFor(44100.0f, 0), 22050);
}

TEST(VoltMeter, StaticSilenceReportsOnceThenSleepsAndAValueWakesIt)
{
    MeterRig r(M::kDc);
    TestSource* in = r.g.constant(r.m, M::PN_SIGNAL_IN, 0.0f);
    r.g.start();
    r.g.run(44100 * 2);
    ASSERT_EQ(r.tap->got.size(), 1u);
    EXPECT_EQ(r.tap->got[0].second, 0.0f);
    EXPECT_TRUE(r.m->sleeping);
    set(in, 0.5f);
    // Four seconds leave time for the average to come within 0.001 of 5 V and for the module to
    // fall asleep again.
    r.g.run(44100 * 4);
    EXPECT_NEAR(r.tap->got.back().second, 5.0f, 1e-3f);
    EXPECT_TRUE(r.m->sleeping);
}

TEST(VoltMeter, RmsStaysAMeanOverRangesLongerThanItsSpan)
{
    // A prime host block leaves ranges of 4093 samples: (1000 - n) would
    // be negative and the running mean would swing ever wider.
    MeterRig r(M::kAcRms, 2, 4093);
    r.g.player(r.m, M::PN_SIGNAL_IN, Sine(10.0f, 44100 * 4));
    r.g.start();
    // 40 blocks of 4093 are 163720 samples, fewer than the 176400 of the sine, so the signal lasts
    // through the whole run.
    r.runHostBlocks(40, 4093);
    ASSERT_FALSE(r.tap->got.empty());
    // A mean of squares cannot be negative, and 5.5 leaves a little room for ripple above the
    // settled 5.
    for (auto [t, v] : r.tap->got)
        ASSERT_TRUE(v >= 0.0f && v < 5.5f) << t << " " << v;
    EXPECT_NEAR(r.tap->got.back().second, 5.0f, 0.05f);
}

TEST(VoltMeter, BadSamplesAndRatesNeverPublishNonFiniteValues)
{
    for (int16_t mode : {M::kDc, M::kAcRms})
        for (float bad : {kNaN, kInf, -kInf, 1e30f, -1e30f})
        {
            SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(bad));
            MeterRig r(mode, 5);
            std::vector<float> in(30000, 0.03f);
            std::fill(in.begin() + 9000, in.begin() + 9300, bad);
            // 1e30 V falls by 0.95 per range: seconds to come down.
            in.resize(44100 * 10, 0.03f);
            r.g.player(r.m, M::PN_SIGNAL_IN, in);
            r.g.start();
            r.g.run(44100 * 10);
            for (auto [t, v] : r.tap->got)
                ASSERT_TRUE(std::isfinite(v)) << t;
            // DC reads 0.03 * 10 = 0.3, AC RMS 0.03 * 0.03 * 10 = 0.009. Reaching either shows
            // that the bad stretch left nothing behind in the running average.
            EXPECT_NEAR(r.tap->got.back().second, mode == M::kDc ? 0.3f : 0.009f, 1e-3f);
        }
    for (int16_t rate : {(int16_t)-1, (int16_t)-32768, (int16_t)32767})
    {
        EXPECT_GE(M::PeriodFor(44100.0f, rate), 1) << rate;
        MeterRig r(M::kDc, rate);
        r.g.player(r.m, M::PN_SIGNAL_IN, Sine(5.0f, 4000));
        r.g.start();
        r.g.run(2048);
        EXPECT_EQ(r.g.master.getSampleClock(), 2048) << rate;
    }
}

TEST(ConvertersMeters, NoAllocationWhileMeasuringAndReporting)
{
    MeterRig meter(M::kAcRms, 5);
    meter.g.player(meter.m, M::PN_SIGNAL_IN, Sine(5.0f, 44100));
    FloatRig level(V::kVu, L"VoltsToFloat", 40);
    level.g.player(level.m, V::PN_VOLTS_IN, Sine(5.0f, 44100));
    ListRig list(L"a,b,c,d,e");
    // Each cycle climbs from a to e and back, about eight changes, and rests on a through the
    // negative half.
    list.g.player(list.m, 0, Sine(10.0f, 44100, 40.0));
    meter.g.start();
    level.g.start();
    list.g.start();
    // A first stretch is run before counting starts, so that whatever is set up once at the
    // beginning stays out of the count.
    meter.g.run(4096);
    level.g.run(4096);
    list.g.run(4096);
    const size_t sent = meter.tap->got.size() + level.tap->got.size() + list.tap->got.size();
    AllocationCounter count;
    meter.g.run(44100);
    level.g.run(44100);
    list.g.run(44100);
    EXPECT_EQ(count.count(), 0);
    // Guards against an empty success: with no values sent during the counted second, zero
    // allocations would prove nothing about reporting.
    EXPECT_GT(meter.tap->got.size() + level.tap->got.size() + list.tap->got.size(), sent + 40);
}

} // namespace
