// Messages through one queue on one thread: layout, ring, overflow, gather,
// commit visibility and receivers that misbehave.
#include <gtest/gtest.h>

#include <cstring>

#include "qx_vst/engine/values/engine_types.h"
#include "queue_test_helpers.h"
#include "support/counting_allocator.h"

namespace qx {
namespace {

using test::queue::Pattern;
using test::queue::Recorder;
using test::queue::SendMessage;

// Drains the queue the way the two threads would, alternating writer service
// and reader calls, until nothing moves any more.
void Pump(interThreadQue& q, interThreadQueUser& r, int rounds = 1000)
{
    // The limit lets a stalled queue end the loop quietly, so the tests check the number of
    // received messages themselves afterwards.
    for (int i = 0; i < rounds; ++i)
    {
        // Service comes first so that overflow bytes reach the ring before the reader drains it.
        q.ServiceWaitingClients();
        q.ProcessMessages(r);
        // Both conditions are needed because a drained queue can still be in overflow mode until a
        // service call ends it.
        if (q.isEmpty() && q.isRingMode())
        {
            q.ProcessMessages(r);
            return;
        }
    }
}

TEST(QueueMessages, LayoutIsHandleIdLengthPayload)
{
    interThreadQue q(256);
    SendMessage(q, -4, "ppc", {1, 2, 3});
    SendMessage(q, 77, "CCID", {});

    // Two 12-byte headers and 3 payload bytes make 27, so the second header starts at offset 15,
    // with no padding after the odd payload.
    uint8_t raw[27];
    ASSERT_EQ(q.getReadableBytes(), 27);
    q.Read(27, raw);
    int32_t w[3];
    std::memcpy(w, raw, 12);
    EXPECT_EQ(w[0], -4);
    EXPECT_EQ(w[1], FourCC("ppc"));
    // The first letter goes into the highest byte and a missing fourth leaves zero: 0x70, 0x70 and
    // 0x63 give 0x70706300.
    EXPECT_EQ((uint32_t)w[1], 0x70706300u);
    EXPECT_EQ(w[2], 3);
    EXPECT_EQ(raw[12], 1);
    EXPECT_EQ(raw[14], 3);
    // Offset 15 is not aligned for int32_t, so the words are copied out, not read through a cast
    // pointer.
    std::memcpy(w, raw + 15, 12);
    EXPECT_EQ(w[0], 77);
    EXPECT_EQ(w[1], FourCC("CCID"));
    EXPECT_EQ(w[2], 0);
}

TEST(QueueMessages, ManyMessagesWrapTheRingAndArriveInOrder)
{
    // A message takes at most 12 + 16 = 28 bytes, so a round of three needs at most 84 of the 99
    // usable and never overflows. The 180 headers alone are 2160 bytes, so the positions go round
    // the ring more than twenty times.
    interThreadQue q(100);
    Recorder r;
    int sent = 0;
    for (int round = 0; round < 60; ++round)
    {
        for (int k = 0; k < 3; ++k, ++sent)
            SendMessage(q, sent, "sdk", Pattern(sent, (sent * 5) % 17));
        q.ProcessMessages(r);
    }
    ASSERT_EQ((int)r.got.size(), sent);
    for (int i = 0; i < sent; ++i)
    {
        EXPECT_EQ(r.got[i].handle, i);
        EXPECT_EQ(r.got[i].id, FourCC("sdk"));
        EXPECT_EQ(r.got[i].payload, Pattern(i, (i * 5) % 17));
    }
    EXPECT_TRUE(q.isRingMode());
}

TEST(QueueMessages, EmptyRingTakesSizeMinusOneBytesThenOverflows)
{
    interThreadQue q(10000);
    std::vector<uint8_t> bytes(9999, 0x5A);
    q.Write(9999, bytes.data());
    EXPECT_TRUE(q.isRingMode());
    uint8_t one = 0x5A;
    q.Write(1, &one);
    EXPECT_FALSE(q.isRingMode());
    q.Commit();
    q.ServiceWaitingClients(); // publishes the ring; the overflow byte has no room yet
    EXPECT_FALSE(q.isRingMode());
    // The count covers both stores: 9999 bytes in the ring and one in the overflow.
    EXPECT_EQ(q.getReadableBytes(), 10000);

    std::vector<uint8_t> out(9999);
    q.Read(9999, out.data());
    EXPECT_FALSE(q.isRingMode()) << "only a service call leaves overflow mode";
    q.ServiceWaitingClients();
    EXPECT_TRUE(q.isRingMode());
    uint8_t last = 0;
    q.Read(1, &last);
    EXPECT_EQ(last, 0x5A);
    EXPECT_TRUE(q.isEmpty());
}

TEST(QueueMessages, MessageTooBigForFreeSpaceOverflowsAndKeepsOrder)
{
    // A 600-byte payload takes 612 bytes with its header, which leaves 387 of the 999 usable. The
    // third message needs only 22 and would fit there by size, but it would then overtake the
    // second.
    interThreadQue q(1000);
    Recorder r;
    SendMessage(q, 1, "ppc", Pattern(1, 600));
    SendMessage(q, 2, "ppc", Pattern(2, 600)); // does not fit behind the first
    EXPECT_FALSE(q.isRingMode());
    SendMessage(q, 3, "ppc", Pattern(3, 10)); // goes behind it, into the overflow

    // Without a service call the reader can finish only message 1; Pump then plays the writer's
    // part too.
    q.ProcessMessages(r);
    ASSERT_EQ(r.got.size(), 1u);
    Pump(q, r);
    ASSERT_EQ(r.got.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(r.got[i].handle, i + 1);
        EXPECT_EQ(r.got[i].payload, Pattern(i + 1, i == 2 ? 10 : 600));
    }
    EXPECT_TRUE(q.isRingMode());
}

TEST(QueueMessages, PayloadLargerThanTheRingIsGatheredWhole)
{
    interThreadQue q(10000);
    Recorder r;
    SendMessage(q, 5, "ppc", Pattern(0, 100));
    SendMessage(q, 6, "sdk", Pattern(6, 20000));
    SendMessage(q, 7, "ppc", Pattern(7, 30));
    // The messages take 112 + 20012 + 42 = 20166 bytes and the ring holds at most 9999 at a time,
    // so one round cannot be enough. The cap of 100 turns a stall into a failed assertion.
    int calls = 0;
    while (r.got.size() < 3 && calls < 100)
    {
        q.ServiceWaitingClients();
        q.ProcessMessages(r);
        ++calls;
    }
    ASSERT_EQ(r.got.size(), 3u);
    EXPECT_GT(calls, 1);
    EXPECT_EQ(r.got[1].handle, 6);
    EXPECT_EQ(r.got[1].payload, Pattern(6, 20000));
    EXPECT_EQ(r.got[2].payload, Pattern(7, 30));
    EXPECT_TRUE(q.isEmpty());
}

TEST(QueueMessages, NothingIsVisibleBeforeCommit)
{
    interThreadQue q(1000);
    Recorder r;
    // In the ring.
    SendMessage(q, 1, "ppc", Pattern(1, 50), false);
    // The test for empty looks at committed bytes only, so it holds although 62 bytes are already
    // written.
    EXPECT_TRUE(q.isEmpty());
    q.ProcessMessages(r);
    EXPECT_TRUE(r.got.empty());
    q.Commit();
    q.ProcessMessages(r);
    ASSERT_EQ(r.got.size(), 1u);

    // Spilling into the overflow: a service call must not publish it either.
    SendMessage(q, 2, "ppc", Pattern(2, 900));
    SendMessage(q, 3, "ppc", Pattern(3, 900), false);
    EXPECT_FALSE(q.isRingMode());
    // Message 2 is read in the first pass and frees the ring, so the service calls have room for
    // message 3 and must still hold it back.
    for (int i = 0; i < 10; ++i)
    {
        q.ProcessMessages(r);
        q.ServiceWaitingClients();
    }
    q.ProcessMessages(r);
    ASSERT_EQ(r.got.size(), 2u);
    EXPECT_EQ(r.got[1].handle, 2);
    q.Commit();
    Pump(q, r);
    ASSERT_EQ(r.got.size(), 3u);
    EXPECT_EQ(r.got[2].payload, Pattern(3, 900));
}

TEST(QueueMessages, HeaderAndPayloadCommittedPiecewiseStillArriveOnce)
{
    interThreadQue q(256);
    Recorder r;
    my_output_stream& direct = q; // every write commits
    const auto payload = Pattern(9, 40);
    // The reader runs with 4, 12 and 32 of the 52 bytes committed. It has to keep its place
    // between calls and deliver nothing until the last 20 arrive.
    direct << (int32_t)9;
    q.ProcessMessages(r);
    direct << FourCC("mbox") << (int32_t)40;
    q.ProcessMessages(r);
    direct.Write(payload.data(), 20);
    q.ProcessMessages(r);
    EXPECT_TRUE(r.got.empty());
    direct.Write(payload.data() + 20, 20);
    q.ProcessMessages(r);
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0].id, FourCC("mbox"));
    EXPECT_EQ(r.got[0].payload, payload);
}

