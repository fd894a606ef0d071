#include "qx_vst/modules/synth/wave_tables.h"

#include <algorithm>
#include <cmath>

#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

namespace wave_table {
namespace {
void AppendNumber(std::wstring& to, int32_t v)
{
    wchar_t digits[12];
    int n = 0;
    uint32_t u = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
    do
        digits[n++] = (wchar_t)(L'0' + u % 10);
    while ((u /= 10) != 0);
    if (v < 0)
        to += L'-';
    while (n > 0)
        to += digits[--n];
}
} // namespace

// Asked for by every oscillator clone at every resume: built without streams.
std::wstring TableName(int32_t waveCode, int32_t index, bool smoothing)
{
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

// The largest increment at which harmonic h stays two semitones below Nyquist.
uint32_t CeilingFor(int32_t highestHarmonic)
{
    return (uint32_t)(2147483648.0 / highestHarmonic * std::pow(2.0, -2.0 / 12.0));
}

struct Harmonic
{
    int32_t n;
    double amplitude;
};

std::vector<Harmonic> Series(int32_t waveCode)
{
    std::vector<Harmonic> h;
    double m = 1.0;
    switch (waveCode)
    {
    case wave_table::kWaveSine:
    case wave_table::kWaveCosine: h.push_back({1, 1.0}); break;
    case wave_table::kWaveSaw:
        for (int32_t n = 1; n <= 256; ++n)
            h.push_back({n, -1.0 / n});
        m = 0.64;
        break;
    case wave_table::kWaveTriangle:
    {
        double sign = 1.0;
        for (int32_t n = 1; n <= 255; n += 2, sign = -sign)
            h.push_back({n, sign / ((double)n * n)});
        m = 0.81;
        break;
    }
    default: break;
    }
    for (Harmonic& x : h)
        x.amplitude *= m / 2.0;
    return h;
}

// Index of the last harmonic of each table, poorest first: every table
// reaches about half an octave beyond the next poorer one.
std::vector<size_t> TableTops(const std::vector<Harmonic>& h)
{
    std::vector<size_t> tops;
    if (h.empty())
        return tops;
    const size_t last = h.size() - 1;
    size_t j = 0;
    for (;;)
    {
        tops.push_back(j);
        if (j == last)
            break;
        const double want = h[j].n * std::sqrt(2.0);
        size_t k = j + 1;
        while (k < last && h[k].n < want)
            ++k;
        j = k;
    }
    return tops;
}

// One cycle of every harmonic of a wave, sampled at the table's 514 points
// (step as the float 2 pi / 512, which the tables have always used). Each
// table is a weighted sum of these rows. The rows come from a rotation in
// double, re-seeded with an exact sin/cos every kSeedEvery samples so the
// drift stays far below float rounding; sinl per sample per table made the
// first resume take a third of a second. Made one stretch of kSeedEvery
// points at a time (each starts from its own seed), so a rich wave's rows
// never take more than a stretch's worth of memory.
class HarmonicRows
{
public:
    static constexpr int32_t kPoints = 514;
    static constexpr int32_t kSeedEvery = 32;

    HarmonicRows(const std::vector<Harmonic>& h, bool cosine)
        : harmonics_(h), cosine_(cosine), rows_(h.size() * kSeedEvery), turns_(h.size())
    {
        for (size_t k = 0; k < h.size(); ++k)
        {
            const double step = kPhi * h[k].n; // exact: 24 by 9 significant bits
            turns_[k] = {std::cos(step), std::sin(step)};
        }
    }

    // Points [first, first + count()) of every row.
    void make(int32_t first)
    {
        first_ = first;
        count_ = std::min(kSeedEvery, kPoints - first);
        for (size_t k = 0; k < harmonics_.size(); ++k)
        {
            double* row = rows_.data() + k * kSeedEvery;
            const double step = kPhi * harmonics_[k].n;
            const double cs = turns_[k].cos, sn = turns_[k].sin;
            const double a = step * first; // exact as well
            double c = std::cos(a), s = std::sin(a);
            row[0] = cosine_ ? c : s;
            for (int32_t i = 1; i < count_; ++i)
            {
                const double nc = c * cs - s * sn;
                s = s * cs + c * sn;
                c = nc;
                row[i] = cosine_ ? c : s;
            }
        }
    }
    int32_t first() const { return first_; }
    int32_t count() const { return count_; }
    // Row k at points first() on.
    const double* row(size_t k) const { return rows_.data() + k * kSeedEvery; }

private:
    static constexpr double kPhi = (double)6.2831855f / 512.0;
    struct Turn
    {
        double cos, sin;
    };
    const std::vector<Harmonic>& harmonics_;
    bool cosine_;
    std::vector<double> rows_;
    std::vector<Turn> turns_; // each harmonic's step, as cosine and sine
    int32_t first_ = 0;
    int32_t count_ = 0;
};

// The weight of each harmonic in a table holding harmonics [0, top].
std::vector<double> Amplitudes(const std::vector<Harmonic>& h, size_t top, bool smoothing)
{
    const size_t count = top + 1;
    std::vector<double> amp(count);
    for (size_t k = 0; k < count; ++k)
    {
        long double a = h[k].amplitude;
        if (smoothing)
            a *= 0.54L + 0.46L * cosl(3.14159265358979323846L * (h[k].n - 1) / (long double)count);
        amp[k] = (double)a;
    }
    return amp;
}

// The table's samples at the rows' points, summed harmonic by harmonic.
void FillSamples(LookupTable* t, const std::vector<double>& amp, const HarmonicRows& rows)
{
    double sum[HarmonicRows::kSeedEvery] = {};
    // Each point's sum in harmonic order; a whole stretch has a fixed count,
    // so the compiler may work on several points at once.
    if (rows.count() == HarmonicRows::kSeedEvery)
        for (size_t k = 0; k < amp.size(); ++k)
        {
            const double a = amp[k];
            const double* r = rows.row(k);
            for (int32_t s = 0; s < HarmonicRows::kSeedEvery; ++s)
                sum[s] += a * r[s];
        }
    else
        for (size_t k = 0; k < amp.size(); ++k)
        {
            const double* r = rows.row(k);
            for (int32_t s = 0; s < rows.count(); ++s)
                sum[s] += amp[k] * r[s];
        }
    for (int32_t s = 0; s < rows.count(); ++s)
        t->SetValue(wave_table::kHeaderWords + rows.first() + s, (float)sum[s]);
}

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
        const double inc = std::floor(3520.0 * std::pow(2.0, i / 512.0) * 4294967296.0 / rate + 0.5);
        t->SetInteger(i, (int32_t)(uint32_t)(uint64_t)inc);
    }
    t->setInitialised();
}

