/*
 * Checks how a module description is filled from a live instance, from static records, from a GUI
 * registration and from an archive. For a built-in type a factory makes an instance, its pins are
 * read, and parameter records are derived from them; ug_pin_lister supplies the pins for these
 * rules. The record tests apply several registrations to one object in turn, because later ones
 * add to or override earlier ones. The archive tests write bytes with a RecordWriter, read them
 * back through readOne at the same document version, and expect an ArchiveException for cut
 * records, impossible counts or a shared pin.
 */
#include <gtest/gtest.h>

#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/module_info.h"
#include "tests/registry/archive_writer.h"

namespace qx {
namespace {

// A module with a static pin table covering the rules the description
// applies while it reads an instance's pins.
class ug_pin_lister : public ug_base
{
public:
    ug_base* Create() override { return new ug_pin_lister(); }
    // The order of the pins fixes their ids, 0 to 5, by which the tests look them up. Level is the
    // plain case: a variable and a buffer address, no parameter.
    void getPinList(std::vector<InterfaceObject*>& pins) override
    {
        pins.push_back(
            new InterfaceObject(&level, L"Level", DR_IN, DT_FSAMPLE, L"5", nullptr, 0, nullptr, &buffer));
        // parameter pin without an id: becomes parameter 0
        pins.push_back(new InterfaceObject(&gain, L"Gain", DR_IN, DT_FLOAT, L"0.5", L"0,10",
                                           IO_PATCH_STORE | IO_POLYPHONIC | IO_PRIVATE));
        // The explicit id 3 is used as it stands. For an enum the list text has to reach the
        // parameter record, unlike the range text of the float Gain.
        auto* mode = new InterfaceObject(&choice, L"Mode", DR_IN, DT_ENUM, L"1", L"A,B,C", IO_PATCH_STORE);
        mode->setParameterId(3);
        pins.push_back(mode);
        // GUI-side parameter pins: the input gets no record, the output one
        auto* guiIn = new InterfaceObject(nullptr, L"Gui In", DR_IN, DT_FLOAT, L"", nullptr,
                                          IO_UI_COMMUNICATION | IO_PATCH_STORE);
        guiIn->setParameterId(5);
        pins.push_back(guiIn);
        auto* guiOut = new InterfaceObject(nullptr, L"Gui Out", DR_OUT, DT_FLOAT, L"", nullptr,
                                           IO_UI_COMMUNICATION | IO_PATCH_STORE);
        guiOut->setParameterId(6);
        pins.push_back(guiOut);
        // bound to a parameter field, not its value: no record
        auto* name = new InterfaceObject(nullptr, L"Name", DR_OUT, DT_TEXT, L"", nullptr, IO_PATCH_STORE);
        name->setParameterId(8);
        name->setParameterField(1);
        pins.push_back(name);
    }
    // The pins point into these fields, so a description that kept the addresses after the
    // instance is deleted would hold dangling pointers.
    float level = 0;
    float gain = 0;
    int32_t choice = 0;
    float* buffer = nullptr;
};

ug_base* makePinLister() { return new ug_pin_lister(); }

TEST(ModuleInfoBuiltIn, ReadsPinsAndParametersFromAnInstance)
{
    // Without a document factory the default one is chosen, and the constructor adds 0x1000 to the
    // flags: 0x100 | 0x1000 = 0x1100.
    Module_Info mi(L"Lister", 1, 2, nullptr, &makePinLister, 0x100);
    EXPECT_EQ(mi.getFlags(), 0x1100u);
    EXPECT_TRUE(mi.isRegistered());
    EXPECT_TRUE(mi.hasDspPartPresent());
    EXPECT_EQ(mi.getDocFactory(), &createDefaultDocObject);

    ASSERT_EQ(mi.getDspPinCount(), 6);
    for (int32_t i = 0; i < 6; ++i)
    {
        InterfaceObject* p = mi.getDspPinByIndex(i);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->pinId(), i);
        // the instance is gone: no address may survive
        EXPECT_EQ(p->getVariableAddress(), nullptr);
        EXPECT_EQ(p->getBufferVariable(), nullptr);
    }
    EXPECT_EQ(mi.getDspPinByIndex(6), nullptr);
    // Gui In was declared with IO_UI_COMMUNICATION, and the description derives the second GUI
    // mark from it. Gain has neither.
    EXPECT_TRUE(mi.getDspPin(3)->flags() & IO_SDK2_GUI_PIN);
    EXPECT_FALSE(mi.getDspPin(1)->flags() & IO_SDK2_GUI_PIN);
    EXPECT_EQ(mi.getDspPin(1)->getParameterId(nullptr), 0);

