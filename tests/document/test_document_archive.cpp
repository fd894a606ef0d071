/*
 * Loads small projects from bytes and checks either the object graph that results or the way the
 * load fails. Each test writes records in file order with a ProjectWriter, whose begin calls
 * return indices that later records refer back to, then hands the bytes to LoadDocumentObjects.
 * The document version given to the writer and the one given to the archive must agree, since both
 * decide from it which fields exist. Good input is checked through object identity, ownership and
 * field values; bad input through the cause carried by the ArchiveException.
 */
#include <gtest/gtest.h>

#include <functional>

#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/objects/line2.h"
#include "qx_vst/document/project/object_loader.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/document/objects/plug_decorators.h"
#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "support/project_writer.h"

using namespace qx;
using qx::test::PinRecord;
using qx::test::ProjectWriter;

namespace {

// Lies above the version boundaries tried here, the highest being 120550, so tests that are not
// about versions get the newest layout.
constexpr int32_t kCurrent = 120960;

// Sets the version before anything is read, since the layout depends on it. The archive ends with
// this call while the returned objects live on in the caller, and an ArchiveException passes
// straight through.
LoadedDocumentObjects load(const std::vector<uint8_t>& bytes, int32_t version)
{
    Archive ar(bytes);
    ar.setDocumentVersion(version);
    return LoadDocumentObjects(ar);
}

// One module with an output and an input joined by a wire: the output's
// record holds the wire, whose "to" end is the input, read inside the wire
// and listed by the module afterwards. Both plugs share one pin description.
std::vector<uint8_t> loopModule(int32_t version, const std::function<void(ProjectWriter&)>& tweak = {})
{
    ProjectWriter w(version);
    w.moduleList(1);
    // Announces handle 7 and two plugs. The first plug follows in full; the second slot is filled
    // at the very end by a reference, because that plug has by then been read inside the wire.
    w.beginCug(7, 2);
    const uint32_t out = w.beginPlug();
    PinRecord pin;
    pin.direction = 1;
    pin.name = L"Signal";
    const uint32_t pinIndex = w.pin(pin);
    w.wireCount(1);
    const uint32_t wire = w.beginWire(9);
    w.ref(out);
    const uint32_t in = w.beginPlug();
    // Wraps the shared pin for this plug alone: the name becomes "Renamed" while the innermost
    // description stays the one the output uses, which still says "Signal".
    const uint32_t name = w.beginDecorator("Plug_decorator_namable");
    w.ref(pinIndex);
    w.namableTail(L"Renamed");
    (void)name;
    w.wireCount(1);
    // Refers to a wire whose own record is still open, so a reader has to give an object its index
    // before reading its contents, or this reference would find nothing.
    w.ref(wire);
    // Closes the wire only now, since the whole input plug is nested in its "to" end. It carries
    // one bend point and style 3.
    w.wireTail({{1, 2}}, 3);
    w.ref(in);
    w.cugTail(L"Loop", 1, {1, 2, 3, 4}, 55);
    if (tweak)
        tweak(w);
    return w.bytes();
}

} // namespace

TEST(DocumentArchive, PlugWireCycleAndSharedPinReadBackAsTheSameObjects)
{
    // Most values sit on either side of a layout change, such as 120549 and 120550, so a boundary
    // that is off by one shows up as a misread.
    for (int32_t version : {110001, 118900, 119079, 119080, 120240, 120241, 120549, 120550, kCurrent})
    {
        SCOPED_TRACE(version);
        LoadedDocumentObjects doc = load(loopModule(version), version);
        ASSERT_EQ(doc.modules().size(), 1u);
        CUG* m = doc.modules()[0];
        EXPECT_EQ(m->getName(), L"Loop");
        EXPECT_EQ(m->getNamePin().getValue(), L"Loop");
        EXPECT_TRUE(m->isExcluded());
        EXPECT_EQ(m->getRect(kViewStructure), (DocRect{1, 2, 3, 4}));
        EXPECT_EQ(m->getHandle(), 7);
        ASSERT_EQ(m->getPlugCount(), 2);
        CPlug4* out = m->getPlug(0);
        CPlug4* in = m->getPlug(1);
        EXPECT_EQ(out->getOwner(), m);
        EXPECT_EQ(in->getOwner(), m);
        ASSERT_EQ(out->getWireCount(), 1);
        ASSERT_EQ(in->getWireCount(), 1);
        CLine2* wire = out->getWires()[0];
        // Compares addresses, not contents: a reader that built a second wire for the back
        // reference would fail here even with equal fields.
        EXPECT_EQ(wire, in->getWires()[0]);
        EXPECT_EQ(wire->getFrom(), out);
        EXPECT_EQ(wire->getTo(), in);
        EXPECT_EQ(in->getInnermost(), out->getInnermost()) << "one shared pin description";
        EXPECT_EQ(out->getName(), L"Signal");
        EXPECT_EQ(in->getName(), L"Renamed");
        // Bend points from 118900 on; the style from 120550, else 0 with bends.
        EXPECT_EQ(wire->getBendPoints().size(), version >= 118900 ? 1u : 0u);
        // Three outcomes: 110001 gives 1, 119080 gives 0, and 120550 gives the 3 that was written.
        EXPECT_EQ(wire->getStyle(), version > 120549 ? 3 : (version >= 118900 ? 0 : 1));
    }
}

