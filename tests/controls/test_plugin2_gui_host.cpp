// The host side of CPlugin2 as a GUI object sees it: the calls it makes
// through the host callback it was given (pins added, read and written,
// texts, buffers, "sdk" messages both ways) and the opcodes it is sent back.
// The library is a stand-in in this process whose GUI object logs what it
// is sent and calls the host as a library would.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/controls/hosts/plugin2_doc.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/panel/group.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "tests/registry/sdk3_fixture.h"

using namespace qx;
namespace s2 = qx::sdk2;

namespace {

// One call as GuiDispatch received it. The pointer and float arguments are not kept, so a check
// that needs them has to extend this record.
struct Sent
{
    int32_t opcode;
    intptr_t index;
    intptr_t value;
    // Filled only for QXG_DSP_MESSAGE with a non-null pointer and a positive length. The bytes are
    // copied during the call, so the log does not rely on the sender's buffer afterwards.
    std::vector<uint8_t> bytes;
};

// The GUI object the tests stand in for. The host sees nothing but the address of block, and
// GuiDispatch casts that address back to Stand, so block has to remain the first member.
struct Stand
{
    s2::QXGUI_struct_base block{};
    s2::QXHostCallback host = nullptr;
    std::vector<Sent> log;
    // The result GuiDispatch returns for QXG_IDLE; a test sets it to see what OnIdle makes of it.
    intptr_t idleAnswer = 0;
    // What the GUI object does when it is sent an opcode (as a library may,
    // from inside the call).
    std::function<void(int32_t opcode, intptr_t index)> react;
};

// The Stand that Make created last, which is how the fixture finds the object behind the block. It
// does not own it: QXG_CLOSE deletes the object.
Stand* gStand = nullptr;

// Logs the call first, then lets react run, and deletes the object last. As react may call the
// host and so re-enter this function, calls nested in a reaction come after their cause in the
// log.
intptr_t GuiDispatch(void* b, int32_t opcode, intptr_t index, intptr_t value, void* ptr, float)
{
    auto* s = reinterpret_cast<Stand*>(b);
    Sent e{opcode, index, value, {}};
    // For this opcode index is the byte count and value the sender's number, so index bounds the
    // copy.
    if (opcode == s2::QXG_DSP_MESSAGE && ptr && index > 0)
        e.bytes.assign(static_cast<uint8_t*>(ptr), static_cast<uint8_t*>(ptr) + index);
    s->log.push_back(e);
    // A close is logged but never handed to react, so no reaction can call the host on an object
    // that is about to be deleted.
    if (s->react && opcode != s2::QXG_CLOSE)
        s->react(opcode, index);
    if (opcode == s2::QXG_CLOSE)
    {
        // Closing an older object must not clear the pointer to a newer one that Make has since
        // stored.
        if (gStand == s)
            gStand = nullptr;
        delete s;
        return 1;
    }
    return opcode == s2::QXG_IDLE ? s->idleAnswer : 0;
}

// One static block serves every DSP request. Make resets it each time, and its close frees
// nothing.
s2::QXMod_struct_base2 gDspBlock{};
intptr_t DspDispatch(void*, int32_t opcode, intptr_t, intptr_t, void*, float)
{
    return opcode == s2::QXD_CLOSE ? 1 : 0;
}

// Any kind other than kKindDsp yields a new Stand. It is deleted in GuiDispatch on QXG_CLOSE and
// nowhere else, so a block that is never closed leaks.
void* Make(int32_t, int32_t kind, s2::QXHostCallback callback, void* hostData)
{
    if (kind == s2::kKindDsp)
    {
        gDspBlock = {};
        gDspBlock.magic = s2::kDspMagic;
        gDspBlock.version = s2::kBlockVersion;
        gDspBlock.hostData = hostData;
        gDspBlock.dispatcher = &DspDispatch;
        return &gDspBlock;
    }
    auto* s = new Stand();
    s->block.magic = s2::kGuiMagic;
    s->block.version = s2::kBlockVersion;
    s->block.hostData = hostData;
    s->block.dispatcher = &GuiDispatch;
    s->host = callback;
    gStand = s;
    return &s->block;
}

// A document that keeps what is sent to the DSP side and the idle clients.
class RecordingDoc : public CQuillexDocBase
{
public:
    // Copies the payload, because the caller's buffer need not outlive the call, and reports
    // success every time.
    bool SendToDsp(int32_t handle, int32_t id, const void* payload, int32_t size) override
    {
        const auto* p = static_cast<const uint8_t*>(payload);
        sent.push_back({handle, id, std::vector<uint8_t>(p, p + size)});
        return true;
    }
    // Keeps duplicates on purpose of the check: a client added twice is listed twice, so a single
    // entry shows that the module joined only once.
    void AddIdleClient(IdleClient* c) override { idle.push_back(c); }
    void RemoveIdleClient(IdleClient* c) override { std::erase(idle, c); }
    // Ignores the second argument and puts a fixed folder in front, so that expected results are
    // exact: "face.png" becomes "/data/face.png".
    std::wstring ResolveFileName(const std::wstring& name, const std::wstring&) override
    {
        return L"/data/" + name;
    }
    struct Message
    {
        int32_t handle, id;
        std::vector<uint8_t> bytes;
    };
    std::vector<Message> sent;
    std::vector<IdleClient*> idle;
};

// Runs one activated CPlugin2 inside a container with a recording document. Tests play the library
// through call() and look at the module, at stand->log and at doc. The description is declared
// before the module that holds a pointer to it, so it is destroyed later.
class GuiHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Sdk2Entries e;
        e.makeModule = &Make;
        description = std::make_unique<Module_Info_Plugin>(e, L"Stand-in", L"QX Stand-in", 0x180, 0);
        // The container has its document before the module joins it, and the module has its parent
        // before Activate, so that host calls made from then on can reach doc.
        container.setDocument(&doc);
        module = std::make_unique<CPlugin2>(description.get());
        module->setParent(&container);
        module->Activate(false);
        ASSERT_NE(gStand, nullptr);
        stand = gStand;
    }
    // Detaches the module from the container, then destroys it while doc and description still
    // exist. The destruction closes the GUI object, so stand dangles from here on.
    void TearDown() override
    {
        module->setParent(nullptr);
        module.reset();
    }

    // Calls the host the way a library does, through the callback given to Make and with its own
    // block as the first argument. What index, value, ptr and opt mean depends on the opcode.
    intptr_t call(int32_t opcode, intptr_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                  float opt = 0.0f)
    {
        return stand->host(&stand->block, opcode, index, value, ptr, opt);
    }
    // Here index carries the datatype and value the declared direction. The new pin goes at the
    // end, so tests number pins in the order they add them.
    void addPin(int32_t datatype, int32_t declared, const char* name)
    {
        call(s2::QXGH_ADD_PIN, datatype, declared, const_cast<char*>(name));
    }
    int countSent(int32_t opcode) const
    {
        int n = 0;
        for (const Sent& s : stand->log)
            n += s.opcode == opcode;
        return n;
    }

    RecordingDoc doc;
    CContainer container;
    std::unique_ptr<Module_Info_Plugin> description;
    std::unique_ptr<CPlugin2> module;
    Stand* stand = nullptr;
};

