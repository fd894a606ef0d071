/*
 * Carries framed messages from one writer thread to one reader thread through a ring, and keeps
 * the byte order when the ring fills. The writer puts the excess in an overflow store, and
 * ServiceWaitingClients has to be called repeatedly to move committed bytes back before direct
 * ring writes resume. The reader parses a header, then waits for, gathers or discards the payload,
 * keeping its progress in the pending fields between calls. The two sides share only the ring and
 * a few atomics.
 */
#include "qx_vst/engine/queue/inter_thread_que.h"

#include <algorithm>

#include "qx_vst/engine/queue/msg_que_input_stream.h"
#include "qx_vst/engine/queue/msg_que_output_stream.h"

namespace qx {

interThreadQue::interThreadQue(int ringSize) : ring(std::max(ringSize, (int)kMinRingSize)) {}

void interThreadQue::Write(int n, const void* data)
{
    if (n <= 0 || !data)
        return;
    const uint8_t* src = static_cast<const uint8_t*>(data);
    if (ringMode.load(std::memory_order_relaxed))
    {
        // The ring keeps one byte unused and drops what does not fit, so the room is checked
        // first. With an empty 64-byte ring the room is 63: a 70-byte write puts 63 bytes in the
        // ring and 7 in the overflow.
        const int room = ring.getFreeSpace() - 1;
        if (room >= n)
        {
            ring.Write(n, src);
            return;
        }
        // From here on everything goes to the overflow until it has been moved
        // back, so bytes keep their order.
        ringMode.store(0, std::memory_order_relaxed);
        overflowCommitSeen = false;
        overflowCommitted = 0;
        if (room > 0)
        {
            ring.Write(room, src);
            src += room;
            n -= room;
        }
    }
    overflow.Write(n, src);
    // The overflow's own count belongs to the writer thread; this atomic copy is what the other
    // thread can read.
    overflowBytes.store(overflow.getReadableBytes(), std::memory_order_relaxed);
}

void interThreadQue::Commit()
{
    if (ringMode.load(std::memory_order_relaxed))
    {
        ring.Commit();
        return;
    }
    // Overflowed bytes are published when they have been moved into the ring.
    overflowCommitSeen = true;
    // Only bytes written up to this commit may move; a message still being written stays behind.
    overflowCommitted = overflow.getReadableBytes();
}

void interThreadQue::WriteAndCommit(const void* data, int n)
{
    Write(n, data);
    Commit();
}

void interThreadQue::AddWaitingClient(QueClient* client, bool sendNow)
{
    if (!client)
        return;
    if (!sendNow)
    {
        QueuedUsers::AddWaitingClient(client);
        return;
    }
    // A client that was waiting is sent now, and must not stay linked.
    RemoveWaitingClient(client);
    const int len = std::max(0, client->queryQueMessageLength(0x7FFFFFFF));
    my_msg_que_output_stream stream(*this);
    client->getQueMessage(stream, len);
    Commit();
}

void interThreadQue::ServiceWaitingClients()
{
    if (!ringMode.load(std::memory_order_relaxed))
    {
        if (!overflowCommitSeen)
            return;
        const int limit = (int)std::min<int64_t>(overflowCommitted, 0x7FFFFFFF);
        // With 500 committed bytes and room for 63, this moves 63 and leaves 437 for later calls.
        overflowCommitted -= overflow.MoveTo(ring, limit);
        overflowBytes.store(overflow.getReadableBytes(), std::memory_order_relaxed);
        ring.Commit();
        // Ring mode returns only once the overflow is empty, uncommitted bytes included; otherwise
        // newer writes would overtake older ones.
        if (overflow.isEmpty())
        {
            overflow.Reset();
            ringMode.store(1, std::memory_order_relaxed);
        }
        return;
    }
    if (!hasWaitingClients())
        return;
    my_msg_que_output_stream stream(*this);
    if (ServiceClients(stream, ring.getFreeSpace() - 1, ring.getSize() - 1))
        Commit();
}

void interThreadQue::Dispatch(interThreadQueUser& receiver, InterThreadQueBase& source)
{
    my_msg_que_input_stream payload(source, pendingLength);
    pending = Pending::None;
    receiver.OnQueMessage(pendingHandle, pendingId, payload);
    // Taken or refused, exactly the payload is consumed so the next header is
    // read at the right place.
    payload.SkipRest();
}

void interThreadQue::ProcessMessages(interThreadQueUser& receiver)
{
    for (;;)
    {
        switch (pending)
        {
        case Pending::InRing:
            // The header is already consumed, so the state stays InRing and the next call resumes
            // here.
            if (ring.getReadableBytes() < pendingLength)
                return;
            Dispatch(receiver, ring);
            continue;
        case Pending::Gather:
        case Pending::Discard:
        {
            // Taking bytes as they arrive frees ring space for the rest of a payload larger than
            // the ring; pendingDone carries the progress across calls.
            int missing = pendingLength - pendingDone;
            while (missing > 0)
            {
                const int n = std::min(missing, ring.getReadableBytes());
                if (n <= 0)
                    return;
                if (pending == Pending::Gather)
                    gather.FillFrom(ring, n);
                else
                    ring.Skip(n);
                pendingDone += n;
                missing -= n;
            }
            if (pending == Pending::Gather)
            {
                Dispatch(receiver, gather);
                gather.Reset();
            }
            pending = Pending::None;
            continue;
        }
        case Pending::None: break;
        }

        if (ring.getReadableBytes() < kHeaderSize)
            return;
        int32_t header[3];
        ring.Read(kHeaderSize, header);
        pendingHandle = header[0];
        pendingId = header[1];
        pendingLength = header[2];
        pendingDone = 0;
        if (pendingLength < 0)
            continue; // corrupt: nothing to skip that could be trusted; drop the header
        // With a 64-byte ring, a 62-byte payload waits in the ring and a 100-byte one is gathered.
        if (pendingLength > kMaxPayload)
            pending = Pending::Discard;
        else if (pendingLength >= ring.getSize() - 1)
            pending = Pending::Gather; // can never be whole in the ring
        else
            pending = Pending::InRing;
    }
}

void interThreadQue::Read(int n, void* data) { ring.Read(n, data); }

bool interThreadQue::isEmpty()
{
    return ring.isEmpty() && overflowBytes.load(std::memory_order_relaxed) == 0;
}

int interThreadQue::getReadableBytes()
{
    // Summed in 64 bits and capped, so a large overflow cannot wrap the int result.
    const int64_t n = ring.getReadableBytes() + overflowBytes.load(std::memory_order_relaxed);
    return (int)std::min<int64_t>(n, 0x7FFFFFFF);
}

void interThreadQue::Reset()
{
    ring.Reset();
    overflow.Reset();
    gather.Reset();
    ringMode.store(1, std::memory_order_relaxed);
    overflowCommitSeen = false;
    overflowCommitted = 0;
    overflowBytes.store(0, std::memory_order_relaxed);
    pending = Pending::None;
    pendingLength = pendingDone = 0;
    ClearWaitingClients();
}

} // namespace qx
