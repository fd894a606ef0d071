#pragma once
// Walks a RIFF file (chunks of a four-character id, a 32-bit little-endian
// size and the data, padded to even length; "RIFF" and "LIST" start their
// data with a four-character type) once and serves a table of requests:
// each names the type of the form or LIST that directly encloses a chunk,
// the chunk's id, and where its data, element count and offset go. A file
// by path, a stream the application opened (disk or embedded in memory) and
// a memory block read alike, offsets included. Offsets are 64-bit and count
// from the start of the file or block. A reader lives on its caller's stack
// for one load; never on the audio thread.
//
// The open and walk calls answer false on success and true on failure.
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/platform/file_io/read_source.h"

namespace qx {

// The four characters in file order as one little-endian code.
constexpr uint32_t RiffCode(const char* four)
{
    return (uint32_t)(uint8_t)four[0] | (uint32_t)(uint8_t)four[1] << 8 | (uint32_t)(uint8_t)four[2] << 16 |
           (uint32_t)(uint8_t)four[3] << 24;
}

// One chunk's data, owned by the caller. `padding` zero bytes lie before and
// after the data inside the buffer (readers that look past the ends).
struct RiffChunkData
{
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t size = 0;
    uint32_t padding = 0;
    const uint8_t* data() const { return bytes ? bytes.get() + padding : nullptr; }
    void clear()
    {
        bytes.reset();
        size = 0;
    }
};

struct RiffChunkRequest
{
    // name: what the caller calls the chunk ("Sample Data", "Format"); not
    // used by the walk. Outputs may be null; an element size of 0 or less
    // gives a count of 0.
    RiffChunkRequest(const std::wstring& name, const char* listType, const char* chunkId, RiffChunkData* data,
                     uint32_t* count, int64_t* offset, int32_t elementSize, uint32_t padding = 0)
        : name(name), listType(RiffCode(listType)), chunkId(RiffCode(chunkId)), data(data), count(count),
          offset(offset), elementSize(elementSize), padding(padding)
    {
    }

    std::wstring name;
    uint32_t listType;
    uint32_t chunkId;
    RiffChunkData* data;
    uint32_t* count;
    int64_t* offset;
    int32_t elementSize;
    uint32_t padding;
};

class RiffChunkReader
{
public:
    // The RIFF form and 29 nested LIST chunks.
    static constexpr int32_t kMaxDepth = 30;

    void Reset();
    void AddRequest(const RiffChunkRequest& request) { requests_.push_back(request); }

    // Opens and reads the RIFF header; formType is 0 after a failure.
    bool OpenFile(const std::wstring& path, uint32_t& formType);
    // Over a stream from its current position (callers hand it at 0).
    bool OpenStream(std::istream& file, uint32_t& formType);
    bool OpenMemory(const uint8_t* bytes, size_t size, uint32_t& formType);
    // Over a source the caller keeps open (and reads on after the walk).
    bool OpenSource(file_io::ReadSource& source, uint32_t& formType);
    bool ReadRiffHeader(uint32_t& formType);

    // One walk over the whole file serving the requests: the last added
    // request matching a chunk's enclosing type and id is served, no other;
    // a chunk met again is served again into the same outputs. The source
    // is closed afterwards (a caller's stream stays open). True when the walk
    // stopped at damage (a chunk past its parent or the file, a header cut
    // short, nesting past kMaxDepth, a read failing): what was served before
    // stays, and getError says what and where.
    bool ReadChunks();

    const std::wstring& getError() const { return error_; }

private:
    struct Level
    {
        uint32_t type = 0; // form or list type
        uint64_t next = 0; // where the next child's header starts
        uint64_t end = 0;  // end of the data
    };

    bool OpenSource(std::unique_ptr<file_io::ReadSource> source, uint32_t& formType);
    bool Fail(const std::wstring& text);
    bool Serve(const RiffChunkRequest& r, uint64_t dataStart, uint32_t size);

    std::unique_ptr<file_io::ReadSource> source_;
    std::vector<RiffChunkRequest> requests_;
    int32_t depth_ = 0;
    Level stack_[kMaxDepth];
    std::wstring error_;
};

// A chunk id as text for messages (unprintable bytes as '?').
std::wstring RiffCodeText(uint32_t code);

} // namespace qx
