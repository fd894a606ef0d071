// Blob values: reuse of the block, equality, and sources inside the blob itself.
#include <gtest/gtest.h>

#include "qx_vst/engine/values/mp_blob.h"

using namespace qx;

TEST(MpBlob, SameSizeKeepsTheBlockAndSizeChangesReplaceIt)
{
    const uint8_t four[4] = {1, 2, 3, 4}, other[4] = {9, 8, 7, 6};
    MpBlob b;
    EXPECT_EQ(b.getData(), nullptr);
    b.setValueRaw(4, four);
    const uint8_t* block = b.getData();
    b.setValueRaw(4, other);
    EXPECT_EQ(b.getData(), block);
    EXPECT_EQ(b.getData()[0], 9);

    b.setValueRaw(0, nullptr); // a zero-length block; equal to an empty blob
    EXPECT_EQ(b.getSize(), 0);
    EXPECT_TRUE(b == MpBlob());

    MpBlob empty, copy(empty);
    EXPECT_EQ(copy.getSize(), 0);
    EXPECT_EQ(copy.getData(), nullptr);
}

TEST(MpBlob, ComparesByteForByte)
{
    const uint8_t x[3] = {1, 2, 3}, y[3] = {1, 2, 4};
    MpBlob a, b, c;
    a.setValueRaw(3, x);
    b.setValueRaw(3, y);
    c = a;
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(a != c);
    EXPECT_NE(c.getData(), a.getData()); // deep copy
}

TEST(MpBlob, SourceInsideItselfIsSafe)
{
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    MpBlob b;
    b.setValueRaw(8, bytes);
    b.setValueRaw(4, b.getData() + 4); // shrink from its own tail
    ASSERT_EQ(b.getSize(), 4);
    EXPECT_EQ(b.getData()[0], 5);
    EXPECT_EQ(b.getData()[3], 8);
    b.setValueRaw(4, b.getData()); // itself, same size
    EXPECT_EQ(b.getData()[0], 5);
    b = b;
    EXPECT_EQ(b.getSize(), 4);
}
