// "MIDI Monitor" and "Monitor": the lines they send as "prnt", read back off
// the DSP-to-GUI queue character for character; the diagnostic monitor's
// stream-state reports, time prefixes, periodic prints and pass-through.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "modules/synth_fixture.h"
#include "qx_vst/modules/control/ug_midi_monitor.h"

using namespace qx;
using namespace qx::test;

namespace {

using Bytes = std::vector<uint8_t>;

// Every "prnt" text of this handle, in order, as plain ASCII.
std::vector<std::string> Prints(const VectorStream& s, int32_t handle)
{
    std::vector<std::string> texts;
    for (size_t at = 0; at + 12 <= s.bytes.size();)
    {
        const int32_t h = s.wordAt(at), id = s.wordAt(at + 4), length = s.wordAt(at + 8);
        if (h == handle && id == FourCC("prnt"))
        {
            const int32_t n = s.wordAt(at + 12);
            // The payload is the four-byte count plus two bytes per character, so "Open" has a
            // length of 4 + 2 * 4 = 12. A mismatch would mean that the count and the record length
            // disagree.
            EXPECT_EQ(length, 4 + 2 * n);
            std::string t;
            for (int32_t k = 0; k < n; ++k)
            {
                char16_t u;
                std::memcpy(&u, s.bytes.data() + at + 16 + 2 * k, 2);
                t.push_back((char)u);
            }
            texts.push_back(t);
        }
        at += 12 + (size_t)length;
    }
    return texts;
}

// Steps through the records as Prints does, but adds one for each whose handle and id both match,
// whatever its payload holds.
int Count(const VectorStream& s, int32_t handle, int32_t id)
{
    int n = 0;
    for (size_t at = 0; at + 12 <= s.bytes.size(); at += 12 + (size_t)s.wordAt(at + 8))
        n += s.wordAt(at) == handle && s.wordAt(at + 4) == id;
    return n;
}

// Plug 0 is the MIDI input on both monitors, so one helper serves the tests of either.
void Send(ug_base* m, int64_t t, const Bytes& b)
{
    m->AddPinDataEvent(t, 0, DT_MIDI, b.data(), (int32_t)b.size());
}

// Declares its output static once at 0, then writes what it likes.
struct Liar : ug_base
{
    float* out = nullptr;
    // When false, no state is ever transmitted and the monitor sees samples from an input that
    // never announced itself.
    bool declare = true;
    int64_t changeAt = 1000;
    Liar() { setSubProcess<&Liar::play>(); }
    ug_base* Create() override { return new Liar(); }
    void CreateFixedPlugs() override { AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out); }
    void open() override
    {
        ug_base::open();
        setSubProcess<&Liar::play>();
        if (declare)
            plugs[0]->TransmitState(0, ST_STATIC);
    }
    void play(int32_t o, int32_t n)
    {
        // The value is 0.5 before changeAt and then follows the clock. At sample 1000 it jumps to
        // 0.001 * 1000 = 1.0, which the monitor reports as 10 V, although the output is still
        // declared static.
        for (int32_t i = 0; i < n; ++i)
            out[o + i] = clock + i < changeAt ? 0.5f : 0.001f * (float)(clock + i); // moves every sample
    }
};

