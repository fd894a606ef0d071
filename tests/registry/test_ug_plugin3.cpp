// ug_plugin3 as a module sees it: the due events as one chain of the
// events' own records, buffers announced when the offset changes, the host
// operations and their refusals, iterators, shared memory, protected files,
// compiled-in factories, and no allocation per block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "qx_vst/engine/graph/shared_lookup.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "support/counting_allocator.h"
#include "tests/registry/sdk3_fixture.h"

namespace qx {
namespace {

using namespace gmpi;

// Drives ug_plugin3 through Probe, a module that writes down what reaches it, and compares the
// notes with what was posted. ProbeDescription installs MakeProbe as the audio factory of a
// description read back from archive bytes, and ProbeRig makes one module from it inside a
// SynthGraph. The factory takes its orders from g_make, which must be set before an instance is
// made, and leaves its product in g_last, to be read straight after. g_probes counts the live
// probes, so a reference lost or kept too long shows in the number.
int g_probes = 0;

// An audio object that keeps what the host gives it.
struct Probe final : IMpPlugin
{
    struct Seen
    {
        // The values are copied while process runs. The record address is kept beside them, so a
        // test can tell the event's own record from an equal copy.
        int32_t timeDelta, type, parm1;
        const MpEvent* record;
    };
    int32_t count = 1;
    IMpHost* host = nullptr;
    std::vector<std::pair<int32_t, float*>> buffers;
    std::vector<std::vector<Seen>> calls;
    std::vector<std::pair<int32_t, std::string>> messages;
    int opens = 0;
    bool refusePlugin = false;

