/*
 * Assembles a RIFF/WAVE image in memory from the inside out. Put writes the little-endian numbers
 * from which Fmt, Smpl and Pcm16 make bare chunk bodies. Wave gives each body its id and size
 * through Chunk, then wraps them all in an outer RIFF chunk the same way.
 */
#pragma once
// WAV files built byte by byte: a "fmt " chunk, data, an optional "smpl" loop.
#include <cstdint>
#include <vector>

namespace qx::test::wav {

using Bytes = std::vector<uint8_t>;

inline void Put(Bytes& b, uint32_t v, int n)
{
    for (int k = 0; k < n; ++k)
        b.push_back((uint8_t)(v >> (8 * k)));
}

inline Bytes Chunk(const char* id, const Bytes& body)
{
    Bytes b(id, id + 4);
    Put(b, (uint32_t)body.size(), 4);
    b.insert(b.end(), body.begin(), body.end());
    // The size above leaves this pad byte out: a 3-byte body says 3 but takes 4, which keeps the
    // next chunk on an even offset.
    if (body.size() & 1)
        b.push_back(0);
    return b;
}

inline Bytes Fmt(uint16_t tag, uint16_t channels, uint16_t bits, uint32_t rate = 44100)
{
    // Bits round up to whole bytes: 12 bits take 2, so two channels give a frame of 4 bytes.
    const uint16_t align = (uint16_t)(channels * ((bits + 7) / 8));
    Bytes b;
    Put(b, tag, 2);
    Put(b, channels, 2);
    Put(b, rate, 4);
    Put(b, rate * align, 4);
    Put(b, align, 2);
    Put(b, bits, 2);
    return b;
}

// One loop record [start, end) when loops > 0.
inline Bytes Smpl(int32_t loops, uint32_t start, uint32_t end)
{
    // Seven 4-byte fields come before the loop count.
    Bytes b(28, 0);
    Put(b, (uint32_t)loops, 4);
    Put(b, 0, 4);
    if (loops > 0)
    {
        Put(b, 0, 4);
        Put(b, 0, 4);
        Put(b, start, 4);
        Put(b, end, 4);
        Put(b, 0, 4);
        Put(b, 0, 4);
    }
    return b;
}

inline Bytes Wave(const Bytes& fmt, const Bytes& data, const Bytes& smpl = {})
{
    Bytes body = {'W', 'A', 'V', 'E'};
    const Bytes f = Chunk("fmt ", fmt), d = Chunk("data", data);
    body.insert(body.end(), f.begin(), f.end());
    body.insert(body.end(), d.begin(), d.end());
    if (!smpl.empty())
    {
        const Bytes s = Chunk("smpl", smpl);
        body.insert(body.end(), s.begin(), s.end());
    }
    return Chunk("RIFF", body);
}

// 16-bit mono PCM of the given values.
inline Bytes Pcm16(const std::vector<int16_t>& values)
{
    Bytes d;
    for (int16_t v : values)
        Put(d, (uint16_t)v, 2);
    return d;
}

} // namespace qx::test::wav
