// Gates, inverter, counters and shift register: one table of input sample
// sequences (streamed, or static values changing at given samples) against
// every sample of the outputs and the times of their static-value notices;
// then bad samples on every input of every module, and sleeping.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "modules/synth_fixture.h"
#include "qx_vst/modules/control/ug_logic_complex.h"
#include "qx_vst/modules/control/ug_logic_gate.h"

using namespace qx;
using namespace qx::test;

namespace {

// The level fed in as high and also the level expected out. 0.5 is exact in binary, so the tests
// can compare outputs with plain equality.
constexpr float T = 0.5f; // 5 V, high
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Values from a sample on: {{0, 0}, {17, T}} is 0 up to 16 and T from 17.
using Steps = std::vector<std::pair<int64_t, float>>;

// Turns the steps into one value per sample. The steps must be in order of time; samples before
// the first step stay 0, and steps at or after n are dropped. {{0, 0}, {17, T}} with n = 20 gives
// 17 zeros and then three samples of T.
std::vector<float> Expand(const Steps& s, int n)
{
    std::vector<float> v((size_t)n, 0.0f);
    for (size_t k = 0; k < s.size(); ++k)
    {
        // Each step lasts until the next one starts, and the last until n. Two steps at the same
        // time leave the earlier an empty range, so the later value wins.
        const int64_t end = k + 1 < s.size() ? s[k + 1].first : n;
        for (int64_t i = s[k].first; i < end && i < n; ++i)
            v[(size_t)i] = s[k].second;
    }
    return v;
}

// Rising edges of width `width` at `first`, `first + period`, ...
Steps Pulses(int count, int64_t first, int64_t period, int64_t width = 3)
{
    // The leading zero gives a static source its value and notice at time 0. Pulses(2, 10, 20) is
    // high at samples 10 to 12 and 30 to 32. The width must stay below the period, or the steps
    // would no longer be in order of time.
    Steps s{{0, 0.0f}};
    for (int k = 0; k < count; ++k)
    {
        s.push_back({first + k * period, T});
        s.push_back({first + k * period + width, 0.0f});
    }
    return s;
}

// A static value changing at given samples, announced there as ST_STATIC.
struct StepSource : ug_base
{
    float* out = nullptr;
    Steps steps;
    // Index of the first step not yet applied. It moves forward alone, so one source plays its
    // steps once.
    size_t next = 0;
    float value = 0.0f;
    ug_base* Create() override { return new StepSource(); }
    void CreateFixedPlugs() override { AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out); }
    void open() override
    {
        ug_base::open();
        setSubProcess<&StepSource::play>();
    }
    void play(int32_t o, int32_t n)
    {
        for (int32_t i = 0; i < n; ++i)
        {
            // The time counts from the start of the run, while o is just the position in the
            // block's buffer. Steps are compared with the time, so a step may fall in any block.
            const int64_t t = clock + i;
            // Sample 0 counts as a change even when no step is due there, so a listener gets a
            // first notice in every run.
            bool changed = t == 0;
            // A loop rather than a single test: all steps due by t are used up at once, the last
            // one sets the value, and one notice covers them.
            while (next < steps.size() && steps[next].first <= t)
            {
                value = steps[next++].second;
                changed = true;
            }
            // Stamped with the very sample that first holds the new value, not with the start of
            // the block. The cases with a change at sample 17 depend on this.
            if (changed)
                plugs[0]->TransmitState(t, ST_STATIC);
            out[o + i] = value;
        }
    }
};

// STREAM and STATIC take the same Steps, so one pattern can be played both ways and must give the
// same logic.
enum Kind
{
    STREAM, // streams the samples (ST_RUN)
    STATIC, // static values, a notice at each change
    NONE,   // nothing connected
};

struct Input
{
    Kind kind;
    Steps steps;
};

// The steps serve twice: expanded they are the expected samples, and their times alone are the
// expected notices. A step that repeats the value before it would therefore demand a notice where
// the output does not change.
struct Output
{
    // Index in the module's whole plug list, not a count among its outputs. NOT Gate has its input
    // at 0, so its output is 1.
    int plug;
    Steps steps; // each change is one notice; the first at time 0
};