    // records for 0 (Gain), 3 (Mode), 6 (Gui Out) only
    ASSERT_EQ(mi.getParameterCount(), 3);
    const ModuleParameterInfo* gain = mi.getParameter(0);
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->name, L"Gain");
    EXPECT_EQ(gain->flags, (uint32_t)(IO_POLYPHONIC | 0x1000000)); // private pin bit 0x100 masked off
    EXPECT_EQ(gain->datatype, DT_FLOAT);
    EXPECT_EQ(gain->defaultText, L"0.5");
    EXPECT_EQ(gain->metadata, L""); // float: metadata not copied
    EXPECT_EQ(gain->automation, -1);
    EXPECT_EQ(mi.getParameter(3)->metadata, L"A,B,C");
    EXPECT_EQ(mi.getParameter(5), nullptr);
    ASSERT_NE(mi.getParameter(6), nullptr);
    EXPECT_EQ(mi.getParameter(6)->name, L"Gui Out");
    EXPECT_EQ(mi.getParameter(8), nullptr);
}

TEST(ModuleInfoBuiltIn, WithoutDspFactoryHasNoPinsAndMakesNothing)
{
    MessageCapture capture;
    // Having no DSP factory is a valid state, so pins and instance come back as zero and null
    // without a message. A factory that exists but yields null is reported, as the next test
    // shows.
    Module_Info line(L"Line", 32829, 32829, nullptr, nullptr, 0x100);
    EXPECT_EQ(line.getFlags(), 0x1100u);
    EXPECT_EQ(line.getDspPinCount(), 0);
    EXPECT_EQ(line.CreateDspInstance(), nullptr);
    EXPECT_TRUE(capture.messages().empty());
}

// A factory that yields nothing until "its module is linked".
bool g_available = false;
ug_base* lateFactory() { return g_available ? new ug_pin_lister() : nullptr; }

TEST(ModuleInfoBuiltIn, AFactoryThatIsNotReadyYetIsReadLaterOrReportedCleanly)
{
    g_available = false;
    Module_Info mi(L"Late", 1, 2, nullptr, &lateFactory, 0x100);
    {
        MessageCapture capture;
        // Asking for the count is quiet; of the two calls, the failed creation makes the one
        // message.
        EXPECT_EQ(mi.getDspPinCount(), 0);
        EXPECT_EQ(mi.CreateDspInstance(), nullptr);
        ASSERT_EQ(capture.messages().size(), 1u);
        EXPECT_EQ(capture.messages()[0].text,
                  L"Module \"Late\" cannot be created: its DSP object is not part of this build.");
        EXPECT_EQ(capture.messages()[0].style, kMsgError);
    }
    g_available = true;
    // The earlier 0 was not kept: the same object asks its factory again. Keeping it would leave
    // the module without pins for good.
    EXPECT_EQ(mi.getDspPinCount(), 6);
    ug_base* ug = mi.CreateDspInstance();
    ASSERT_NE(ug, nullptr);
    EXPECT_EQ(ug->moduleInfo, &mi);
    delete ug;
    g_available = false;
}

