// The byte ring and the block store under the queue.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "qx_vst/engine/queue/linked_block_que.h"
#include "qx_vst/engine/queue/lock_free_fifo.h"

namespace qx {
namespace {

// Checks the two byte stores on one thread, without any message format. The fixed-size ring shows
// written bytes to its reader only after Commit, while the block store makes them readable at once
// and grows by adding blocks. The last test joins them by moving bytes from the store into
// whatever room the ring has. Patterned data is compared after each transfer, so lost, repeated or
// reordered bytes show up.
std::vector<uint8_t> Iota(int n, int start)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), (uint8_t)start);
    return v;
}

TEST(QueueRing, EmptyRingHoldsSizeMinusOneAndWrapsAround)
{
    lock_free_fifo ring(16);
    // Free space counts the slot that must stay unused, so the room for writing is one less
    // throughout these tests.
    EXPECT_EQ(ring.getFreeSpace(), 16);
    EXPECT_TRUE(ring.isEmpty());

    // Shift the positions so that later writes straddle the end.
    std::vector<uint8_t> sink(16);
    for (int round = 0; round < 40; ++round)
    {
        // Sizes run from 1 to 15 again and again, 295 bytes in 40 rounds, so the start keeps
        // shifting.
        const int n = 1 + round % 15;
        const auto data = Iota(n, round * 3);
        ASSERT_GE(ring.getFreeSpace() - 1, n);
        ring.Write(n, data.data());
        EXPECT_EQ(ring.getReadableBytes(), 0) << "visible before commit";
        ring.Commit();
        EXPECT_EQ(ring.getReadableBytes(), n);
        std::vector<uint8_t> out(n);
        ring.Read(n, out.data());
        EXPECT_EQ(out, data) << "round " << round;
        EXPECT_TRUE(ring.isEmpty());
    }
    // After 295 bytes the position is 295 mod 16 = 7 past the start, so filling the ring also
    // wraps.
    const auto full = Iota(15, 100);
    ring.Write(15, full.data());
    ring.Commit();
    EXPECT_EQ(ring.getFreeSpace() - 1, 0);
    EXPECT_EQ(ring.getReadableBytes(), 15);
}

TEST(QueueRing, NeverReadsPastCommittedNorWritesOverUnread)
{
    lock_free_fifo ring(16);
    const auto a = Iota(10, 1);
    ring.Write(10, a.data());
    ring.Commit();
    const auto b = Iota(4, 50);
    ring.Write(4, b.data()); // not committed

    // The 0xEE filling proves that the four bytes beyond the committed ten are really written as
    // zeros.
    std::vector<uint8_t> out(14, 0xEE);
    ring.Read(14, out.data());
    EXPECT_TRUE(std::equal(a.begin(), a.end(), out.begin()));
    EXPECT_EQ(out[10], 0);
    EXPECT_EQ(out[13], 0);

    // 15 bytes would overwrite the uncommitted ones still ahead of the reader.
    const auto c = Iota(15, 200);
    // The four pending bytes leave room for 11, so the last 4 of these 15 are dropped. The commit
    // then publishes both writes together.
    ring.Write(15, c.data());
    ring.Commit();
    EXPECT_EQ(ring.getReadableBytes(), 15);
    std::vector<uint8_t> rest(15);
    ring.Read(15, rest.data());
    EXPECT_TRUE(std::equal(b.begin(), b.end(), rest.begin()));
    EXPECT_TRUE(std::equal(c.begin(), c.begin() + 11, rest.begin() + 4));
}

TEST(QueueBlockStore, GrowsWhenWriterReachesReaderAndKeepsItsBlocks)
{
    MyLinkedBlockQue store;
    EXPECT_TRUE(store.isEmpty());
    EXPECT_EQ(store.getBlockCount(), 2);

    std::vector<uint8_t> data(5000);
    // Adding i >> 8 keeps the pattern from repeating every 256 bytes, so swapped blocks would be
    // noticed.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (uint8_t)(i * 13 + (i >> 8));
    store.Write(1000, data.data());
    store.Write(4000, data.data() + 1000);
    EXPECT_EQ(store.getReadableBytes(), 5000);
    EXPECT_GE(store.getBlockCount(), 5);

    std::vector<uint8_t> out(5000);
    store.Read(3, out.data());
    store.Read(2045, out.data() + 3);
    store.Read(2952, out.data() + 2048);
    EXPECT_EQ(out, data);
    EXPECT_TRUE(store.isEmpty());

    // Interleaved use keeps going through the same blocks.
    const int blocks = store.getBlockCount();
    // This passes 45000 bytes through with at most 900 unread, so drained blocks must be reused
    // for the count to stay the same.
    for (int i = 0; i < 50; ++i)
    {
        store.Write(900, data.data() + i);
        std::vector<uint8_t> piece(900);
        store.Read(900, piece.data());
        ASSERT_TRUE(std::equal(piece.begin(), piece.end(), data.begin() + i)) << i;
    }
    EXPECT_EQ(store.getBlockCount(), blocks);
}

TEST(QueueBlockStore, ReaderFinishingABlockBeforeTheWriterLeavesIt)
{
    MyLinkedBlockQue store;
    const auto a = Iota(1024, 0);
    store.Write(1024, a.data());
    std::vector<uint8_t> out(1024);
    store.Read(1024, out.data());
    // The reader has caught up at the very end of the written data; it must still find what is
    // written next.
    EXPECT_TRUE(store.isEmpty());
    const auto b = Iota(10, 77);
    store.Write(10, b.data());
    EXPECT_EQ(store.getReadableBytes(), 10);
    std::vector<uint8_t> got(10);
    store.Read(10, got.data());
    EXPECT_EQ(got, b);
}

TEST(QueueBlockStore, MoveToFillsRingRoomOnlyAndReadPastEndGivesZeros)
{
    MyLinkedBlockQue store;
    std::vector<uint8_t> data(3000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (uint8_t)(i * 7 + 1);
    store.Write(3000, data.data());

    lock_free_fifo ring(1000);
    EXPECT_EQ(store.MoveTo(ring), 999);
    ring.Commit();
    EXPECT_EQ(store.getReadableBytes(), 2001);
    std::vector<uint8_t> out(999);
    ring.Read(999, out.data());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));

    EXPECT_EQ(store.MoveTo(ring, 500), 500);
    ring.Commit();
    std::vector<uint8_t> more(500);
    ring.Read(500, more.data());
    EXPECT_TRUE(std::equal(more.begin(), more.end(), data.begin() + 999));

    // After 999 and 500 bytes moved out, 1501 of 3000 remain, so a read of 1600 ends in 99 zeros.
    std::vector<uint8_t> tail(1600, 0xEE);
    store.Read(1600, tail.data());
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 1501, data.begin() + 1499));
    EXPECT_EQ(tail[1501], 0);
    EXPECT_EQ(tail[1599], 0);
}

} // namespace
} // namespace qx
