/*
 * Supplies the oscillators' shared tables: pitch increments, the sets of one wave's tables, and
 * silence. The three makers follow one sequence: request a named table from the module, return or
 * move on if it is null or already initialised, otherwise fill it and mark it initialised last.
 * BuildWaveTables also remembers complete sets in a list behind a mutex, so a repeated request
 * copies references instead of looking up names.
 */
#include "qx_vst/modules/synth/wave_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/modules/synth/built_tables.h"
#include "qx_vst/modules/synth/table_maths.h"

namespace qx {

namespace wave_table {
namespace {
void AppendNumber(std::wstring& to, int32_t v)
{
    wchar_t digits[12];
    int n = 0;
    // Negating in unsigned arithmetic also covers INT32_MIN, whose magnitude 2147483648 does not
    // fit an int32_t.
    uint32_t u = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
    do
        digits[n++] = (wchar_t)(L'0' + u % 10);
    while ((u /= 10) != 0);
    if (v < 0)
        to += L'-';
    // Digits were produced lowest first, so they are appended backwards.
    while (n > 0)
        to += digits[--n];
}
} // namespace

// Asked for by every oscillator clone at every resume: built without streams.
std::wstring TableName(int32_t waveCode, int32_t index, bool smoothing)
{
    // Wave 2, index 0 with smoothing gives "QxOsc2Wave2H0G1".
    std::wstring name;
    name.reserve(32);
    name += L"QxOsc2Wave";
    AppendNumber(name, waveCode);
    name += L'H';
    AppendNumber(name, index);
    name += L'G';
    name += smoothing ? L'1' : L'0';
    return name;
}
} // namespace wave_table

namespace {
void SetWord(LookupTable* t, int32_t i, uint32_t w) { t->SetInteger(i, (int32_t)w); }
} // namespace

void MakePitchLookup(ug_base* module, LookupTable** table)
{
    const float rate = module->getSampleRate();
    module->CreateSharedLookupInteger(L"osc pitch lookup", table, (int32_t)rate, wave_table::kPitchEntries,
                                      true, true);
    LookupTable* t = *table;
    if (!t || t->isInitialised())
        return;
    for (int32_t i = 0; i < wave_table::kPitchEntries; ++i)
    {
        // At 44100 Hz entry 0 is 3520 / 44100 of 2^32, about 342.8 million, and entry 512 is twice
        // that. Going through uint64_t keeps the conversion defined from 2^31 up; the stored
        // int32_t carries the same bits.
        const double inc = std::floor(3520.0 * std::pow(2.0, i / 512.0) * 4294967296.0 / rate + 0.5);
        t->SetInteger(i, (int32_t)(uint32_t)(uint64_t)inc);
    }
    t->setInitialised();
}

namespace {
// The sets made so far, per wave and sample rate: every clone of every
// oscillator asks for four sets at each resume, fifteen named tables each.
// Their tables stay listed until the library is unloaded, as this list does.
struct MadeSet
{
    int32_t waveCode;
    bool smoothing;
    int32_t key;
    WaveTableSet set;
};
std::mutex madeLock;
std::vector<MadeSet> made;
} // namespace

void BuildWaveTables(ug_base* module, float sampleRate, WaveTableSet& set, int32_t waveCode, bool smoothing)
{
    // Cleared first, so a return without a master or with an unknown wave leaves an empty set, not
    // the previous rate's tables.
    set.clear();
    if (!module->master)
        return;
    const int32_t key = (int32_t)sampleRate;
    // Held through creation and filling, so two callers cannot build the same set or change the
    // list at once.
    std::lock_guard<std::mutex> hold(madeLock);
    for (const MadeSet& m : made)
        if (m.waveCode == waveCode && m.smoothing == smoothing && m.key == key)
        {
            set = m.set;
            return;
        }
    const built_tables::Wave* wave = nullptr;
    for (size_t i = 0; i < built_tables::kWaveCount; ++i)
        if (built_tables::kWaves[i].waveCode == waveCode && built_tables::kWaves[i].smoothing == smoothing)
            wave = &built_tables::kWaves[i];
    if (!wave)
        return;
    for (int32_t p = 0; p < wave->count; ++p)
    {
        LookupTable* t = nullptr;
        module->CreateSharedLookup(wave_table::TableName(waveCode, p, smoothing), &t, key,
                                   wave_table::kEntries, true, true);
        if (!t) // a hole is dropped, so the set never holds a null table
            continue;
        if (!t->isInitialised())
        {
            // Rows of 517 floats lie end to end: first 3 and p 2 select row 5, starting at float
            // 2585.
            std::memcpy(t->floats(),
                        built_tables::kWaveWords + (size_t)(wave->first + p) * wave_table::kEntries,
                        sizeof(float) * wave_table::kEntries);
            t->setInitialised();
        }
        set.push_back({t, key});
    }
    // A set with holes is not remembered, so the next request tries its tables again.
    if ((int32_t)set.size() == wave->count)
        made.push_back({waveCode, smoothing, key, set});
}

LookupTable* MakeSilenceTable(ug_base* module, const float* sineRecord)
{
    LookupTable* t = nullptr;
    // The fixed key -1 makes one table serve all sample rates; the first caller's sine ceiling
    // stays in it.
    module->CreateSharedLookup(L"Osc-Silence", &t, -1, wave_table::kEntries, true, true);
    if (!t || t->isInitialised())
        return t;
    const uint32_t sineCeiling = sineRecord ? wave_table::ceilingOf(sineRecord) : table_maths::CeilingFor(1);
    SetWord(t, 0, sineCeiling);
    // The largest increment as ceiling leaves no pitch above this table, not even the 0xFFFFFFFF
    // given for NaN.
    SetWord(t, 1, 0xFFFFFFFFu);
    SetWord(t, 2, sineCeiling);
    for (int32_t s = 0; s < 514; ++s)
        t->SetValue(wave_table::kHeaderWords + s, 0.0f);
    t->setInitialised();
    return t;
}

} // namespace qx
