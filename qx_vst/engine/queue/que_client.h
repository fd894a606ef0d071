#pragma once
// A writer that sends only when the queue has room for its message. It waits on
// one queue's list at a time and must leave the list (be served, or the queue
// reset) before it is destroyed. All calls come from the queue's writer thread.
#include <cstdint>

namespace qx {

class my_output_stream;

class QueClient
{
public:
    virtual ~QueClient() = default;

    // Payload length it would write now; never more than maxLength.
    virtual int queryQueMessageLength(int maxLength) = 0;
    // Writes one whole message (handle, id, length, payload) of that payload length.
    virtual void getQueMessage(my_output_stream& stream, int length) = 0;

    bool isQueued() const { return queued != 0; }

private:
    friend class QueuedUsers;
    QueClient* next = nullptr;
    uint8_t queued = 0;
};

} // namespace qx
