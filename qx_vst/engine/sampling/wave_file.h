#pragma once
// A WAV file read whole into memory before it plays: the format, the samples
// as floats (full scale 1.0, interleaved frames in file order) and the first
// "smpl" loop in frames. Read off the audio thread (the graph's open or the
// file worker); the player only indexes the samples.
#include <cstdint>
#include <string>
#include <vector>

namespace qx {

struct WaveFile
{
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t bitsPerSample = 0;
    std::vector<float> samples; // whole frames only
    int64_t frames = 0;
    // Frames; loopEnd is not played. No loop: loopEnd < 0.
    int64_t loopStart = 0;
    int64_t loopEnd = -1;
    bool hasLoop() const { return loopEnd >= 0; }
};

enum class WaveLoadResult : int32_t
{
    kOk,
    kCantOpen,    // "Can't open: " + name + ...
    kInvalid,     // "This is not a valid WAVE file format"
    kMultichannel,
    kPcmWidth,    // PCM other than 8 or 16 bits
    kFormat,      // any other tag, float without 32 bits
};

// The message of a failed load; `name` as the user gave it.
std::wstring WaveLoadMessage(WaveLoadResult r, const std::wstring& name);

// Reads a file by full path (disk only).
WaveLoadResult LoadWaveFile(const std::wstring& path, WaveFile& out);
// The same over bytes in memory (fuzzing, tests).
WaveLoadResult LoadWaveMemory(const uint8_t* bytes, size_t size, WaveFile& out);

} // namespace qx
