/*
 * Passes bytes between two threads through a circular buffer, with positions that wrap at size.
 * Write copies bytes in and moves only the private writePos; Commit makes them readable, and Read
 * or Skip gives the space back by moving readPos.
 */
#include "qx_vst/engine/queue/lock_free_fifo.h"

#include <algorithm>
#include <cstring>

namespace qx {

// At least 2, because one byte is never filled.
lock_free_fifo::lock_free_fifo(int32_t ringSize)
    : size(std::max<int32_t>(ringSize, 2)), buffer(new uint8_t[size])
{
}

int lock_free_fifo::getFreeSpace() const
{
    // With size 64, readPos 10 and writePos 50, -40 becomes 24, of which 23 may be written. Equal
    // positions give the full 64.
    int free = readPos.load(std::memory_order_acquire) - writePos;
    if (free <= 0)
        free += size;
    return free;
}

int lock_free_fifo::readable() const
{
    int n = committedPos.load(std::memory_order_acquire) - readPos.load(std::memory_order_relaxed);
    if (n < 0)
        n += size;
    return n;
}

void lock_free_fifo::Write(int n, const void* src)
{
    n = std::min(n, getFreeSpace() - 1);
    if (n <= 0)
        return;
    const uint8_t* s = static_cast<const uint8_t*>(src);
    // Two copies are needed when the span crosses the end: from position 60 of 64, 10 bytes go as
    // 4 and then 6 at the start.
    const int first = std::min(n, size - writePos);
    std::memcpy(buffer.get() + writePos, s, first);
    if (n > first)
        std::memcpy(buffer.get(), s + first, n - first);
    writePos = (writePos + n) % size;
}

void lock_free_fifo::Read(int n, void* dst)
{
    if (n <= 0)
        return;
    uint8_t* d = static_cast<uint8_t*>(dst);
    const int take = std::min(n, readable());
    const int32_t pos = readPos.load(std::memory_order_relaxed);
    const int first = std::min(take, size - pos);
    std::memcpy(d, buffer.get() + pos, first);
    if (take > first)
        std::memcpy(d + first, buffer.get(), take - first);
    if (take < n)
        std::memset(d + take, 0, n - take);
    // Stored last: once the writer sees it, it may overwrite these bytes.
    readPos.store((pos + take) % size, std::memory_order_release);
}

void lock_free_fifo::Skip(int n)
{
    const int take = std::min(n, readable());
    if (take <= 0)
        return;
    const int32_t pos = readPos.load(std::memory_order_relaxed);
    readPos.store((pos + take) % size, std::memory_order_release);
}

bool lock_free_fifo::isEmpty()
{
    return committedPos.load(std::memory_order_acquire) == readPos.load(std::memory_order_relaxed);
}

int lock_free_fifo::getReadableBytes() { return readable(); }

void lock_free_fifo::Reset()
{
    readPos.store(0, std::memory_order_relaxed);
    writePos = 0;
    committedPos.store(0, std::memory_order_release);
}

} // namespace qx