    Probe()
    {
        ++g_probes;
        // Room for 256 entries up front keeps these two vectors from moving while a test records.
        // The list inside each call still grows by itself.
        buffers.reserve(256);
        calls.reserve(256);
    }
    ~Probe() { --g_probes; }
    // The result is cleared first, so a refusal leaves null behind. With refusePlugin set even
    // MP_IID_UNKNOWN is refused. A success adds a reference that the caller must release.
    int32_t queryInterface(const MpGuid* iid, void** result) noexcept override
    {
        *result = nullptr;
        if (refusePlugin || !(SameGuid(*iid, MP_IID_PLUGIN) || SameGuid(*iid, MP_IID_UNKNOWN)))
            return MP_NOSUPPORT;
        *result = this;
        ++count;
        return MP_OK;
    }
    int32_t addRef() noexcept override { return ++count; }
    int32_t release() noexcept override
    {
        // The count is kept in a local because the object may be gone by the time it is returned.
        const int32_t left = --count;
        if (left == 0)
            delete this;
        return left;
    }
    int32_t open() noexcept override
    {
        ++opens;
        return MP_OK;
    }
    int32_t setBuffer(int32_t pinId, float* buffer) noexcept override
    {
        buffers.push_back({pinId, buffer});
        return MP_OK;
    }
    // Walks the chain to its null end. A null chain still adds an empty list, so calls.size() is
    // the number of process calls, with or without events.
    void process(int32_t, const MpEvent* e) noexcept override
    {
        std::vector<Seen> seen;
        for (; e; e = e->next)
            seen.push_back({e->timeDelta, e->eventType, e->parm1, e});
        calls.push_back(std::move(seen));
    }
    int32_t receiveMessageFromGui(int32_t id, int32_t size, const void* data) noexcept override
    {
        // Built from address and length, so the payload needs no terminator and may hold zero
        // bytes.
        messages.push_back({id, std::string((const char*)data, (size_t)size)});
        return MP_OK;
    }
};

// The compiled-in factory's road; what it makes next is chosen by the test.
enum class Make
{
    Probe,
    Refusing,
    Null,
    Throw
};
Make g_make = Make::Probe;
Probe* g_last = nullptr;

// Follows g_make: throws, answers null, or makes a probe that may be told to refuse every
// interface. The host is asked for MP_IID_HOST while the probe is being built, so it must already
// answer then.
IMpUnknown* MakeProbe(IMpUnknown* host)
{
    if (g_make == Make::Throw)
        throw std::runtime_error("factory failed");
    if (g_make == Make::Null)
        return nullptr;
    auto* p = new Probe();
    // From 0, a successful queryInterface brings the count to 1. A refusing probe gains nothing
    // there, so the caller needs a reference of its own: release at 0 would give -1 and never
    // delete.
    p->count = 0; // handed out without a reference
    p->refusePlugin = g_make == Make::Refusing;
    void* h = nullptr;
    host->queryInterface(&MP_IID_HOST, &h);
    p->host = static_cast<IMpHost*>(h);
    // A plain pointer without a reference. The throwing and null roads leave it as it was, so it
    // means something only after a successful creation.
    g_last = p;
    return p;
}

// Pins: 0 audio in, 1 float in, 2 audio out, 3 float out, 4 text out.
std::unique_ptr<Module_Info3_internal> ProbeDescription(int32_t ugFlags = 0)
{
    // The description is written as a record and read back, so the module information comes from
    // the archive reader. Writer and reader must be given the same version.
    test::RecordWriter w(test::kSdk3RecordVersion);
    test::DescriptionRecord d;
    d.id = L"QX Probe";
    d.dspPins = {{L"In", 0, DR_IN, DT_FSAMPLE},
                 {L"Level", 1, DR_IN, DT_FLOAT},
                 {L"Out", 2, DR_OUT, DT_FSAMPLE},
                 {L"Value", 3, DR_OUT, DT_FLOAT},
                 {L"Text", 4, DR_OUT, DT_TEXT}};
    w.description(d, "Module_Info3_internal");
    // ugFlags goes first of the four values. It comes back as the flags of the instance, which the
    // factory test checks with 0x4.
    w.ar << ugFlags << (int32_t)0 << (uint8_t)0 << (uint8_t)1;
    Archive in(w.bytes());
    in.setDocumentVersion(test::kSdk3RecordVersion);
    std::unique_ptr<Module_Info3_internal> mi(dynamic_cast<Module_Info3_internal*>(readArchiveModuleInfo(in)));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // has one to return. The test for null below is needed for the same reason.
    EXPECT_NE(mi, nullptr);
    if (mi)
        mi->setAudioFactory(&MakeProbe);
    return mi;
}

// Members are destroyed in reverse order, so the graph goes before info and the description
// outlives the modules made from it. ug and probe are plain pointers and own nothing.
struct ProbeRig
{
    std::unique_ptr<Module_Info3_internal> info = ProbeDescription();
    test::SynthGraph g;
    ug_plugin3* ug = nullptr;
    Probe* probe = nullptr;
    ProbeRig()
    {
        // Set before the module is made, so a choice left by another test cannot decide what the
        // factory does.
        g_make = Make::Probe;
        ug = test::AddSdk3Module(g, *info);
        probe = g_last;
    }
};

TEST(UgPlugin3, DueEventsReachTheModuleAsOneChainOfTheirOwnRecords)
{
    ProbeRig r;
    ASSERT_NE(r.ug, nullptr);
    r.ug->open();
    r.ug->DeleteAllEvents(); // the open event is not this test's business
    auto* atStart = new EngineEvent(0, UET_EVENT_SETPIN, 1, 4, 7);
    auto* inside = new EngineEvent(63, UET_EVENT_MIDI, 0, 3, 0x90);
    auto* sameTime = new EngineEvent(63, UET_EVENT_MIDI, 0, 3, 0x80);
    auto* atEnd = new EngineEvent(64, UET_EVENT_SETPIN, 1, 4, 8);
    // Posted out of order as 64, 63, 0, 63. The block covers times 0 to 63, so three are due and
    // come out as 0, 63, 63, while 64 already belongs to the next block.
    for (EngineEvent* e : {atEnd, inside, atStart, sameTime})
        r.ug->AddEvent(e);
    r.ug->ProcessBlock(0, 64);
    ASSERT_EQ(r.probe->calls.size(), 1u);
    const auto& c = r.probe->calls[0];
    ASSERT_EQ(c.size(), 3u) << "the event due at the end waits";
    EXPECT_EQ(c[0].timeDelta, 0);
    EXPECT_EQ(c[0].type, UET_EVENT_SETPIN);
    EXPECT_EQ(c[0].record, ug_plugin3::RecordOf(atStart)) << "no copy: the event's own record";
    EXPECT_EQ(c[1].timeDelta, 63);
    EXPECT_EQ(c[1].type, UET_EVENT_MIDI);
    EXPECT_EQ(c[1].record, ug_plugin3::RecordOf(inside));
    EXPECT_EQ(c[2].record, ug_plugin3::RecordOf(sameTime)) << "same time: in the order posted";
    EXPECT_EQ(c[0].record->next, c[1].record);
    EXPECT_EQ(c[2].record->next, nullptr);
    EXPECT_EQ(r.ug->clock, 64);
    ASSERT_TRUE(r.ug->hasEvents());
    EXPECT_EQ(r.ug->earliestEvent(), atEnd);
    // The offset is 0 again but the clock stands at 64, so the waiting event gets 64 - 64 = 0.
    // Event times follow the clock, not the buffer offset.
    r.ug->ProcessBlock(0, 64);
    ASSERT_EQ(r.probe->calls.size(), 2u);
    ASSERT_EQ(r.probe->calls[1].size(), 1u);
    EXPECT_EQ(r.probe->calls[1][0].timeDelta, 0) << "at the start of its call";
    EXPECT_FALSE(r.ug->hasEvents());
    r.ug->ProcessBlock(0, 64);
    EXPECT_TRUE(r.probe->calls[2].empty()) << "no events: a null chain";
}

// Notes the code and then calls the base, so the engine's own handling still runs and one event
// can be seen on both roads.
struct NotedPlugin3 : ug_plugin3
{
    std::vector<int32_t> notified;
    void OnUiNotify(int32_t code, int32_t value) override
    {
        notified.push_back(code);
        ug_plugin3::OnUiNotify(code, value);
    }
};

TEST(UgPlugin3, UiNotifyIsHandledByTheEngineAndPassedToTheModule)
{
    NotedPlugin3 ug;
    // Made directly, so its count starts at 1 and its host stays null, unlike a probe from
    // MakeProbe.
    auto* p = new Probe();
    ug.setPlugin(p);
    ug.AddEvent(new EngineEvent(3, UET_UI_NOTIFY, 7, 0));
    ug.ProcessBlock(0, 16);
    // The event's first parameter, 7, arrives as the code. The checks below show that handling it
    // does not take it out of the module's chain.
    EXPECT_EQ(ug.notified, std::vector<int32_t>{7});
    ASSERT_EQ(p->calls.size(), 1u);
    ASSERT_EQ(p->calls[0].size(), 1u);
    EXPECT_EQ(p->calls[0][0].type, UET_UI_NOTIFY);
    EXPECT_EQ(p->calls[0][0].timeDelta, 3);
}

TEST(UgPlugin3, BuffersAreAnnouncedAtOpenAndWhenTheOffsetChanges)
{
    ProbeRig r;
    r.ug->open();
    EXPECT_EQ(r.probe->opens, 1);
    ASSERT_EQ(r.probe->buffers.size(), 2u) << "the two audio pins";
    EXPECT_EQ(r.probe->buffers[0].first, 0);
    EXPECT_EQ(r.probe->buffers[1].first, 2);
    float* out = r.ug->getPlugById(2)->getBuffer();
    EXPECT_EQ(r.probe->buffers[1].second, out);
    r.ug->ProcessBlock(0, 32);
    EXPECT_EQ(r.probe->buffers.size(), 2u) << "offsets 0 then 0: once";
    r.ug->ProcessBlock(32, 32);
    ASSERT_EQ(r.probe->buffers.size(), 4u);
    // Each announcement adds two entries, pin 0 and then pin 2, so index 3 is the output's second
    // one. The offset counts samples: 32 moves the float pointer by 32 elements.
    EXPECT_EQ(r.probe->buffers[3].second, out + 32);
    EXPECT_EQ(r.ug->getBufferOffset(), 32);
    r.ug->ProcessBlock(32, 32);
    EXPECT_EQ(r.probe->buffers.size(), 4u);
}

TEST(UgPlugin3, SetPinSendsCheckedValuesAtBlockRelativeTimes)
{
    ProbeRig r;
    auto* receiver = r.g.add<test::TestGain>();
    // The receiver hears the float output and the tap the audio output, so each kind of event has
    // its own listener.
    ug_base::Connect(r.ug->getPlugById(3), receiver->plugs[2]);
    test::Tap* stream = r.g.tap(r.ug, 2);
    r.ug->ProcessBlock(0, 32);
    r.ug->ProcessBlock(32, 32); // the offset is now 32
    IMpHost* host = r.ug->host();
    const float value = 0.5f;
    struct Row
    {
        int32_t pin, size;
        const void* data;
        int32_t answer;
    };
    // The size is in bytes. The rows for pin 3 surround the one accepted float size, 4, with a
    // negative one, 2 and 8.
    const Row rows[] = {
        {9, 4, &value, -1},                      // no such pin
        {1, 4, &value, -1},                      // an input: would post to itself
        {3, -4, &value, -1},                     // negative size
        {3, 4, nullptr, -1},                     // no payload
        {3, 2, &value, -1},                      // a float is four bytes
        {3, 8, &value, -1},  {2, 4, &value, -1}, // an audio stream carries no values
        {4, 3, "abc", -1},                       // text is whole UTF-16 units
    };
    for (const Row& row : rows)
        EXPECT_EQ(host->setPin(0, row.pin, row.size, row.data), row.answer) << row.pin << " " << row.size;
    // Only pin 3 is wired to the receiver, so this speaks for the rows of that pin. The others are
    // judged by their answer alone.
    EXPECT_FALSE(receiver->hasEvents()) << "a refused value sends nothing";
    EXPECT_EQ(host->setPin(5, 3, 4, &value), 0);
    ASSERT_TRUE(receiver->hasEvents());
    // The offset is 32 and the delta 5, so the event lands 37 samples after the master's block
    // start.
    EXPECT_EQ(receiver->earliestEvent()->timestamp, r.g.master.getBlockStart() + 32 + 5);
    // Two UTF-16 units make four bytes; the terminator is not counted in the size.
    EXPECT_EQ(host->setPin(0, 4, 4, u"hi"), 0);

    EXPECT_EQ(host->setPinStreaming(0, 9, 1), -1);
    EXPECT_EQ(host->setPinStreaming(0, 0, 1), -1) << "an input";
    EXPECT_EQ(host->setPinStreaming(7, 2, 1), 0);
    ASSERT_TRUE(stream->hasEvents());
    // Streaming changes are timed from the module's own clock, which the two blocks have moved on,
    // and not from block start plus offset as setPin is.
    EXPECT_EQ(stream->earliestEvent()->timestamp, r.ug->clock + 7);
    EXPECT_EQ(stream->earliestEvent()->type, UET_EVENT_STREAMING_START);
}

TEST(UgPlugin3, HostTextIsCopiedWithATerminatorOrCut)
{
    ProbeRig r;
    IMpHost* host = r.ug->host();
    struct Row
    {
        int32_t maxChars;
        std::u16string written;
        int32_t answer;
    };
    // The id has seven characters and needs eight places with its terminator. With 7 places it is
    // cut to six characters and answers -1, though the cut text is still written and terminated.
    const Row rows[] = {{-1, u"", -1},      {0, u"", -1},       {1, u"\0", -1},     {3, u"Qu", -1},
                        {7, u"Quille", -1}, {8, u"Quillex", 0}, {40, u"Quillex", 0}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.maxChars);
        std::u16string buffer(48, u'#');
        EXPECT_EQ(host->getHostId(row.maxChars, buffer.data()), row.answer);
        // Below 1 there is no place even for the terminator, so the filler must be untouched.
        if (row.maxChars < 1)
            EXPECT_EQ(buffer, std::u16string(48, u'#')) << "nothing written";
        else
        {
            // A string built from a pointer stops at the first zero, so the row for 1 expects an
            // empty text. In the other rows find gives npos and substr keeps the whole string.
            EXPECT_EQ(std::u16string(buffer.c_str()), row.written.substr(0, row.written.find(u'\0')));
            EXPECT_EQ(buffer[(size_t)row.maxChars], u'#') << "nothing past the buffer";
        }
    }
    EXPECT_EQ(host->getHostId(8, nullptr), -1);
    std::u16string text(32, u'#');
    EXPECT_EQ(host->getVendorName(32, text.data()), 0);
    EXPECT_EQ(std::u16string(text.c_str()), u"vendor");
    EXPECT_EQ(host->resolveFilename(u"sample.wav", 32, text.data()), 0);
    EXPECT_EQ(std::u16string(text.c_str()), u"sample.wav");
    EXPECT_EQ(host->resolveFilename(u"sample.wav", 4, text.data()), -1);
    EXPECT_EQ(std::u16string(text.c_str()), u"sam");
    int32_t v = 0;
    EXPECT_EQ(host->getHostVersion(&v), 0);
    EXPECT_EQ(v, 120680);
    EXPECT_EQ(host->getBlockSize(&v), 0);
    EXPECT_EQ(v, r.g.master.getBlockSize());
    EXPECT_EQ(host->getHandle(&v), 0);
    EXPECT_EQ(v, r.ug->handle);
    float rate = 0;
    EXPECT_EQ(host->getSampleRate(&rate), 0);
    EXPECT_EQ(rate, 44100.0f);
    EXPECT_EQ(host->isCloned(&v), 0);
    EXPECT_EQ(v, 0);
    // No clone is made here: the answer follows the polyphonic flag alone.
    r.ug->flags |= UGF_POLYPHONIC;
    host->isCloned(&v);
    EXPECT_EQ(v, 1);
    void* self = nullptr;
    EXPECT_EQ(host->queryInterface(&MP_IID_HOST, &self), 0);
    EXPECT_EQ(self, host);
    EXPECT_EQ(host->queryInterface(&MP_IID_PLUGIN, &self), -2);
    EXPECT_EQ(self, nullptr);
    EXPECT_EQ(host->addRef(), 0);
    EXPECT_EQ(host->release(), 0);
}

TEST(UgPlugin3, SharedMemoryIsFoundOrMadeOnceAndSizedInWholeWords)
{
    ProbeRig a;
    auto b = test::AddSdk3Module(a.g, *a.info);
    IMpHost* first = a.ug->host();
    IMpHost* second = b->host();
    // The process id keeps test processes running at the same time from meeting in one table.
    const std::u16string name = u"ug_plugin3 test " + ToUtf16(std::to_wstring(::getpid()));
    void* m1 = nullptr;
    void* m2 = nullptr;
    int32_t needs = -1;
    // needs tells the caller whether the memory is new and has to be filled: 1 for the module that
    // made it, 0 for one that found it.
    EXPECT_EQ(first->allocateSharedMemory(name.c_str(), &m1, 44100.0f, 6, &needs), 0);
    EXPECT_EQ(needs, 1);
    EXPECT_EQ(second->allocateSharedMemory(name.c_str(), &m2, 44100.9f, 6, &needs), 0);
    EXPECT_EQ(needs, 0) << "the rate's whole number is the key";
    EXPECT_EQ(m1, m2);
    LookupTable* t = nullptr;
    // Looks the table up by the same name and the rate 44100, which shows that shared memory and
    // lookup tables are one store. Six bytes round up to two four-byte entries.
    a.ug->CreateSharedLookup(FromUtf16(name), &t, 44100, 0, false, false);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getSize(), 2) << "6 bytes: two entries";
    EXPECT_EQ(second->allocateSharedMemory(name.c_str(), &m2, 44100.0f, 0, &needs), 0) << "0 finds";
    EXPECT_EQ(m2, m1);
    const std::u16string other = name + u" other";
    EXPECT_EQ(first->allocateSharedMemory(other.c_str(), &m2, 44100.0f, 0, &needs), -1) << "0 never makes";
    EXPECT_EQ(m2, nullptr);
    // 12 bytes are three entries and the table has two. It is refused and not enlarged, since the
    // other module still holds the address.
    EXPECT_EQ(first->allocateSharedMemory(name.c_str(), &m2, 44100.0f, 12, &needs), -1)
        << "a table smaller than asked for is not handed out";
    EXPECT_EQ(first->allocateSharedMemory(name.c_str(), &m2, 44100.0f, -1, &needs), -1);
    // Neither NaN nor 1e20 has a whole number that fits an int32_t, and converting them would be
    // undefined, so such a rate can be no key.
    EXPECT_EQ(first->allocateSharedMemory(name.c_str(), &m2, std::nanf(""), 4, &needs), -1);
    EXPECT_EQ(first->allocateSharedMemory(name.c_str(), &m2, 1e20f, 4, &needs), -1);
    EXPECT_EQ(first->allocateSharedMemory(nullptr, &m2, 44100.0f, 4, &needs), -1);
    EXPECT_EQ(needs, 0);
}

