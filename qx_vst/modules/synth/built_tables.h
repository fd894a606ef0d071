#pragma once
// The numbers of table_maths.h, made by the build (tools/qx_make_tables.cpp
// writes built_tables.cpp) and read-only in the library.
#include <cstddef>
#include <cstdint>

namespace qx::built_tables {

// One wave's tables: `count` records of 517 words from record `first` of kWaveWords, richest first.
struct Wave
{
    int32_t waveCode;
    bool smoothing;
    int32_t first;
    int32_t count;
};

extern const Wave kWaves[];
extern const size_t kWaveCount;
extern const uint32_t kWaveWords[];
// "db Curve": 1202 entries.
extern const uint32_t kDecibelCurve[];

} // namespace qx::built_tables