// Whatever a receiver does with the payload, the next message starts right.
struct ReceiverCase
{
    const char* name;
    // Number of bytes the receiver asks for, whatever the payload holds; -1 stands for the whole
    // payload.
    int readLimit;
    bool accept;
    int length;
    // Set for receivers that can read too far; the flag is expected only where readLimit also
    // exceeds the length sent.
    bool overrun;
};

class QueueReceivers : public ::testing::TestWithParam<ReceiverCase>
{
};

// Each receiver meets a short payload and one of 15000 bytes. Message 2 is the probe: if message 1
// were consumed one byte short or long, its header would be misread.
TEST_P(QueueReceivers, ConsumeExactlyThePayload)
{
    const auto c = GetParam();
    for (int first : {c.length, 15000}) // in the ring, and gathered
    {
        interThreadQue q(10000);
        Recorder r;
        r.readLimit = c.readLimit;
        r.accept = c.accept;
        // Limits the odd behaviour to message 1, so that message 2 is read whole and can be
        // compared byte for byte.
        r.onlyFirst = true;
        SendMessage(q, 1, "sdk", Pattern(1, first));
        SendMessage(q, 2, "sdk", Pattern(2, 40));
        for (int i = 0; i < 20 && r.got.size() < 2; ++i)
        {
            q.ServiceWaitingClients();
            q.ProcessMessages(r);
        }
        ASSERT_EQ(r.got.size(), 2u) << c.name;
        const auto& a = r.got[0].payload;
        // A receiver asking for 100 bytes of a 64-byte payload gets 64 to compare with the pattern
        // and 36 that must be zero; one asking for 10 has only those 10 compared.
        const int real = std::min((int)a.size(), first);
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + real, Pattern(1, first).begin()));
        EXPECT_TRUE(std::all_of(a.begin() + real, a.end(), [](uint8_t b) { return b == 0; }))
            << c.name << ": read past the payload must not see the next message";
        // Asking for 100 overruns 64 bytes but not 15000, while 20000 overruns both.
        EXPECT_EQ(r.got[0].overrun, c.overrun && c.readLimit > first) << c.name;
        EXPECT_EQ(r.got[1].handle, 2) << c.name;
        EXPECT_EQ(r.got[1].payload, Pattern(2, 40)) << c.name;
        EXPECT_TRUE(q.isEmpty()) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QueueReceivers,
                         ::testing::Values(ReceiverCase{"whole", -1, true, 64, false},
                                           ReceiverCase{"short", 10, true, 64, false},
                                           ReceiverCase{"nothing", 0, true, 64, false},
                                           ReceiverCase{"refuses after reading some", 8, false, 64, false},
                                           ReceiverCase{"refuses", 0, false, 64, false},
                                           ReceiverCase{"reads past the end", 100, true, 64, true},
                                           ReceiverCase{"reads past the end, big", 20000, true, 64, true}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "reads past the end, big" becomes
                             // "reads_past_the_end__big".
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum((unsigned char)ch))
                                     ch = '_';
                             return n;
                         });

