// The older module interface's host: descriptions read from a library
// (Module_Info_Plugin), the unit generators that run its DSP objects
// (ug_plugin, ug_plugin2) and the host calls they answer, through a
// stand-in library in this process and through the real test libraries.
#include <gtest/gtest.h>

#include "qx_vst/engine/graph/shared_lookup.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/module_registry.h"
#include "support/counting_allocator.h"
#include "support/library_loaded.h"
#include "tests/registry/sdk2_fixture.h"
#include "tests/sdk2/module_library.h"

namespace qx {
namespace {

using sdk2::QXH_ADD_EVENT;
using sdk2::QXH_BUFFER;
using sdk2::QXH_FIRST_VOICE;
using sdk2::QXH_HOST_VERSION;
using sdk2::QXH_INPUT_COUNT;
using sdk2::QXH_IS_CONNECTED;
using sdk2::QXH_MESSAGE_TO_GUI;
using sdk2::QXH_NEXT_VOICE;
using sdk2::QXH_OUTPUT_COUNT;
using sdk2::QXH_PIN_COUNT;
using sdk2::QXH_PIN_STATUS;
using sdk2::QXH_REFRESH_TEXT;
using sdk2::QXH_RESOLVE_FILE;
using sdk2::QXH_RESOLVE_FILE_WIDE;
using sdk2::QXH_SAMPLE_CLOCK;
using sdk2::QXH_SEND_MIDI;
using sdk2::QXH_SET_OUTPUT_TEXT;
using sdk2::QXH_SHARED_TABLE;
using sdk2::QXH_VENDOR_TEXT;
using sdk2::QxEvent;
using sdk2::QXMod_struct_base2;
using sdk2::kGuiMagic;
using sdk2::kDspMagic;
using sdk2::kBlockVersion;
using test::Log;
using test::Script;

struct ScriptScope
{
    ScriptScope()
    {
        Script() = test::Sdk2Script();
        Log().clear();
    }
    ~ScriptScope()
    {
        Script() = test::Sdk2Script();
        // Objects in blocks the host refused are never closed by it.
        while (!test::StandIns().empty())
            delete test::StandIns().back();
    }
};

// Looks for a whole entry, such as "d9" for opcode 9. It tells neither how often the entry occurs
// nor in which order; tests that need that compare the log itself.
bool Logged(const std::string& entry)
{
    for (const std::string& s : Log())
        if (s == entry)
            return true;
    return false;
}

// ---- pin lists ----

TEST(Sdk2PinList, PinRecordsBecomeDescriptionsByTheInterfaceRules)
{
    ScriptScope scope;
    // UI pins come out with their direction reversed: a declared output becomes DR_IN, an input
    // DR_OUT. Directions 2 and 3 are read as further forms of output and input that add
    // IO_NO_AUTOMATION. An input loses IO_PATCH_STORE unless it is also private, while an output
    // keeps it.
    const struct
    {
        test::Sdk2PinSpec declared;
        int32_t direction;
        uint32_t set;   // flags the description must have
        uint32_t clear; // and must not
    } rows[] = {
        {{DR_IN, DT_FLOAT, "plain input", 0}, DR_IN, 0, IO_NO_AUTOMATION},
        {{DR_OUT, DT_FLOAT, "UI output", IO_UI_COMMUNICATION}, DR_IN, IO_UI_COMMUNICATION, IO_NO_AUTOMATION},
        {{DR_IN, DT_FLOAT, "UI input", IO_UI_COMMUNICATION}, DR_OUT, 0, IO_NO_AUTOMATION},
        {{2, DT_FLOAT, "UI direction 2", IO_UI_COMMUNICATION}, DR_OUT, IO_NO_AUTOMATION, 0},
        {{3, DT_FLOAT, "direction 3", 0}, DR_IN, IO_NO_AUTOMATION, 0},
        {{DR_IN, DT_FLOAT, "stored input", IO_PATCH_STORE}, DR_IN, 0, IO_PATCH_STORE},
        {{DR_OUT, DT_FLOAT, "stored output", IO_PATCH_STORE}, DR_OUT, IO_PATCH_STORE, 0},
        {{DR_IN, DT_FLOAT, "private stored input", IO_PATCH_STORE | IO_PRIVATE}, DR_IN, IO_PATCH_STORE, 0},
        {{DR_IN, DT_FSAMPLE, "audio", 0}, DR_IN, IO_AUDIO_RATE_INPUT, 0},
    };
    for (const auto& row : rows)
        Script().pins.push_back(row.declared);
    // Dropped after the rows are added, so that description i belongs to row i in the loop below.
    Script().pins.erase(Script().pins.begin()); // the default pin
    auto d = test::StandInDescription();
    ASSERT_TRUE(d->getError().empty()) << WStringToUtf8(d->getError());
    ASSERT_EQ(d->getDspPinCount(), (int32_t)std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        SCOPED_TRACE(rows[i].declared.name);
        const InterfaceObject* pin = d->getDspPinByIndex((int32_t)i);
        ASSERT_NE(pin, nullptr);
        EXPECT_EQ(pin->direction(), rows[i].direction);
        // The mask is compared with itself so that every wanted flag must be present; a plain test
        // for non-zero would pass with only one of them. Flags named in neither column are left
        // unchecked.
        EXPECT_EQ(pin->flags() & rows[i].set, rows[i].set);
        EXPECT_EQ(pin->flags() & rows[i].clear, 0u);
        EXPECT_EQ(WStringToUtf8(pin->nameRef()), rows[i].declared.name);
    }
}

TEST(Sdk2PinList, ThreePinsGiveThreeDescriptionsAndTheProbeIsClosed)
{
    ScriptScope scope;
    Script().pins = {{DR_IN, DT_FLOAT, "A"}, {DR_IN, DT_INT, "B"}, {DR_OUT, DT_FLOAT, "C"}};
    // Reading a description makes a temporary module to ask for its pins. The count taken here
    // must be reached again at the end, or that probe was never closed.
    const int before = test::LiveStandIns();
    auto d = test::StandInDescription();
    EXPECT_EQ(d->getDspPinCount(), 3);
    // Pins asked for 0, 1, 2 and 3 (which ends the list); the probe got opcode 1.
    EXPECT_TRUE(Logged("d6"));
    EXPECT_TRUE(Logged("d1"));
    EXPECT_EQ(test::LiveStandIns(), before);
}

// ---- reading properties ----

TEST(Sdk2Properties, IdTextsFlagsAndVersionComeFromTheRecordOrTheProbe)
{
    ScriptScope scope;
    {
        // The log is emptied in each block, because the checks that an opcode was not sent would
        // otherwise see entries of an earlier description.
        Log().clear();
        auto d = test::StandInDescription();
        EXPECT_EQ(d->getId(), L"QX Stand-in");
        EXPECT_FALSE(Logged("d9")) << "a filled id needs no opcode 9";
        // The record's version is not zero and is taken as it is, so opcode 11 is not needed; the
        // third block sets it to 0 and the probe is asked.
        EXPECT_EQ(d->getSdkVersionNumber(), 2230);
        EXPECT_FALSE(Logged("d11"));
        EXPECT_EQ(d->getAbout(), L"about");
        EXPECT_EQ(d->getFileName(), L"about");
        EXPECT_EQ(d->getSdkVersion(), 1);
    }
    {
        // The record has no id, so the probe is asked with opcode 9. It answers, and the older
        // opcodes 5 and 4 are not tried.
        Log().clear();
        Script().id = nullptr;
        Script().idFrom9 = "Id From 9";
        auto d = test::StandInDescription();
        EXPECT_TRUE(Logged("d9"));
        EXPECT_FALSE(Logged("d5"));
        EXPECT_EQ(d->getId(), L"Id From 9");
    }
    {
        Log().clear();
        // The id is still null from the block before. With opcode 9 unanswered too, the reading
        // goes on to 5 for the name and 4 for the id.
        Script().idFrom9 = nullptr;
        Script().sdkVersion = 0;
        Script().sdkFrom11 = 2190;
        auto d = test::StandInDescription();
        const auto& l = Log();
        // Gives the position of an entry's first occurrence, or the log's length when it is
        // absent. An absent "d4" would therefore pass the order check; the id expected below shows
        // that it was really asked.
        const auto at = [&](const char* s) { return std::find(l.begin(), l.end(), s) - l.begin(); };
        EXPECT_LT(at("d9"), at("d5"));
        EXPECT_LT(at("d5"), at("d4"));
        EXPECT_EQ(d->getId(), L"Id From 4");
        EXPECT_EQ(d->getNameText(), L"Name From 5");
        EXPECT_EQ(d->getAbout(), L"Id From 4");
        EXPECT_EQ(d->getSdkVersionNumber(), 2190) << "sdk_version 0 asks opcode 11";
    }
}

TEST(Sdk2Properties, GuiFlagsReplaceTheFlagsKeepingOnly0x1000)
{
    ScriptScope scope;
    EXPECT_EQ(test::StandInDescription(0x100)->getFlags(), 0x100u) << "gui_flags 0 keeps them";
    Script().guiFlags = 0x180;
    // The flags given are 0x1104 and gui_flags is 0x180. Of the first only 0x1000 survives, and
    // the rest is replaced: 0x1000 | 0x180 = 0x1180. The 0x4 is lost, and the 0x100 in the result
    // comes from gui_flags.
    EXPECT_EQ(test::StandInDescription(0x1000 | 0x100 | 0x4)->getFlags(), 0x1180u);
}

TEST(Sdk2Properties, ABlockOfAnotherMagicOrVersionMakesNothing)
{
    ScriptScope scope;
    // Each round breaks one thing: the GUI magic comes with the right version, the DSP magic with
    // version 2. Either alone is enough for a refusal.
    for (int32_t magic : {kGuiMagic, kDspMagic})
    {
        Script().magic = magic;
        Script().version = magic == kDspMagic ? 2 : kBlockVersion;
        MessageCapture boxes;
        auto d = test::StandInDescription();
        EXPECT_FALSE(d->getError().empty());
        // The description object still exists after the refusal, but it has no pins and makes no
        // instance. Its error text is what tells it from a module that simply has none.
        EXPECT_EQ(d->getDspPinCount(), 0);
        EXPECT_EQ(d->CreateDspInstance(), nullptr);
        ASSERT_EQ(boxes.messages().size(), 1u) << "the refusal is told, naming the library";
        EXPECT_NE(boxes.messages()[0].text.find(L"wrong magic or version"), std::wstring::npos);
    }
}

// ---- processing ----

struct StandInGraph
{
    // The member order matters, since destruction runs backwards: the graph goes first with its
    // unit generators, then the description they point to, and last the scope that resets the
    // script.
    ScriptScope scope;
    std::unique_ptr<Module_Info_Plugin> d;
    test::SynthGraph g;
    // Not deleted here: the unit generator belongs to the graph. It is null when the description
    // made no instance.
    ug_plugin* u = nullptr;
    explicit StandInGraph(std::vector<test::Sdk2PinSpec> pins, float rate = 44100.0f) : g(rate)
    {
        Script().pins = std::move(pins);
        d = test::StandInDescription();
        u = test::AddSdk2Module(g, *d);
    }
    test::StandIn* module() { return test::ModuleOf(u); }
};

// Shows how a block is divided. Processing stops at each event's time, and when several pins
// change at one time all their values are written before the first event is delivered.
TEST(UgPlugin2, ProcessIsCutAtEventsAndSetPinsComeBeforeTheirEvents)
{
    StandInGraph r({{DR_IN, DT_FLOAT, "A"}, {DR_IN, DT_FLOAT, "B"}});
    ASSERT_NE(r.u, nullptr);
    r.g.start();
    r.g.run(128); // a whole block: the next starts at buffer offset 0
    // Drops what opening and the first block logged, so the comparison below covers the next 64
    // samples only.
    Log().clear();
    const int64_t at = r.g.master.getSampleClock();
    test::SendValue(r.u, 0, at, 1.0f);
    test::SendValue(r.u, 0, at + 10, 2.0f);
    test::SendValue(r.u, 1, at + 10, 3.0f);
    r.g.run(64);
    // At offset 0 pin A becomes 1, then 10 samples run. At offset 10 both pins have their new
    // values, [2,3], before either event is told; without that the first of them would show [2,0].
    // The remaining 54 samples complete the 64.
    const std::vector<std::string> want = {"e0:1:0[1,0]", "p0,10", "e0:1:0[2,3]", "e0:1:1[2,3]", "p10,54"};
    EXPECT_EQ(Log(), want);
}

TEST(UgPlugin2, AnEventStampedBeforeTheClockIsDeliveredAtTheClock)
{
    StandInGraph r({{DR_IN, DT_FLOAT, "A"}});
    r.g.start();
    r.g.run(128);
    Log().clear();
    // A module posting with a stamp already passed (opcode 19).
    QxEvent old{(int32_t)(r.g.master.getSampleClock() - 5), 77, 9, 0, nullptr, nullptr};
    // The stamp lies five samples back. The event is not dropped and does not give a negative
    // offset: it is delivered before the first sample, and the 64 samples then run in one piece.
    r.module()->call(QXH_ADD_EVENT, 0, 0, &old);
    r.g.run(64);
    const std::vector<std::string> want = {"e77:9:0[0]", "p0,64"};
    EXPECT_EQ(Log(), want);
}

TEST(UgPlugin2, MidiOnAnInputIsQueuedByStatusLengthAndOnAnOutputSentAsThreeBytes)
{
    StandInGraph r({{DR_IN, DT_MIDI, "In"}, {DR_OUT, DT_MIDI, "Out"}});
    // A unit generator that does nothing but receive. The events sent to it stay in its queue,
    // where the test can read them.
    struct MidiSink : ug_base
    {
        ug_base* Create() override { return new MidiSink(); }
        void CreateFixedPlugs() override { AddPlug(DR_IN, DT_MIDI); }
    };
    auto* sink = r.g.add<MidiSink>();
    ug_base::Connect(r.u->plugs[1], sink->plugs[0]);
    r.g.start();
    r.g.run(64);
    const int32_t now = (int32_t)r.g.master.getSampleClock();
    // The status byte 0xC5 is lowest and the data byte 3 is above it, giving 0x3C5. A MIDI program
    // change has two bytes, which makes the two lengths below differ.
    const intptr_t programChange = 0xC5 | (3 << 8);
    // Pin 0 is an input, so the message goes into the module's own queue with the length its
    // status calls for, 2. The time travels as a number in the pointer argument.
    r.module()->call(QXH_SEND_MIDI, 0, programChange, reinterpret_cast<void*>((intptr_t)now));
    ASSERT_NE(r.u->earliestEvent(), nullptr);
    EXPECT_EQ(r.u->earliestEvent()->type, UET_EVENT_MIDI);
    EXPECT_EQ(r.u->earliestEvent()->parm2, 2);
    // The same message on the output pin goes to the connected sink, this time with length 3. The
    // graph must not run in between, or the queued events would be used up.
    r.module()->call(QXH_SEND_MIDI, 1, programChange, reinterpret_cast<void*>((intptr_t)now));
    ASSERT_NE(sink->earliestEvent(), nullptr);
    EXPECT_EQ(sink->earliestEvent()->parm2, 3);
}

TEST(UgPlugin2, HostCallsAnswerByTheInterface)
{
    StandInGraph r({{DR_IN, DT_TEXT, "Name"}, {DR_OUT, DT_FLOAT, "Out"}});
    r.g.start();
    r.g.run(64);
    test::StandIn* m = r.module();
    EXPECT_EQ(m->call(QXH_HOST_VERSION), 121050);
    EXPECT_EQ(m->call(QXH_PIN_COUNT), 2);
    EXPECT_EQ(m->call(QXH_INPUT_COUNT), 1);
    EXPECT_EQ(m->call(QXH_OUTPUT_COUNT), 1);
    // The module gets the clock as 32 bits. The double cast cuts the 64-bit clock in the same way
    // and then widens it with its sign for the comparison.
    EXPECT_EQ(m->call(QXH_SAMPLE_CLOCK), (intptr_t)(int32_t)r.g.master.getSampleClock());

    // A shared table: made once (the first caller fills it), then found.
    float* a = nullptr;
    float* b = nullptr;
    // The answer 1 tells this caller that the table is new and must be filled. The next call with
    // the same name and rate gets 0 and the same memory, so it must not be filled again.
    EXPECT_EQ(m->call(QXH_SHARED_TABLE, reinterpret_cast<intptr_t>(&a), 64, (void*)"tbl", 44100.0f), 1);
    EXPECT_EQ(m->call(QXH_SHARED_TABLE, reinterpret_cast<intptr_t>(&b), 64, (void*)"tbl", 44100.0f), 0);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    for (intptr_t count : {(intptr_t)-1, (intptr_t)1 << 40})
    {
        // Starts with a valid address, so the check shows that a refused count sets the pointer to
        // null and does not merely leave it alone.
        float* c = a;
        EXPECT_EQ(m->call(QXH_SHARED_TABLE, reinterpret_cast<intptr_t>(&c), count, (void*)"t2", 1.0f), 0);
        EXPECT_EQ(c, nullptr);
    }

    // Pin indices outside the plug list are ignored (0, null, nothing written).
    for (int32_t opcode :
         {QXH_PIN_STATUS, QXH_IS_CONNECTED, QXH_REFRESH_TEXT, QXH_SEND_MIDI, QXH_BUFFER, QXH_RESOLVE_FILE})
    {
        // Filled with a word so that a write can be seen: for the file call the buffer must come
        // back empty, not unchanged.
        char out[8] = "keep";
        // The module has two pins, so 99 lies past the end, and the next line tries the other side
        // with -1. Both must be turned away before the plug list is indexed.
        EXPECT_EQ(m->call(opcode, 99, 8, opcode == QXH_RESOLVE_FILE ? out : nullptr), 0) << opcode;
        EXPECT_EQ(m->call(opcode, -1, 8, nullptr), 0) << opcode;
        if (opcode == QXH_RESOLVE_FILE)
        {
            EXPECT_STREQ(out, "") << "a pin without text resolves to nothing";
        }
    }

    // Buffers the host fills are cut with a terminator; size < 1 writes nothing.
    char vendor[60];
    // Filled without any zero, so the string comparison below holds only if the host writes the
    // terminator itself.
    std::memset(vendor, 'x', sizeof vendor);
    EXPECT_EQ(m->call(QXH_VENDOR_TEXT, 0, 0, vendor), 1);
    EXPECT_STREQ(vendor, "vendor");
    char16_t wide[4] = {u'k', u'k', u'k', u'k'};
    // A size of 0 leaves no room even for a terminator, so nothing may be written and the first
    // unit keeps its letter.
    EXPECT_EQ(m->call(QXH_RESOLVE_FILE_WIDE, reinterpret_cast<intptr_t>(u"some/long/name.wav"), 0, wide), 0);
    EXPECT_EQ(wide[0], u'k');
    // The name is longer than the buffer. With room for four units the last one must be the
    // terminator, so at most three units of text fit.
    m->call(QXH_RESOLVE_FILE_WIDE, reinterpret_cast<intptr_t>(u"some/long/name.wav"), 4, wide);
    EXPECT_EQ(wide[3], u'\0');

    // Output text: set and sent; the module's text input points at its copy.
    EXPECT_EQ(m->call(QXH_SET_OUTPUT_TEXT, 1, 0, (void*)"ignored: not a text output"), 0);
    // The module may read its text variable as soon as it is opened, so it points at an empty
    // string and not at null.
    ASSERT_NE(m->texts[0], nullptr) << "the text variable points at the plug's text from open";
    EXPECT_STREQ(m->texts[0], "");
}

TEST(UgPlugin2, TextsProgramChangesAndGuiMessagesReachTheModule)
{
    StandInGraph r({{DR_IN, DT_TEXT, "Name"}, {DR_OUT, DT_TEXT, "Shown"}, {DR_OUT, DT_FLOAT, "Out"}});
    struct TextSink : ug_base
    {
        ug_base* Create() override { return new TextSink(); }
        void CreateFixedPlugs() override { AddPlug(DR_IN, DT_TEXT); }
    };
    auto* sink = r.g.add<TextSink>();
    ug_base::Connect(r.u->plugs[1], sink->plugs[0]);
    r.g.start();
    r.g.run(128);
    Log().clear();
    // A text value arrives as UTF-16 and is read by the module as 8-bit text.
    const std::u16string hello = u"h\u00e9llo";
    // The size is in bytes: five UTF-16 units are 10. The two events lie 3 and 5 samples ahead,
    // both inside the 64 samples that are run next.
    r.u->AddPinDataEvent(r.g.master.getSampleClock() + 3, 0, DT_TEXT, hello.data(),
                         (int32_t)(hello.size() * 2));
    r.u->OnProgramChange(r.g.master.getSampleClock() + 5, 7);
    r.g.run(64);
    ASSERT_NE(r.module()->texts[0], nullptr);
    // The accented letter is one UTF-16 unit and has to arrive as the single byte 0xE9, not as the
    // two bytes of UTF-8.
    EXPECT_STREQ(r.module()->texts[0], "h\xe9llo");
    EXPECT_TRUE(Logged("e6:7:0[0,0,0]")) << "a program change reaches the event entry";
    // Output text goes out on the wire at the module's clock.
    r.module()->call(QXH_SET_OUTPUT_TEXT, 1, 0, (void*)"shown");
    ASSERT_NE(sink->earliestEvent(), nullptr);
    EXPECT_EQ(sink->earliestEvent()->parm2, 10) << "five UTF-16 units";
    // Opcode 0 for a time before the module's clock, or on an input, is ignored.
    sink->DeleteAllEvents();
    // The sink's queue was emptied first, so anything found in it afterwards comes from these two
    // calls: the first uses a time already passed, the second an input pin.
    r.module()->call(QXH_PIN_STATUS, 1, 1, reinterpret_cast<void*>((intptr_t)(r.u->clock - 10)));
    r.module()->call(QXH_PIN_STATUS, 0, 1, reinterpret_cast<void*>((intptr_t)r.u->clock));
    EXPECT_EQ(sink->earliestEvent(), nullptr);
    // A message to the GUI goes onto the DSP-to-GUI queue under the module's handle.
    r.module()->call(QXH_MESSAGE_TO_GUI, 3, 42, (void*)"abc");
    r.module()->call(QXH_MESSAGE_TO_GUI, -1, 42, (void*)"abc");
    const std::vector<test::SdkMessage> sent = test::SdkMessages(r.g.shell.toGui);
    ASSERT_EQ(sent.size(), 1u) << "a negative size sends nothing";
    // The handle is how the receiving side finds the module the message belongs to; the id and the
    // bytes are passed on as they were given.
    EXPECT_EQ(sent[0].handle, r.u->handle);
    EXPECT_EQ(sent[0].id, 42);
    EXPECT_EQ(std::string(sent[0].data.begin(), sent[0].data.end()), "abc");
    // An "sdk" message from the GUI becomes opcode 12.
    Log().clear();
    // Carries the same id and bytes as the message above, now in the other direction.
    test::ByteInput message(test::SdkPayload(42, "abc"));
    r.u->OnMessage(FourCC("sdk"), message);
    EXPECT_TRUE(Logged("d12"));
}

TEST(UgPlugin2, OpenSendsRateAndBlockSizeThenTheOutputsThenOpen)
{
    // The output is connected to a sink so that the value sent on opening can be seen; the sink
    // only collects it.
    StandInGraph r({{DR_IN, DT_FLOAT, "A"}, {DR_OUT, DT_FLOAT, "Out"}});
    struct ValueSink : ug_base
    {
        ug_base* Create() override { return new ValueSink(); }
        void CreateFixedPlugs() override { AddPlug(DR_IN, DT_FLOAT); }
    };
    auto* sink = r.g.add<ValueSink>();
    ug_base::Connect(r.u->plugs[1], sink->plugs[0]);
    Log().clear();
    r.g.start();
    std::vector<std::string> opens;
    // Keeps only the three opening opcodes, so other calls may come between them. What must hold
    // is their order: rate and block size are known to the module before opcode 0 opens it.
    for (const std::string& e : Log())
        if (e == "d2" || e == "d3" || e == "d0")
            opens.push_back(e);
    EXPECT_EQ(opens, (std::vector<std::string>{"d2", "d3", "d0"}));
    int values = 0;
    // The queue is a ring closed by the list head, so the walk starts beside the head and ends on
    // reaching it again. An empty queue ends at once with 0.
    for (EngineEvent* e = sink->eventsHead.prev; e != &sink->eventsHead; e = e->prev)
        values += e->type == UET_EVENT_SETPIN && e->timestamp == 0 ? 1 : 0;
    EXPECT_EQ(values, 1) << "the output's first value, at time 0";
}

TEST(UgPlugin2, ResumeAndWakeTellTheModuleWhichItWas)
{
    StandInGraph r({{DR_IN, DT_FLOAT, "A"}});
    r.g.start();
    r.g.run(128);
    Log().clear();
    r.u->Resume();
    // Set by hand so that Wake finds a suspended module. The module can then tell the two apart: a
    // plain Resume logs "d8:0" and the wake logs "d8:1".
    r.u->flags |= UGF_SUSPENDED;
    r.u->Wake();
    const std::vector<std::string> want = {"d8:0", "d8:1"};
    EXPECT_EQ(Log(), want);
    EXPECT_TRUE(r.u->canSleep()) << "a makeModule module sleeps by the base rule";
}

TEST(UgPlugin2, VoicesAreWalkedAndTheLastAnswersNull)
{
    StandInGraph r({{DR_IN, DT_FLOAT, "A"}});
    ug_base* clone = r.u->Clone();
    ASSERT_NE(clone, nullptr);
    auto* second = dynamic_cast<ug_plugin*>(clone);
    ASSERT_NE(second, nullptr);
    // Starts as its own address, which is neither null nor a block, so each answer below must
    // really have been written.
    void* out = &out;
    // Asked through the second voice, the first is still the original. From there the next is the
    // clone, and after the clone comes null, still with the answer 1: a walk has to stop at the
    // null, not at the return value.
    EXPECT_EQ(test::ModuleOf(second)->call(QXH_FIRST_VOICE, 0, 0, &out), 1);
    EXPECT_EQ(out, r.u->getBlock());
    EXPECT_EQ(r.module()->call(QXH_NEXT_VOICE, 0, 0, &out), 1);
    EXPECT_EQ(out, second->getBlock());
    EXPECT_EQ(test::ModuleOf(second)->call(QXH_NEXT_VOICE, 0, 0, &out), 1);
    EXPECT_EQ(out, nullptr);
    // Added last, after the voices were walked; from here on the clone belongs to the graph, and
    // the test does not delete it.
    r.g.root->AddModule(clone);
}

TEST(Sdk2Callbacks, AForeignBlockAnswersMinusOneExceptTheHostVersion)
{
    ScriptScope scope;
    ug_plugin2 unbound;
    QXMod_struct_base2 block{};
    // The block points at a unit generator that was never given this block, so the link holds in
    // one direction only and the host does not accept it.
    block.hostData = &unbound;
    EXPECT_EQ(DspHostCallback(&block, QXH_HOST_VERSION, 0, 0, nullptr, 0), 121050)
        << "answered before the block is known";
    EXPECT_EQ(DspHostCallback(&block, QXH_SAMPLE_CLOCK, 0, 0, nullptr, 0), -1);
    EXPECT_EQ(DspHostCallback(nullptr, QXH_SAMPLE_CLOCK, 0, 0, nullptr, 0), -1);
    EXPECT_EQ(GuiHostCallback(nullptr, 0, 0, 0, nullptr, 0), -1);
}

// ---- real libraries ----

std::string Narrow(const std::wstring& w) { return WStringToUtf8(w); }

// Each file breaks the interface in its own way, and one bad type is enough to refuse the whole
// library: nothing registered, one message with the path, and the library closed again.
TEST(Sdk2Libraries, ABrokenLibraryIsRefusedWholeWithAMessageNamingIt)
{
    test::Sdk2Folder folder;
    const char* const bad[] = {"qx_sdk2_bad_no_entry.qxm", "qx_sdk2_bad_null_block.qxm",
                               "qx_sdk2_bad_magic.qxm", "qx_sdk2_bad_version.qxm",
                               "qx_sdk2_bad_endless_types.qxm", "qx_sdk2_bad_endless_pins.qxm",
                               "qx_sdk2_bad_datatype.qxm", "qx_sdk2_bad_direction.qxm",
                               // main only in a dependency: dlsym finds it there, the host does not take it
                               "qx_sdk2_bad_forwarder.qxm"};
    // This library is put in the folder for the forwarder in the list, whose main is found only in
    // a dependency.
    folder.add(std::string("libqx_sdk2_provider") + test::kLibrarySuffix);
    for (const char* file : bad)
    {
        SCOPED_TRACE(file);
        folder.add(file);
        // A new registry and a new capture for each file, so the counts of 0 types and 1 message
        // speak about this file alone.
        ModuleRegistry r;
        MessageCapture boxes;
        r.LoadModuleFile(folder.pathOf(file), Utf8ToWString(file));
        EXPECT_EQ(r.size(), 0u) << "nothing of it registered";
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_NE(boxes.messages()[0].text.find(folder.pathOf(file)), std::wstring::npos)
            << Narrow(boxes.messages()[0].text);
        EXPECT_FALSE(test::LibraryIsLoaded(folder.path() / file)) << "closed again";
    }
    // A file that is no library at all is told too, by name.
    folder.write("text.qxm", "not a library");
    ModuleRegistry r;
    MessageCapture boxes;
    r.LoadModuleFile(folder.pathOf("text.qxm"), L"text.qxm");
    EXPECT_EQ(r.size(), 0u);
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.messages()[0].text.rfind(L"Can't load Module:", 0), 0u);
    EXPECT_NE(boxes.messages()[0].text.find(folder.pathOf("text.qxm")), std::wstring::npos)
        << Narrow(boxes.messages()[0].text);
}

TEST(Sdk2Libraries, TheScanRegistersEachTypeAndFreesTheLibraryUntilUsed)
{
    test::Sdk2Folder folder;
    // The library is copied under a name with capital letters in its extension, and the same
    // spelling is used for the file name and the path.
    folder.add("qx_test_sdk2.qxm", "Gain.QXM");
    ModuleRegistry r;
    MessageCapture boxes;
    r.LoadModuleFile(folder.pathOf("Gain.QXM"), L"Gain.QXM");
    ASSERT_EQ(r.size(), 1u);
    auto* d = dynamic_cast<Module_Info_Plugin*>(r.getModuleInfo(L"QX Sdk2 Gain"));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(boxes.messages().empty());
    EXPECT_EQ(d->getDspPinCount(), 3);
    EXPECT_EQ(d->getSdkVersionNumber(), 2230);
    EXPECT_EQ(d->getFlags(), 0x100u);
    EXPECT_EQ(d->getIndex(), 0);
    // The scan has to open the library to read its types, but it must not keep it open. Only
    // making an instance loads it again, as the checks after CreateDspInstance show.
    EXPECT_FALSE(d->isLibraryLoaded());
    EXPECT_FALSE(test::LibraryIsLoaded(folder.path() / "Gain.QXM"));
    // Declared after the registry and so destroyed before it, since the instance points back to
    // its description and runs code from the library.
    std::unique_ptr<ug_base> ug(d->CreateDspInstance());
    ASSERT_NE(dynamic_cast<ug_plugin2*>(ug.get()), nullptr);
    EXPECT_TRUE(d->isLibraryLoaded());
    EXPECT_EQ(ug->moduleInfo, d);

    // The same type in a second file: dropped, with both paths named.
    folder.add("qx_test_sdk2.qxm", "Copy.qxm");
    r.LoadModuleFile(folder.pathOf("Copy.qxm"), L"Copy.qxm");
    EXPECT_EQ(r.size(), 1u);
    ASSERT_EQ(boxes.messages().size(), 1u);
    // The path of the dropped file comes first, then that of the file whose type is kept.
    EXPECT_EQ(boxes.messages()[0].text, L"Module FOUND TWICE!, only one loaded\n" +
                                            folder.pathOf("Copy.qxm") + L"\n" + folder.pathOf("Gain.QXM"));
}

TEST(Sdk2Libraries, SampleRateModuleDrivesTheGainAtTheGraphsRate)
{
    for (float rate : {44100.0f, 48000.0f})
    {
        SCOPED_TRACE(rate);
        test::Sdk2Folder folder;
        folder.add("qx_test_sdk2.qxm");
        folder.add("kq_SAMPLERATE.qxm", "", true);
        ModuleRegistry r;
        r.LoadModuleFile(folder.pathOf("qx_test_sdk2.qxm"), L"qx_test_sdk2.qxm");
        r.LoadModuleFile(folder.pathOf("kq_SAMPLERATE.qxm"), L"kq_SAMPLERATE.qxm");
        Module_Info* gainType = r.getModuleInfo(L"QX Sdk2 Gain");
        Module_Info* rateType = r.getModuleInfo(L"kq_SAMPLERATE");
        ASSERT_TRUE(gainType && rateType);
        // Made after the registry so that it is torn down first; its modules use the descriptions
        // the registry holds.
        test::SynthGraph g(rate);
        ug_plugin* gain = test::AddSdk2Module(g, *gainType);
        ug_plugin* sr = test::AddSdk2Module(g, *rateType);
        ASSERT_TRUE(gain && sr);
        ug_base::Connect(sr->plugs[0], gain->plugs[1]);
        g.player(gain, 0, {1.0f});
        test::Tap* tap = g.tap(gain, 2);
        g.start();
        g.run(512);
        ASSERT_EQ(tap->heard.size(), 512u);
        // The rate module's output feeds the gain's second input, and the signal is 1. The output
        // is therefore the rate divided by 100000: 0.441 at 44100 and 0.48 at 48000. A rate fixed
        // anywhere on the way would fail one of the two rounds.
        EXPECT_FLOAT_EQ(tap->heard.back(), rate / 100000.0f);
    }
}

TEST(Sdk2Libraries, TheGainRunsWithoutAllocatingPerBlock)
{
    test::Sdk2Folder folder;
    folder.add("qx_test_sdk2.qxm");
    ModuleRegistry r;
    r.LoadModuleFile(folder.pathOf("qx_test_sdk2.qxm"), L"qx_test_sdk2.qxm");
    Module_Info* type = r.getModuleInfo(L"QX Sdk2 Gain");
    ASSERT_NE(type, nullptr);
    test::SynthGraph g;
    ug_plugin* gain = test::AddSdk2Module(g, *type);
    ASSERT_NE(gain, nullptr);
    g.player(gain, 0, {0.5f, -0.5f});
    test::Tap* tap = g.tap(gain, 2);
    g.start();
    // Twenty blocks run before counting begins, so that memory taken on first use is not counted.
    // They already send events, because those are part of what the measured loop repeats.
    for (int k = 0; k < 20; ++k)
    {
        test::SendValue(gain, 1, g.master.getSampleClock() + 5, 50000.0f);
        g.run(128);
    }
    long allocations = 0;
    {
        // The counter's scope holds only the sending and the running. The result is copied out
        // before any check, as the test library may allocate when it reports.
        test::AllocationCounter counter;
        for (int k = 0; k < 200; ++k)
        {
            test::SendValue(gain, 1, g.master.getSampleClock() + 5, k % 2 ? 50000.0f : 25000.0f);
            g.run(128);
        }
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0);
    ASSERT_EQ(tap->heard.size(), 220u * 128u);
    // The last round has k = 199, which is odd, so the control value is 50000 and the gain 50000 /
    // 100000 = 0.5. The player ends on -0.5, which gives -0.25.
    EXPECT_FLOAT_EQ(tap->heard.back(), -0.5f * 0.5f);
}

TEST(Sdk2Libraries, TheOldestFormReachesItsUnitGeneratorFromInsideMain)
{
    test::Sdk2Folder folder;
    folder.add("qx_sdk2_legacy.qxm");
    ModuleRegistry r;
    MessageCapture boxes;
    r.LoadModuleFile(folder.pathOf("qx_sdk2_legacy.qxm"), L"qx_sdk2_legacy.qxm");
    Module_Info* type = r.getModuleInfo(L"QX Sdk2 Legacy");
    ASSERT_NE(type, nullptr) << (boxes.messages().empty() ? "" : Narrow(boxes.messages()[0].text));
    EXPECT_EQ(type->getNameText(), L"Legacy Copy");
    EXPECT_EQ(dynamic_cast<Module_Info_Plugin*>(type)->getSdkVersionNumber(), 1000);
    test::SynthGraph g;
    ug_plugin* u = test::AddSdk2Module(g, *type);
    ASSERT_NE(u, nullptr);
    // This library has the older entry named main, and its objects run in a plain ug_plugin. Only
    // modules made through makeModule get a ug_plugin2.
    EXPECT_EQ(dynamic_cast<ug_plugin2*>(u), nullptr);
    g.player(u, 0, {0.25f, 0.5f});
    test::Tap* tap = g.tap(u, 1);
    g.start();
    g.run(128);
    ASSERT_EQ(tap->heard.size(), 128u);
    // The module scales by 1 only when its host answered it inside main.
    EXPECT_FLOAT_EQ(tap->heard[0], 0.25f);
    // The player's second value, 0.5, passes through with factor 1 as well, long after the first
    // sample.
    EXPECT_FLOAT_EQ(tap->heard[100], 0.5f);
}

TEST(Sdk2Libraries, TheTestLibrariesExportExactlyTheirEntries)
{
    const std::string dir = QX_SDK2_TEST_DIR;
    // The sets are compared for equality, so a symbol exported by accident fails the test just as
    // an absent entry does.
    EXPECT_EQ(sdk2::test::DefinedDynamicSymbols(dir + "/qx_test_sdk2.qxm"),
              (std::set<std::string>{"getModuleProperties", "makeModule"}));
    EXPECT_EQ(sdk2::test::DefinedDynamicSymbols(dir + "/qx_sdk2_legacy.qxm"),
              (std::set<std::string>{"main"}));
}

TEST(Sdk2Libraries, AThrowingEntryIsContainedAndACrashIsNot)
{
    test::Sdk2Folder folder;
    folder.add("qx_sdk2_throw_make.qxm");
    {
        // The block ends the registry before the crash part starts, so nothing of the throwing
        // library is still in use there.
        ModuleRegistry r;
        MessageCapture boxes;
        r.LoadModuleFile(folder.pathOf("qx_sdk2_throw_make.qxm"), L"qx_sdk2_throw_make.qxm");
        EXPECT_EQ(r.size(), 0u) << "a throw reads as no object: refused";
        EXPECT_EQ(boxes.messages().size(), 1u);
    }
    // A crash inside a library takes the process with it.
    folder.add("qx_sdk2_crash_process.qxm");
    // In this style the test program is started again for the death test and runs up to the
    // statement, which avoids forking a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The early return for an absent type counts as a failure, because the statement then ends
    // without dying. The empty pattern accepts whatever the process prints.
    EXPECT_DEATH(
        {
            ModuleRegistry r;
            r.LoadModuleFile(folder.pathOf("qx_sdk2_crash_process.qxm"), L"qx_sdk2_crash_process.qxm");
            Module_Info* type = r.getModuleInfo(L"QX Sdk2 Gain");
            if (!type)
                return;
            test::SynthGraph g;
            test::AddSdk2Module(g, *type);
            g.start();
            g.run(128);
        },
        "");
}

TEST(Sdk2Libraries, AskingForTheDspPartLoadsTheLibraryAndKeepsThePinsPlugsUse)
{
    test::Sdk2Folder folder;
    folder.add("qx_test_sdk2.qxm");
    test::RecordWriter w(test::kSdk3RecordVersion);
    test::DescriptionRecord rec;
    rec.id = L"QX Sdk2 Gain";
    rec.dspPins = {
        {L"Signal", 0, DR_IN, DT_FSAMPLE}, {L"Rate", 1, DR_IN, DT_FLOAT}, {L"Out", 2, DR_OUT, DT_FSAMPLE}};
    w.description(rec, "Module_Info_Plugin");
    // These fields follow the common part of the record, and the order must match the reading. The
    // 2230 comes back as getSdkVersionNumber, and the last field is the library's file name.
    w.ar << (int32_t)0 << (int32_t)2230 << (int32_t)0 << std::wstring(L"qx_test_sdk2.qxm");
    Archive in(w.bytes());
    // The version has to be set before the description is read and must equal the one the writer
    // used, as both sides lay out the record by it.
    in.setDocumentVersion(test::kSdk3RecordVersion);
    std::unique_ptr<Module_Info> mi(readArchiveModuleInfo(in));
    auto* d = dynamic_cast<Module_Info_Plugin*>(mi.get());
    ASSERT_NE(d, nullptr);
    const InterfaceObject* first = d->getDspPinByIndex(0);
    EXPECT_FALSE(d->isLibraryLoaded());
    // This question is what loads the library, so it must stand between the two checks of the
    // loaded state.
    EXPECT_TRUE(d->hasDspPart());
    EXPECT_TRUE(d->isLibraryLoaded());
    // The same pointer, not just equal contents: plugs keep pointing at these descriptions, and
    // replacing the pins on loading would leave them with dead addresses.
    EXPECT_EQ(d->getDspPinByIndex(0), first) << "the archived pins stay";
}

TEST(Sdk2Libraries, ArchivedPathsAreOpenedOnlyByTheirLastComponentInTheDataFolder)
{
    test::Sdk2Folder folder;
    folder.add("qx_test_sdk2.qxm");
    // Both kinds of slash separate components, and of a relative path only the last one is used,
    // so "../qx_test_sdk2.qxm" opens the file in the data folder itself. Refused are absolute
    // paths, with a drive or a leading slash, an empty text, and a path whose last component is
    // "..".
    const struct
    {
        std::wstring stored;
        bool opens;
    } rows[] = {
        {L"C:\\Users\\x\\..\\qx_test_sdk2.qxm", false}, // absolute: refused
        {L"sub\\dir/qx_test_sdk2.qxm", true},
        {L"../qx_test_sdk2.qxm", true},
        {L"sub/..", false},
        {L"", false},
        {L"/tmp/qx_test_sdk2.qxm", false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(Narrow(row.stored));
        test::RecordWriter w(test::kSdk3RecordVersion);
        test::DescriptionRecord rec;
        rec.id = L"QX Sdk2 Gain";
        w.description(rec, "Module_Info_Plugin");
        // The path is the only thing that changes from row to row; the record itself always reads
        // without error, which the version check below confirms.
        w.ar << (int32_t)0 << (int32_t)2230 << (int32_t)0 << row.stored;
        Archive in(w.bytes());
        in.setDocumentVersion(test::kSdk3RecordVersion);
        std::unique_ptr<Module_Info> mi(readArchiveModuleInfo(in));
        auto* d = dynamic_cast<Module_Info_Plugin*>(mi.get());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->getSdkVersionNumber(), 2230);
        MessageCapture boxes;
        // The path is not judged when the record is read, only when an instance is wanted. A
        // refused path gives null and one message.
        std::unique_ptr<ug_base> ug(d->CreateDspInstance());
        EXPECT_EQ(ug != nullptr, row.opens);
        EXPECT_EQ(boxes.messages().size(), row.opens ? 0u : 1u);
        if (row.opens)
        {
            // The folder part of the stored path is gone: the file is the one in the data folder,
            // whatever stood before its name.
            EXPECT_EQ(d->ResolvedPath(), folder.pathOf("qx_test_sdk2.qxm"));
        }
    }
    Archive out;
    Module_Info_Plugin d;
    // These descriptions are only read from archives; writing one throws instead of leaving a
    // record that could not be read back.
    EXPECT_THROW(d.Serialize(out), ArchiveException) << "storing is not supported";
}

} // namespace
} // namespace qx