struct Case
{
    const char* name;
    const wchar_t* id;
    std::vector<Input> inputs; // gates: one plug each; others: their inputs in pin order
    int extraOutputs;          // "Out" plugs of the step counters
    std::vector<Output> outputs;
    bool sleeps = false; // asleep at the end
    // Must reach past the last expected step: Expand drops later steps, but their times would
    // still be expected as notices. The wrap at 1024 therefore needs a longer run of 1100.
    int samples = 1000;
};

// True for the gates whose input plugs the rig must add. NOT Gate is left out because it comes
// with its one input, and an added plug would be one too many.
bool isGate(const std::wstring& id) { return id.find(L"Gate") != std::wstring::npos && id != L"NOT Gate"; }

// The module with its input plugs driven as the case says and a tap on each output.
struct LogicRig : SynthGraph
{
    ug_base* m = nullptr;
    // One tap for each output, in plug order. Play returns them in this order, so two runs of one
    // module can be compared by position.
    std::vector<Tap*> taps;

    LogicRig(const std::wstring& id, const std::vector<Input>& inputs, int extraOutputs)
    {
        m = make(id);
        if (isGate(id))
            for (size_t k = 0; k < inputs.size(); ++k)
                m->AddPlug(DR_IN, DT_FSAMPLE)->AllocateStorage();
        // Added after the fixed plugs Clock and Reset, so these outputs are numbered from 2. With
        // four of them the plugs are 2 to 5, as the first Step Counter case expects.
        for (int k = 0; k < extraOutputs; ++k)
            m->AddPlug(DR_OUT, DT_FSAMPLE)->AllocateStorage();
        m->CreateAllPlugStorage();
        size_t k = 0;
        // Walks a copy of the plug list, so that the loop stays valid whatever wiring up does to
        // the module's own list.
        for (UPlug* p : std::vector<UPlug*>(m->plugs))
        {
            if (p->direction == DR_OUT)
            {
                taps.push_back(tap(m, p->index));
                continue;
            }
            // Inputs for which the case gives nothing stay unconnected.
            if (k >= inputs.size())
                continue;
            // An input of kind NONE uses up its place here but gets no source. That is how a case
            // leaves out a Clock or Reset without shifting the inputs after it.
            const Input& in = inputs[k++];
            // 65536 samples, far more than the longest run of 1100, so the stream does not end
            // during a case and its last value holds throughout.
            if (in.kind == STREAM)
                player(m, p->index, Expand(in.steps, 1 << 16));
            else if (in.kind == STATIC)
            {
                auto* s = add<StepSource>();
                s->steps = in.steps;
                ug_base::Connect(s->plugs[0], p);
            }
        }
        // Started last, with all sources and taps in place, because the cases expect notices from
        // time 0 on.
        start();
    }
    // Finds the tap by following its input back to the module's plug. The result is null when no
    // output has that index, which the caller checks.
    Tap* tapOf(int plug)
    {
        for (Tap* t : taps)
            if (t->plugs[0]->connections.front()->from->index == plug)
                return t;
        return nullptr;
    }
};