TEST(UgPlugin3, IteratorsWalkPinsAndClones)
{
    ProbeRig r;
    IMpHost* host = r.ug->host();
    IMpUnknown* unknown = nullptr;
    ASSERT_EQ(host->createPinIterator(&unknown), 0);
    void* q = nullptr;
    ASSERT_EQ(unknown->queryInterface(&MP_IID_PIN_ITERATOR, &q), 0);
    // queryInterface added a reference, so the one from creation can go. The release after the
    // walk then answers 0, which shows that nothing else holds the iterator.
    unknown->release();
    auto* pins = static_cast<IMpPinIterator*>(q);
    int32_t n = 0, id = 0, dir = 0, type = 0;
    pins->getCount(&n);
    EXPECT_EQ(n, 5);
    ASSERT_EQ(pins->first(), 0);
    std::vector<std::tuple<int32_t, int32_t, int32_t>> seen;
    // first already stands on a pin, so it is read before next moves on. When next fails, the
    // iterator is past the end and the getters refuse without writing.
    do
    {
        pins->getPinId(&id);
        pins->getPinDirection(&dir);
        pins->getPinDatatype(&type);
        seen.push_back({id, dir, type});
    } while (pins->next() == 0);
    const std::vector<std::tuple<int32_t, int32_t, int32_t>> expected = {{0, DR_IN, DT_FSAMPLE},
                                                                         {1, DR_IN, DT_FLOAT},
                                                                         {2, DR_OUT, DT_FSAMPLE},
                                                                         {3, DR_OUT, DT_FLOAT},
                                                                         {4, DR_OUT, DT_TEXT}};
    EXPECT_EQ(seen, expected);
    id = 77;
    EXPECT_EQ(pins->getPinId(&id), -1) << "past the last pin";
    EXPECT_EQ(id, 77);
    EXPECT_EQ(pins->release(), 0);

    std::unique_ptr<ug_base> c1(r.ug->Clone()), c2(r.ug->Clone());
    ASSERT_TRUE(c1 && c2);
    // Asked through the second clone on purpose: the walk must still begin at the prototype and go
    // on in the order of cloning.
    ASSERT_EQ(static_cast<ug_plugin3*>(c2.get())->host()->createCloneIterator(&unknown), 0);
    ASSERT_EQ(unknown->queryInterface(&MP_IID_CLONE_ITERATOR, &q), 0);
    unknown->release();
    auto* clones = static_cast<IMpCloneIterator*>(q);
    EXPECT_EQ(clones->first(), 0);
    std::vector<IMpUnknown*> objects;
    for (int k = 0; k < 3; ++k)
    {
        IMpUnknown* o = nullptr;
        EXPECT_EQ(clones->next(&o), 0);
        objects.push_back(o);
    }
    EXPECT_EQ(objects[0], r.ug->getPlugin()) << "from the prototype, whichever voice asks";
    EXPECT_EQ(objects[1], static_cast<ug_plugin3*>(c1.get())->getPlugin());
    EXPECT_EQ(objects[2], static_cast<ug_plugin3*>(c2.get())->getPlugin());
    IMpUnknown* end = nullptr;
    // The end also answers 0 and is known only by the pointer left alone. A caller must set it to
    // null before each next, or it takes the last object again.
    EXPECT_EQ(clones->next(&end), 0);
    EXPECT_EQ(end, nullptr) << "nothing written at the end";
    clones->release();
    // The clones are destroyed before the rig, so the prototype's link to them is cut first and
    // the graph's teardown cannot follow it.
    r.ug->nextClone = nullptr;
}

