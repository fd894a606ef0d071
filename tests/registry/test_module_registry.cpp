/*
 * Exercises the registry as owner and index of module descriptions, from registration and lookup
 * to project records and cleanup. The first registration of an id wins and a later one is refused
 * with a message, apart from an entry that so far holds just a document factory, which an instance
 * registration completes in place. Duplicates met in a project archive are set aside instead. Each
 * test builds its own ModuleRegistry where it needs one, and MessageCapture collects the message
 * boxes so that they can be counted.
 */
#include <gtest/gtest.h>

#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/module_registry.h"
#include "tests/registry/archive_writer.h"

namespace qx {
namespace {


TEST(ModuleRegistry, DuplicateIdKeepsTheFirstAndReportsIt)
{
    ModuleRegistry r;
    MessageCapture capture;
    // The registry takes ownership, so the test deletes nothing and first is valid as long as r
    // lives.
    auto* first = new Module_Info(L"Delay");
    EXPECT_TRUE(r.RegisterModule(first));
    EXPECT_TRUE(capture.messages().empty());
    // The newcomer is deleted; the caller is told it was not registered.
    EXPECT_FALSE(r.RegisterModule(new Module_Info(L"Delay")));
    EXPECT_EQ(r.getModuleInfo(L"Delay"), first);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].text, L"RegisterModule Error. Module found twice. Delay");
    EXPECT_EQ(capture.messages()[0].style, kMsgError);
}

TEST(ModuleRegistry, EmptyIdIsRefusedSilently)
{
    ModuleRegistry r;
    MessageCapture capture;
    // Several ways of registering are tried with an empty or absent id. The answer is false
    // without a message, unlike for a duplicate.
    EXPECT_FALSE(r.RegisterModule(new Module_Info(L"")));
    EXPECT_FALSE(r.RegisterModule(nullptr));
    const ModuleDescription noId{"", 1, 2, nullptr, nullptr, 0, nullptr, 0};
    EXPECT_FALSE(r.RegisterStaticModule(&noId));
    const DspModuleDescription noDspId{nullptr, 1, 2, nullptr, 0, nullptr, 0};
    EXPECT_FALSE(r.RegisterStaticDspModule(&noDspId));
    // The callback leaves its record unfilled, so there is no id to register under.
    EXPECT_FALSE(r.RegisterGuiModule([](GuiModuleRecord&) {}, nullptr, nullptr));
    EXPECT_EQ(r.size(), 0u);
    EXPECT_TRUE(capture.messages().empty());
}

TEST(ModuleRegistry, LookupIsExactAndCaseSensitive)
{
    ModuleRegistry r;
    EXPECT_TRUE(r.RegisterModule(new Module_Info(L"Delay")));
    EXPECT_TRUE(r.RegisterModule(new Module_Info(L"delay")));
    EXPECT_NE(r.getModuleInfo(L"Delay"), r.getModuleInfo(L"delay"));
    EXPECT_EQ(r.getModuleInfo(L"Inverter"), nullptr);
    // A prefix of a registered id is no match.
    EXPECT_EQ(r.getModuleInfo(L"Dela"), nullptr);
    EXPECT_EQ(r.CreateDocModule(L"Inverter"), nullptr);
}

TEST(ModuleRegistry, KeysOrderByUtf16Units)
{
    ModuleRegistry r;
    // U+10000 is a surrogate pair (D800 DC00), below U+FFFD in UTF-16 order.
    r.getOrCreateModuleInfo(L"\uFFFD");
    r.getOrCreateModuleInfo(L"\U00010000");
    r.getOrCreateModuleInfo(L"A");
    r.getOrCreateModuleInfo(L"AB");
    // Insertion order plays no part. Where wchar_t has 32 bits, comparing plain wstrings would put
    // U+FFFD before U+10000; comparing UTF-16 units, 0xD800 < 0xFFFD, gives the same order
    // whatever the width of wchar_t.
    const std::vector<std::wstring> expected = {L"A", L"AB", L"\U00010000", L"\uFFFD"};
    EXPECT_EQ(r.getIds(), expected);
}