// Plugs: gates have "Output" at 0; counters Clock 0, Reset 1, outputs from 2;
// the shift register Clock 0, Input 1, Reset 2, B0 at 3.
std::vector<Case> Cases()
{
    std::vector<Case> c;
    const Input none{NONE, {}};
    // The hysteresis: exactly 1/3 and 1/6 change nothing, NaN keeps either state.
    c.push_back({"OR: thresholds are strict and NaN keeps the state",
                 L"OR Gate",
                 {{STREAM,
                   {{0, 0.0f},
                    {10, 0.33333334f},
                    {20, kNaN},
                    {30, 0.3333334f},
                    {40, 0.2f},
                    {50, 0.16666667f},
                    {60, kNaN},
                    {70, 0.1666666f},
                    {80, kNaN},
                    {90, 0.2f}}}},
                 0,
                 {{0, {{0, 0.0f}, {30, T}, {70, 0.0f}}}}});
    // The output is high while an odd number of inputs is high: one from 10, two from 20, three
    // from 30, and two again from 40.
    c.push_back({"XOR of three inputs",
                 L"XOR Gate",
                 {{STREAM, {{0, 0.0f}, {10, T}}},
                  {STREAM, {{0, 0.0f}, {20, T}}},
                  {STREAM, {{0, 0.0f}, {30, T}, {40, 0.0f}}}},
                 0,
                 {{0, {{0, 0.0f}, {10, T}, {20, 0.0f}, {30, T}, {40, 0.0f}}}}});
    c.push_back({"NAND reports 5 V at open and sleeps",
                 L"NAND Gate",
                 {{STATIC, {{0, 0.0f}}}, {STATIC, {{0, 0.0f}}}},
                 0,
                 {{0, {{0, T}}}},
                 true});
    // An unconnected input counts as low, so NOR is high here and AND, in the next case, is low.
    // Each still gives its one notice at time 0.
    c.push_back({"NOR of unconnected inputs", L"NOR Gate", {none, none}, 0, {{0, {{0, T}}}}, true});
    c.push_back({"AND of unconnected inputs", L"AND Gate", {none, none}, 0, {{0, {{0, 0.0f}}}}, true});
    // The inputs must be judged together at sample 10. The list of notices is compared whole, so a
    // second notice at 10 would fail.
    c.push_back({"AND: two inputs rising on one sample give one notice",
                 L"AND Gate",
                 {{STREAM, {{0, 0.0f}, {10, T}}}, {STREAM, {{0, 0.0f}, {10, T}}}},
                 0,
                 {{0, {{0, 0.0f}, {10, T}}}}});
    // At sample 10 one input is still high once both have changed. A gate that acted on the
    // falling input first would dip and give notices at 10.
    c.push_back({"OR: one rising as the other falls changes nothing",
                 L"OR Gate",
                 {{STREAM, {{0, 0.0f}, {10, T}}}, {STREAM, {{0, T}, {10, 0.0f}}}},
                 0,
                 {{0, {{0, T}}}}});
    // The output is high where both inputs are, from 17 to 416. Neither change may slip to the
    // start of its block.
    c.push_back({"AND: a static change at sample 17 and in a later block",
                 L"AND Gate",
                 {{STATIC, {{0, T}, {417, 0.0f}}}, {STATIC, {{0, 0.0f}, {17, T}}}},
                 0,
                 {{0, {{0, 0.0f}, {17, T}, {417, 0.0f}}}},
                 true});
    c.push_back({"OR: a streamed change at sample 17",
                 L"OR Gate",
                 {{STREAM, {{0, 0.0f}, {17, T}}}},
                 0,
                 {{0, {{0, 0.0f}, {17, T}}}}});
    c.push_back({"NOT of an unconnected input", L"NOT Gate", {none}, 0, {{1, {{0, T}}}}, true});
    // 0.33333334 at 10 is not above the upper threshold, so the input first turns high with 0.34
    // at 20. 0.16666667 at 30 is not below the lower one, and NaN at 40 changes nothing, so the
    // output stays 0 until 0.1 at 50.
    c.push_back(
        {"NOT: hysteresis and NaN",
         L"NOT Gate",
         {{STREAM,
           {{0, 0.0f}, {10, 0.33333334f}, {20, 0.34f}, {30, 0.16666667f}, {40, kNaN}, {50, 0.1f}, {60, kNaN}}}},
         0,
         {{1, {{0, T}, {20, 0.0f}, {50, T}}}}});
    c.push_back({"NOT: static changes, then sleeps",
                 L"NOT Gate",
                 {{STATIC, {{0, 0.0f}, {100, T}, {300, 0.0f}}}},
                 0,
                 {{1, {{0, T}, {100, 0.0f}, {300, T}}}},
                 true});

    // The edges fall at 10, 30, 50 and 70. One output is high at a time, and with four outputs the
    // fourth edge comes back to plug 2.
    c.push_back({"Step Counter: each edge moves on, the fourth returns",
                 L"Step Counter",
                 {{STREAM, Pulses(4, 10, 20)}, none},
                 4,
                 {{2, {{0, T}, {10, 0.0f}, {70, T}}},
                  {3, {{0, 0.0f}, {10, T}, {30, 0.0f}}},
                  {4, {{0, 0.0f}, {30, T}, {50, 0.0f}}},
                  {5, {{0, 0.0f}, {50, T}, {70, 0.0f}}}}});
    // The edge at 10 moves to plug 3, and Reset at 20 goes back to plug 2. The edges at 30 and 55
    // fall under Reset. When Reset ends at 60 the Clock is already high, which is no edge, so the
    // next one counted is at 90.
    c.push_back(
        {"Step Counter: Reset holds it; releasing Reset under a high Clock counts nothing",
         L"Step Counter",
         {{STREAM, {{0, 0.0f}, {10, T}, {15, 0.0f}, {30, T}, {35, 0.0f}, {55, T}, {80, 0.0f}, {90, T}}},
          {STREAM, {{0, 0.0f}, {20, T}, {60, 0.0f}}}},
         3,
         {{2, {{0, T}, {10, 0.0f}, {20, T}, {90, 0.0f}}}, {3, {{0, 0.0f}, {10, T}, {20, 0.0f}, {90, T}}}}});
    c.push_back({"Step Counter: static edges, then sleeps",
                 L"Step Counter",
                 {{STATIC, {{0, 0.0f}, {100, T}, {150, 0.0f}, {300, T}, {350, 0.0f}}}, none},
                 2,
                 {{2, {{0, T}, {100, 0.0f}, {300, T}}}, {3, {{0, 0.0f}, {100, T}, {300, 0.0f}}}},
                 true});
    // The Clock is taken as low before time 0, so a high first sample is an edge. Plug 3 is high
    // from the start, and plug 2 reports 0 without a T before it.
    c.push_back({"Step Counter counts a Clock high from time 0",
                 L"Step Counter",
                 {{STATIC, {{0, T}}}, none},
                 2,
                 {{2, {{0, 0.0f}}}, {3, {{0, T}}}},
                 true});
    // The same input as the case before, with the opposite result: the first output stays high and
    // the second low.
    c.push_back({"Step Counter2 does not",
                 L"Step Counter2",
                 {{STATIC, {{0, T}}}, none},
                 2,
                 {{2, {{0, T}}}, {3, {{0, 0.0f}}}},
                 true});
    // The Clock has to fall, at 5, before its rise at 20 can count as an edge.
    c.push_back({"Step Counter2 streamed: the edge at 0 is not counted, the next is",
                 L"Step Counter2",
                 {{STREAM, {{0, T}, {5, 0.0f}, {20, T}}}, none},
                 2,
                 {{2, {{0, T}, {20, 0.0f}}}, {3, {{0, 0.0f}, {20, T}}}}});
    c.push_back({"Binary Counter does not count a Clock high from time 0",
                 L"Binary Counter",
                 {{STATIC, {{0, T}}}, none},
                 0,
                 {{2, {{0, 0.0f}}}},
                 true});
    // Reset wins over the edge at 30. Had the edge been counted after the reset, plug 3 would have
    // stayed high with no notice at 30.
    c.push_back({"Step Counter: Reset and Clock rising on one sample",
                 L"Step Counter",
                 {{STREAM, Pulses(2, 10, 20)}, {STREAM, {{0, 0.0f}, {30, T}, {33, 0.0f}}}},
                 3,
                 {{2, {{0, T}, {10, 0.0f}, {30, T}}}, {3, {{0, 0.0f}, {10, T}, {30, 0.0f}}}}});
    // The count is 1 from sample 10 and 0 from 30. An edge counted after the clear would leave
    // plug 2 at T, and one counted without the clear would raise plug 3.
    c.push_back({"Binary Counter: Reset and Clock rising on one sample",
                 L"Binary Counter",
                 {{STATIC, Pulses(2, 10, 20)}, {STATIC, {{0, 0.0f}, {30, T}, {33, 0.0f}}}},
                 0,
                 {{2, {{0, 0.0f}, {10, T}, {30, 0.0f}}}, {3, {{0, 0.0f}}}},
                 true});
    // Unlike in the counters, the edge still acts after the clear. By 20 both B0 and B1 are set;
    // at 30 the register is emptied and takes in one new bit, so B0 stays high without a notice
    // and B1 falls.
    c.push_back({"Shift Register: Reset and Clock on one sample clear, then shift the data in",
                 L"Shift Register",
                 {{STREAM, Pulses(3, 10, 10)}, {STREAM, {{0, T}}}, {STREAM, {{0, 0.0f}, {30, T}}}},
                 0,
                 {{3, {{0, 0.0f}, {10, T}}}, {4, {{0, 0.0f}, {20, T}, {30, 0.0f}}}, {5, {{0, 0.0f}}}}});
    // Edges come every 4 samples, the last at 1024. Plug 8 is bit 6 and changes every 64 edges, or
    // 256 samples; plug 9 is bit 7 and changes every 512. At edge 256 both return to 0.
    c.push_back({"Binary Counter: 256 edges wrap",
                 L"Binary Counter",
                 {{STREAM, Pulses(256, 4, 4, 2)}, none},
                 0,
                 {{8, {{0, 0.0f}, {256, T}, {512, 0.0f}, {768, T}, {1024, 0.0f}}},
                  {9, {{0, 0.0f}, {512, T}, {1024, 0.0f}}}},
                 false,
                 1100});
    {
        // Input high for the first clock only: the bit walks B0..B9, then is gone.
        Case w{"Shift Register: one bit walks B0 to B9",
               L"Shift Register",
               {{STREAM, Pulses(12, 10, 20)}, {STREAM, {{0, T}, {15, 0.0f}}}, none},
               0,
               {}};
        // Edge k + 1 brings the bit to output k and the next takes it away: B9, plug 12, is high
        // from 190 to 209. The last two of the twelve edges, at 210 and 230, show that the bit
        // does not come round again.
        for (int k = 0; k < 10; ++k)
            w.outputs.push_back({3 + k, {{0, 0.0f}, {10 + 20 * k, T}, {30 + 20 * k, 0.0f}}});
        c.push_back(w);
        // Plug 2 is listed by itself because it starts high and gets the level back at the tenth
        // edge, at 190.
        Case d{"Decade Counter cycles",
               L"Decade Counter",
               {{STATIC, Pulses(10, 10, 20)}, none},
               0,
               {{2, {{0, T}, {10, 0.0f}, {190, T}}}},
               true};
        // Output k is high from edge k to the next one. For k = 9 that is plug 11, from 170 to
        // 189.
        for (int k = 1; k < 10; ++k)
            d.outputs.push_back({2 + k, {{0, 0.0f}, {10 + 20 * (k - 1), T}, {10 + 20 * k, 0.0f}}});
        c.push_back(d);
    }
    return c;
}

