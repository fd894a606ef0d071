/*
 * Reads one payload from a byte store, counting down the remaining length so that no read reaches
 * the next message.
 */
#include "qx_vst/engine/queue/msg_que_input_stream.h"

#include <algorithm>
#include <cstring>

#include "qx_vst/engine/queue/inter_thread_que_base.h"

namespace qx {

void my_msg_que_input_stream::Read(void* data, int size)
{
    if (size <= 0 || !data)
    {
        failed |= size < 0;
        return;
    }
    const int take = std::min(size, (int)remaining);
    if (take > 0)
    {
        source.Read(take, data);
        remaining -= take;
    }
    if (take < size)
    {
        std::memset(static_cast<uint8_t*>(data) + take, 0, size - take);
        failed = true;
    }
}

bool my_msg_que_input_stream::canRead(int64_t bytes)
{
    // A refused check also sets overrun(), though nothing is consumed.
    if (bytes >= 0 && bytes <= remaining)
        return true;
    failed = true;
    return false;
}

void my_msg_que_input_stream::SkipRest()
{
    // Drained through the generic Read in pieces: 150 bytes left go as 64, 64 and 22.
    uint8_t scratch[64];
    while (remaining > 0)
    {
        const int n = std::min((int)remaining, (int)sizeof scratch);
        source.Read(n, scratch);
        remaining -= n;
    }
}

} // namespace qx
