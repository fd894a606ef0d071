// Named shared tables, the sinc kernel, and the document's handle registry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qx_vst/engine/graph/shared_lookup.h"
#include "qx_vst/engine/values/snowflake.h"
#include "support/test_modules.h"

using namespace qx;
using namespace qx::test;

// Checks tables that modules find by name and key, the sinc kernel kept as such a table, two rules
// for tiny floats, and the registry that gives objects unique handles. The first request for a
// name and key creates the table; later ones get the same pointer, either within one master or
// across masters. A caller also learns whether it is the first user, so a table is filled once and
// then only read. The registry works alike: the first object to claim a handle keeps it, and a
// later claimant is given a new one.
TEST(SharedTables, SharedAcrossMastersOrPerMasterByKey)
{
    Scene one(128), two(128);
    LookupTable *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr, *e = nullptr;
    one.master.CreateSharedLookup(L"T shared", &a, -1, 16, false, true, true);
    two.master.CreateSharedLookup(L"T shared", &b, -1, 16, false, true, true);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    // The last argument chooses the scope: false keeps one table per master, so the same name and
    // key give two tables.
    one.master.CreateSharedLookup(L"T own", &c, -1, 16, false, true, false);
    two.master.CreateSharedLookup(L"T own", &d, -1, 16, false, true, false);
    EXPECT_NE(c, d);
    // Name and master match table c, but the key is 48000 instead of -1, and that alone makes
    // another table.
    one.master.CreateSharedLookup(L"T own", &e, 48000, 16, false, true, false);
    EXPECT_NE(c, e);
    // The pointer starts as a non-null dummy, so the null found later must have been written by
    // the call.
    LookupTable* missing = reinterpret_cast<LookupTable*>(1);
    // With the create argument false a request only looks up, and an unknown name yields null.
    one.master.CreateSharedLookup(L"T never made", &missing, -1, 16, false, false, true);
    EXPECT_EQ(missing, nullptr);
    LookupTable* bad = reinterpret_cast<LookupTable*>(1);
    one.master.CreateSharedLookup(L"T bad size", &bad, -1, -5, true, true, true);
    EXPECT_EQ(bad, nullptr); // a failed allocation gives no table
}

TEST(SharedTables, TinyValuesAreStoredAsZero)
{
    LookupTable t(false);
    t.Allocate(4);
    ASSERT_EQ(t.getSize(), 4);
    // The limit is 1e-20 in magnitude, whatever the sign: 1e-25 and the float next to -1e-20
    // become 0, while -2e-20 is kept as it is.
    t.SetValue(0, 1e-25f);
    t.SetValue(1, -1e-20f); // the float nearest lies just below 1e-20 in magnitude
    t.SetValue(2, -2e-20f);
    t.SetValue(3, 0.25f);
    EXPECT_EQ(t.getValue(0), 0.0f);
    EXPECT_EQ(t.getValue(1), 0.0f);
    EXPECT_EQ(t.getValue(2), -2e-20f);
    EXPECT_EQ(t.getValue(3), 0.25f);
}

TEST(SharedTables, SincKernelIsNormalisedPerPhaseAndFilledOnce)
{
    Scene one(128), two(128);
    const float* k = getSincInterpolationTable(&one.master);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(getSincInterpolationTable(&two.master), k);
    // The kernel holds 33 phases of 8 coefficients, phase g starting at 8 * g. Each must sum to 1,
    // or a constant signal would change level with the phase.
    for (int g = 0; g < 33; ++g)
    {
        double sum = 0;
        for (int j = 0; j < 8; ++j)
            sum += k[8 * g + j];
        EXPECT_NEAR(sum, 1.0, 1e-6) << "phase " << g;
    }
    // Phase 0 is nearly a plain copy: coefficient 3 is about 1 and the others are smaller.
    for (int j = 0; j < 8; ++j)
    {
        if (j != 3)
        {
            EXPECT_LT(k[j], k[3]);
        }
    }
    EXPECT_NEAR(k[3], 1.0f, 1e-6);
    // Index 256 is 8 * 32, the first coefficient of the last phase.
    EXPECT_EQ(k[256], 0.0f);
}

TEST(SharedTables, TableRefReportsTheFirstUser)
{
    Scene scene(128);
    auto* r = scene.add<Recorder>(1);
    SharedTableRef first, second;
    EXPECT_TRUE(first.Create(r, L"Ref table", 44100));
    EXPECT_EQ(first.key, 44100);
    ASSERT_NE(first.table, nullptr);
    EXPECT_EQ(first.table->getSize(), 517);
    // Create returned true, so this user has the table to fill; marking it done comes before the
    // next user asks, who then gets false and the same table.
    first.table->setInitialised();
    EXPECT_FALSE(second.Create(r, L"Ref table", 44100));
    EXPECT_EQ(second.table, first.table);
}

