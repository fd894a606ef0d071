// The arithmetic modules: their formulas on every run routine, the zero
// short-cut, constant outputs going to sleep, Multiply's 4-wide path against
// its scalar formula at every alignment, and bad samples on every input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "modules/synth_fixture.h"
#include "qx_vst/modules/control/ug_math_mult.h"

using namespace qx;
using namespace qx::test;

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// How one input is fed: a static value, or the same value streaming.
enum Feed
{
    STATIC,
    STREAM,
};

struct MathRig
{
    SynthGraph g;
    ug_base* m;
    Tap* out = nullptr;
    TestSource* src[2] = {nullptr, nullptr};
    int32_t outPlug = 2;

    explicit MathRig(const std::wstring& id)
    {
        m = g.make(id);
        outPlug = (int32_t)m->plugs.size() - 1;
        out = g.tap(m, outPlug);
    }
    // Both inputs from sources, each static or streaming its value.
    void feed(float a, Feed fa, float b, Feed fb)
    {
        const float v[2] = {a, b};
        const Feed f[2] = {fa, fb};
        for (int k = 0; k < 2; ++k)
        {
            src[k] = g.constant(m, k, v[k]);
            src[k]->running = f[k] == STREAM;
        }
    }
    // The inputs at their pin defaults, as a written project gives them.
    void defaults()
    {
        std::vector<InterfaceObject*> pins;
        m->getPinList(pins);
        for (size_t k = 0; k < pins.size(); ++k)
        {
            UPlug* p = m->plugs[k];
            const std::wstring d = pins[k]->getDefault(nullptr);
            if (p->direction == DR_IN && p->connections.empty())
                p->SetDefaultFromText(std::string(d.begin(), d.end()));
            delete pins[k];
        }
    }
    void start(int32_t samples = 1024)
    {
        g.start();
        g.run(samples);
    }
    float last() const { return out->heard.back(); }
    int32_t lastState() const { return out->states.empty() ? -1 : out->states.back().second; }
    // The present value of source k, static or streaming.
    void set(int k, float v, Feed f)
    {
        src[k]->value = v;
        src[k]->running = f == STREAM;
        src[k]->Restart(g.master.getSampleClock());
    }
};

std::string Name(const std::wstring& id) { return std::string(id.begin(), id.end()); }

// Within a few float steps of the expected value; infinities and NaN exactly.
void ExpectClose(float got, double want, const std::string& what)
{
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << what << ": " << got;
    else if (std::isinf(want))
        EXPECT_EQ(got, (float)want) << what;
    else
        EXPECT_NEAR(got, want, std::fabs(want) * 4e-7 + 1e-12) << what;
}

float Volts(int32_t whole)
{
    return (float)whole * 0.1f; // how Ceil and Floor scale their result
}

} // namespace

TEST(Arithmetic, FormulasOnEveryRoutine)
{
    // Signal units: 1.0 = 10 V. Every case runs with both inputs static,
    // both streaming, and each one static against the other streaming.
    struct Case
    {
        const wchar_t* id;
        float a, b;
        double want;
    };
    const Case cases[] = {
        {L"Multiply", 0.5f, 0.2f, 1.0}, // 5 V x 2 V = 10 V
        {L"Multiply", -0.3f, 0.7f, -2.1},
        {L"Level Adj", 0.5f, 0.2f, 0.1}, // 5 V x 2 V / 10 = 1 V
        {L"Ring Modulator", -0.5f, 0.2f, -0.1},
        {L"Divide", 1.0f, 0.2f, 0.5},      // 10 V / 2 V = 5 V
        {L"Divide", 0.3f, 0.0f, INFINITY}, // no guard on a 0 V divisor
        {L"Divide", -0.3f, 0.0f, -INFINITY},
        {L"Divide", 0.0f, 0.0f, NAN},
        {L"Subtract", 0.3f, 0.8f, -0.5},
        {L"Quantiser", 0.249f, 0.1f, 0.2},  // 2.49 V by 1 V: 2 V
        {L"Quantiser", 0.25f, 0.1f, 0.3},   // halfway goes up: 3 V
        {L"Quantiser", -0.25f, 0.1f, -0.2}, // and -2.5 V gives -2 V
        {L"Quantiser", 0.31f, 0.25f, 0.25},
        {L"Quantiser", 0.1234567f, 0.0f, 0.123456701}, // steps of 1e-9
        {L"Quantiser", 0.1234567f, -0.5f, 0.123456701},
        {L"Quantiser", 0.1234567f, NAN, 0.123456701},
    };
    const Feed feeds[4][2] = {{STATIC, STATIC}, {STREAM, STREAM}, {STATIC, STREAM}, {STREAM, STATIC}};
    for (const Case& c : cases)
        for (const auto& f : feeds)
        {
            MathRig rig(c.id);
            rig.feed(c.a, f[0], c.b, f[1]);
            rig.start();
            const std::string what = Name(c.id) + " " + std::to_string(c.a) + ", " + std::to_string(c.b) +
                                     " feeds " + std::to_string(f[0]) + std::to_string(f[1]);
            if (std::string(Name(c.id)) == "Quantiser" && !(c.b > 0.0f))
                EXPECT_NEAR(rig.last(), c.want, 1e-9) << what;
            else
                ExpectClose(rig.last(), c.want, what);
            const bool streams = f[0] == STREAM || f[1] == STREAM;
            EXPECT_EQ(rig.lastState(), streams ? ST_RUN : ST_STATIC) << what;
            EXPECT_EQ(rig.m->inRunList(), streams) << what << ": a constant output sleeps";
        }
}