TEST(QueueMessages, BoundedPayloadStopsTextAndBlobCountsFromOverreaching)
{
    interThreadQue q(256);
    my_msg_que_output_stream s(q, 3, "sdk");
    // Handle and id are already in the stream, so the first value is the payload length: 8 bytes,
    // made of the count and one more integer.
    s << (int32_t)8 << (int32_t)0x7FFFFFF0 << (int32_t)5; // text count far beyond the payload
    s.Commit();

    struct Reader : interThreadQueUser
    {
        // Starts non-empty so that the check afterwards proves the failed read cleared it.
        std::wstring text = L"x";
        bool overrun = false;
        int left = -1;
        bool OnQueMessage(int32_t, int32_t, my_input_stream& p) override
        {
            p >> text;
            auto& in = static_cast<my_msg_que_input_stream&>(p);
            overrun = in.overrun();
            left = in.bytesRemaining();
            return true;
        }
    } r;
    // Counting starts after the message is written, so a buffer sized from the false count would
    // show up here.
    test::AllocationCounter counter;
    q.ProcessMessages(r);
    EXPECT_EQ(counter.count(), 0);
    EXPECT_TRUE(r.text.empty());
    EXPECT_TRUE(r.overrun);
    // Only the 4-byte count was consumed. The queue skips the other 4 bytes itself, which is why
    // it ends up empty.
    EXPECT_EQ(r.left, 4);
    EXPECT_TRUE(q.isEmpty());
}

