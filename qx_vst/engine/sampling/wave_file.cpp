#include "qx_vst/engine/sampling/wave_file.h"

#include <cstring>

#include "qx_vst/engine/sampling/riff_chunk_reader.h"

namespace qx {

namespace {
uint16_t Get16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

WaveLoadResult Parse(RiffChunkReader& reader, uint32_t formType, WaveFile& out)
{
    if (formType != RiffCode("WAVE"))
        return WaveLoadResult::kInvalid;
    RiffChunkData format, data, loop;
    uint32_t dataBytes = 0;
    int64_t dataOffset = -1;
    reader.AddRequest(RiffChunkRequest(L"Format", "WAVE", "fmt ", &format, nullptr, nullptr, 1));
    reader.AddRequest(RiffChunkRequest(L"Data", "WAVE", "data", &data, &dataBytes, &dataOffset, 1));
    reader.AddRequest(RiffChunkRequest(L"LoopInfo", "WAVE", "smpl", &loop, nullptr, nullptr, 1));
    // A file cut short still plays what was served before the damage.
    reader.ReadChunks();
    // A chunk met twice keeps its last copy; too short a format is no format.
    if (!format.data() || format.size < 16 || dataOffset < 0)
        return WaveLoadResult::kInvalid;
    const uint8_t* f = format.data();
    out.formatTag = Get16(f);
    out.channels = Get16(f + 2);
    out.sampleRate = Get32(f + 4);
    const uint16_t blockAlign = Get16(f + 12);
    out.bitsPerSample = Get16(f + 14);
    const uint16_t bits = out.bitsPerSample;
    if (out.channels == 0 || bits == 0 || bits % 8 != 0 || blockAlign == 0 || out.sampleRate == 0)
        return WaveLoadResult::kInvalid;
    if (out.channels > 2)
        return WaveLoadResult::kMultichannel;
    if (out.formatTag == 1)
    {
        if (bits != 8 && bits != 16)
            return WaveLoadResult::kPcmWidth;
    }
    else if (out.formatTag != 3 || bits != 32)
        return WaveLoadResult::kFormat;

    // A partial last frame is dropped.
    const uint32_t frameBytes = bits / 8u * out.channels;
    const uint64_t have = data.data() ? data.size : 0;
    out.frames = (int64_t)(have / frameBytes);
    const size_t n = (size_t)out.frames * out.channels;
    out.samples.assign(n, 0.0f);
    const uint8_t* p = data.data();
    for (size_t i = 0; i < n; ++i)
    {
        if (bits == 8)
            out.samples[i] = ((int32_t)p[i] - 128) / 128.0f;
        else if (bits == 16)
            out.samples[i] = (int16_t)Get16(p + 2 * i) / 32768.0f;
        else
            std::memcpy(&out.samples[i], p + 4 * i, 4);
    }
    // "smpl": 36 bytes of header, then 24-byte loop records (id, type,
    // start, end, ...). No record, or a loop outside the data: no loop.
    out.loopStart = 0;
    out.loopEnd = -1;
    if (loop.data() && loop.size >= 36 + 24 && Get32(loop.data() + 28) > 0)
    {
        const uint8_t* r = loop.data() + 36;
        const int64_t start = Get32(r + 8), end = Get32(r + 12);
        if (start < end && end <= out.frames)
        {
            out.loopStart = start;
            out.loopEnd = end;
        }
    }
    return WaveLoadResult::kOk;
}
} // namespace

std::wstring WaveLoadMessage(WaveLoadResult r, const std::wstring& name)
{
    switch (r)
    {
    case WaveLoadResult::kOk: return std::wstring();
    case WaveLoadResult::kCantOpen:
        return L"Can't open: " + name + L". Check: filename is correct, check it's a WAVE file";
    case WaveLoadResult::kInvalid: return L"This is not a valid WAVE file format";
    case WaveLoadResult::kMultichannel: return L"Multichannel WAVE file format is not supported";
    case WaveLoadResult::kPcmWidth:
        return L"This WAVE file format is not supported.  Convert it to 16 bit uncompressed mono or stereo.";
    case WaveLoadResult::kFormat:
        return L"This WAVE file format is not supported.  Convert it to PCM or Float.";
    }
    return std::wstring();
}

WaveLoadResult LoadWaveFile(const std::wstring& path, WaveFile& out)
{
    out = WaveFile();
    RiffChunkReader reader;
    uint32_t formType = 0;
    if (path.empty() || reader.OpenFile(path, formType))
        return WaveLoadResult::kCantOpen;
    const WaveLoadResult r = Parse(reader, formType, out);
    if (r != WaveLoadResult::kOk)
        out = WaveFile();
    return r;
}

WaveLoadResult LoadWaveMemory(const uint8_t* bytes, size_t size, WaveFile& out)
{
    out = WaveFile();
    RiffChunkReader reader;
    uint32_t formType = 0;
    if (reader.OpenMemory(bytes, size, formType))
        return WaveLoadResult::kCantOpen;
    const WaveLoadResult r = Parse(reader, formType, out);
    if (r != WaveLoadResult::kOk)
        out = WaveFile();
    return r;
}

} // namespace qx