TEST(Arithmetic, PinDefaultsGiveAConstantOutput)
{
    // Both inputs at "8" (8 V): 64 V, 1 V, 0 V and 6.4 V; the Quantiser's 0 V
    // by 1 V gives 0 V.
    const std::pair<const wchar_t*, double> cases[] = {
        {L"Multiply", 6.4},   {L"Divide", 0.1},          {L"Subtract", 0.0},
        {L"Level Adj", 0.64}, {L"Ring Modulator", 0.64}, {L"Quantiser", 0.0},
    };
    for (const auto& [id, want] : cases)
    {
        MathRig rig(id);
        rig.defaults();
        rig.start(512);
        ExpectClose(rig.last(), want, Name(id));
        EXPECT_EQ(rig.lastState(), ST_STATIC) << Name(id);
        EXPECT_FALSE(rig.m->inRunList()) << Name(id);
    }
}

TEST(Arithmetic, CeilAndFloorInWholeVolts)
{
    // Inputs in volts; the results follow the biased single-precision
    // truncation, not a library ceil or floor.
    struct Case
    {
        float volts;
        int32_t floorVolts, ceilVolts;
    };
    const Case cases[] = {
        {2.0f, 2, 3}, {-2.0f, -2, -1}, {2.5f, 2, 3},       {-2.5f, -3, -2},
        {0.0f, 0, 1}, {17.0f, 17, 18}, {-17.0f, -18, -17}, {1.9999995f, 2, 3}, // the bias lifts it onto 2 V
        {0.3f, 0, 1}, {-0.3f, -1, 0},
    };
    for (const Case& c : cases)
        for (Feed f : {STATIC, STREAM})
        {
            MathRig floorRig(L"Floor"), ceilRig(L"Ceil");
            for (MathRig* r : {&floorRig, &ceilRig})
            {
                r->src[0] = r->g.constant(r->m, 0, c.volts * 0.1f);
                r->src[0]->running = f == STREAM;
                r->start();
                EXPECT_EQ(r->lastState(), f == STREAM ? ST_RUN : ST_STATIC);
                EXPECT_EQ(r->m->inRunList(), f == STREAM);
            }
            EXPECT_EQ(floorRig.last(), Volts(c.floorVolts)) << "Floor " << c.volts << " V";
            EXPECT_EQ(ceilRig.last(), Volts(c.ceilVolts)) << "Ceil " << c.volts << " V";
        }
}

TEST(Arithmetic, ZeroInputShortCut)
{
    // A static 0 V on either input of the multipliers makes the output a
    // static 0 that sleeps while the other input streams, even when what it
    // streams is infinite or NaN. The others have no short-cut.
    struct Case
    {
        const wchar_t* id;
        bool shortCut;
    };
    const Case cases[] = {{L"Multiply", true}, {L"Level Adj", true}, {L"Ring Modulator", true},
                          {L"Divide", false},  {L"Subtract", false}, {L"Quantiser", false}};
    for (const Case& c : cases)
        for (int zero : {0, 1})
            for (float other : {0.37f, kInf, kNaN})
            {
                if (!c.shortCut && other != 0.37f)
                    continue;
                MathRig rig(c.id);
                if (zero == 0)
                    rig.feed(-0.0f, STATIC, other, STREAM);
                else
                    rig.feed(other, STREAM, 0.0f, STATIC);
                rig.start(1024);
                const std::string what = Name(c.id) + " zero on input " + std::to_string(zero + 1) +
                                         " against " + std::to_string(other);
                EXPECT_EQ(rig.lastState(), c.shortCut ? ST_STATIC : ST_RUN) << what;
                EXPECT_EQ(rig.m->inRunList(), !c.shortCut) << what;
                if (c.shortCut)
                {
                    for (float y : rig.out->heard)
                        ASSERT_EQ(y, 0.0f) << what;
                    // The zero goes: the product streams again.
                    rig.set(zero, 0.5f, STATIC);
                    rig.g.run(256);
                    EXPECT_EQ(rig.lastState(), ST_RUN) << what;
                    EXPECT_TRUE(rig.m->inRunList()) << what;
                    if (other == 0.37f)
                    {
                        EXPECT_NE(rig.last(), 0.0f) << what;
                    }
                }
            }
}