// Declared 1 gives direction 0, declared 0 gives direction 1, and declared 2 gives direction 1 as
// well but minimised. The declared numbers are therefore not the ones getDirection returns.
TEST_F(GuiHost, AddedPinsTakeTheirDirectionFromTheDeclaredValue)
{
    addPin(s2::DT_FLOAT, 1, "In");
    addPin(s2::DT_FLOAT, 0, "Out");
    addPin(s2::DT_INT, 2, "Hidden");
    ASSERT_EQ(call(s2::QXGH_PIN_COUNT), 3);
    struct Case
    {
        int index;
        int direction;
        bool hidden;
        const wchar_t* name;
    } cases[] = {{0, 0, false, L"In"}, {1, 1, false, L"Out"}, {2, 1, true, L"Hidden"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        CPlug4* p = module->getPlug(c.index);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->getDirection(), c.direction);
        EXPECT_EQ(p->getName(), c.name);
        EXPECT_EQ(p->getDescription()->isMinimised(p), c.hidden);
        EXPECT_TRUE(p->isGuiPlug());
    }
    // A null name adds nothing.
    call(s2::QXGH_ADD_PIN, s2::DT_FLOAT, 0, nullptr);
    EXPECT_EQ(call(s2::QXGH_PIN_COUNT), 3);
}

