#pragma once
// One direction of GUI <-> DSP messaging: exactly one writer thread and one
// reader thread, no lock. A message is int32 handle, int32 FourCC id, int32
// payload length, payload (native byte order). Bytes become visible to the
// reader only when the writer commits.
//
// Writes go to the ring; when it is full the writer switches to an overflow
// store (allocates 1024-byte blocks the first time it grows, then reuses them)
// until ServiceWaitingClients has moved the committed overflow back. A payload
// too big for the ring is collected by the reader in its gather store.
//
// Writer thread: Write, Commit, WriteAndCommit / the my_output_stream entry,
// AddWaitingClient, RemoveWaitingClient, ServiceWaitingClients.
// Reader thread: ProcessMessages, Read.
// Either thread: isEmpty, getReadableBytes, isRingMode (snapshots).
// Reset: only while neither thread uses the queue.
#include <atomic>
#include <cstdint>

#include "qx_vst/engine/queue/inter_thread_que_base.h"
#include "qx_vst/engine/queue/inter_thread_que_user.h"
#include "qx_vst/engine/queue/linked_block_que.h"
#include "qx_vst/engine/queue/lock_free_fifo.h"
#include "qx_vst/engine/queue/queued_users.h"
#include "qx_vst/engine/queue/streams.h"

namespace qx {

class interThreadQue : public InterThreadQueBase, public my_output_stream, public QueuedUsers
{
public:
    static constexpr int32_t kHeaderSize = 12;
    static constexpr int32_t kMinRingSize = 64;
    // Payloads above this are taken for a corrupt length: skipped, never gathered.
    static constexpr int32_t kMaxPayload = 64 * 1024 * 1024;

    explicit interThreadQue(int ringSize);
    interThreadQue(const interThreadQue&) = delete;
    interThreadQue& operator=(const interThreadQue&) = delete;

    // Writer side.
    void Write(int n, const void* data) override;
    void Commit() override;
    void WriteAndCommit(const void* data, int n);
    void Write(const void* data, int n) override { WriteAndCommit(data, n); }
    using my_output_stream::operator<<;
    // sendNow writes the client's message at once (the overflow takes what the
    // ring cannot); otherwise the client waits once on the list.
    void AddWaitingClient(QueClient* client, bool sendNow);
    void ServiceWaitingClients();

    // Reader side.
    void ProcessMessages(interThreadQueUser& receiver);
    // Raw read from the ring; bytes not yet committed are zero-filled.
    void Read(int n, void* data) override;

    bool isEmpty() override;
    int getReadableBytes() override;
    bool isRingMode() const { return ringMode.load(std::memory_order_relaxed) != 0; }
    int getRingSize() const { return ring.getSize(); }
    void Reset();

private:
    enum class Pending : uint8_t
    {
        None,
        InRing,
        Gather,
        Discard
    };

    void Dispatch(interThreadQueUser& receiver, InterThreadQueBase& source);

    // Writer-owned.
    std::atomic<uint8_t> ringMode{1};
    lock_free_fifo ring;
    MyLinkedBlockQue overflow;
    bool overflowCommitSeen = false; // a Commit came since overflowing began
    int64_t overflowCommitted = 0;   // overflow bytes that may be moved
    std::atomic<int64_t> overflowBytes{0};

    // Reader-owned.
    MyLinkedBlockQue gather;
    Pending pending = Pending::None;
    int32_t pendingHandle = 0;
    int32_t pendingId = 0;
    int32_t pendingLength = 0;
    int32_t pendingDone = 0; // bytes gathered or discarded so far
};

} // namespace qx
