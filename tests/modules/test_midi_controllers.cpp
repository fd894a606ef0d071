// "Controllers": controller values (MSB, LSB), pressure and bend as ramped
// voltages, to the sample, and asleep once every ramp has settled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/synth_fixture.h"
#include "qx_vst/modules/control/ug_midi_controllers.h"

using namespace qx;
using namespace qx::test;

namespace {

using C = ug_midi_controllers;
using Bytes = std::vector<uint8_t>;

struct Sent
{
    int64_t t;
    Bytes bytes;
};
// The value the output must have at sample t, counted from the start of the run.
struct Expect
{
    int32_t plug;
    int64_t t;
    float value;
};

struct Rig
{
    // The expected times rest on this rate: a ramp takes 735 samples, which is 1/60 s at 44100 Hz.
    SynthGraph g{44100.0f, 128};
    C* m;
    std::vector<Tap*> taps;
    explicit Rig(std::initializer_list<int16_t> types = {1, 2, 3, 4}, int16_t channel = -1)
    {
        m = static_cast<C*>(g.make(L"Controllers"));
        // Counts through the type plugs from kType1 on. There are four, so a longer list would
        // write into plugs that are not types.
        int k = 0;
        for (int16_t t : types)
            *m->plugs[C::kType1 + k++]->valueAs<int16_t>() = t;
        *m->plugs[C::kChannel]->valueAs<int16_t>() = channel;
        for (int32_t p = C::kAftertouch; p <= C::kController4; ++p)
            taps.push_back(g.tap(m, p));
        g.start();
    }
    float at(int32_t plug, int64_t t) const
    {
        // Works because the constructor added the taps in plug order from kAftertouch on. The
        // sample t must already have been run.
        return taps[(size_t)(plug - C::kAftertouch)]->heard[(size_t)t];
    }
    void send(int64_t t, const Bytes& b)
    {
        m->AddPinDataEvent(t, C::kMidiIn, DT_MIDI, b.data(), (int32_t)b.size());
    }
};

TEST(MidiControllers, MessagesMoveTheirOutputsAlongRampsToTheSample)
{
    struct Case
    {
        const char* what;
        std::vector<int16_t> types;
        int16_t channel;
        std::vector<Sent> sent;
        std::vector<Expect> expect;
    };
    // The MSB counts 128 and the LSB 1, and the scale makes MSB 127 alone exactly 1.0: 127 * 128 =
    // 16256. With LSB 127 the sum is 16383, so the output goes slightly above 1.0.
    const float lsbFull = 16383.0f / 16256.0f;
    // A ramp takes its first step on the message's own sample. A message at 100 therefore gives
    // 1/735 at 100 and the full value at 834, which is why 734 is added throughout. Bend is a
    // 14-bit number, low byte first, with its middle at 8192: 00 40 is 64 * 128 = 8192 and gives
    // 0, and 7F 7F is 16383 and gives 8191/8192.
    const std::vector<Case> cases = {
        {"Type 7: CC 7 = 127 reaches 1.0 on the 735th sample, then CC 39 = 127 adds the LSB",
         {7, 2, 3, 4},
         -1,
         {{100, {0xB0, 7, 127}}, {2000, {0xB0, 39, 127}}},
         {{C::kController1, 99, 0.0f},
          {C::kController1, 100, 1.0f / 735.0f},
          {C::kController1, 833, 734.0f / 735.0f},
          {C::kController1, 834, 1.0f},
          {C::kController1, 1999, 1.0f},
          {C::kController1, 2734, lsbFull},
          {C::kController2, 2734, 0.0f}}},
        {"Type 40 is its own MSB; CC 72 is no LSB (72 >= 64)",
         {40, 2, 3, 4},
         -1,
         {{0, {0xB0, 40, 127}}, {1000, {0xB0, 72, 127}}},
         {{C::kController1, 734, 1.0f}, {C::kController1, 3000, 1.0f}}},
        {"\"<none>\" matches neither CC 255 nor its LSB number 31",
         {-1, 31, 3, 4},
         -1,
         {{0, {0xB0, 31, 127}}},
         {{C::kController1, 3000, 0.0f}, {C::kController2, 734, 1.0f}}},
        {"several outputs watching one controller all move",
         {7, 7, 3, 7},
         -1,
         {{0, {0xB0, 7, 64}}},
         {{C::kController1, 734, 64.0f / 127.0f},
          {C::kController2, 734, 64.0f / 127.0f},
          {C::kController3, 734, 0.0f},
          {C::kController4, 734, 64.0f / 127.0f}}},
        {"bend 00 00, 00 40, 7F 7F give -1, 0 and 8191/8192",
         {1, 2, 3, 4},
         -1,
         {{0, {0xE0, 0x00, 0x00}}, {1000, {0xE0, 0x00, 0x40}}, {2000, {0xE0, 0x7F, 0x7F}}},
         {{C::kBender, 734, -1.0f}, {C::kBender, 1734, 0.0f}, {C::kBender, 2734, 8191.0f / 8192.0f}}},
        {"channel pressure",
         {1, 2, 3, 4},
         -1,
         {{0, {0xD3, 127}}},
         {{C::kAftertouch, 367, 368.0f / 735.0f}, {C::kAftertouch, 734, 1.0f}}},
        {"channel 3 only: channel 1 ignored, channel 3 taken",
         {7, 2, 3, 4},
         2,
         {{0, {0xB0, 7, 127}}, {1000, {0xB2, 7, 127}}},
         {{C::kController1, 999, 0.0f}, {C::kController1, 1734, 1.0f}}},
        {"a new target mid-ramp starts from where the ramp stands",
         {7, 2, 3, 4},
         -1,
         {{0, {0xB0, 7, 127}}, {367, {0xB0, 7, 0}}},
         {{C::kController1, 366, 367.0f / 735.0f}, {C::kController1, 367 + 734, 0.0f}}},
        // Bad input: dropped whole, nothing read past the message.
        {"no status byte", {7, 2, 3, 4}, -1, {{0, {7, 127}}}, {{C::kController1, 3000, 0.0f}}},
        {"controller cut short", {7, 2, 3, 4}, -1, {{0, {0xB0, 7}}}, {{C::kController1, 3000, 0.0f}}},
        {"bend cut short", {}, -1, {{0, {0xE0, 0x7F}}}, {{C::kBender, 3000, 0.0f}}},
        {"pressure without its byte", {}, -1, {{0, {0xD0}}}, {{C::kAftertouch, 3000, 0.0f}}},
        {"data byte of 128 or more",
         {7, 2, 3, 4},
         -1,
         {{0, {0xB0, 7, 0xFF}}, {10, {0xB0, 0x87, 127}}, {20, {0xE0, 0x80, 0x40}}},
         {{C::kController1, 3000, 0.0f}, {C::kBender, 3000, 0.0f}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Rig r({1, 2, 3, 4}, c.channel);
        // Written here because Rig takes an initializer list, which a vector cannot supply. The
        // graph has started but not yet run, so the types are in place before the first message.
        // An empty list leaves 1 to 4.
        for (size_t k = 0; k < c.types.size(); ++k)
            *r.m->plugs[C::kType1 + k]->valueAs<int16_t>() = c.types[k];
        // All messages are queued before the run, so the module itself must keep each one back
        // until its sample.
        for (const Sent& s : c.sent)
            r.send(s.t, s.bytes);
        // The latest ramp ends at 2734, which leaves well over a thousand samples in which to fall
        // asleep.
        r.g.run(4000);
        // The tolerance allows for rounding along the ramp, yet is far smaller than one full-scale
        // step of 1/735, about 0.00136, so a ramp shifted by one sample still fails.
        for (const Expect& e : c.expect)
            EXPECT_NEAR(r.at(e.plug, e.t), e.value, 1e-5) << "plug " << e.plug << " at " << e.t;
        // Settled values, then asleep.
        EXPECT_TRUE(r.m->sleeping) << "asleep after the ramps";
    }
}

TEST(MidiControllers, AnnouncesRunThenStaticAtTheSettlingSampleAndSleeps)
{
    Rig r({7, 2, 3, 4});
    // Leaves the clock at 512, so the message sent 10 samples later is due at 522.
    r.g.run(512);
    ASSERT_TRUE(r.m->sleeping) << "outputs at 0 V, asleep before any message";
    r.send(r.g.master.getSampleClock() + 10, {0xB0, 7, 127});
    r.g.run(2000);
    const Tap* out = r.taps[C::kController1 - C::kAftertouch];
    // Needed before the second last entry is read, and it shows that something was announced
    // before the ramp as well.
    ASSERT_GE(out->states.size(), 3u);
    const auto& s = out->states;
    // ST_RUN belongs to the first sample of the ramp and ST_STATIC to the sample that reaches the
    // target, 522 + 734 = 1256, not to the one after it.
    EXPECT_EQ(s[s.size() - 2], (std::pair<int64_t, int32_t>{522, ST_RUN}));
    EXPECT_EQ(s.back(), (std::pair<int64_t, int32_t>{522 + 734, ST_STATIC}));
    EXPECT_TRUE(r.m->sleeping);
    EXPECT_EQ(out->heard.back(), 1.0f);
    // A stored MSB stays: an LSB later builds on it.
    r.send(r.g.master.getSampleClock(), {0xB0, 39, 127});
    // Longer than one ramp of 735 samples, so the last sample heard is the settled value.
    r.g.run(1000);
    EXPECT_FLOAT_EQ(out->heard.back(), 16383.0f / 16256.0f);
}

} // namespace