TEST_F(GuiHost, OutputValuesRoundTripAndAnUnchangedWriteNotifiesNobody)
{
    addPin(s2::DT_FLOAT, 0, "F");
    addPin(s2::DT_INT, 0, "I");
    addPin(s2::DT_BOOL, 0, "B");
    addPin(s2::DT_ENUM, 0, "E");
    stand->log.clear();

    // A float pin takes its value from the opt argument; the three writes below pass theirs in
    // value.
    call(s2::QXGH_SET_PIN, 0, 0, nullptr, 3.75f);
    call(s2::QXGH_SET_PIN, 1, -42);
    // The bool is written as 7 and has to read back as 1.
    call(s2::QXGH_SET_PIN, 2, 7);
    // Only the low 16 bits survive: 0x12345 reads back as 0x2345.
    call(s2::QXGH_SET_PIN, 3, 0x12345);
    float f = 0;
    int32_t i = 0, b = 0, e = 0;
    EXPECT_EQ(call(s2::QXGH_GET_PIN, 0, 0, &f), 0);
    call(s2::QXGH_GET_PIN, 1, 0, &i);
    call(s2::QXGH_GET_PIN, 2, 0, &b);
    call(s2::QXGH_GET_PIN, 3, 0, &e);
    EXPECT_EQ(f, 3.75f);
    EXPECT_EQ(i, -42);
    EXPECT_EQ(b, 1) << "bool as 0 or 1";
    EXPECT_EQ(e, 0x2345) << "enum kept as 16 bits";
    EXPECT_EQ(countSent(s2::QXG_PIN_CHANGED), 4) << "each write told once";

    stand->log.clear();
    // Repeats the values already held, after the log was cleared, so that any change notice
    // counted below must come from these two writes.
    call(s2::QXGH_SET_PIN, 0, 0, nullptr, 3.75f);
    call(s2::QXGH_SET_PIN, 1, -42);
    EXPECT_EQ(countSent(s2::QXG_PIN_CHANGED), 0) << "the same value changes nothing";

    // Texts: two answers of opcode 7 share the module's one buffer.
    const auto* first = reinterpret_cast<const char*>(call(s2::QXGH_GET_PIN_TEXT, 1));
    ASSERT_TRUE(first);
    EXPECT_STREQ(first, "-42");
    const auto* second = reinterpret_cast<const char*>(call(s2::QXGH_GET_PIN_TEXT, 0));
    EXPECT_STREQ(second, "3.75");
    EXPECT_STREQ(first, "3.75") << "the first answer's buffer now holds the second";
}

