// Pin descriptions: the constructors' rules, flag queries, range metadata,
// the archive record, and plugs made from descriptions.
#include "plug_description_fixture.h"

#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/graph/uplug.h"
#include "qx_vst/platform/archive/archive.h"

#include <gtest/gtest.h>

#include <memory>

using namespace qx;
using qx::test::FakePlug;

// All three constructors must apply the same rule. An audio input with flags 0 gains 0x1, one that
// carries IO_LINEAR_INPUT keeps its flags as given, and an audio output or a float input with
// flags 0 stays at 0.
TEST(InterfaceObject, AudioInputRule)
{
    struct Case
    {
        int32_t direction, datatype;
        uint32_t flags, expected;
    };
    const Case cases[] = {
        {DR_IN, DT_FSAMPLE, 0, 0x1},
        {DR_IN, DT_FSAMPLE, IO_LINEAR_INPUT, IO_LINEAR_INPUT},
        {DR_IN, DT_FSAMPLE, 0x1 | 0x8, 0x9},
        {DR_OUT, DT_FSAMPLE, 0, 0},
        {DR_IN, DT_FLOAT, 0, 0},
    };
    for (const Case& c : cases)
    {
        // The same case goes through the built-in, the InternalPin and the XmlPin form, so a rule
        // changed in just one constructor fails here.
        InterfaceObject builtIn(nullptr, L"x", c.direction, c.datatype, L"", L"", c.flags);
        EXPECT_EQ(builtIn.flags(), c.expected);
        InternalPin pin{L"x", c.direction, c.datatype, nullptr, nullptr, c.flags, nullptr};
        EXPECT_EQ(InterfaceObject(3, pin).flags(), c.expected);
        XmlPin xml;
        xml.direction = c.direction;
        xml.datatype = c.datatype;
        xml.flags = c.flags;
        EXPECT_EQ(InterfaceObject(3, xml).flags(), c.expected);
    }
}

// The name is looked up only when IO_HOST_CONTROL is set: "Polyphony" gives 21 with the flag and
// -1 without it. A name that is not found also gives -1, so -1 stands for no host control in both
// cases.
TEST(InterfaceObject, BuiltInFormBindsHostControlsByName)
{
    int32_t value = 0;
    float* buffer = nullptr;
    InterfaceObject host(&value, L"Polyphony", DR_IN, DT_INT, L"6", nullptr, IO_HOST_CONTROL, nullptr,
                         &buffer);
    FakePlug p(&host);
    EXPECT_EQ(host.getHostControlId(&p), 21);
    // This form takes neither a pin id nor a parameter id, so both read as -1.
    EXPECT_EQ(host.getPinId(&p), -1);
    EXPECT_EQ(host.getParameterId(&p), -1);
    EXPECT_EQ(host.getVariableAddress(), &value);
    EXPECT_EQ(host.getBufferVariable(), &buffer);
    InterfaceObject plain(nullptr, L"Polyphony", DR_IN, DT_INT, L"6");
    EXPECT_EQ(plain.getHostControlId(&p), -1);
    InterfaceObject unknown(nullptr, L"NoSuchControl", DR_IN, DT_INT, L"", nullptr, IO_HOST_CONTROL);
    EXPECT_EQ(unknown.getHostControlId(&p), -1);
}

// The note of an internal pin is matched against known names in braces and turned into a parameter
// field number: "{FT_ENUM_LIST}" gives 7. Unknown names, plain text and a null note all give 0.
TEST(InterfaceObject, InternalPinNotesMarkParameterFields)
{
    struct Case
    {
        const wchar_t* note;
        int32_t field;
    };
    for (Case c : {Case{L"{FT_SHORT_NAME}", 1}, Case{L"{FT_ENUM_LIST}", 7}, Case{L"{OTHER}", 0},
                   Case{L"plain text", 0}, Case{nullptr, 0}})
    {
        // The null name must come back as an empty string, and the pin id comes from the
        // constructor's first argument.
        InternalPin pin{nullptr, DR_OUT, DT_TEXT, nullptr, L"meta", 0, c.note};
        InterfaceObject d(4, pin);
        FakePlug p(&d);
        EXPECT_EQ(d.getParameterField(&p), c.field);
        EXPECT_EQ(d.getNotes(&p), L""); // the note is not kept
        EXPECT_EQ(d.getName(&p), L"");
        EXPECT_EQ(d.getMetaData(&p), L"meta");
        EXPECT_EQ(d.getPinId(&p), 4);
        EXPECT_EQ(d.getVariableAddress(), nullptr);
    }
}

