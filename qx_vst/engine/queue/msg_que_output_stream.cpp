/*
 * Passes bytes on to a queue and counts them, optionally opening a message with its handle and id
 * so that the caller has just the length and payload to add.
 */
#include "qx_vst/engine/queue/msg_que_output_stream.h"

#include "qx_vst/engine/queue/inter_thread_que_base.h"

namespace qx {

int32_t CharsToFourCC(const char* id)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
    {
        const uint8_t c = id ? (uint8_t)id[i] : 0;
        // "ppc" gives 0x70706300; its terminating zero ends the loop before anything beyond it is
        // read.
        v |= (uint32_t)c << (24 - 8 * i);
        if (!c)
            break;
    }
    return (int32_t)v;
}

my_msg_que_output_stream::my_msg_que_output_stream(InterThreadQueBase& q, int32_t handle, const char* id)
    : queue(q)
{
    if (id)
    {
        const int32_t code = CharsToFourCC(id);
        *this << handle << code;
    }
}

void my_msg_que_output_stream::Write(const void* data, int size)
{
    if (size <= 0 || !data)
        return;
    queue.Write(size, data);
    written += size;
}

void my_msg_que_output_stream::Commit() { queue.Commit(); }

} // namespace qx
