#pragma once
// Shared by the queue tests: writing whole messages and recording what arrives.
#include <cstdint>
#include <vector>

#include "qx_vst/engine/queue/inter_thread_que.h"
#include "qx_vst/engine/queue/msg_que_input_stream.h"
#include "qx_vst/engine/queue/msg_que_output_stream.h"

namespace qx::test::queue {

// Payload byte i of message seq: recognisable and different per message.
inline uint8_t PatternByte(int32_t seq, int32_t i) { return (uint8_t)(seq * 31 + i * 7 + (i >> 8)); }

inline std::vector<uint8_t> Pattern(int32_t seq, int32_t length)
{
    std::vector<uint8_t> p(length);
    for (int32_t i = 0; i < length; ++i)
        p[i] = PatternByte(seq, i);
    return p;
}

inline void SendMessage(InterThreadQueBase& q, int32_t handle, const char* id,
                        const std::vector<uint8_t>& payload, bool commit = true)
{
    my_msg_que_output_stream s(q, handle, id);
    s << (int32_t)payload.size();
    s.Write(payload.data(), (int)payload.size());
    if (commit)
        s.Commit();
}

struct Received
{
    int32_t handle;
    int32_t id;
    std::vector<uint8_t> payload;
    bool overrun;
};

// Records every message; by default reads the whole payload and takes it.
class Recorder : public interThreadQueUser
{
public:
    int readLimit = -1; // bytes to read, -1 = all, larger than length = read past the end
    bool accept = true;
    bool onlyFirst = false; // readLimit and accept apply to the first message only
    std::vector<Received> got;

    bool OnQueMessage(int32_t handle, int32_t id, my_input_stream& payload) override
    {
        auto& in = static_cast<my_msg_que_input_stream&>(payload);
        const bool normal = onlyFirst && !got.empty();
        const int n = readLimit < 0 || normal ? in.bytesRemaining() : readLimit;
        Received r{handle, id, std::vector<uint8_t>(n), false};
        in.Read(r.payload.data(), n);
        r.overrun = in.overrun();
        got.push_back(std::move(r));
        return accept || normal;
    }
};

} // namespace qx::test::queue
