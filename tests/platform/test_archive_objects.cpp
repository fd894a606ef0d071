// Objects by class tag: new classes by name, classes and objects seen before,
// the 32-bit escapes, cycles, and refused tags.
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/archive/archive_object.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace qx;

namespace {

// These tests send small object graphs through the archive and check the tags written, the
// identity of the objects read back, and what happens to partly loaded objects when reading fails.
// Each test class supplies a static class record with a name, a schema and a factory, and loading
// uses the stored name to find the factory before the object's Serialize reads its body. Classes
// and objects share one running index within an archive, starting at 1, and later references use
// that index. A global counter of live nodes and lists exposes leaks, so tests must free what they
// load before the counter is checked.
ArchiveException::Cause CauseOf(auto&& fn)
{
    try
    {
        fn();
    }
    catch (const ArchiveException& e)
    {
        return e.cause();
    }
    // The recorded failure is what reveals a missing exception here, since several tests expect
    // the very value returned below.
    ADD_FAILURE() << "no ArchiveException";
    return ArchiveException::Cause::EndOfFile;
}

// Raised and lowered by the constructors and destructors of TestNode and TestList; TestVersioned
// does not take part.
int gLive = 0;

// A value and a reference it does not own (so graphs may share and loop).
struct TestNode : ArchiveObject
{
    static const ArchiveClass kClass;
    TestNode() { ++gLive; }
    ~TestNode() override { --gLive; }
    // Both branches must handle value before next, because the stream has no field names and the
    // expected bytes below depend on that order.
    void Serialize(Archive& ar) override
    {
        if (ar.IsStoring())
        {
            ar << value;
            ar.WriteObject(next);
        }
        else
        {
            ar >> value;
            next = ar.ReadObjectAs<TestNode>();
        }
    }
    const ArchiveClass& getArchiveClass() const override { return kClass; }
    int32_t value = 0;
    TestNode* next = nullptr;
};
const ArchiveClass TestNode::kClass("TestNode", 1, []() -> ArchiveObject* { return new TestNode; });

// Owns its items.
struct TestList : ArchiveObject
{
    static const ArchiveClass kClass;
    TestList() { ++gLive; }
    // Deletes each entry once per occurrence, so a list that holds the same pointer twice must
    // drop the repeat before it is destroyed.
    ~TestList() override
    {
        for (ArchiveObject* o : items)
            delete o;
        --gLive;
    }
    void Serialize(Archive& ar) override
    {
        if (ar.IsStoring())
        {
            ar.WriteCount((uint32_t)items.size());
            for (ArchiveObject* o : items)
                ar.WriteObject(o);
        }
        else
        {
            // An object tag takes at least two bytes, so a count larger than half the remaining
            // data is refused before the loop starts.
            uint32_t n = ar.ReadCount(2);
            for (uint32_t i = 0; i < n; ++i)
                items.push_back(ar.ReadObject());
        }
    }
    const ArchiveClass& getArchiveClass() const override { return kClass; }
    std::vector<ArchiveObject*> items;
};
const ArchiveClass TestList::kClass("TestList", 1, []() -> ArchiveObject* { return new TestList; });

struct TestVersioned : ArchiveObject
{
    static const ArchiveClass kClass;
    void Serialize(Archive& ar) override
    {
        // Stores no body of its own; loading just notes the schema found in the stream, which may
        // differ from the one in the class record.
        if (ar.IsLoading())
            schemaSeen = ar.getObjectSchema();
    }
    const ArchiveClass& getArchiveClass() const override { return kClass; }
    uint16_t schemaSeen = 0;
};
const ArchiveClass TestVersioned::kClass("TestVersioned", ArchiveClass::kVersionableSchema | 3,
                                         []() -> ArchiveObject* { return new TestVersioned; });

std::vector<uint8_t> Bytes(std::initializer_list<int> b) { return {b.begin(), b.end()}; }

} // namespace

