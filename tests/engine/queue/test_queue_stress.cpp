// One writer thread and one reader thread on one queue: every message arrives
// once, in order and intact, whichever way it was written.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/queue/que_client.h"
#include "queue_test_helpers.h"

namespace qx {
namespace {

using test::queue::PatternByte;

// Drives one queue from two threads and checks every message on arrival. The writer numbers its
// messages in sequence and derives length and bytes from the number alone, so the reader can
// recompute both without sharing any state but the queue. Messages are written through a stream
// with one commit, with a commit at every write, or by waiting clients, and the id tells which.
// The writer runs on the test's own thread; the counters are compared after the reader has been
// joined.
constexpr int kMessages = 100000;
constexpr int32_t kIdStream = FourCC("strm"); // stream + one commit
constexpr int32_t kIdDirect = FourCC("dire"); // every write commits
constexpr int32_t kIdClient = FourCC("qcli"); // waiting writer

// The order of the tests matters for 0, which is a multiple of both and gets 15000. Otherwise 997
// gives 15000, 101 gives 3000 and 9 gives 333 % 300 = 33.
int DirectLength(int32_t seq)
{
    if (seq % 997 == 0)
        return 15000; // larger than the ring: gathered
    if (seq % 101 == 0)
        return 3000;
    return (seq * 37) % 300;
}

int ClientLength(int32_t seq) { return (seq * 53) % 1500; }

void FillPattern(std::vector<uint8_t>& buf, int32_t seq, int len)
{
    buf.resize(len);
    for (int i = 0; i < len; ++i)
        buf[i] = PatternByte(seq, i);
}

struct Writer
{
    interThreadQue& q;
    // Shared by Run and the clients, all on the writer thread. A number is taken when the message
    // is written, not when a client is queued, so numbers follow the order in the queue.
    int32_t nextSeq = 0;
    int overflowed = 0; // writes that left the queue overflowing
    std::vector<uint8_t> buf;

    class Client : public QueClient
    {
    public:
        Writer* w = nullptr;
        int queryQueMessageLength(int maxLength) override
        {
            // Must not advance nextSeq, since a waiting client may be asked more than once.
            // Lengths stay below 1500, so the bound of 9891 for this queue does not cut them; the
            // checker would count a shortened message as bad.
            return std::min(maxLength, ClientLength(w->nextSeq));
        }
        void getQueMessage(my_output_stream& s, int length) override
        {
            const int32_t seq = w->nextSeq++;
            FillPattern(w->buf, seq, length);
            s << seq << kIdClient << (int32_t)length;
            s.Write(w->buf.data(), length);
        }
    };
    std::array<Client, 8> clients;

    explicit Writer(interThreadQue& q) : q(q)
    {
        for (auto& c : clients)
            c.w = this;
    }

    void Run()
    {
        for (int started = 0; started < kMessages;)
        {
            // Of every five turns, three use the stream, one writes directly and one queues a
            // client.
            if (started % 5 == 4)
            {
                Client* free = nullptr;
                for (auto& c : clients)
                    if (!c.isQueued())
                        free = &c;
                // With all eight clients waiting, the turn is retried without counting it, so no
                // message is skipped.
                if (!free)
                {
                    q.ServiceWaitingClients();
                    std::this_thread::yield();
                    continue;
                }
                // Every eighth client turn (4, 44, 84 and so on) is sent at once instead of
                // waiting.
                q.AddWaitingClient(free, started % 40 == 4);
            }
            else
            {
                const int32_t seq = nextSeq++;
                const int len = DirectLength(seq);
                FillPattern(buf, seq, len);
                if (started % 5 == 3)
                {
                    my_output_stream& direct = q;
                    direct << seq << kIdDirect << (int32_t)len;
                    direct.Write(buf.data(), len);
                }
                else
                {
                    // No id is passed because the next line writes the whole header itself.
                    my_msg_que_output_stream s(q, seq, nullptr);
                    s << seq << kIdStream << (int32_t)len;
                    s.Write(buf.data(), len);
                    s.Commit();
                }
            }
            ++started;
            // Taken before the service call, which could already bring the queue back to ring
            // mode.
            overflowed += !q.isRingMode();
            q.ServiceWaitingClients();
            // Keep the overflow from growing without bound when the reader lags.
            while (q.getReadableBytes() > (1 << 20))
            {
                q.ServiceWaitingClients();
                std::this_thread::yield();
            }
        }
        // Clients take their numbers only when served, so stopping earlier would lose their
        // messages as well as any bytes left in the overflow.
        for (;;)
        {
            bool waiting = false;
            for (auto& c : clients)
                waiting |= c.isQueued();
            if (!waiting && q.isRingMode())
                break;
            q.ServiceWaitingClients();
            std::this_thread::yield();
        }
    }
};

struct Checker : interThreadQueUser
{
    int32_t expected = 0;
    int bad = 0;
    int fromClients = 0;
    int gathered = 0;
    std::vector<uint8_t> buf;

    bool OnQueMessage(int32_t handle, int32_t id, my_input_stream& payload) override
    {
        auto& in = static_cast<my_msg_que_input_stream&>(payload);
        const int len = in.bytesRemaining();
        const int want = id == kIdClient ? ClientLength(handle) : DirectLength(handle);
        if (handle != expected || len != want || (id != kIdClient && id != kIdDirect && id != kIdStream))
            ++bad;
        fromClients += id == kIdClient;
        gathered += len >= 10000 - 1;
        buf.resize(len);
        in.Read(buf.data(), len);
        for (int i = 0; i < len; ++i)
            if (buf[i] != PatternByte(handle, i))
            {
                ++bad;
                break;
            }
        // Resumes from what arrived, so one lost message is counted once and not again for each
        // one after it.
        expected = handle + 1;
        return true;
    }
};

TEST(QueueStress, WriterAndReaderThreadsLoseNothing)
{
    interThreadQue q(10000);
    Writer writer(q);
    Checker checker;
    std::atomic<bool> writerDone{false};

    std::thread reader([&] {
        // Guards against a hang only; speed is not measured here.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (checker.expected < kMessages && std::chrono::steady_clock::now() < giveUp)
        {
            q.ProcessMessages(checker);
            std::this_thread::yield();
        }
    });
    writer.Run();
    writerDone = true;
    // The checker's plain fields belong to the reader thread until this join.
    reader.join();

    EXPECT_EQ(writer.nextSeq, kMessages);
    EXPECT_EQ(checker.expected, kMessages);
    EXPECT_EQ(checker.bad, 0);
    EXPECT_TRUE(q.isEmpty());
    // The run went through every road.
    EXPECT_GT(writer.overflowed, 0);
    EXPECT_GT(checker.fromClients, kMessages / 10);
    // There are 101 multiples of 997 below 100000, but those taken by clients get a short length,
    // hence the lower bound.
    EXPECT_GT(checker.gathered, 50);
}

} // namespace
} // namespace qx