// Gives the times in the order the tap got them. With no notices onlyStatic stays true, so the
// caller has to compare the times as well.
std::vector<int64_t> Notices(const Tap& t, bool& onlyStatic)
{
    std::vector<int64_t> times;
    onlyStatic = true;
    for (auto [time, state] : t.states)
    {
        onlyStatic = onlyStatic && state == ST_STATIC;
        times.push_back(time);
    }
    return times;
}

} // namespace

TEST(LogicAndCounters, InputSequencesGiveTheseOutputsAndNotices)
{
    for (const Case& c : Cases())
    {
        SCOPED_TRACE(c.name);
        LogicRig r(c.id, c.inputs, c.extraOutputs);
        r.run(c.samples);
        for (const Output& o : c.outputs)
        {
            SCOPED_TRACE("output plug " + std::to_string(o.plug));
            Tap* t = r.tapOf(o.plug);
            ASSERT_NE(t, nullptr);
            const std::vector<float> want = Expand(o.steps, c.samples);
            // Checked before the loop indexes both lists. A failed ASSERT leaves the whole test,
            // so a wrong output gives one message instead of one for each later sample.
            ASSERT_EQ(t->heard.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i)
                ASSERT_EQ(t->heard[i], want[i]) << "sample " << i;
            std::vector<int64_t> times;
            for (auto [time, value] : o.steps)
                times.push_back(time);
            bool onlyStatic = false;
            // Compares the whole list, so a missing, extra, doubled or late notice fails even when
            // the samples are right.
            EXPECT_EQ(Notices(*t, onlyStatic), times);
            EXPECT_TRUE(onlyStatic) << "a logic output never streams";
        }
        // Checked just where the case asks for it. False makes no claim that the module is awake.
        if (c.sleeps)
        {
            EXPECT_TRUE(r.m->sleeping) << "static inputs: asleep a block after the last change";
        }
    }
}

