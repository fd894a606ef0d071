/*
 * Parses the header of a RIFF WAVE source into a WaveFormat and decodes raw frames into floats.
 * ReadWaveFormat has the chunk reader note where the chunks lie, then reads the few header bytes
 * it needs straight from the source. DecodeWaveFrames checks nothing itself, so its format must
 * have passed ReadWaveFormat first. Failures travel as WaveLoadResult values, which
 * WaveLoadMessage puts into words.
 */
#include "qx_vst/engine/sampling/wave_file.h"

#include <cstring>

#include "qx_vst/engine/sampling/riff_chunk_reader.h"
#include "qx_vst/platform/file_io/read_source.h"

namespace qx {

namespace {
uint16_t Get16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t Get32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// "smpl": 36 bytes of header (the loop count at 28), then 24-byte loop
// records (id, type, start, end, ...). Only the first record is read.
constexpr uint32_t kSmplHeader = 36, kLoopRecord = 24;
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
    case WaveLoadResult::kCutShort:
        return L"Can't read: " + name + L". The file is shorter than its header says";
    case WaveLoadResult::kNoMemory: return L"Not enough memory to play: " + name;
    }
    return std::wstring();
}

WaveLoadResult ReadWaveFormat(file_io::ReadSource& source, WaveFormat& out)
{
    out = WaveFormat();
    RiffChunkReader reader;
    uint32_t formType = 0;
    if (reader.OpenSource(source, formType))
        return WaveLoadResult::kCantOpen;
    if (formType != RiffCode("WAVE"))
        return WaveLoadResult::kInvalid;
    // Only where each chunk lies and how long it is: nothing is read whole.
    uint32_t formatBytes = 0, dataBytes = 0, loopBytes = 0;
    // -1 means the chunk was not met. A length of 0 could not say that, since an empty data chunk
    // is accepted and gives 0 frames.
    int64_t formatAt = -1, dataAt = -1, loopAt = -1;
    reader.AddRequest(RiffChunkRequest(L"Format", "WAVE", "fmt ", nullptr, &formatBytes, &formatAt, 1));
    reader.AddRequest(RiffChunkRequest(L"Data", "WAVE", "data", nullptr, &dataBytes, &dataAt, 1));
    reader.AddRequest(RiffChunkRequest(L"LoopInfo", "WAVE", "smpl", nullptr, &loopBytes, &loopAt, 1));
    // A file damaged after its chunks still plays what was found before the
    // damage; a chunk met twice counts as its last copy.
    reader.ReadChunks();
    uint8_t f[16];
    if (formatAt < 0 || formatBytes < sizeof f || dataAt < 0 ||
        !source.ReadAt((uint64_t)formatAt, f, sizeof f))
        return WaveLoadResult::kInvalid;
    out.formatTag = Get16(f);
    out.channels = Get16(f + 2);
    out.sampleRate = Get32(f + 4);
    const uint16_t blockAlign = Get16(f + 12);
    out.bitsPerSample = Get16(f + 14);
    const uint16_t bits = out.bitsPerSample;
    // The zero checks also keep frameBytes, the divisor below, above zero. A width of 12 bits
    // fails here as kInvalid; 24-bit PCM passes and ends as kPcmWidth.
    if (out.channels == 0 || bits == 0 || bits % 8 != 0 || blockAlign == 0 || out.sampleRate == 0 ||
        out.sampleRate > kMaxWaveSampleRate)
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

    // Computed from width and channels, the way DecodeWaveFrames steps: 16-bit stereo has 2 * 2 =
    // 4 bytes a frame, so 1003 data bytes give 250 frames.
    out.frameBytes = bits / 8u * out.channels;
    out.dataOffset = (uint64_t)dataAt;
    out.frames = (int64_t)(dataBytes / out.frameBytes);

    // No record, or a loop outside the data or reversed: no loop.
    out.loopStart = 0;
    out.loopEnd = -1;
    uint8_t s[kSmplHeader + kLoopRecord];
    if (loopAt >= 0 && loopBytes >= sizeof s && source.ReadAt((uint64_t)loopAt, s, sizeof s) &&
        Get32(s + 28) > 0)
    {
        // In a file of 1000 frames a loop from 200 to 1000 is kept, one from 200 to 1001 is not.
        const int64_t start = Get32(s + kSmplHeader + 8), end = Get32(s + kSmplHeader + 12);
        if (start < end && end <= out.frames)
        {
            out.loopStart = start;
            out.loopEnd = end;
        }
    }
    return WaveLoadResult::kOk;
}

void DecodeWaveFrames(const WaveFormat& format, const uint8_t* p, size_t frames, float* out)
{
    const size_t n = frames * format.channels;
    switch (format.bitsPerSample)
    {
    case 8:
        // Unsigned bytes centred on 128: 0 gives -1.0, 128 gives 0.0 and 255 gives 127 / 128.
        for (size_t i = 0; i < n; ++i)
            out[i] = ((int32_t)p[i] - 128) / 128.0f;
        break;
    case 16:
        for (size_t i = 0; i < n; ++i)
            out[i] = (int16_t)Get16(p + 2 * i) / 32768.0f;
        break;
    // Only 32-bit float gets here past ReadWaveFormat. The raw bytes need no alignment for memcpy,
    // and values beyond full scale are kept.
    default: std::memcpy(out, p, n * 4); break;
    }
}

} // namespace qx
