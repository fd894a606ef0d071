// Containers: their archive record at its version gates, the order of their
// children, the loader's checks on nested objects, and what a container
// answers about itself and its programs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/doc_iterators.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/objects/line2.h"
#include "qx_vst/document/project/object_loader.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/registry/module_info.h"
#include "qx_vst/registry/module_registry.h"
#include "support/activate_root.h"
#include "support/notice_recorder.h"
#include "support/project_writer.h"

using namespace qx;
using qx::test::ContainerRecord;
using qx::test::LoadRoot;
using qx::test::PinRecord;
using qx::test::ProjectWriter;

namespace {

// Tests that are not about a gate write and read at this version. Of the versions used here it is
// the highest, so the gate test ends its list with it.
constexpr int32_t kCurrent = 120960;

// A patch manager that can be stored: its record is one int32, the program.
class StoredPatchManager : public CPatchManager
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* Create() { return new StoredPatchManager(); }
    // This only reads. The tests write the int32 by hand straight after begin(), so both sides
    // must keep to exactly that one value.
    void Serialize(Archive& ar) override { ar >> program_; }
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
};
// The name ties the class to the records: the tests pass the same text to begin(), and the loader
// has to get from that text to Create. Changing it in one place only makes those records
// unreadable.
const ArchiveClass StoredPatchManager::kArchiveClass("TestStoredPatchManager", 1, &StoredPatchManager::Create);

// A document that stands in for the DSP side by keeping what is sent to it. Tests declare it
// before their containers, so that it outlives them: deleting a container takes its children out
// of the document's registry.
struct Doc : CQuillexDocBase
{
    struct Sent
    {
        int32_t handle, id;
        std::vector<uint8_t> payload;
    };
    bool dsp = true;
    std::vector<Sent> sent;
    // The bytes are copied because the pointer is the caller's and the tests look at the payload
    // after the call has returned. With dsp off nothing is recorded and the caller is told that
    // the message did not get through.
    bool SendToDsp(int32_t handle, int32_t id, const void* p, int32_t size) override
    {
        if (!dsp)
            return false;
        const auto* b = static_cast<const uint8_t*>(p);
        sent.push_back({handle, id, std::vector<uint8_t>(b, b + size)});
        return true;
    }
};

// A root container holding modules A, B, C and wires W1 (A -> B) and W2
// (B -> C). Each wire is stored inside the plug record of its output, and the
// far plug inside the wire; the modules list those plugs afterwards.
std::vector<uint8_t> threeChildren(int32_t version, const ContainerRecord& record = {},
                                   bool controlsOnParent = false,
                                   const std::function<void(ProjectWriter&)>& patchManager = {})
{
    ProjectWriter w(version);
    w.beginContainer(1, 0);
    w.containerHead(L"Root", controlsOnParent);
    // Versions with this reference get either the caller's record or a null in its place. Leaving
    // it out would shift everything that follows.
    if (w.hasPatchManagerRef())
    {
        if (patchManager)
            patchManager(w);
        else
            w.null();
    }
    // Five children: A, B, C and the two wires. The call is made for every version, although from
    // 95321 on a null ends the list instead; records at the current version load with or without
    // this call.
    w.childCount(5);
    PinRecord outPin, inPin;
    outPin.direction = 1;
    w.beginCug(2, 1);
    // The records nest: A's plug holds W1, W1 refers back to the unfinished plug and then holds
    // B's input, and that input refers back to the unfinished W1. The loader must therefore be
    // able to resolve a reference to an object it is still reading.
    const uint32_t aOut = w.beginPlug();
    // The pin description is written in full once and its index kept, so that later plugs of the
    // same direction refer to it rather than repeat it.
    const uint32_t outIndex = w.pin(outPin);
    w.wireCount(1);
    const uint32_t w1 = w.beginWire(10);
    w.ref(aOut);
    const uint32_t bIn = w.beginPlug();
    const uint32_t inIndex = w.pin(inPin);
    w.wireCount(1);
    w.ref(w1);
    w.wireTail();
    w.cugTail(L"A");
    w.beginCug(3, 2);
    // B's input was already stored inside W1, so only a reference goes here. B's output is new and
    // is written in full, which makes up the two plugs announced by beginCug.
    w.ref(bIn);
    const uint32_t bOut = w.beginPlug();
    w.ref(outIndex);
    w.wireCount(1);
    const uint32_t w2 = w.beginWire(11);
    w.ref(bOut);
    const uint32_t cIn = w.beginPlug();
    w.ref(inIndex);
    w.wireCount(1);
    w.ref(w2);
    w.wireTail();
    w.cugTail(L"B");
    w.beginCug(4, 1);
    w.ref(cIn);
    w.cugTail(L"C");
    // Both wires were stored inside the plug records of A and B. These references are what makes
    // them children of the root, and their order here is the order they keep in the loaded list.
    w.ref(w1);
    w.ref(w2);
    w.containerTail(record);
    return w.bytes();
}

