#pragma once
// A receiver's view of one message payload: it can read at most the payload's
// length. A read past the end yields zeros and sets overrun(); the queue skips
// whatever the receiver leaves unread. Reader thread only; lives on the stack.
#include <cstdint>

#include "qx_vst/engine/queue/streams.h"

namespace qx {

class InterThreadQueBase;

class my_msg_que_input_stream : public my_input_stream
{
public:
    my_msg_que_input_stream(InterThreadQueBase& source, int32_t length)
        : source(source), remaining(length > 0 ? length : 0)
    {
    }

    void Read(void* data, int size) override;
    bool canRead(int64_t bytes) override;

    int32_t bytesRemaining() const { return remaining; }
    bool overrun() const { return failed; }
    // Drops the unread rest of the payload.
    void SkipRest();

private:
    InterThreadQueBase& source;
    int32_t remaining;
    bool failed = false;
};

} // namespace qx