namespace {

// Input k of a module: edges, with `x` twice where the input is high and low.
Steps Pattern(int k, float x)
{
    // Moves each input 7 samples after the one before, so that no two inputs change on the same
    // sample. The first rises are at 10, 17 and 24.
    const int64_t d = 7 * k;
    return {{0, 0.0f},       {10 + d, T},    {25 + d, x},    {40 + d, 0.0f},  {55 + d, x},
            {70 + d, T},     {85 + d, 0.0f}, {100 + d, T},   {115 + d, 0.0f}, {300 + d, T},
            {420 + d, 0.0f}, {600 + d, T},   {610 + d, 0.0f}};
}

// What a bad sample means to the logic rule: NaN keeps the state like a
// sample between the thresholds, infinities and huge values are far high or low.
float Meaning(float bad)
{
    // NaN has to be tested first, since it compares false with everything and would otherwise come
    // out as -1. 0.25 lies between the thresholds 1/6 and 1/3, so it keeps the state.
    if (std::isnan(bad))
        return 0.25f;
    return bad > 0.0f ? 1.0f : -1.0f;
}

struct Module
{
    const wchar_t* id;
    int inputs;
    int extraOutputs;
};

// Runs a fresh module and returns the samples of each output. Input `bad` gets x in its two
// places, and the other inputs get a plain 0 there.
std::vector<std::vector<float>> Play(const Module& m, Kind kind, int bad, float x)
{
    std::vector<Input> in;
    for (int k = 0; k < m.inputs; ++k)
        in.push_back({kind, Pattern(k, k == bad ? x : 0.0f)});
    LogicRig r(m.id, in, m.extraOutputs);
    // The last change is at 610 + 14 = 624, so the run also shows what the module holds long after
    // the bad sample.
    r.run(1000);
    std::vector<std::vector<float>> out;
    for (Tap* t : r.taps)
        out.push_back(t->heard);
    return out;
}

} // namespace