// Unlike the built-in form, this one finds the id from hostControlName although the test sets no
// IO_HOST_CONTROL flag. The pin's own name, "Voice", plays no part in the lookup.
TEST(InterfaceObject, XmlFormAlwaysLooksUpTheHostControl)
{
    XmlPin xml;
    xml.name = L"Voice";
    xml.hostControlName = L"Voice/Gate";
    InterfaceObject d(2, xml);
    FakePlug p(&d);
    EXPECT_EQ(d.getHostControlId(&p), 6);
    // Parameter id and field are set after construction and read back unchanged.
    d.setParameterId(3);
    d.setParameterField(13);
    EXPECT_EQ(d.getParameterId(&p), 3);
    EXPECT_EQ(d.getParameterField(&p), 13);
}

// Each query is called on a description with no flags and on one with just its own bit, through a
// pointer to member. isParameterPin is listed twice because either 0x8000 or 0x10000 is enough.
TEST(InterfaceObject, FlagQueriesReadTheirBits)
{
    using Query = bool (InterfaceObject::*)(IPlug*) const;
    struct Case
    {
        Query query;
        uint32_t bit;
    };
    const Case cases[] = {
        {&InterfaceObject::isIgnorePatchChange, 0x2},
        {&InterfaceObject::isAutoRename, 0x4},
        {&InterfaceObject::isAutoDuplicate, 0x8},
        {&InterfaceObject::isFilename, 0x10},
        {&InterfaceObject::hasFlag0x20, 0x20},
        {&InterfaceObject::hasFlag0x40, 0x40},
        {&InterfaceObject::isPrivate, 0x100},
        {&InterfaceObject::hasFlag0x400, 0x400},
        {&InterfaceObject::isParameterPin, 0x8000},
        {&InterfaceObject::isParameterPin, 0x10000},
        {&InterfaceObject::isMinimised, 0x40000},
        {&InterfaceObject::hasFlag0x100000, 0x100000},
        {&InterfaceObject::isHostControl, 0x200000},
        {&InterfaceObject::isPolyphonic, 0x400000},
        {&InterfaceObject::isPolyphonicGate, 0x800000},
        {&InterfaceObject::isAutoConfigureParameter, 0x2000000},
        {&InterfaceObject::hasFlag0x4000000, 0x4000000},
        {&InterfaceObject::hasFlag0x8000000, 0x8000000},
    };
    for (const Case& c : cases)
    {
        // A float output keeps the audio-input rule out of the way, so the flags under test are
        // exactly the ones passed in.
        InterfaceObject off(nullptr, L"p", DR_OUT, DT_FLOAT, L"", L"", 0);
        InterfaceObject on(nullptr, L"p", DR_OUT, DT_FLOAT, L"", L"", c.bit);
        FakePlug p(&off);
        EXPECT_FALSE((off.*c.query)(&p)) << std::hex << c.bit;
        EXPECT_TRUE((on.*c.query)(&p)) << std::hex << c.bit;
    }
    // 0x8400 is 0x8000 and 0x400 together. hasFlags0x8400 needs both bits, so the description with
    // 0x8000 alone must answer false.
    InterfaceObject both(nullptr, L"p", DR_OUT, DT_FLOAT, L"", L"", 0x8400);
    InterfaceObject one(nullptr, L"p", DR_OUT, DT_FLOAT, L"", L"", 0x8000);
    InterfaceObject mark(nullptr, L"p", DR_OUT, DT_FLOAT, L"", L"", 0x4000);
    FakePlug p(&both);
    EXPECT_TRUE(both.hasFlags0x8400(&p));
    EXPECT_FALSE(one.hasFlags0x8400(&p));
    // This query is inverted: it is true while the bit is clear.
    EXPECT_TRUE(one.lacksFlag0x4000(&p));
    EXPECT_FALSE(mark.lacksFlag0x4000(&p));
    EXPECT_TRUE(one.passesPolyphony());
    EXPECT_EQ(one.getPriority(), 100);
    EXPECT_EQ(one.getVersion(), 100);
    // Addresses are compared, not contents: both descriptions must hand out the same list object.
    EXPECT_EQ(&one.getSharedEmptyList(), &mark.getSharedEmptyList());
}