TEST(ModuleInfoTexts, NameAndCategoryFallBackDifferently)
{
    struct Case
    {
        int32_t nameId, categoryId;
        const wchar_t *nameText, *categoryText, *name, *category;
    };
    // A non-zero id is looked up in the string table first; 0 means the text is used. With ids 402
    // and 144 missing there, the name falls back to "n", but the category becomes empty although
    // "c" was set.
    const Case cases[] = {
        {32819, 32820, L"n", L"c", L"Oscillator", L"Waveform"}, // both in the string table
        {402, 144, L"n", L"c", L"n", L""},                      // neither: name falls back only
        {0, 0, L"n", L"c", L"n", L"c"},                         // no ids: the texts
        {494, 0, L"", L"c", L"VST Input", L"c"},
    };
    for (const Case& c : cases)
    {
        Module_Info mi(L"T", c.nameId, c.categoryId, nullptr, nullptr, 0);
        mi.setNameText(c.nameText);
        mi.setCategoryText(c.categoryText);
        EXPECT_EQ(mi.getName(), c.name) << c.nameId;
        EXPECT_EQ(mi.getCategory(), c.category) << c.categoryId;
    }
}

TEST(ModuleInfoTexts, ModuleNameComesFromTheDescription)
{
    Module_Info named(L"N");
    named.setNameText(L"Pretty Name");
    Module_Info unnamed(L"U");
    ug_pin_lister ug;
    EXPECT_EQ(ug.getModuleName(), L"ug_pin_lister");
    ug.moduleInfo = &named;
    EXPECT_EQ(ug.getModuleName(), L"Pretty Name");
    ug.moduleInfo = &unnamed; // a description without a name shows the class
    EXPECT_EQ(ug.getModuleName(), L"ug_pin_lister");
}

// Asked for a pin by index until it returns false, so index 2 ends the list and two pins result.
bool twoPins(int32_t i, InternalPin& pin)
{
    // the registry hands in a cleared record each time
    EXPECT_EQ(pin.name, nullptr);
    EXPECT_EQ(pin.flags, 0u);
    if (i == 0)
        pin = {L"Choice", DR_IN, DT_INT, nullptr, nullptr, 0, nullptr};
    else if (i == 1)
        pin = {L"Mouse Down", DR_OUT, DT_BOOL, nullptr, nullptr, IO_PRIVATE, nullptr};
    else
        return false;
    return true;
}

TEST(ModuleInfoRecords, GuiPathSplitsAtTheFirstSlash)
{
    Module_Info a(L"ListEntry3");
    a.SetGuiDescription({"ListEntry3", L"Sub-Controls/List Entry3", 0x180}, &twoPins, nullptr);
    EXPECT_EQ(a.getCategoryText(), L"Sub-Controls");
    EXPECT_EQ(a.getNameText(), L"List Entry3");
    EXPECT_EQ(a.getFlags(), 0x180u);
    EXPECT_TRUE(a.hasGuiPartPresent());
    EXPECT_EQ(a.getDocFactory(), &createCug2DocObject);
    ASSERT_EQ(a.getGuiPinCount(), 2);
    // Neither pin asks for IO_UI_COMMUNICATION; the GUI registration adds it and keeps the pin's
    // own flags.
    EXPECT_EQ(a.getGuiPin(0)->flags(), (uint32_t)IO_UI_COMMUNICATION);
    EXPECT_EQ(a.getGuiPin(1)->flags(), (uint32_t)(IO_UI_COMMUNICATION | IO_PRIVATE));

    Module_Info b(L"Container");
    b.setCategoryText(L"Kept");
    // Without a slash the whole path is the name, and a category set earlier stays.
    b.SetGuiDescription({"Container", L"Container", 0x180}, nullptr, nullptr);
    EXPECT_EQ(b.getNameText(), L"Container");
    EXPECT_EQ(b.getCategoryText(), L"Kept");
    EXPECT_EQ(b.getGuiPinCount(), 0);

    Module_Info c(L"Deep");
    c.SetGuiDescription({"Deep", L"A/B/C", 0}, nullptr, nullptr);
    EXPECT_EQ(c.getCategoryText(), L"A");
    EXPECT_EQ(c.getNameText(), L"B/C");
}