TEST(UgPlugin3, SdkMessageResumesSleepingVoicesAndBadSizesAreDropped)
{
    ProbeRig r;
    std::unique_ptr<ug_base> c1(r.ug->Clone());
    // Cloning ran the factory again, so g_last is now the clone's probe and r.probe is still the
    // prototype's.
    Probe* cloneProbe = g_last;
    c1->sleeping = true;
    test::ByteInput good(test::SdkPayload(9, "xyz"));
    r.ug->OnQueMessage(FourCC("sdk"), good);
    ASSERT_EQ(r.probe->messages.size(), 1u);
    EXPECT_EQ(r.probe->messages[0], (std::pair<int32_t, std::string>{9, "xyz"}));
    ASSERT_EQ(cloneProbe->messages.size(), 1u);
    EXPECT_EQ(cloneProbe->messages[0], r.probe->messages[0]);
    auto bad = test::SdkPayload(9, "xyz");
    const int32_t tooLong = 4000, negative = -1;
    // The size field sits at byte 4 of the payload. Only three data bytes follow, so both 4000 and
    // -1 disagree with what is there.
    std::memcpy(bad.data() + 4, &tooLong, 4);
    test::ByteInput longer(bad);
    r.ug->OnQueMessage(FourCC("sdk"), longer);
    std::memcpy(bad.data() + 4, &negative, 4);
    test::ByteInput below(bad);
    r.ug->OnQueMessage(FourCC("sdk"), below);
    EXPECT_EQ(r.probe->messages.size(), 1u) << "a size the message does not hold is dropped";
    r.ug->nextClone = nullptr;
}