TEST(MidiMonitor, EachMessageIsOneLineCharacterForCharacter)
{
    Bytes sysex12 = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xF7};
    struct Case
    {
        Bytes in;
        const char* line; // nullptr: ignored
    };
    // Some expected texts follow from the bytes. A bend is (MSB * 128 + LSB) - 8192, so 7F 7F
    // gives 16383 - 8192 = 8191, and 8191 / 8192 prints as 0.999878. Program 0 is shown as 1,
    // channels count from 1, a controller without a name repeats its number, and hex digits are
    // not padded, so 01 0A reads "1a".
    const std::vector<Case> cases = {
        {{0x93, 0x3C, 0x00}, "C4 Note Off  (60,0)\n"},
        {{0x90, 60, 100}, "C1 Note On  (60,100)\n"},
        {{0x8F, 127, 64}, "C16 Note Off  (127,64)\n"},
        {{0xA1, 60, 5}, "C2 Aftertouch  (60,5)\n"},
        {{0xB0, 7, 5}, "C1 CC7:  5 - Volume\n"},
        {{0xB0, 3, 64}, "C1 CC3: 64 3\n"},
        {{0xB0, 16, 127}, "C1 CC16:127 - General Purpose Sl\n"}, // 20 characters of the name
        {{0xB0, 99, 1}, "C1 CC99:  1 - NRPN HI\n"},
        {{0xB0, 102, 0}, "C1 CC102:  0 102\n"},
        {{0xC0, 0}, "C1 Prg change  (1)\n"},
        {{0xD0, 99}, "C1 Channel Pressure  (99)\n"},
        {{0xE0, 0x00, 0x40}, "C1 Bender  (0) 0\n"},
        {{0xE0, 0x00, 0x00}, "C1 Bender  (-8192) -1\n"},
        {{0xE0, 0x7F, 0x7F}, "C1 Bender  (8191) 0.999878\n"},
        {sysex12, "SYSEX f0 1 2 3 4 5 6 7 8 9...\n"},
        {{0xF0, 0x7E, 0xF7}, "SYSEX f0 7e f7\n"},
        {{0xF0}, "SYSEX f0\n"},
        {{0xF1, 0x23}, "F1 23 (MTC QF)\n"},
        {{0xF2, 0x01, 0x0A}, "F2 1a (SPP)\n"},
        {{0xF3, 5}, "F3 5 (SS)\n"},
        {{0xF6}, "F6 - Tune Request\n"},
        {{0xF8}, "F8 - CLOCK\n"},
        {{0xFA}, "FA - CLOCK - Start\n"},
        {{0xFB}, "FB - CLOCK - Continue\n"},
        {{0xFC}, "FC - CLOCK - Stop\n"},
        {{0xFE}, "FE - Active Sensing\n"},
        {{0xFF}, "FF - System Reset\n"},
        {{0xF9}, "SYSTEM (f9)\n"},
        {{0xFD, 0x11}, "SYSTEM (11)\n"},
        // Dropped whole: no status, cut short, a data byte of 128 or more.
        {{0x3C, 0x40}, nullptr},
        {{0x00}, nullptr},
        {{0x90, 60}, nullptr},
        {{0xE0}, nullptr},
        {{0xB0, 7, 0x80}, nullptr},
        {{0xF2, 0x01}, nullptr},
        {{0xF1, 0xF8}, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line ? c.line : "ignored");
        SynthGraph g;
        ug_base* m = g.make(L"MIDI Monitor");
        g.start();
        // Running first lets the opening line go out before the message. Time 100 then lies inside
        // the next run, which covers samples 64 to 319.
        g.run(64);
        Send(m, 100, c.in);
        g.run(256);
        const std::vector<std::string> p = Prints(g.shell.toGui, m->handle);
        // Stops the case when nothing was printed, because p[0] is read next.
        ASSERT_GE(p.size(), 1u);
        EXPECT_EQ(p[0], "Sound ON");
        if (c.line)
        {
            ASSERT_EQ(p.size(), 2u);
            EXPECT_EQ(p[1], c.line);
        }
        else
            EXPECT_EQ(p.size(), 1u);
    }
}

// Checks the three lengths that matter for wrapping: past the limit, exactly at it, and so long
// that the inserted break no longer fits.
TEST(MidiMonitor, LongTextWrapsOnceAfterItsFortiethCharacter)
{
    MonitorText t;
    const std::string text = "0123456789012345678901234567890123456789ABCDE";
    t.Add(text.c_str());
    t.WrapAt40();
    const std::u16string w = t.str();
    // Of the 45 characters, 40 stay on the first line and the other five follow a newline and an
    // indent of 28 spaces.
    EXPECT_EQ(std::string(w.begin(), w.end()), text.substr(0, 40) + "\n" + std::string(28, ' ') + "ABCDE");
    MonitorText exact;
    exact.Add(text.substr(0, 40).c_str());
    exact.WrapAt40();
    // With exactly 40 characters there is nothing to carry over, so no newline or indent may be
    // added.
    EXPECT_EQ(exact.size(), 40);
    // A text at its capacity keeps what fits after the indent.
    MonitorText full;
    for (int k = 0; k < 300; ++k)
        full.Add('x');
    // Wrapping puts in 29 characters, the newline and 28 spaces. In a full text the tail has to be
    // cut by as many, so the size stays at kCapacity instead of growing past it.
    full.WrapAt40();
    EXPECT_EQ(full.size(), MonitorText::kCapacity);
    EXPECT_EQ(full.data()[40], u'\n');
}

