#pragma once
// The WAV reader: the header of a RIFF "WAVE" file (the format, where the
// sample data lies, the first "smpl" loop) and the decoding of its frames.
// The sample data itself is never read here: players stream it
// (wave_stream.h). Nothing is sized from a field of the file: the header's
// chunks are read a fixed number of bytes at a time. Never the audio thread.
#include <cstddef>
#include <cstdint>
#include <string>

namespace qx {

namespace file_io {
class ReadSource;
}

struct WaveFormat
{
    uint16_t formatTag = 0;
    uint16_t channels = 0; // 1 or 2 once read
    uint32_t sampleRate = 0;
    uint16_t bitsPerSample = 0; // 8 or 16 (PCM), 32 (float)
    uint32_t frameBytes = 0;
    uint64_t dataOffset = 0; // of the first frame, from the start of the file
    int64_t frames = 0;      // whole frames; a partial last frame is dropped
    // Frames; loopEnd is not played. No loop: loopEnd < 0.
    int64_t loopStart = 0;
    int64_t loopEnd = -1;
    bool hasLoop() const { return loopEnd >= 0; }
};

enum class WaveLoadResult : int32_t
{
    kOk,
    kCantOpen, // "Can't open: " + name + ...
    kInvalid,  // "This is not a valid WAVE file format"
    kMultichannel,
    kPcmWidth, // PCM other than 8 or 16 bits
    kFormat,   // any other tag, float without 32 bits
    kCutShort, // the sample data could not be read where the header puts it
    kNoMemory, // the player's buffers could not be had
};

// Rates above this are refused as not valid: no converter makes them, and
// the player's step would saturate.
constexpr uint32_t kMaxWaveSampleRate = 1000000;

// The message of a failed load or read; `name` as the user gave it.
std::wstring WaveLoadMessage(WaveLoadResult r, const std::wstring& name);

// Walks the file with the RIFF chunk reader ("fmt ", "data" and "smpl"
// inside "WAVE"). The source stays open for the caller.
WaveLoadResult ReadWaveFormat(file_io::ReadSource& source, WaveFormat& out);

// `frames` whole frames of raw sample bytes into interleaved floats, full
// scale 1.0: 8-bit as (byte - 128) / 128, 16-bit as value / 32768, 32-bit
// float as stored.
void DecodeWaveFrames(const WaveFormat& format, const uint8_t* raw, size_t frames, float* out);

} // namespace qx