TEST(UgPlugin3, ProtectedFilesReadWholeOrFail)
{
    ProbeRig r;
    const auto path = std::filesystem::temp_directory_path() / ("qx_pf_" + std::to_string(::getpid()));
    // The temporary stream closes at the end of this statement, so all ten bytes are written
    // before the file is opened again.
    std::ofstream(path, std::ios::binary) << "0123456789";
    IProtectedFile* file = nullptr;
    const std::u16string name = ToUtf16(Utf8ToWString(path.string()));
    ASSERT_EQ(r.ug->host()->openProtectedFile(name.c_str(), &file), 0);
    ASSERT_NE(file, nullptr);
    int32_t size = 0;
    EXPECT_EQ(file->getSize(&size), 0);
    EXPECT_EQ(size, 10);
    char bytes[16] = {};
    EXPECT_EQ(file->read(bytes, 4), 0);
    EXPECT_EQ(std::string(bytes, 4), "0123");
    // Four of the ten bytes are read, so asking for eight fails as a whole and does not hand over
    // the last six as a success.
    EXPECT_EQ(file->read(bytes, 8), -1) << "only six are left";
    EXPECT_EQ(file->read(bytes, -1), -1);
    EXPECT_EQ(file->close(), 0);
    std::filesystem::remove(path);
    // Starts from a pointer that is not null, so the check below proves that a failed open clears
    // it.
    file = reinterpret_cast<IProtectedFile*>(0x1);
    EXPECT_EQ(r.ug->host()->openProtectedFile(name.c_str(), &file), -1);
    EXPECT_EQ(file, nullptr);
}

