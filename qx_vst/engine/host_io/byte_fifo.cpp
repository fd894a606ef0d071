/*
 * Stores each record as an 8-byte timestamp, a 4-byte length, the payload and zero padding,
 * wrapping round the end of one heap buffer. Write appends at the write offset and moves it once
 * the whole record is in place. A reader either calls Read, uses the pieces and passes the
 * returned size to Skip, or calls ReadRecord, which does all of this with a copy. Both offsets
 * stay below the size and on multiples of 4.
 */
#include "qx_vst/engine/host_io/byte_fifo.h"

#include <algorithm>
#include <cstring>

namespace qx {

namespace {
// Works in 64 bits so that rounding up a request near INT32_MAX cannot overflow; a request of 30
// gives 32.
int32_t RingSizeFor(int32_t requested)
{
    const int64_t s = std::max<int64_t>(requested, 16);
    return (int32_t)std::min<int64_t>((s + 3) & ~(int64_t)3, INT32_MAX & ~3);
}
} // namespace

// The buffer is allocated in the body because it is declared before size and an initializer for it
// would run too early.
ByteFifo::ByteFifo(int32_t requested) : size(RingSizeFor(requested)) { buffer = new uint8_t[size](); }

ByteFifo::~ByteFifo() { delete[] buffer; }

int32_t ByteFifo::freeSpace() const
{
    // One byte is held back so that equal offsets can only mean empty. In a 64-byte ring, offsets
    // 0 and 60 leave 3 bytes free.
    if (writeOffset < readOffset)
        return readOffset - writeOffset - 1;
    return size - writeOffset + readOffset - 1;
}

// A 64-byte ring gives 47: that record takes 60 bytes, while a payload of 48 needs 64 and at most
// 63 are free.
int32_t ByteFifo::maxPayload() const
{
    // Largest n with 12 + 4 * (n / 4 + 1) <= size - 1.
    return ((size - 1 - 12) / 4 - 1) * 4 + 3;
}

// Header words never straddle the buffer end: size and offsets are multiples of 4.
void ByteFifo::putWord(int32_t at, uint32_t w) { std::memcpy(buffer + at % size, &w, 4); }

uint32_t ByteFifo::getWord(int32_t at) const
{
    uint32_t w;
    std::memcpy(&w, buffer + at % size, 4);
    return w;
}

void ByteFifo::putBytes(int32_t at, const uint8_t* src, int32_t n)
{
    at %= size;
    const int32_t firstPart = std::min(n, size - at);
    std::memcpy(buffer + at, src, firstPart);
    if (n > firstPart)
        std::memcpy(buffer, src + firstPart, n - firstPart);
}

bool ByteFifo::Write(int64_t timestamp, const void* bytes, int32_t length)
{
    if (length < 0 || (length > 0 && !bytes))
        return false;
    const int64_t need = RecordSize(length);
    if (need > freeSpace())
        return false; // dropped whole
    putWord(writeOffset, (uint32_t)((uint64_t)timestamp & 0xffffffffu));
    putWord(writeOffset + 4, (uint32_t)((uint64_t)timestamp >> 32));
    putWord(writeOffset + 8, (uint32_t)length);
    if (length > 0)
        putBytes(writeOffset + 12, static_cast<const uint8_t*>(bytes), length);
    // Zero the padding so the ring's contents never depend on old records.
    static const uint8_t zeros[4] = {};
    // There are 1 to 4 padding bytes, even after a payload that is a multiple of 4: 3 bytes get
    // one, 4 bytes get four.
    putBytes(writeOffset + 12 + length, zeros, (int32_t)(need - 12 - length));
    writeOffset = (int32_t)((writeOffset + need) % size);
    return true;
}

int64_t ByteFifo::PeekTime() const
{
    if (isEmpty())
        return 0;
    const uint64_t lo = getWord(readOffset);
    const uint64_t hi = getWord(readOffset + 4);
    return (int64_t)(lo | (hi << 32));
}

int32_t ByteFifo::Read(int64_t& timestamp, const uint8_t*& first, int32_t& firstLength,
                       const uint8_t*& second, int32_t& secondLength)
{
    first = second = nullptr;
    firstLength = secondLength = 0;
    timestamp = 0;
    if (isEmpty())
        return 0;
    timestamp = PeekTime();
    const int32_t n = (int32_t)getWord(readOffset + 8);
    // From here until Skip the offset points at payload, so PeekTime or another Read would take
    // payload bytes for a header. The pieces point into the ring and hold only until a later Write
    // reuses their space.
    readOffset = (readOffset + 12) % size;
    const int32_t tail = size - readOffset;
    first = buffer + readOffset;
    firstLength = std::min(n, tail);
    if (n > tail)
    {
        second = buffer;
        secondLength = n - tail;
    }
    return (int32_t)(RecordSize(n) - 12);
}

void ByteFifo::Skip(int32_t bytes)
{
    if (bytes <= 0)
        return;
    if (bytes >= usedSpace())
    {
        readOffset = writeOffset;
        return;
    }
    readOffset = (int32_t)(((int64_t)readOffset + bytes) % size);
}

int32_t ByteFifo::ReadRecord(int64_t& timestamp, uint8_t* dest, int32_t capacity)
{
    timestamp = 0;
    if (isEmpty())
        return -1;
    // The length is looked up without moving the read offset, so a refused record stays next in
    // line.
    const int32_t n = (int32_t)getWord(readOffset + 8);
    if (n > capacity || (n > 0 && !dest))
        return -1;
    const uint8_t *first, *second;
    int32_t firstLength, secondLength;
    const int32_t padded = Read(timestamp, first, firstLength, second, secondLength);
    if (firstLength > 0)
        std::memcpy(dest, first, firstLength);
    if (secondLength > 0)
        std::memcpy(dest + firstLength, second, secondLength);
    Skip(padded);
    return n;
}

} // namespace qx