TEST(ArchiveObjects, TagsOfNewClassSeenClassAndSeenObject)
{
    TestNode a, b;
    a.value = 7;
    a.next = &b;
    b.value = 8;
    b.next = &a; // cycle back to a
    Archive out;
    out.WriteObject(&a);
    // Read as 16-bit values, 0xFFFF announces a new class, followed by its schema 1, the name
    // length 8 and the name. The class takes index 1, so a is 2 and b is 3. In 0x8001 the top bit
    // marks a class and the rest is its index; 0x0002 has no such bit and names object a. Loading
    // must give a its index before reading its body, or the reference from b could not be
    // resolved.
    const auto expected = Bytes({
        0xFF, 0xFF, 0x01, 0x00, 0x08, 0x00, 'T', 'e', 's', 't', 'N', 'o', 'd', 'e', // class 1
        0x07, 0x00, 0x00, 0x00,                                                     // a = object 2
        0x01, 0x80,                                                                 // class 1 again
        0x08, 0x00, 0x00, 0x00,                                                     // b = object 3
        0x02, 0x00,                                                                 // a again
    });
    EXPECT_EQ(out.getBytes(), expected);

    Archive in(out.getBytes());
    auto* ra = in.ReadObjectAs<TestNode>();
    ASSERT_NE(ra, nullptr);
    ASSERT_NE(ra->next, nullptr);
    EXPECT_EQ(ra->value, 7);
    EXPECT_EQ(ra->next->value, 8);
    EXPECT_EQ(ra->next->next, ra); // the cycle is restored, not a copy
    // Nodes do not own next, so both are deleted by hand, the second one first because it is
    // reached through ra.
    delete ra->next;
    delete ra;
}

TEST(ArchiveObjects, NullObjectIsTagZero)
{
    Archive out;
    out.WriteObject(nullptr);
    EXPECT_EQ(out.getBytes(), Bytes({0, 0}));
    Archive in(out.getBytes());
    EXPECT_EQ(in.ReadObject(), nullptr);
}

TEST(ArchiveObjects, IndicesFrom0x7FFFUseTheEscape)
{
    auto list = std::make_unique<TestList>();
    // The list class is 1, the list 2 and the node class 3, so item i gets index 4 + i and item
    // 0x7FFF gets 0x8003. A 16-bit tag cannot hold that: its top bit marks a class, and 0x7FFF is
    // the escape to a 32-bit index.
    for (int i = 0; i < 0x8005; ++i)
        list->items.push_back(new TestNode);
    // A second class first seen past index 0x7FFF, then referenced by tag.
    list->items.push_back(new TestVersioned);
    list->items.push_back(new TestVersioned);
    list->items.push_back(list->items[0x7FFF]); // object seen before, index above 0x7FFF
    TestNode* shared = static_cast<TestNode*>(list->items[0x7FFF]);
    shared->value = 42;

    Archive out;
    out.WriteObject(list.get());
    list->items.pop_back(); // the repeated pointer is not owned twice

    Archive in(out.getBytes());
    std::unique_ptr<TestList> back(in.ReadObjectAs<TestList>());
    ASSERT_EQ(back->items.size(), 0x8005u + 3);
    // Equal pointers show that the repeated item was resolved to the same object and not loaded as
    // a second one.
    EXPECT_EQ(back->items.back(), back->items[0x7FFF]);
    EXPECT_EQ(static_cast<TestNode*>(back->items[0x7FFF])->value, 42);
    EXPECT_NE(dynamic_cast<TestVersioned*>(back->items[0x8005]), nullptr);
    EXPECT_NE(dynamic_cast<TestVersioned*>(back->items[0x8006]), nullptr);
    EXPECT_EQ(in.getRemaining(), 0u);
    // The loaded list also holds the repeated pointer, and its destructor would otherwise delete
    // that node twice.
    back->items.pop_back();
}

