#pragma once
// Band-limited single-cycle wave tables and the 1 V/octave pitch lookup,
// shared by the table oscillators. Made once per process and sample rate by
// their first user (the wave tables copied from the numbers the build summed,
// built_tables.h), read-only afterwards.
//
// Phase: uint32, 2^32 = one cycle; the top 9 bits index a table, the low 23
// bits are the interpolation fraction.
//
// Table record (517 floats): words 0..2 are uint32 (hysteresis floor,
// ceiling, lower bound, all phase increments), then 514 samples of one cycle
// (samples 512 and 513 repeat the start for interpolation).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qx_vst/engine/graph/shared_lookup.h"
#include "qx_vst/modules/synth/bits.h"

namespace qx {

class ug_base;

struct WaveTableRef
{
    LookupTable* table = nullptr;
    int32_t key = -99; // the sample-rate key the table was made for
};
using WaveTableSet = std::vector<WaveTableRef>; // richest table first

namespace wave_table {
constexpr int32_t kEntries = 517;
constexpr int32_t kHeaderWords = 3;
constexpr int32_t kPitchEntries = 514;
constexpr int32_t kWaveSine = 0, kWaveCosine = 1, kWaveSaw = 2, kWaveTriangle = 5;

inline uint32_t word(const float* record, int i)
{
    uint32_t w;
    std::memcpy(&w, record + i, 4);
    return w;
}
inline uint32_t floorOf(const float* record) { return word(record, 0); }
inline uint32_t ceilingOf(const float* record) { return word(record, 1); }
inline uint32_t lowerBoundOf(const float* record) { return word(record, 2); }
inline const float* samples(const float* record) { return record + kHeaderWords; }

// Linear interpolation at a phase; never reads past sample 512.
inline float Read(const float* s, uint32_t phase)
{
    const uint32_t i = phase >> 23;
    const float t = fromBits(0x3F800000u | (phase & 0x7FFFFFu)) - 1.0f;
    return s[i] + (s[i + 1] - s[i]) * t;
}

std::wstring TableName(int32_t waveCode, int32_t index, bool smoothing);
} // namespace wave_table

// Fetches or creates "osc pitch lookup" for the module's sample rate (514
// uint32 increments of 3520 Hz x 2^(i/512)); fills it when new.
void MakePitchLookup(ug_base* module, LookupTable** table);

// 1 V/octave (scale 0, 5 V = 440 Hz) or 1 V/kHz (scale 1) to a phase increment.
// Out-of-range pitches saturate (0 far below, 0xFFFFFFFF far above); NaN gives
// 0xFFFFFFFF, which the oscillators play as silence. Inline: an oscillator
// with a streaming pitch calls it every sample.
inline uint32_t PitchToIncrement(const uint32_t* lookup, float pitch, int32_t freqScale, float sampleRate)
{
    if (freqScale == 1)
    {
        // Single precision, so that 3 V is exactly 3000 Hz.
        double f = 10000.0f * pitch;
        if (!(f > 0.0)) // NaN too
            f = 0.0;
        if (f > sampleRate * 0.5)
            f = sampleRate * 0.5;
        return (uint32_t)std::floor(f * 4294967296.0 / sampleRate + 0.5);
    }
    if (std::isnan(pitch))
        return 0xFFFFFFFFu;
    // Adding 1.5 x 2^20 leaves the integer volts in the high word and the
    // fraction (2^-32 units) in the low word.
    constexpr double kMagic = 1572864.0;
    // Volts in single precision, so that 8 V is exactly the first entry.
    const double sum = (double)(10.0f * pitch) + kMagic;
    uint64_t bits;
    std::memcpy(&bits, &sum, 8);
    uint64_t magicBits;
    std::memcpy(&magicBits, &kMagic, 8);
    const int64_t n = (int64_t)(int32_t)(uint32_t)(bits >> 32) - (int64_t)(int32_t)(uint32_t)(magicBits >> 32);
    const uint32_t u = (uint32_t)bits;
    if (n > 16)
        return 0xFFFFFFFFu;
    if (n <= 8 - 32)
        return 0;
    const uint32_t i = u >> 23;
    const int64_t t = u & 0x7FFFFF;
    const int64_t a = lookup[i];
    const int64_t d = (int64_t)lookup[i + 1] - a;
    const uint64_t e = (uint64_t)(a + ((d * t) >> 23)) & 0xFFFFFFFFu;
    if (n <= 8)
        return (uint32_t)(e >> (8 - n));
    const uint64_t up = e << (n - 8);
    return up > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)up;
}

// Fills `set` with the tables of one wave (richest first), made from the
// built numbers when they do not exist yet for the sample rate.
void BuildWaveTables(ug_base* module, float sampleRate, WaveTableSet& set, int32_t waveCode, bool smoothing);

// "Osc-Silence": zero samples, selected above the sine table's ceiling.
LookupTable* MakeSilenceTable(ug_base* module, const float* sineRecord);

} // namespace qx