// Wires are shown as W in place of their name. A blank follows each entry, the last one too, so
// the expected texts end in a blank.
std::wstring childNames(const CContainer& k)
{
    std::wstring s;
    for (CDocOb* c : k.getChildren())
        s += (dynamic_cast<CLine2*>(c) ? L"W" : c->getName()) + L" ";
    return s;
}

Module_Info* registered(const wchar_t* id) { return ModuleRegistry::instance().getModuleInfo(id); }

} // namespace

// Apart from the last, the versions come in pairs, the one just below a gate and the gate itself,
// so a gate moved by one fails. The numbers in the record differ from each other, so a field read
// from the wrong place shows up as a wrong value.
TEST(Containers, RecordAtEveryVersionGate)
{
    ContainerRecord record;
    record.ownPanelRect = {1, 2, 3, 4};
    record.structureViewRect = {5, 6, 705, 606};
    record.panelScroll = {11, 12};
    record.structureScroll = {13, 14};
    record.skin = L"Blue";
    // The second name carries an equals sign and a comma to show that both are dropped on the way
    // in: it comes back as "Two".
    record.programNames = {L"One", L"T=w,o"};
    record.hideOptionalPlugs = true;
    record.groupPos = {7, 8};
    record.clientRect = {15, 16, 17, 18};
    for (int32_t v : {94810, 94811, 94950, 94951, 95269, 95270, 95320, 95321, 110000, 110001, 111340, 111341,
                      118799, 118800, kCurrent})
    {
        SCOPED_TRACE(v);
        LoadedDocumentObjects doc = LoadRoot(threeChildren(v, record, true), v);
        CContainer* root = doc.root();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->getName(), L"Root");
        // Modules in the reverse of their arrival, wires behind them in order.
        EXPECT_EQ(childNames(*root), L"C B A W W ");
        auto* w1 = dynamic_cast<CLine2*>(root->getChildren()[3]);
        auto* w2 = dynamic_cast<CLine2*>(root->getChildren()[4]);
        ASSERT_TRUE(w1 && w2);
        EXPECT_EQ(w1->getFrom()->getOwner()->getName(), L"A");
        EXPECT_EQ(w2->getTo()->getOwner()->getName(), L"C");
        for (CDocOb* c : root->getChildren())
            EXPECT_EQ(c->getParent(), root);

        EXPECT_EQ(root->getControlsOnParent(), v >= 111341);
        EXPECT_EQ(root->getRect(kViewPanel), v >= 94951 ? DocRect({1, 2, 3, 4}) : DocRect{});
        EXPECT_EQ(root->getViewRect(kViewPanel), DocRect({30, 30, 530, 330}));
        EXPECT_EQ(root->getViewRect(kViewStructure), DocRect({5, 6, 705, 606}));
        EXPECT_EQ(root->getScrollPos(kViewPanel), DocPoint({11, 12}));
        EXPECT_EQ(root->getScrollPos(kViewStructure), DocPoint({13, 14}));
        EXPECT_EQ(root->getSkinName(), L"Blue");
        EXPECT_EQ(root->getHideOptionalPlugs(), v >= 94951);
        // Below 110001 the position is not taken from the record, and the container answers with
        // -99999 for both coordinates to mean that none is set.
        EXPECT_EQ(root->getControlsGroupPos(), v >= 110001 ? DocPoint({7, 8}) : DocPoint({-99999, -99999}));
        // Three ages of the client rectangle: stored from 118800, worked out between 110001 and
        // 118799, fixed before that. In the middle range 482 x 282 is 18 less each way than the
        // 500 x 300 of the panel view checked above.
        const DocRect client = v >= 118800   ? DocRect{15, 16, 17, 18}
                               : v >= 110001 ? DocRect{0, 0, 482, 282}
                                             : DocRect{10, 10, 310, 210};
        EXPECT_EQ(root->getPanelClientRect(), client);
        // Before the patch manager existed, the names came with the container.
        CPatchManager* pm = root->getOwnPatchManager();
        // From 95270 on the record has a reference of its own for the patch manager, and it is
        // null here. Loading alone makes none; that is left to Activate.
        ASSERT_EQ(pm != nullptr, v < 95270);
        if (pm)
        {
            EXPECT_EQ(pm->getContainer(), root);
            EXPECT_EQ(pm->getProgramName(0), L"One");
            EXPECT_EQ(pm->getProgramName(1), L"Two");
            // Only two names were stored, so the third program falls back to its default name,
            // which counts from 1 while the index counts from 0.
            EXPECT_EQ(pm->getProgramName(2), L"Patch   3");
        }
        EXPECT_EQ(root->getDescription(), v < 94811 ? registered(L"Container") : nullptr);
    }
}

