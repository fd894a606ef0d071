#pragma once
// Byte ring of timestamped MIDI records, from the output port to the plug-in
// shell. One writer and one reader on the same (audio) thread; no locking.
// Record layout and full-ring behaviour: docs/host-ports.md.
#include <cstdint>

namespace qx {

class ByteFifo
{
public:
    // The size is rounded up to a multiple of 4 (at least 16) so that every
    // record and every header word starts on a multiple of 4.
    explicit ByteFifo(int32_t size);
    ~ByteFifo();
    ByteFifo(const ByteFifo&) = delete;
    ByteFifo& operator=(const ByteFifo&) = delete;

    // Bytes a record with a payload of n bytes takes (header, payload, padding).
    static int64_t RecordSize(int64_t n) { return 12 + 4 * (n / 4 + 1); }

    // Appends one whole record, or nothing: false when the record does not fit
    // the free space (a full ring, or a payload longer than the ring) or the
    // arguments are bad. Never writes part of a record.
    bool Write(int64_t timestamp, const void* bytes, int32_t length);

    // Timestamp of the next record; 0 when the ring is empty (use isEmpty).
    int64_t PeekTime() const;

    // Reads the next record's header and hands out its payload in place: one
    // piece, or two when it wraps the buffer end. The pieces hold exactly the
    // payload's bytes (no padding). Returns the padded size to pass to Skip;
    // 0 with empty pieces when the ring is empty. The read position then
    // stands at the payload.
    int32_t Read(int64_t& timestamp, const uint8_t*& first, int32_t& firstLength, const uint8_t*& second,
                 int32_t& secondLength);

    // Advances the read position; never past the write position.
    void Skip(int32_t bytes);

    // Takes the next record whole: copies its payload into dest (joining a
    // payload that wraps the buffer end) and consumes it. Returns the payload
    // length; -1 when the ring is empty or dest is too small (then nothing is
    // consumed). A dest of maxPayload() bytes is always large enough.
    int32_t ReadRecord(int64_t& timestamp, uint8_t* dest, int32_t capacity);

    bool isEmpty() const { return readOffset == writeOffset; }
    int32_t freeSpace() const;
    int32_t getSize() const { return size; }
    // The longest payload a record in an empty ring can carry.
    int32_t maxPayload() const;

    // For tests of the layout.
    const uint8_t* data() const { return buffer; }
    int32_t getReadOffset() const { return readOffset; }
    int32_t getWriteOffset() const { return writeOffset; }

private:
    int32_t usedSpace() const { return size - 1 - freeSpace(); }
    void putWord(int32_t at, uint32_t w);
    uint32_t getWord(int32_t at) const;
    void putBytes(int32_t at, const uint8_t* src, int32_t n);

    uint8_t* buffer;
    int32_t readOffset = 0;
    int32_t writeOffset = 0;
    int32_t size;
};

} // namespace qx
