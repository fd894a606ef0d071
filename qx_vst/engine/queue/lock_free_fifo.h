#pragma once
// Single-writer / single-reader byte ring. One byte always stays unused so that
// equal positions mean empty. The writer publishes committedPos with release
// after the bytes are in; the reader publishes readPos with release after it
// has copied them out. Each side acquires the other's position.
//
// Writer thread: Write, Commit, getFreeSpace. Reader thread: Read, Skip,
// isEmpty, getReadableBytes. Reset only while neither thread uses the ring.
#include <atomic>
#include <cstdint>
#include <memory>

#include "qx_vst/engine/queue/inter_thread_que_base.h"

namespace qx {

class lock_free_fifo : public InterThreadQueBase
{
public:
    explicit lock_free_fifo(int32_t size);

    // Callers check room first (getFreeSpace() - 1). Bytes beyond the room are
    // dropped rather than overwriting bytes the reader has not taken.
    void Write(int n, const void* src) override;
    // Reads at most the committed bytes; the rest of dst is zero-filled.
    void Read(int n, void* dst) override;
    void Commit() override { committedPos.store(writePos, std::memory_order_release); }
    bool isEmpty() override;
    int getReadableBytes() override;
    void Reset();

    // Reader: drops up to n committed bytes.
    void Skip(int n);
    // Writer: (readPos - writePos), plus size when that is 0 or less.
    int getFreeSpace() const;
    int getSize() const { return size; }

private:
    int readable() const;

    const int32_t size;
    std::unique_ptr<uint8_t[]> buffer;
    alignas(64) std::atomic<int32_t> readPos{0};
    alignas(64) int32_t writePos = 0;
    std::atomic<int32_t> committedPos{0};
};

} // namespace qx