CDocOb* ownDocFactory(Module_Info*) { return nullptr; }

TEST(ModuleInfoRecords, GuiRegistrationKeepsAnOwnDocumentFactory)
{
    const InternalPin pins[] = {{L"Spare", DR_IN, DT_FSAMPLE, L"0", nullptr,
                                 IO_AUTORENAME | IO_AUTODUPLICATE | IO_VARIABLE_COUNT | IO_CONTAINER_PLUG,
                                 nullptr}};
    const ModuleDescription rec{"Box", 403, 0, &ownDocFactory, nullptr, 0x103, pins, 1};
    Module_Info mi(L"Box");
    mi.SetDescription(rec);
    // Flags of the two registrations are combined: 0x103 | 0x180 = 0x183. The document factory
    // named by the record survives the GUI registration.
    mi.SetGuiDescription({"Box", L"Box", 0x180}, nullptr, nullptr);
    EXPECT_EQ(mi.getDocFactory(), &ownDocFactory);
    EXPECT_EQ(mi.getFlags(), 0x183u);

    // This record names no document factory, so the default goes in and may be replaced later.
    // Flags combine again: 0x140 | 0x2080 = 0x21C0.
    const DspModuleDescription dsp{"Auto", 415, 292, nullptr, 0x140, nullptr, 0};
    Module_Info au(L"Auto");
    au.SetDspDescription(dsp);
    EXPECT_EQ(au.getDocFactory(), &createDefaultDocObject);
    au.SetGuiDescription({"Auto", L"MIDI/Patch Automator", 0x2080}, nullptr, nullptr);
    EXPECT_EQ(au.getDocFactory(), &createCug2DocObject); // the default one is replaced
    EXPECT_EQ(au.getFlags(), 0x21C0u);
}

TEST(ModuleInfoRecords, StaticRecordPinsAndParameters)
{
    // One parameter record comes from three pins: Name is bound to a field by its braces text, and
    // List Out lacks IO_PATCH_STORE, which leaves Value.
    const InternalPin pins[] = {
        {L"Name", DR_OUT, DT_TEXT, nullptr, nullptr, IO_UI_COMMUNICATION | IO_PATCH_STORE, L"{FT_SHORT_NAME}"},
        {L"Value", DR_OUT, DT_ENUM, nullptr, L"x,y", IO_UI_COMMUNICATION | IO_PATCH_STORE, nullptr},
        {L"List Out", DR_IN, DT_ENUM, nullptr, nullptr, IO_UI_COMMUNICATION, nullptr},
    };
    // The category id 99 is dropped along with the name id of -1, so the constructor's 5 and 6
    // stay as a pair.
    const ModuleDescription rec{"P", -1, 99, nullptr, nullptr, 0x100, pins, 3};
    Module_Info mi(L"P", 5, 6, nullptr, nullptr, 0);
    mi.SetDescription(rec);
    EXPECT_EQ(mi.getNameId(), 5); // a negative record name id keeps the ids
    EXPECT_EQ(mi.getCategoryId(), 6);
    ASSERT_EQ(mi.getDspPinCount(), 3);
    EXPECT_EQ(mi.getDspPin(0)->getParameterField(nullptr), 1);
    EXPECT_TRUE(mi.getDspPin(0)->flags() & IO_SDK2_GUI_PIN);
    ASSERT_EQ(mi.getParameterCount(), 1); // the field-bound pin makes none
    EXPECT_EQ(mi.getParameter(0)->name, L"Value");
    EXPECT_EQ(mi.getParameter(0)->metadata, L"x,y");
}

// --- archive records ---