TEST(QueueMessages, CorruptLengthsNeitherCrashNorStallTheQueue)
{
    interThreadQue q(1000);
    Recorder r;
    my_msg_que_output_stream bad(q, 1, "ppc");
    // A negative length is treated as having no payload: the message is dropped and the next
    // header is read right behind it.
    bad << (int32_t)-5;
    bad.Commit();
    SendMessage(q, 2, "ppc", Pattern(2, 12));
    q.ProcessMessages(r);
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0].handle, 2);
    EXPECT_EQ(r.got[0].payload, Pattern(2, 12));

    // An absurd length is skipped as its bytes come, never gathered.
    my_msg_que_output_stream huge(q, 3, "ppc");
    huge << (int32_t)0x7FFFFFFF;
    huge.Commit();
    // These 312 bytes fall within the announced 2147483647, so they are discarded as payload and
    // message 4 does not arrive.
    SendMessage(q, 4, "ppc", Pattern(4, 300));
    q.ProcessMessages(r);
    EXPECT_EQ(r.got.size(), 1u);
    EXPECT_TRUE(q.isEmpty());
}

TEST(QueueMessages, SteadyStateAllocatesNothing)
{
    interThreadQue q(1000);
    struct Sum : interThreadQueUser
    {
        long bytes = 0;
        int count = 0;
        bool OnQueMessage(int32_t, int32_t, my_input_stream& p) override
        {
            // A stack buffer read in pieces keeps the receiver itself from allocating.
            uint8_t buf[64];
            auto& in = static_cast<my_msg_que_input_stream&>(p);
            while (in.bytesRemaining() > 0)
            {
                const int n = std::min(in.bytesRemaining(), 64);
                in.Read(buf, n);
                bytes += n;
            }
            ++count;
            return true;
        }
    } r;
    uint8_t payload[700] = {};
    // Warm up once through the overflow and the gather so their blocks exist.
    for (int len : {700, 700, 3000})
    {
        std::vector<uint8_t> p(len);
        SendMessage(q, 1, "ppc", p);
    }
    Pump(q, r);
    ASSERT_EQ(r.count, 3);

    // The warm-up put 712 + 712 + 3012 = 4436 bytes through at once. A later batch of five holds
    // at most two long messages, 2 * 700 + 3 * 199 + 60 = 2057 bytes.
    test::AllocationCounter counter;
    for (int i = 0; i < 200; ++i)
    {
        my_msg_que_output_stream s(q, i, "ppc");
        // Messages 1 to 5 carry 37, 74, 700, 148 and 185 bytes, 1204 with headers, so the batch
        // spills past the 999 usable.
        const int32_t len = i % 3 == 0 ? 700 : (i * 37) % 200;
        s << len;
        s.Write(payload, len);
        s.Commit();
        if (i % 5 == 0)
            Pump(q, r);
    }
    Pump(q, r);
    EXPECT_EQ(counter.count(), 0);
    EXPECT_EQ(r.count, 203);
}

TEST(QueueMessages, ResetEmptiesEverything)
{
    interThreadQue q(500);
    Recorder r;
    // The first message takes 412 of 499 usable bytes, so the second spills and Reset has both
    // stores to clear.
    SendMessage(q, 1, "ppc", Pattern(1, 400));
    SendMessage(q, 2, "ppc", Pattern(2, 400));
    EXPECT_FALSE(q.isRingMode());
    q.Reset();
    EXPECT_TRUE(q.isRingMode());
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(q.getReadableBytes(), 0);
    SendMessage(q, 3, "ppc", Pattern(3, 10));
    q.ProcessMessages(r);
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0].handle, 3);
}

} // namespace
} // namespace qx