TEST_F(GuiHost, APinTheGuiObjectRemovesWhileToldOfItsChangeGoesOnceTheWriteIsDone)
{
    // Told of a pin's change while the pin is being written (by its own
    // host call, or by one made inside another opcode), the GUI object
    // removes it: the write ends in a live plug, and the pin is gone after.
    addPin(s2::DT_FLOAT, 0, "A");
    addPin(s2::DT_TEXT, 0, "B");
    addPin(s2::DT_INT, 0, "C");
    stand->react = [this](int32_t opcode, intptr_t index) {
        if (opcode == s2::QXG_PIN_CHANGED)
        {
            call(s2::QXGH_REMOVE_PIN, index);
            call(s2::QXGH_REMOVE_PIN, index); // asked twice, removed once
        }
    };
    // The pins go from A, B, C to B, C. If each request were carried out at once, the second would
    // hit B, which had moved to index 0, and one pin would be left instead of two.
    call(s2::QXGH_SET_PIN, 0, 0, nullptr, 2.5f);
    ASSERT_EQ(call(s2::QXGH_PIN_COUNT), 2);
    EXPECT_EQ(module->getPlug(0)->getName(), L"B");
    // Inside an "sdk" message from the audio side: a text write.
    stand->react = [this](int32_t opcode, intptr_t index) {
        if (opcode == s2::QXG_DSP_MESSAGE)
            call(s2::QXGH_SET_PIN_TEXT, 0, 0, const_cast<char*>("new text"));
        else if (opcode == s2::QXG_PIN_CHANGED)
            call(s2::QXGH_REMOVE_PIN, index);
    };
    // A header with user number 5 and size 0, a valid message without data. It leads to
    // QXG_DSP_MESSAGE, whose reaction writes pin 0 (now B); that write's change notice asks for
    // the removal, two levels deep, and only C remains.
    const int32_t header[2] = {5, 0};
    qx::test::ByteInput in(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(header),
                                                reinterpret_cast<const uint8_t*>(header) + sizeof header));
    module->OnGuiMessage(FourCC("sdk"), in);
    ASSERT_EQ(call(s2::QXGH_PIN_COUNT), 1);
    EXPECT_EQ(module->getPlug(0)->getName(), L"C");
    // Cleared so that opcodes sent during teardown no longer call back into the host.
    stand->react = nullptr;
}

// An input no wire binds answers the default the project stores for it (the
// user's text in the module's properties); writes to it change nothing.
TEST_F(GuiHost, AnUnboundInputReadsItsStoredDefault)
{
    const struct
    {
        int32_t datatype;
        const wchar_t* stored;
        const char* text;
    } cases[] = {{s2::DT_FLOAT, L"2.5", "2.5"}, {s2::DT_INT, L"-7", "-7"}, {s2::DT_FLOAT, L"", ""}};
    // Each round adds one pin and removes none, so k is both the case number and the index of the
    // pin just added.
    for (size_t k = 0; k < std::size(cases); ++k)
    {
        SCOPED_TRACE(k);
        addPin(cases[k].datatype, 1, "In");
        CPlug4* plug = module->getPlug((int32_t)k);
        ASSERT_TRUE(plug);
        ASSERT_EQ(plug->getDirection(), 0);
        plug->setDefault(cases[k].stored);
        // The value 99 is passed both as integer and as float, so the write would show whichever
        // argument the pin's datatype reads.
        call(s2::QXGH_SET_PIN, (intptr_t)k, 99, nullptr, 99.0f);
        EXPECT_STREQ(reinterpret_cast<const char*>(call(s2::QXGH_GET_PIN_TEXT, (intptr_t)k)), cases[k].text);
        if (cases[k].datatype == s2::DT_FLOAT)
        {
            float f = 9.0f;
            call(s2::QXGH_GET_PIN, (intptr_t)k, 0, &f);
            // An empty default reads as 0.0, not as a failure. As f starts at 9, the check also
            // shows that the call wrote it.
            EXPECT_EQ(f, cases[k].stored[0] ? 2.5f : 0.0f);
        }
        else
        {
            int32_t i = 9;
            call(s2::QXGH_GET_PIN, (intptr_t)k, 0, &i);
            EXPECT_EQ(i, -7);
        }
    }
}

