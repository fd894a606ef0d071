#pragma once
// Random-access reading of a whole file or memory block, for readers that
// walk a file by offsets (the RIFF walker). A file by path, a stream the
// application opened (a disk file or an embedded file kept in memory), or
// bytes in memory all read the same way, so their results and offsets agree.
// One thread at a time; never the audio thread.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

namespace qx::file_io {

class ReadSource
{
public:
    virtual ~ReadSource() = default;
    // Bytes from the start of the source to its end.
    virtual uint64_t size() const = 0;
    // All n bytes at offset, or false (nothing partial counts).
    virtual bool ReadAt(uint64_t offset, void* into, size_t n) = 0;
};

// A file named by path (UTF-8); null when it cannot be opened.
std::unique_ptr<ReadSource> OpenReadSource(const std::string& path);
// Over an open stream, from its current position to its end (offsets count
// from that position); null when the stream cannot seek. The stream must
// outlive the source and is not closed by it.
std::unique_ptr<ReadSource> StreamReadSource(std::istream& stream);
// Over bytes that outlive the source.
std::unique_ptr<ReadSource> MemoryReadSource(const uint8_t* bytes, size_t n);

// Tests: told of every open and read of a file or stream made through this
// layer (memory sources excepted), on the calling thread. Null: none.
using FileCallHook = void (*)(const char* operation);
void SetFileCallHook(FileCallHook hook);
// Tells the hook of a file call made by another part of this layer.
void TellFileCall(const char* operation);

} // namespace qx::file_io
