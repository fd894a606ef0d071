// MIDI filter by channel, note and velocity ranges, and the panel keyboard.
#include <gtest/gtest.h>

#include <vector>

#include "modules/patch_automation_rig.h"
#include "qx_vst/modules/control/ug_midi_filter.h"
#include "qx_vst/modules/control/ug_midi_keyboard.h"

using namespace qx;
using namespace qx::test;

namespace {

using Bytes = std::vector<uint8_t>;

// Channels count from 1 here, while the status byte counts from 0, so channel 1 is nibble 0. Both
// ends of a range belong to it: 1 to 1 passes channel 1.
struct FilterSettings
{
    int16_t chLo = 1, chHi = 16, noteLo = 0, noteHi = 127, velLo = 0, velHi = 127;
};

TEST(MidiFilter, PassesOnlyMessagesInsideItsRanges)
{
    struct Case
    {
        const char* what;
        FilterSettings f;
        Bytes in;
        bool passes;
    };
    FilterSettings ch1;
    ch1.chLo = ch1.chHi = 1;
    FilterSettings vel10;
    vel10.velLo = 10;
    FilterSettings note60;
    note60.noteLo = 60;
    // The note range holds for note-on and note-off but not for poly pressure. The velocity range
    // holds for real note-ons: velocity 0 ends a note, and dropping it would leave the note
    // sounding.
    const Case cases[] = {
        {"default passes a note", {}, {0x95, 60, 100}, true},
        {"channel 1 only: nibble 0", ch1, {0x90, 60, 100}, true},
        {"channel 1 only: channel 2 dropped", ch1, {0x91, 60, 100}, false},
        {"channel 1 only: system passes", ch1, {0xF8}, true},
        {"velocity below", vel10, {0x90, 60, 5}, false},
        {"velocity 0 is a note-off", vel10, {0x90, 60, 0}, true},
        {"note-off velocity untested", vel10, {0x80, 60, 5}, true},
        {"poly pressure below the note range", note60, {0xA0, 30, 100}, true},
        {"note below the range", note60, {0x90, 30, 100}, false},
        {"note-off below the range", note60, {0x80, 30, 0}, false},
        {"controller", note60, {0xB0, 7, 1}, true},
        {"SysEx", ch1, {0xF0, 1, 2, 3, 4, 0xF7}, true},
        // bad input
        {"note cut short", {}, {0x90, 60}, false},
        {"no status byte", {}, {60, 100}, false},
    };
    for (const Case& c : cases)
    {
        // A new rig for each case, so the sink holds at most the one message sent here.
        AutomationRig rig;
        auto* f = rig.add<ug_midi_filter>();
        ug_base::Connect(f->plugs[ug_midi_filter::kMidiOut], rig.sink->plugs[0]);
        // The order must be that of the filter's plugs from kChannelLo on, because the loop fills
        // them by position.
        const int16_t values[6] = {c.f.chLo, c.f.chHi, c.f.noteLo, c.f.noteHi, c.f.velLo, c.f.velHi};
        for (int k = 0; k < 6; ++k)
            *f->plugs[ug_midi_filter::kChannelLo + k]->valueAs<int16_t>() = values[k];
        rig.start();
        // Sample 7 is not the start of a block. The message must leave with this same time, which
        // shows that the filter adds no delay.
        f->AddPinDataEvent(7, ug_midi_filter::kMidiIn, DT_MIDI, c.in.data(), (int32_t)c.in.size());
        rig.run();
        // Stops the test before got[0] is read from an empty list.
        ASSERT_EQ(rig.sink->got.size(), c.passes ? 1u : 0u) << c.what;
        if (c.passes)
        {
            EXPECT_EQ(rig.sink->got[0].vec(), c.in) << c.what;
            EXPECT_EQ(rig.sink->got[0].t, 7) << c.what;
        }
    }
}

TEST(MidiKeyboard, KeysBecomeNotesOnItsChannelInOrder)
{
    struct Case
    {
        int16_t channel;
        uint8_t on, off;
    };
    // The channel counts from 0 here, unlike in the filter: 15 gives the status bytes 9F and 8F.
    // The setting -1 sends on the first channel, just as 0 does.
    for (const Case c : {Case{-1, 0x90, 0x80}, Case{0, 0x90, 0x80}, Case{15, 0x9F, 0x8F}})
    {
        AutomationRig rig;
        auto* k = rig.add<ug_midi_keyboard>();
        ug_base::Connect(k->plugs[ug_midi_keyboard::kMidiOut], rig.sink->plugs[0]);
        *k->plugs[ug_midi_keyboard::kChannel]->valueAs<int16_t>() = c.channel;
        rig.start();
        rig.run(); // asleep by now
        // The keyboard has to wake for these events. Two keys go down on the same sample, and
        // their notes must leave in the order pressed.
        k->AddEvent(new EngineEvent(200, UET_UI_NOTIFY, ug_midi_keyboard::kKeyDown, 60));
        k->AddEvent(new EngineEvent(200, UET_UI_NOTIFY, ug_midi_keyboard::kKeyDown, 64));
        k->AddEvent(new EngineEvent(230, UET_UI_NOTIFY, ug_midi_keyboard::kKeyUp, 60));
        k->AddEvent(new EngineEvent(240, UET_UI_NOTIFY, ug_midi_keyboard::kKeyUp, -1)); // no key
        rig.run();
        // Four events give three messages, since the key-up for -1 sends nothing.
        ASSERT_EQ(rig.sink->got.size(), 3u) << c.channel;
        // The events carry no velocity: each note-on gets 90 and the note-off 64.
        EXPECT_EQ(rig.sink->got[0].vec(), (Bytes{c.on, 60, 90}));
        EXPECT_EQ(rig.sink->got[1].vec(), (Bytes{c.on, 64, 90}));
        EXPECT_EQ(rig.sink->got[0].t, 200);
        EXPECT_EQ(rig.sink->got[1].t, 200);
        EXPECT_EQ(rig.sink->got[2].vec(), (Bytes{c.off, 60, 64}));
        EXPECT_EQ(rig.sink->got[2].t, 230);
    }
}

} // namespace