TEST_F(GuiHost, TextPinsAndListsAndFileNames)
{
    addPin(s2::DT_TEXT, 0, "T");
    addPin(s2::DT_ENUM, 0, "E");
    // The last character is a single byte above the ASCII range, and it has to come back as the
    // same single byte.
    call(s2::QXGH_SET_PIN_TEXT, 0, 0, const_cast<char*>("caf\xE9"));
    EXPECT_STREQ(reinterpret_cast<const char*>(call(s2::QXGH_GET_PIN_TEXT, 0)), "caf\xE9");

    // No list: the length with its terminator is 1.
    EXPECT_EQ(call(s2::QXGH_GET_PIN_EXTRA, 0, 0), 1);
    char16_t wide[8];
    // Filled with a marker character, so a buffer left alone can be told from one that received an
    // empty, terminated text.
    std::fill(std::begin(wide), std::end(wide), u'#');
    call(s2::QXGH_GET_PIN_EXTRA, 1, 8, wide);
    EXPECT_EQ(wide[0], u'\0') << "an empty list, terminated";
    std::fill(std::begin(wide), std::end(wide), u'#');
    // The size travels in value and is signed. A negative one must not be taken for a huge
    // unsigned capacity, so the marker has to survive these calls.
    for (intptr_t size : {-1, -100})
        call(s2::QXGH_GET_PIN_EXTRA, 1, size, wide);
    call(s2::QXGH_LIBRARY_NAME, 0, 0, wide);
    call(s2::QXGH_LIBRARY_NAME, 0, -5, wide);
    EXPECT_EQ(wide[0], u'#') << "a size of 0 or less copies nothing";

    // The same buffer holds the name going in and the resolved path coming out, and value gives
    // its capacity in characters.
    char16_t name[32] = u"face.png";
    call(s2::QXGH_RESOLVE_FILE, 0, 32, name);
    EXPECT_EQ(std::u16string(name), u"/data/face.png");
    char16_t small[5] = u"ab";
    // The full result would be "/data/ab". With room for five characters, four are copied and the
    // fifth is the terminator.
    call(s2::QXGH_RESOLVE_FILE, 0, 5, small);
    EXPECT_EQ(std::u16string(small), u"/dat") << "cut at the buffer, terminated";
}

TEST_F(GuiHost, BadIndicesNullPointersAndSizesDoNothing)
{
    addPin(s2::DT_FLOAT, 0, "F");
    // With one pin, 1 is the first index past the end. The extremes catch narrowing before the
    // range check: on a 64-bit build the low 32 bits of INTPTR_MIN are 0, which would pass as the
    // existing pin, and those of INTPTR_MAX are -1.
    const intptr_t bad[] = {-1, 1, 1000, INTPTR_MAX, INTPTR_MIN};
    float out = 9.0f;
    char16_t wide[4] = u"xyz";
    for (intptr_t index : bad)
    {
        SCOPED_TRACE(index);
        // A bad index answers 1 and leaves the output alone, which is why out must still be 9
        // after the loop.
        EXPECT_EQ(call(s2::QXGH_GET_PIN, index, 0, &out), 1);
        EXPECT_EQ(call(s2::QXGH_GET_PIN_TEXT, index), 0);
        call(s2::QXGH_SET_PIN_TEXT, index, 0, const_cast<char*>("1"));
        call(s2::QXGH_SET_PIN, index, 1, nullptr, 1.0f);
        call(s2::QXGH_SET_PIN_EXTRA, index, 0, const_cast<char*>("a"));
        call(s2::QXGH_GET_PIN_EXTRA, index, 4, wide);
        EXPECT_EQ(call(s2::QXGH_PIN_REACHES_DSP, index), 0);
        call(s2::QXGH_REMOVE_PIN, index);
        // Views the host never gave out are nobody's.
        EXPECT_EQ(call(s2::QXGH_VIEW_WINDOW, index), 0);
        EXPECT_EQ(call(s2::QXGH_VIEW_PARENT, index), 0);
        s2::qxpoint p{1, 2};
        // The index stands for a view here. An unknown one leaves the point as it was, with no
        // offset applied.
        call(s2::QXGH_MAP_POINT, index, index, &p);
        call(s2::QXGH_TO_SCREEN, index, 0, &p);
        EXPECT_EQ(p.x, 1);
        s2::QXRect r{0, 0, 5, 5};
        call(s2::QXGH_INVALIDATE, index, 0, &r);
    }
    EXPECT_EQ(out, 9.0f);
    EXPECT_EQ(std::u16string(wide), u"") << "opcode 17 on a bad pin copies an empty list";
    EXPECT_EQ(call(s2::QXGH_PIN_COUNT), 1);

    // Null pointers.
    EXPECT_EQ(call(s2::QXGH_GET_PIN, 0, 0, nullptr), 0);
    call(s2::QXGH_SET_PIN_TEXT, 0);
    call(s2::QXGH_SET_PIN_EXTRA, 0);
    call(s2::QXGH_GET_PIN_EXTRA, 0, 4, nullptr);
    call(s2::QXGH_LIBRARY_NAME, 0, 10, nullptr);
    call(s2::QXGH_RESOLVE_FILE, 0, 10, nullptr);
    call(s2::QXGH_CALL_HOST);
    call(s2::QXGH_CAPTURE);
    EXPECT_EQ(call(s2::QXGH_HAS_CAPTURE), 0);
    // Four bytes are announced but no pointer is given, so nothing is sent. With a size of 0 a
    // null pointer is accepted, as SdkMessagesBothWays shows.
    call(s2::QXGH_MESSAGE_TO_DSP, 4, 1, nullptr);
    s2::QXFontInfo font{};
    call(s2::QXGH_FONT, 0, 0, &font);
    EXPECT_GT(font.size, 0) << "no view and no category: the fallback font";
    EXPECT_EQ(call(s2::QXGH_PIN_COUNT), 1);
    EXPECT_TRUE(doc.sent.empty());
}