TEST(Containers, ChildCountAndNullTerminatedListsOnEitherSideOfTheirGate)
{
    // With a count, a null reference ends the list early and the record goes on.
    ProjectWriter w(95320);
    w.beginContainer(1, 0);
    w.containerHead(L"Root");
    w.null(); // patch manager
    // The count promises three children but only one follows before the null. The skin name
    // written after it proves that the loader stopped at the null and did not take the tail of the
    // record for children.
    w.childCount(3);
    w.beginCug(2, 0);
    w.cugTail(L"Only");
    w.null();
    ContainerRecord r;
    r.skin = L"After";
    w.containerTail(r);
    LoadedDocumentObjects early = LoadRoot(w.bytes(), 95320);
    ASSERT_EQ(early.root()->getChildren().size(), 1u);
    EXPECT_EQ(early.root()->getSkinName(), L"After");

    // The same children one gate off do not load: the forms are not interchangeable.
    for (auto [written, read] : {std::pair{95320, 95321}, std::pair{95321, 95320}})
    {
        SCOPED_TRACE(written);
        // Only the type of the exception is checked, not its cause, since that depends on what the
        // misplaced bytes happen to be read as.
        EXPECT_THROW(LoadRoot(threeChildren(written), read), ArchiveException);
    }
}

TEST(Containers, StoredPatchManagerBelongsToItsContainer)
{
    LoadedDocumentObjects doc = LoadRoot(threeChildren(kCurrent, {}, false,
                                                       [](ProjectWriter& w) {
                                                           w.begin("TestStoredPatchManager");
                                                           w.archive() << (int32_t)5;
                                                       }),
                                         kCurrent);
    CPatchManager* pm = doc.root()->getOwnPatchManager();
    ASSERT_NE(pm, nullptr);
    // The stored record holds nothing but the program number, so the link back to the container
    // has to be made by the container while it loads.
    EXPECT_EQ(pm->getContainer(), doc.root());
    EXPECT_EQ(doc.root()->getCurrentProgram(), 5);
}