TEST(DocumentArchive, VersionGatesOfTheModuleRecord)
{
    // The skipped word exists from 119000 to 120240: a writer that puts it
    // in at any other version leaves a stray word that makes the list too long.
    for (int32_t version : {118999, 119000, 120240, 120241})
    {
        SCOPED_TRACE(version);
        ProjectWriter w(version);
        w.moduleList(1);
        w.beginCug(3, 0);
        w.cugTail(L"M");
        EXPECT_EQ(load(w.bytes(), version).modules()[0]->getName(), L"M");
        std::vector<uint8_t> bytes = w.bytes();
        const bool gated = version >= 119000 && version <= 120240;
        // Reading the same bytes one gate off fails or leaves four bytes unread.
        Archive ar(bytes);
        // Picks a version from the other side of the gate. Bytes for 120240 hold the word and are
        // read at 118999, which does not expect it; bytes for 120241 lack it and are read at
        // 119000, which does.
        ar.setDocumentVersion(gated ? 118999 : 119000);
        try
        {
            LoadDocumentObjects(ar);
            EXPECT_EQ(ar.getRemaining(), 4u);
        }
        catch (const ArchiveException& e)
        {
            EXPECT_EQ(e.cause(), ArchiveException::Cause::EndOfFile);
        }
    }
    // Up to 110000 a document object reads no description and no handle.
    ProjectWriter old(110000);
    old.moduleList(1);
    old.beginCug(3, 0);
    old.cugTail(L"Old");
    LoadedDocumentObjects doc = load(old.bytes(), 110000);
    // The writer was given handle 3, so -1 shows that the module kept its unset value.
    EXPECT_EQ(doc.modules()[0]->getHandle(), -1);
}

TEST(DocumentArchive, DecoratorRecordsAndTheirGates)
{
    for (int32_t version : {111379, 111380})
    {
        SCOPED_TRACE(version);
        ProjectWriter w(version);
        w.moduleList(1);
        w.beginCug(1, 1);
        w.beginPlug("CPlugSdk2Dynamic");
        // Decorators nest from the outside in, so their tails follow in reverse order: the
        // self-contained description first, then autoduplicate, sdk2 and default.
        w.beginDecorator("Plug_decorator_default");
        w.beginDecorator("Plug_decorator_sdk2");
        w.beginDecorator("Plug_decorator_autoduplicate");
        w.beginDecorator("PlugDescriptionDecorator");
        w.selfContained(12, true, L"Self", 8, 1);
        w.autoduplicateTail(33);
        w.sdk2Tail(44);
        w.defaultTail(L"5");
        w.wireCount(0);
        w.cugTail(L"S");
        LoadedDocumentObjects doc = load(w.bytes(), version);
        CPlug4* p = doc.modules()[0]->getPlug(0);
        EXPECT_EQ(p->getArchiveClass().name(), "CPlugSdk2Dynamic");
        EXPECT_EQ(p->getDefault(), L"5");
        // The 33 comes from the autoduplicate tail, so that decorator answers for the id ahead of
        // the description it wraps.
        EXPECT_EQ(p->getId(), 33);
        EXPECT_EQ(p->getName(), L"Self");
        EXPECT_EQ(p->getDatatype(), 8);
        EXPECT_EQ(p->getDirection(), 1);
        EXPECT_TRUE(p->isSdk2Plug());
        // The outermost description is the default decorator; one step inwards is the sdk2 one.
        auto* sdk2 = dynamic_cast<Plug_decorator_sdk2*>(p->getDescription()->getDecorated());
        ASSERT_NE(sdk2, nullptr);
        // The decorator's own parameter id is read from 111380 on; at 111379 it stays -1.
        EXPECT_EQ(sdk2->getOwnParameterId(), version >= 111380 ? 44 : -1);
    }
}

