// Bad MIDI into every MIDI module of the controllers, monitors, placeholders
// and obsolete modules: SysEx of 0, 1 and 65,536 bytes, running status and
// lone data bytes. Nothing is read past a message (the sanitizer build shows
// it), nothing stalls, outputs stay where they were and the monitors print
// only what they can read whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "modules/patch_automation_rig.h"
#include "modules/synth_fixture.h"
#include "qx_vst/modules/control/ug_midi_controllers.h"
#include "qx_vst/modules/control/ug_midi_in_out.h"
#include "qx_vst/modules/control/ug_midi_monitor.h"
#include "qx_vst/modules/control/ug_obsolete.h"

using namespace qx;
using namespace qx::test;

namespace {

using Bytes = std::vector<uint8_t>;

// Walks the queue record by record: three header words (handle, id, payload length), then the
// payload, which for "prnt" is a character count and that many two-byte characters. The handle is
// ignored, so lines from both monitors land in one list in queue order.
std::vector<std::string> Prints(const VectorStream& s)
{
    std::vector<std::string> texts;
    for (size_t at = 0; at + 12 <= s.bytes.size(); at += 12 + (size_t)s.wordAt(at + 8))
        if (s.wordAt(at + 4) == FourCC("prnt"))
        {
            std::string t;
            for (int32_t k = 0, n = s.wordAt(at + 12); k < n; ++k)
            {
                char16_t u;
                std::memcpy(&u, s.bytes.data() + at + 16 + 2 * k, 2);
                t.push_back((char)u);
            }
            texts.push_back(t);
        }
    return texts;
}

Bytes SysEx(size_t n)
{
    Bytes b(n, 0x22);
    if (n > 0)
        b.front() = 0xF0;
    // With n == 1 front and back are the same byte, so writing the terminator there would wipe out
    // the 0xF0. Size 1 is therefore an unterminated SysEx, and size 0 stays empty.
    if (n > 1)
        b.back() = 0xF7;
    return b;
}

struct BadInput
{
    const char* what;
    Bytes bytes;
    const char* midiMonitorLine; // nullptr: nothing printed
};

const std::vector<BadInput>& Inputs()
{
    static const std::vector<BadInput> inputs = {
        {"SysEx of 0 bytes", SysEx(0), nullptr},
        {"SysEx of 1 byte", SysEx(1), "SYSEX f0\n"},
        {"SysEx of 65,536 bytes", SysEx(65536), "SYSEX f0 22 22 22 22 22 22 22 22 22...\n"},
        {"running status: a note's data bytes alone", {60, 100}, nullptr},
        {"running status: two notes' data bytes", {60, 100, 64, 0}, nullptr},
        {"a lone data byte", {0x40}, nullptr},
        {"a lone zero byte", {0x00}, nullptr},
        {"a status alone", {0xB0}, nullptr},
        {"a bend without its MSB", {0xE0, 0x10}, nullptr},
        {"a controller with a status as data", {0xB0, 7, 0xF8}, nullptr},
        {"four bytes: a whole controller and a stray byte", {0xB0, 7, 127, 0x55}, "C1 CC7:127 - Volume\n"},
    };
    return inputs;
}

// Each input gets a fresh graph, so nothing a module kept from one bad message can affect the
// next. The same bytes go to each module with the same timestamp, and then outputs, prints and the
// sink are compared.
TEST(MidiModulesBadInput, EveryModuleReadsOnlyWholeMessages)
{
    for (const BadInput& in : Inputs())
    {
        SCOPED_TRACE(in.what);
        SynthGraph g;
        auto* cc = static_cast<ug_midi_controllers*>(g.make(L"Controllers"));
        *cc->plugs[ug_midi_controllers::kType1]->valueAs<int16_t>() = 7;
        ug_base* midiMonitor = g.make(L"MIDI Monitor");
        ug_base* monitor = g.make(L"Monitor");
        *monitor->plugs[ug_monitor::kPrintStateChanges]->valueAs<bool>() = false;
        // The monitor's input needs a declared state, since an input that never sends one earns an
        // error line of its own.
        g.constant(monitor, ug_monitor::kSignalIn, 0.0f);
        ug_base* midiOut = g.make(L"MIDI Out");
        ug_base* button = g.make(L"Button");
        auto* midiIn = static_cast<ug_midi_in*>(g.make(L"MIDI In"));
        auto* sink = g.add<MidiSink>();
        ug_base::Connect(midiIn->plugs[0], sink->plugs[0]);
        std::vector<Tap*> taps;
        for (int32_t p = ug_midi_controllers::kAftertouch; p <= ug_midi_controllers::kController4; ++p)
            taps.push_back(g.tap(cc, p));
        Tap* buttonOut = g.tap(button, ug_obs_UPushButton::kSignalOut);
        g.start();
        g.run(256);
        // Lines printed while starting up are counted here, so that only what the message adds is
        // judged below.
        const size_t printsBefore = Prints(g.shell.toGui).size();

        const int32_t n = (int32_t)in.bytes.size();
        const uint8_t* b = in.bytes.data();
        // The clock stands at 256 after the run above, so the message falls on sample 261, the
        // number the prefixed line must show.
        const int64_t t = g.master.getSampleClock() + 5;
        cc->AddPinDataEvent(t, ug_midi_controllers::kMidiIn, DT_MIDI, b, n);
        midiMonitor->AddPinDataEvent(t, ug_midi_monitor::kMidiIn, DT_MIDI, b, n);
        monitor->AddPinDataEvent(t, ug_monitor::kMidiIn, DT_MIDI, b, n);
        midiOut->AddPinDataEvent(t, ug_midi_out::kMidiIn, DT_MIDI, b, n);
        button->AddPinDataEvent(t, ug_obs_UPushButton::kMidiIn, DT_MIDI, b, n);
        // Longer than the 1024-byte queue: refused whole; otherwise passed on as it came.
        const bool queued = midiIn->QueueMidi(t, b, n);
        EXPECT_EQ(queued, n < 1000);
        g.run(2048);

        // A whole controller moved only its own output; nothing else moved.
        const bool ccMoves = in.midiMonitorLine && in.bytes[0] == 0xB0;
        for (size_t k = 0; k < taps.size(); ++k)
        {
            // Tap k listens to output kAftertouch + k. Controller 1 was assigned to controller 7
            // above, so {0xB0, 7, 127} must take that one output to full scale, 127 / 127 = 1,
            // while the others end at 0.
            const float want =
                ccMoves && k + ug_midi_controllers::kAftertouch == ug_midi_controllers::kController1 ? 1.0f
                                                                                                     : 0.0f;
            EXPECT_EQ(taps[k]->heard.back(), want) << "output " << k;
        }
        // The whole recording is checked, not just the last sample, so a short pulse from the
        // button would also fail.
        for (float v : buttonOut->heard)
            ASSERT_EQ(v, 0.0f);
        const std::vector<std::string> prints = Prints(g.shell.toGui);
        std::vector<std::string> added(prints.begin() + (long)printsBefore, prints.end());
        if (in.midiMonitorLine)
        {
            ASSERT_EQ(added.size(), 2u) << "one line from each monitor";
            // In the graph's order: find each monitor's line by its form.
            const bool prefixedFirst = added[0].rfind("0: 0+", 0) == 0;
            EXPECT_EQ(added[prefixedFirst ? 1 : 0], in.midiMonitorLine);
            // A SysEx reads alike on both monitors once the prefix is removed, but a controller is
            // worded differently, so it needs its own text.
            const std::string tail =
                in.bytes[0] == 0xF0 ? std::string(in.midiMonitorLine) : "Control (7 - Volume 0x127 )\n";
            EXPECT_EQ(added[prefixedFirst ? 0 : 1], "0: 0+  261 " + tail);
        }
        else
            EXPECT_TRUE(added.empty()) << added.front();
        // An empty message counts as queued and must still arrive as one event of size 0. The
        // refused 65,536-byte SysEx must leave no event, not a shortened one.
        ASSERT_EQ(sink->got.size(), queued ? 1u : 0u);
        if (queued)
        {
            EXPECT_EQ(sink->got[0].size, std::min(n, 64));
            EXPECT_EQ(sink->got[0].t, t);
        }
        EXPECT_TRUE(midiOut->sleeping);
    }
}

} // namespace