TEST(Containers, BadNestingIsALoadErrorAndLeavesNothing)
{
    using Cause = ArchiveException::Cause;
    struct Case
    {
        const char* what;
        Cause cause;
        std::function<void(ProjectWriter&)> write;
    };
    // Writes a container up to the point where its first child belongs, in the form of the current
    // version: a null patch manager and no child count. Cases loaded at an older version write
    // their own heads. The index returned lets a case refer to the container while it is still
    // open.
    auto head = [](ProjectWriter& w, int32_t handle) {
        const uint32_t k = w.beginContainer(handle, 0);
        w.containerHead(L"K");
        w.null();
        return k;
    };
    const std::vector<Case> cases = {
        {"a container inside itself", Cause::BadData,
         [&](ProjectWriter& w) {
             const uint32_t k = head(w, 1);
             w.ref(k);
             w.containerTail();
         }},
        {"two containers inside each other, with old program names", Cause::BadData,
         [&](ProjectWriter& w) {
             // This case is read at 95000, which has no patch manager reference but does have a
             // child count. Both containers carry program names, so patch managers come into being
             // during the load that the loop of parents then makes fail.
             const uint32_t outer = w.beginContainer(1, 0);
             w.containerHead(L"Outer");
             w.childCount(1);
             w.beginContainer(2, 0);
             w.containerHead(L"Inner");
             w.childCount(1);
             w.ref(outer);
             ContainerRecord named;
             named.programNames = {L"One", L"Two"};
             w.containerTail(named);
             w.containerTail(named);
         }},
        {"a module in two containers", Cause::BadData,
         [&](ProjectWriter& w) {
             // The second container is a child of the first and takes M. After its tail the first
             // one is still open and lists M again, which would give M two parents.
             head(w, 1);
             head(w, 2);
             const uint32_t m = w.beginCug(3, 0);
             w.cugTail(L"M");
             w.containerTail();
             w.ref(m);
             w.containerTail();
         }},
        {"a module listed twice by one container", Cause::BadData,
         [&](ProjectWriter& w) {
             head(w, 1);
             const uint32_t m = w.beginCug(3, 0);
             w.cugTail(L"M");
             w.ref(m);
             w.containerTail();
         }},
        {"one patch manager in two containers", Cause::BadData,
         [&](ProjectWriter& w) {
             w.beginContainer(1, 0);
             w.containerHead(L"K");
             // The patch manager is stored in the outer container's slot, and the inner one, a
             // child of the outer, refers to the same object. Accepting it would leave one patch
             // manager with two owners.
             const uint32_t pm = w.begin("TestStoredPatchManager");
             w.archive() << (int32_t)0;
             w.beginContainer(2, 0);
             w.containerHead(L"Inner");
             w.ref(pm);
             w.containerTail();
             w.containerTail();
         }},
        {"a plug as a child", Cause::BadData,
         [&](ProjectWriter& w) {
             // A plug is refused outright, unlike the pin description in the next test, which is
             // dropped while the load goes on.
             head(w, 1);
             w.beginPlug();
             w.pin(PinRecord{});
             w.wireCount(0);
             w.containerTail();
         }},
        {"a patch manager record cut short", Cause::EndOfFile,
         [&](ProjectWriter& w) {
             w.beginContainer(1, 0);
             w.containerHead(L"K");
             // The class name is written and then nothing, so the loader makes the object and runs
             // out of data inside its record.
             w.begin("CPatchManager");
         }},
        {"a negative child count", Cause::BadData,
         [&](ProjectWriter& w) {
             w.beginContainer(1, 0);
             w.containerHead(L"K");
             w.null();
             // The raw number is written instead of calling childCount. The case is read at 95320,
             // where a patch manager reference and a count are both present.
             w.archive() << (int32_t)-1;
         }},
        {"a module where the root container is expected", Cause::BadClass,
         [&](ProjectWriter& w) {
             w.beginCug(1, 0);
             w.cugTail(L"M");
         }},
        {"no root at all", Cause::BadData, [&](ProjectWriter& w) { w.null(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        // The version is picked by the text of the case. Rewording a case in the table means
        // rewording it here too, or it is silently run at the current version.
        const int32_t version = what == "a negative child count" ? 95320
                                : what == "two containers inside each other, with old program names"
                                    ? 95000
                                    : kCurrent;
        ProjectWriter w(version);
        c.write(w);
        try
        {
            LoadRoot(w.bytes(), version);
            ADD_FAILURE() << "loaded";
        }
        catch (const ArchiveException& e)
        {
            EXPECT_EQ(e.cause(), c.cause) << e.what();
        }
    }
}

TEST(Containers, ChildrenThatAreNoDocumentObjectsAreDropped)
{
    ProjectWriter w(kCurrent);
    w.beginContainer(1, 0);
    w.containerHead(L"K");
    w.null();
    // The object itself is well formed, so the loader can read past it and find M behind it. Only
    // its place in the child list is wrong.
    w.pin(PinRecord{}); // a pin description where a child is expected
    w.beginCug(2, 0);
    w.cugTail(L"M");
    w.containerTail();
    LoadedDocumentObjects doc = LoadRoot(w.bytes(), kCurrent);
    EXPECT_EQ(childNames(*doc.root()), L"M ");
}

TEST(Containers, TruncatedAtEveryByteIsALoadError)
{
    // The old version makes a patch manager for its program names while
    // reading; a cut after that must not leave it behind.
    ContainerRecord record;
    record.programNames = {L"One"};
    for (int32_t v : {95000, kCurrent})
    {
        SCOPED_TRACE(v);
        const std::vector<uint8_t> bytes = threeChildren(v, record);
        // The cuts run from no bytes at all to one byte short of the whole. Each must be reported
        // as the end of the file and not as bad data, so the loader may not draw conclusions from
        // a value it could not read in full.
        for (size_t cut = 0; cut < bytes.size(); ++cut)
        {
            std::vector<uint8_t> part(bytes.begin(), bytes.begin() + (ptrdiff_t)cut);
            try
            {
                LoadRoot(part, v);
                ADD_FAILURE() << "cut at " << cut << " loaded";
            }
            catch (const ArchiveException& e)
            {
                EXPECT_EQ(e.cause(), ArchiveException::Cause::EndOfFile) << "cut at " << cut;
            }
        }
    }
}

TEST(Containers, LoadedTreeAttachesRegistersAndActivates)
{
    Doc doc;
    LoadedDocumentObjects loaded = LoadRoot(threeChildren(kCurrent), kCurrent);
    CContainer* root = loaded.root();
    root->setDocument(&doc);
    // The steps run in the order a loaded project needs: the document first, as registering uses
    // it, then parents and descriptions, and activation last, when the tree is complete.
    root->AttachToParent(nullptr);
    root->ResolveModuleInfo(true);
    root->RegisterInDocument();
    root->Activate(true);
    // The root always gets programs of its own.
    ASSERT_NE(root->getOwnPatchManager(), nullptr);
    for (CDocOb* c : root->getChildren())
    {
        EXPECT_EQ(c->getDocument(), &doc);
        EXPECT_EQ(c->getPatchManager(), root->getOwnPatchManager());
        EXPECT_EQ(doc.getRegistry().findObject(c->getHandle()), c);
    }
    // The root, three modules and two wires: wires take handles as well.
    EXPECT_EQ(doc.getRegistry().size(), 6u);
}

TEST(Containers, CopyProgramNamesEachCopyFromTheCurrentNameReadAfresh)
{
    CContainer root;
    root.Activate(true);
    CPatchManager* pm = root.getOwnPatchManager();
    ASSERT_NE(pm, nullptr);
    root.setProgramName(L"Lead");
    // Both ends of the range are included, so 3 to 5 makes three copies, numbered from 1. The
    // source is the current program, which is still 0 here.
    root.CopyProgram(3, 5);
    EXPECT_EQ(pm->getProgramName(3), L"(Copy 1) Lead");
    EXPECT_EQ(pm->getProgramName(4), L"(Copy 2) Lead");
    EXPECT_EQ(pm->getProgramName(5), L"(Copy 3) Lead");
    EXPECT_EQ(pm->getProgramName(6), L"Patch   7");

    // The current program inside the range: later copies see the name an
    // earlier copy gave it.
    pm->SetProgram(4);
    root.setProgramName(L"Pad");
    // Program 3 gets "(Copy 1) Pad". Program 4 is the current one and becomes "(Copy 2) Pad", so
    // the copy to program 5 reads that name and puts its own prefix in front.
    root.CopyProgram(3, 5);
    EXPECT_EQ(pm->getProgramName(3), L"(Copy 1) Pad");
    EXPECT_EQ(pm->getProgramName(4), L"(Copy 2) Pad");
    EXPECT_EQ(pm->getProgramName(5), L"(Copy 3) (Copy 2) Pad");
    // Programs beyond the last one do not exist.
    root.CopyProgram(126, 100000);
    // The current program is still 4, named "(Copy 2) Pad". The range is cut off at 127, the last
    // program, so 126 gets the first copy and 127 the second.
    EXPECT_EQ(pm->getProgramName(127), L"(Copy 2) (Copy 2) Pad");
}

TEST(Containers, ProgramsGoToTheDspSideAndTheObservers)
{
    Doc doc;
    CContainer root;
    root.setDocument(&doc);
    root.Activate(false);
    qx::test::NoticeRecorder watcher;
    root.Attach(&watcher);

    root.setProgram(5);
    ASSERT_EQ(doc.sent.size(), 1u);
    EXPECT_EQ(doc.sent[0].handle, root.getHandle());
    EXPECT_EQ(doc.sent[0].id, FourCC("setp"));
    // The payload is the program number as an int32, low byte first.
    EXPECT_EQ(doc.sent[0].payload, (std::vector<uint8_t>{5, 0, 0, 0}));
    EXPECT_EQ(root.getCurrentProgram(), 5);
    root.setProgram(128); // no such program
    root.setProgram(-1);
    EXPECT_EQ(doc.sent.size(), 1u);
    doc.dsp = false;
    // The program changes even though the document reports that nothing was delivered: the
    // container's own state does not wait for the DSP side.
    root.setProgram(6);
    EXPECT_EQ(root.getCurrentProgram(), 6);

    root.setProgramName(L"A=B,C");
    EXPECT_EQ(root.getProgramName(), L"ABC");
    EXPECT_EQ(root.getProgramNameIndexed(0), L"Patch   1");
    // Each program change and the new name redraw the program displays.
    EXPECT_EQ(watcher.codes,
              (std::vector<int>{NOTIFY_PROGRAM_NAMES, NOTIFY_PROGRAM_NAMES, NOTIFY_PROGRAM_NAMES}));
    // The recorder is declared after the root and so is destroyed before it. Left attached, it
    // would be an observer that no longer exists when the root goes away.
    root.Detach(&watcher);

    // A module inside reads the programs of the container in charge.
    auto* inner = new CContainer();
    root.AddChild(inner);
    inner->Activate(true);
    EXPECT_EQ(inner->getOwnPatchManager(), nullptr);
    EXPECT_EQ(inner->getPatchManager(), root.getOwnPatchManager());
    EXPECT_EQ(inner->getCurrentProgram(), 6);
}

TEST(Containers, UniqueIdIsThePluginIdPaddedWithBlanks)
{
    Doc doc;
    CContainer root;
    root.setDocument(&doc);
    // Four characters are packed with the first in the top byte: "ab" gives 0x61, 0x62 and two
    // blanks of 0x20, and characters after the fourth are ignored. In the last case 0x0101 shifted
    // up by 24 bits keeps only its low 0x01. Its text is split in two because the hex escape would
    // otherwise take B, C and D as further digits.
    const std::pair<std::wstring, uint32_t> cases[] = {
        {L"ABCD", 0x41424344u},
        {L"ab", 0x61622020u},
        {L"", 0x20202020u},
        {L"QXdt12", 0x51586474u},
        {L"\x0101"
         L"BCD",
         0x01424344u + (0x100u << 24)}, // the full 16-bit code, wrapped
    };
    for (const auto& [text, id] : cases)
    {
        doc.setPluginIdText(text);
        EXPECT_EQ((uint32_t)root.getUniqueId(), id);
    }
}

TEST(Containers, ProgramChangesIgnoredWhenAnEnclosingContainerSaysSo)
{
    Module_Info* d = registered(L"Container");
    ASSERT_NE(d, nullptr);
    CContainer root(d);
    auto* inner = new CContainer(d);
    root.AddChild(inner);
    // The plugs come from the description passed to the constructor. This check must stop the test
    // before plug 3 is used by its index.
    ASSERT_GT(root.getPlugCount(), 3);
    EXPECT_EQ(root.getPlug(3)->getName(), L"Ignore Program Change");
    EXPECT_FALSE(inner->ignoresProgramChange());
    inner->getPlug(3)->setValueText(L"0");
    root.getPlug(3)->setValueText(L"1");
    // The inner container's own plug says 0, so the answer comes from the root above it: one
    // container on the way up is enough.
    EXPECT_TRUE(inner->ignoresProgramChange());
    EXPECT_TRUE(root.ignoresProgramChange());
    root.getPlug(3)->setValueText(L"0");
    EXPECT_FALSE(inner->ignoresProgramChange());
    // The spare plug is no host audio input.
    EXPECT_EQ(root.countPlugs(0), 0);
    EXPECT_EQ(root.findMidiInPlug(), nullptr);
}

TEST(Containers, AContainerWithAPatchAutomatorKeepsItsOwnPrograms)
{
    Module_Info* automator = registered(L"QX Patch Automator");
    ASSERT_NE(automator, nullptr);
    CContainer root;
    auto* inner = new CContainer();
    root.AddChild(inner);
    EXPECT_FALSE(root.isUnderPatchAutomator());
    inner->AddChild(new CUG(automator));
    EXPECT_TRUE(inner->holdsPatchAutomator());
    EXPECT_TRUE(inner->isUnderPatchAutomator());
    // The search goes upwards only. The automator affects the container that holds it, not the one
    // around that.
    EXPECT_FALSE(root.isUnderPatchAutomator());
    root.Activate(true);
    // Only the root was activated, so activation reaches the children. Without an automator the
    // inner container would have no patch manager and would use the root's.
    ASSERT_NE(inner->getOwnPatchManager(), nullptr);
    EXPECT_NE(inner->getOwnPatchManager(), root.getOwnPatchManager());
}

TEST(Containers, IoModuleIsFoundOrMadeOnce)
{
    Module_Info* io = registered(L"IO Mod");
    ASSERT_NE(io, nullptr);
    CContainer root;
    auto* k = new CContainer();
    root.AddChild(k);
    // A sub-container made at run time gets its IO module at once.
    k->Activate(false);
    ASSERT_EQ(k->getChildren().size(), 1u);
    CUG* made = dynamic_cast<CUG*>(k->getChildren()[0]);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getDescription(), io);
    EXPECT_EQ(made->getParent(), k);
    EXPECT_EQ(made->getRect(kViewStructure), DocRect({20, 20, 20, 20}));
    // With a single IO module both forms of the question find it, and neither adds another one.
    EXPECT_EQ(k->getOrCreateIoModule(true), made);
    EXPECT_EQ(k->getOrCreateIoModule(false), made);
    EXPECT_EQ(k->getChildren().size(), 1u);

    // Equal left edges: the later one is the leftmost, the earlier the rightmost.
    auto* second = new CUG(io);
    second->setRect(kViewStructure, {20, 0, 40, 10});
    k->AddChild(second); // in front of the first
    // True asks for the leftmost and false for the rightmost. The list is now second, made, and
    // both left edges are 20: on a tie the last in the list counts as leftmost and the first as
    // rightmost.
    EXPECT_EQ(k->getOrCreateIoModule(true), made);
    EXPECT_EQ(k->getOrCreateIoModule(false), second);
    // With left edges of 20 and 21 the answers stay the same, but now they follow from the
    // positions and not from the tie.
    second->setRect(kViewStructure, {21, 0, 40, 10});
    EXPECT_EQ(k->getOrCreateIoModule(true), made);
    EXPECT_EQ(k->getOrCreateIoModule(false), second);
}

TEST(Containers, ChildrenLeaveTheListAndTheRegistry)
{
    Doc doc;
    auto* root = new CContainer();
    root->setDocument(&doc);
    // Activation enters the root in the registry. Unlike a sub-container activated with false, it
    // gets no IO module, which is why the list below holds just a and b.
    root->Activate(false);
    auto* a = new CUG();
    auto* b = new CUG();
    root->AddChild(a);
    root->AddChild(b);
    a->Activate(false);
    b->Activate(false);
    // A module that is added goes to the front of the list.
    EXPECT_EQ(root->getChildren(), (std::vector<CDocOb*>{b, a}));
    qx::test::NoticeRecorder onA, onB;
    a->Attach(&onA);
    b->Attach(&onB);
    b->setSelected(true, false);
    a->setSelected(true, true); // exclusive: every other child is deselected
    EXPECT_FALSE(b->isSelected());
    a->Delete();
    EXPECT_EQ(onA.codes.back(), NOTIFY_GOING_AWAY);
    EXPECT_EQ(root->getChildren(), (std::vector<CDocOb*>{b}));
    // Root, a and b made three entries; deleting a gives its handle back at once.
    EXPECT_EQ(doc.getRegistry().size(), 2u);
    // The root owns its children, so b is deleted with it and tells its observer before it goes.
    delete root;
    EXPECT_EQ(onB.codes.back(), NOTIFY_GOING_AWAY);
    EXPECT_EQ(doc.getRegistry().size(), 1u) << "only the root's own handle, which its owner frees";
}

TEST(Containers, ProgramChangeFromTheDspSideSelectsTheProgram)
{
    // A message payload held in memory. Read does not check the length itself, so whoever reads
    // must ask canRead first; the short payload below tests just that.
    struct Bytes : my_input_stream
    {
        std::vector<uint8_t> b;
        size_t at = 0;
        void Read(void* d, int n) override
        {
            std::memcpy(d, b.data() + at, (size_t)n);
            at += (size_t)n;
        }
        bool canRead(int64_t n) override { return (int64_t)(b.size() - at) >= n; }
    };
    CContainer root;
    root.Activate(true);
    auto* m = new CUG();
    root.AddChild(m);
    Bytes seven;
    seven.b = {7, 0, 0, 0};
    // The message arrives at a plain module, which passes it up to the container in charge of its
    // programs.
    m->OnGuiMessage(FourCC("pat2"), seven);
    EXPECT_EQ(root.getCurrentProgram(), 7);
    Bytes shortPayload;
    shortPayload.b = {9, 0};
    m->OnGuiMessage(FourCC("pat2"), shortPayload);
    // Two bytes are too few for an int32, so the message is ignored and program 7 stays.
    EXPECT_EQ(root.getCurrentProgram(), 7);
}

namespace {

// Root: A -> K, where K's input is paired with the output of the IO module
// inside K, wired to C inside K.
std::vector<uint8_t> nested(int32_t version)
{
    ProjectWriter w(version);
    w.beginContainer(1, 0);
    w.containerHead(L"Root");
    if (w.hasPatchManagerRef())
        w.null();
    w.childCount(3);
    PinRecord outPin, inPin;
    outPin.direction = 1;
    w.beginCug(2, 1);
    const uint32_t aOut = w.beginPlug();
    const uint32_t outIndex = w.pin(outPin);
    w.wireCount(1);
    const uint32_t w1 = w.beginWire(10);
    w.ref(aOut);
    // Everything along the signal path is stored inside A's output: W1 holds K's input, that holds
    // its pair inside K, the pair holds W2, and W2 holds C's input. The containers and modules
    // written later only refer to these objects.
    const uint32_t kIn = w.beginPlug("CPlugIO4");
    const uint32_t inIndex = w.pin(inPin);
    w.wireCount(1);
    w.ref(w1);
    w.ioTail(0, 5);
    const uint32_t ioOut = w.beginPlug("CPlugIO4");
    w.ref(outIndex);
    w.wireCount(1);
    const uint32_t w2 = w.beginWire(11);
    w.ref(ioOut);
    const uint32_t cIn = w.beginPlug();
    w.ref(inIndex);
    w.wireCount(1);
    w.ref(w2);
    w.wireTail();
    w.ioTail(1, 5);
    // The pair of the IO module's output is K's input, which is still being read. With this
    // reference each of the two plugs names the other.
    w.ref(kIn);
    w.wireTail();
    w.cugTail(L"A");
    w.beginContainer(3, 1);
    w.ref(kIn);
    w.containerHead(L"K");
    if (w.hasPatchManagerRef())
        w.null();
    w.childCount(3);
    w.beginCug(4, 1);
    w.ref(ioOut);
    w.cugTail(L"IO");
    w.beginCug(5, 1);
    w.ref(cIn);
    w.cugTail(L"C");
    // W2 is listed by K and W1 by the root: a wire is a child of the container it is drawn in,
    // wherever its record was stored.
    w.ref(w2);
    w.containerTail();
    w.ref(w1);
    w.containerTail();
    return w.bytes();
}

} // namespace

TEST(Containers, LoadedBoundaryPairLeadsToTheModuleInside)
{
    for (int32_t v : {95320, 110000, 119079, kCurrent})
    {
        SCOPED_TRACE(v);
        LoadedDocumentObjects doc = LoadRoot(nested(v), v);
        CContainer* root = doc.root();
        EXPECT_EQ(childNames(*root), L"K A W ");
        auto* k = dynamic_cast<CContainer*>(root->getChildren()[0]);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(childNames(*k), L"C IO W ");
        CUG* a = dynamic_cast<CUG*>(root->getChildren()[1]);
        CUG* c = dynamic_cast<CUG*>(k->getChildren()[0]);
        // Starting from A's output, the walk goes through K's input and its pair on the IO module
        // to C's input. The boundary plugs themselves are not reported, so there is exactly one
        // destination.
        it_plug_destinations it(a->getPlug(0));
        it.First();
        ASSERT_FALSE(it.IsDone());
        EXPECT_EQ(it.CurrentItem(), c->getPlug(0));
        it.Next();
        EXPECT_TRUE(it.IsDone());
    }
}

TEST(Containers, ResolvingRebindsOnlyDescriptionsTheRegistrySetAside)
{
    Module_Info* slider = registered(L"Slider");
    ASSERT_NE(slider, nullptr);
    // Neither this description nor the unknown one is in the registry. They are declared before
    // the root because modules in its tree point to them.
    Module_Info setAside(L"Slider"); // a project's own copy of a known id
    Module_Info unknown(L"No Such Module");
    CContainer root;
    auto* inner = new CContainer();
    root.AddChild(inner);
    auto* deep = new CUG(&setAside);
    inner->AddChild(deep);
    auto* kept = new CUG(slider);
    root.AddChild(kept);
    auto* gone = new CUG(&unknown);
    inner->AddChild(gone);
    root.ResolveModuleInfo(false);
    // The module is rebound by its id although it sits two levels down, so resolving walks the
    // whole tree.
    EXPECT_EQ(deep->getDescription(), slider);
    EXPECT_EQ(kept->getDescription(), slider);
    EXPECT_EQ(gone->getDescription(), nullptr); // kept out of the DSP graph later
}

TEST(Containers, ActivationHidesTheSparePlugWhenOptionalPlugsAreHidden)
{
    for (bool hide : {false, true})
    {
        SCOPED_TRACE(hide);
        ProjectWriter w(kCurrent);
        w.beginContainer(1, 1);
        w.beginPlug("CPlugIO4");
        PinRecord spare;
        spare.name = L"Spare";
        // This flag is what marks the plug as the spare one that activation may hide.
        spare.flags = IO_CONTAINER_PLUG;
        w.pin(spare);
        w.wireCount(0);
        w.ioTail(0, 5);
        w.null(); // no pair
        w.containerHead(L"K");
        w.null();
        ContainerRecord r;
        r.hideOptionalPlugs = hide;
        w.containerTail(r);
        LoadedDocumentObjects doc = LoadRoot(w.bytes(), kCurrent);
        CContainer* k = doc.root();
        k->Activate(true);
        // The spare plug is hidden, not removed, so the count is 1 either way.
        ASSERT_EQ(k->getPlugCount(), 1);
        EXPECT_EQ(k->getPlug(0)->isHidden(), hide);
    }
}