TEST(LogicAndCounters, BadSamplesOnEveryInputActAsTheirLogicMeaning)
{
    const Module modules[] = {
        {L"AND Gate", 3, 0},       {L"OR Gate", 3, 0},        {L"XOR Gate", 3, 0},
        {L"NAND Gate", 3, 0},      {L"NOR Gate", 3, 0},       {L"NOT Gate", 1, 0},
        {L"Step Counter", 2, 3},   {L"Step Counter2", 2, 3},  {L"Decade Counter", 2, 0},
        {L"Binary Counter", 2, 0}, {L"Shift Register", 3, 0},
    };
    // The two huge values are finite but beyond any 64-bit integer, so code that filters
    // infinities alone would still meet them.
    const float bads[] = {kNaN, kInf, -kInf, 1e30f, -1e30f};
    for (const Module& m : modules)
        for (Kind kind : {STREAM, STATIC})
            for (int k = 0; k < m.inputs; ++k)
                for (float bad : bads)
                {
                    SCOPED_TRACE(std::string(m.id, m.id + wcslen(m.id)) +
                                 (kind == STREAM ? " streamed" : " static") + ", input " + std::to_string(k) +
                                 ", " + std::to_string(bad));
                    // No table of expected values is needed: the module is run a second time with
                    // an ordinary sample of the same meaning, and both runs must agree at every
                    // sample.
                    const auto got = Play(m, kind, k, bad);
                    const auto want = Play(m, kind, k, Meaning(bad));
                    ASSERT_EQ(got.size(), want.size());
                    for (size_t o = 0; o < got.size(); ++o)
                        for (size_t i = 0; i < got[o].size(); ++i)
                        {
                            // Equality with one of two exact levels also rejects NaN, which equals
                            // nothing.
                            ASSERT_TRUE(got[o][i] == 0.0f || got[o][i] == T)
                                << "output " << o << " sample " << i;
                            ASSERT_EQ(got[o][i], want[o][i]) << "output " << o << " sample " << i;
                        }
                }
}

TEST(LogicAndCounters, CountersAndRegisterKeepTheirShownBits)
{
    // 40 shifts pass the 31 after which a signed register x 2 would overflow.
    LogicRig b(L"Binary Counter", {{STREAM, Pulses(40, 4, 4, 2)}, {NONE, {}}}, 0);
    // With the data input held high, ten edges fill the register with ones, and the other thirty
    // must change nothing that can be seen.
    LogicRig s(L"Shift Register", {{STREAM, Pulses(40, 4, 4, 2)}, {STREAM, {{0, T}}}, {NONE, {}}}, 0);
    // The fortieth edge is at sample 160, so 200 samples take in all of them.
    b.run(200);
    s.run(200);
    EXPECT_EQ(static_cast<ug_logic_Bin_Count*>(b.m)->value(), 40u);
    // Every bit past B9 is dropped: a register of ones, exactly as wide as the outputs.
    EXPECT_EQ(static_cast<ug_logic_shift*>(s.m)->value(), 0x3ffu);
    // Reads the plugs too, since the register's own value does not prove that its bits reached the
    // outputs.
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(s.tapOf(3 + k)->heard.back(), T);
}