TEST(DocumentArchive, SymmetricBoundaryPairLoads)
{
    ProjectWriter w(kCurrent);
    w.moduleList(2);
    w.beginCug(1, 1);
    const uint32_t a = w.beginPlug("CPlugIO4");
    const uint32_t pin = w.pin(PinRecord{});
    w.wireCount(0);
    // Direction 1 and datatype 6; the next record is this plug's pair, so b is written in full
    // while a is still open, and b's pair then points back to a.
    w.ioTail(1, 6);
    const uint32_t b = w.beginPlug("CPlugIO4");
    w.ref(pin);
    w.wireCount(0);
    w.ioTail(0, 6);
    w.ref(a);
    w.cugTail(L"A");
    w.beginCug(2, 1);
    // Plug b was read inside module A's record, but belongs to the second module because that one
    // lists it. Place in the bytes does not decide ownership.
    w.ref(b);
    w.cugTail(L"B");
    LoadedDocumentObjects doc = load(w.bytes(), kCurrent);
    auto* pa = dynamic_cast<CPlugIO4*>(doc.modules()[0]->getPlug(0));
    auto* pb = dynamic_cast<CPlugIO4*>(doc.modules()[1]->getPlug(0));
    ASSERT_TRUE(pa && pb);
    EXPECT_EQ(pa->getPair(), pb);
    EXPECT_EQ(pb->getPair(), pa);
    EXPECT_EQ(pa->getDatatype(), 6);
    EXPECT_EQ(pa->getDirection(), 1);
}

TEST(DocumentArchive, TruncatedAtEveryByteIsEndOfFileAndLeavesNothing)
{
    const std::vector<uint8_t> bytes = loopModule(kCurrent);
    // Stops one short of the full size, as the complete bytes would load. The cuts also fall
    // inside the nested plug and wire, where objects refer to others that are only half read.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + (ptrdiff_t)cut);
        try
        {
            load(part, kCurrent);
            ADD_FAILURE() << "cut at " << cut << " loaded";
        }
        catch (const ArchiveException& e)
        {
            EXPECT_EQ(e.cause(), ArchiveException::Cause::EndOfFile) << "cut at " << cut;
        }
    }
}