TEST(Monitor, MidiLinesCarryTheTimePrefix)
{
    struct Case
    {
        int64_t t;
        Bytes in;
        const char* line;
    };
    // The prefix is minutes:seconds+samples, so at 44100 Hz sample 45000 is one second and 900
    // samples. The wording differs from "MIDI Monitor": program 0 prints as 0, key pressure shows
    // just the key, and song position falls under the general SYSTEM line.
    const std::vector<Case> cases = {
        {45000, {0x90, 60, 100}, "0: 1+  900 Note On  (60,100)\n"},
        {100, {0x90, 60, 0}, "0: 0+  100 Note Off  (60,0)\n"},
        {100, {0xA0, 60, 5}, "0: 0+  100 Pattern  (60)\n"},
        {100, {0xB0, 7, 5}, "0: 0+  100 Control (7 - Volume 0x5 )\n"},
        {100, {0xB0, 16, 5}, "0: 0+  100 Control (16 - General Purpose 0x5 )\n"},
        {100, {0xC0, 0}, "0: 0+  100 Prg change  (0)\n"},
        {100, {0xD0, 9}, "0: 0+  100 Channel Pressure  (9)\n"},
        {100, {0xE0, 3, 0x40}, "0: 0+  100 Bender  (3)\n"},
        {100, {0xF0, 1, 0xF7}, "0: 0+  100 SYSEX f0 1 f7\n"},
        {100, {0xF1, 0x23}, "0: 0+  100 F1 23 (MTC QF)\n"},
        {100, {0xF8}, "0: 0+  100 CLOCK\n"},
        {100, {0xFA}, "0: 0+  100 CLOCK - Start\n"},
        {100, {0xFB}, "0: 0+  100 CLOCK - Continue\n"},
        {100, {0xFC}, "0: 0+  100 CLOCK - Stop\n"},
        {100, {0xF2, 1, 2}, "0: 0+  100 SYSTEM  (f2)\n"},
        {100, {0x90, 60}, nullptr},
        {100, {0x60}, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line ? c.line : "ignored");
        SynthGraph g;
        ug_base* m = g.make(L"Monitor");
        *m->plugs[ug_monitor::kPrintStateChanges]->valueAs<bool>() = false;
        g.constant(m, ug_monitor::kSignalIn, 0.0f);
        g.start();
        Send(m, c.t, c.in);
        // The run has to go past the message's own time, which is 45000 in the first case, or its
        // line would not be there yet.
        g.run((int32_t)c.t + 256);
        const std::vector<std::string> p = Prints(g.shell.toGui, m->handle);
        ASSERT_GE(p.size(), 1u);
        EXPECT_EQ(p[0], "Open");
        ASSERT_EQ(p.size(), c.line ? 2u : 1u);
        if (c.line)
        {
            EXPECT_EQ(p[1], c.line);
        }
    }
    // Minutes and seconds past the first.
    MonitorText t;
    // 61 seconds and 5 samples split into 1 minute, 1 second and a remainder of 5, padded to five
    // places.
    EXPECT_EQ(t.Time(44100LL * 61 + 5, 44100).str(), u"1: 1+    5 ");
    MonitorText late;
    // This is the last sample of the 59th minute's last second: 3599 s = 59 * 60 + 59, with 47999
    // of 48000 samples gone.
    EXPECT_EQ(late.Time(48000LL * 3599 + 47999, 48000).str(), u"59:59+47999 ");
}

// The input gets three states, at samples 0, 1000 and 2000: static, static again with the same
// value, then running. The output must carry the same values and end in the same state.
TEST(Monitor, PassesItsInputAndReportsStatesOnce)
{
    SynthGraph g;
    auto* m = static_cast<ug_monitor*>(g.make(L"Monitor"));
    TestSource* in = g.constant(m, ug_monitor::kSignalIn, 0.5f);
    Tap* out = g.tap(m, ug_monitor::kSignalOut);
    g.start();
    g.run(1000);
    set(in, 0.5f); // declared static again, same value
    g.run(1000);
    in->running = true;
    in->value = 0.25f;
    // The source is switched to running before the restart, so the state announced at the current
    // clock, 2000, is ST_RUN with the new value.
    in->Restart(g.master.getSampleClock());
    g.run(1000);
    const std::vector<std::string> p = Prints(g.shell.toGui, m->handle);
    // A signal of 0.5 is printed as 5 V. The second static state changes nothing, so it brings its
    // normal report and then the "Unnesc" one with old and new value, each under its own time
    // line.
    const std::vector<std::string> expected = {
        "Open",
        "0: 0+    0 ",
        "Inp ST_STATIC.   5 V",
        "0: 0+ 1000 ",
        "Inp ST_STATIC.   5 V",
        "0: 0+ 1000 ",
        "Unnesc ST_STATIC. Input 5 V ->  5 V",
        "0: 0+ 2000 ",
        "Inp ST_RUN.   2.5 V",
    };
    EXPECT_EQ(p, expected);
    EXPECT_EQ(out->heard[10], 0.5f);
    EXPECT_EQ(out->heard.back(), 0.25f);
    ASSERT_FALSE(out->states.empty());
    EXPECT_EQ(out->states.back(), (std::pair<int64_t, int32_t>{2000, ST_RUN}));
    // At least one "refr" record is expected for each of the three states received.
    EXPECT_GE(Count(g.shell.toGui, m->handle, FourCC("refr")), 3);
    EXPECT_EQ(m->getStateIndicator(), ST_RUN);
}