TEST(Arithmetic, StreamingThenStaticSwitchesAndSleeps)
{
    for (const wchar_t* id : {L"Multiply", L"Divide", L"Subtract", L"Level Adj", L"Quantiser"})
    {
        MathRig rig(id);
        rig.feed(0.33f, STREAM, 0.2f, STREAM);
        rig.start(512);
        EXPECT_EQ(rig.lastState(), ST_RUN) << Name(id);
        const float streaming = rig.last();
        rig.set(0, 0.33f, STATIC);
        rig.g.run(128);
        EXPECT_EQ(rig.lastState(), ST_RUN) << Name(id) << ": one input still streams";
        rig.set(1, 0.2f, STATIC);
        const int64_t at = rig.g.master.getSampleClock();
        rig.g.run(512);
        EXPECT_EQ(rig.out->states.back().first, at) << Name(id);
        EXPECT_EQ(rig.lastState(), ST_STATIC) << Name(id);
        EXPECT_FALSE(rig.m->inRunList()) << Name(id) << " stops after one countdown";
        ExpectClose(rig.last(), streaming, Name(id));
    }
}

TEST(Arithmetic, RoutineIsNothingUntilTheFirstState)
{
    // No input announces a state: the output keeps the zeros it was made with.
    MathRig rig(L"Multiply");
    rig.start(256);
    EXPECT_TRUE(rig.out->states.empty());
    for (float y : rig.out->heard)
        ASSERT_EQ(y, 0.0f);
}

TEST(Arithmetic, MultiplyVectorPathMatchesItsFormula)
{
    // Engine blocks: the 4-wide path runs; every output alignment 0..3 and
    // span lengths 1..17 (groups run in pairs, then the odd one or two). Samples before the span are untouched; past it only
    // the rest of the last group of four (at most three samples) may change.
    SynthGraph g;
    auto* m = static_cast<ug_math_mult*>(g.make(L"Multiply"));
    g.player(m, 0, {0.1f});
    g.player(m, 1, {0.1f});
    g.tap(m, 2);
    g.start();
    g.run(128);
    ASSERT_TRUE(m->vectorPath);
    uint32_t seed = 7;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (float)(seed >> 8) / 1677721.6f - 5.0f; // about -5..5, awkward roundings
    };
    const int32_t block = g.master.getBlockSize();
    for (int32_t start = 0; start < 4; ++start)
        for (int32_t n = 1; n <= 17; ++n)
        {
            for (int32_t i = 0; i < block; ++i)
            {
                m->input1[i] = noise();
                m->input2[i] = noise();
                m->output[i] = -1234.0f;
            }
            m->sub_process(start, n);
            // The output block is 32-byte aligned: the head is (4 - start) % 4 long.
            const int32_t head = std::min(n, (4 - start) % 4);
            for (int32_t i = 0; i < start; ++i)
                ASSERT_EQ(m->output[i], -1234.0f) << start << "/" << n;
            for (int32_t i = 0; i < n; ++i)
            {
                const float a = m->input1[start + i], b = m->input2[start + i];
                const float want = i < head ? (a * 10.0f) * b : (a * b) * 10.0f;
                ASSERT_EQ(m->output[start + i], want) << "start " << start << " length " << n << " at " << i;
            }
            const int32_t groupsEnd = start + head + (n - head + 3) / 4 * 4;
            for (int32_t i = std::max(groupsEnd, start + n); i < block; ++i)
                ASSERT_EQ(m->output[i], -1234.0f) << start << "/" << n << " wrote sample " << i;
        }
}

