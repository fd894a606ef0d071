#pragma once
// Writes into a queue without committing; Commit makes everything written so
// far visible to the reader. Writer thread only; lives on the stack.
#include <cstdint>

#include "qx_vst/engine/queue/streams.h"

namespace qx {

class InterThreadQueBase;

// "ppc" -> FourCC: first character in the most significant byte, missing ones zero.
int32_t CharsToFourCC(const char* id);

class my_msg_que_output_stream : public my_output_stream
{
public:
    // With an id the handle and the id are written at once; the caller then
    // writes the length and the payload.
    my_msg_que_output_stream(InterThreadQueBase& queue, int32_t handle, const char* id);
    explicit my_msg_que_output_stream(InterThreadQueBase& queue) : queue(queue) {}

    void Write(const void* data, int size) override;
    void Commit();
    int64_t bytesWritten() const { return written; }

private:
    InterThreadQueBase& queue;
    int64_t written = 0;
};

} // namespace qx