// Metadata counts as a range only if it splits into exactly four pieces at the commas; with three
// or five, all four defaults are used, not just the missing ones. Within four pieces, one that is
// not a number reads as 0, so "a,b,c,d" gives four zeros and "1.5,,3,4" gives 0 for its empty
// second piece.
TEST(InterfaceObject, RangeMetadata)
{
    using R = std::array<double, 4>;
    struct Case
    {
        const wchar_t* metadata;
        R range;
    };
    const R defaults = {100, 0, 10, 0};
    const Case cases[] = {
        {L"100, 0, 5, -5", {100, 0, 5, -5}},
        {L"5,-5,5,-5", {5, -5, 5, -5}},
        {L"-100, 0, 0, -10", {-100, 0, 0, -10}},
        {L"1,2,3,4,", {1, 2, 3, 4}}, // a trailing comma adds no piece
        {L"1,2,3", defaults},
        {L"1,2,3,4,5", defaults},
        {L"", defaults},
        {L"a,b,c,d", {0, 0, 0, 0}},
        {L"{AUTO}", defaults},
        {L"1.5,,3,4", {1.5, 0, 3, 4}},
    };
    for (const Case& c : cases)
    {
        InterfaceObject d(nullptr, L"p", DR_IN, DT_FLOAT, L"", c.metadata);
        FakePlug p(&d);
        EXPECT_EQ(d.getRange(&p), c.range) << c.metadata;
    }
}

namespace {
// The stored record as a project holds it.
std::vector<uint8_t> Record(int32_t documentVersionStyleHostControl, bool hostControlAsName)
{
    Archive ar;
    const std::string cls = "InterfaceObject";
    // The object starts with a header of three 16-bit words, the last being the length of the
    // class name, followed by the name's bytes with no terminator.
    ar << (uint16_t)0xFFFF << (uint16_t)1 << (uint16_t)cls.size();
    ar.Write(cls.data(), cls.size());
    // Order and width are the format here: direction, name, default, metadata, flags, datatype,
    // pin id, parameter id, parameter field. The casts keep each number at 32 bits; a different
    // width would shift everything after it.
    ar << (int32_t)DR_IN << std::wstring(L"Signal") << std::wstring(L"2.5") << std::wstring(L"10,0,10,0")
       << (int32_t)(IO_PATCH_STORE | IO_PRIVATE) << (int32_t)DT_FSAMPLE << (int32_t)4 << (int32_t)9
       << (int32_t)13;
    // The last field is either text or a number, and nothing in the record says which. When the
    // name is written, the number passed in is ignored.
    if (hostControlAsName)
        ar << std::wstring(L"Voice/Pitch");
    else
        ar << documentVersionStyleHostControl;
    return ar.getBytes();
}
} // namespace

// The document version decides how the last field is read: 120259 still expects a host control
// name, 120260 a number. The two versions are neighbours, so moving the limit by one fails the
// test.
TEST(InterfaceObjectArchive, ReadsTheRecordByVersion)
{
    for (bool asName : {false, true})
    {
        Archive in(Record(12, asName));
        // The version has to be set before the read, since the reader picks the form of the last
        // field from it.
        in.setDocumentVersion(asName ? 120259 : 120260);
        InterfaceObject* raw = nullptr;
        in >> raw;
        // Reading creates the object and hands it over through the raw pointer, so the test takes
        // ownership at once.
        std::unique_ptr<InterfaceObject> d(raw);
        ASSERT_NE(d, nullptr);
        FakePlug p(d.get());
        EXPECT_EQ(d->getDirection(&p), DR_IN);
        EXPECT_EQ(d->getName(&p), L"Signal");
        EXPECT_EQ(d->getDefault(&p), L"2.5");
        EXPECT_EQ(d->getMetaData(&p), L"10,0,10,0");
        EXPECT_EQ(d->flags(), IO_PATCH_STORE | IO_PRIVATE); // no audio-input rule on reading
        EXPECT_EQ(d->getDatatype(&p), DT_FSAMPLE);
        EXPECT_EQ(d->getPinId(&p), 4);
        EXPECT_EQ(d->getParameterId(&p), 9);
        EXPECT_EQ(d->getParameterField(&p), 13);
        // "Voice/Pitch" is looked up and gives 7, while the numeric form passes 12 through
        // unchanged.
        EXPECT_EQ(d->getHostControlId(&p), asName ? 7 : 12);
        EXPECT_EQ(d->getVariableAddress(), nullptr);
        EXPECT_EQ(d->getNotes(&p), L"");
        // An empty remainder shows that the last field was consumed in the form that was written.
        EXPECT_EQ(in.getRemaining(), 0u);
    }
}

TEST(InterfaceObjectArchive, AnUnknownHostControlNameReadsAsNone)
{
    Archive ar;
    const std::string cls = "InterfaceObject";
    ar << (uint16_t)0xFFFF << (uint16_t)1 << (uint16_t)cls.size();
    ar.Write(cls.data(), cls.size());
    ar << (int32_t)0 << std::wstring() << std::wstring() << std::wstring() << (int32_t)0 << (int32_t)0
       << (int32_t)0 << (int32_t)-1 << (int32_t)0 << std::wstring(L"Nope");
    Archive in(ar.getBytes());
    // This version lies below 120260, so the last field is read as a name, matching the text
    // written above.
    in.setDocumentVersion(100000);
    InterfaceObject* raw = nullptr;
    in >> raw;
    std::unique_ptr<InterfaceObject> d(raw);
    FakePlug p(d.get());
    EXPECT_EQ(d->getHostControlId(&p), -1);
}