TEST(UgPlugin3, CompiledInFactoriesAreCheckedAndReleased)
{
    auto info = ProbeDescription(0x4);
    MessageCapture boxes;
    const int before = g_probes;
    // Each way of failing must end in a null instance. The thrown exception may not leave
    // CreateDspInstance, and the probe that refuses must be deleted.
    for (Make m : {Make::Throw, Make::Null, Make::Refusing})
    {
        g_make = m;
        EXPECT_EQ(info->CreateDspInstance(), nullptr);
        EXPECT_EQ(g_probes, before) << "the refused object was released";
    }
    EXPECT_TRUE(boxes.messages().empty()) << "an internal audio factory fails silently";
    g_make = Make::Probe;
    std::unique_ptr<ug_base> ug(info->CreateDspInstance());
    ASSERT_NE(ug, nullptr);
    EXPECT_EQ(g_last->count, 1) << "one reference, held by the host";
    EXPECT_EQ(ug->flags, 0x4u);
    ug.reset();
    EXPECT_EQ(g_probes, before);
    // A description that was given no audio factory answers null too.
    Module_Info3_internal none(L"QX None");
    EXPECT_EQ(none.CreateDspInstance(), nullptr);
}

TEST(UgPlugin3, LibraryGainRunsWithoutAllocatingPerBlock)
{
    test::Sdk3Folder folder;
    folder.add("qx_test_sdk3.qxm");
    auto d = test::ReadSdk3Description({});
    test::SynthGraph g;
    ug_plugin3* gain = test::AddSdk3Module(g, *d);
    ASSERT_NE(gain, nullptr);
    std::vector<float> noise(256);
    // Gives repeatable values from -1 to 0.99: index 0 gives -1, and index 1 gives 7919 % 200 =
    // 119, so 0.19.
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = (float)((i * 7919) % 200) / 100.0f - 1.0f;
    g.player(gain, 0, noise);
    test::Tap* tap = g.tap(gain, 2);
    g.start();
    // Twenty blocks run uncounted, so what is allocated once at first use is over before the
    // counter starts.
    for (int k = 0; k < 20; ++k)
    {
        test::SendValue(gain, 1, g.master.getSampleClock() + 5, 0.5f);
        g.run(128);
    }
    long allocations = 0;
    {
        test::AllocationCounter counter;
        for (int k = 0; k < 200; ++k)
        {
            // The value alternates, so every block brings a real change, due five samples into its
            // 128.
            test::SendValue(gain, 1, g.master.getSampleClock() + 5, k % 2 ? 0.5f : 0.25f);
            g.run(128);
        }
        allocations = counter.count();
    }
    // Checked after the counter's scope has ended, so nothing the assertion allocates is counted.
    // The tap must have heard all 20 + 200 blocks.
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(tap->heard.size(), 220u * 128u);
}

} // namespace
} // namespace qx
