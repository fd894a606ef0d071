// Waiting writers: admission by room, arrival order, once-only queuing.
#include <gtest/gtest.h>

#include <vector>

#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/queue/que_client.h"
#include "queue_test_helpers.h"

namespace qx {
namespace {

using test::queue::Pattern;
using test::queue::Recorder;
using test::queue::SendMessage;

class TestClient : public QueClient
{
public:
    TestClient(int32_t handle, int len, std::vector<int32_t>* served)
        : handle(handle), len(len), served(served)
    {
    }
    int queryQueMessageLength(int maxLength) override
    {
        lastMax = maxLength;
        return len;
    }
    void getQueMessage(my_output_stream& stream, int length) override
    {
        stream << handle << FourCC("ppc") << (int32_t)length;
        const auto p = Pattern(handle, length);
        stream.Write(p.data(), length);
        served->push_back(handle);
        if (requeueOn)
            requeueOn->AddWaitingClient(this, false);
    }

    int32_t handle;
    int len;
    int lastMax = -1;
    std::vector<int32_t>* served;
    interThreadQue* requeueOn = nullptr;
};

// A 10000-byte queue with exactly `free` bytes of free space (free - 1 of room).
void FillToFree(interThreadQue& q, int free)
{
    SendMessage(q, 999, "ppc", std::vector<uint8_t>(10000 - free - 12));
}

struct AdmissionCase
{
    int payload;
    bool served;
};

class QueueAdmission : public ::testing::TestWithParam<AdmissionCase>
{
};

TEST_P(QueueAdmission, ServedOnlyWithPayloadPlus108OfRoom)
{
    interThreadQue q(10000);
    FillToFree(q, 1000);
    std::vector<int32_t> served;
    TestClient head(1, GetParam().payload, &served);
    // 880 + 108 = 988: fits an untouched room of 999, but not behind even an
    // empty message (999 - 12 = 987), so bytes written in the pass count.
    TestClient behind(2, 880, &served);
    q.AddWaitingClient(&head, false);
    q.AddWaitingClient(&behind, false);
    q.ServiceWaitingClients();
    if (GetParam().served)
        EXPECT_EQ(served, (std::vector<int32_t>{1}));
    else
        EXPECT_TRUE(served.empty()) << "a client that does not fit blocks those behind it";
    EXPECT_EQ(head.isQueued(), !GetParam().served);
    EXPECT_TRUE(behind.isQueued());
    EXPECT_TRUE(q.isRingMode());
}

INSTANTIATE_TEST_SUITE_P(Cases, QueueAdmission,
                         ::testing::Values(AdmissionCase{900, false}, AdmissionCase{892, false},
                                           AdmissionCase{891, true}, AdmissionCase{0, true}));

TEST(QueueClients, ServedInArrivalOrderOnceRoomReturns)
{
    interThreadQue q(10000);
    Recorder r;
    FillToFree(q, 1000);
    std::vector<int32_t> served;
    TestClient a(1, 900, &served), b(2, 500, &served), c(3, 500, &served), d(4, 10, &served);
    for (TestClient* x : {&a, &b, &c, &d})
        q.AddWaitingClient(x, false);
    q.ServiceWaitingClients();
    EXPECT_TRUE(served.empty());

    q.ProcessMessages(r); // drains the filler
    ASSERT_EQ(r.got.size(), 1u);
    // Room 2000: a takes 912 (1088 left), b needs 608 and takes 512 (576 left),
    // c needs 608 and waits; d waits behind it.
    FillToFree(q, 2001);
    q.ServiceWaitingClients();
    EXPECT_EQ(served, (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(c.isQueued());
    EXPECT_TRUE(d.isQueued());

    q.ProcessMessages(r);
    q.ServiceWaitingClients();
    EXPECT_EQ(served, (std::vector<int32_t>{1, 2, 3, 4}));
    q.ProcessMessages(r);
    ASSERT_EQ(r.got.size(), 6u);
    const int32_t handles[] = {999, 999, 1, 2, 3, 4};
    const int lengths[] = {0, 0, 900, 500, 500, 10};
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(r.got[i].handle, handles[i]);
        if (i >= 2)
        {
            EXPECT_EQ(r.got[i].payload, Pattern(handles[i], lengths[i]));
        }
    }
    // The query is bounded so that an empty ring can always admit the answer.
    EXPECT_EQ(a.lastMax, 9999 - 108);
}

TEST(QueueClients, AddedTwiceServedOnceAndRequeueWaitsForNextPass)
{
    interThreadQue q(1000);
    Recorder r;
    std::vector<int32_t> served;
    TestClient a(1, 8, &served), b(2, 8, &served);
    q.AddWaitingClient(&a, false);
    q.AddWaitingClient(&b, false);
    q.AddWaitingClient(&a, false);
    a.requeueOn = &q; // asks to be sent again from inside its own send
    q.ServiceWaitingClients();
    EXPECT_EQ(served, (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(a.isQueued());
    a.requeueOn = nullptr;
    q.ServiceWaitingClients();
    q.ServiceWaitingClients();
    EXPECT_EQ(served, (std::vector<int32_t>{1, 2, 1}));
    q.ProcessMessages(r);
    EXPECT_EQ(r.got.size(), 3u);
}

TEST(QueueClients, SendNowWritesAtOnceAndLeavesTheList)
{
    interThreadQue q(1000);
    Recorder r;
    std::vector<int32_t> served;
    TestClient big(7, 2000, &served), other(8, 4, &served);
    q.AddWaitingClient(&big, false);
    q.AddWaitingClient(&other, false);
    q.AddWaitingClient(&big, true); // bigger than the ring: the overflow takes the rest
    EXPECT_EQ(big.lastMax, 0x7FFFFFFF);
    EXPECT_FALSE(big.isQueued());
    EXPECT_FALSE(q.isRingMode());
    // Later re-queuing must not corrupt the list.
    q.AddWaitingClient(&big, false);
    for (int i = 0; i < 20; ++i)
    {
        q.ServiceWaitingClients();
        q.ProcessMessages(r);
    }
    EXPECT_EQ(served, (std::vector<int32_t>{7, 8, 7}));
    ASSERT_EQ(r.got.size(), 3u);
    EXPECT_EQ(r.got[0].payload, Pattern(7, 2000));
    EXPECT_EQ(r.got[1].handle, 8);
}

TEST(QueueClients, OversizedAnswerIsServedWhenTheRingIsEmpty)
{
    // A client that ignores maxLength must not block the list for good.
    interThreadQue q(1000);
    Recorder r;
    std::vector<int32_t> served;
    TestClient greedy(1, 950, &served), next(2, 4, &served);
    SendMessage(q, 9, "ppc", Pattern(9, 10));
    q.AddWaitingClient(&greedy, false);
    q.AddWaitingClient(&next, false);
    q.ServiceWaitingClients();
    EXPECT_TRUE(served.empty());
    q.ProcessMessages(r);
    for (int i = 0; i < 10; ++i)
    {
        q.ServiceWaitingClients();
        q.ProcessMessages(r);
    }
    EXPECT_EQ(served, (std::vector<int32_t>{1, 2}));
    ASSERT_EQ(r.got.size(), 3u);
    EXPECT_EQ(r.got[1].payload, Pattern(1, 950));
}

TEST(QueueClients, ResetForgetsWaitingClients)
{
    interThreadQue q(10000);
    std::vector<int32_t> served;
    TestClient a(1, 10, &served);
    FillToFree(q, 50);
    q.AddWaitingClient(&a, false);
    q.Reset();
    EXPECT_FALSE(a.isQueued());
    q.ServiceWaitingClients();
    EXPECT_TRUE(served.empty());
}

} // namespace
} // namespace qx
