// The one-in-one-out family, table lookup, and the modules that only send
// values at open.
#include <gtest/gtest.h>

#include <cmath>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/synth/bits.h"
#include "qx_vst/modules/synth/lookup_interpolated.h"
#include "qx_vst/modules/synth/ug_generic_1_1.h"
#include "support/test_modules.h"

using namespace qx;
using namespace qx::test;

namespace {


// Plays a buffer of chosen bit patterns.
struct PatternSource : TestSource
{
    // Must not be empty: play takes the index modulo its size.
    std::vector<uint32_t> pattern;
    // The index is the position in the block, not the running clock, so the pattern starts again
    // at each block. A one-entry pattern fills the whole buffer with the same bits.
    void play(int32_t o, int32_t n)
    {
        for (int32_t i = 0; i < n; ++i)
            out[o + i] = fromBits(pattern[(size_t)(o + i) % pattern.size()]);
    }
    void open() override
    {
        ug_base::open();
        setSubProcess<&PatternSource::play>();
        // Announces a streaming output from clock 0, before any block has been played.
        plugs[0]->TransmitState(0, ST_RUN);
    }
};

} // namespace

TEST(OneInOneOut, BitPatterns)
{
    struct Case
    {
        const wchar_t* id;
        // Bits rather than floats, since a float compare takes -0.0 as equal to +0.0 and a NaN as
        // unequal to itself.
        uint32_t in, out;
    };
    // The two denormal modules share one boundary: 0x000FFFFF is nonzero with bit 22 clear and
    // gives 5.0 from the detector, while 0x00400000 is just as denormal but counts as normal in
    // both.
    const Case cases[] = {
        {L"Rectifier", 0x80000000u, 0x00000000u},        // -0.0 -> +0.0
        {L"Rectifier", 0xBF800000u, 0x3F800000u},        // -1 -> 1
        {L"Rectifier", 0xFFC00123u, 0x7FC00123u},        // NaN keeps its payload
        {L"Denormal Cleaner", 0x00800000u, 0x00800000u}, // smallest normal passes
        {L"Denormal Cleaner", 0x00000001u, 0x00000000u}, // smallest denormal cleared
        {L"Denormal Cleaner", 0x00400000u, 0x00400000u}, // bit 22 set: passes
        {L"Denormal Cleaner", 0x80000001u, 0x00000000u},  {L"Denormal Cleaner", 0x3F800000u, 0x3F800000u},
        {L"Denormal Detector", 0x00000001u, 0x40A00000u}, // 5.0
        {L"Denormal Detector", 0x00400000u, 0x00000000u}, {L"Denormal Detector", 0x00000000u, 0x00000000u},
        {L"Denormal Detector", 0x000FFFFFu, 0x40A00000u},
    };
    for (const Case& c : cases)
    {
        // A new graph for each case, so nothing carries over from the one before.
        Graph g;
        auto* src = g.add<PatternSource>();
        src->pattern = {c.in};
        ug_base* m = g.make(c.id);
        ug_base::Connect(src->plugs[0], m->plugs[0]);
        g.start();
        g.master.Run(128);
        const float* out = m->plugs[1]->getBuffer();
        EXPECT_EQ(toBits(out[0]), c.out) << std::hex << c.in;
        // The first and last samples of the block, so a loop that stops short is caught.
        EXPECT_EQ(toBits(out[127]), c.out) << std::hex << c.in;
    }
}

TEST(OneInOneOut, StaticInputWritesOneBlockThenSleepsAndWakesOnAChange)
{
    Graph g;
    auto* src = g.add<TestSource>();
    src->value = -0.25f;
    ug_base* rect = g.make(L"Rectifier");
    auto* seen = g.add<Recorder>();
    ug_base::Connect(src->plugs[0], rect->plugs[0]);
    ug_base::Connect(rect->plugs[1], seen->plugs[4]);
    g.start();
    g.master.Run(128);
    EXPECT_TRUE(rect->inRunList());
    src->running = false;
    // The clock stands at 128 after the first block, so the source goes static at 160, inside the
    // next block.
    src->Restart(g.master.getSampleClock() + 32);
    // One block of static output from 160 ends at 288, within the second of these runs; the third
    // leaves room for the module to drop out of the run list.
    g.master.Run(128);
    g.master.Run(128);
    g.master.Run(128);
    EXPECT_FALSE(rect->inRunList());
    bool sawStatic = false;
    for (auto& h : seen->handled)
        if (h.type == UET_EVENT_STREAMING_STOP && h.time == 128 + 32)
            sawStatic = true;
    EXPECT_TRUE(sawStatic);
    // Read while the module sleeps: the entire buffer must hold the static value, as nothing will
    // refresh it.
    const float* out = rect->plugs[1]->getBuffer();
    for (int i = 0; i < 128; ++i)
        ASSERT_FLOAT_EQ(out[i], 0.25f);

    src->value = -0.5f;
    src->Restart(g.master.getSampleClock()); // a new static value wakes it
    // Checked before the next Run: the Restart itself must put the module back in the list.
    EXPECT_TRUE(rect->inRunList());
    g.master.Run(128);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
}