TEST(ArchiveObjects, SchemaMustMatchUnlessTheClassIsVersionable)
{
    TestNode n;
    Archive out;
    out.WriteObject(&n);
    // A copy is taken so the stored schema can be altered; it starts at offset 2, right after the
    // new-class tag.
    auto bytes = out.getBytes();
    bytes[2] = 2; // stored schema 2, class reads schema 1
    Archive in(bytes);
    EXPECT_EQ(CauseOf([&] { in.ReadObject(); }), ArchiveException::Cause::BadSchema);

    TestVersioned v;
    Archive outV;
    outV.WriteObject(&v);
    auto bytesV = outV.getBytes();
    EXPECT_EQ(bytesV[2], 3); // the versionable bit is not stored
    bytesV[2] = 2;
    Archive inV(bytesV);
    std::unique_ptr<ArchiveObject> o(inV.ReadObject());
    // The class record says 3 and the stream says 2. Loading goes ahead and passes the stored
    // number to Serialize, so a versionable class can adapt to older data.
    EXPECT_EQ(static_cast<TestVersioned*>(o.get())->schemaSeen, 2);
}

TEST(ArchiveObjects, RefusedTags)
{
    using C = ArchiveException::Cause;
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        C cause;
    };
    // In the case of an object tag naming a class, a node is created and its value read before its
    // next pointer fails on index 1, which belongs to the class. That node must be freed by the
    // time the exception arrives, as the counter check at the end confirms.
    const Case cases[] = {
        {"unknown class", Bytes({0xFF, 0xFF, 1, 0, 3, 0, 'B', 'a', 'd'}), C::BadClass},
        {"class name cut short", Bytes({0xFF, 0xFF, 1, 0, 8, 0, 'T', 'e', 's'}), C::EndOfFile},
        {"object seen before that never was", Bytes({0x05, 0x00}), C::BadIndex},
        {"class seen before that never was", Bytes({0x01, 0x80}), C::BadIndex},
        {"escaped index far away", Bytes({0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F}), C::BadIndex},
        // class 1 then an object tag naming the class entry
        {"object tag naming a class",
         Bytes({0xFF, 0xFF, 1, 0, 8, 0, 'T', 'e', 's', 't', 'N', 'o', 'd', 'e', 1, 0, 0, 0, 0x01, 0x00}),
         C::BadIndex},
        {"tag cut short", Bytes({0xFF}), C::EndOfFile},
    };
    for (const Case& c : cases)
    {
        Archive in(c.bytes);
        EXPECT_EQ(CauseOf([&] { in.ReadObject(); }), c.cause) << c.what;
    }
    // Zero also relies on earlier tests in the same process having released their nodes and lists.
    EXPECT_EQ(gLive, 0);
}

TEST(ArchiveObjects, ObjectOfAnotherClassIsRefused)
{
    TestVersioned v;
    Archive out;
    out.WriteObject(&v);
    Archive in(out.getBytes());
    EXPECT_EQ(CauseOf([&] { in.ReadObjectAs<TestNode>(); }), ArchiveException::Cause::BadClass);
}

TEST(ArchiveObjects, ABodyCutShortLeavesNothingBehind)
{
    TestList list;
    for (int i = 0; i < 3; ++i)
    {
        list.items.push_back(new TestNode);
        static_cast<TestNode*>(list.items.back())->value = i;
    }
    Archive out;
    out.WriteObject(&list);
    // The source list and its three nodes are still alive, so the count is compared with this
    // baseline and not with zero.
    const int liveBefore = gLive;
    const auto& full = out.getBytes();
    // The full stream is 52 bytes and is left out because it loads. Cuts from 16 to 21 bytes fail
    // at the count, as three items need six more bytes. A cut at 44 leaves two finished nodes in
    // the list and no third, so the list and both nodes must be freed exactly once; a leak or a
    // double delete would shift the counter.
    for (size_t cut = 0; cut < full.size(); ++cut)
    {
        Archive in(full.data(), cut);
        EXPECT_EQ(CauseOf([&] { in.ReadObject(); }), ArchiveException::Cause::EndOfFile) << cut;
        EXPECT_EQ(gLive, liveBefore) << "objects leaked when cut at " << cut;
    }
}