test::DescriptionRecord sampleRecord()
{
    // Parameter ids 2 and 4 differ from their positions 0 and 1, so a lookup by position would
    // show up as a failure.
    test::DescriptionRecord d;
    d.dspPins = {{L"In", 0, DR_IN, DT_FSAMPLE}, {L"Out", 1, DR_OUT, DT_FSAMPLE}};
    d.guiPins = {{L"Text", 0, DR_IN, DT_TEXT, IO_UI_COMMUNICATION}};
    d.parameters = {{2, DT_FLOAT, 0x1000000, L"Gain"}, {4, DT_INT, 0x2, L"Steps"}};
    return d;
}

Module_Info* readOne(const std::vector<uint8_t>& bytes, int32_t version, size_t* remaining = nullptr)
{
    // The version has to be set before reading because it decides which fields are expected. The
    // caller owns the result; if reading throws, remaining is not written.
    Archive in(bytes);
    in.setDocumentVersion(version);
    Module_Info* mi = readArchiveModuleInfo(in);
    if (remaining)
        *remaining = in.getRemaining();
    return mi;
}

TEST(ModuleInfoArchive, FieldsFollowTheDocumentVersion)
{
    struct Case
    {
        int32_t version;
        bool texts, help, parameterNames;
    };
    // Rows sit on both sides of each format change: name and category texts from 118000, help from
    // 119070, parameter names from 119082.
    const Case cases[] = {
        {117999, false, false, false}, {118000, true, false, false}, {119069, true, false, false},
        {119070, true, true, false},   {119081, true, true, false},  {119082, true, true, true},
    };
    for (const Case& c : cases)
    {
        test::RecordWriter w(c.version);
        w.description(sampleRecord());
        size_t remaining = 99;
        std::unique_ptr<Module_Info> mi(readOne(w.bytes(), c.version, &remaining));
        ASSERT_NE(mi, nullptr) << c.version;
        // A skipped field would leave bytes behind, and in a project they would be taken for the
        // next object.
        EXPECT_EQ(remaining, 0u) << c.version;
        EXPECT_EQ(mi->getId(), L"Archived");
        EXPECT_EQ(mi->getNameId(), 7);
        EXPECT_EQ(mi->getCategoryId(), 8);
        EXPECT_EQ(mi->getFlags(), 0x100u);
        EXPECT_FALSE(mi->isRegistered());
        EXPECT_EQ(mi->getNameText(), c.texts ? L"Archived Name" : L"") << c.version;
        EXPECT_EQ(mi->getCategoryText(), c.texts ? L"Archived Category" : L"") << c.version;
        EXPECT_EQ(mi->getHelpText(), c.help ? L"Help" : L"") << c.version;
        ASSERT_EQ(mi->getDspPinCount(), 2);
        EXPECT_EQ(mi->getDspPin(1)->nameRef(), L"Out");
        ASSERT_EQ(mi->getGuiPinCount(), 1);
        ASSERT_EQ(mi->getParameterCount(), 2);
        const ModuleParameterInfo* p = mi->getParameter(4);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->datatype, DT_INT);
        EXPECT_EQ(p->flags, 0x2u);
        EXPECT_EQ(p->automation, -1);
        EXPECT_EQ(p->name, c.parameterNames ? L"Steps" : L"") << c.version;
    }
}

TEST(ModuleInfoArchive, RepeatedIdsKeepTheFirstEntry)
{
    test::DescriptionRecord d;
    // The later entry must still be read past, but it is dropped: pin 3 stays First and parameter
    // 1 stays One.
    d.dspPins = {{L"First", 3}, {L"Second", 3}};
    d.parameters = {{1, DT_FLOAT, 0, L"One"}, {1, DT_INT, 0, L"Again"}};
    test::RecordWriter w(120300);
    w.description(d);
    std::unique_ptr<Module_Info> mi(readOne(w.bytes(), 120300));
    ASSERT_EQ(mi->getDspPinCount(), 1);
    EXPECT_EQ(mi->getDspPin(3)->nameRef(), L"First");
    ASSERT_EQ(mi->getParameterCount(), 1);
    EXPECT_EQ(mi->getParameter(1)->name, L"One");
}

