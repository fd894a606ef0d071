#pragma once
// The sums behind the oscillators' wave tables and the VCA's "db Curve". They
// take a few milliseconds, the same for every process and sample rate, so the
// build runs them once (tools/qx_make_tables.cpp) and the library carries the
// numbers (built_tables.h); the tests compare those against slower sums.
#include <cstdint>
#include <vector>

namespace qx::table_maths {

// The largest increment at which harmonic h stays two semitones below Nyquist.
uint32_t CeilingFor(int32_t highestHarmonic);

// Every table of one wave, richest first, each one record of 517 words as the
// oscillators read it (wave_tables.h); none for an unknown wave code.
std::vector<std::vector<float>> WaveRecords(int32_t waveCode, bool smoothing);

// The entries of "db Curve", 400 per 10 V, as the VCA reads them.
std::vector<float> DecibelCurve();

} // namespace qx::table_maths