// A record cut at any byte must end in an EndOfFile exception, never in a half-filled description.
// Storing a description must throw as well, with a cause of its own.
TEST(InterfaceObjectArchive, CutShortOrStoringFails)
{
    const auto full = Record(12, false);
    // The loop stops before the full size, because the complete record would read without an
    // error.
    for (size_t cut = 0; cut < full.size(); ++cut)
    {
        Archive in(full.data(), cut);
        // This version selects the numeric last field, the form that Record wrote.
        in.setDocumentVersion(130000);
        InterfaceObject* d = nullptr;
        try
        {
            in >> d;
            // Reached only if the read did not throw.
            ADD_FAILURE() << "read " << cut << " bytes";
        }
        catch (const ArchiveException& e)
        {
            EXPECT_EQ(e.cause(), ArchiveException::Cause::EndOfFile) << cut;
        }
    }
    InterfaceObject d;
    Archive out;
    try
    {
        out.WriteObject(&d);
        ADD_FAILURE() << "stored";
    }
    catch (const ArchiveException& e)
    {
        EXPECT_EQ(e.cause(), ArchiveException::Cause::WriteOnly);
    }
}

// The first part checks that a built-in description passes on its variable and buffer pointers.
// The table then checks how description flags turn into the plug's direction and flags.
TEST(UPlugFromDescription, TakesVariablesDirectionAndFlags)
{
    float* buffer = nullptr;
    int32_t value = 0;
    InterfaceObject audio(&value, L"In", DR_IN, DT_FSAMPLE, L"", L"", IO_ADDER_INPUT, nullptr, &buffer);
    std::unique_ptr<UPlug> p(UPlug::UPlugFromDescription(nullptr, &audio));
    EXPECT_EQ(p->value, &value);
    EXPECT_EQ(p->bufferMember, &buffer);
    EXPECT_EQ(p->direction, DR_IN);
    EXPECT_EQ(p->datatype, DT_FSAMPLE);
    // An input whose description lacks IO_LINEAR_INPUT gets PF_POLYPHONIC_INPUT; the adder flag is
    // carried over beside it.
    EXPECT_EQ(p->flags, (uint32_t)(PF_POLYPHONIC_INPUT | PF_ADDER_INPUT));
    EXPECT_EQ(p->pinId, -1);

    struct Case
    {
        uint32_t descriptionFlags;
        int32_t direction;
        int32_t plugDirection;
        uint32_t plugFlags;
    };
    // IO_UI_AND_DSP reverses the direction, and the polyphonic flag follows the result, not the
    // description: a described output becomes an input and gains PF_POLYPHONIC_INPUT, while a
    // described input becomes an output and does not. IO_LINEAR_INPUT keeps that flag off an
    // input.
    const Case cases[] = {
        {IO_LINEAR_INPUT, DR_IN, DR_IN, 0},
        {0, DR_OUT, DR_OUT, 0},
        {IO_PATCH_STORE, DR_OUT, DR_OUT, PF_PARAMETER},
        {IO_UI_AND_DSP | IO_UI_COMMUNICATION, DR_OUT, DR_IN, PF_PARAMETER | PF_POLYPHONIC_INPUT},
        {IO_UI_AND_DSP, DR_IN, DR_OUT, PF_PARAMETER},
        {IO_HOST_CONTROL | IO_PRIVATE, DR_IN, DR_IN, PF_HOST_CONTROL | PF_POLYPHONIC_INPUT},
        {IO_FLAG_0x4000000 | IO_LINEAR_INPUT, DR_IN, DR_IN, PF_OLD_SDK_FLAG},
    };
    for (const Case& c : cases)
    {
        InternalPin pin{L"x", c.direction, DT_FLOAT, nullptr, nullptr, c.descriptionFlags, nullptr};
        InterfaceObject d(11, pin);
        std::unique_ptr<UPlug> q(UPlug::UPlugFromDescription(nullptr, &d));
        EXPECT_EQ(q->direction, c.plugDirection) << std::hex << c.descriptionFlags;
        EXPECT_EQ(q->flags, c.plugFlags) << std::hex << c.descriptionFlags;
        EXPECT_EQ(q->pinId, 11);
    }
    // A null description gives a null plug, so callers have to check the result before using it.
    EXPECT_EQ(UPlug::UPlugFromDescription(nullptr, nullptr), nullptr);
}