bool guiPins(int32_t i, InternalPin& pin)
{
    if (i > 0)
        return false;
    // Fields not set here keep what the caller passed in.
    pin.name = L"Text";
    pin.datatype = DT_TEXT;
    return true;
}

TEST(ModuleRegistry, RegisterModuleAfterAGuiRegistrationKeepsTheGuiOne)
{
    ModuleRegistry r;
    MessageCapture capture;
    EXPECT_TRUE(r.RegisterGuiModule(
        [](GuiModuleRecord& rec) {
            rec = {"Image2", L"Sub-Controls/Image2", 0x180};
        },
        &guiPins, nullptr));
    Module_Info* gui = r.getModuleInfo(L"Image2");
    ASSERT_NE(gui, nullptr);
    // Refused although it brings name ids and flags: the GUI entry is already a described module,
    // so nothing is merged into it.
    EXPECT_FALSE(r.RegisterModule(new Module_Info(L"Image2", 1, 2, nullptr, nullptr, 0x100)));
    EXPECT_EQ(r.getModuleInfo(L"Image2"), gui);
    EXPECT_EQ(gui->getGuiPinCount(), 1);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].text, L"RegisterModule Error. Module found twice. Image2");
}

TEST(ModuleRegistry, GetOrCreateMakesOneRegisteredDescription)
{
    ModuleRegistry r;
    Module_Info* a = r.getOrCreateModuleInfo(L"X");
    EXPECT_EQ(r.getOrCreateModuleInfo(L"X"), a);
    // The new entry counts as registered at once, yet it is blank: no flags and no document
    // factory until a later call adds them.
    EXPECT_TRUE(a->isRegistered());
    EXPECT_TRUE(a->isAvailable());
    EXPECT_EQ(a->getFlags(), 0u);
    EXPECT_EQ(a->getDocFactory(), nullptr);
}

struct Counted : ModuleRegistry::Owned
{
    // Keeps a reference, so the counter has to outlive the registry that deletes this object.
    explicit Counted(int& n) : n(n) {}
    ~Counted() override { ++n; }
    int& n;
};

TEST(ModuleRegistry, DeleteAtExitObjectsGoWithTheRegistry)
{
    int deleted = 0;
    {
        ModuleRegistry r;
        r.AddDeleteAtExit(new Counted(deleted));
        r.AddDeleteAtExit(new Counted(deleted));
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 2);
}

TEST(ModuleRegistry, ScannedIsSetOnce)
{
    ModuleRegistry r;
    EXPECT_FALSE(r.isScanned());
    r.setScanned();
    EXPECT_TRUE(r.isScanned());
}

TEST(ModuleRegistry, ProjectDescriptionsRegisterNewIdsAndSetAsideDuplicates)
{
    ModuleRegistry r;
    auto* builtIn = new Module_Info(L"Delay");
    r.RegisterModule(builtIn);

    test::RecordWriter w(120300);
    test::DescriptionRecord dup;
    dup.id = L"Delay";
    test::DescriptionRecord fresh;
    fresh.id = L"Project Module";
    w.description(dup);
    w.description(fresh);
    // Taken at once, because writing another object would move lastObjectIndex on.
    const uint32_t freshIndex = w.lastObjectIndex();
    w.reference(freshIndex); // a second reference to the same description
    w.null();

    Archive in(w.bytes());
    in.setDocumentVersion(120300);
    r.ReadProjectDescriptions(in);
    EXPECT_EQ(in.getRemaining(), 0u);

    EXPECT_EQ(r.getModuleInfo(L"Delay"), builtIn);
    Module_Info* taken = r.getModuleInfo(L"Project Module");
    ASSERT_NE(taken, nullptr);
    EXPECT_TRUE(taken->isRegistered());
    EXPECT_EQ(taken->getNameText(), L"Archived Name");
    // Delay alone is set aside. The repeated reference leads to the description already taken and
    // is no duplicate.
    EXPECT_EQ(r.getProjectDuplicateCount(), 1u);

    r.PruneProjectDescriptions();
    EXPECT_EQ(r.getProjectDuplicateCount(), 0u);
    EXPECT_EQ(r.getModuleInfo(L"Delay"), builtIn);
}

