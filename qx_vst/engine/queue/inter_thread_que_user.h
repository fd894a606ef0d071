#pragma once
// The receiving side of a queue; called on the queue's reader thread.
#include <cstdint>

namespace qx {

class my_input_stream;

class interThreadQueUser
{
public:
    virtual ~interThreadQueUser() = default;
    // payload is bounded to the message: reading past it yields zeros. Whatever
    // is left unread (or everything, on false) is skipped by the queue.
    virtual bool OnQueMessage(int32_t handle, int32_t id, my_input_stream& payload) = 0;
};

} // namespace qx
