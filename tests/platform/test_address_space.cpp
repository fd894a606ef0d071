// Address space and page backing: what a buffer holds survives having its
// pages brought in ahead of use.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qx_vst/platform/memory/address_space.h"

using namespace qx::platform;

TEST(AddressSpace, PrefaultingKeepsWhatABlockHolds)
{
    // A heap block with ragged ends (its first and last pages partly outside
    // it), a block of whole zero pages, and sizes below one page.
    std::vector<uint32_t> heap(300000);
    for (size_t i = 0; i < heap.size(); ++i)
        heap[i] = (uint32_t)(i * 2654435761u);
    PrefaultPages(heap.data() + 3, (heap.size() - 5) * sizeof(uint32_t));
    for (size_t i = 0; i < heap.size(); ++i)
        ASSERT_EQ(heap[i], (uint32_t)(i * 2654435761u)) << i;

    ZeroPages zero(1 << 20);
    ASSERT_NE(zero.data(), nullptr);
    auto* z = static_cast<uint8_t*>(zero.data());
    PrefaultPages(z, 1 << 20);
    for (size_t i = 0; i < (1 << 20); ++i)
        ASSERT_EQ(z[i], 0) << i;
    z[(1 << 20) - 1] = 7; // writable after it
    EXPECT_EQ(z[(1 << 20) - 1], 7);

    uint8_t small[100] = {1, 2, 3};
    PrefaultPages(small + 1, 50);
    PrefaultPages(small, 0);
    EXPECT_EQ(small[0], 1);
    EXPECT_EQ(small[2], 3);
}