TEST_F(GuiHost, SdkMessagesBothWays)
{
    const char bytes[] = "hello";
    // Index is the size, value the user number. Size 5 leaves out the string's terminator.
    call(s2::QXGH_MESSAGE_TO_DSP, 5, 77, const_cast<char*>(bytes));
    ASSERT_EQ(doc.sent.size(), 1u);
    EXPECT_EQ(doc.sent[0].handle, module->getHandle());
    // The payload is two 32-bit integers, low byte first: the user number 77, then the size 5. The
    // data bytes follow, 13 bytes in all.
    const std::vector<uint8_t> expect{77, 0, 0, 0, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(doc.sent[0].bytes, expect);
    // Sizes that lie or that no queue carries send nothing.
    for (intptr_t size : {(intptr_t)-1, (intptr_t)INT32_MIN, (intptr_t)INT32_MAX, INTPTR_MAX})
        call(s2::QXGH_MESSAGE_TO_DSP, size, 1, const_cast<char*>(bytes));
    EXPECT_EQ(doc.sent.size(), 1u);
    call(s2::QXGH_MESSAGE_TO_DSP, 0, 3, nullptr);
    EXPECT_EQ(doc.sent.size(), 2u) << "an empty message is a message";

    const int32_t sdk = FourCC("sdk");
    // A message as the DSP side writes it, with the size field given.
    auto message = [](int32_t user, int32_t size, const std::string& data) {
        std::vector<uint8_t> b = qx::test::SdkPayload(user, data);
        // Overwrites the size field at offset 4, after the user number, so the stated size can
        // differ from the data that follows.
        std::memcpy(b.data() + 4, &size, 4);
        return b;
    };
    stand->log.clear();
    qx::test::ByteInput good(message(5, 3, "\x01\x02\x03"));
    module->OnGuiMessage(sdk, good);
    // States 100 bytes but carries 3, so it must be dropped whole and not delivered in part.
    qx::test::ByteInput lying(message(6, 100, "\x01\x02\x03"));
    module->OnGuiMessage(sdk, lying);
    qx::test::ByteInput negative(message(7, -4, ""));
    module->OnGuiMessage(sdk, negative);
    // Three bytes cannot hold even the user number, so reading the header itself fails.
    qx::test::ByteInput cut(std::vector<uint8_t>{5, 0, 0});
    module->OnGuiMessage(sdk, cut);
    ASSERT_EQ(countSent(s2::QXG_DSP_MESSAGE), 1) << "only the message whose bytes are there";
    EXPECT_EQ(stand->log[0].index, 3);
    EXPECT_EQ(stand->log[0].value, 5);
    EXPECT_EQ(stand->log[0].bytes, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(GuiHost, SizeFlagsIdleAndRemovedPins)
{
    EXPECT_EQ(module->getGuiSize().cx, 0) << "no size until the GUI object sets one";
    call(s2::QXGH_SET_SIZE, 40, 30);
    EXPECT_EQ(module->getGuiSize().cx, 40);
    EXPECT_EQ(module->getGuiSize().cy, 30);
    call(s2::QXGH_SET_FLAG0, 1);
    EXPECT_EQ(module->getGuiFlags(), kPlugin2KeepSize);
    call(s2::QXGH_SET_FLAGS, 2);
    // SET_FLAGS replaces the whole set: the bit set just before by SET_FLAG0 is gone.
    EXPECT_EQ(module->getGuiFlags(), kPlugin2PanelOnly);
    EXPECT_EQ(call(s2::QXGH_CONSTANT), 2);
    EXPECT_EQ(call(s2::QXGH_HANDLE), module->getHandle());
    EXPECT_EQ(call(40), 0) << "an opcode past the table";

    call(s2::QXGH_IDLE_CALLS, 1);
    call(s2::QXGH_IDLE_CALLS, 1);
    ASSERT_EQ(doc.idle.size(), 1u) << "joined once";
    stand->idleAnswer = 1;
    EXPECT_TRUE(doc.idle[0]->OnIdle());
    stand->idleAnswer = 0;
    EXPECT_FALSE(doc.idle[0]->OnIdle()) << "the GUI object's answer goes back to the idle list";
    call(s2::QXGH_IDLE_CALLS, 0);
    // One QXG_IDLE for each of the two OnIdle calls; joining and leaving the idle list send none.
    EXPECT_EQ(countSent(s2::QXG_IDLE), 2);

    addPin(s2::DT_FLOAT, 0, "A");
    addPin(s2::DT_FLOAT, 0, "B");
    call(s2::QXGH_REMOVE_PIN, 0);
    ASSERT_EQ(call(s2::QXGH_PIN_COUNT), 1);
    // Later pins move down when one is removed, so B now answers at index 0. Indices held from
    // before a removal are stale.
    EXPECT_EQ(module->getPlug(0)->getName(), L"B");
}

} // namespace

namespace {

// Owns what is made in it, as a panel view does.
class PanelGroup : public CGroup
{
public:
    // The visuals die with the group, so pointers to them and iterators over them must not be used
    // after its scope ends.
    ~PanelGroup() override { DeleteOwnedChildren(); }
    int32_t getViewKind() override { return kViewPanel; }
};

// Counts direct children only. The caller owns the iterator that createChildIterator returns,
// hence the unique_ptr.
int ChildCount(CVisualOb& v)
{
    std::unique_ptr<it_visual_ob> it(v.createChildIterator());
    int n = 0;
    for (it->First(); !it->IsDone(); it->Next())
        ++n;
    return n;
}

} // namespace

TEST_F(GuiHost, APanelVisualOnlyOnceTheGuiObjectSetAWidth)
{
    GuiPinMap pins;
    {
        PanelGroup group;
        module->CreateVisual(&group, pins);
        EXPECT_EQ(ChildCount(group), 0) << "no size: no visual";
    }
    // Sizes a GUI object may ask for: the visual stays within what the panel offers.
    struct Case
    {
        intptr_t w, h;
        int visuals;
        // The panel offers 400 by 300 below: 40 by 30 is kept, and 100000 by 100000 is cut to 400
        // by 300. A width of 0 or -5 gives no visual, even where the height is a usable 20.
        int32_t maxW, maxH;
    } cases[] = {{40, 30, 1, 40, 30}, {100000, 100000, 1, 400, 300}, {0, 0, 0, 0, 0}, {-5, 20, 0, 0, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.w);
        call(s2::QXGH_SET_SIZE, c.w, c.h);
        // A new group for each case, so the count covers one CreateVisual call. The size, in
        // contrast, stays in the module until the next SET_SIZE.
        PanelGroup group;
        module->CreateVisual(&group, pins);
        ASSERT_EQ(ChildCount(group), c.visuals);
        if (!c.visuals)
            continue;
        std::unique_ptr<it_visual_ob> it(group.createChildIterator());
        it->First();
        const Size s = it->CurrentItem()->getPreferredSize(400, 300);
        EXPECT_EQ(s.cx, c.maxW);
        EXPECT_EQ(s.cy, c.maxH);
    }

    // Flag bit 0: the parent keeps its size.
    const int opensBefore = countSent(s2::QXG_WINDOW_OPEN), closesBefore = countSent(s2::QXG_WINDOW_CLOSE);
    call(s2::QXGH_SET_SIZE, 40, 30);
    call(s2::QXGH_SET_FLAG0, 1);
    PanelGroup group;
    module->CreateVisual(&group, pins);
    EXPECT_TRUE(group.getFlags() & VF_KEEP_WIDTH);
    EXPECT_TRUE(group.getFlags() & VF_KEEP_HEIGHT);

    // A view is known once it opened, and its parent answers.
    std::unique_ptr<it_visual_ob> it(group.createChildIterator());
    it->First();
    CVisualOb* visual = it->CurrentItem();
    // The visual's address serves as the view's handle. Existing as a child of the group is not
    // enough: the module answers for it only between OnVisualOpened and OnVisualClosed.
    EXPECT_EQ(call(s2::QXGH_VIEW_PARENT, reinterpret_cast<intptr_t>(visual)), 0) << "not open yet";
    module->OnVisualOpened(visual);
    EXPECT_EQ(call(s2::QXGH_VIEW_PARENT, reinterpret_cast<intptr_t>(visual)),
              reinterpret_cast<intptr_t>(&group));
    s2::QXWndInfo info{40, 30, visual};
    EXPECT_EQ(call(s2::QXGH_HAS_CAPTURE, 0, 0, &info), 0);
    module->OnVisualClosed(visual);
    EXPECT_EQ(call(s2::QXGH_VIEW_PARENT, reinterpret_cast<intptr_t>(visual)), 0);
    // Opening and closing the visual each send the GUI object exactly one opcode.
    EXPECT_EQ(countSent(s2::QXG_WINDOW_OPEN) - opensBefore, 1);
    EXPECT_EQ(countSent(s2::QXG_WINDOW_CLOSE) - closesBefore, 1);
}

TEST(Plugin2GuiHost, ALibraryWithoutMakeModuleIsToldAndTheModuleStaysWithoutAFace)
{
    Sdk2Entries e;
    // Only the main entry is filled in and makeModule stays empty, which is the condition the
    // expected message reports.
    e.main = [](s2::QXHostCallback) -> void* { return nullptr; };
    Module_Info_Plugin description(e, L"Old", L"QX Old", 0x180, 0);
    // Has to exist before Activate, because the message is raised during that call.
    MessageCapture capture;
    CPlugin2 module(&description);
    module.Activate(false);
    EXPECT_EQ(module.getGuiBlock(), nullptr);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_NE(capture.messages()[0].text.find(L"doesn't export 'makeModule()' function"), std::wstring::npos);
    // Panel events reach nothing.
    module.OnPlugConnected(nullptr);
    module.OnIdle();
    PanelGroup group;
    GuiPinMap pins;
    module.CreateVisual(&group, pins);
    EXPECT_EQ(ChildCount(group), 0);
}