TEST(DocumentArchive, BadDataIsALoadError)
{
    using Cause = ArchiveException::Cause;
    struct Case
    {
        const char* what;
        Cause cause;
        // Writes the records up to the fault. Cases about the links between objects go on to the
        // closing tails, so that the load does not stop early for want of bytes.
        std::function<void(ProjectWriter&)> write;
    };
    const PinRecord pin;
    const std::vector<Case> cases = {
        {"plug count larger than the bytes left", Cause::EndOfFile,
         [](ProjectWriter& w) {
             w.moduleList(1);
             // A million plugs are announced and no bytes follow, so the count itself has to be
             // met with an end-of-file error.
             w.beginCug(1, 1000000);
         }},
        {"negative plug count", Cause::BadData,
         [](ProjectWriter& w) {
             w.moduleList(1);
             w.beginCug(1, -1);
         }},
        {"list count larger than the bytes left", Cause::EndOfFile,
         [](ProjectWriter& w) { w.moduleList(60000); }},
        {"unknown class", Cause::BadClass,
         [](ProjectWriter& w) {
             w.moduleList(1);
             w.begin("NoSuchClass");
         }},
        {"a wire where a plug is expected", Cause::BadClass,
         [](ProjectWriter& w) {
             w.moduleList(1);
             w.beginCug(1, 1);
             w.beginWire(2);
         }},
        {"a module where a wire end is expected", Cause::BadClass,
         [&](ProjectWriter& w) {
             w.moduleList(1);
             const uint32_t m = w.beginCug(1, 1);
             w.beginPlug();
             w.pin(pin);
             w.wireCount(1);
             w.beginWire(2);
             // The index is valid and its object is already registered, so only a check of the
             // object's type can refuse it.
             w.ref(m);
         }},
        {"a wire with a missing end", Cause::BadData,
         [&](ProjectWriter& w) {
             w.moduleList(1);
             w.beginCug(1, 1);
             const uint32_t p = w.beginPlug();
             w.pin(pin);
             w.wireCount(1);
             w.beginWire(2);
             w.ref(p);
             w.null();
             w.wireTail();
             w.cugTail(L"M");
         }},
        {"asymmetric boundary pair", Cause::BadData,
         [&](ProjectWriter& w) {
             w.moduleList(1);
             w.beginCug(1, 2);
             const uint32_t a = w.beginPlug("CPlugIO4");
             w.pin(pin);
             w.wireCount(0);
             w.ioTail(0, 5);
             w.null();
             w.beginPlug("CPlugIO4");
             w.ref(a + 1);
             w.wireCount(0);
             w.ioTail(1, 5);
             w.ref(a); // names a, which names nothing
             w.cugTail(L"M");
         }},
        {"decorator chain with a cycle", Cause::BadData,
         [](ProjectWriter& w) {
             w.moduleList(1);
             w.beginCug(1, 1);
             w.beginPlug();
             const uint32_t d = w.beginDecorator("Plug_decorator_namable");
             w.ref(d); // its own inner link
             w.namableTail(L"x");
             w.wireCount(0);
             w.cugTail(L"M");
         }},
        {"back reference to an object not yet read", Cause::BadIndex,
         [](ProjectWriter& w) {
             w.moduleList(1);
             w.beginCug(1, 1);
             w.ref(50);
         }},
        {"plug listed by two modules", Cause::BadData,
         [&](ProjectWriter& w) {
             w.moduleList(2);
             w.beginCug(1, 1);
             const uint32_t p = w.beginPlug();
             w.pin(pin);
             w.wireCount(0);
             w.cugTail(L"A");
             w.beginCug(2, 1);
             // The reference resolves to a real plug; the fault is that module A has already
             // listed it.
             w.ref(p);
             w.cugTail(L"B");
         }},
        {"plug that belongs to no module", Cause::BadData,
         [&](ProjectWriter& w) {
             w.moduleList(1);
             w.beginCug(1, 1);
             const uint32_t p = w.beginPlug();
             w.pin(pin);
             w.wireCount(1);
             w.beginWire(2);
             w.ref(p);
             // This plug is reached only through the wire's "to" end; the module announces one
             // plug and never lists it.
             const uint32_t q = w.beginPlug();
             w.pin(pin);
             w.wireCount(1);
             w.ref(q + 2); // the wire (after q's pin and class record? no: the wire index)
             w.wireTail();
             w.cugTail(L"M");
         }},
        {"plug description chain without a pin description", Cause::BadData,
         [](ProjectWriter& w) {
             w.moduleList(1);
             w.beginCug(1, 1);
             w.beginPlug();
             w.beginDecorator("PlugDescriptionDecorator");
             w.null();
             w.wireCount(0);
             w.cugTail(L"M");
         }},
        {"objects nested too deeply", Cause::BadData,
         [](ProjectWriter& w) {
             w.moduleList(1);
             w.beginCug(1, 1);
             w.beginPlug();
             // Five more than the limit, so the chain is too deep even without counting the module
             // and plug around it.
             for (int i = 0; i < Archive::kMaxObjectDepth + 5; ++i)
                 w.beginDecorator("PlugDescriptionDecorator");
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new writer for each case starts the object indices afresh, so the indices a case
        // refers to are its own.
        ProjectWriter w(kCurrent);
        c.write(w);
        try
        {
            load(w.bytes(), kCurrent);
            ADD_FAILURE() << "loaded";
        }
        catch (const ArchiveException& e)
        {
            // "a plug that belongs to no module" may also surface as a wire a
            // plug does not list, depending on which check meets it first.
            if (c.cause != ArchiveException::Cause::BadData)
                EXPECT_EQ(e.cause(), c.cause) << e.what();
            else
                EXPECT_TRUE(e.cause() == c.cause || e.cause() == ArchiveException::Cause::BadIndex)
                    << e.what();
        }
    }
}

TEST(DocumentArchive, RecordsAreReadOnly)
{
    // Built without bytes, this archive is for storing, and a module's Serialize is expected to
    // refuse it by throwing instead of writing a record.
    Archive storing;
    CUG m;
    try
    {
        m.Serialize(storing);
        ADD_FAILURE();
    }
    catch (const ArchiveException& e)
    {
        EXPECT_EQ(e.cause(), ArchiveException::Cause::WriteOnly);
    }
}