TEST(ModuleRegistry, ABrokenProjectRecordThrowsAndKeepsWhatWasRead)
{
    ModuleRegistry r;
    test::RecordWriter w(120300);
    test::DescriptionRecord good;
    good.id = L"Good";
    test::DescriptionRecord bad;
    bad.id = L"Bad";
    bad.dspPins = {{L"In", 0}};
    w.description(good);
    w.description(bad);
    std::vector<uint8_t> bytes = w.bytes();
    bytes.resize(bytes.size() - 3); // cut inside the second record's pin

    Archive in(bytes);
    in.setDocumentVersion(120300);
    EXPECT_THROW(r.ReadProjectDescriptions(in), ArchiveException);
    // Descriptions are registered one by one as they are read, with no rollback: Good stays
    // although the call threw, and the half-read Bad is not entered.
    EXPECT_NE(r.getModuleInfo(L"Good"), nullptr);
    EXPECT_EQ(r.getModuleInfo(L"Bad"), nullptr);
}

TEST(ModuleRegistry, OwnPathBaseIsThisBinaryWithoutExtension)
{
    const std::wstring base = getOwnPathBase();
    ASSERT_FALSE(base.empty());
    const std::wstring tail = L"registry_tests";
    // Guards the unsigned subtraction below: with a shorter base it would wrap around and substr
    // would throw.
    ASSERT_GE(base.size(), tail.size());
    EXPECT_EQ(base.substr(base.size() - tail.size()), tail);
}

// Both factories return null; the tests compare their addresses.
CDocOb* madeByLayer(Module_Info*) { return nullptr; }
ug_base* noDsp() { return nullptr; }

// The document layer may install its factory before the built-in catalogue
// registers the type; the type must still get its DSP side.
TEST(ModuleRegistry, InstanceRegistrationFillsAnEntryThatOnlyHoldsADocFactory)
{
    ModuleRegistry r;
    MessageCapture capture;
    Module_Info* early = r.getOrCreateModuleInfo(L"Knob");
    early->installDocFactory(&madeByLayer);
    // Fills the existing entry, so pointers obtained earlier stay valid, and the default document
    // factory does not displace the one already installed.
    EXPECT_TRUE(r.RegisterInstanceModule(L"Knob", 405, 32828, &noDsp, 0x180));
    EXPECT_TRUE(capture.messages().empty());
    ASSERT_EQ(r.getModuleInfo(L"Knob"), early);
    EXPECT_EQ(early->getDocFactory(), &madeByLayer);
    EXPECT_EQ(early->getDspFactory(), &noDsp);
    EXPECT_TRUE(early->hasDspPartPresent());
    EXPECT_EQ(early->getNameId(), 405);
    EXPECT_EQ(early->getCategoryId(), 32828);
    EXPECT_EQ(early->getFlags(), 0x180u | MI_FROM_INSTANCE);
}

TEST(ModuleRegistry, InstanceRegistrationFirstKeepsALaterDocFactoryAndRefusesADuplicate)
{
    ModuleRegistry r;
    MessageCapture capture;
    EXPECT_TRUE(r.RegisterInstanceModule(L"Knob", 405, 32828, &noDsp, 0x180));
    Module_Info* mi = r.getModuleInfo(L"Knob");
    ASSERT_NE(mi, nullptr);
    EXPECT_EQ(mi->getDocFactory(), &createDefaultDocObject);
    // In this order the default factory is in place first and is replaced on the same entry.
    r.getOrCreateModuleInfo(L"Knob")->installDocFactory(&madeByLayer);
    EXPECT_EQ(mi->getDocFactory(), &madeByLayer);
    // A full description is not filled again.
    EXPECT_FALSE(r.RegisterInstanceModule(L"Knob", 1, 2, nullptr, 0x100));
    // The refused call's null factory and ids 1 and 2 leave no trace.
    EXPECT_EQ(mi->getDspFactory(), &noDsp);
    EXPECT_EQ(mi->getNameId(), 405);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].text, L"RegisterModule Error. Module found twice. Knob");
}

} // namespace
} // namespace qx