namespace {
struct Obj : UniqueSnowflake
{
};
} // namespace

TEST(Snowflakes, RegistryKeepsHandlesUnique)
{
    SnowflakeRegistry reg(12345);
    Obj a, b, c, d;
    a.setHandle(10);
    b.setHandle(10);
    reg.Register(&a);
    reg.Register(&b);
    EXPECT_EQ(a.getHandle(), 10);
    EXPECT_NE(b.getHandle(), 10);
    // Registered second with a handle already taken, b is renumbered, while a keeps 10.
    EXPECT_GT(b.getHandle(), 0);
    EXPECT_EQ(reg.findObject(b.getHandle()), &b);
    reg.Register(&a); // already under its own handle
    EXPECT_EQ(a.getHandle(), 10);
    EXPECT_EQ(reg.size(), 2u);

    reg.RegisterNew(&c);
    EXPECT_GT(c.getHandle(), 0);
    // An object does not clash with its own entry; d clashes because its number belongs to c.
    EXPECT_FALSE(reg.isHandleClash(&c));
    d.setHandle(c.getHandle());
    EXPECT_TRUE(reg.isHandleClash(&d));

    reg.Unregister(&a);
    // Unregistering retires the handle to -2, which differs from the -1 of an object that never
    // had one.
    EXPECT_EQ(a.getHandle(), -2);
    EXPECT_EQ(reg.findObject(10), nullptr);
    Obj stray, none;
    stray.setHandle(0);
    reg.Unregister(&stray); // not registered: handle still retired
    EXPECT_EQ(stray.getHandle(), -2);
    reg.Unregister(&none);
    EXPECT_EQ(none.getHandle(), -1);
    // Unregistering an object never removes another object's entry.
    reg.Unregister(&d);
    // d carries c's number without being registered, so removal has to compare the object and not
    // just the number.
    EXPECT_EQ(reg.findObject(c.getHandle()), &c);
}

TEST(Snowflakes, NewHandlesFollowTheParkMillerSequence)
{
    SnowflakeRegistry reg(1);
    EXPECT_EQ(reg.NewHandle(), 48271);
    // Each step multiplies by 48271 modulo 2147483647. The square, 2330089441, exceeds the modulus
    // and leaves 182605794; products need 64 bits.
    EXPECT_EQ(reg.NewHandle(), (int32_t)((48271ull * 48271ull) % 2147483647ull));
    // A state of 0 would stay 0 under multiplication.
    SnowflakeRegistry zero(0); // a zero seed becomes 1
    EXPECT_EQ(zero.NewHandle(), 48271);
}

TEST(SharedTables, ModulesAllocateTablesByByteSize)
{
    Scene scene(128);
    auto* r = scene.add<Recorder>(1);
    void* entries = nullptr;
    bool first = false;
    ASSERT_EQ(r->AllocateSharedTable(L"Bytes table", &entries, 44100.0f, 10, first, true), 0);
    EXPECT_TRUE(first);
    ASSERT_NE(entries, nullptr);
    LookupTable* t = nullptr;
    r->CreateSharedLookup(L"Bytes table", &t, 44100, 3, false, true);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getSize(), 3); // (10 + 3) / 4 entries
    void* again = nullptr;
    // The second request succeeds as well, but reports that the table already has a user.
    EXPECT_EQ(r->AllocateSharedTable(L"Bytes table", &again, 44100.0f, 10, first, true), 0);
    EXPECT_FALSE(first);
    EXPECT_EQ(again, entries);
    // A failed request clears both outputs, so the earlier pointer in `again` does not survive.
    EXPECT_EQ(r->AllocateSharedTable(L"Bytes bad", &again, 1.0f, -8, first, true), -1);
    EXPECT_EQ(again, nullptr);
    EXPECT_FALSE(first);
    EXPECT_EQ(r->getSincInterpolationTable(), getSincInterpolationTable(&scene.master));
}

TEST(SharedTables, DenormalTestUsesTheDetectorMasks)
{
    // Builds a float from its exact bits, since these values are defined by their bit patterns.
    auto f = [](uint32_t b) {
        float x;
        std::memcpy(&x, &b, 4);
        return x;
    };
    EXPECT_TRUE(IsDenormalFloat(f(0x00000001u)));
    // The sign bit plays no part in the test.
    EXPECT_TRUE(IsDenormalFloat(f(0x800FFFFFu)));
    EXPECT_FALSE(IsDenormalFloat(f(0x00400000u))); // a denormal with bit 22 set
    EXPECT_FALSE(IsDenormalFloat(0.0f));
    EXPECT_FALSE(IsDenormalFloat(1.0f));
}