TEST(ModuleInfoArchive, EveryTruncationThrows)
{
    test::RecordWriter w(120300);
    w.description(sampleRecord());
    const std::vector<uint8_t> full = w.bytes();
    // Covers each prefix from no bytes to one byte short. The full length is left out because it
    // reads without error.
    for (size_t cut = 0; cut < full.size(); ++cut)
    {
        std::vector<uint8_t> part(full.begin(), full.begin() + cut);
        try
        {
            delete readOne(part, 120300);
            ADD_FAILURE() << "read " << cut << " of " << full.size() << " bytes";
        }
        catch (const ArchiveException& e)
        {
            EXPECT_EQ(e.cause(), ArchiveException::Cause::EndOfFile) << cut;
        }
    }
}

// Writes a record whose counts the caller controls.
std::vector<uint8_t> recordWithCounts(int32_t dspCount, int32_t guiCount, int32_t parameterCount)
{
    test::RecordWriter w(120300);
    w.beginObject("Module_Info");
    // Version 120300 is past the three limits tested above, so three texts follow the id and the
    // integers.
    w.ar << std::wstring(L"Bad") << (int32_t)1 << (int32_t)2 << (int32_t)0 << std::wstring() << std::wstring()
         << std::wstring();
    w.ar << dspCount;
    // A non-zero count would be followed by its entries, so a later count is written just when the
    // earlier ones are 0. recordWithCounts(-1, 0, 0) ends right after the -1.
    if (dspCount == 0)
        w.ar << guiCount;
    if (dspCount == 0 && guiCount == 0)
        w.ar << parameterCount;
    return w.bytes();
}

TEST(ModuleInfoArchive, ImpossibleCountsThrow)
{
    // Negative counts in all three positions, and huge ones for DSP pins and parameters. No
    // entries follow, so the bytes cannot satisfy them.
    const std::vector<uint8_t> cases[] = {
        recordWithCounts(-1, 0, 0), recordWithCounts(0x7FFFFFFF, 0, 0), recordWithCounts(0, -5, 0),
        recordWithCounts(0, 0, -1), recordWithCounts(0, 0, 1000000),
    };
    for (const auto& bytes : cases)
        EXPECT_THROW(delete readOne(bytes, 120300), ArchiveException);
}

TEST(ModuleInfoArchive, APinListedTwiceIsRefused)
{
    // Two owners of one pin description would free it twice.
    test::RecordWriter w(120300);
    w.beginObject("Module_Info");
    w.ar << std::wstring(L"Twice") << (int32_t)0 << (int32_t)0 << (int32_t)0 << std::wstring()
         << std::wstring() << std::wstring();
    w.ar << (int32_t)2;
    w.pin({L"In", 0});
    w.reference(w.lastObjectIndex());
    // Zero GUI pins and zero parameters complete the record, so the refusal comes from the
    // repeated pin and not from missing bytes.
    w.ar << (int32_t)0 << (int32_t)0;
    try
    {
        delete readOne(w.bytes(), 120300);
        ADD_FAILURE() << "accepted a shared pin";
    }
    catch (const ArchiveException& e)
    {
        EXPECT_EQ(e.cause(), ArchiveException::Cause::BadIndex);
    }
}

TEST(ModuleInfoArchive, AStoringArchiveThrowsAtOnce)
{
    // An archive made without bytes is for storing. The throw has to come before the first write,
    // or a partial record would be left in the output.
    Archive out;
    Module_Info mi;
    try
    {
        mi.Serialize(out);
        ADD_FAILURE();
    }
    catch (const ArchiveException& e)
    {
        EXPECT_EQ(e.cause(), ArchiveException::Cause::WriteOnly);
    }
    EXPECT_TRUE(out.getBytes().empty());
}

} // namespace
} // namespace qx