TEST(Arithmetic, MultiplyIntoBuffersWithoutSlackStaysInTheSpan)
{
    // Buffers that are not the engine's blocks (exactly the span, any
    // alignment): the scalar path, the same values, nothing written past them.
    SynthGraph g;
    auto* m = static_cast<ug_math_mult*>(g.make(L"Multiply"));
    g.player(m, 0, {0.1f});
    g.player(m, 1, {0.1f});
    g.start();
    g.run(128);
    for (int32_t which = 0; which < 3; ++which)
        for (int32_t shift = 0; shift < 4; ++shift)
            for (int32_t n = 1; n <= 9; ++n)
            {
                // One of the three exactly n floats long, at a shifted address.
                std::unique_ptr<float[]> exact(new float[(size_t)(n + shift)]);
                std::vector<float> a(16, 0.25f), b(16, -0.5f), y(16, 99.0f);
                float* buffers[3] = {a.data(), b.data(), y.data()};
                float* host = exact.get() + shift;
                for (int32_t i = 0; i < n; ++i)
                    host[i] = which == 2 ? 99.0f : which == 0 ? 0.25f : -0.5f;
                buffers[which] = host;
                m->input1 = buffers[0];
                m->input2 = buffers[1];
                m->output = buffers[2];
                m->ChooseVectorPath();
                ASSERT_FALSE(m->vectorPath);
                m->sub_process(0, n);
                for (int32_t i = 0; i < n; ++i)
                    ASSERT_FLOAT_EQ(m->output[i], -1.25f) << which << " " << shift << " " << n;
                if (which != 2)
                {
                    for (int32_t i = n; i < 16; ++i)
                        ASSERT_EQ(y[(size_t)i], 99.0f) << "wrote past the span at " << i;
                }
            }
}

TEST(Arithmetic, BadSamplesOnEveryInput)
{
    // NaN, infinities and 1e30 on each input, static and streaming: the
    // formulas pass them on (Ceil and Floor saturate, NaN gives 0), nothing
    // reads or writes outside a buffer, and once the inputs are finite again
    // so is the output, static or streaming.
    const float bad[] = {kNaN, kInf, -kInf, 1e30f, -1e30f};
    const wchar_t* twoInputs[] = {L"Multiply",  L"Divide",         L"Subtract",
                                  L"Level Adj", L"Ring Modulator", L"Quantiser"};
    for (const wchar_t* id : twoInputs)
        for (int k = 0; k < 2; ++k)
            for (float x : bad)
                for (Feed f : {STATIC, STREAM})
                    for (Feed other : {STATIC, STREAM})
                    {
                        MathRig rig(id);
                        rig.feed(k == 0 ? x : 0.3f, k == 0 ? f : other, k == 1 ? x : 0.2f, k == 1 ? f : other);
                        rig.start(300);
                        rig.set(k, k == 0 ? 0.3f : 0.2f, f);
                        rig.g.run(600);
                        const std::string what =
                            Name(id) + " input " + std::to_string(k + 1) + " at " + std::to_string(x);
                        EXPECT_TRUE(std::isfinite(rig.last())) << what;
                        for (size_t i = rig.out->heard.size() - 128; i < rig.out->heard.size(); ++i)
                            ASSERT_EQ(rig.out->heard[i], rig.last()) << what;
                    }
    // Ceil and Floor: fixed results for what no int32 holds.
    const float top = 2147483648.0f * 0.1f;
    struct Case
    {
        float x, floorOut, ceilOut;
    };
    const Case cases[] = {
        {kNaN, 0.0f, 0.0f}, {kInf, top, top},     {-kInf, -top, -top},
        {1e30f, top, top},  {-1e30f, -top, -top}, {3e8f, top, top},
    };
    for (const Case& c : cases)
        for (Feed f : {STATIC, STREAM})
        {
            MathRig floorRig(L"Floor"), ceilRig(L"Ceil");
            for (MathRig* r : {&floorRig, &ceilRig})
            {
                r->src[0] = r->g.constant(r->m, 0, c.x);
                r->src[0]->running = f == STREAM;
                r->start(200);
            }
            EXPECT_EQ(floorRig.last(), c.floorOut) << "Floor " << c.x;
            EXPECT_EQ(ceilRig.last(), c.ceilOut) << "Ceil " << c.x;
            for (MathRig* r : {&floorRig, &ceilRig})
            {
                r->set(0, 0.25f, f);
                r->g.run(300);
            }
            EXPECT_EQ(floorRig.last(), Volts(2));
            EXPECT_EQ(ceilRig.last(), Volts(3));
        }
}
