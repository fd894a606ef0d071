// Containers: their archive record at its version gates, the order of their
// children, the loader's checks on nested objects, and what a container
// answers about itself and its programs.
#include <gtest/gtest.h>

#include <functional>

#include "qx_vst/document/container.h"
#include "qx_vst/document/document_base.h"
#include "qx_vst/document/line2.h"
#include "qx_vst/document/object_loader.h"
#include "qx_vst/document/patch_manager.h"
#include "qx_vst/document/plug4.h"
#include "qx_vst/engine/engine_types.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/registry/module_info.h"
#include "qx_vst/registry/module_registry.h"
#include "support/project_writer.h"

using namespace qx;
using qx::test::ContainerRecord;
using qx::test::PinRecord;
using qx::test::ProjectWriter;

namespace {

constexpr int32_t kCurrent = 120960;

// A patch manager that can be stored: its record is one int32, the program.
class StoredPatchManager : public CPatchManager
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* Create() { return new StoredPatchManager(); }
    void Serialize(Archive& ar) override { ar >> program_; }
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
};
const ArchiveClass StoredPatchManager::kArchiveClass("TestStoredPatchManager", 1, &StoredPatchManager::Create);

struct Doc : CQuillexDocBase
{
    struct Sent
    {
        int32_t handle, id;
        std::vector<uint8_t> payload;
    };
    bool dsp = true;
    std::vector<Sent> sent;
    bool SendToDsp(int32_t handle, int32_t id, const void* p, int32_t size) override
    {
        if (!dsp)
            return false;
        const auto* b = static_cast<const uint8_t*>(p);
        sent.push_back({handle, id, std::vector<uint8_t>(b, b + size)});
        return true;
    }
};

LoadedDocumentObjects loadRoot(const std::vector<uint8_t>& bytes, int32_t version)
{
    Archive ar(bytes);
    ar.setDocumentVersion(version);
    return LoadRootContainer(ar);
}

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
    if (w.hasPatchManagerRef())
    {
        if (patchManager)
            patchManager(w);
        else
            w.null();
    }
    w.childCount(5);
    PinRecord outPin, inPin;
    outPin.direction = 1;
    w.beginCug(2, 1);
    const uint32_t aOut = w.beginPlug();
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
    w.ref(w1);
    w.ref(w2);
    w.containerTail(record);
    return w.bytes();
}

std::wstring childNames(const CContainer& k)
{
    std::wstring s;
    for (CDocOb* c : k.getChildren())
        s += (dynamic_cast<CLine2*>(c) ? L"W" : c->getName()) + L" ";
    return s;
}

Module_Info* registered(const wchar_t* id) { return ModuleRegistry::instance().getModuleInfo(id); }

} // namespace

TEST(Containers, RecordAtEveryVersionGate)
{
    ContainerRecord record;
    record.ownPanelRect = {1, 2, 3, 4};
    record.structureViewRect = {5, 6, 705, 606};
    record.panelScroll = {11, 12};
    record.structureScroll = {13, 14};
    record.skin = L"Blue";
    record.programNames = {L"One", L"T=w,o"};
    record.hideOptionalPlugs = true;
    record.groupPos = {7, 8};
    record.clientRect = {15, 16, 17, 18};
    for (int32_t v : {94810, 94811, 94950, 94951, 95269, 95270, 95320, 95321, 110000, 110001, 111340,
                      111341, 118799, 118800, kCurrent})
    {
        SCOPED_TRACE(v);
        LoadedDocumentObjects doc = loadRoot(threeChildren(v, record, true), v);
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
        EXPECT_EQ(root->getControlsGroupPos(), v >= 110001 ? DocPoint({7, 8}) : DocPoint({-99999, -99999}));
        const DocRect client = v >= 118800   ? DocRect{15, 16, 17, 18}
                               : v >= 110001 ? DocRect{0, 0, 482, 282}
                                             : DocRect{10, 10, 310, 210};
        EXPECT_EQ(root->getPanelClientRect(), client);
        // Before the patch manager existed, the names came with the container.
        CPatchManager* pm = root->getOwnPatchManager();
        ASSERT_EQ(pm != nullptr, v < 95270);
        if (pm)
        {
            EXPECT_EQ(pm->getContainer(), root);
            EXPECT_EQ(pm->getProgramName(0), L"One");
            EXPECT_EQ(pm->getProgramName(1), L"Two");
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
    w.childCount(3);
    w.beginCug(2, 0);
    w.cugTail(L"Only");
    w.null();
    ContainerRecord r;
    r.skin = L"After";
    w.containerTail(r);
    LoadedDocumentObjects early = loadRoot(w.bytes(), 95320);
    ASSERT_EQ(early.root()->getChildren().size(), 1u);
    EXPECT_EQ(early.root()->getSkinName(), L"After");

    // The same children one gate off do not load: the forms are not interchangeable.
    for (auto [written, read] : {std::pair{95320, 95321}, std::pair{95321, 95320}})
    {
        SCOPED_TRACE(written);
        EXPECT_THROW(loadRoot(threeChildren(written), read), ArchiveException);
    }
}

TEST(Containers, StoredPatchManagerBelongsToItsContainer)
{
    LoadedDocumentObjects doc = loadRoot(threeChildren(kCurrent, {}, false,
                                                       [](ProjectWriter& w) {
                                                           w.begin("TestStoredPatchManager");
                                                           w.archive() << (int32_t)5;
                                                       }),
                                         kCurrent);
    CPatchManager* pm = doc.root()->getOwnPatchManager();
    ASSERT_NE(pm, nullptr);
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
        {"a module in two containers", Cause::BadData,
         [&](ProjectWriter& w) {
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
             head(w, 1);
             w.beginPlug();
             w.pin(PinRecord{});
             w.wireCount(0);
             w.containerTail();
         }},
        {"a patch manager record that is not read yet", Cause::BadClass,
         [&](ProjectWriter& w) {
             w.beginContainer(1, 0);
             w.containerHead(L"K");
             w.begin("CPatchManager");
         }},
        {"a negative child count", Cause::BadData,
         [&](ProjectWriter& w) {
             w.beginContainer(1, 0);
             w.containerHead(L"K");
             w.null();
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
        const int32_t version = std::string(c.what) == "a negative child count" ? 95320 : kCurrent;
        ProjectWriter w(version);
        c.write(w);
        try
        {
            loadRoot(w.bytes(), version);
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
    w.pin(PinRecord{}); // a pin description where a child is expected
    w.beginCug(2, 0);
    w.cugTail(L"M");
    w.containerTail();
    LoadedDocumentObjects doc = loadRoot(w.bytes(), kCurrent);
    EXPECT_EQ(childNames(*doc.root()), L"M ");
}

TEST(Containers, TruncatedAtEveryByteIsALoadError)
{
    const std::vector<uint8_t> bytes = threeChildren(kCurrent);
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + (ptrdiff_t)cut);
        try
        {
            loadRoot(part, kCurrent);
            ADD_FAILURE() << "cut at " << cut << " loaded";
        }
        catch (const ArchiveException& e)
        {
            EXPECT_EQ(e.cause(), ArchiveException::Cause::EndOfFile) << "cut at " << cut;
        }
    }
}

TEST(Containers, LoadedTreeAttachesRegistersAndActivates)
{
    Doc doc;
    LoadedDocumentObjects loaded = loadRoot(threeChildren(kCurrent), kCurrent);
    CContainer* root = loaded.root();
    root->setDocument(&doc);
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
    EXPECT_EQ(doc.getRegistry().size(), 6u);
}