void BuildWaveTables(ug_base* module, float sampleRate, WaveTableSet& set, int32_t waveCode, bool smoothing)
{
    set.clear();
    const int32_t key = (int32_t)sampleRate;
    LookupTable* t = nullptr;
    module->CreateSharedLookup(wave_table::TableName(waveCode, 0, smoothing), &t, key, wave_table::kEntries,
                               false, true);
    if (t && t->isInitialised())
    {
        for (int32_t i = 0; t && t->isInitialised(); ++i)
        {
            set.push_back({t, key});
            module->CreateSharedLookup(wave_table::TableName(waveCode, i + 1, smoothing), &t, key,
                                       wave_table::kEntries, false, true);
        }
        return;
    }

    const std::vector<Harmonic> h = Series(waveCode);
    const std::vector<size_t> tops = TableTops(h); // poorest first
    const int32_t count = (int32_t)tops.size();
    set.resize(count);
    struct Filling
    {
        LookupTable* table;
        std::vector<double> amp;
    };
    std::vector<Filling> filling;
    for (int32_t p = count - 1; p >= 0; --p) // poorest to richest
    {
        LookupTable* table = nullptr;
        module->CreateSharedLookup(wave_table::TableName(waveCode, p, smoothing), &table, key,
                                   wave_table::kEntries, true, true);
        set[p] = {table, key};
        if (!table || table->isInitialised())
            continue;
        const size_t top = tops[count - 1 - p];
        const uint32_t ceiling = CeilingFor(h[top].n);
        SetWord(table, 1, ceiling);
        if (p == count - 1)
        {
            SetWord(table, 0, 0);
            SetWord(table, 2, 0);
        }
        filling.push_back({table, Amplitudes(h, top, smoothing)});
        // The next poorer table starts where this one stops.
        if (p + 1 < count && set[p + 1].table)
        {
            SetWord(set[p + 1].table, 2, ceiling);
            SetWord(set[p + 1].table, 0, (uint32_t)(ceiling * std::pow(2.0, -1.0 / 12.0)));
        }
    }
    HarmonicRows rows(h, waveCode == wave_table::kWaveCosine);
    for (int32_t first = 0; !filling.empty() && first < HarmonicRows::kPoints;
         first += HarmonicRows::kSeedEvery)
    {
        rows.make(first);
        for (const Filling& f : filling)
            FillSamples(f.table, f.amp, rows);
    }
    if (set[0].table && !set[0].table->isInitialised())
    {
        SetWord(set[0].table, 0, 0);
        SetWord(set[0].table, 2, 0);
    }
    // Marked only now: every table's header is complete.
    for (WaveTableRef& r : set)
        if (r.table)
            r.table->setInitialised();
    // Drop holes so the set never holds a null table.
    std::erase_if(set, [](const WaveTableRef& r) { return r.table == nullptr; });
}

LookupTable* MakeSilenceTable(ug_base* module, const float* sineRecord)
{
    LookupTable* t = nullptr;
    module->CreateSharedLookup(L"Osc-Silence", &t, -1, wave_table::kEntries, true, true);
    if (!t || t->isInitialised())
        return t;
    const uint32_t sineCeiling = sineRecord ? wave_table::ceilingOf(sineRecord) : CeilingFor(1);
    SetWord(t, 0, sineCeiling);
    SetWord(t, 1, 0xFFFFFFFFu);
    SetWord(t, 2, sineCeiling);
    for (int32_t s = 0; s < 514; ++s)
        t->SetValue(wave_table::kHeaderWords + s, 0.0f);
    t->setInitialised();
    return t;
}

} // namespace qx