TEST(OneInOneOut, UnconnectedInputReadsItsDefaultFromTimeZero)
{
    Graph g;
    ug_base* rect = g.make(L"Rectifier");
    auto* seen = g.add<Recorder>();
    ug_base::Connect(rect->plugs[1], seen->plugs[4]);
    // The text is in volts and 10 V is 1.0 in the buffer, so -7 becomes -0.7 and is rectified to
    // 0.7.
    rect->plugs[0]->SetDefaultFromText("-7");
    g.start();
    g.master.Run(128);
    for (int i = 0; i < 128; ++i)
        ASSERT_FLOAT_EQ(rect->plugs[1]->getBuffer()[i], 0.7f);
    ASSERT_FALSE(seen->handled.empty());
    bool staticAtZero = false;
    for (auto& h : seen->handled)
        staticAtZero |= h.type == UET_EVENT_STREAMING_STOP && h.time == 0;
    EXPECT_TRUE(staticAtZero);
}

TEST(LookupInterpolated, EdgesAndMiddle)
{
    // One entry more than the size passed in, because an input of 1.0 reads table[512].
    std::vector<float> table(513);
    for (int i = 0; i <= 512; ++i)
        table[i] = std::sqrt((float)i);
    EXPECT_EQ(LookupInterpolated(-0.0f, 512, table.data()), table[0]);
    EXPECT_EQ(LookupInterpolated(-3.0f, 512, table.data()), table[0]);
    EXPECT_EQ(LookupInterpolated(1.0f, 512, table.data()), table[512]);
    EXPECT_EQ(LookupInterpolated(7.0f, 512, table.data()), table[512]);
    // 0.5 * 512 is exactly 256, with no fraction to blend, so the match can be exact.
    EXPECT_EQ(LookupInterpolated(0.5f, 512, table.data()), table[256]);
    // Position 0.25 lies between table[0] = 0 and table[1] = 1, so a straight line gives 0.25; the
    // square root itself would be 0.5.
    EXPECT_FLOAT_EQ(LookupInterpolated(0.25f / 512.0f, 512, table.data()), 0.25f);
    // NaN of either sign is the top of the range; infinities are the ends.
    EXPECT_EQ(LookupInterpolated(std::nanf(""), 512, table.data()), table[512]);
    EXPECT_EQ(LookupInterpolated(-std::nanf(""), 512, table.data()), table[512]);
    EXPECT_EQ(LookupInterpolated(INFINITY, 512, table.data()), table[512]);
    EXPECT_EQ(LookupInterpolated(-INFINITY, 512, table.data()), table[0]);
    // 1e30 * 512 does not fit an integer index, so the range has to be limited before the
    // conversion.
    EXPECT_EQ(LookupInterpolated(1e30f, 512, table.data()), table[512]);
}

TEST(ValueSources, FixedValuesSendOnceAndNeverProcess)
{
    Graph g;
    ug_base* fixed = g.make(L"Fixed Values");
    auto* seen = g.add<Recorder>();
    std::vector<UPlug*> outs;
    for (const char* volts : {"1", "2", "3"})
    {
        auto* p = fixed->AddPlug(DR_OUT, DT_FSAMPLE);
        p->AllocateStorage();
        // Parsed before start, because the values go out at open.
        p->ParseValue(volts);
        outs.push_back(p);
    }
    // Only the first output is wired; the other two show that an unconnected output has its buffer
    // filled as well.
    ug_base::Connect(outs[0], seen->plugs[4]);
    g.start();
    g.master.Run(128);
    EXPECT_FLOAT_EQ(outs[0]->getBuffer()[64], 0.1f);
    EXPECT_FLOAT_EQ(outs[1]->getBuffer()[0], 0.2f);
    EXPECT_FLOAT_EQ(outs[2]->getBuffer()[127], 0.3f);
    EXPECT_FALSE(fixed->inRunList());
    EXPECT_TRUE(fixed->isIdle());
    ASSERT_FALSE(seen->handled.empty());
    // The very first event is the stop at clock 0, so the receiver never sees this input as
    // streaming.
    EXPECT_EQ(seen->handled[0].type, UET_EVENT_STREAMING_STOP);
    EXPECT_EQ(seen->handled[0].time, 0);
}