// The two broken sources share one test. Each must give exactly one error line after "Open",
// however long the fault lasts.
TEST(Monitor, MissingStartupStateAndChangesWhileStaticAreReportedOnce)
{
    for (bool declare : {false, true})
    {
        SCOPED_TRACE(declare ? "declared static, then moving" : "never a state");
        SynthGraph g;
        ug_base* m = g.make(L"Monitor");
        *m->plugs[ug_monitor::kPrintStateChanges]->valueAs<bool>() = false;
        auto* src = g.add<Liar>();
        src->declare = declare;
        ug_base::Connect(src->plugs[0], m->plugs[ug_monitor::kSignalIn]);
        g.start();
        // From sample 1000 on the declared source changes at each sample, about 9000 changes in
        // this run, so a monitor that reported more than the first would fail the comparison.
        g.run(10000);
        const std::vector<std::string> p = Prints(g.shell.toGui, m->handle);
        const std::vector<std::string> expected =
            declare ? std::vector<std::string>{"Open", "0: 0+ 1000 Static-ERR. In 5 V -> 10 V"}
                    : std::vector<std::string>{"Open", "Inp Status ERR. No Status received at startup."};
        EXPECT_EQ(p, expected);
    }
}

// Covers the periodic print by mode and period. A line is expected when the shown value differs
// from the last one, and periods of zero, below zero or NaN must print nothing.
TEST(Monitor, PeriodicPrintsOfVoltageAndDenormals)
{
    struct Case
    {
        const char* what;
        double printTime;
        int16_t mode;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"Print Time 0: nothing periodic", 0.0, ug_monitor::kInVoltage, {"Open"}},
        {"voltage every half second, when it changed",
         0.5,
         ug_monitor::kInVoltage,
         {"Open", "5.000000 Volts\n", "2.500000 Volts\n"}},
        {"denormal count", 0.5, ug_monitor::kDenormalCount, {"Open", "0 Denormals\n", "3 Denormals\n"}},
        {"function modes print nothing", 0.5, ug_monitor::kFuncList, {"Open"}},
        {"negative period", -1.0, ug_monitor::kInVoltage, {"Open"}},
        {"NaN period", NAN, ug_monitor::kInVoltage, {"Open"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SynthGraph g;
        ug_base* m = g.make(L"Monitor");
        *m->plugs[ug_monitor::kPrintStateChanges]->valueAs<bool>() = false;
        *m->plugs[ug_monitor::kPrintTime]->valueAs<double>() = c.printTime;
        *m->plugs[ug_monitor::kDisplayMode]->valueAs<int16_t>() = c.mode;
        // 0.5 for a second, then 0.25 with three denormals (and the
        // smallest normal, which is none) among the samples.
        std::vector<float> x(44100 * 2, 0.5f);
        // The change at sample 30000 lies between the half-second marks at 22050 and 44100, so the
        // new value or count shows up once, in a later print.
        std::fill(x.begin() + 30000, x.end(), 0.25f);
        // As bit patterns of a float these are the smallest and largest positive denormals, the
        // smallest negative one, and the smallest normal number. The first three make up the
        // expected count of 3.
        const uint32_t odd[] = {0x00000001u, 0x007FFFFFu, 0x80000001u, 0x00800000u};
        for (int k = 0; k < 4; ++k)
            std::memcpy(&x[(size_t)(30000 + k)], &odd[k], 4);
        g.player(m, ug_monitor::kSignalIn, x);
        g.start();
        // Goes ten samples past the third half-second mark, 66150, so an unchanged value has the
        // chance to be printed again by mistake.
        g.run(44100 + 22050 + 10);
        EXPECT_EQ(Prints(g.shell.toGui, m->handle), c.expected);
    }
}

} // namespace
